/*
 * Edits a private copy of a movie record whose rows are streams, each with a video and an audio
 * track. The grid shows the rows through source_, and the selected row ties the record to the
 * fields: selecting a row runs load_row, which fills the views, while an edit runs store_views,
 * which writes the views back and refreshes the total. The codec and format popups are filled from
 * the Windows Media codec enumeration. Load replaces the copy and refreshes the panel; Store hands
 * the copy out with the chosen codec names added. Public calls and handlers take the write lock,
 * and the private helpers rely on it being held.
 */
#include "WMediaEncoderGlass.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <tuple>

#include "WMediaSummary.h"
#include "foMediaRecord.h"
#include "uPatois.h"
#include "uView.h"
#include "uwGridList_XI.h"
#include "uwPopup_XI.h"
#include "wmRuntime.h"

namespace {

// Setup and RemoveHandlers both walk this list, so a name added here gets its handler and loses it
// again.
constexpr const char* kTextViews[6] = {"wm_video_width",       "wm_video_height",      "wm_video_fps",
                                       "wm_video_bit_rate",    "wm_video_buffer_size", "wm_video_keyframeinterval"};

// A decimal text, 0 when it is not one.
double decimal_of(const std::string& text) {
    // The whole text must be a number: "29.97" is taken, while "30fps" and an empty text give 0.
    // The negated range test also turns NaN into 0, which a plain comparison would let through.
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end || !(v >= 0 && v < 1e6)) return 0;
    return v;
}

// The framework's language table.
const char* patois_text(const char* key) { return uPatois::Default()->Lookup(key); }

// The fallback stands in for a missing view only. An empty field in an existing view stays empty
// and is parsed as such.
std::string text_or(const std::string& text, uView* v, const char* missing) { return v ? text : missing; }

}  // namespace

// Both tracks are added even when switched off, because use_media can only switch tracks that
// exist. The row takes ownership of them.
void WMediaDefaultTracks(yRecord& row, bool video_on, bool audio_on) {
    auto* video = new foMediaRecord(kfoVideo);
    video->SetXMLTag("track");
    video->SetEnabled(video_on);
    video->SetCompressed(true);
    video->SetCodecName("Windows Media Video 8");
    video->SetWidth(320);
    video->SetHeight(240);
    video->SetFPS(30.0f);
    // Has to follow SetFPS, since the timescale is worked out from the frame rate.
    video->SetTimescaleBasedOnFPS();
    video->SetInt32("wm_bit_rate", 250000);
    video->SetInt32("wm_bufferduration", 6);
    video->SetInt32("wm_video_keyframeinterval", 8);
    video->SetInt32("wm_video_smoothness", 80);
    row.AddChild(video);
    auto* audio = new foMediaRecord(kfoAudio);
    audio->SetXMLTag("track");
    audio->SetEnabled(audio_on);
    audio->SetCompressed(true);
    audio->SetCodecName("Windows Media Audio 2");
    audio->SetSampleRate(44100);
    audio->SetChannels(2);
    audio->SetBitsPerSample(16);
    // ListAudioFormats finds a track's format by exact bit rate, so a rounded figure here would
    // fail to match a format that reports 96024.
    audio->SetInt32("wm_bit_rate", 96024);
    audio->SetInt32("wm_bufferduration", 6);
    row.AddChild(audio);
}

// A given codec_info gets its own reference; otherwise one comes from a new profile manager, and
// the destructor releases whatever is held. Without a runtime info_ stays null, the popups stay
// empty, and store_views leaves the audio format alone.
WMediaEncoderGlass::WMediaEncoderGlass(uPurse& purse, const yRecord& movie, IWMCodecInfo* codec_info)
    : WMediaPanelGlass(purse), localizer_(&patois_text) {
    movie_.Copy(movie, true, false);
    if (codec_info) {
        codec_info->AddRef();
        info_ = codec_info;
    } else if (const wmRuntimeEntries* rt = wmRuntime()) {
        if (!WM_FAILED(rt->CreateProfileManager(&manager_)) && manager_) manager_->GetCodecInfo(&info_);
    }
    // source_ keeps the address of movie_, which is why Load refills that record in place.
    source_ = new WMediaStreamDataSource(&movie_);
}

WMediaEncoderGlass::~WMediaEncoderGlass() {
    WMediaPanelRegistry::PanelGone(this);
    // Its handlers leave the sash while this part still exists.
    if (OwnerSash()) OwnerSash()->RemoveGlass(this);
    delete source_;
    if (grid_) grid_->Release();
    if (info_) info_->Release();
    if (manager_) manager_->Release();
}

// Builds the panel in dependency order: handlers, grid, codec lists, then audio formats.
// RefreshFromRecord comes after the unlock because it takes the lock itself.
void WMediaEncoderGlass::Setup() {
    LockWrite();
    using H = WMediaViewHandler<WMediaEncoderGlass>;
    AddViewHandler(new H(this, &WMediaEncoderGlass::on_audio_codec), "wm_audio_codec", 'sele');
    AddViewHandler(new H(this, &WMediaEncoderGlass::on_video_codec), "wm_video_codec", 'sele');
    // The grid has two handlers: a new selection loads the row into the fields, while a check
    // stores the fields and redraws.
    AddViewHandler(new H(this, &WMediaEncoderGlass::on_grid), "wm_gridlist", 'selC');
    AddViewHandler(new H(this, &WMediaEncoderGlass::on_change), "wm_gridlist", 'chk.');
    for (const char* name : kTextViews) AddViewHandler(new H(this, &WMediaEncoderGlass::on_change), name, 'text');
    smoothness_id_ = AddViewHandler(new H(this, &WMediaEncoderGlass::on_smoothness), "wm_video_smoothness", 'valu');
    AddViewHandler(new H(this, &WMediaEncoderGlass::on_change), "wm_video_complexity", 'sele');
    AddViewHandler(new H(this, &WMediaEncoderGlass::on_change), "wm_audio_formats", 'sele');
    smoothness_text_id_ = ViewIDByName("wm_smoothness_value");
    if (uView* grid = view("wm_gridlist")) {
        void* xi = nullptr;
        // The reference obtained here is kept in grid_ until the destructor releases it.
        if (grid->QueryInterface(uwGridList_XI::XID(), &xi) == 0 && xi) {
            grid_ = static_cast<uwGridList_XI*>(xi);
            grid_->Attach(&Purse(), source_);
        }
    }
    fill_codecs(WMMEDIATYPE_Video, video_codecs_, "wm_video_codec");
    fill_codecs(WMMEDIATYPE_Audio, audio_codecs_, "wm_audio_codec");
    // Must follow fill_codecs, since it lists the formats of the audio codec selected there. With
    // no track to match, the first format is selected.
    fill_audio_formats(nullptr, true);
    UnlockWrite();
    RefreshFromRecord();
}

void WMediaEncoderGlass::RemoveHandlers() {
    for (const char* name : {"wm_audio_codec", "wm_video_codec", "wm_gridlist", "wm_video_smoothness",
                             "wm_video_complexity", "wm_audio_formats"})
        RemoveViewHandler(name);
    for (const char* name : kTextViews) RemoveViewHandler(name);
    // Detaches the data source while the grid is still held, so that the grid keeps no pointer to
    // source_ when the destructor deletes it.
    if (grid_) {
        LockWrite();
        grid_->Attach(&Purse(), nullptr);
        UnlockWrite();
    }
}

// ---- popups ----

void WMediaEncoderGlass::push_items(const char* view_name, const std::vector<Item>& items, const char* key) {
    // Builds the menu under a key chosen by the caller, codec_idx or format_idx. The popup
    // interface is needed only for this call, so its reference is released at once.
    uView* v = view(view_name);
    if (!v) return;
    void* xi = nullptr;
    if (v->QueryInterface(uwPopup_XI::XID(), &xi) == 0 && xi) {
        auto* popup = static_cast<uwPopup_XI*>(xi);
        yRecord menu("menu");
        for (const Item& item : items) {
            auto* r = new yRecord("item");
            r->SetCString('cmd.', "cmd_codec_menu");
            r->SetCString('titl', item.title.c_str());
            // This is the enumeration index of the codec or format, not its place in the menu. The
            // two differ once an entry was skipped or the list was sorted.
            r->SetInt32(key, int32_t(item.index));
            if (item.fourcc) r->SetUInt32("codec_4cc", item.fourcc);
            menu.AddChild(r);
        }
        popup->SetMenu(menu);
        popup->Release();
    }
}

const WMediaEncoderGlass::Item* WMediaEncoderGlass::selected_item(const char* view_name,
                                                                   const std::vector<Item>& items) {
    // The selection is a position in the list. No view, no selection or a position past the end
    // gives null. The pointer refers into the vector and is invalid once that list is refilled.
    uView* v = view(view_name);
    if (!v) return nullptr;
    int32_t sele = v->AsInt32('sele', -1);
    return sele >= 0 && size_t(sele) < items.size() ? &items[size_t(sele)] : nullptr;
}

// Titles must match exactly, and the first of equal ones wins. With a null title or no match the
// selection stays as it was.
void WMediaEncoderGlass::select_titled(const char* view_name, const std::vector<Item>& items, const char* title) {
    if (!title) return;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].title == title) {
            set_selection(view_name, int32_t(i));
            return;
        }
}

// Lists the codecs of one media type and selects the first. A codec whose name cannot be read is
// skipped, so item.index keeps the enumeration index for later calls. Without codec information
// the list ends up empty and the popup is not touched.
void WMediaEncoderGlass::fill_codecs(wm_guid major, std::vector<Item>& items, const char* view_name) {
    items.clear();
    if (!info_) return;
    uint32_t count = 0;
    if (WM_FAILED(info_->GetCodecInfoCount(major, &count))) return;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        // The first call asks only for the length and the second fetches the text. A zero length
        // or one above 4096 skips the codec.
        if (WM_FAILED(info_->GetCodecName(major, i, nullptr, &length)) || length == 0 || length > 4096) continue;
        std::string name(length, '\0');
        if (WM_FAILED(info_->GetCodecName(major, i, name.data(), &length))) continue;
        // Cuts the name at its first zero byte; otherwise the counted terminator would stay in the
        // title and select_titled would never find it equal.
        name.resize(std::strlen(name.c_str()));
        Item item;
        item.title = name;
        item.index = i;
        // Reads the four-character code from the codec's first format, which ghosting needs to
        // recognise WMV3. If any step fails, the codec is still listed, just without a code.
        if (major == WMMEDIATYPE_Video) {
            wmHold<IWMStreamConfig> config;
            if (!WM_FAILED(info_->GetCodecFormat(major, i, 0, &config)) && config) {
                uint32_t size = 0;
                if (!WM_FAILED(config->GetMediaType(nullptr, &size)) && size >= sizeof(WM_MEDIA_TYPE)) {
                    std::vector<uint8_t> block(size);
                    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
                    if (!WM_FAILED(config->GetMediaType(type, &size)) && type->formattype == WMFORMAT_VideoInfo &&
                        type->cbFormat >= sizeof(WM_VIDEOINFOHEADER) && type->pbFormat) {
                        WM_VIDEOINFOHEADER header;
                        // Copied out because the format bytes need not be aligned for the header
                        // type. Their pointer is usable only while block exists.
                        std::memcpy(&header, type->pbFormat, sizeof header);
                        item.fourcc = header.bmiHeader.biCompression;
                    }
                }
            }
        }
        items.push_back(item);
    }
    push_items(view_name, items, "codec_idx");
    set_selection(view_name, 0);
}

// Returns the codec's usable formats, highest bit rate first, and sets match to the position of
// the one equal to the track. Match is 0 when none is equal, so callers then land on the highest
// rate.
std::vector<WMediaEncoderGlass::Item> WMediaEncoderGlass::ListAudioFormats(IWMCodecInfo* info, uint32_t codec,
                                                                           const yRecord* track, long* match) {
    std::vector<Item> items;
    std::vector<bool> matches;
    if (match) *match = 0;
    if (!info) return items;
    // Limits the enumeration to constant bit rate in one pass, and must come before the count,
    // which depends on it. Both values are passed as 4 bytes, hence the 32-bit variables. The
    // results are ignored, so a codec that rejects a setting is still listed.
    const uint32_t off = 0, one = 1;
    info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, codec, "_VBRENABLED", WMT_TYPE_BOOL,
                                     reinterpret_cast<const uint8_t*>(&off), 4);
    info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, codec, "_PASSESUSED", WMT_TYPE_DWORD,
                                     reinterpret_cast<const uint8_t*>(&one), 4);
    uint32_t count = 0;
    if (WM_FAILED(info->GetCodecFormatCount(WMMEDIATYPE_Audio, codec, &count))) return items;
    for (uint32_t f = 0; f < count; ++f) {
        uint32_t length = 0;
        if (WM_FAILED(info->GetCodecFormatDesc(WMMEDIATYPE_Audio, codec, f, nullptr, nullptr, &length)) || !length ||
            length > 4096)
            continue;
        std::string desc(length, '\0');
        wmHold<IWMStreamConfig> config;
        if (WM_FAILED(info->GetCodecFormatDesc(WMMEDIATYPE_Audio, codec, f, &config, desc.data(), &length)) || !config)
            continue;
        desc.resize(std::strlen(desc.c_str()));
        uint32_t rate = 0;
        config->GetBitrate(&rate);
        uint32_t size = 0;
        if (WM_FAILED(config->GetMediaType(nullptr, &size)) || size < sizeof(WM_MEDIA_TYPE)) continue;
        std::vector<uint8_t> block(size);
        auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
        if (WM_FAILED(config->GetMediaType(type, &size)) || type->formattype != WMFORMAT_WaveFormatEx ||
            type->cbFormat < sizeof(WM_WAVEFORMATEX) || !type->pbFormat)
            continue;
        WM_WAVEFORMATEX wave;
        std::memcpy(&wave, type->pbFormat, sizeof wave);
        // A zero block size would divide by zero in the next step.
        if (wave.nBlockAlign == 0) continue;
        // Whole blocks per second, rounded down. From 4000 bytes a second (32 kbit/s) at least 5
        // are required, below that 3: 12003 bytes in blocks of 2230 gives 5 and is kept, in blocks
        // of 3000 gives 4 and is dropped, while 2000 in blocks of 640 gives 3 and is kept.
        const uint32_t packets = wave.nAvgBytesPerSec / wave.nBlockAlign;
        if (packets < (wave.nAvgBytesPerSec >= 4000 ? 5u : 3u)) continue;
        Item item;
        item.title = desc;
        item.index = f;
        item.bit_rate = rate;
        items.push_back(item);
        bool same = false;
        if (track) {
            // All four values must agree. The -1 for a missing rate keeps such a track from
            // matching a format that reports 0.
            foMediaRecord t(*track);
            same = t.SampleRate() == int32_t(wave.nSamplesPerSec) && t.Channels() == wave.nChannels &&
                   t.BitsPerSample() == wave.wBitsPerSample && track->AsInt32("wm_bit_rate", -1) == int32_t(rate);
        }
        // One entry for each item pushed, so that both vectors share their indexes.
        matches.push_back(same);
    }
    // Highest rate first; the match follows its item.
    std::vector<size_t> order(items.size());
    // Sorts positions instead of items so that the match flags can be looked up afterwards. Rates
    // 64, 128, 96 give the order 1, 2, 0, so a match on the third format is reported as position
    // 1. Equal rates keep their enumeration order.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return items[a].bit_rate > items[b].bit_rate; });
    std::vector<Item> sorted;
    for (size_t i = 0; i < order.size(); ++i) {
        sorted.push_back(items[order[i]]);
        if (matches[order[i]] && match) *match = long(i);
    }
    return sorted;
}

// With replace false only the selection moves: the formats are listed again just to find the
// match, and its position is valid because the popup holds the same codec's list.
void WMediaEncoderGlass::fill_audio_formats(const yRecord* track, bool replace) {
    const Item* codec = selected_item("wm_audio_codec", audio_codecs_);
    long match = 0;
    std::vector<Item> items;
    if (codec) items = ListAudioFormats(info_, codec->index, track, &match);
    if (replace) {
        audio_formats_ = items;
        push_items("wm_audio_formats", audio_formats_, "format_idx");
    }
    set_selection("wm_audio_formats", int32_t(match));
}

// ---- handlers ----

bool WMediaEncoderGlass::on_change(uint32_t, yRecord*, yRecord*, yRecord*) {
    // Stores every field of the selected row, not just the one that changed; store_views leaves
    // equal values untouched.
    LockWrite();
    store_views();
    redraw();
    UnlockWrite();
    return true;
}

// No row is written here: Store puts the codec name into the tracks. Only the ghosting of the
// complexity group depends on the choice at this point.
bool WMediaEncoderGlass::on_video_codec(uint32_t, yRecord*, yRecord*, yRecord*) {
    LockWrite();
    ghosting();
    UnlockWrite();
    return true;
}

// The formats must be refilled before store_views, which would otherwise combine the new codec
// with a format index from the old list. The row's track is passed so that its format stays
// selected if the new codec offers it; if not, the highest rate is selected and stored.
bool WMediaEncoderGlass::on_audio_codec(uint32_t, yRecord*, yRecord*, yRecord*) {
    LockWrite();
    yRecord* row = selected_row();
    fill_audio_formats(row ? WMediaFirstTrack(*row, kfoAudio) : nullptr, true);
    store_views();
    redraw();
    UnlockWrite();
    return true;
}

// Goes from record to views only. When the selection is cleared, load_row does nothing and the old
// texts stay in the ghosted controls.
bool WMediaEncoderGlass::on_grid(uint32_t, yRecord*, yRecord*, yRecord*) {
    LockWrite();
    ghosting();
    load_row();
    UnlockWrite();
    return true;
}

bool WMediaEncoderGlass::on_smoothness(uint32_t, yRecord*, yRecord*, yRecord*) {
    LockWrite();
    update_smoothness_text();
    store_views();
    redraw();
    UnlockWrite();
    return true;
}

bool WMediaEncoderGlass::HandleCommand(const char* command) {
    if (!command) return false;
    if (std::strcmp(command, "cmd_list_add") == 0) {
        LockWrite();
        const bool video = view("wm_use_video") && view("wm_use_video")->AsInt32('valu', 0) == 1;
        const bool audio = view("wm_use_audio") && view("wm_use_audio")->AsInt32('valu', 0) == 1;
        yRecord* row = selected_row();
        yRecord* added = nullptr;
        // With a row selected, add duplicates it with its tracks. Only without a selection does it
        // build a row from the defaults and the two check boxes.
        if (row) {
            added = yRecord::CopySubtree(*row, false);
        } else {
            added = new yRecord("stream");
            added->SetBool('mena', true);
            WMediaDefaultTracks(*added, video, audio);
        }
        // On success movie_ owns the new row; a negative result means it was not taken, so it is
        // deleted here.
        if (added && movie_.AddChild(added) < 0) delete added;
        update_total();
        redraw();
        UnlockWrite();
        return true;
    }
    if (std::strcmp(command, "cmd_list_delete") == 0) {
        LockWrite();
        if (yRecord* row = selected_row()) {
            // The row is handed back on removal and must be deleted by this code. The selection is
            // cleared next, because it is an index: after deleting row 1 of three, index 1 would
            // mean the former row 2.
            delete movie_.RemoveChildPtr(row);
            source_->Select_DeselectAll();
        }
        redraw();
        ghosting();
        update_total();
        UnlockWrite();
        return true;
    }
    if (std::strcmp(command, "cmd_wm_commit") == 0) {
        LockWrite();
        store_views();
        redraw();
        UnlockWrite();
        return true;
    }
    if (std::strcmp(command, "cmd_wm_check_video") == 0 || std::strcmp(command, "cmd_wm_check_audio") == 0) {
        LockWrite();
        // "cmd_wm_check_" is 13 characters long, so index 13 holds the first letter of "video" or
        // "audio".
        use_media(command[13] == 'v' ? kfoVideo : kfoAudio);
        UnlockWrite();
        return true;
    }
    return false;
}

// Applies a check box to the matching track of every row and to the movie. The flag in movie_ must
// be written before ghosting runs, because ghosting sets the check boxes from it and would
// otherwise undo the click.
void WMediaEncoderGlass::use_media(int32_t type) {
    const char* name = type == kfoVideo ? "wm_use_video" : "wm_use_audio";
    const bool use = value_of(name);
    for (long i = 0; yRecord* row = WMediaStreamDataSource::Row(movie_, i); ++i)
        if (yRecord* t = WMediaFirstTrack(*row, type)) t->SetBool('mena', use);
    movie_.SetBool(type == kfoVideo ? "wm_video_enabled" : "wm_audio_enabled", use);
    ghosting();
    store_views();
    redraw();
}

// ---- views and record ----

yRecord* WMediaEncoderGlass::selected_row() {
    // A negative index means no selection. The pointer refers to a child of movie_, so it must not
    // be kept across a delete or a Load.
    long row = source_->SelectedRow();
    return row >= 0 ? WMediaStreamDataSource::Row(movie_, row) : nullptr;
}

void WMediaEncoderGlass::redraw() {
    if (grid_) grid_->Redraw();
}

// Sets the check boxes from the record and ghosts what cannot be edited now. Each group of
// controls needs a selected row and its media type switched on; the complexity group needs a
// selected codec with the WMV3 code, so no codec ghosts it too.
void WMediaEncoderGlass::ghosting() {
    set_value("wm_use_video", movie_.AsBool("wm_video_enabled", false));
    set_value("wm_use_audio", movie_.AsBool("wm_audio_enabled", false));
    const bool none = selected_row() == nullptr;
    ghost("wm_video_controls", none || !movie_.AsBool("wm_video_enabled", false));
    const Item* codec = selected_item("wm_video_codec", video_codecs_);
    ghost("wmv_complexity_group", !codec || codec->fourcc != WMMEDIASUBTYPE_WMV3);
    ghost("wm_audio_controls", none || !movie_.AsBool("wm_audio_enabled", false));
    ghost("wm_rm_button", none);
}

namespace {

// Writes a number only when it differs from the record's (absent counts as different), so that
// showing a record and storing it back changes nothing the user did not change.
void put(yRecord& r, const char* key, int32_t value) {
    if (!r.ExistsName(key) || r.AsInt32(key, 0) != value) r.SetInt32(key, value);
}

}  // namespace

// Writes the fields into the selected row's tracks; without a selection only the total is
// refreshed. Values are compared before they are set, and a missing view counts as a fixed default
// such as 320 by 240.
void WMediaEncoderGlass::store_views() {
    yRecord* row = selected_row();
    if (row) {
        // One buffer field serves both tracks.
        const std::string buffer = text_or(text_of("wm_video_buffer_size"), view("wm_video_buffer_size"), "5");
        if (yRecord* v_track = WMediaFirstTrack(*row, kfoVideo)) {
            // Edits go to a separate media record, which is copied back below only if its tree
            // differs from the track's.
            foMediaRecord video(*v_track);
            const std::string width = text_or(text_of("wm_video_width"), view("wm_video_width"), "320");
            const std::string height = text_or(text_of("wm_video_height"), view("wm_video_height"), "240");
            const std::string fps = text_or(text_of("wm_video_fps"), view("wm_video_fps"), "30");
            const std::string key = text_or(text_of("wm_video_keyframeinterval"), view("wm_video_keyframeinterval"), "8");
            const std::string rate = text_or(text_of("wm_video_bit_rate"), view("wm_video_bit_rate"), "250");
            if (video.Width() != WMediaWholeNumber(width.c_str())) video.SetWidth(WMediaWholeNumber(width.c_str()));
            if (video.Height() != WMediaWholeNumber(height.c_str())) video.SetHeight(WMediaWholeNumber(height.c_str()));
            // Narrowed to float before comparing, because the record's rate is a float: 29.97 as a
            // double would never equal it. The timescale is recomputed only with a new rate, so an
            // untouched track keeps its own.
            const float frames = float(decimal_of(fps));
            if (video.FPS() != frames) {
                video.SetFPS(frames);
                video.SetTimescaleBasedOnFPS();
            }
            put(video, "wm_video_keyframeinterval", WMediaWholeNumber(key.c_str()));
            // The field is in thousands of bits, so 250 becomes 250000. The 64-bit product catches
            // overflow: 3000000 would be 3000000000, above the 32-bit limit, and is stored as 0.
            const int64_t bits = int64_t(WMediaWholeNumber(rate.c_str())) * 1000;
            put(video, "wm_bit_rate", bits > INT32_MAX || bits < 0 ? 0 : int32_t(bits));
            put(video, "wm_bufferduration", WMediaWholeNumber(buffer.c_str()));
            uView* slider = view("wm_video_smoothness");
            const double smooth = slider ? slider->AsDouble('valu', 0) : 1.0;
            // The half rounds to the nearest whole number. A stored 29 is shown as 0.29, and 0.29
            // * 100 comes out slightly below 29, so plain truncation would store 28.
            put(video, "wm_video_smoothness", int32_t(smooth * 100 + 0.5));
            const int32_t complexity = selection_of("wm_video_complexity", 0);
            // Unlike put, this treats a missing value as 0, so the key is not added while the
            // first entry is selected.
            if (complexity != video.AsInt32("wm_video_decompress_comp", 0))
                video.SetInt32("wm_video_decompress_comp", complexity);
            if (!yRecord::SameTree(video, *v_track)) v_track->Copy(video, false, false);
        }
        if (yRecord* a_track = WMediaFirstTrack(*row, kfoAudio)) {
            const Item* format = selected_item("wm_audio_formats", audio_formats_);
            const Item* codec = selected_item("wm_audio_codec", audio_codecs_);
            // The track's sample rate, channels, sample size and bit rate come from the chosen
            // format, not from typed fields. If the format cannot be read, these values stay as
            // they were.
            if (format && codec && info_) {
                wmHold<IWMStreamConfig> config;
                if (!WM_FAILED(info_->GetCodecFormat(WMMEDIATYPE_Audio, codec->index, format->index, &config)) &&
                    config) {
                    uint32_t bit_rate = 0, size = 0;
                    config->GetBitrate(&bit_rate);
                    if (!WM_FAILED(config->GetMediaType(nullptr, &size)) && size >= sizeof(WM_MEDIA_TYPE)) {
                        std::vector<uint8_t> block(size);
                        auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
                        if (!WM_FAILED(config->GetMediaType(type, &size)) &&
                            type->formattype == WMFORMAT_WaveFormatEx && type->cbFormat >= sizeof(WM_WAVEFORMATEX) &&
                            type->pbFormat) {
                            WM_WAVEFORMATEX wave;
                            std::memcpy(&wave, type->pbFormat, sizeof wave);
                            foMediaRecord audio(*a_track);
                            if (audio.SampleRate() != int32_t(wave.nSamplesPerSec))
                                audio.SetSampleRate(int32_t(wave.nSamplesPerSec));
                            if (audio.Channels() != wave.nChannels) audio.SetChannels(wave.nChannels);
                            if (audio.BitsPerSample() != wave.wBitsPerSample) audio.SetBitsPerSample(wave.wBitsPerSample);
                            put(audio, "wm_bit_rate", int32_t(bit_rate));
                            if (!yRecord::SameTree(audio, *a_track)) a_track->Copy(audio, false, false);
                        }
                    }
                }
            }
            // Written straight to the track and outside the format check, so the buffer length is
            // saved even when no audio format is available. It follows the copy back above, which
            // would otherwise overwrite it.
            put(*a_track, "wm_bufferduration", WMediaWholeNumber(buffer.c_str()));
        }
    }
    update_total();
}

// The counterpart of store_views: fills the fields from the selected row, and leaves them alone
// when none is selected.
void WMediaEncoderGlass::load_row() {
    yRecord* row = selected_row();
    if (!row) return;
    char text[64];
    if (yRecord* v_track = WMediaFirstTrack(*row, kfoVideo)) {
        foMediaRecord video(*v_track);
        std::snprintf(text, sizeof text, "%ld", long(video.Width()));
        set_text("wm_video_width", text);
        std::snprintf(text, sizeof text, "%ld", long(video.Height()));
        set_text("wm_video_height", text);
        std::snprintf(text, sizeof text, "%g", double(video.FPS()));
        set_text("wm_video_fps", text);
        // Bits to thousands of bits, the reverse of the factor in store_views: 250000 is shown as
        // 250.
        std::snprintf(text, sizeof text, "%ld", long(v_track->AsInt32("wm_bit_rate", 0) / 1000));
        set_text("wm_video_bit_rate", text);
        std::snprintf(text, sizeof text, "%ld", long(v_track->AsInt32("wm_bufferduration", 0)));
        set_text("wm_video_buffer_size", text);
        std::snprintf(text, sizeof text, "%ld", long(v_track->AsInt32("wm_video_keyframeinterval", 0)));
        set_text("wm_video_keyframeinterval", text);
        if (uView* slider = view("wm_video_smoothness"))
            slider->SetDouble('valu', v_track->AsInt32("wm_video_smoothness", 80) * 0.01);
        update_smoothness_text();
        set_selection("wm_video_complexity", v_track->AsInt32("wm_video_decompress_comp", 0));
    }
    if (yRecord* a_track = WMediaFirstTrack(*row, kfoAudio)) {
        // The shared buffer field shows the video track's value; the audio track's is used only in
        // a row without video.
        if (!WMediaFirstTrack(*row, kfoVideo)) {
            std::snprintf(text, sizeof text, "%ld", long(a_track->AsInt32("wm_bufferduration", 0)));
            set_text("wm_video_buffer_size", text);
        }
        // The list belongs to the codec, which a change of row does not alter, so only the
        // selection moves.
        fill_audio_formats(a_track, false);
    }
}

void WMediaEncoderGlass::update_total() {
    uView* total = view("wm_total_bitrate");
    if (!total) return;
    // Whole thousands, rounded down: 346024 gives 346.
    const long k = WMediaTotalBitRate(movie_) / 1000;
    const char* format = localizer_ ? localizer_("wmv_total_bitrate_fmt") : nullptr;
    // The format text comes from the language table, so it is checked to hold just the one %ld
    // before snprintf uses it with a long. A missing or unsuitable text shows the key instead.
    if (!WMediaFormatHolds(format, {"%ld"})) {
        total->SetCString('titl', "wmv_total_bitrate_fmt");
        return;
    }
    char text[256];
    std::snprintf(text, sizeof text, format, k);
    total->SetCString('titl', text);
}

void WMediaEncoderGlass::update_smoothness_text() {
    uView* slider = view("wm_video_smoothness");
    // Rounds as store_views does, so the label shows the number that gets stored: 0.8 gives 80.
    // Without a slider both use 100.
    const long value = long((slider ? slider->AsDouble('valu', 0) : 1.0) * 100 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld", value);
    if (uView* label = view("wm_smoothness_value")) label->SetCString('titl', text);
}

// Brings the views in line with movie_. Codecs are selected by title before the final ghosting,
// which reads the video codec, and the row is selected before load_row, which reads the selection.
void WMediaEncoderGlass::RefreshFromRecord() {
    LockWrite();
    ghosting();
    update_smoothness_text();
    select_titled("wm_video_codec", video_codecs_, movie_.AsCString("wm_video_codec"));
    select_titled("wm_audio_codec", audio_codecs_, movie_.AsCString("wm_audio_codec"));
    source_->Select_DeselectAll();
    const long rows = WMediaStreamDataSource::Rows(movie_);
    // A missing value means the first row. The index is limited to the rows present: 4 with three
    // rows becomes 2, and with no rows it becomes -1, which selects nothing.
    long last = movie_.AsInt32("last_selected_row", 0);
    if (last >= rows) last = rows - 1;
    if (last >= 0) source_->Select_Row(last, true);
    redraw();
    // Repeated because the first call ran before the row was selected and would leave the controls
    // ghosted for the wrong state.
    ghosting();
    load_row();
    update_total();
    UnlockWrite();
}

// Replaces the whole content of settings. It takes the rows as the handlers last stored them and
// does not read the text fields itself; the codec names come from the popups and go into settings
// only, not into movie_.
void WMediaEncoderGlass::Store(yRecord& settings) {
    LockWrite();
    settings.MakeEmpty();
    settings.Copy(movie_, true, false);
    settings.SetXMLTag("movie");
    settings.SetCString("format", "Windows Media");
    for (auto [major, popup, items, key] :
         {std::tuple{kfoVideo, "wm_video_codec", &video_codecs_, "wm_video_codec"},
          std::tuple{kfoAudio, "wm_audio_codec", &audio_codecs_, "wm_audio_codec"}}) {
        const Item* item = selected_item(popup, *items);
        // Without a selected codec the names copied from movie_ stay.
        if (!item) continue;
        settings.SetCString(key, item->title.c_str());
        for (long i = 0; yRecord* row = WMediaStreamDataSource::Row(settings, i); ++i)
            if (yRecord* t = WMediaFirstTrack(*row, major)) t->SetCString('mcon', item->title.c_str());
    }
    const long selected = source_->SelectedRow();
    // With no row selected, a value already copied from movie_ remains.
    if (selected >= 0) settings.SetInt32("last_selected_row", int32_t(selected));
    UnlockWrite();
}

// Unlocks before RefreshFromRecord, which takes the lock again and selects a row anew, since the
// old rows are gone.
void WMediaEncoderGlass::Load(const yRecord& settings) {
    LockWrite();
    movie_.MakeEmpty();
    movie_.Copy(settings, true, true);
    UnlockWrite();
    RefreshFromRecord();
}

// The shot editor's chroma key panel.
#include "kaseChromaKeyGlass.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ckChromaKey.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEditorPlayer.h"
#include "neBuiltinRenderers.h"
#include "neKeys.h"
#include "neNerva.h"
#include "neRendererList.h"
#include "neTheater.h"
#include "uResources.h"
#include "uView.h"
#include "yFSPath.h"
#include "yTime.h"
#include "yUndo.h"
#include "kaRecordCodes.h"

namespace {

// BuiltInAsset looks the effect's asset up by this name, and the same name identifies the key's
// child event on the shot, so a changed string would lose the keys of existing shots.
constexpr char kKeyName[] = "chroma key";
// handle_Default takes a message with this code as the answer to RequestFrame and reports all
// other codes as unhandled.
constexpr uint32_t kFrameAnswer = 'ckFr';
constexpr int32_t kBuiltInMediaType = 13;

// Each value is an index into both kNames and views_. The static_assert in Setup checks the count
// but not the order, so a new entry must go to the same place in the enum and in kNames. The
// number fields are not in the order of their sliders: kLowNum comes last.
enum {
    kActive,
    kCutoff,
    kLow,
    kHigh,
    kBlackClip,
    kPreview,
    kDefaults,
    kControls,
    kCutoffNum,
    kHighNum,
    kBlackClipNum,
    kLowNum,
    kViewCount
};
constexpr const char* kNames[kViewCount] = {
    "chroma_key_active",  "chroma_key_cutoff",  "chroma_luma_threshold_low", "chroma_luma_threshold_high",
    "chroma_black_clip",  "preview_video_view", "chroma_defaults",           "chroma_controls",
    "chroma_key_cutoff_num", "chroma_luma_threshold_high_num", "chroma_black_clip_num",
    "chroma_luma_threshold_low_num"};

// Writes all of size bytes; false on a failed write.
bool write_all(int fd, const void* data, size_t size) {
    // A write may take fewer bytes than asked, so the loop moves on by what was taken and asks for
    // the rest. An interrupted call is repeated, and a result of 0 counts as failure, since
    // looping on it might not end. With size 0 nothing is written and the result is true.
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Replaces NaN and both infinities by def. Refresh turns slider values into integers, and
// converting a value that is not finite is undefined in C++.
float finite_or(float v, float def) { return std::isfinite(v) ? v : def; }

// What an answer may write into a configuration.
struct ConfigState {
    // on_frame takes one of these before and one after it stores an answer, and their comparison
    // decides whether the shot changed. A field that on_frame learns to write must be added here
    // and to config_state, or its change alone would go unnoticed. The timestamp is left out on
    // purpose of that comparison: it is raised as a result of it.
    ckParameters p;
    bool user_colour = false, configured = false;
    uint32_t encoding = 0;
    int32_t encoding_width = 0;
    bool operator==(const ConfigState&) const = default;
};

ConfigState config_state(const neChromaKeyAccessor& config) {
    ConfigState s;
    config.GetParameters(s.p);
    s.user_colour = config.UserGeneratedKeyColor();
    s.configured = config.IsConfigured();
    s.encoding = config.SourceEncoding();
    s.encoding_width = config.SourceEncodingWidth();
    return s;
}

// The configuration's key colour becomes (cb, cr); its other parameters stay.
void set_key_color(neChromaKeyAccessor& config, float cb, float cr) {
    // SetParameters takes the whole set, so the current one is read first and written back with
    // the two colour fields replaced.
    ckParameters now;
    config.GetParameters(now);
    now.key_cb = cb;
    now.key_cr = cr;
    config.SetParameters(now);
}

}  // namespace

kaseChromaKeyGlass::kaseChromaKeyGlass(kaDocumentController* controller, kaseEditor* editor, yUndo* undo)
    : kasePanelGlass(controller, editor), undo_(undo) {}

// An open request names this panel as its observer, so it is withdrawn before the panel goes.
// After RemoveHandlers has done the same, this call finds nothing pending and returns at once.
kaseChromaKeyGlass::~kaseChromaKeyGlass() { cancel_pending(); }

// Returns the id of the chroma key asset, or 0 when there is no asset manager, the name is
// unknown, the record cannot be read or its media type is another one. Callers take 0 to mean that
// keying is not available here.
long kaseChromaKeyGlass::BuiltInAsset() {
    kaAssetManager* assets = editor_->AssetManager();
    if (!assets) return 0;
    const long id = assets->FindAssetByUniqueName(kKeyName);
    yRecord record;
    if (!id || assets->GetAsset(id, record) != 0 || record.AsInt32('medt', 0) != kBuiltInMediaType) return 0;
    return id;
}

void kaseChromaKeyGlass::Setup() {
    // Without the built-in asset the controls give way to the notice and set_up_ is not set.
    // PanelUpdate, Refresh and HandleCommand then return early, so the empty view ids are not
    // used.
    if (!BuiltInAsset()) {
        LockWrite();
        if (uView* v = ViewFindByName("chroma_key_gui_holder")) v->SetVisibility(false);
        if (uView* v = ViewFindByName("gpu_no_chroma_key")) v->SetVisibility(true);
        UnlockWrite();
        return;
    }
    for (long i : {kCutoff, kLow, kHigh, kBlackClip}) {
        AddRouter(kNames[i], 'trkB', &kasePanelGlass::OnTrackBegin);
        AddRouter(kNames[i], kValue, &kaseChromaKeyGlass::OnValue);
    }
    AddRouter("chroma_key_angle", 'trkB', &kasePanelGlass::OnTrackBegin);
    for (const char* name : {"chroma_key_angle", "chroma_key_red", "chroma_key_green", "chroma_key_blue"})
        AddRouter(name, kValue, &kaseChromaKeyGlass::OnValue);
    // One handler object for the press and the drag: a click that carries both is one pick.
    auto* track = new kaViewRouter(this, &kaseChromaKeyGlass::OnPreviewTrack);
    // Each registration gets a reference of its own, and the one from construction is released
    // after the loop, so the router lives as long as its registrations do.
    for (uint32_t a : {uint32_t('trkB'), uint32_t('trkP')}) {
        track->AddRef();
        AddViewHandler(track, kNames[kPreview], a);
    }
    track->Release();
    LockWrite();
    static_assert(sizeof(views_) / sizeof(views_[0]) == kViewCount, "one view id per name");
    // The ids are looked up once, and set_up_ is set only after them, because PanelUpdate and
    // Refresh find their views through this array. An id of 0 is skipped wherever a view is
    // fetched by it.
    for (long i = 0; i < kViewCount; ++i) views_[i] = ViewIDByName(kNames[i]);
    if (uView* v = ViewFindByName("gpu_no_chroma_key")) v->SetVisibility(false);
    UnlockWrite();
    set_up_ = true;
    PanelUpdate();
}

void kaseChromaKeyGlass::RemoveHandlers() { cancel_pending(); }

// ---------------------------------------------------------------- configuration

long kaseChromaKeyGlass::Configuration(neChromaKeyAccessor& out, bool create, bool* created) {
    // Finds the key configuration of the edited shot's source and returns 0, or -1 when there is
    // no shot, source or unique id. The lookup goes by the source's unique id and the theater, not
    // by the shot, so two shots of one source get the same settings. With create false a source
    // without a configuration gives -1, and nothing is made. Callers hold the edited event's write
    // lock around the call and the use of the result.
    if (created) *created = false;
    kaEventAccessor channel;
    kaAssetManager* assets = editor_->AssetManager();
    if (!assets || LoadEditedEvent(*this, channel) != 0) return -1;
    yRecord source;
    if (!channel.SourceID() || assets->GetAsset(channel.SourceID(), source) != 0) return -1;
    const char* unique = source.AsCString('runi', "");
    if (!*unique) return -1;
    neTheater* theater = channel.Theater();
    if (const int32_t id = neChromaKeyAccessor::FindForAsset(theater, unique)) {
        if (out.Set(id, theater) != 0) return -1;
    } else {
        if (!create || out.Create(theater, unique) != 0) return -1;
        if (created) *created = true;
    }
    // Done for a found and for a new configuration alike, before the caller writes to it, so that
    // its changes go to the panel's undo.
    out.SetUndoAble(theater, undo_);
    return 0;
}

bool kaseChromaKeyGlass::IsKeyOn() {
    if (!BuiltInAsset()) return false;
    kaEventAccessor channel;
    if (LoadEditedEvent(*this, channel) != 0) return false;
    neTheater* theater = channel.Theater();
    yAutoCriticalWrite lock(&theater->Lock());
    // The key counts as on when the shot has a chroma key child event with the built-in name. The
    // configuration's own active flag is not asked, so settings can exist while the key is off.
    return theater->GetEventChildByEventTypeAndUniqueID(channel.EventID(), kneTypeChromaKey, kKeyName) != 0;
}

void kaseChromaKeyGlass::link_configuration(int32_t config_id) {
    // Writes the configuration's id into the shot and, when there is one, into its key child
    // event. An id of 0 removes the link from both. A value is written only where it differs, so a
    // repeated call leaves the events alone.
    kaEventAccessor channel;
    if (LoadEditedEventForWrite(*this, channel) != 0) return;
    neTheater* theater = channel.Theater();
    int32_t key = 0;
    {
        // The theater is locked for the lookup alone. The block ends before key_event is set up,
        // which asks for its own locking on each access.
        yAutoCriticalWrite lock(&theater->Lock());
        key = theater->GetEventChildByEventTypeAndUniqueID(channel.EventID(), kneTypeChromaKey, kKeyName);
    }
    kaEventAccessor key_event;
    if (key) key_event.Set(key, theater, neEventAccessor::kLockEach, channel.Undo());
    for (kaEventAccessor* e : {&channel, &key_event}) {
        if (!e->IsValid()) continue;
        if (config_id == 0) {
            if (e->ExistsID(kneChromaKeyID)) e->RemoveID(kneChromaKeyID);
        } else if (e->AsInt32(kneChromaKeyID, 0) != config_id) {
            e->SetInt32(kneChromaKeyID, config_id);
        }
    }
}

void kaseChromaKeyGlass::SetActive(bool on) {
    kaEventAccessor channel;
    // The filter event is added before link_configuration runs further down, so that the key's
    // child event is there to receive the link as well as the shot.
    if (LoadEditedEventForWrite(*this, channel) == 0) {
        kaEditorPlayer* player = editor_->EditorPlayer();
        if (player && on && BuiltInAsset()) player->AddFilterEvent(kKeyName, channel);
        else if (player && !on) player->RemoveFilterEvent(channel, kKeyName);
        editor_->Changed();
    }
    // Switching off ends here: the configuration and the link to it stay, and switching on again
    // finds the earlier settings.
    if (!on) return;
    bool ask = false;
    int32_t config_id = 0;
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (edited.IsValid() && edited.LockWrite() == 0) {
        neChromaKeyAccessor config;
        // A configuration that was never set up needs a picture to take its key colour from. The
        // wish is only noted here and carried out after the unlock, since RequestFrame takes the
        // edited event's lock itself and borrows the renderer.
        ask = Configuration(config, true) != 0 || !config.IsConfigured();
        config_id = config.ConfigID();
        edited.UnlockWrite();
    }
    link_configuration(config_id);
    if (ask) RequestFrame(kModeDefaults, nullptr);
}

void kaseChromaKeyGlass::ghost_controls(bool on) {
    LockWrite();
    // The argument tells whether the key is on, so the views are ghosted when it is false. The
    // active switch is not in the list, or the key could not be turned on again.
    for (long i : {kDefaults, kControls})
        if (uView* v = views_[i] ? ViewByID(views_[i]) : nullptr) v->SetGhosted(!on);
    UnlockWrite();
}

// ---------------------------------------------------------------- load and store

void kaseChromaKeyGlass::PanelUpdate() {
    if (!set_up_) return;
    ckParameters p;
    ckChromaKey::Param_Defaults(p);
    bool on = false;
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (edited.IsValid() && edited.LockWrite() == 0) {
        neChromaKeyAccessor config;
        // A configuration that exists but was not set up yet is passed over, and the panel shows
        // the defaults. The values are copied out under the shot's lock, which is released before
        // the views are locked.
        if (Configuration(config, false) == 0 && config.IsConfigured()) config.GetParameters(p);
        on = IsKeyOn();
        edited.UnlockWrite();
    }
    LockWrite();
    auto set_value = [&](long i, float v) {
        if (uView* view = views_[i] ? ViewByID(views_[i]) : nullptr) view->SetFloat(kValue, v, 2);
    };
    auto set_title = [&](long i, long n) {
        if (uView* view = views_[i] ? ViewByID(views_[i]) : nullptr) {
            char text[24];
            std::snprintf(text, sizeof text, "%ld", n);
            view->SetCString(kTitle, text, 2);
        }
    };
    if (uView* v = views_[kActive] ? ViewByID(views_[kActive]) : nullptr) v->SetBool(kValue, on, 2);
    // Sliders run in fractions: cutoff is divided by 10 and the thresholds by 255. A cutoff of 3.5
    // puts its slider at 0.35, and a high threshold of 51 gives 0.2. Refresh applies the opposite
    // factors, so the two must be changed together.
    set_value(kCutoff, p.cutoff * 0.1f);
    set_value(kLow, float(p.low_threshold) / 255.0f);
    set_value(kHigh, float(p.high_threshold) / 255.0f);
    set_value(kBlackClip, float(p.black_clip) / 255.0f);
    // The conversion cuts off decimals, so the small addition keeps a product just under a whole
    // number from showing one less. A cutoff of 3.5 shows 35.
    set_title(kCutoffNum, long(p.cutoff * 10.0f + 1e-4f));
    set_title(kHighNum, p.high_threshold);
    set_title(kBlackClipNum, p.black_clip);
    set_title(kLowNum, p.low_threshold);
    UnlockWrite();
    ghost_controls(on);
}

void kaseChromaKeyGlass::Refresh() {
    if (!set_up_) return;
    ckParameters p;
    ckChromaKey::Param_Defaults(p);
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (edited.IsValid() && edited.LockWrite() == 0) {
        neChromaKeyAccessor config;
        // The stored parameters are the starting point, so that values without a reading below,
        // such as the key colour, survive when the whole set is written back. Without a
        // configuration they come from the defaults.
        if (Configuration(config, false) == 0) config.GetParameters(p);
        edited.UnlockWrite();
    }
    LockRead();
    auto value = [&](long i) {
        uView* v = views_[i] ? ViewByID(views_[i]) : nullptr;
        // A missing view or a value that is not finite reads as 1.0, the top of the slider's
        // scale.
        return finite_or(v ? v->AsFloat(kValue, 1.0f) : 1.0f, 1.0f);
    };
    uView* active = views_[kActive] ? ViewByID(views_[kActive]) : nullptr;
    p.active = active && active->AsBool(kValue, false);
    // A slider at 0.5 gives a cutoff of 5.0, and for a threshold 127, as 127.5 loses its fraction
    // in the conversion.
    p.cutoff = value(kCutoff) * 10.0f;
    p.high_threshold = int32_t(value(kHigh) * 255.0f);
    p.black_clip = int32_t(value(kBlackClip) * 255.0f);
    UnlockRead();

    int32_t config_id = 0;
    bool stored = false;
    kaEventAccessor channel;
    if (BuiltInAsset() && edited.IsValid() && edited.LockWrite() == 0) {
        neChromaKeyAccessor config;
        // A source never keyed gets no configuration from a refresh with the key off: the editor
        // refreshes every panel (an undo, a tab), and the shot would change under it.
        if (LoadEditedEvent(*this, channel) == 0 && Configuration(config, p.active) == 0) {
            config.SetParameters(p);
            config.IncrementTimestamp();
            config_id = config.ConfigID();
            stored = true;
        }
        edited.UnlockWrite();
    }
    // Nothing was written, so the filter, the links and the shot's modified state stay as they
    // are.
    if (!stored) return;
    // Outside the lock: the filter's renderer may have to be made.
    if (p.active)
        if (kaEditorPlayer* player = editor_->EditorPlayer()) player->AddFilterEvent(kKeyName, channel);
    link_configuration(config_id);
    editor_->Changed();
}

bool kaseChromaKeyGlass::OnValue(uint32_t, yRecord*, yRecord*, yRecord*) {
    // The views are stored first and loaded again afterwards, which brings the number fields into
    // line with the sliders.
    Refresh();
    PanelUpdate();
    return true;
}

// ---------------------------------------------------------------- commands

bool kaseChromaKeyGlass::HandleCommand(const char* command) {
    if (!set_up_) return false;
    return Commands().Handle(*this, command);
}

const kaCommandTable<kaseChromaKeyGlass>& kaseChromaKeyGlass::Commands() {
    using G = kaseChromaKeyGlass;
    constexpr auto kFiles = kaCommandFrom::kDescription, kProgram = kaCommandFrom::kProgram;
    // It captures nothing, so it converts to the plain function the table rows hold, and two
    // commands can share it.
    constexpr auto blend = [](G& g, const char*) {
        MarkUndo(g);
        g.Refresh();
        g.PanelUpdate();
        return true;
    };
    static const kaCommandRow<G> rows[] = {
        {"cmd_chroma_defaults",
         [](G& g, const char*) {
             MarkUndo(g);
             g.RequestFrame(kModeDefaults, nullptr);
             return true;
         },
         nullptr, kFiles},
        {"cmd_toggle_click_picks_color", [](G& g, const char*) { g.click_picks_ = !g.click_picks_; return true; },
         nullptr, kFiles},
        {"cmd_chroma_key_snapshot", [](G& g, const char*) { g.RequestFrame(kModeSnapshot, nullptr); return true; },
         nullptr, kFiles},
        {"cmd_chroma_key_active",
         [](G& g, const char*) {
             // The undo mark comes before the first change. Refresh then stores the views' values,
             // and the switch is read again under the view lock for SetActive. The controls follow
             // IsKeyOn rather than the switch, so they stay ghosted if the key could not be added.
             MarkUndo(g);
             g.Refresh();
             g.LockRead();
             uView* v = g.views_[kActive] ? g.ViewByID(g.views_[kActive]) : nullptr;
             const bool on = v && v->AsBool(kValue, false);
             g.UnlockRead();
             g.SetActive(on);
             g.ghost_controls(g.IsKeyOn());
             return true;
         },
         nullptr, kFiles},
        {"cmd_bleed_active", blend, nullptr, kProgram},
        {"cmd_edge_blend_active", blend, nullptr, kProgram},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}

bool kaseChromaKeyGlass::OnPreviewTrack(uint32_t, yRecord* message, yRecord* new_values, yRecord*) {
    if (!message || !click_picks_) return false;
    const yRecord* from = new_values ? new_values : message;
    const bool pressed = from->ExistsID('trkB');
    if (!pressed && !from->ExistsID('trkP')) return false;
    // When both points are present the drag point wins, being the position to pick from.
    const yPoint point = from->ExistsID('trkP') ? from->AsPoint('trkP', yPoint{}) : from->AsPoint('trkB', yPoint{});
    // Marked at the press alone, so a whole drag is undone in one step. Drag points that arrive
    // while an answer is still awaited are dropped by RequestFrame.
    if (pressed) MarkUndo(*this);
    RequestFrame(kModePick, &point);
    return true;
}

// ---------------------------------------------------------------- frames

neFilterRenderer* kaseChromaKeyGlass::borrow_filter(int32_t track) {
    kaEditorPlayer* player = editor_->EditorPlayer();
    neRendererList* list = player ? player->RendererList() : nullptr;
    neRenderer* r = nullptr;
    // A filter that is returned stays borrowed until the caller passes the same track to
    // return_filter. On a null result there is nothing to give back: a renderer of the wrong kind
    // has been returned here already.
    if (!list || !track || !list->BorrowRenderer(track, &r) || !r) return nullptr;
    auto* filter = dynamic_cast<neFilterRenderer*>(r);
    if (!filter || !filter->IsChromaKey()) {
        list->ReturnRenderer(track);
        return nullptr;
    }
    return filter;
}

void kaseChromaKeyGlass::return_filter(int32_t track) {
    kaEditorPlayer* player = editor_->EditorPlayer();
    if (neRendererList* list = player ? player->RendererList() : nullptr) list->ReturnRenderer(track);
}

void kaseChromaKeyGlass::cancel_pending() {
    if (!pending_.active) return;
    if (neFilterRenderer* f = borrow_filter(pending_.track)) {
        // The filter's frame may meanwhile have been asked for another configuration, and that
        // request must not be cancelled in place of this one.
        if (f->Frame().RequestedConfiguration() == pending_.config) f->Frame().Cancel();
        return_filter(pending_.track);
    }
    pending_ = Pending{};
    pending_mode_.store(0);
}

bool kaseChromaKeyGlass::RequestFrame(long mode, const yPoint* point) {
    if (pending_.active) {
        // One at a time; an answer that never came stops blocking after the request's lifetime.
        if (yTime::MicroNow() - pending_.at_us < kRequestLifetimeMicros) return false;
        cancel_pending();
    }
    int32_t config_id = 0;
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (edited.IsValid() && edited.LockWrite() == 0) {
        neChromaKeyAccessor config;
        // The configuration is made here if need be, because its id travels with the request and
        // on_frame matches the answer by it.
        if (Configuration(config, true) == 0) config_id = config.ConfigID();
        edited.UnlockWrite();
    }
    if (!config_id) return false;
    const long asset = BuiltInAsset();
    kaAssetManager* assets = editor_->AssetManager();
    const int32_t track = asset && assets ? assets->TrackID(asset, 0) : 0;
    neFilterRenderer* filter = borrow_filter(track);
    if (!filter) return false;
    const int64_t now = yTime::MicroNow();
    const bool asked = filter->Frame().Request(SashObserverID(), config_id, now);
    return_filter(track);
    // The pending record is filled only once the filter has accepted the request. A refused one
    // leaves the panel free to ask again at once.
    if (!asked) return false;
    pending_.active = true;
    pending_.track = track;
    pending_.config = config_id;
    pending_.mode = mode;
    pending_.has_point = point != nullptr;
    pending_.point = point ? *point : yPoint{};
    pending_.at_us = now;
    pending_mode_.store(mode);
    return true;
}

bool kaseChromaKeyGlass::handle_Default(uint32_t what, yRecord* message, yRecord*, yRecord*) {
    if (what != kFrameAnswer) return false;
    on_frame(message);
    return true;
}

yRect kaseChromaKeyGlass::PickRect(const yPoint& point, const yRect& preview, int32_t width, int32_t height) {
    // Maps a click in the preview to a square of 7 by 7 frame pixels with inclusive edges. In a
    // preview from 0 to 479 over a frame 1920 wide, x 240 becomes 960 and the square spans 957 to
    // 963. At the border it is shifted, not cut: frame x 1919 gives 1913 to 1919. A frame smaller
    // than 7 pixels limits it to the frame.
    const double pw = double(preview.right) - double(preview.left) + 1.0;
    const double ph = double(preview.bottom) - double(preview.top) + 1.0;
    long x = pw > 0 ? long(double(width) * double(point.x) / pw) : 0;
    long y = ph > 0 ? long(double(height) * double(point.y) / ph) : 0;
    x = std::clamp<long>(x, 0, std::max<long>(0, width - 1));
    y = std::clamp<long>(y, 0, std::max<long>(0, height - 1));
    const long left = std::clamp<long>(x - 3, 0, std::max<long>(0, width - 7));
    const long top = std::clamp<long>(y - 3, 0, std::max<long>(0, height - 7));
    return yRect{int32_t(left), int32_t(top), int32_t(std::min<long>(width - 1, left + 6)),
                 int32_t(std::min<long>(height - 1, top + 6))};
}

void kaseChromaKeyGlass::on_frame(yRecord* message) {
    if (!pending_.active) return;
    // An answer for another configuration is ignored and the request stays open. A message without
    // an id counts as the awaited one.
    if (message && message->AsInt32(kneChromaKeyID, pending_.config) != pending_.config) return;
    const Pending request = pending_;
    std::vector<uint32_t>& pixels = frame_;
    int32_t width = 0, height = 0;
    if (neFilterRenderer* f = borrow_filter(request.track)) {
        f->Frame().CopyPixels(pixels);
        width = f->Frame().Width();
        height = f->Frame().Height();
        return_filter(request.track);
    }
    pending_ = Pending{};
    // If the filter could not be borrowed, width and height are still 0, and the pixels left in
    // frame_ from an earlier answer are not used. The product is formed in size_t so that it does
    // not overflow 32 bits.
    const bool have_frame = width > 0 && height > 0 && pixels.size() >= size_t(width) * size_t(height);
    const int32_t row_bytes = width * 4;
    constexpr uint32_t kEncoding = 'ARGB';

    yRect preview{0, 0, 100, 100};
    LockRead();
    if (uView* v = views_[kPreview] ? ViewByID(views_[kPreview]) : nullptr) {
        const yRect f = v->Frame();
        // Moved to the origin, because PickRect measures the point from the preview's top left
        // corner.
        preview = yRect{0, 0, f.right - f.left, f.bottom - f.top};
    }
    UnlockRead();

    // The frame is looked at before the shot is locked: the theater's write lock stops every pass
    // of the program, so it is held only to store what was found.
    const long mode = request.mode;
    ckParameters defaults;
    ckChromaKey::Param_Defaults(defaults);
    if (have_frame && (mode & 0x200)) {
        yFSPath desktop;
        if (uResources::GetDesktopDirectory(desktop) == 0)
            WriteRawImage(desktop.CString(), kEncoding, width, height, pixels.data(), row_bytes);
    }
    float pick_cb = 0, pick_cr = 0;
    const bool picked = have_frame && (mode & 0x100) && request.has_point &&
                        ckChromaKey::FindColorForRect(pixels.data(), width, height, row_bytes, kEncoding,
                                                      PickRect(request.point, preview, width, height), &pick_cb,
                                                      &pick_cr) == 0;
    ckParameters found = defaults;
    const bool configured = have_frame && ((mode & 0x3) || defaults.auto_configure) &&
                            ckChromaKey::Param_AutoConfigure(found, pixels.data(), width, height, row_bytes, kEncoding) == 0;

    bool notify = false;
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (have_frame && edited.IsValid() && edited.LockWrite() == 0) {
        neChromaKeyAccessor config;
        if (Configuration(config, true) == 0) {
            // Taken before the first write, as the comparison at the end needs the state the
            // answer found.
            const ConfigState before = config_state(config);
            ckParameters p = defaults;
            bool changed = false;
            if (picked) {
                set_key_color(config, pick_cb, pick_cr);
                config.SetUserGeneratedKeyColor(true);
                p.key_cb = pick_cb;
                p.key_cr = pick_cr;
                changed = true;
            }
            if (configured) {
                // A colour picked by the click stays: the frame's border gives it otherwise.
                if (!picked) {
                    p.key_cb = found.key_cb;
                    p.key_cr = found.key_cr;
                    set_key_color(config, p.key_cb, p.key_cr);
                }
                config.SetUserGeneratedKeyColor(true);
                config.SetSourceEncoding(found.source_encoding ? found.source_encoding : kEncoding, width);
                changed = true;
            }
            if (mode == kModeDefaults) {
                // In this mode p replaces the whole set: defaults, the key switched on, and the
                // colour found above. This is why the colour is copied into p as well as written
                // through set_key_color.
                p.active = true;
                config.SetParameters(p);
                config.SetSourceEncoding(kEncoding, width);
            }
            if (!(mode == kModeSnapshot)) {
                // Set before the comparison, so a first set-up counts as a change even if it
                // arrives at the same parameters.
                config.SetConfigured(true);
                // An answer that leaves the configuration as it was (the same picture asked again)
                // changes nothing: the shot is neither redrawn nor marked modified.
                notify = config_state(config) != before;
                if (changed && notify) config.IncrementTimestamp();
            }
        }
        edited.UnlockWrite();
    }
    if (notify) editor_->Changed();
    PanelUpdate();
    // Last: whoever waits for the answer sees its views loaded.
    pending_mode_.store(0);
}

// ---------------------------------------------------------------- raw images

long kaseChromaKeyGlass::WriteRawImage(const char* dir, uint32_t encoding, int32_t width, int32_t height,
                                       const void* pixels, int32_t row_bytes, yString* path_out) {
    const bool argb = encoding == 'ARGB';
    // The shortest row that can hold the picture: four bytes a pixel for ARGB, otherwise four
    // bytes for each pair of pixels, with an odd width rounded up. A width of 5 needs 20 or 12
    // bytes.
    const int32_t need = argb ? width * 4 : ((width + 1) / 2) * 4;
    if (!dir || !*dir || !pixels || width < 1 || height < 1 || row_bytes < need) return -1;
    for (long n = 0; n < 100; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "OstrelRawImage_%ld.%s", n, argb ? "ppm" : "yuv");
        const std::string path = std::string(dir) + "/" + name;
        // O_EXCL makes the open fail if the name exists, so an earlier image is not overwritten
        // and the loop tries the next number. Other errors, such as a missing directory, would
        // repeat for each name and end the search at once.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST || errno == ELOOP) continue;
            return -1;
        }
        bool ok = true;
        const auto* bytes = static_cast<const unsigned char*>(pixels);
        if (argb) {
            char header[48];
            // A binary PPM holds three bytes a pixel in the order red, green, blue, so each row is
            // repacked and alpha is dropped: 0xFF336699 becomes 33 66 99.
            const int h = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
            ok = write_all(fd, header, size_t(h));
            std::vector<unsigned char> row(size_t(width) * 3);
            for (int32_t y = 0; y < height && ok; ++y) {
                const auto* words = reinterpret_cast<const uint32_t*>(bytes + int64_t(y) * row_bytes);
                for (int32_t x = 0; x < width; ++x) {
                    row[size_t(x) * 3] = uint8_t(words[x] >> 16);
                    row[size_t(x) * 3 + 1] = uint8_t(words[x] >> 8);
                    row[size_t(x) * 3 + 2] = uint8_t(words[x]);
                }
                ok = write_all(fd, row.data(), row.size());
            }
        } else {
            // The rows go out without a header and without the padding beyond need, so a reader of
            // the file has to know the width and the encoding.
            for (int32_t y = 0; y < height && ok; ++y) ok = write_all(fd, bytes + int64_t(y) * row_bytes, size_t(need));
        }
        // The close stands first in the condition so that it runs even after a failed write. Its
        // own failure counts too, since a write error may be reported only then.
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            ::unlink(path.c_str());
            // The partial file has been removed by now, and path_out is left untouched, as it is
            // set on success alone.
            return -1;
        }
        if (path_out) *path_out = path.c_str();
        return 0;
    }
    // All 100 names are taken.
    return -1;
}

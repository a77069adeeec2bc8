/*
 * Builds the destination and settings panels of an export window and carries their values between
 * on-screen views and yRecord trees. QTExportGUIPanels reads a panel's layout from an XML file,
 * creates the glass that drives it and remembers that glass for the later Store and Load calls.
 * Handlers on the named views call the glass back when something changes. A registry shared by all
 * panels pairs glasses with owners, so that whichever is destroyed first cuts the tie. Where both
 * are needed, the registry's lock is taken before the owner's lock_; the opposite order could
 * deadlock.
 */
#include "QTPanels.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "QTPresetTable.h"
#include "QTWriteMovie.h"
#include "foMediaRecord.h"
#include "foOutputAccessor.h"
#include "uFilePanelRecord.h"
#include "uFilePanel_nws.h"
#include "uPhoenix.h"
#include "uPurse.h"
#include "uResources.h"
#include "uView.h"
#include "uwPopup_XI.h"
#include "yFSPath.h"
#include "yXML.h"

namespace {

// A static inside a function is built on first use, so the lock and the list below do not depend
// on the order in which globals are initialised.
std::mutex& registry_lock() {
    static std::mutex m;
    return m;
}
// Touched only with registry_lock() held. The pairs are plain pointers that own neither side.
std::vector<std::pair<QTPanelGlass*, QTPanelOwner*>>& links() {
    static std::vector<std::pair<QTPanelGlass*, QTPanelOwner*>> l;
    return l;
}

// Passes a view's report to the glass's Changed. It keeps a bare pointer, so it must not be called
// once the glass is gone.
template <class Glass>
class Handler final : public yObserverRouterBase {
public:
    Handler(Glass* glass) : glass_(glass) {}
    bool Handle(uint32_t what, yRecord* m, yRecord* n, yRecord* o) override { return glass_->Changed(what, m, n, o); }

private:
    Glass* glass_;
};

// The destination kind's popup: item 0 a movie file, item 1 a stream.
class SendToHandler final : public yObserverRouterBase {
public:
    explicit SendToHandler(QTDestinationGlass* glass) : glass_(glass) {}
    bool Handle(uint32_t, yRecord*, yRecord*, yRecord*) override {
        glass_->SendToChanged();
        return true;
    }

private:
    QTDestinationGlass* glass_;
};

// Setup and RemoveHandlers both walk this list, so a view added here is hooked up and unhooked
// alike. "qt_send_to" is handled apart because it has a handler class of its own.
constexpr const char* kDestinationViews[] = {"qt_file_path", "output_auto_increment", "qt_transport", "qt_url",
                                             "qt_location", "qt_user", "qt_password", "qt_video_port",
                                             "qt_audio_port", "qt_video_group", "qt_audio_group", "qt_ttl",
                                             "qt_timeout"};
// What each destination view reports: a check box its value, the transport popup its selection,
// every other field its text.
uint32_t destination_report(const char* name) {
    if (!std::strcmp(name, "output_auto_increment")) return 'valu';
    if (!std::strcmp(name, "qt_transport")) return 'sele';
    return 'text';
}
constexpr const char* kSettingsViews[] = {"qt_use_video", "qt_video_size",    "qt_quality",
                                          "qt_use_audio", "qt_audio_rate",    "qt_audio_channels"};
// In the order of the rate popup's items: item 0 is 44100, item 1 is 48000. refresh makes the same
// choice in the other direction and has to agree.
constexpr int32_t kRates[2] = {44100, 48000};

}  // namespace

// ---- base ----

QTPanelGlass::~QTPanelGlass() { leave(); }

// The derived destructors call this first, while their members still exist, so that an owner busy
// in Store or Load is waited for in PanelGone. The base destructor calls it again and then finds
// no pair left.
void QTPanelGlass::leave() {
    {
        std::lock_guard<std::mutex> hold(registry_lock());
        auto& l = links();
        for (size_t i = 0; i < l.size();)
            if (l[i].first == this) {
                // Called with the registry locked: an owner being destroyed has to get through
                // Forget first, so the pointer is still good here.
                l[i].second->PanelGone(this);
                // After an erase the next pair slides into position i, so i advances only when
                // nothing was removed.
                l.erase(l.begin() + long(i));
            } else {
                ++i;
            }
    }
    if (OwnerSash()) OwnerSash()->RemoveGlass(this);
}

// The same pair may be entered twice, for instance when a glass from CreateSettingsPanel is also
// given to SetSettingsPanel. That does no harm, because leave and Forget remove all matches and
// PanelGone can be repeated.
void QTPanelGlass::Link(QTPanelGlass* panel, QTPanelOwner* owner) {
    std::lock_guard<std::mutex> hold(registry_lock());
    links().emplace_back(panel, owner);
}

// Called by an owner's destructor, so that panels which outlive it do not report to it later.
void QTPanelGlass::Forget(QTPanelOwner* owner) {
    std::lock_guard<std::mutex> hold(registry_lock());
    auto& l = links();
    for (size_t i = 0; i < l.size();)
        if (l[i].second == owner) l.erase(l.begin() + long(i));
        else ++i;
}

// Null when there is no root view or no view of that name. The helpers below then read an empty
// text, false or 0 and write nothing, so a caller that must tell a missing view from an empty one
// asks here, as Store does.
uView* QTPanelGlass::view(const char* name) {
    uRootView* root = RootView();
    return root ? root->ChildByName(name, true) : nullptr;
}
std::string QTPanelGlass::text_of(const char* name) {
    uView* v = view(name);
    return v ? v->AsCString('text', "") : "";
}
// The id chooses the property to write, such as 'titl' for labels, and a null text is written as
// an empty one.
void QTPanelGlass::set_text(const char* name, const char* text, uint32_t id) {
    if (uView* v = view(name)) v->SetCString(id, text ? text : "");
}
bool QTPanelGlass::value_of(const char* name) {
    uView* v = view(name);
    return v && v->AsInt32('valu', 0) != 0;
}
void QTPanelGlass::set_value(const char* name, bool on) {
    if (uView* v = view(name)) v->SetInt32('valu', on ? 1 : 0);
}
int32_t QTPanelGlass::selection_of(const char* name) {
    uView* v = view(name);
    return v ? v->AsInt32('sele', 0) : 0;
}
void QTPanelGlass::set_selection(const char* name, int32_t selection) {
    if (uView* v = view(name)) v->SetInt32('sele', selection);
}
void QTPanelGlass::ghost(const char* name, bool ghosted) {
    if (uView* v = view(name)) v->SetGhosted(ghosted);
}
void QTPanelGlass::show(const char* name, bool shown) {
    if (uView* v = view(name)) v->SetVisibility(shown);
}

// ---- destination ----

QTDestinationGlass::QTDestinationGlass(uPurse& purse, foExportGUIListener* listener, int32_t output_type)
    : QTPanelGlass(purse), listener_(listener), type_(output_type == 2 ? 2 : 1) {}

QTDestinationGlass::~QTDestinationGlass() { leave(); }

// Hooks up the views and fills in a first state. Load takes the write lock again while it is held
// here, so this relies on the lock being one that nests.
void QTDestinationGlass::Setup() {
    LockWrite();
    for (const char* name : kDestinationViews)
        AddViewHandler(new Handler<QTDestinationGlass>(this), name, destination_report(name));
    AddViewHandler(new SendToHandler(this), "qt_send_to", 'sele');
    yRecord defaults;
    foOutputAccessor d(&defaults);
    d.SetOutputType(1);
    d.SetURL((QTExportGUI::VideosFolder() + "/MyStream.mov").c_str());
    d.SetAutoIncrementFileName(true);
    // The defaults describe a file output, so Load sets type_ to 1. The type asked for in the
    // constructor is put back afterwards, which lets a stream panel still have a file path ready
    // if the user switches.
    const int32_t type = type_;
    Load(defaults);
    type_ = type;
    show_type();
    UnlockWrite();
}

void QTDestinationGlass::RemoveHandlers() {
    for (const char* name : kDestinationViews) RemoveViewHandler(name);
    RemoveViewHandler("qt_send_to");
}

void QTDestinationGlass::SendToChanged() {
    // The popup as it is now: a late notice of a selection the panel made itself changes nothing.
    LockWrite();
    // Item 1 is type 2, a stream; item 0 or a missing popup is type 1, a file.
    const int32_t type = selection_of("qt_send_to") == 1 ? 2 : 1;
    const bool changed = type != type_;
    type_ = type;
    if (changed) {
        show_type();
        // The other group's size: laid out again, the window told its least size.
        if (uView* panel = view("qt_destination_panel")) panel->ForceReLayout(0, 0);
    }
    UnlockWrite();
    // The listener is called after the lock is released, and only when the type really changed.
    if (changed && listener_) listener_->Changed();
}

// Serves all the views in the list without asking which one reported. In stream mode the transport
// may be what changed, so the groups that depend on it are brought up to date before the listener
// hears.
bool QTDestinationGlass::Changed(uint32_t, yRecord*, yRecord*, yRecord*) {
    if (type_ == 2) {
        LockWrite();
        show_transport();
        UnlockWrite();
    }
    if (listener_) listener_->Changed();
    return true;
}

void QTDestinationGlass::show_type() {
    // Compared first, so a popup that already shows the right item is not written again.
    if (selection_of("qt_send_to") != (type_ == 1 ? 0 : 1)) set_selection("qt_send_to", type_ == 1 ? 0 : 1);
    show("qt_file_group", type_ == 1);
    show("qt_stream_group", type_ == 2);
    if (type_ == 2) show_transport();
}

void QTDestinationGlass::show_transport() {
    // The popup counts from 0 and transports from 1: item 3 is transport 4, which shows the RTP
    // group and the multicast fields within it.
    const int32_t transport = selection_of("qt_transport") + 1;
    show("qt_announce_group", transport <= 2);
    show("qt_rtp_group", transport >= 3);
    show("qt_group_fields", transport == 4);
}

// Only "cmd_browse" is handled. It counts as handled even when there is no file panel to open.
bool QTDestinationGlass::HandleCommand(const char* command) {
    if (!command || std::strcmp(command, "cmd_browse") != 0) return false;
    if (auto* panel = dynamic_cast<uFilePanel_nws*>(FilePanel())) {
        yRecord request;
        // handle_Default looks for this same kOpen in the panel's answer, so the two places have
        // to change together.
        uFilePanelRecord::SetWhat(request, uFilePanelRecord::kOpen);
        panel->EmptyFilters();
        panel->AddFilter("QuickTime Movie", "mov");
        LockRead();
        std::string current = text_of("qt_file_path");
        UnlockRead();
        // Only the last part of the path is suggested as the name: "/a/MyStream.mov" gives
        // "MyStream.mov". Text without a slash is used whole, and a path ending in one suggests
        // nothing.
        size_t slash = current.rfind('/');
        std::string leaf = slash == std::string::npos ? current : current.substr(slash + 1);
        panel->SaveFile(request, leaf.empty() ? nullptr : leaf.c_str(), nullptr, nullptr);
    }
    return true;
}

bool QTDestinationGlass::handle_Default(uint32_t what, yRecord* message, yRecord* n, yRecord* o) {
    // An answer with no file in it is still consumed and leaves the path as it was; other messages
    // go on to uGlass.
    if (message && uint32_t(message->AsInt32('what', 0)) == uFilePanelRecord::kOpen) {
        if (const char* file = uFilePanelRecord::GetFile(*message, 0, nullptr)) {
            LockWrite();
            set_text("qt_file_path", file);
            UnlockWrite();
        }
        return true;
    }
    return uGlass::handle_Default(what, message, n, o);
}

void QTDestinationGlass::Load(const yRecord& output) {
    // The accessor wants a pointer it could write through, but only getters are called on it here.
    foOutputAccessor in(const_cast<yRecord*>(&output));
    LockWrite();
    type_ = in.OutputType() == 2 ? 2 : 1;
    if (type_ == 1) {
        // A file output without a URL keeps the path already shown, while a stream output without
        // one clears its field.
        if (const char* url = in.URL()) set_text("qt_file_path", url);
        set_value("output_auto_increment", in.AutoIncrementFileName());
    } else {
        const int32_t transport = in.StreamingTransport();
        // Values outside 1 to 4 count as 1, so a record with 0 selects item 0 and one with 4
        // selects item 3.
        set_selection("qt_transport", (transport >= 1 && transport <= 4 ? transport : 1) - 1);
        set_text("qt_url", in.URL() ? in.URL() : "");
        set_text("qt_location", in.LocationOnServer() ? in.LocationOnServer() : "");
        set_text("qt_user", in.Username() ? in.Username() : "");
        set_text("qt_password", in.Password() ? in.Password() : "");
        set_text("qt_video_port", std::to_string(in.VideoDataPort()).c_str());
        set_text("qt_audio_port", std::to_string(in.AudioDataPort()).c_str());
        set_text("qt_video_group", in.MulticastVideoAddress() ? in.MulticastVideoAddress() : "");
        set_text("qt_audio_group", in.MulticastAudioAddress() ? in.MulticastAudioAddress() : "");
        set_text("qt_ttl", std::to_string(in.MulticastTTL()).c_str());
        const int32_t timeout = in.MilliTimeout();
        // A timeout of 0 or less is shown as 10000, the same number Store falls back to.
        set_text("qt_timeout", std::to_string(timeout > 0 ? timeout : 10000).c_str());
    }
    show_type();
    UnlockWrite();
}

// Writes the keys of the shown kind only; what the record holds for the other kind is left alone.
// In stream mode without the transport popup nothing but the enabled flag is set.
void QTDestinationGlass::Store(yRecord& output) {
    LockWrite();
    foOutputAccessor out(&output);
    out.SetOutputEnabled(true);
    if (type_ == 1) {
        out.SetOutputType(1);
        // Without the path's view its text would read as empty and wipe the URL, so the URL is
        // then kept.
        if (view("qt_file_path")) out.SetURL(text_of("qt_file_path").c_str());
        out.SetAutoIncrementFileName(value_of("output_auto_increment"));
    } else if (view("qt_transport")) {
        // Numbers outside their range are kept as typed: the plug-in refuses them when the output
        // opens, with the reason.
        auto number = [&](const char* name, int32_t fallback) {
            // "70000" is kept as 70000, whereas an empty field, "12x" or a number too large for 32
            // bits gives the fallback.
            const std::string text = text_of(name);
            char* end = nullptr;
            const long value = std::strtol(text.c_str(), &end, 10);
            return text.empty() || *end || value < INT32_MIN || value > INT32_MAX ? fallback : int32_t(value);
        };
        out.SetOutputType(2);
        out.SetStreamingTransport(selection_of("qt_transport") + 1);
        out.SetURL(text_of("qt_url").c_str());
        out.SetLocationOnServer(text_of("qt_location").c_str());
        out.SetUsername(text_of("qt_user").c_str());
        out.SetPassword(text_of("qt_password").c_str());
        out.SetVideoDataPort(number("qt_video_port", 5434));
        out.SetAudioDataPort(number("qt_audio_port", 5432));
        out.SetMulticastVideoAddress(text_of("qt_video_group").c_str());
        out.SetMulticastAudioAddress(text_of("qt_audio_group").c_str());
        out.SetMulticastTTL(number("qt_ttl", 15));
        out.SetMilliTimeout(number("qt_timeout", 10000));
    }
    UnlockWrite();
}

// ---- settings ----

const std::vector<QTSettingsGlass::Size>& QTSettingsGlass::StandardSizes() {
    // The order is that of the popup's items, and 1280 x 720 must stay last because refresh takes
    // the last entry as its default.
    static const std::vector<Size> sizes = {{720, 480}, {854, 480}, {720, 576}, {1024, 576}, {1920, 1080}, {1280, 720}};
    return sizes;
}

QTSettingsGlass::QTSettingsGlass(uPurse& purse, const yRecord& movie) : QTPanelGlass(purse) {
    // The panel edits its own copy; the caller's record changes only through Store.
    movie_.Copy(movie, true, false);
}

QTSettingsGlass::~QTSettingsGlass() { leave(); }

void QTSettingsGlass::Setup() {
    LockWrite();
    for (const char* name : kSettingsViews) {
        // The "qt_use_" prefix marks a check box and any other name a popup, so a new view in the
        // list must follow this naming to have the right property watched.
        const bool box = std::strncmp(name, "qt_use_", 7) == 0;
        AddViewHandler(new Handler<QTSettingsGlass>(this), name, box ? 'valu' : 'sele');
    }
    UnlockWrite();
    refresh();
}

void QTSettingsGlass::RemoveHandlers() {
    for (const char* name : kSettingsViews) RemoveViewHandler(name);
}

// Finds the first track of the type or, when asked, adds one with default values. The result
// belongs to movie_ and is no longer valid once Load empties it.
yRecord* QTSettingsGlass::track(int32_t type, bool create) {
    for (unsigned long i = 0; i < movie_.ChildCount(); ++i)
        if (movie_.Child(i)->AsInt32('type', 0) == type) return movie_.Child(i);
    if (!create) return nullptr;
    // The shipped presets' keys, in their order.
    auto* t = new yRecord("track");
    t->SetInt32('type', type);
    foMediaRecord keys;
    t->SetBool('mena', true);
    if (type == kfoVideo) {
        t->SetCString('mcon', kQTVideoCodec);
        // The setters work on v, and the Copy below brings their values back into the track.
        foMediaRecord v(*t);
        v.SetWidth(1280);
        v.SetHeight(720);
        v.SetFPS(30.0f);
        v.SetQuality(2);
        t->Copy(v, false, false);
    } else {
        t->SetCString('mcon', kQTAudioCodec);
        foMediaRecord a(*t);
        a.SetSampleRate(48000);
        a.SetChannels(2);
        a.SetBitsPerSample(16);
        a.SetQuality(2);
        t->Copy(a, false, false);
    }
    // Video is put first and audio last, whichever was made first. A negative answer means the
    // track was not taken, so it is still ours to delete.
    if (movie_.AddChild(t, type == kfoVideo ? 0 : 0x7FFFFFFF) < 0) {
        delete t;
        return nullptr;
    }
    return t;
}

// Brings all views in line with movie_. The size list starts again from the standard one, so an
// odd size from an earlier preset does not linger.
void QTSettingsGlass::refresh() {
    LockWrite();
    sizes_ = StandardSizes();
    const yRecord* v = track(kfoVideo, false);
    const yRecord* a = track(kfoAudio, false);
    int32_t size_index = int32_t(sizes_.size()) - 1;   // 1280 x 720 unless the preset says otherwise
    int32_t quality = 2;
    if (v) {
        foMediaRecord video(*v);
        const int32_t w = video.Width(), h = video.Height();
        bool listed = false;
        for (size_t i = 0; i < sizes_.size(); ++i)
            if (sizes_[i].width == w && sizes_[i].height == h) {
                size_index = int32_t(i);
                listed = true;
            }
        // Only an even size of the preset's own is offered.
        if (!listed && w >= 2 && h >= 2 && !(w & 1) && !(h & 1)) {
            // A 640 x 360 preset is in none of the six entries, so it becomes a seventh, at index
            // 6, and is selected.
            sizes_.push_back({w, h});
            size_index = int32_t(sizes_.size()) - 1;
        }
        quality = video.Quality();
    }
    yRecord menu("menu");
    // The items follow the order of sizes_, which is what lets from_views use the selected item as
    // an index into it.
    for (const Size& s : sizes_) {
        char title[32];
        std::snprintf(title, sizeof title, "%d x %d", s.width, s.height);
        auto* item = new yRecord("item");
        item->SetCString('titl', title);
        menu.AddChild(item);
    }
    // The sizes reach the popup widget before its selection.
    if (uView* popup_view = view("qt_video_size")) {
        void* xi = nullptr;
        if (popup_view->QueryInterface(uwPopup_XI::XID(), &xi) == 0 && xi) {
            auto* popup = static_cast<uwPopup_XI*>(xi);
            popup->SetMenu(menu);
            // Gives back the reference that QueryInterface handed out.
            popup->Release();
        }
    }
    set_value("qt_use_video", v && v->AsBool('mena', false));
    set_selection("qt_video_size", size_index);
    // Qualities 1 to 4 are items 0 to 3; any other value is shown as quality 2, item 1.
    set_selection("qt_quality", (quality >= 1 && quality <= 4 ? quality : 2) - 1);
    set_value("qt_use_audio", a && a->AsBool('mena', false));
    if (a) {
        foMediaRecord audio(*a);
        // The popups have two items each, so a rate other than 44100 shows as 48000 and a channel
        // count other than 1 as stereo. The next change in the panel writes those shown values
        // into the record.
        set_selection("qt_audio_rate", audio.SampleRate() == 44100 ? 0 : 1);
        set_selection("qt_audio_channels", audio.Channels() == 1 ? 0 : 1);
    }
    set_text("qt_fps", "30 fps", 'titl');
    show_derived();
    UnlockWrite();
}

// The ghosting and the rate cap are read from the views but the summary from movie_, so Changed
// runs from_views before this.
void QTSettingsGlass::show_derived() {
    ghost("qt_video_group", !value_of("qt_use_video"));
    ghost("qt_audio_group", !value_of("qt_use_audio"));
    const QTQuality row = QTQualityFor(selection_of("qt_quality") + 1);
    char cap[64];
    // The cap is in bits per second: 8000000 shows as 8000 kbit/s.
    std::snprintf(cap, sizeof cap, "%lld kbit/s", static_cast<long long>(row.video_cap / 1000));
    set_text("qt_quality_cap", cap, 'titl');
    yString summary;
    QTSettingsSummary(movie_, summary);
    set_text("qt_summary", summary.CString(), 'titl');
}

bool QTSettingsGlass::Changed(uint32_t, yRecord*, yRecord*, yRecord*) {
    LockWrite();
    from_views();
    show_derived();
    UnlockWrite();
    return true;
}

// Views into the record, each value written only when it differs.
void QTSettingsGlass::from_views() {
    const bool video_on = value_of("qt_use_video");
    // A missing track is created only when its box is on. One that exists is kept and merely
    // disabled when the box goes off, so its settings are there when it is switched on again.
    yRecord* v = track(kfoVideo, video_on);
    if (v) {
        foMediaRecord video(*v);
        if (video.IsEnabled() != video_on) video.SetEnabled(video_on);
        const int32_t index = selection_of("qt_video_size");
        // A selection outside the list leaves the record's size as it is.
        if (index >= 0 && size_t(index) < sizes_.size()) {
            const Size& s = sizes_[size_t(index)];
            if (video.Width() != s.width) video.SetWidth(s.width);
            if (video.Height() != s.height) video.SetHeight(s.height);
        }
        const int32_t quality = selection_of("qt_quality") + 1;
        if (quality >= 1 && quality <= 4 && video.Quality() != quality) video.SetQuality(quality);
        // The edits were made on a copy, which replaces the track's values only if something
        // differs.
        if (!yRecord::SameTree(video, *v)) v->Copy(video, false, false);
    }
    const bool audio_on = value_of("qt_use_audio");
    yRecord* a = track(kfoAudio, audio_on);
    if (a) {
        foMediaRecord audio(*a);
        if (audio.IsEnabled() != audio_on) audio.SetEnabled(audio_on);
        const int32_t rate = kRates[selection_of("qt_audio_rate") == 0 ? 0 : 1];
        if (audio.SampleRate() != rate) audio.SetSampleRate(rate);
        const int32_t channels = selection_of("qt_audio_channels") == 0 ? 1 : 2;
        if (audio.Channels() != channels) audio.SetChannels(channels);
        // There is one quality popup for both tracks, so sound takes the picture's level.
        const int32_t quality = selection_of("qt_quality") + 1;
        if (quality >= 1 && quality <= 4 && audio.Quality() != quality) audio.SetQuality(quality);
        if (!yRecord::SameTree(audio, *a)) a->Copy(audio, false, false);
    }
}

void QTSettingsGlass::Load(const yRecord& movie) {
    LockWrite();
    // Emptied first, so that no keys of the previous preset mix with the new ones.
    movie_.MakeEmpty();
    movie_.Copy(movie, true, false);
    UnlockWrite();
    refresh();
}

// Replaces the caller's whole record with the panel's copy. The tag is set in any case, the format
// only when the preset did not bring one.
void QTSettingsGlass::Store(yRecord& movie) {
    LockWrite();
    movie.MakeEmpty();
    movie.Copy(movie_, true, false);
    movie.SetXMLTag("movie");
    if (!movie.ExistsName("format")) movie.SetCString("format", "QuickTime");
    UnlockWrite();
}

// ---- the interface ----

QTExportGUIPanels::~QTExportGUIPanels() {
    // Comes before anything is torn down: from here on no panel can call PanelGone on this object.
    QTPanelGlass::Forget(this);
    for (auto& d : descriptions_) delete d.second;
}

long QTExportGUIPanels::Concrete_QueryInterface(const char* name, void** out) {
    // Each cast picks the base the caller asked for, since the two interfaces may lie at different
    // addresses within the object.
    if (CompareInterfaceName(name, jigXIPluginInfo::XID())) return GetInterface(static_cast<jigXIPluginInfo*>(this), out);
    if (CompareInterfaceName(name, foXIExportGUI::XID())) return GetInterface(static_cast<foXIExportGUI*>(this), out);
    return xCUnknown::Concrete_QueryInterface(name, out);
}

long QTExportGUIPanels::GetInfo(const char** name, const char** author, const char** copyright) {
    if (name) *name = "QuickTime settings";
    if (author) *author = "corvane";
    if (copyright) *copyright = "corvane";
    return 0;
}

long QTExportGUIPanels::GetVersion(const char** text, long* major, long* minor, long* build) {
    if (text) *text = "1.0";
    if (major) *major = 1;
    if (minor) *minor = 0;
    if (build) *build = 0;
    return 0;
}

// Parsed layouts are kept by file name for the life of this object, which owns them. Only the
// pointers move when the list grows, so a returned record stays valid.
const yRecord* QTExportGUIPanels::description(uPurse& purse, const char* file_name) {
    for (auto& d : descriptions_)
        if (d.first == file_name) return d.second;
    yString folder;
    if (!purse.Resources() || purse.Resources()->GetPluginPath(&folder) != 0 || folder.Length() == 0) return nullptr;
    const std::string path = std::string(folder.CString()) + yFSPath::DirectoryString() + file_name;
    struct stat st{};
    // Accepts only a regular file of at most 16 MiB (16 << 20 is 16777216 bytes).
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (16 << 20)) return nullptr;
    auto* record = new yRecord();
    // A file that fails to parse is not remembered, so the next request tries it again.
    if (yXML::ParseFile(1, record, path.c_str()) != 0) {
        delete record;
        return nullptr;
    }
    descriptions_.emplace_back(file_name, record);
    return record;
}

long QTExportGUIPanels::CreateDestinationPanel(uPhoenix* store, uPurse* purse, uView* parent,
                                               foExportGUIListener* listener, int32_t output_type, uGlass** out) {
    if (out) *out = nullptr;
    if (!store || !purse || !parent) return -1;
    const yRecord* d = description(*purse, "qtmovie_gui_dest.xml");
    uView* top = nullptr;
    // The steps stop at the first failure, and top is deleted if it was not taken by the parent;
    // deleting null does nothing.
    if (!d || store->NewGUIFromXMLRecord(*purse, *d, &top) != 0 || !top || parent->AddChildView(top) != 0) {
        delete top;
        return -1;
    }
    parent->ForceReLayout(0, 0);
    auto* glass = new QTDestinationGlass(*purse, listener, output_type);
    // Linked before lock_ is taken, since Link needs the registry's lock and that one has to come
    // first.
    QTPanelGlass::Link(glass, this);
    std::lock_guard<std::mutex> hold(lock_);
    // Only the newest panel is remembered; the Store and Load calls no longer reach an earlier
    // one.
    destination_ = glass;
    if (out) *out = glass;
    return 0;
}

long QTExportGUIPanels::SetDefaultOutput(yRecord& output, int32_t output_type) {
    QTExportGUI base;
    return base.SetDefaultOutput(output, output_type);
}

long QTExportGUIPanels::SettingsSummary(const yRecord& settings, yString& out, fo_localizer) {
    QTSettingsSummary(settings, out);
    return 0;
}

long QTExportGUIPanels::StoreDestination(yRecord& output) {
    // Held throughout the Store, so a panel being destroyed waits in PanelGone and cannot vanish
    // in the middle of it. With no panel the answer is -1 and the record is untouched.
    std::lock_guard<std::mutex> hold(lock_);
    if (!destination_) return -1;
    destination_->Store(output);
    return 0;
}

long QTExportGUIPanels::LoadDestination(const yRecord& output) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!destination_) return -1;
    destination_->Load(output);
    return 0;
}

uGlass* QTExportGUIPanels::SetSettingsPanel(uView*, uGlass* glass) {
    // A null or a glass of another class gives null here, which clears settings_; the glass is
    // handed back unchanged either way.
    auto* settings = dynamic_cast<QTSettingsGlass*>(glass);
    if (settings) QTPanelGlass::Link(settings, this);
    std::lock_guard<std::mutex> hold(lock_);
    settings_ = settings;
    return glass;
}

long QTExportGUIPanels::CreateSettingsPanel(const yRecord& settings, uPhoenix* store, uPurse* purse, uView** view_out,
                                            uGlass** glass_out) {
    if (view_out) *view_out = nullptr;
    if (glass_out) *glass_out = nullptr;
    if (!purse) return -1;
    // A missing store or layout file is no failure here: the glass is still made, without a view,
    // and holds the settings for StoreSettings.
    const yRecord* d = store ? description(*purse, "qtmovie_gui.xml") : nullptr;
    if (d) {
        uView* top = nullptr;
        if (store->NewGUIFromXMLRecord(*purse, *d, &top) != 0) {
            delete top;
            top = nullptr;
        }
        // With nobody to take the view it is deleted here; otherwise the caller has it.
        if (view_out) *view_out = top;
        else delete top;
    }
    auto* glass = new QTSettingsGlass(*purse, settings);
    QTPanelGlass::Link(glass, this);
    std::lock_guard<std::mutex> hold(lock_);
    settings_ = glass;
    if (glass_out) *glass_out = glass;
    return 0;
}

long QTExportGUIPanels::StoreSettings(yRecord& settings) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!settings_) return -1;
    settings_->Store(settings);
    return 0;
}

long QTExportGUIPanels::LoadSettings(const yRecord& settings) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!settings_) return -1;
    settings_->Load(settings);
    return 0;
}

void QTExportGUIPanels::PanelGone(QTPanelGlass* panel) {
    std::lock_guard<std::mutex> hold(lock_);
    // Compared before clearing, so the end of a panel that was already replaced does not drop its
    // successor.
    if (panel == destination_) destination_ = nullptr;
    if (panel == settings_) settings_ = nullptr;
}

/*
 * Shows one output record in the panel's views and writes the views back into a record. Setup
 * registers a handler for each row of a table and loads the archive defaults, then the streaming
 * ones. A change in a handled view reaches changed(), which works out the visible group and the
 * ghosting from the views again and then tells the listener. Load and Store convert in opposite
 * directions through foOutputAccessor. They take the write lock themselves, while load_locked and
 * the update_ helpers expect the caller to hold it.
 */
#include "WMediaDestinationGlass.h"

#include <cstring>

#include "foOutputAccessor.h"
#include "uFilePanelRecord.h"
#include "uFilePanel_nws.h"
#include "uResources.h"
#include "uView.h"
#include "yFSPath.h"
#include "ySocket.h"

namespace {

// Bits of the streaming action: pull alone is 4, push alone 2, both together 6, neither 0.
constexpr int32_t kPushBit = 2, kPullBit = 4;
constexpr int32_t kTransportWindowsMedia = 5;

// The views and the attribute each handler watches.
struct Handled {
    const char* name;
    uint32_t variable;
};
// Setup and RemoveHandlers both walk this table, so a row added here is registered and removed
// together. The size 13 is repeated in kHandledViews, whose entries are listed by hand and must
// grow with it.
constexpr Handled kHandled[13] = {
    {"wm_output_mode", 'sele'},       {"wm_push_to_server_cb", 'valu'},   {"wm_pull_from_server_cb", 'valu'},
    {"wm_push_path", 'text'},         {"wm_push_publish_point", 'text'},  {"wm_pull_port", 'text'},
    {"wm_pull_max_connections", 'text'}, {"wm_auto_remove_cb", 'valu'},  {"output_username", 'text'},
    {"output_password", 'text'},      {"output_auto_increment", 'valu'},  {"output_index_asf", 'valu'},
    {"wm_archive_file_path", 'text'},
};

// Returns a pointer into the given string, which must outlive the result. "/a/b.wmv" gives
// "b.wmv", a path without a slash comes back whole, and one ending in a slash gives an empty name.
const char* leaf_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1;
}

}  // namespace

const char* const WMediaDestinationGlass::kHandledViews[13] = {
    kHandled[0].name, kHandled[1].name, kHandled[2].name,  kHandled[3].name,  kHandled[4].name,
    kHandled[5].name, kHandled[6].name, kHandled[7].name,  kHandled[8].name,  kHandled[9].name,
    kHandled[10].name, kHandled[11].name, kHandled[12].name};

// The listener is kept but not owned, and may be null: it is tested before each call.
WMediaDestinationGlass::WMediaDestinationGlass(uPurse& purse, foExportGUIListener* listener)
    : WMediaPanelGlass(purse), listener_(listener) {}

WMediaDestinationGlass::~WMediaDestinationGlass() {
    WMediaPanelRegistry::PanelGone(this);
    // Its handlers leave the sash while this part still exists.
    if (OwnerSash()) OwnerSash()->RemoveGlass(this);
}

void WMediaDestinationGlass::Setup() {
    LockWrite();
    for (const Handled& h : kHandled) {
        long id = AddViewHandler(new WMediaViewHandler<WMediaDestinationGlass>(this, &WMediaDestinationGlass::changed),
                                 h.name, h.variable);
        if (std::strcmp(h.name, "wm_output_mode") == 0) mode_id_ = id;
        else if (std::strcmp(h.name, "wm_archive_file_path") == 0) archive_path_id_ = id;
        else if (std::strcmp(h.name, "output_auto_increment") == 0) auto_increment_id_ = id;
        else if (std::strcmp(h.name, "output_index_asf") == 0) index_id_ = id;
        else if (std::strcmp(h.name, "wm_push_to_server_cb") == 0) push_id_ = id;
        else if (std::strcmp(h.name, "wm_pull_from_server_cb") == 0) pull_id_ = id;
    }
    // Both groups hold defaults; the streaming one is shown.
    yRecord defaults;
    // load_locked fills only the views of the record's own type, so the second load leaves the
    // archive fields in place. Each load also sets the mode, so the last one decides which group
    // stays visible.
    SetDefaults(defaults, kArchive);
    load_locked(defaults);
    // Emptied so that archive fields such as the auto-increment flag do not remain in the
    // streaming record.
    defaults.MakeEmpty();
    SetDefaults(defaults, kStreaming);
    load_locked(defaults);
    UnlockWrite();
    RefreshFromRecord();
}

void WMediaDestinationGlass::RemoveHandlers() {
    for (const Handled& h : kHandled) RemoveViewHandler(h.name);
}

// Ignores its arguments and reads the current state from the views. The listener runs after the
// lock is released, so that it may call Load or Store, which take the lock themselves.
bool WMediaDestinationGlass::changed(uint32_t, yRecord*, yRecord*, yRecord*) {
    LockWrite();
    update_mode_groups();
    update_push_pull();
    UnlockWrite();
    if (listener_) listener_->Changed();
    return true;
}

// Selection 0 is streaming and any other is archive, as is a missing mode view. Groups are
// switched and laid out again only when the mode differs from shown_mode_, so that field must
// match what is visible. It starts as streaming; during Setup the archive defaults switch to the
// archive group and the streaming defaults switch back.
void WMediaDestinationGlass::update_mode_groups() {
    uView* mode_view = view("wm_output_mode");
    int32_t mode = mode_view && mode_view->AsInt32('sele', 0) == 0 ? kStreaming : kArchive;
    if (mode == shown_mode_) return;
    show(shown_mode_ == kStreaming ? "output_destination" : "archive_group", false);
    show(mode == kStreaming ? "output_destination" : "archive_group", true);
    if (uView* parent = view("wm_destination_parent_view")) parent->ForceReLayout(0, 0);
    shown_mode_ = mode;
}

// Ghosting leaves the field contents alone, so switching push or pull off and on again keeps what
// was typed.
void WMediaDestinationGlass::update_push_pull() {
    ghost("wmv_push_group", !value_of("wm_push_to_server_cb"));
    ghost("wmv_pull_group", !value_of("wm_pull_from_server_cb"));
}

bool WMediaDestinationGlass::HandleCommand(const char* command) {
    if (!command) return false;
    // The request carries kOpen although a save panel is shown, because handle_Default recognises
    // the answer by that value. Filters are emptied first so that repeated browsing does not pile
    // them up. The path is copied under the read lock, which is released before the panel opens.
    if (std::strcmp(command, "cmd_browse") == 0) {
        auto* panel = dynamic_cast<uFilePanel_nws*>(FilePanel());
        if (panel) {
            yRecord request;
            uFilePanelRecord::SetWhat(request, uFilePanelRecord::kOpen);
            panel->EmptyFilters();
            panel->AddFilter("Window Media Video File", "wmv");
            panel->AddFilter("Window Media Audio File", "wma");
            panel->AddFilter("Advanced Streaming File", "asf");
            LockRead();
            std::string current = text_of("wm_archive_file_path");
            UnlockRead();
            panel->SaveFile(request, current.empty() ? nullptr : leaf_of(current), nullptr, nullptr);
        }
        return true;
    }
    if (std::strcmp(command, "cmd_update_desc") == 0) return true;
    // Tab 1 opens "record" and tab 2 "annotate"; any other tab, or a missing tab view, opens
    // "overview".
    if (std::strcmp(command, "cmd_page_help") == 0) {
        LockRead();
        uView* tabs = view("enc_tab_view");
        int32_t tab = tabs ? tabs->AsInt32('cTab', 0) : 0;
        UnlockRead();
        const char* page = tab == 1 ? "record" : tab == 2 ? "annotate" : "overview";
        if (listener_) listener_->ShowHelp("broadcast", page);
        return true;
    }
    // Leaves exactly one of the two on, whatever the start: with both on, pull goes off and push
    // stays on; with both off, pull goes on. The old pull value is read first because both writes
    // depend on it.
    if (std::strcmp(command, "cmd_documentation_toggle_push_pull") == 0) {
        LockWrite();
        bool pull = value_of("wm_pull_from_server_cb");
        set_value("wm_pull_from_server_cb", !pull);
        set_value("wm_push_to_server_cb", pull);
        UnlockWrite();
        return false;
    }
    return false;
}

// Takes the file panel's answer to cmd_browse. An answer without a file is still consumed and
// leaves the path as it was; other messages go to uGlass.
bool WMediaDestinationGlass::handle_Default(uint32_t what, yRecord* message, yRecord* new_values,
                                            yRecord* old_values) {
    if (message && uint32_t(message->AsInt32('what', 0)) == uFilePanelRecord::kOpen) {
        const char* file = uFilePanelRecord::GetFile(*message, 0, nullptr);
        if (file) {
            LockWrite();
            set_text("wm_archive_file_path", file);
            UnlockWrite();
        }
        return true;
    }
    return uGlass::handle_Default(what, message, new_values, old_values);
}

void WMediaDestinationGlass::Load(const yRecord& output) {
    LockWrite();
    load_locked(output);
    UnlockWrite();
}

// The cast is needed because the accessor takes a mutable record, but only getters are called on
// it. A type that is neither streaming nor archive fills no fields and selects the streaming mode.
void WMediaDestinationGlass::load_locked(const yRecord& record) {
    foOutputAccessor out(const_cast<yRecord*>(&record));
    const int32_t type = out.OutputType();
    if (type == kStreaming) {
        const int32_t action = out.StreamingAction();
        char number[32];
        set_value("wm_push_to_server_cb", (action & kPushBit) != 0);
        set_value("wm_pull_from_server_cb", (action & kPullBit) != 0);
        set_text("wm_push_path", out.URL());
        set_text("wm_push_publish_point", out.LocationOnServer());
        set_text("output_username", out.Username());
        set_text("output_password", out.Password());
        std::snprintf(number, sizeof number, "%d", out.GetAsfoutPullPort());
        set_text("wm_pull_port", number);
        std::snprintf(number, sizeof number, "%d", out.GetMaxWMPullConnections());
        set_text("wm_pull_max_connections", number);
        set_value("wm_auto_remove_cb", out.GetAutoRemovePushConnection());
    } else if (type == kArchive) {
        // A null URL leaves the path already shown.
        if (const char* url = out.URL()) set_text("wm_archive_file_path", url);
        set_value("output_auto_increment", out.AutoIncrementFileName());
        set_value("output_index_asf", out.IndexASFFile());
    }
    // The selection must be set before the groups are updated, since update_mode_groups reads it
    // back from the view.
    set_selection("wm_output_mode", type == kArchive ? 1 : 0);
    update_mode_groups();
    update_push_pull();
}

// The record is not emptied, so fields belonging to the other output type keep their values.
void WMediaDestinationGlass::Store(yRecord& output) {
    LockWrite();
    foOutputAccessor out(&output);
    out.SetOutputEnabled(true);
    const int32_t type = selection_of("wm_output_mode", 1) == 0 ? kStreaming : kArchive;
    out.SetOutputType(type);
    if (type == kArchive) {
        // Without a path view the record keeps its own URL instead of receiving an empty one.
        if (view("wm_archive_file_path")) out.SetURL(text_of("wm_archive_file_path").c_str());
        out.SetAutoIncrementFileName(value_of("output_auto_increment"));
        out.SetIndexASFFile(value_of("output_index_asf"));
    } else {
        out.SetStreamingTransport(kTransportWindowsMedia);
        int32_t action = 0;
        // Port and connection limit are written only while pull is on, so switching it off keeps
        // the record's earlier numbers. The push address, publishing point and login are written
        // either way.
        if (value_of("wm_pull_from_server_cb")) {
            out.SetAsfoutPullPort(WMediaWholeNumber(text_of("wm_pull_port").c_str()));
            out.SetMaxWMPullConnections(WMediaWholeNumber(text_of("wm_pull_max_connections").c_str()));
            action |= kPullBit;
        }
        if (value_of("wm_push_to_server_cb")) action |= kPushBit;
        out.SetURL(text_of("wm_push_path").c_str());
        out.SetLocationOnServer(text_of("wm_push_publish_point").c_str());
        out.SetAutoRemovePushConnection(value_of("wm_auto_remove_cb"));
        out.SetUsername(text_of("output_username").c_str());
        out.SetPassword(text_of("output_password").c_str());
        out.SetStreamingAction(action);
    }
    UnlockWrite();
}

// A lookup that succeeds but yields an empty address falls back as a failed one does.
std::string WMediaDestinationGlass::DefaultHost(AddressLookup lookup) {
    yString address;
    if (!lookup) lookup = &ySocket::GetLocalIPAddress;
    if (lookup(nullptr, address) == 0 && address.Length() > 0) return address.CString();
    return "localhost";
}

// Sets only the fields of the given type and does not clear the record. Streaming starts as pull
// only.
void WMediaDestinationGlass::SetDefaults(yRecord& output, int32_t output_type) {
    foOutputAccessor out(&output);
    out.SetOutputEnabled(true);
    out.SetOutputType(output_type);
    if (output_type == kStreaming) {
        out.SetStreamingTransport(kTransportWindowsMedia);
        out.SetLocationOnServer("my_stream.asx");
        out.SetAutoRemovePushConnection(false);
        out.SetStreamingAction(kPullBit);
        // load_locked shows this address in the push path view too, even though push is off by
        // default.
        out.SetURL(DefaultHost().c_str());
        out.SetAsfoutPullPort(8080);
        out.SetMaxWMPullConnections(int32_t(foOutputAccessor::GetDefaultMaxWMPullConnections()));
    } else if (output_type == kArchive) {
        yFSPath movies;
        // If the movies folder cannot be found, no URL is set and the rest of the defaults still
        // apply.
        if (uResources::GetMoviesDirectory(movies) == 0) {
            std::string path = std::string(movies.CString()) + yFSPath::DirectoryString() + "MyStream.wmv";
            out.SetURL(path.c_str());
        }
        out.SetAutoIncrementFileName(true);
    }
}

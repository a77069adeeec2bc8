/*
 * Serves a host's requests for export panels: it builds views from XML descriptions, pairs them
 * with glass objects, and passes settings records between the host and the panel remembered last.
 * Descriptions are parsed on first use and kept for the object's life. Creating or setting a panel
 * links it to this object and remembers it; the store and load calls then act on that panel and
 * return -1 while none is remembered. One mutex guards the two remembered pointers, and PanelGone
 * clears them.
 */
#include "WMediaExportGUI.h"

#include <sys/stat.h>

#include <new>

#include "WMediaDestinationGlass.h"
#include "WMediaEncoderGlass.h"
#include "WMediaSummary.h"
#include "uPhoenix.h"
#include "uPurse.h"
#include "uResources.h"
#include "uView.h"
#include "yFSPath.h"
#include "yXML.h"

namespace {
// The framework's bound for description files.
constexpr off_t kMaxDescriptionBytes = 16 << 20;
}  // namespace

long WMediaExportGUIStartup(void** context_out) {
    if (!context_out) return 0;
    // The cast fixes which base address goes into the void pointer: with several bases their
    // addresses differ, so the receiver must read it back as jigXIPluginInfo.
    auto* gui = new (std::nothrow) WMediaExportGUI();
    *context_out = gui ? static_cast<jigXIPluginInfo*>(gui) : nullptr;
    return 0;
}

WMediaExportGUI::~WMediaExportGUI() {
    // The panels belong to the caller and may outlive the object: they stop telling it.
    WMediaPanelRegistry::Forget(this);
}

long WMediaExportGUI::Concrete_QueryInterface(const char* name, void** out) {
    if (CompareInterfaceName(name, jigXIPluginInfo::XID())) return GetInterface(static_cast<jigXIPluginInfo*>(this), out);
    if (CompareInterfaceName(name, foXIExportGUI::XID())) return GetInterface(static_cast<foXIExportGUI*>(this), out);
    return xCUnknown::Concrete_QueryInterface(name, out);
}

long WMediaExportGUI::GetInfo(const char** name, const char** author, const char** copyright) {
    if (name) *name = "Name";
    if (author) *author = "Author";
    if (copyright) *copyright = "Copyright";
    return 0;
}

long WMediaExportGUI::GetVersion(const char** text, long* major, long* minor, long* build) {
    if (text) *text = "Version";
    if (major) *major = 666;
    if (minor) *minor = 667;
    if (build) *build = 668;
    return 0;
}

// The map owns the record and no entry is ever replaced or erased, so the returned pointer stays
// valid until this object is destroyed.
const yRecord* WMediaExportGUI::LoadDescription(uPurse& purse, const char* file_name) {
    if (!file_name) return nullptr;
    auto found = descriptions_.find(file_name);
    if (found != descriptions_.end()) return found->second.get();
    uResources* resources = purse.Resources();
    yString folder;
    if (!resources || resources->GetPluginPath(&folder) != 0 || folder.Length() == 0) return nullptr;
    std::string path = std::string(folder.CString()) + yFSPath::DirectoryString() + file_name;
    struct stat st{};
    // The bound is inclusive: a file of exactly 16,777,216 bytes passes, one byte more is refused.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxDescriptionBytes) return nullptr;
    // Counts parse attempts, failed ones included; cache hits and files refused above leave it
    // unchanged.
    ++reads_;
    auto record = std::make_unique<yRecord>();
    if (yXML::ParseFile(1, record.get(), path.c_str()) != 0) return nullptr;
    // Taken before the move, which empties the local pointer; the record itself stays at the same
    // address.
    const yRecord* kept = record.get();
    descriptions_[file_name] = std::move(record);
    return kept;
}

long WMediaExportGUI::CreateDestinationPanel(uPhoenix* store, uPurse* purse, uView* parent,
                                             foExportGUIListener* listener, int32_t, uGlass** out) {
    if (out) *out = nullptr;
    if (!store || !purse || !parent) return -1;
    const yRecord* description = LoadDescription(*purse, "asfout_gui_dest.xml");
    if (!description) return -1;
    uView* top = nullptr;
    if (store->NewGUIFromXMLRecord(*purse, *description, &top) != 0 || !top) {
        delete top;
        return -1;
    }
    // Until the parent accepts the view it is still ours to delete; after that this method no
    // longer frees it.
    if (parent->AddChildView(top) != 0) {
        delete top;
        return -1;
    }
    parent->ForceReLayout(0, 0);
    auto* glass = new WMediaDestinationGlass(*purse, listener);
    WMediaPanelRegistry::Link(glass, this);
    // The null settings argument is ignored because its flag is false, so a remembered settings
    // panel stays.
    remember(glass, nullptr, true, false);
    if (out) *out = glass;
    return 0;
}

long WMediaExportGUI::SetDefaultOutput(yRecord& output, int32_t output_type) {
    WMediaDestinationGlass::SetDefaults(output, output_type);
    return 0;
}

long WMediaExportGUI::SettingsSummary(const yRecord& settings, yString& out, fo_localizer localizer) {
    return WMediaSettingsSummary(settings, out, localizer);
}

// The lock is held for the whole call, so PanelGone waits until the panel has finished. The mutex
// is not recursive: nothing the panel's Store does may come back to this object's locking methods
// on the same thread.
long WMediaExportGUI::StoreDestination(yRecord& output) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!destination_) return -1;
    destination_->Store(output);
    return 0;
}

long WMediaExportGUI::LoadDestination(const yRecord& output) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!destination_) return -1;
    destination_->Load(output);
    return 0;
}

// A null glass or one of another type makes the cast null, which clears the remembered panel;
// StoreSettings and LoadSettings then return -1. The glass is handed back either way.
uGlass* WMediaExportGUI::SetSettingsPanel(uView*, uGlass* glass) {
    auto* settings = dynamic_cast<WMediaEncoderGlass*>(glass);
    if (settings) WMediaPanelRegistry::Link(settings, this);
    remember(nullptr, settings, false, true);
    return glass;
}

// Unlike the destination panel, this one is made even without a store, description or views: the
// result is still 0 and view_out stays null. Only a null purse fails.
long WMediaExportGUI::CreateSettingsPanel(const yRecord& settings, uPhoenix* store, uPurse* purse, uView** view_out,
                                          uGlass** glass_out) {
    if (view_out) *view_out = nullptr;
    if (glass_out) *glass_out = nullptr;
    if (!purse) return -1;
    const yRecord* description = store ? LoadDescription(*purse, "asfout_gui.xml") : nullptr;
    if (description) {
        uView* top = nullptr;
        if (store->NewGUIFromXMLRecord(*purse, *description, &top) != 0) {
            // A failed build may leave a partial view; it is dropped so that the caller gets null.
            delete top;
            top = nullptr;
        }
        if (view_out) *view_out = top;
        else delete top;
    }
    auto* glass = new WMediaEncoderGlass(*purse, settings);
    WMediaPanelRegistry::Link(glass, this);
    remember(nullptr, glass, false, true);
    if (glass_out) *glass_out = glass;
    return 0;
}

long WMediaExportGUI::StoreSettings(yRecord& settings) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!settings_) return -1;
    settings_->Store(settings);
    return 0;
}

long WMediaExportGUI::LoadSettings(const yRecord& settings) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!settings_) return -1;
    settings_->Load(settings);
    return 0;
}

// The flags tell "leave this pointer alone" from "set it to null".
void WMediaExportGUI::remember(WMediaDestinationGlass* dest, WMediaEncoderGlass* settings, bool set_dest,
                               bool set_settings) {
    std::lock_guard<std::mutex> hold(lock_);
    if (set_dest) destination_ = dest;
    if (set_settings) settings_ = settings;
}

// Compares before clearing, since an older panel may end after a newer one took its place: with A
// created, then B, the end of A leaves B remembered.
void WMediaExportGUI::PanelGone(WMediaPanelGlass* panel) {
    std::lock_guard<std::mutex> hold(lock_);
    if (panel == destination_) destination_ = nullptr;
    if (panel == settings_) settings_ = nullptr;
}

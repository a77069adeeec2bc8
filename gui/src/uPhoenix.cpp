/*
 * Keeps the loaded XML trees and a list of named entries that build views and sashes from their
 * elements. Load parses a file, cuts out the parts meant for other platforms or apps and appends
 * the tree; later requests search the trees in load order. An element's tag selects the entry that
 * builds it. Trees and entries belong to the store and share one lock, written when they change
 * and read during lookups.
 */
#include "uPhoenix.h"

#include <cstring>

#include "uReadFile.h"
#include "uUrv.h"
#include "yBuffer.h"
#include "yRecord.h"
#include "yTrace.h"
#include "yXML.h"

// ---- entries ----

uSash* uPhoenixEntry_Basic::MakeSash(uPurse& purse, uSashData* data, long record_id, const yRecord& entry) {
    // An entry registered with a view factory has no sash factory, and the reverse; the side that
    // was not given answers null.
    return sash_ ? sash_(purse, data, record_id, entry) : nullptr;
}

uView* uPhoenixEntry_Basic::MakeView(uPurse& purse, const char* tag, const yRecord& element) {
    return view_ ? view_(purse, tag, element) : nullptr;
}

// Takes over the caller's reference to the plugin: none is added here, and the destructor releases
// one.
uPluginPhoenix::uPluginPhoenix(uXIPlugin* plugin) : uPhoenixEntry(plugin ? plugin->Name() : nullptr), plugin_(plugin) {}

uPluginPhoenix::~uPluginPhoenix() {
    if (plugin_) plugin_->Release();
}

uSash* uPluginPhoenix::MakeSash(uPurse&, uSashData*, long, const yRecord&) { return nullptr; }

uView* uPluginPhoenix::MakeView(uPurse& purse, const char* tag, const yRecord& element) {
    return plugin_ ? plugin_->MakeView(purse, tag, element) : nullptr;
}

// ---- store ----

// Ids of the filter attributes, looked up once per load.
struct uPhoenix::filter_ids {
    uint32_t remove_for_os;
    uint32_t only_for_os;
    uint32_t only_for_app;
};

uPhoenix::uPhoenix() { uUrv::RegisterVocabulary(); }

uPhoenix::~uPhoenix() {
    MakeTreesEmpty();
    MakeEmpty();
}

// Removes children whose attributes rule them out: remove_for_os names this platform, or "release"
// in release mode; only_for_os names another platform; only_for_app names another app. Without an
// app word the last test is skipped. A removed child takes its subtree with it, and the root
// itself is not tested.
void uPhoenix::remove_areas(yRecord& element, const char* app_word, const filter_ids& ids) {
    // The reader bounds the depth of what it builds, so this recursion is bounded too.
    yRecordIterator it(element);
    for (it.Init(); yRecord* child = it(); it.Next()) {
        char b1[64], b2[64], b3[64];
        const char* rm = child->AsCString(ids.remove_for_os, nullptr, &b1);
        const char* only = child->AsCString(ids.only_for_os, nullptr, &b2);
        const char* app = child->AsCString(ids.only_for_app, nullptr, &b3);
        bool remove = (rm && std::strcmp(rm, kPlatform) == 0) || (rm && release_mode_ && std::strcmp(rm, "release") == 0) ||
                      (only && std::strcmp(only, kPlatform) != 0) ||
                      (app && app_word && std::strcmp(app, app_word) != 0);
        if (remove) {
            delete it.RmCurrent();
            continue;
        }
        remove_areas(*child, app_word, ids);
    }
}

// Parses and filters before taking the write lock, so readers wait just for the moment the
// finished tree is added. A tree that fails to parse is deleted and the parser's code returned.
long uPhoenix::load_buffer(const char* text, long length, const char* app_word) {
    if (!text || length <= 0) return -1;
    auto* tree = new yRecord;
    long err = yXML::ParseBuffer(yXML::kAttributes | yXML::kText | yXML::kTrimText, tree, text, length);
    if (err != 0) {
        delete tree;
        return err;
    }
    filter_ids ids{yXML::IDForName("remove_for_os", false), yXML::IDForName("only_for_os", false),
                   yXML::IDForName("only_for_app", false)};
    remove_areas(*tree, app_word, ids);

    yAutoCriticalWrite write(&lock_);
    const char* tag = tree->XMLTag();
    // If several app trees carry a menu bar, the one loaded last sets the app info.
    if (tag && std::strcmp(tag, "app") == 0 && tree->ExistsID('mnBa')) {
        char b1[64], b2[64];
        menu_bar_ = tree->AsCString('mnBa', "", &b1);
        keymap_ = tree->AsCString(yXML::IDForName("keymap", false), "", &b2);
        has_app_info_ = true;
    }
    trees_.push_back(tree);
    return 0;
}

long uPhoenix::Load(const yString& path, const char* app_word) {
    yBuffer bytes;
    long err = urvo_read_file(path.CString(), kUrvoMaxFileSize, bytes);
    if (err != 0) {
        yTraceNote("uPhoenix::Load -- cannot read %s\n", path.CString());
        return err;
    }
    return load_buffer(static_cast<const char*>(bytes.Data()), static_cast<long>(bytes.Size()), app_word);
}

// The caller must hold the lock. The first tree with a match wins, so an earlier load hides the
// same path in a later one.
const yRecord* uPhoenix::find(const char* xpath) {
    for (const yRecord* tree : trees_)
        if (const yRecord* found = yXPath::Exact(tree, xpath)) return found;
    return nullptr;
}

// Copies under the lock, so the result remains usable after the trees are emptied. When nothing is
// found, out keeps its old content.
long uPhoenix::GetDNA(const yString& xpath, yRecord* out) {
    yAutoCriticalRead read(&lock_);
    const yRecord* found = find(xpath.CString());
    if (!found || !out) return -1;
    out->MakeEmpty();
    out->Copy(*found, true, false);
    return 0;
}

// Hands out a pointer into the store itself. It must be neither deleted nor changed, and it ends
// with MakeTreesEmpty; further loads leave it valid. ReturnDNA therefore frees nothing and just
// clears the caller's pointer.
yRecord* uPhoenix::BorrowDNA(const yString& xpath) {
    yAutoCriticalRead read(&lock_);
    return const_cast<yRecord*>(find(xpath.CString()));
}

void uPhoenix::ReturnDNA(yRecord** record) {
    if (record) *record = nullptr;
}

long uPhoenix::NewMenu(const yString& xpath, yRecord& out) { return GetDNA(xpath, &out); }

// Views and sashes share one list, and the first entry registered under a name answers for both; a
// later one of the same name is not asked.
uPhoenixEntry* uPhoenix::find_entry(const char* name) {
    if (!name) return nullptr;
    for (uPhoenixEntry* e : entries_)
        if (std::strcmp(e->Name().CString(), name) == 0) return e;
    return nullptr;
}

uView* uPhoenix::NewView(uPurse& purse, const yRecord& element) {
    const char* tag = element.XMLTag();
    if (!tag || !*tag) {
        yTraceNote("uPhoenix::NewView -- element without a tag%s\n", "");
        return nullptr;
    }
    // Held until MakeView returns, so that MakeEmpty cannot delete the entry while it is building.
    yAutoCriticalRead read(&lock_);
    uPhoenixEntry* e = find_entry(tag);
    return e ? e->MakeView(purse, tag, element) : nullptr;
}

uSash* uPhoenix::NewWindowSash(uPurse& purse, uSashData* data, long record_id, const yRecord& sash_entry) {
    const char* tag = sash_entry.XMLTag();
    if (!tag || !*tag) return nullptr;
    yAutoCriticalRead read(&lock_);
    uPhoenixEntry* e = find_entry(tag);
    return e ? e->MakeSash(purse, data, record_id, sash_entry) : nullptr;
}

long uPhoenix::RegisterView(const yString& name, uViewFactory factory) {
    if (name.IsEmpty()) return -1;
    return RegisterEntry(new uPhoenixEntry_Basic(name.CString(), factory));
}

long uPhoenix::RegisterSash(const yString& name, uSashFactory factory) {
    if (name.IsEmpty()) return -1;
    return RegisterEntry(new uPhoenixEntry_Basic(name.CString(), factory));
}

// Takes ownership: MakeEmpty deletes the entry, which for a plugin entry also releases the plugin.
long uPhoenix::RegisterEntry(uPhoenixEntry* entry) {
    if (!entry) return -1;
    yAutoCriticalWrite write(&lock_);
    entries_.push_back(entry);
    return 0;
}

// Gives both names or neither; on false the caller's strings are untouched.
bool uPhoenix::GetAppInfo(yString& menu_bar, yString& keymap) {
    yAutoCriticalRead read(&lock_);
    if (!has_app_info_ || menu_bar_.IsEmpty() || keymap_.IsEmpty()) return false;
    menu_bar = menu_bar_;
    keymap = keymap_;
    return true;
}

// Ends the borrowed records but not the app info, which was copied out of the trees while loading.
void uPhoenix::MakeTreesEmpty() {
    yAutoCriticalWrite write(&lock_);
    for (yRecord* t : trees_) delete t;
    trees_.clear();
}

void uPhoenix::MakeEmpty() {
    yAutoCriticalWrite write(&lock_);
    for (uPhoenixEntry* e : entries_) delete e;
    entries_.clear();
}

// Affects later loads only, since the filter runs while a tree is being loaded; call it before
// Load.
void uPhoenix::ForceToReleaseMode() {
    yAutoCriticalWrite write(&lock_);
    release_mode_ = true;
}

long uPhoenix::TreeCount() {
    yAutoCriticalRead read(&lock_);
    return static_cast<long>(trees_.size());
}

// uPhoenix: the GUI description store. Description files (root "app") are read, filtered for this
// platform, build and application, and kept as record trees in load order; lookups by XPath take
// the first match. Views and sashes are made by named factory entries, the first registered under a
// name winning, so the framework's own ("uView", "uFlow", "uSplitter", "uSash", registered before
// any plug-in) cannot be replaced by a plug-in.
//
// Filtering: "remove_for_os" equal to "linux" or "release" removes an element with its subtree;
// "only_for_os" other than "linux" removes it; "only_for_app" other than the application word
// removes it (kept when no word is given). The root is never removed.
//
// Threads: Load, registrations and the Make/Empty calls take the store's write lock; lookups and
// factory calls its read lock (window threads build views while the main thread may load). Loaded
// trees stay until MakeTreesEmpty, so a borrowed record stays valid until then.
#pragma once
#include <vector>

#include "xIUnknown.h"
#include "yCriticalRW.h"
#include "yString.h"

class uPurse;
class uSash;
class uSashData;
class uView;
class yRecord;

// A plug-in's factory of one view kind (slots 4 and 5 after xIUnknown's).
class uXIPlugin : public xIUnknown {
public:
    // The view tag this factory makes.
    virtual const char* Name() = 0;
    // Null on failure.
    virtual uView* MakeView(uPurse& purse, const char* tag, const yRecord& element) = 0;
    static const char* XID() { return "uXIPlugin"; }
};

// The list of factories a GUI plug-in hands out.
class uXIPluginList : public xIUnknown {
public:
    virtual long Count() = 0;
    // One reference added; null beyond the end.
    virtual uXIPlugin* Entry(long index) = 0;
    static const char* XID() { return "uXIPluginList"; }
};

class uPhoenixEntry {
public:
    explicit uPhoenixEntry(const char* name) : name_(name) {}
    virtual ~uPhoenixEntry() = default;
    uPhoenixEntry(const uPhoenixEntry&) = delete;
    uPhoenixEntry& operator=(const uPhoenixEntry&) = delete;

    virtual uSash* MakeSash(uPurse& purse, uSashData* data, long record_id, const yRecord& entry) = 0;
    virtual uView* MakeView(uPurse& purse, const char* tag, const yRecord& element) = 0;
    const yString& Name() const { return name_; }

protected:
    yString name_;
};

using uViewFactory = uView* (*)(uPurse& purse, const char* tag, const yRecord& element);
using uSashFactory = uSash* (*)(uPurse& purse, uSashData* data, long record_id, const yRecord& entry);

// One factory function of either kind; the missing kind makes nothing.
class uPhoenixEntry_Basic : public uPhoenixEntry {
public:
    uPhoenixEntry_Basic(const char* name, uViewFactory view) : uPhoenixEntry(name), view_(view) {}
    uPhoenixEntry_Basic(const char* name, uSashFactory sash) : uPhoenixEntry(name), sash_(sash) {}

    uSash* MakeSash(uPurse& purse, uSashData* data, long record_id, const yRecord& entry) override;
    uView* MakeView(uPurse& purse, const char* tag, const yRecord& element) override;

private:
    uViewFactory view_ = nullptr;
    uSashFactory sash_ = nullptr;
};

// A plug-in's "uXIPlugin": named by it, views made by it, no sashes. Takes over the caller's
// reference and releases it when deleted.
class uPluginPhoenix : public uPhoenixEntry {
public:
    explicit uPluginPhoenix(uXIPlugin* plugin);
    ~uPluginPhoenix() override;

    uSash* MakeSash(uPurse& purse, uSashData* data, long record_id, const yRecord& entry) override;
    uView* MakeView(uPurse& purse, const char* tag, const yRecord& element) override;

private:
    uXIPlugin* plugin_;
};

class uPhoenix {
public:
    // The platform word of the filters.
    static constexpr const char* kPlatform = "linux";

    uPhoenix();
    ~uPhoenix();
    uPhoenix(const uPhoenix&) = delete;
    uPhoenix& operator=(const uPhoenix&) = delete;

    // Reads (at most 16 MiB), parses, filters and appends the file's tree, taking the application
    // menu bar and key map from a root that names a menu bar. 0, or the read or parse error (the
    // store is unchanged then).
    long Load(const yString& path, const char* app_word);

    // A deep copy of the first match over the trees in load order: 0, or -1 (out untouched).
    long GetDNA(const yString& xpath, yRecord* out);
    // The matching record itself (valid until MakeTreesEmpty); null when none.
    yRecord* BorrowDNA(const yString& xpath);
    void ReturnDNA(yRecord** record);
    // A deep copy of the first match with its children: 0, or -1.
    long NewMenu(const yString& xpath, yRecord& out);

    // The entry named by the element's tag makes the view; null without a tag or for an unknown one.
    uView* NewView(uPurse& purse, const yRecord& element);
    // The entry named by the sash entry's tag makes the sash; null when none.
    uSash* NewWindowSash(uPurse& purse, uSashData* data, long record_id, const yRecord& sash_entry);

    // Append entries (owned by the store); 0 (-1 for a null name or entry).
    long RegisterView(const yString& name, uViewFactory factory);
    long RegisterSash(const yString& name, uSashFactory factory);
    long RegisterEntry(uPhoenixEntry* entry);

    // False unless both the menu-bar and the key-map name are known.
    bool GetAppInfo(yString& menu_bar, yString& keymap);

    void MakeTreesEmpty();
    void MakeEmpty();
    void ForceToReleaseMode();

    // View trees. The element (or the first match of the XPath, or the root of the XML text) and its
    // children are made by their factories in document order, each appended to its parent's view;
    // "uReference" with "reference" stands for the whole tree of that "gui" entry. -1 at the first
    // element that yields no view: the views made before it stay attached and *out is the root when
    // one was made. Descriptions are outside input: one build makes at most kMaxViewsPerBuild views
    // and nests at most kMaxBuildDepth levels; a reference cycle or a chain deeper than
    // kMaxReferenceDepth is refused like a missing reference (-1, trace line). Factories run under
    // the store's read lock; the caller holds no view-table lock of the tree it builds (it is free).
    long NewGUI(uPurse& purse, const yString& xpath, uView** out);
    long NewGUIFromXMLRecord(uPurse& purse, const yRecord& element, uView** out);
    // Parse errors are returned (nothing built).
    long NewGUIFromXML(uPurse& purse, const yString& xml, uView** out);
    static constexpr long kMaxViewsPerBuild = 20000;
    static constexpr long kMaxBuildDepth = 1024;
    static constexpr long kMaxReferenceDepth = 16;

    long TreeCount();
    // The store's lock, for callers that walk borrowed trees.
    yCriticalRW& Lock() { return lock_; }

protected:
    // Parses, filters and appends text; Load's result.
    long load_buffer(const char* text, long length, const char* app_word);
    // The first entry named name, under the read lock held by the caller.
    uPhoenixEntry* find_entry(const char* name);

private:
    struct filter_ids;
    void remove_areas(yRecord& element, const char* app_word, const filter_ids& ids);
    const yRecord* find(const char* xpath);
    struct gui_build;
    long gui_root(uPurse& purse, const yRecord& element, gui_build& build, uView** out);
    long gui_tree(uPurse& purse, const yRecord& element, uView* parent, uView** made, gui_build& build,
                  long depth);
    long gui_reference(uPurse& purse, const char* name, uView* parent, uView** made, gui_build& build, long depth);

    yCriticalRW lock_;
    std::vector<yRecord*> trees_;
    std::vector<uPhoenixEntry*> entries_;
    yString menu_bar_;
    yString keymap_;
    bool has_app_info_ = false;
    bool release_mode_ = true;
};

// The plug-in loader: jigPlugin is one loaded plug-in library, jigManager the plug-ins of a folder
// (in name order, so "the first plug-in that answers" is always the same one), jigIterator walks
// the plug-ins that answer an interface name.
//
// Threads: none of its own. The manager, its list and iterators take no lock: plug-ins are loaded
// on the main thread at start-up and only read afterwards. Interfaces obtained from a plug-in must
// be released before its manager is destroyed (destroying it unloads the libraries).
#pragma once
#include "jigXIPluginInfo.h"
#include "yList.h"

class yDirectory;
class yLibrary;

class jigPlugin {
public:
    jigPlugin() = default;
    // Releases the information interface, calls the shutdown entry, unloads the library.
    virtual ~jigPlugin();
    jigPlugin(const jigPlugin&) = delete;
    jigPlugin& operator=(const jigPlugin&) = delete;

    // Loads the library, resolves the three entries, starts the plug-in and takes its information
    // interface. 0; the library's -1; -1 for a missing entry; the start entry's or the query
    // entry's own error (the plug-in is then closed and unloaded).
    long Open(const char* path);
    bool IsOpen() const { return info_ != nullptr; }

    // The plug-in's query entry with its context; -1 (and *out null) when not open.
    virtual long QueryInterface(const char* interface_name, void** out);
    // The information interface's GetInfo; -1 when not open.
    long Info(const char** name, const char** author, const char** copyright);

protected:
    // Unloads the library and clears the entries; returns error.
    long open_fail(long error);

private:
    yLibrary* library_ = nullptr;
    jigXIPluginInfo* info_ = nullptr;
    jigPlugin_QueryInterfaceProc query_ = nullptr;
    jigPlugin_StartupProc startup_ = nullptr;
    jigPlugin_ShutdownProc shutdown_ = nullptr;
    void* context_ = nullptr;
};

class jigManager {
public:
    jigManager() = default;
    // Deletes every plug-in in list order (each shut down and unloaded).
    ~jigManager();
    jigManager(const jigManager&) = delete;
    jigManager& operator=(const jigManager&) = delete;

    // Appends; the manager owns the plug-in.
    void Add(jigPlugin* plugin);
    unsigned long CountPlugins() const;

    // Opens every entry of the directory (from its start, with full paths) as a plug-in and keeps
    // the ones that open; the others are unloaded and skipped. Always 0.
    long LoadFromDirectory(yDirectory& directory);
    // LoadFromDirectory on the folder at path; the directory's error when it cannot be listed.
    long LoadFromPath(const char* path);

private:
    friend class jigIterator;
    yList<jigPlugin*> plugins_;
};

class jigIterator {
public:
    // Not positioned until Init. The name is copied.
    jigIterator(jigManager& manager, const char* interface_name);
    virtual ~jigIterator();
    jigIterator(const jigIterator&) = delete;
    jigIterator& operator=(const jigIterator&) = delete;

    // Positions on the first plug-in that answers the name.
    void Init();
    // Moves on to the next plug-in that answers it.
    void Next();
    bool Done() const { return current_ == nullptr; }
    jigPlugin* Plugin() const { return current_; }
    jigPlugin* operator()() const { return current_; }
    // The current plug-in's QueryInterface for the name; -1 with *out null when there is none.
    long GetInterface(void** out);

private:
    void seek();

    yListIterator<jigPlugin*> position_;
    char* name_ = nullptr;
    jigPlugin* current_ = nullptr;
};

/*
 * Loads plug-ins from shared libraries and finds those that offer a named interface. Each library
 * must export three entry points, and its startup yields a context that the later calls hand back
 * to it. The manager keeps the plug-ins that opened and deletes them when it goes. An iterator
 * walks the manager's list and stops only at plug-ins that answer to its interface name; Init
 * places it on the first match.
 */
#include "jigManager.h"

#include <cstring>
#include <memory>
#include <new>

#include "yDirectory.h"
#include "yLibrary.h"
#include "yString.h"

jigPlugin::~jigPlugin() {
    // The order matters: the release and the shutdown both run code of the library, so the library
    // object is deleted last.
    if (info_) info_->Release();
    info_ = nullptr;
    if (shutdown_) shutdown_(context_);
    delete library_;
}

// Puts the object back into its unopened state, so that Open may be tried again and the destructor
// finds no shutdown to call.
long jigPlugin::open_fail(long error) {
    delete library_;
    library_ = nullptr;
    query_ = nullptr;
    startup_ = nullptr;
    shutdown_ = nullptr;
    context_ = nullptr;
    return error;
}

long jigPlugin::Open(const char* path) {
    if (library_) return -1;  // one library per plug-in object
    library_ = yLibrary::Factory();
    if (!library_) return open_fail(-1);
    if (long err = library_->Open(path); err != 0) return open_fail(err);

    startup_ = reinterpret_cast<jigPlugin_StartupProc>(library_->Symbol("jigPlugin_Startup"));
    shutdown_ = reinterpret_cast<jigPlugin_ShutdownProc>(library_->Symbol("jigPlugin_Shutdown"));
    query_ = reinterpret_cast<jigPlugin_QueryInterfaceProc>(library_->Symbol("jigPlugin_QueryInterface"));
    if (!startup_ || !shutdown_ || !query_) return open_fail(-1);

    if (long err = startup_(&context_); err != 0) return open_fail(err);

    void* info = nullptr;
    if (long err = query_(context_, jigXIPluginInfo::XID(), &info); err != 0 || !info) {
        // A plug-in that claims the name but hands out nothing is refused as well.
        if (err == 0 && info) static_cast<jigXIPluginInfo*>(info)->Release();
        // Startup has succeeded by now, so it is paired with a shutdown before open_fail drops the
        // library holding that code.
        shutdown_(context_);
        return open_fail(err != 0 ? err : -1);
    }
    info_ = static_cast<jigXIPluginInfo*>(info);
    return 0;
}

long jigPlugin::QueryInterface(const char* interface_name, void** out) {
    if (!query_) {
        if (out) *out = nullptr;
        return -1;
    }
    return query_(context_, interface_name, out);
}

long jigPlugin::Info(const char** name, const char** author, const char** copyright) {
    if (!info_) return -1;
    return info_->GetInfo(name, author, copyright);
}

jigManager::~jigManager() {
    while (!plugins_.IsEmpty()) delete plugins_.RemoveFirst();
}

void jigManager::Add(jigPlugin* plugin) {
    if (plugin) plugins_.Append(plugin);
}

unsigned long jigManager::CountPlugins() const { return static_cast<unsigned long>(plugins_.Count()); }

// A file that does not open as a plug-in is dropped and the scan goes on; the result is 0 even
// when nothing was loaded.
long jigManager::LoadFromDirectory(yDirectory& directory) {
    directory.Rewind();
    yString path;
    bool is_directory = false;
    while (directory.NextEntry(path, &is_directory, true) == 0) {
        if (is_directory) continue;  // would fail to open all the same
        auto* plugin = new (std::nothrow) jigPlugin();
        if (!plugin) break;
        if (plugin->Open(path.CString()) == 0) Add(plugin);
        else delete plugin;
    }
    return 0;
}

long jigManager::LoadFromPath(const char* path) {
    std::unique_ptr<yDirectory> directory(yDirectory::Factory());
    if (!directory) return -1;
    if (long err = directory->Open(path); err != 0) return err;
    long result = LoadFromDirectory(*directory);
    directory->Close();
    return result;
}

// Keeps its own copy of the name, so the caller's string need not outlive the constructor. With a
// null name or a failed allocation, seek finds nothing.
jigIterator::jigIterator(jigManager& manager, const char* interface_name) : position_(manager.plugins_) {
    if (interface_name) {
        size_t n = std::strlen(interface_name);
        name_ = new (std::nothrow) char[n + 1];
        if (name_) std::memcpy(name_, interface_name, n + 1);
    }
}

jigIterator::~jigIterator() { delete[] name_; }

void jigIterator::seek() {
    current_ = nullptr;
    if (!name_) return;
    for (; !position_.Done(); position_.Next()) {
        jigPlugin* plugin = position_.Current();
        // With a null out no pointer comes back, so there is nothing to release here; GetInterface
        // asks again with a real one.
        if (plugin && plugin->QueryInterface(name_, nullptr) == 0) {
            current_ = plugin;
            return;
        }
    }
}

void jigIterator::Init() {
    position_.Init();
    seek();
}

void jigIterator::Next() {
    if (!current_) return;
    position_.Next();
    seek();
}

long jigIterator::GetInterface(void** out) {
    if (!current_) {
        if (out) *out = nullptr;
        return -1;
    }
    return current_->QueryInterface(name_, out);
}

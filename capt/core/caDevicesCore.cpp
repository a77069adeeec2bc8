// What the engine and the application reach of the capture library without listing a device: the
// property page host, the boot module 'CAPT', and the device entry points, which load libcapt.so
// on their first call.
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "caDeviceEntry.h"
#include "caXIPropertyPageHost.h"
#include "yBoot.h"
#include "yErrCodeManager.h"
#include "yStringID.h"
#include "yTrace.h"

namespace {

constexpr const char* kDevicesLibrary = "libcapt.so";

std::atomic<caXIPropertyPageHost*> g_page_host{nullptr};

std::mutex g_load_lock;
const caDeviceApi* g_api = nullptr;   // set once, under the lock
std::atomic<bool> g_loaded{false};

// By name first (the standard search, with this library's RUNPATH; a program that links the
// devices' library has it loaded already), then the folder this library was loaded from.
void* open_devices() {
    if (void* handle = dlopen(kDevicesLibrary, RTLD_NOW | RTLD_LOCAL)) return handle;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&caGetPropertyPageHost), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            path.resize(slash + 1);
            path += kDevicesLibrary;
            if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        }
    }
    const char* why = dlerror();
    yTraceNote("caDevices -- dlopen %s failed: %s\n", kDevicesLibrary, why ? why : "?");
    return nullptr;
}

// The devices' entry points, loading them on the first call (the library stays loaded); null when
// they cannot be loaded (written to the trace log once).
const caDeviceApi* devices() {
    if (g_loaded.load(std::memory_order_acquire)) return g_api;
    std::lock_guard<std::mutex> guard(g_load_lock);
    if (!g_loaded.load(std::memory_order_relaxed)) {
        if (void* handle = open_devices()) {
            auto entry = reinterpret_cast<const caDeviceApi* (*)()>(dlsym(handle, "caDeviceEntry"));
            if (entry) g_api = entry();
            else yTraceNote("caDevices -- %s has no caDeviceEntry\n", kDevicesLibrary);
        }
        g_loaded.store(true, std::memory_order_release);
    }
    return g_api;
}

}  // namespace

caXIPropertyPageHost::~caXIPropertyPageHost() = default;

void caSetPropertyPageHost(caXIPropertyPageHost* host) { g_page_host.store(host); }
caXIPropertyPageHost* caGetPropertyPageHost() { return g_page_host.load(); }

void caDevIterator::ca_dev::get_unique_id(yString& out) const {
    out.sprintf("%s:%s:%s", name.CString(), description.CString(), path.CString());
}

caDevIterator* caNewDevIterator() { return new (std::nothrow) caDevIterator(); }

caDevIterator::~caDevIterator() = default;

long caDevIterator::Enumerate() {
    if (list_.empty()) {
        // The devices are loaded here, by the first listing.
        const caDeviceApi* api = devices();
        if (api) list_ = api->list_devices();
    }
    return Rewind();
}

long caDevIterator::Rewind() {
    cursor_ = 0;
    return 0;
}

long caDevIterator::Refresh() {
    list_.clear();
    return Enumerate();
}

bool caDevIterator::Next(ca_dev& out) {
    if (cursor_ >= list_.size()) return false;
    out = list_[cursor_++];
    return true;
}

caDevIterator* caDevices::CreateDeviceIterator() { return caNewDevIterator(); }

long caDevices::CreateSession(caSession** out, const char* unused) {
    const caDeviceApi* api = devices();
    if (!api) {
        if (out) *out = nullptr;
        return -1;
    }
    return api->create_session(out, unused);
}

long caDevices::StartDeviceWatch(long observer_id) {
    const caDeviceApi* api = devices();
    return api ? api->start_watch(observer_id) : -1;
}

long caDevices::StopDeviceWatch() {
    // No watch runs unless the devices were loaded.
    if (!g_loaded.load(std::memory_order_acquire) || !g_api) return 0;
    return g_api->stop_watch();
}

void caDevices::boot_Module() {}

void caDevices::boot_Startup() {
    yBoot::Depends('korb', yKorb::boot_Module);
    yStringID::Default()->Add('caQU', "ca:quality");
    yStringID::Default()->Add('caDE', "ca:deinterlace");
    yErrCodeManager::RegisterCodeRange(-2000, -1000, "capt errors");
}

void caDevices::boot_Shutdown() {}

namespace {
yBoot g_capt(caDevices::boot_Startup, caDevices::boot_Shutdown, 'CAPT');
}

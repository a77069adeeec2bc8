// The video view's display object: frames to the window system's video sink, monitors and
// full-screen sinks for the engine's external display.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "uwMedia.h"

namespace {

// Monitor ids by name, for the process: kept while the monitor stays (and if it comes back).
std::mutex g_ids_lock;   // leaf
std::map<std::string, int32_t> g_ids;
int32_t g_next_id = 1;

int32_t id_for(const std::string& key) {
    std::lock_guard<std::mutex> g(g_ids_lock);
    auto [it, added] = g_ids.emplace(key, g_next_id);
    if (added) ++g_next_id;
    return it->second;
}

}  // namespace

uwVideoDisplay::uwVideoDisplay(std::shared_ptr<nws::VideoSink> sink, bool fullscreen)
    : sink_(std::move(sink)), fullscreen_(fullscreen) {}

uwVideoDisplay::~uwVideoDisplay() {
    // Sinks the caller never closed close with their opener.
    std::vector<uwVideoDisplay*> opened;
    {
        std::lock_guard<std::mutex> g(lock_);
        opened.swap(opened_);
    }
    for (uwVideoDisplay* d : opened) {
        d->close_own();
        d->Release();
    }
    if (fullscreen_) close_own();
}

long uwVideoDisplay::Concrete_QueryInterface(const char* name, void** out) {
    if (CompareInterfaceName(name, neXIDisplay::XID())) return GetInterface(static_cast<neXIDisplay*>(this), out);
    return xCUnknown::Concrete_QueryInterface(name, out);
}

void uwVideoDisplay::SetSink(std::shared_ptr<nws::VideoSink> sink) {
    std::shared_ptr<nws::VideoSink> old;
    {
        std::lock_guard<std::mutex> g(lock_);
        old.swap(sink_);
        sink_ = std::move(sink);
    }
    // The old one is let go outside the lock.
}

std::shared_ptr<nws::VideoSink> uwVideoDisplay::Sink() const {
    std::lock_guard<std::mutex> g(lock_);
    return sink_;
}

long uwVideoDisplay::OpenSinks() const {
    std::lock_guard<std::mutex> g(lock_);
    return long(opened_.size());
}

long uwVideoDisplay::Present(const uint32_t* xrgb, int32_t width, int32_t height, int32_t stride_bytes) {
    std::shared_ptr<nws::VideoSink> sink;
    {
        std::lock_guard<std::mutex> g(lock_);
        sink = sink_;
    }
    if (!sink) return -1;
    return sink->Present(xrgb, width, height, stride_bytes);
}

std::vector<neMonitorInfo> uwVideoDisplay::Offered(std::vector<int>* nws_index) {
    std::vector<nws::MonitorInfo> all = nws::EnumMonitors();
    std::vector<neMonitorInfo> out;
    if (nws_index) nws_index->clear();
    const nws::MonitorInfo* primary = nullptr;
    for (const auto& m : all)
        if (m.primary) {
            primary = &m;
            break;
        }
    for (size_t i = 0; i < all.size(); ++i) {
        const nws::MonitorInfo& m = all[i];
        // Not the primary, nor a monitor mirroring it.
        if (&m == primary || (primary && m.full == primary->full)) continue;
        neMonitorInfo info;
        const std::string key = m.name.empty() ? "monitor@" + std::to_string(m.full.x) + "," + std::to_string(m.full.y)
                                                : m.name;
        info.id = id_for(key);
        std::snprintf(info.name, sizeof info.name, "%s %dx%d", key.c_str(), m.full.w, m.full.h);
        info.x = m.full.x;
        info.y = m.full.y;
        info.width = m.full.w;
        info.height = m.full.h;
        out.push_back(info);
        if (nws_index) nws_index->push_back(int(i));
    }
    return out;
}

long uwVideoDisplay::Monitor(long index, neMonitorInfo* out) {
    if (!out || index < 0) return -1;
    std::vector<neMonitorInfo> offered = Offered();
    if (size_t(index) >= offered.size()) return -1;
    *out = offered[size_t(index)];
    return 0;
}

long uwVideoDisplay::OpenFullscreenSink(int32_t monitor_id, neXIDisplay** out) {
    if (!out) return -1;
    *out = nullptr;
    if (monitor_id == 0) return -1;
    std::vector<int> index;
    std::vector<neMonitorInfo> offered = Offered(&index);
    int at = -1;
    for (size_t i = 0; i < offered.size(); ++i)
        if (offered[i].id == monitor_id) at = index[i];
    if (at < 0) return -1;
    std::shared_ptr<nws::VideoSink> sink = nws::OpenFullscreenSink(at);
    if (!sink) return -1;
    auto* d = new uwVideoDisplay(std::move(sink), true);   // our reference
    {
        std::lock_guard<std::mutex> g(lock_);
        opened_.push_back(d);
    }
    d->AddRef();   // the caller's
    *out = d;
    return 0;
}

void uwVideoDisplay::CloseFullscreenSink(neXIDisplay* sink) {
    uwVideoDisplay* d = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = std::find(opened_.begin(), opened_.end(), sink);
        if (it == opened_.end()) return;   // not ours, or closed already
        d = *it;
        opened_.erase(it);
    }
    d->close_own();
    d->Release();
}

void uwVideoDisplay::close_own() {
    if (!fullscreen_ || closed_.exchange(true)) return;
    std::shared_ptr<nws::VideoSink> sink;
    {
        std::lock_guard<std::mutex> g(lock_);
        sink.swap(sink_);
    }
    if (!sink) return;
    // The window goes on the main thread; from now on Present answers -1 here.
    if (nws::IsMainThread()) nws::CloseFullscreenSink(sink);
    else nws::RunOnMainThread([sink] { nws::CloseFullscreenSink(sink); });
}

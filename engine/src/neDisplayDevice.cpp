#include "neDisplayDevice.h"

#include <cstring>

neDisplayVideoDevice::neDisplayVideoDevice(neXIDisplay* display, const foMediaRecord& format) : display_(display) {
    if (display_) display_->AddRef();
    SetFormat(format);
}

neDisplayVideoDevice::~neDisplayVideoDevice() { Detach(); }

long neDisplayVideoDevice::Concrete_QueryInterface(const char* name, void** out) {
    if (xCUnknown::CompareInterfaceName(name, kneXIExternalDisplay))
        return GetInterface(static_cast<neXIExternalDisplay*>(this), out);
    if (xCUnknown::CompareInterfaceName(name, "xIUnknown"))
        return GetInterface(static_cast<neOutputDevice*>(this), out);
    return xCUnknown::Concrete_QueryInterface(name, out);
}

long neDisplayVideoDevice::SetFormat(const foMediaRecord& format) {
    foMediaRecord f(format);
    f.SetColourSpace(knePremultipliedARGB);
    if (f.Type() != kfoVideo || frame_.SetFormat(f) != 0) return -22;
    Copy(frame_, false, false);
    return 0;
}

neBuffer* neDisplayVideoDevice::BorrowFrame() {
    if (detached_ || frame_.Capacity() == 0) return nullptr;
    return &frame_;
}

long neDisplayVideoDevice::Present(neBuffer* frame) {
    if (frame != &frame_) return -22;
    if (detached_ || suspended_) return 0;
    // Premultiplied over black is opaque: the words are XRGB as they are.
    std::lock_guard<std::mutex> g(lock_);
    if (!display_) return 0;
    const uint32_t* px = frame_.Pixels();
    display_->Present(px, frame_.Width(), frame_.Height(), frame_.BytesPerRow());
    if (sink_) sink_->Present(px, frame_.Width(), frame_.Height(), frame_.BytesPerRow());
    presented_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void neDisplayVideoDevice::close_sink_locked() {
    if (!sink_) return;
    if (display_) display_->CloseFullscreenSink(sink_);
    sink_->Release();
    sink_ = nullptr;
    active_ = 0;
}

void neDisplayVideoDevice::Detach() {
    neOutputDevice::Detach();
    std::lock_guard<std::mutex> g(lock_);
    close_sink_locked();
    if (display_) {
        display_->Release();
        display_ = nullptr;
    }
}

long neDisplayVideoDevice::EnumerateDisplays(long index, yString& name, int32_t* id) {
    std::lock_guard<std::mutex> g(lock_);
    neMonitorInfo m;
    if (!display_ || index < 0 || display_->Monitor(index, &m) != 0) return -1;
    m.name[sizeof(m.name) - 1] = 0;
    name = m.name;
    if (id) *id = m.id;
    return 0;
}

long neDisplayVideoDevice::ShowOn(int32_t id) {
    std::lock_guard<std::mutex> g(lock_);
    if (!display_ || detached_) return -1;
    if (id == 0) {
        close_sink_locked();
        return 0;
    }
    if (id == active_ && sink_) return 0;
    close_sink_locked();
    neXIDisplay* sink = nullptr;
    if (display_->OpenFullscreenSink(id, &sink) != 0 || !sink) return -1;
    sink_ = sink;
    active_ = id;
    return 0;
}

long neDisplayVideoDevice::Off() { return ShowOn(0); }

int32_t neDisplayVideoDevice::ActiveDisplay() {
    std::lock_guard<std::mutex> g(lock_);
    return active_;
}

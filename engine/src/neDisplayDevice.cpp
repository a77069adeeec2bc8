/*
 * Shows rendered video frames on a display and, when asked, on a second fullscreen sink for one
 * monitor. A caller fills the single frame lent by BorrowFrame and hands the same one back to
 * Present, which sends it to both. The display and sink pointers are shared between calls under
 * lock_: each method takes its own reference or takes the pointer out, then makes the slow display
 * calls unlocked. Detach ends this by clearing both pointers.
 */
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
    // Works on a copy, so the caller's record keeps its colour space; whatever was asked for, the
    // frame is premultiplied ARGB. A record that isn't video returns -22 before frame_ is touched.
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
    // A frame arriving while detached or suspended is dropped as a success and not counted in
    // presented_.
    if (detached_ || suspended_) return 0;
    // The pointers are copied (a reference each) under the lock; the presents run outside it, so
    // ShowOn, Off and Detach never wait for a frame's copy.
    neXIDisplay* display = nullptr;
    neXIDisplay* sink = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!display_) return 0;
        display = display_;
        display->AddRef();
        sink = sink_;
        if (sink) sink->AddRef();
    }
    // Premultiplied over black is opaque: the words are XRGB as they are.
    const uint32_t* px = frame_.Pixels();
    display->Present(px, frame_.Width(), frame_.Height(), frame_.BytesPerRow());
    if (sink && sink->Present(px, frame_.Width(), frame_.Height(), frame_.BytesPerRow()) == -1) {
        // Its monitor went: let it go (unless it was closed or replaced meanwhile); the view plays on.
        neXIDisplay* dead = nullptr;
        {
            std::lock_guard<std::mutex> g(lock_);
            // The reference taken above keeps this address from being reused, so equality proves
            // it is still the same sink.
            if (sink_ == sink) dead = take_sink_locked();
        }
        close_sink(display, dead);
    }
    presented_.fetch_add(1, std::memory_order_relaxed);
    if (sink) sink->Release();
    display->Release();
    return 0;
}

// The caller must hold lock_ and takes over the member's reference, which close_sink later
// releases.
neXIDisplay* neDisplayVideoDevice::take_sink_locked() {
    neXIDisplay* s = sink_;
    sink_ = nullptr;
    active_ = 0;
    return s;
}

void neDisplayVideoDevice::close_sink(neXIDisplay* display, neXIDisplay* sink) {
    if (!sink) return;
    if (display) display->CloseFullscreenSink(sink);
    sink->Release();
}

void neDisplayVideoDevice::Detach() {
    neOutputDevice::Detach();
    neXIDisplay* display = nullptr;
    neXIDisplay* sink = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        sink = take_sink_locked();
        display = display_;
        display_ = nullptr;
    }
    // A second call, such as the destructor's after an explicit Detach, finds both pointers null
    // and does nothing here.
    close_sink(display, sink);
    if (display) display->Release();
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
    neXIDisplay* display = nullptr;
    neXIDisplay* old = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!display_ || detached_) return -1;
        if (id != 0 && id == active_ && sink_) return 0;
        // The old sink goes before the new one opens, so a failed open leaves no monitor active,
        // with ActiveDisplay at 0.
        old = take_sink_locked();
        display = display_;
        display->AddRef();
    }
    close_sink(display, old);
    long result = 0;
    if (id != 0) {
        neXIDisplay* sink = nullptr;
        if (display->OpenFullscreenSink(id, &sink) != 0 || !sink) {
            result = -1;
        } else {
            std::lock_guard<std::mutex> g(lock_);
            // The lock was free during the open: Detach may have nulled display_, or another
            // ShowOn may have installed its sink. Nulling the local sink hands its reference to
            // sink_.
            if (display_ == display && !sink_) {
                sink_ = sink;
                active_ = id;
                sink = nullptr;
            }
        }
        // Detached or shown elsewhere meanwhile: this one is not wanted.
        if (sink) {
            close_sink(display, sink);
            result = -1;
        }
    }
    display->Release();
    return result;
}

long neDisplayVideoDevice::Off() { return ShowOn(0); }

int32_t neDisplayVideoDevice::ActiveDisplay() {
    std::lock_guard<std::mutex> g(lock_);
    return active_;
}

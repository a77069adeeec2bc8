// Video sinks: render threads present frames into a triple buffer; the loop invalidates the window
// and its paint draws the newest frame. One swap (an atomic index) per sink; no lock.
#include "nws_internal.h"

#include <cairo.h>

#include <cstring>

namespace nws {
namespace {
// Set when a sink may hold a fresh frame, cleared by VideoRound before it scans. Present calls
// Wake only when it turns the flag from false to true, so a burst of frames over several sinks
// costs one wake-up.
std::atomic<bool> g_video_dirty{false};
}

class VideoSinkImpl : public VideoSink, public std::enable_shared_from_this<VideoSinkImpl> {
public:
    // surface wraps the memory of pixels without a copy, so the vector must not be reallocated
    // while surface exists.
    struct Slot {
        std::vector<uint32_t> pixels;   // cairo-compatible rows
        int32_t w = 0, h = 0, stride = 0;
        cairo_surface_t* surface = nullptr;
        // The body runs before the members are destroyed, so the surface goes before the pixels it
        // points into.
        ~Slot() { if (surface) cairo_surface_destroy(surface); }
    };

    explicit VideoSinkImpl(Hwnd h) : hwnd_(h) {}

    // Any thread. Steady state: a row copy and one atomic exchange.
    long Present(const uint32_t* xrgb, int32_t w, int32_t h, int32_t stride_bytes) override {
        if (!alive_.load(std::memory_order_acquire)) return -1;
        if (!bound_.load(std::memory_order_acquire)) return 0;   // the window does not exist yet: dropped
        if (!xrgb || w <= 0 || h <= 0 || w > 16384 || h > 16384 || stride_bytes < w * 4) return -1;
        Slot& s = slots_[back_];
        // The back slot belongs to the presenting thread alone, so it can be rebuilt without a
        // lock. After a size change the slots adopt the new size one by one, as each comes round
        // to the back.
        if (s.w != w || s.h != h) {
            if (s.surface) cairo_surface_destroy(s.surface);
            s.stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w);
            s.pixels.assign(size_t(s.stride / 4) * size_t(h), 0);
            s.surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(s.pixels.data()),
                                                            CAIRO_FORMAT_RGB24, w, h, s.stride);
            s.w = w;
            s.h = h;
        }
        const unsigned char* src = reinterpret_cast<const unsigned char*>(xrgb);
        unsigned char* dst = reinterpret_cast<unsigned char*>(s.pixels.data());
        for (int32_t y = 0; y < h; ++y) std::memcpy(dst + size_t(y) * s.stride, src + size_t(y) * stride_bytes, size_t(w) * 4);
        // Publishes the slot and takes back whichever one sat in the middle. From the start (back
        // 0, middle 2) the first call stores 4 and back becomes 2. If nobody takes that frame, the
        // second call stores 6, gets 4 back, counts a replaced frame and back becomes 0. Release
        // makes the pixel writes visible to the taker; acquire makes the returned slot ready for
        // reuse.
        uint8_t prev = middle_.exchange(uint8_t(back_ | kFresh), std::memory_order_acq_rel);
        back_ = prev & 3;
        presented_.fetch_add(1, std::memory_order_relaxed);
        if (prev & kFresh) replaced_.fetch_add(1, std::memory_order_relaxed);
        if (!g_video_dirty.exchange(true, std::memory_order_acq_rel)) Wake();
        return 0;
    }

    // Main thread: takes the newest frame as the front one.
    bool TakeFresh() {
        // Without this test a repaint with no new frame would swap the old middle slot in and go
        // back to a stale picture.
        if (!(middle_.load(std::memory_order_acquire) & kFresh)) return false;
        // The front slot goes back without the fresh bit: with front 1 and middle 4, middle
        // becomes 1 and front becomes 0.
        uint8_t prev = middle_.exchange(uint8_t(front_), std::memory_order_acq_rel);
        front_ = prev & 3;
        has_front_ = true;
        // A front frame taken (by LastFrame) but never drawn was superseded.
        if (front_undrawn_) replaced_.fetch_add(1, std::memory_order_relaxed);
        front_undrawn_ = true;
        return true;
    }

    void Draw(DC& dc, const Rect& dst) override {
        TakeFresh();
        if (!has_front_ || !dc.Valid() || dst.Empty()) return;
        Slot& s = slots_[front_];
        if (!s.surface) return;
        cairo_t* cr = dc.cr();
        cairo_save(cr);
        cairo_rectangle(cr, dst.x, dst.y, dst.w, dst.h);
        // The source operator replaces and the padded pattern has no edge, so the clip is what
        // keeps the paint inside dst.
        cairo_clip(cr);
        cairo_translate(cr, dst.x, dst.y);
        cairo_scale(cr, double(dst.w) / s.w, double(dst.h) / s.h);
        cairo_surface_mark_dirty(s.surface);
        cairo_set_source_surface(cr, s.surface, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr),
                                 dst.w == s.w && dst.h == s.h ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
        // Pad repeats the border pixels, so bilinear scaling does not blend the edges with the
        // empty area outside the frame.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_restore(cr);
        if (front_undrawn_) {
            drawn_.fetch_add(1, std::memory_order_relaxed);
            front_undrawn_ = false;
        }
    }

    bool LastFrame(Bitmap& out) override {
        // A frame taken here still has to be drawn: the loop would no longer see it as fresh.
        if (TakeFresh() && bound_.load(std::memory_order_acquire)) InvalidateRect(hwnd_, nullptr, false);
        if (!has_front_) return false;
        Slot& s = slots_[front_];
        Bitmap b(s.w, s.h);
        if (!b.Valid()) return false;
        cairo_t* cr = cairo_create(b.Surface());
        cairo_surface_mark_dirty(s.surface);
        cairo_set_source_surface(cr, s.surface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        out = std::move(b);
        return true;
    }

    Counters GetCounters() const override {
        // The three loads are not one snapshot. At rest, presented equals drawn plus replaced plus
        // up to two frames: one fresh in the middle and one taken but not yet drawn.
        return Counters{presented_.load(), drawn_.load(), replaced_.load()};
    }

    Hwnd Window() const override { return hwnd_; }

    // Main thread: the size of the frame Draw shows (0 x 0 before the first).
    void FrameSize(int32_t& w, int32_t& h) {
        TakeFresh();
        w = has_front_ ? slots_[front_].w : 0;
        h = has_front_ ? slots_[front_].h : 0;
    }

    void Bind() { bound_.store(true, std::memory_order_release); }
    void Kill() { alive_.store(false, std::memory_order_release); }
    bool Alive() const { return alive_.load(std::memory_order_acquire); }
    bool Fresh() const { return middle_.load(std::memory_order_acquire) & kFresh; }

private:
    // Sits above the two bits of the slot index, so one byte carries both; & 3 strips it.
    static constexpr uint8_t kFresh = 4;
    Hwnd hwnd_;
    Slot slots_[3];
    // back_, front_ and the index in middle_ are a permutation of 0, 1 and 2, so no two sides hold
    // the same slot. back_ is a plain int, so one thread at a time may present on a sink.
    int back_ = 0;                  // the presenting thread's
    int front_ = 1;                 // the main thread's
    bool has_front_ = false;
    bool front_undrawn_ = false;
    std::atomic<uint8_t> middle_{2};
    std::atomic<bool> alive_{true};
    std::atomic<bool> bound_{false};
    std::atomic<uint64_t> presented_{0}, drawn_{0}, replaced_{0};
};

namespace {
std::mutex g_new_sinks_mutex;
std::vector<std::shared_ptr<VideoSinkImpl>> g_new_sinks;   // made off the main thread, bound by the loop
std::atomic<bool> g_new_sinks_pending{false};
}

static void bind_new_sinks() {
    if (!g_new_sinks_pending.load(std::memory_order_acquire)) return;
    std::vector<std::shared_ptr<VideoSinkImpl>> fresh;
    {
        std::lock_guard<std::mutex> lock(g_new_sinks_mutex);
        fresh.swap(g_new_sinks);
        // Cleared under the lock that CreateVideoSink holds while it pushes and sets the flag, so
        // no sink is left in the list with the flag down.
        g_new_sinks_pending.store(false);
    }
    for (auto& s : fresh) {
        Window* w = Find(s->Window());
        if (!w) {
            s->Kill();
            continue;
        }
        s->Bind();
        core().sinks.push_back(s);
        if (s->Fresh()) g_video_dirty.store(true);
    }
}

void OpenPendingFullscreen();

void VideoRound() {
    OpenPendingFullscreen();
    bind_new_sinks();
    // Cleared before the scan: a frame presented during it sets the flag again and wakes the loop
    // for another round.
    if (!g_video_dirty.exchange(false, std::memory_order_acq_rel)) return;
    auto& sinks = core().sinks;
    for (size_t i = 0; i < sinks.size();) {
        auto s = sinks[i].lock();
        if (!s || !s->Alive()) {
            // The last entry fills the gap and i stays, so the moved entry is examined next. The
            // list holds weak pointers, so an entry whose sink is gone is dropped here too.
            sinks[i] = sinks.back();
            sinks.pop_back();
            continue;
        }
        if (s->Fresh()) InvalidateRect(s->Window(), nullptr, false);
        ++i;
    }
}

// Looks among the bound sinks, at the window's own sink and among those still waiting to be bound.
// Killing leaves the entry of a bound sink in the list until VideoRound removes it.
void DropSinksOf(Hwnd h) {
    auto& sinks = core().sinks;
    for (auto& w : sinks)
        if (auto s = w.lock(); s && s->Window() == h) s->Kill();
    if (Window* win = Find(h); win && win->own_sink) win->own_sink->Kill();
    std::lock_guard<std::mutex> lock(g_new_sinks_mutex);
    for (auto& s : g_new_sinks) if (s->Window() == h) s->Kill();
}

std::shared_ptr<VideoSink> CreateVideoSink(Hwnd h) {
    if (!IsRunning()) return nullptr;
    auto sink = std::make_shared<VideoSinkImpl>(h);
    {
        std::lock_guard<std::mutex> lock(g_new_sinks_mutex);
        g_new_sinks.push_back(sink);
        g_new_sinks_pending.store(true, std::memory_order_release);
    }
    if (IsMainThread()) {
        // Queued window operations run first, so that bind_new_sinks looks for the window after
        // them. If it is still not found, the sink comes back killed rather than null.
        ApplyOps();
        bind_new_sinks();
    } else {
        Wake();
    }
    return sink;
}

intptr_t FullscreenProc(Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    Window* win = Find(h);
    if (!win) return 0;
    switch (msg) {
    case kMsgEraseBkgnd:
        return 1;
    case kMsgPaint: {
        PaintStruct ps;
        DC& dc = BeginPaint(h, ps);
        Rect cr = GetClientRect(h);
        dc.FillRect(cr, Colour{0, 0, 0, 255});
        auto sink = win->own_sink;
        if (sink) {
            // Letterboxed: the whole frame at its own aspect, centred on black.
            int32_t fw = 0, fh = 0;
            sink->FrameSize(fw, fh);
            Rect dst = cr;
            if (fw > 0 && fh > 0 && !cr.Empty()) {
                // Compares the aspects by cross-multiplying in 64 bits. For a 1440 x 1080 frame in
                // a 1920 x 1080 window, 2073600 > 1555200, so the width becomes 1440 and x moves
                // by 240.
                if (int64_t(cr.w) * fh > int64_t(cr.h) * fw) dst.w = int32_t(int64_t(cr.h) * fw / fh);
                else dst.h = int32_t(int64_t(cr.w) * fh / fw);
                dst.x = cr.x + (cr.w - dst.w) / 2;
                dst.y = cr.y + (cr.h - dst.h) / 2;
            }
            sink->Draw(dc, dst);
        }
        EndPaint(h, ps);
        return 0;
    }
    default:
        return DefWindowProc(h, msg, w, l);
    }
}

namespace {
struct FullscreenRequest { std::shared_ptr<VideoSinkImpl> sink; int monitor; };
std::mutex g_fs_mutex;
std::vector<FullscreenRequest> g_fs_requests;
}

// The id was reserved earlier, so the sink can name its window before that exists. A failure kills
// the sink, and its Present then answers -1.
static void open_fullscreen(Hwnd id, const std::shared_ptr<VideoSinkImpl>& sink, int monitor) {
    if (!sink->Alive()) return;   // closed before it opened
    std::vector<MonitorInfo> mons = core().backend->Monitors();
    if (monitor < 0 || monitor >= int(mons.size())) {
        sink->Kill();
        return;
    }
    CreateParams p;
    p.class_name = "nws::fullscreen";
    p.style = kWsPopup;
    p.ex_style = kWsExNoActivate | kWsExTopmost;
    p.rect = mons[size_t(monitor)].full;
    CreateWindowWithId(id, p);
    Window* w = Find(id);
    if (!w) {
        sink->Kill();
        return;
    }
    w->own_sink = sink;
    sink->Bind();
    core().sinks.push_back(sink);
    ShowWindow(id, kShowNoActivate);
}

void OpenPendingFullscreen() {
    std::vector<FullscreenRequest> requests;
    {
        std::lock_guard<std::mutex> lock(g_fs_mutex);
        requests.swap(g_fs_requests);
    }
    for (auto& r : requests) open_fullscreen(r.sink->Window(), r.sink, r.monitor);
}

std::shared_ptr<VideoSink> OpenFullscreenSink(int monitor_index) {
    if (!IsRunning()) return nullptr;
    if (!IsMainThread()) {
        // The window is made on the main thread; until then the sink drops frames (it is unbound).
        uint32_t id = NewId();
        auto sink = std::make_shared<VideoSinkImpl>(id);
        std::lock_guard<std::mutex> lock(g_fs_mutex);
        g_fs_requests.push_back({sink, monitor_index});
        Kick();
        return sink;
    }
    Hwnd id = NewId();
    auto sink = std::make_shared<VideoSinkImpl>(id);
    open_fullscreen(id, sink, monitor_index);
    // On the main thread the window is made at once, so a failure such as a bad monitor index
    // shows here as null.
    if (!Find(id)) return nullptr;
    return sink;
}

void MonitorsChanged() {
    std::vector<MonitorInfo> mons = core().backend->Monitors();
    // Collected first, so windows are not destroyed while the sinks are being walked. A window
    // goes unless some monitor's full rectangle equals its own, so a change of resolution closes
    // it too.
    std::vector<Hwnd> gone;
    for (auto& w : core().sinks) {
        auto s = w.lock();
        if (!s || !s->Alive()) continue;
        Window* win = Find(s->Window());
        if (!win || win->own_sink != s) continue;
        bool still = false;
        for (const MonitorInfo& m : mons) still |= m.full == win->rect;
        if (!still) gone.push_back(win->id);
    }
    // Their sinks answer -1 from now on.
    for (Hwnd h : gone) DestroyWindow(h);
}

void CloseFullscreenSink(const std::shared_ptr<VideoSink>& sink) {
    NWS_MAIN_ONLY("CloseFullscreenSink", );
    if (!sink) return;
    // Also a sink whose window is still to be made (asked from another thread): it never opens.
    static_cast<VideoSinkImpl*>(sink.get())->Kill();
    DestroyWindow(sink->Window());
}

}  // namespace nws

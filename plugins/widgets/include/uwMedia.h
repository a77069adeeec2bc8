// The media widgets: audio meters and video views, and the video view's display object.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "neDisplay_XI.h"
#include "uwAudioMeter_XI.h"
#include "uwWidget.h"

// "uAudioMeter": a level meter in dBFS. The value v (0 full scale, 1 silence) is drawn as
// 20 log10(1 - v) on a -60 to 0 dB scale, from the bottom (taller than wide) or the left: green
// below -18, yellow to -6, red above, in 2-pixel steps with 1-pixel gaps; marks at -6, -12, -18,
// -24, -36, -48; a peak line held 1.5 s then falling 20 dB a second; an over lamp lit 3 s at
// -0.1 dBFS or above. The highest level set since the last paint is drawn, so no spike is lost.
// SetValue and Reset: any thread (an atomic store and an invalidation). The window timer runs only
// while the peak line or the over lamp still has to change.
class uwAudioMeter : public uwWidget, public uwAudioMeter_XI {
public:
    const char* TypeName() override { return "uAudioMeter"; }
    uwAudioMeter(uPurse& purse, const yRecord& element);

    long QueryInterface(const char* name, void** out) override;
    long AddRef() override { return ++refs_; }
    long Release() override { return --refs_; }
    long References() const { return refs_.load(); }

    void Reset() override;
    void SetValue(double value) override;

    static constexpr double kFloorDB = -60.0;
    static constexpr int64_t kHoldMs = 1500, kOverMs = 3000;
    static constexpr double kFallDBPerSecond = 20.0;
    static constexpr double kOverDB = -0.1;
    static constexpr int32_t kLamp = 4;   // the over lamp's length along the meter
    // v clamped (NaN as silence) and turned into dBFS, floored at -60.
    static double ValueToDB(double v);
    // Pixels lit along a scale of that length for a level.
    static int32_t LitLength(double db, int32_t length);

    // As the last paint drew them (main thread; tests).
    double ShownDB() const { return shown_db_; }
    double PeakDB() const { return shown_peak_db_; }
    bool OverLit() const { return over_lit_; }
    bool TimerRunning() const { return timer_on_; }
    bool IsVertical() const { return Height() > Width(); }
    // The scale's length in pixels (the meter less the lamp and its gap).
    int32_t ScaleLength() const;

protected:
    void Draw(nws::DC& dc, const nws::Rect& client) override;
    bool Focusable() const override { return false; }
    void Timer(uintptr_t id) override;
    void calculate_os_widget_min_max(yRect* out) override;
    int32_t natural_width() override { return 0; }

private:
    enum : uintptr_t { kFallTimer = 0x75774D54 };
    std::atomic<long> refs_{0};
    std::atomic<double> value_{1.0};       // the newest value
    static constexpr double kNone = 2.0;   // no value set since the last paint
    std::atomic<double> since_paint_{kNone}; // the lowest value (highest level) since the last paint
    std::atomic<bool> reset_{false};
    // Main thread.
    double shown_db_ = kFloorDB;
    double peak_db_ = kFloorDB;            // the level that set the peak
    double shown_peak_db_ = kFloorDB;      // the line as drawn (held or falling)
    int64_t peak_at_ = 0;                  // when the peak was set (its hold starts)
    int64_t over_until_ = 0;
    bool over_lit_ = false;
    bool timer_on_ = false;
};

// What a video view's "neXIDisplay" is: apart from the view and reference counted (the engine's
// display device holds it). Present forwards to the window system's video sink; after the view is
// detached the sink is gone and Present answers -1, touching nothing. The sink pointer is swapped
// under a leaf lock held only to copy it. Monitor lists every monitor but the primary (and its
// mirrors) with a non-zero id kept while the monitor stays and the name "<name> <w>x<h>";
// OpenFullscreenSink opens the window system's full-screen sink on it (never activated, pointer
// hidden, letterboxed in black) and answers a display object over it. Any thread.
class uwVideoDisplay final : public neXIDisplay, public xCUnknown {
public:
    // Over a view's sink (null until attached), or over a full-screen sink it owns.
    explicit uwVideoDisplay(std::shared_ptr<nws::VideoSink> sink = nullptr, bool fullscreen = false);
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override;

    long Present(const uint32_t* xrgb, int32_t width, int32_t height, int32_t stride_bytes) override;
    long Monitor(long index, neMonitorInfo* out) override;
    long OpenFullscreenSink(int32_t monitor_id, neXIDisplay** out) override;
    void CloseFullscreenSink(neXIDisplay* sink) override;

    // The view's sink (null detaches). Any thread.
    void SetSink(std::shared_ptr<nws::VideoSink> sink);
    std::shared_ptr<nws::VideoSink> Sink() const;
    // Full-screen sinks opened here and not closed yet.
    long OpenSinks() const;
    bool IsFullscreen() const { return fullscreen_; }
    // The monitors offered, in order; ids from one process-wide table by monitor name.
    static std::vector<neMonitorInfo> Offered(std::vector<int>* nws_index = nullptr);

private:
    ~uwVideoDisplay() override;
    // A full-screen sink's own close: once, the window closed on the main thread.
    void close_own();

    mutable std::mutex lock_;   // leaf: the sink pointer and the list of opened sinks
    std::shared_ptr<nws::VideoSink> sink_;
    std::vector<uwVideoDisplay*> opened_;   // one reference each
    const bool fullscreen_;
    std::atomic<bool> closed_{false};
};

// "uVideoView": a child window whose paint is its video sink; answers "neXIDisplay" through its
// display object. Left-button input writes 'trkB', 'trkP', 'mods', 'trkE' (points relative to the
// frame, unclamped; the view captures the pointer and takes the focus while pressed). 'shdT': a
// 3-pixel shadow along the right and bottom edges. Black before the first frame.
class uwVideoView : public uwWidget {
public:
    const char* TypeName() override { return "uVideoView"; }
    uwVideoView(uPurse& purse, const yRecord& element);
    ~uwVideoView() override;

    void AttachToWindow() override;
    void DetachFromWindow() override;
    // Slot 7: "neXIDisplay" answers the display object (one reference added).
    long QueryInterface(const char* name, void** out) override;
    intptr_t WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) override;

    uwVideoDisplay* Display() const { return display_; }
    // The view's sink (test hooks: counters and the last frame); null while detached.
    std::shared_ptr<nws::VideoSink> Sink() const { return display_->Sink(); }
    // The picture's area in client coordinates (less the shadow).
    nws::Rect PictureRect() const;
    static constexpr int32_t kShadow = 3;

protected:
    void Draw(nws::DC& dc, const nws::Rect& client) override;
    bool Draws(uint32_t id) const override { return id == 'shdT' || uwWidget::Draws(id); }
    bool FocusOnClick() const override { return true; }
    bool Focusable() const override { return false; }
    void MouseDown(nws::Point, uint32_t keys, bool double_click) override;
    void MouseMove(nws::Point, uint32_t keys) override;
    void MouseUp(nws::Point, uint32_t keys) override;
    void calculate_os_widget_min_max(yRect*) override {}
    int32_t natural_width() override { return 0; }

private:
    // control 1, shift 2, alt 4
    static int32_t mods_of(uint32_t keys);
    uwVideoDisplay* display_;
    bool pressed_down_ = false;
    int32_t mods_ = 0;
};

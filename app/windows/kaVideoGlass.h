// kaVideoGlass: binds one video view of a window to the engine. Attach asks the view for its
// "neXIDisplay", has the document's video group make an output device over it and sets up render
// tickers that draw a player into it at a clock's pace: the controller's shared block (the live
// program: "master3d ticker", priority 3, a render worker) or a block of its own ("preview
// ticker", priority 4). The owner starts and stops the rendering (Start, Stop).
//
// Threads: Attach, Activate, Prefs_Changed, Start, Stop and PauseAudio run on the owning window's
// thread, RemoveHandlers on the main thread when the window closes: a leaf mutex of the glass
// serialises them around the tickers; the tickers render on their own threads. The view is read and written under the
// glass's view-table lock, which is never held while the tickers are set up, started or stopped.
#pragma once
#include <cstdint>
#include <mutex>

#include "kaGlass.h"
#include "kaRenderTickers.h"

class foClock;
class foMediaRecord;
class kaDocumentController;
class kaRenderPlayer;
class neOutputDevice;

class kaVideoGlass : public kaGlass {
public:
    static constexpr const char* kSharedTickerName = "master3d ticker";
    static constexpr const char* kOwnTickerName = "preview ticker";

    explicit kaVideoGlass(kaDocumentController* controller);
    // Tears down tickers of its own still there and releases the device.
    ~kaVideoGlass() override;

    // Forwards the window's activation to the tickers.
    void Activate(bool active) override;
    // Bound by Attach instead.
    void Setup() override {}
    // Stops the tickers; tears down and deletes its own.
    void RemoveHandlers() override;
    bool HandleCommand(const char*) override { return false; }
    // Scaling, the video ticker's size, the view's drop shadows and proportions.
    void Prefs_Changed(yRecord& prefs) override;

    // Binds the view (by name) to the player; audio device and shared tickers may be null. 0; -1
    // without the document's video group or scene list, for a missing view or a view without
    // "neXIDisplay", or when no device was made; the engine's error of the device or the tickers.
    long Attach(const char* view_name, kaRenderPlayer* player, const foMediaRecord& format, foClock* clock, long flags,
                neOutputDevice* audio_device, kaRenderTickers* shared);

    // Starts and stops the tickers with the glass's priority, name and worker flag (nothing
    // without tickers). A second Start (or Stop) in a row does nothing.
    void Start();
    void Stop();
    bool Started();
    // Pauses or resumes the audio half (nothing without one). True when there is one.
    bool PauseAudio(bool paused);

    kaRenderTickers* RenderTickers() const { return tickers_; }
    bool OwnsTickers() const { return owns_tickers_; }
    const char* TickerName() const { return name_; }
    char Priority() const { return priority_; }
    bool RenderWorker() const { return render_worker_; }
    long ViewID() const { return view_id_; }
    neOutputDevice* Device() const { return device_; }
    bool HalfSize() const { return half_size_; }
    void SetHalfSize(bool half) { half_size_ = half; }

    // The display aspect of a 'kpAR' value: 'pal.' 1.25, '1080', 'nt19', 'pl19' 16/9, else 1.5.
    static float AspectOfStandard(uint32_t code);

private:
    kaDocumentController* controller_;
    std::recursive_mutex tickers_lock_;
    neOutputDevice* device_ = nullptr;
    kaRenderTickers* tickers_ = nullptr;
    bool owns_tickers_ = true;
    bool started_ = false;
    const char* name_ = kOwnTickerName;
    char priority_ = 4;
    bool render_worker_ = false;
    long view_id_ = 0;
    bool half_size_ = false;
};

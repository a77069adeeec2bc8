// kaClockSet: the application's clocks (master 30 ticks a second, preview 15, display at the
// display rate) and its two engine buffer groups, so that everything that renders or records takes
// its buffers and its time from one place.
//
// Threads: built, started, re-rated and destroyed on the main thread; CurrentTime and
// NewAudioFrameBuffer from any thread. The set takes no lock of its own; the clocks tick on their
// own threads ("master clock", "preview clock", "display clock", priority 1).
#pragma once
#include <cstdint>

class foSystemClock;
class foTimeSource;
class neBuffer;
class neBufferGroup;
class neOutputDevice;

class kaClockSet {
public:
    // display_rate: 0 gives 30 ticks a second, -1 gives 60, anything else itself. The audio group
    // may be null. A clock that cannot be made stays null (see IsUsable).
    kaClockSet(neBufferGroup* video, neBufferGroup* audio, long display_rate);
    // Stops the clocks, then drops the groups and releases the clocks.
    ~kaClockSet();
    kaClockSet(const kaClockSet&) = delete;
    kaClockSet& operator=(const kaClockSet&) = delete;

    // The display rate preference as a clock rate (0 -> 30, -1 -> 60).
    static double DisplayClockRate(long display_rate);

    // Whether the master and preview clocks exist; start-up refuses to go on without them.
    bool IsUsable() const { return master_ && preview_; }

    // Master then display clock at start_time. 0; -1 when a clock could not be started.
    long Start(int64_t start_time);
    // Preview clock at 0. 0; -1 when it could not be started.
    long StartPreview();
    // Re-rates the display clock, keeping the master's media time (see the README). A rate that is
    // not a finite number above 0, or the rate the display clock has, changes nothing.
    void SetDisplayRate(double rate);
    // Media time of the display clock, else of the master clock (-1 when it does not tick): as the
    // clock reports it, the time its next tick will carry.
    int64_t CurrentTime();
    // Media time of that clock's current tick, the one it emitted last (within a microsecond of
    // rounding); before its first tick the first one's. -1 when it does not tick. Takes start here,
    // so that the first frame drawn after a take is already past its start.
    int64_t CurrentTickTime();
    // One 30 fps frame of audio from the audio group (1600 samples at 48 kHz). 0; -1 (and a null
    // buffer) without an audio group; the group's code otherwise.
    long NewAudioFrameBuffer(neBuffer** out);

    // Tests: the time source of each clock's next run (null: the monotonic clock). Set while idle.
    void SetTimeSources(foTimeSource* master, foTimeSource* preview, foTimeSource* display);

    // The device the live program is shown on (the main window's live view), one reference kept
    // and released when replaced or with the set; null clears it. Main and window threads.
    void SetDisplayOutputDevice(neOutputDevice* device);
    neOutputDevice* DisplayOutputDevice() const { return display_device_; }

    foSystemClock* MasterClock() const { return master_; }
    foSystemClock* PreviewClock() const { return preview_; }
    foSystemClock* DisplayClock() const { return display_; }
    neBufferGroup* VideoGroup() const { return video_; }
    neBufferGroup* AudioGroup() const { return audio_; }

private:
    neBufferGroup* video_;
    neBufferGroup* audio_;
    foSystemClock* master_ = nullptr;
    foSystemClock* preview_ = nullptr;
    foSystemClock* display_ = nullptr;
    neOutputDevice* display_device_ = nullptr;
};

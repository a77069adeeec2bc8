// kaScreenSaverSuspender: keeps the desktop's screen saver off while recordings or broadcasts run.
// Suspensions nest; only the step from 0 to 1 suspends and only the step back to 0 resumes.
// The suspension is bound to the main window (`xdg-screensaver suspend <window>`), so it ends
// with the window even when the program dies. Without a display, a main window or the tool, the
// suspender only counts and answers 0. Any thread; the tool runs on the caller's thread.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>

// The suspender interface: its own answers are 0.
class kaSuspender {
public:
    virtual ~kaSuspender() = default;
    virtual long Suspend() { return 0; }
    virtual long Resume() { return 0; }
};

class kaScreenSaverSuspender : public kaSuspender {
public:
    // The main window's X id (0 for none); set by the X11 back-end of the window system.
    using WindowSource = std::function<unsigned long()>;

    static kaScreenSaverSuspender* Instance();
    // Deletes the instance (at exit); a held suspension is resumed.
    static void DeleteInstance();
    static void SetWindowSource(WindowSource source);

    kaScreenSaverSuspender() = default;
    ~kaScreenSaverSuspender() override;

    // 0 when suspended (or only counted); -1 when a suspension is held already at the first step,
    // or the tool failed.
    long Suspend() override;
    // 0 when resumed (or only counted); -1 when the tool failed.
    long Resume() override;

    long Count() const { return count_.load(); }
    bool Holding() const;

private:
    long run_tool(const char* verb, unsigned long window);

    std::atomic<long> count_{0};
    mutable std::mutex lock_;  // the 0 <-> 1 steps; a leaf
    bool saved_ = false;       // a suspension is held on window_
    unsigned long window_ = 0;
};

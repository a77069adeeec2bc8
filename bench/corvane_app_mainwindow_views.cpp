// The main window at a 1280x720 output, in-process and headless on real clocks: its live and
// preview views rendering, the master meters shown and the window ticker running for 10 s. Beside
// it, in the same run, two bare video views of the same sizes fed 1280x720 frames at the same rate
// by a thread of their own.
// Figures: the main thread's busy fraction (CPU time over wall time; goal within 1.2x of the bare
// views'), frames replaced before they were drawn (goal under 1 % of those presented), and the
// window ticker's time per tick (goal under 1 % of its 66 ms period).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "corvane_app_bench.h"
#include "TestFolder.h"
#include "kaApp.h"
#include "kaDocumentController.h"
#include "kaVideoGlass.h"
#include "kaWindowMakers.h"
#include "kamWindowGlass.h"
#include "nws.h"
#include "uDialogOptions.h"
#include "uPhoenix.h"
#include "uResources.h"
#include "uSash.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "uwMedia.h"
#include "yCmdLine.h"
#include "kaGlass.h"
#include "yRecord.h"

namespace {

// Runs the application with a timed glass in place of the main window's own, then measures two
// phases of about ten seconds in the body of one run. The first pumps the main window with its
// live and preview views playing and takes CPU time, sink counters and tick times as differences
// from a start reading. The second stops those and feeds two bare views of the sizes recorded in
// the first, so the main window must be measured before the bare window can be built. Early
// failures leave the body through a string that is reported once the application has finished.
constexpr long kOutputWidth = 1280, kOutputHeight = 720;
constexpr int kSeconds = 10;

int64_t wall_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Counts the CPU time of the calling thread alone, so it must be called on the main thread; work
// done by the render thread never enters the busy fractions.
int64_t main_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The main window's glass with its ticker timed.
std::atomic<int64_t> g_tick_ns{0}, g_ticks{0};
class TimedMainGlass : public kamWindowGlass {
public:
    using kamWindowGlass::kamWindowGlass;
    // Wall time is taken around the base tick, so a tick that waits for a lock or is preempted
    // counts as longer than the CPU work it did.
    void Ticker_Tick() override {
        const int64_t t0 = wall_ns();
        kamWindowGlass::Ticker_Tick();
        g_tick_ns += wall_ns() - t0;
        ++g_ticks;
    }
};
uGlass* timed_main_glass(uPurse&, kaDocumentController* c, const kaWindowMakerArgs&) { return new TimedMainGlass(c); }

class MainWindowApp : public ScriptedBenchApp<MainWindowApp> {
public:
    uGlass* GlassOf(long window_id) const { return GlassOfWindow(window_id); }
    // A preview value of 1 gives half the output in each direction, 640x360; any other value gives
    // the full 1280x720.
    void OutputFrameSize(long* width, long* height, long preview) override {
        *width = preview == 1 ? kOutputWidth / 2 : kOutputWidth;
        *height = preview == 1 ? kOutputHeight / 2 : kOutputHeight;
    }
};

// The views' sizes the main window gave them.
struct MainWindowFigures {
    // Zero until the first phase reads the laid-out views; the bare window's description is built
    // from these values.
    int32_t live_w = 0, live_h = 0, preview_w = 0, preview_h = 0;
} g_main;

// The bare window's contents: nothing of its own.
class BareGlass : public kaGlass {
public:
    using kaGlass::kaGlass;
    void Setup() override {}
};

// Equal minimum and maximum pin each view to the given size, so the flow layout has no room to
// stretch or shrink it.
std::string bare_view(const char* name, int32_t w, int32_t h) {
    return std::string("<uVideoView name=\"") + name + "\" min_width=\"" + std::to_string(w) + "\" max_width=\"" +
           std::to_string(w) + "\" min_height=\"" + std::to_string(h) + "\" max_height=\"" + std::to_string(h) + "\" />";
}

// Opens a window of two bare video views of the main window's sizes; its id, or 0.
long open_bare_window(MainWindowApp& a, kaDocumentController& c, const TestFolder& home) {
    // The window is 20 larger than its contents each way: views of 640x360 and 320x180 side by
    // side give 980x380.
    const std::string xml =
        "<app><sash><uSash name=\"bare_sash\" /></sash><windows><window name=\"bare_win\" sash=\"bare_sash\" "
        "observer_handler=\"main\" title=\"Bare\"><rect left=\"0\" top=\"0\" width=\"" +
        std::to_string(g_main.live_w + g_main.preview_w + 20) + "\" height=\"" +
        std::to_string(std::max(g_main.live_h, g_main.preview_h) + 20) + "\" /></window></windows><gui>"
        "<uFlow name=\"bare_gui\" direction=\"h\">" +
        bare_view("live", g_main.live_w, g_main.live_h) + bare_view("preview", g_main.preview_w, g_main.preview_h) +
        "</uFlow></gui></app>";
    const std::string path = home.File("bare.xml");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
    std::fclose(f);
    // The file is closed before loading, so buffered text has been written out; a short write or a
    // nonzero load result ends in 0 before any window is opened.
    if (!written || a.Phoenix().Load(path.c_str(), "corvane") != 0) return 0;
    const long id = a.OpenGlassWindow("bare_gui", "bare_win", new BareGlass(*c.Purse()), 0);
    return id > 0 ? id : 0;
}

// Searches under the sash's read lock. Without a match the sizes stay untouched; a match of
// another type sets them but still returns null. The pointer is used after the lock is released,
// so the window must stay open meanwhile.
uwVideoView* video_view(uWindow* w, const char* name, int32_t* width, int32_t* height) {
    uSash* sash = w->Sash();
    sash->LockRead();
    uView* v = sash->RootView()->ChildByName(name, true);
    if (v) {
        *width = int32_t(v->Width());
        *height = int32_t(v->Height());
    }
    sash->UnlockRead();
    return dynamic_cast<uwVideoView*>(v);
}

void BM_MainWindow(benchmark::State& state) {
    TestFolder home;
    UseBenchHome(home);
    const kaWindowMaker* row = kaWindowMakers::Find("OpenMainWindow");
    const kaGlassFactory own = row ? row->glass : nullptr;
    // Must be set before the application runs, since the main window is made during that run; the
    // previous factory is put back after the loop.
    kaWindowMakers::SetGlass("OpenMainWindow", &timed_main_glass);
    for (auto _ : state) {
        MainWindowApp app;
        std::string failed;
        app.body = [&](MainWindowApp& a) {
            if (a.Documents().empty() || !a.Documents()[0]->MainWindowID()) {
                failed = "no main window";
                return;
            }
            kaDocumentController& c = *a.Documents()[0];
            auto* glass = dynamic_cast<kamWindowGlass*>(a.GlassOf(c.MainWindowID()));
            uWindow* w = a.WindowManager()->WindowByID(c.MainWindowID());
            if (!glass || !w || glass->VideoAttachResult() != 0) {
                failed = "the main window has no video";
                return;
            }
            glass->ShowPreview(true, true);
            glass->ShowMasterAudio(true, true);
            PumpUntilIdle(*a.WindowManager());
            uwVideoView* live = video_view(w, "kam_live_videoview", &g_main.live_w, &g_main.live_h);
            uwVideoView* preview = video_view(w, "kam_preview_videoview", &g_main.preview_w, &g_main.preview_h);
            if (!live || !preview) {
                failed = "no video views";
                return;
            }
            // The counters run on from earlier frames, so these readings are subtracted later to
            // leave only what the measured interval added.
            const auto l0 = live->Sink()->GetCounters(), p0 = preview->Sink()->GetCounters();
            g_tick_ns = 0;
            g_ticks = 0;
            // The cast comes before the multiplication because ten seconds is 10,000,000,000 ns,
            // too large for 32 bits.
            const int64_t wall0 = wall_ns(), cpu0 = main_cpu_ns(), end = wall0 + int64_t(kSeconds) * 1000000000;
            // The 1 ms sleep uses wall time but next to no CPU time, so the busy fraction reflects
            // pumping and not a spinning loop.
            while (wall_ns() < end) {
                PumpUntilIdle(*a.WindowManager());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const int64_t wall = wall_ns() - wall0, cpu = main_cpu_ns() - cpu0;
            const auto l = live->Sink()->GetCounters(), p = preview->Sink()->GetCounters();
            const double presented = double(l.presented - l0.presented + p.presented - p0.presented);
            const double busy = double(cpu) / double(wall);
            state.counters["main_busy_fraction"] = busy;
            state.counters["presented"] = presented;
            // Both views are summed: 3 frames replaced out of 600 presented gives 0.5.
            state.counters["replaced_percent"] =
                presented > 0 ? 100.0 * double(l.replaced - l0.replaced + p.replaced - p0.replaced) / presented : 0.0;
            state.counters["live_replaced"] = double(l.replaced - l0.replaced);
            state.counters["preview_replaced"] = double(p.replaced - p0.replaced);
            state.counters["ticks"] = double(g_ticks.load());
            // The period is in milliseconds, so 1e6 brings it to nanoseconds: at 66 ms, an average
            // tick of 330,000 ns gives 0.5. No ticks gives 0 instead of a division by zero.
            state.counters["ticker_percent_of_period"] =
                g_ticks > 0 ? 100.0 * double(g_tick_ns.load()) / double(g_ticks.load()) / (kamWindowGlass::kTickerPeriod * 1e6)
                            : 0.0;

            // The baseline: the main window idle (its tickers stopped), two bare views of the same
            // sizes given output-sized frames at the display rate by a thread of their own.
            glass->LiveGlass()->Stop();
            glass->PreviewGlass()->Stop();
            glass->Ticker_Stop();
            const long bare_id = open_bare_window(a, c, home);
            uWindow* bare = bare_id ? a.WindowManager()->WindowByID(bare_id) : nullptr;
            PumpUntilIdle(*a.WindowManager());
            int32_t bw = 0, bh = 0;
            uwVideoView* bare_live = bare ? video_view(bare, "live", &bw, &bh) : nullptr;
            uwVideoView* bare_preview = bare ? video_view(bare, "preview", &bw, &bh) : nullptr;
            if (!bare_live || !bare_preview) {
                failed = "no bare video views";
                return;
            }
            const auto bl0 = bare_live->Sink()->GetCounters(), bp0 = bare_preview->Sink()->GetCounters();
            // One unchanging frame serves both views. The thread borrows it, the flag and the view
            // pointers by reference, so it has to be joined before this scope ends.
            std::vector<uint32_t> frame(size_t(kOutputWidth) * kOutputHeight, 0xFF204080u);
            std::atomic<bool> done{false};
            std::thread render([&] {
                auto next = std::chrono::steady_clock::now();
                // 300 rounds at 33,333 µs last just under ten seconds and present 600 frames
                // across the two views.
                for (int n = 0; n < kSeconds * 30; ++n) {
                    for (uwVideoView* v : {bare_live, bare_preview})
                        v->Display()->Present(frame.data(), int32_t(kOutputWidth), int32_t(kOutputHeight),
                                              int32_t(kOutputWidth) * 4);
                    // The deadline moves on from the previous deadline and not from the current
                    // time, so a late wake-up shortens the next wait and the rate doesn't drift.
                    next += std::chrono::microseconds(33333);
                    std::this_thread::sleep_until(next);
                }
                done = true;
            });
            const int64_t bare_wall0 = wall_ns(), bare_cpu0 = main_cpu_ns();
            // Pumps and sleeps exactly as in the first phase, which keeps the two busy fractions
            // comparable.
            while (!done) {
                PumpUntilIdle(*a.WindowManager());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const int64_t bare_wall = wall_ns() - bare_wall0, bare_cpu = main_cpu_ns() - bare_cpu0;
            // Joined before the counters are read, and with no return since the thread started:
            // destroying a joinable thread would terminate the process.
            render.join();
            const auto bl = bare_live->Sink()->GetCounters(), bp = bare_preview->Sink()->GetCounters();
            const double bare_presented = double(bl.presented - bl0.presented + bp.presented - bp0.presented);
            state.counters["bare_replaced_percent"] =
                bare_presented > 0 ? 100.0 * double(bl.replaced - bl0.replaced + bp.replaced - bp0.replaced) / bare_presented : 0.0;
            const double bare_busy = double(bare_cpu) / double(bare_wall);
            state.counters["bare_busy_fraction"] = bare_busy;
            // Busy fractions of 0.06 and 0.05 give 1.2, the limit of the goal.
            state.counters["busy_ratio"] = bare_busy > 0 ? busy / bare_busy : 0.0;
            a.WindowManager()->CloseWindow(bare_id);
            PumpUntilIdle(*a.WindowManager());
        };
        RunBenchApp(app, home, true);
        if (!failed.empty()) state.SkipWithError(failed.c_str());
    }
    if (own) kaWindowMakers::SetGlass("OpenMainWindow", own);
}
// One iteration, because the body sets its own duration and the counters are overwritten on each
// pass. Real time is reported since the main thread sleeps through much of the run.
BENCHMARK(BM_MainWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

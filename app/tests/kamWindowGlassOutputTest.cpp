// The main window's outputs on a real document and real writers (the "Recording" test format,
// the "QuickTime" and "Windows Media" plug-ins) on the fixture's manual clocks: the toggles by
// configuration and state, lamps and live resizing, failures while writing and at start, and the
// statistics on a clock and a query of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "LoopbackListener.h"
#include "QuickTimeOutputs.h"
#include "QTRTSPServer.h"
#include "QTTestMedia.h"
#include "WindowHarness.h"
#include "foOutputAccessor.h"
#include "kaActions.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaExportPresetTable.h"
#include "kaLocalizedFormat.h"
#include "kaRenderTickers.h"
#include "kaVideoGlass.h"
#include "kaOutputSessions.h"
#include "kamWindowGlass.h"
#include "nws.h"
#include "uDialog.h"
#include "uWindow.h"
#include "uHiero.h"
#include "uMenuRecord.h"
#include "yTable.h"

namespace {

// The application keeping the output settings windows it was asked for and the last live
// resizing it was told.
class OutputWindowApp : public AppFixtureApp {
public:
    struct Opened {
        long kind, add_new;
        bool operator==(const Opened& o) const { return kind == o.kind && add_new == o.add_new; }
    };
    long OpenOutputWindow(kaDocumentController*, long kind, long add_new) override {
        std::lock_guard<std::mutex> hold(lock_);
        opened_.push_back({kind, add_new});
        return 0;
    }
    void LiveResizing(bool live) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            live_resizing_ = live ? 1 : 0;
        }
        kaApp::LiveResizing(live);
    }
    std::vector<Opened> TakeOpened() {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Opened> out;
        out.swap(opened_);
        return out;
    }
    // -1 before the first call.
    int LiveResizingNow() {
        std::lock_guard<std::mutex> hold(lock_);
        return live_resizing_;
    }

private:
    std::mutex lock_;
    std::vector<Opened> opened_;
    int live_resizing_ = -1;
};

// Alerts answered with button 1, their messages kept.
class OutputAlerts : public HarnessAnswers {
public:
    OutputAlerts() : HarnessAnswers(1) {}
};

constexpr const char* kRecPreset = "Window Rec";
constexpr const char* kQTPreset = "Window QT";
constexpr const char* kShippedWMPreset = "Windows Media broadcast 320x240 (350 kb/s)";
constexpr const char* kWMPreset = "Window WM";

// A Windows Media push output to a port of 127.0.0.1 where nothing listens.
yRecord* PushToClosedPort(int port) {
    yRecord* push = NewOutput(fo_output_streaming, "127.0.0.1:" + std::to_string(port), kWMPreset);
    foOutputAccessor a(push);
    a.SetStreamingAction(2);
    a.SetLocationOnServer("point");
    a.SetAutoRemovePushConnection(false);
    return push;
}

class kamWindowGlassOutputTest : public WindowHarness {
protected:
    void SetUp() override {
        WindowHarness::SetUp();
        ::symlink(CORVANE_TEST_PLUGIN_DIR "/fo_g_recording.so", (plugins + "/fo_g_recording.so").c_str());
        ::symlink(CORVANE_PLUGIN_DIR "/asfout.so", (plugins + "/asfout.so").c_str());
        app = std::make_unique<OutputWindowApp>();
    }
    OutputWindowApp& App() { return static_cast<OutputWindowApp&>(*app); }

    struct Main {
        AppFixtureApp& app;
        kaDocumentController& controller;
        uWindow* window;
        kamWindowGlass& glass;
        kaActions& actions;
    };
    // Runs body on the new document's main window, the test presets in the process's table and
    // alerts answered by alerts.
    void WithMain(OutputAlerts& alerts, const std::function<void(Main&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            nws::SetAnswerSource(&alerts);
            add_presets();
            ASSERT_FALSE(a.Documents().empty());
            kaDocumentController& c = *a.Documents()[0];
            uWindow* w = Window(a, c.MainWindowID());
            ASSERT_NE(nullptr, w);
            auto* g = dynamic_cast<kamWindowGlass*>(a.GlassOf(c.MainWindowID()));
            ASSERT_NE(nullptr, g);
            ASSERT_NE(nullptr, c.Actions());
            Pump(a);
            Main m{a, c, w, *g, *c.Actions()};
            body(m);
            // Nothing left running for the quit.
            m.glass.StopAllOutputs();
        }));
    }
    static void add_presets() {
        kaExportPresetTable* table = kaExportPresetTable::Default();
        yString format;
        if (table->FormatOfPreset(kRecPreset, format) != 0) {
            yRecord settings = RecordingSettings();
            ASSERT_EQ(0, table->AddPreset(kRecPreset, &settings, nullptr));
        }
        if (table->FormatOfPreset(kWMPreset, format) != 0) {
            // The shipped broadcast preset with a key frame every second, so a client is served
            // within a second of joining.
            yRecord settings;
            {
                yAutoCriticalRead hold(&table->Lock());
                yRecord* shipped = table->PresetByName(kShippedWMPreset);
                ASSERT_TRUE(shipped && shipped->HasChildren());
                settings.Copy(*shipped->Child(0), true, false);
            }
            for (unsigned long r = 0; r < settings.ChildCount(); ++r)
                for (unsigned long t = 0; t < settings.Child(r)->ChildCount(); ++t)
                    if (settings.Child(r)->Child(t)->ExistsName("wm_video_keyframeinterval"))
                        settings.Child(r)->Child(t)->SetInt32("wm_video_keyframeinterval", 1);
            ASSERT_EQ(0, table->AddPreset(kWMPreset, &settings, nullptr));
        }
        AddSmallQuickTimePreset(kQTPreset);
    }
    // The document's outputs list (null: none at all).
    static void SetOutputs(Main& m, yRecord* list) {
        kaDocument& d = *m.controller.Document();
        if (list) {
            d.SetAdvancedOutput(*list);
            delete list;
            return;
        }
        yTable& table = d.Table();
        yAutoCriticalWrite hold(&table.Lock());
        yRecord* advanced = table.GetRecord(d.AdvancedOutputRecord());
        ASSERT_NE(nullptr, advanced);
        while (advanced->ChildCount()) delete advanced->RemoveChild(0);
    }
    static bool Visible(uWindow* w, const char* view) {
        return WithView(w, view, [](uView* v) { return v && v->IsVisible(false); });
    }
    static std::string Title(uWindow* w, const char* view) {
        return WithView(w, view, [](uView* v) { return std::string(v ? v->AsCString('titl', "") : "<none>"); });
    }
    // The view's frame as "left,top right,bottom"; "" for a missing view.
    static std::string FrameOf(uWindow* w, const char* view) {
        return WithView(w, view, [](uView* v) {
            if (!v) return std::string();
            const yRect r = v->Frame();
            return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "," +
                   std::to_string(r.bottom);
        });
    }
    // Presses the button (1 OK, 2 cancel, 4 the third) of the alert window that came up over the
    // main window. False when none came up.
    static bool AnswerAlertWindow(Main& m, long button) {
        uWindow* dialog = nullptr;
        PumpUntil(m.app, [&] {
            uWindowManager& wm = *m.app.WindowManager();
            for (long i = wm.WindowCount() - 1; i >= 0 && !dialog; --i)
                if (uWindow* w = wm.WindowByIndex(i); w && w != m.window && w->Sash() &&
                                                     WithView(w, "btn_ok", [](uView* v) { return v != nullptr; }))
                    dialog = w;
            return dialog != nullptr;
        }, 5000);
        if (!dialog) return false;
        return Click(m.app, dialog, button == 1 ? "btn_ok" : button == 2 ? "btn_cancel" : "btn_other");
    }
    // Lamps and live resizing as the outputs run.
    void ExpectShown(Main& m, bool recording, bool broadcasting) {
        EXPECT_EQ(recording, Visible(m.window, "kam_recording_led"));
        EXPECT_EQ(broadcasting, Visible(m.window, "kam_broadcasting_led"));
        EXPECT_EQ(!recording && !broadcasting ? 1 : 0, App().LiveResizingNow());
    }
    // Ticks of the live program: the display clock drives the live video, each tick waited for
    // until the live ticker rendered it; the master clock (audio) follows it.
    bool Ticks(Main& m, int n) {
        kaTickerWatcher* live = m.glass.LiveGlass() && m.glass.LiveGlass()->RenderTickers()
                                    ? m.glass.LiveGlass()->RenderTickers()->video_ticker
                                    : nullptr;
        if (!live) return false;
        for (int i = 0; i < n; ++i) {
            const int64_t before = live->Counters().ticks;
            const int64_t reached = Step(display);
            if (reached < 0) return false;
            master.AdvanceTo(reached);
            if (!PumpUntil(m.app, [&] { return live->Counters().ticks > before; }, 2000)) return false;
        }
        return true;
    }
    // Ticks, each waited for in the recording's file (the manual clocks run faster than its
    // writer, whose queue drops what comes while it is full).
    bool TicksWritten(Main& m, int n, const std::string& file) {
        for (int i = 0; i < n; ++i) {
            const size_t before = RecordedFile(file).video_times.size();
            if (!Ticks(m, 1) || !WaitForLines(file, before + 1, 0)) return false;
        }
        return true;
    }
    // The recording's frames from index `from` on follow each other at 30 a second (timescale
    // 3000): none was dropped between them.
    static bool Consecutive(const std::string& file, size_t from) {
        const std::vector<int64_t> t = RecordedFile(file).video_times;
        for (size_t i = from + 1; i < t.size(); ++i)
            if (t[i] - t[i - 1] != 100) return false;
        return true;
    }
};

TEST_F(kamWindowGlassOutputTest, TogglesByConfigurationEnabledAndRunning) {
    OutputAlerts alerts;
    TestFolder out;
    enum Config { kNone, kDisabled, kEnabled };
    struct Case {
        const char* what;
        long kind;
        bool running_before;
        Config config;   // the document's outputs at the toggle
        std::vector<OutputWindowApp::Opened> opened;
        bool running_after;
    } cases[] = {
        {"no outputs: broadcast opens the settings", 1, false, kNone, {{0, 0}}, false},
        {"no outputs: recording opens the settings", 0, false, kNone, {{1, 0}}, false},
        {"none enabled: recording adds one", 0, false, kDisabled, {{1, 1}}, false},
        {"none enabled: broadcast adds one", 1, false, kDisabled, {{0, 1}}, false},
        {"enabled: recording starts", 0, false, kEnabled, {}, true},
        {"enabled: broadcast starts", 1, false, kEnabled, {}, true},
        {"running recording stops", 0, true, kEnabled, {}, false},
        {"running recording stops with its outputs gone", 0, true, kNone, {}, false},
        {"running broadcast stops with its outputs disabled", 1, true, kDisabled, {}, false},
    };
    WithMain(alerts, [&](Main& m) {
        ExpectShown(m, false, false);
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string file = out.File("toggle" + std::to_string(++n) + ".rec");
            auto outputs = [&](bool enabled) {
                auto* list = new yRecord("outputs");
                list->AddChild(NewOutput(fo_output_archive, file, kRecPreset, enabled));
                list->AddChild(NewOutput(fo_output_streaming, "toggle.example", kRecPreset, enabled));
                return list;
            };
            if (c.running_before) {
                SetOutputs(m, outputs(true));
                m.glass.ToggleOutput(c.kind);
                ASSERT_TRUE(m.actions.IsOutputKindRunning(int32_t(c.kind)));
            }
            SetOutputs(m, c.config == kNone ? nullptr : outputs(c.config == kEnabled));
            App().TakeOpened();
            bool alert = false;
            m.glass.ToggleOutput(c.kind, &alert);
            EXPECT_FALSE(alert);
            EXPECT_EQ(c.opened, App().TakeOpened());
            EXPECT_EQ(c.running_after, m.actions.IsOutputKindRunning(int32_t(c.kind)));
            EXPECT_FALSE(m.actions.IsOutputKindRunning(int32_t(1 - c.kind)));
            ExpectShown(m, c.kind == 0 && c.running_after, c.kind == 1 && c.running_after);
            m.glass.StopAllOutputs();
            EXPECT_FALSE(m.actions.HasRunningSession());
        }
        EXPECT_TRUE(alerts.Asked().empty());
    });
}

TEST_F(kamWindowGlassOutputTest, BothKindsLampsMenuItemsAndStopAll) {
    OutputAlerts alerts;
    TestFolder out;
    WithMain(alerts, [&](Main& m) {
        auto* list = new yRecord("outputs");
        list->AddChild(NewOutput(fo_output_archive, out.File("both.rec"), kRecPreset));
        list->AddChild(NewOutput(fo_output_streaming, "both.example", kRecPreset));
        SetOutputs(m, list);
        yRecord record_item, broadcast_item;
        auto items = [&](bool recording, bool broadcasting) {
            ASSERT_TRUE(m.glass.RebuildOutputMenuItem(record_item, "cmd_save_to_disk_toggle"));
            ASSERT_TRUE(m.glass.RebuildOutputMenuItem(broadcast_item, "cmd_broadcast_toggle"));
            EXPECT_STREQ(recording ? "menu_StopRecording" : "menu_StartRecording", record_item.AsCString('titl', ""));
            EXPECT_EQ(recording, record_item.AsBool('chk.', !recording));
            EXPECT_STREQ(broadcasting ? "menu_StopBroadcast" : "menu_StartBroadcast",
                         broadcast_item.AsCString('titl', ""));
            EXPECT_EQ(broadcasting, broadcast_item.AsBool('chk.', !broadcasting));
        };
        yRecord other;
        EXPECT_FALSE(m.glass.RebuildOutputMenuItem(other, "cmd_save"));
        items(false, false);
        m.glass.ToggleRecording();
        ExpectShown(m, true, false);
        items(true, false);
        m.glass.ToggleBroadcast();
        ExpectShown(m, true, true);
        items(true, true);
        EXPECT_TRUE(Ticks(m, 3));
        m.glass.ToggleRecording();
        ExpectShown(m, false, true);
        items(false, true);
        // both.rec exists now: the start asks first, and the harness keeps both.
        m.glass.ToggleRecording();
        ASSERT_TRUE(PumpUntil(m.app, [&] { return m.actions.IsOutputKindRunning(0); }));
        bool alert = true;
        m.glass.StopAllOutputs(&alert);
        EXPECT_FALSE(alert);
        EXPECT_FALSE(m.actions.HasRunningSession());
        ExpectShown(m, false, false);
        items(false, false);
    });
}

// The statistics on the test's clock and query: the first tick shows the time and the load only,
// then all four about once a second; frames a second over the session time between two polls,
// the data rate in kilobits in 64 bits; a failed query or an early tick changes nothing, a late
// tick shows time and load and puts the next second after it.
TEST_F(kamWindowGlassOutputTest, StatisticsTable) {
    OutputAlerts alerts;
    WithMain(alerts, [&](Main& m) {
        int64_t now = 0;
        kaOutputStatistics next;
        long answer = 0;
        int queries = 0;
        m.glass.SetStatisticsClock([&] { return now; });
        m.glass.SetStatisticsSource([&](kaOutputStatistics& s) {
            ++queries;
            s = next;
            return answer;
        });
        struct Row {
            const char* what;
            int64_t now;
            long answer;
            int64_t elapsed;
            const char* text;
            float frames, cpu;
            long bytes;
            bool queried;
            const char* time;
            const char* load;
            const char* fps;
            const char* rate;
        } rows[] = {
            {"first tick: time and load", 100000000, 0, 200000, "00:00:00", 6, 12.2f, 125000, true, "00:00:00",
             "CPU 12%", "", ""},
            {"half a second: nothing", 100500000, 0, 700000, "00:00:00", 9, 50, 1, false, "00:00:00", "CPU 12%", "",
             ""},
            {"one second: all four", 101000000, 0, 1200000, "00:00:01", 30, 20.4f, 125000, true, "00:00:01",
             "CPU 20%", "30.0 fps", "1000 kbit/s"},
            {"45 frames over 1.5 s of the session", 102030000, 0, 2700000, "00:00:02", 45, 33, 300000000, true,
             "00:00:02", "CPU 33%", "30.0 fps", "2400000 kbit/s"},
            {"a failed query", 103000000, -1, 3700000, "00:00:03", 30, 40, 1, true, "00:00:02", "CPU 33%",
             "30.0 fps", "2400000 kbit/s"},
            {"the next tick in time", 103040000, 0, 3740000, "00:00:03", 26, 41, 250000, true, "00:00:03", "CPU 41%",
             "25.0 fps", "2000 kbit/s"},
            {"a late tick: time and load", 104500000, 0, 5200000, "00:00:05", 44, 42, 1, true, "00:00:05", "CPU 42%",
             "25.0 fps", "2000 kbit/s"},
            {"resynchronised: a second after the late tick", 105000000, 0, 5700000, "00:00:05", 15, 43, 1, false,
             "00:00:05", "CPU 42%", "25.0 fps", "2000 kbit/s"},
            {"then all four again", 105510000, 0, 6200000, "00:00:06", 30, 44, 500, true, "00:00:06", "CPU 44%",
             "30.0 fps", "4 kbit/s"},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            now = r.now;
            answer = r.answer;
            next.elapsed = r.elapsed;
            next.elapsed_text = r.text;
            next.frames = r.frames;
            next.cpu_load = r.cpu;
            next.byte_rate = r.bytes;
            const int before = queries;
            m.glass.UpdateStatistics();
            EXPECT_EQ(r.queried, queries > before);
            EXPECT_EQ(r.time, Title(m.window, "kam_timeclock"));
            EXPECT_EQ(r.load, Title(m.window, "kam_cpu"));
            EXPECT_EQ(r.fps, Title(m.window, "kam_fps"));
            EXPECT_EQ(r.rate, Title(m.window, "kam_datarate"));
        }
        m.glass.SetStatisticsSource(nullptr);
        m.glass.SetStatisticsClock(nullptr);
    });
}

// Translations whose conversions do not take the values show their keys; the others still show.
TEST_F(kamWindowGlassOutputTest, StatisticsWithMismatchedTranslationsShowTheirKeys) {
    std::ifstream in(CORVANE_RSRC_DIR "/patois_corvane.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string patois = text.str();
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"%.1f fps", "%d fps"}, {"%ld kbit/s", "%s kbit/s"}}) {
        const size_t at = patois.find(from);
        ASSERT_NE(std::string::npos, at) << from;
        patois.replace(at, from.size(), to);
    }
    WriteResource("patois_corvane.xml", patois);
    OutputAlerts alerts;
    WithMain(alerts, [&](Main& m) {
        int64_t now = 50000000;
        m.glass.SetStatisticsClock([&] { return now; });
        m.glass.SetStatisticsSource([&](kaOutputStatistics& s) {
            s.elapsed = now;
            s.elapsed_text = "00:00:50";
            s.frames = 30;
            s.cpu_load = 7;
            s.byte_rate = 125000;
            return 0;
        });
        m.glass.UpdateStatistics();
        now += 1000000;
        m.glass.UpdateStatistics();
        EXPECT_EQ("00:00:50", Title(m.window, "kam_timeclock"));
        EXPECT_EQ("CPU 7%", Title(m.window, "kam_cpu"));
        EXPECT_EQ("output_fps", Title(m.window, "kam_fps"));
        EXPECT_EQ("output_datarate", Title(m.window, "kam_datarate"));
        m.glass.SetStatisticsSource(nullptr);
        m.glass.SetStatisticsClock(nullptr);
    });
}

// A session started after another shows time and load first again.
TEST_F(kamWindowGlassOutputTest, StatisticsStartOverWithANewSession) {
    OutputAlerts alerts;
    TestFolder out;
    WithMain(alerts, [&](Main& m) {
        auto* list = new yRecord("outputs");
        list->AddChild(NewOutput(fo_output_archive, out.File("again.rec"), kRecPreset));
        SetOutputs(m, list);
        std::atomic<int64_t> now{10000000};
        std::atomic<float> frames{30};
        m.glass.SetStatisticsClock([&] { return now.load(); });
        m.glass.SetStatisticsSource([&](kaOutputStatistics& s) {
            s.elapsed = now.load();
            s.elapsed_text = "00:00:10";
            s.frames = frames.load();
            s.byte_rate = 1000;
            return 0;
        });
        m.glass.ToggleRecording();
        m.glass.UpdateStatistics();
        now += 1000000;
        m.glass.UpdateStatistics();
        EXPECT_EQ("30.0 fps", Title(m.window, "kam_fps"));
        m.glass.ToggleRecording();
        // Stopped: nothing of the old session stays on screen.
        for (const char* view : {"kam_timeclock", "kam_cpu", "kam_fps", "kam_datarate"})
            EXPECT_EQ("", Title(m.window, view)) << view;
        // again.rec exists now: the start asks first, and the harness keeps both.
        m.glass.ToggleRecording();
        ASSERT_TRUE(PumpUntil(m.app, [&] { return m.actions.IsOutputKindRunning(0); }));
        now += 1000000;
        frames = 60;
        m.glass.UpdateStatistics();
        EXPECT_EQ("", Title(m.window, "kam_fps")) << "the new session's first poll is late";
        EXPECT_NE("", Title(m.window, "kam_timeclock"));
        now += 1000000;
        m.glass.UpdateStatistics();
        EXPECT_EQ("60.0 fps", Title(m.window, "kam_fps"));
        m.glass.ToggleRecording();
        m.glass.SetStatisticsSource(nullptr);
        m.glass.SetStatisticsClock(nullptr);
    });
}

// A run failing while writing: the prompt comes also when it closed the last output, the lamps
// and live resizing follow what still runs, and "edit" opens the settings of the failed kind, not
// of the last toggle.
TEST_F(kamWindowGlassOutputTest, FailuresWhileWritingPrompt) {
    struct Case {
        const char* what;
        bool with_archive;
        const char* stream;             // a streaming output's URL, or none
        std::vector<long> toggles;      // kinds started, in order
        const char* alert;
        bool recording_after, broadcasting_after;
        OutputWindowApp::Opened edit;
    } cases[] = {
        {"the only output, a recording, fails", false, nullptr, {0}, "alert:The output failed (error -36).", false,
         false, {1, 0}},
        {"a broadcast fails, the recording runs on", true, "failwrite5.example", {1, 0},
         "alert:wmv_server_unavailable", true, false, {0, 0}},
        {"a broadcast its server refuses, the recording runs on", true, "failwrite5-refused.example", {1, 0},
         "alert:The streaming server answered the output: \"Session Not Found\" (454).", true, false, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutputAlerts alerts;
        TestFolder out;
        const std::string kept = out.File("kept.rec");
        WithMain(alerts, [&](Main& m) {
            auto* list = new yRecord("outputs");
            list->AddChild(NewOutput(fo_output_archive, c.with_archive ? kept : out.File("failwrite5.rec"), kRecPreset));
            if (c.stream) list->AddChild(NewOutput(fo_output_streaming, c.stream, kRecPreset));
            SetOutputs(m, list);
            for (long kind : c.toggles) m.glass.ToggleOutput(kind);
            ExpectShown(m, true, c.stream != nullptr);
            for (int i = 0; i < 60 && alerts.Asked().empty(); ++i) {
                ASSERT_TRUE(Ticks(m, 1));
                PumpUntil(m.app, [&] { return !alerts.Asked().empty(); }, 50);
            }
            ASSERT_EQ((std::vector<std::string>{c.alert}), alerts.Asked());
            EXPECT_TRUE(PumpUntil(m.app, [&] {
                return Visible(m.window, "kam_recording_led") == c.recording_after &&
                       Visible(m.window, "kam_broadcasting_led") == c.broadcasting_after;
            }));
            EXPECT_EQ(c.recording_after, m.actions.IsOutputKindRunning(0));
            EXPECT_EQ(c.broadcasting_after, m.actions.IsOutputKindRunning(1));
            EXPECT_TRUE(PumpUntil(m.app, [&] { return m.actions.HasRunningSession() == c.recording_after; }));
            ExpectShown(m, c.recording_after, c.broadcasting_after);
            if (c.recording_after) {
                const size_t before = RecordedFile(kept).video_times.size();
                ASSERT_TRUE(TicksWritten(m, 5, kept)) << "the recording writes on";
                EXPECT_TRUE(Consecutive(kept, before)) << "every frame";
            }
            App().TakeOpened();
            EXPECT_EQ(0, m.glass.OutputAlert_Response('clos', 4)) << "not the output alert";
            EXPECT_EQ(1, m.glass.OutputAlert_Response(kamWindowGlass::kOutputErrorAlert, 1));
            EXPECT_TRUE(App().TakeOpened().empty());
            EXPECT_EQ(1, m.glass.OutputAlert_Response(kamWindowGlass::kOutputErrorAlert, 4));
            EXPECT_EQ((std::vector<OutputWindowApp::Opened>{c.edit}), App().TakeOpened());
        });
        TearDown();
        SetUp();
    }
}

// A QuickTime broadcast whose RTSP server closes the connection while it runs: the alert says so in
// the output's own words and names the stream's whole URL, as the start's alerts do.
TEST_F(kamWindowGlassOutputTest, ServerClosingABroadcastIsToldInItsOwnWords) {
    OutputAlerts alerts;
    std::atomic<bool> drop{false};
    // A recording server that asks for a keep-alive every second, and drops the connection at the
    // first request once told to.
    QTRTSPServer server([&](const QTRTSPRequest& request) {
        if (drop) {
            QTRTSPAnswer gone;
            gone.close = true;
            return gone;
        }
        QTRTSPAnswer answer = QTRTSPRecordingAnswer(request);
        const size_t at = answer.text.find("timeout=60");
        if (at != std::string::npos) answer.text.replace(at, 10, "timeout=2");
        return answer;
    });
    ASSERT_NE(0, server.Port());
    WithMain(alerts, [&](Main& m) {
        const std::string url = "127.0.0.1:" + std::to_string(server.Port());
        auto* list = new yRecord("outputs");
        list->AddChild(NewAnnouncedOutput(url, kQTPreset));
        SetOutputs(m, list);
        bool alert = false;
        m.glass.ToggleOutput(1, &alert);
        ASSERT_FALSE(alert) << alerts.Asked().back();
        ASSERT_TRUE(m.actions.IsOutputKindRunning(1));
        ASSERT_TRUE(Ticks(m, 5));
        drop = true;
        for (int i = 0; i < 300 && alerts.Asked().empty(); ++i) {
            ASSERT_TRUE(Ticks(m, 1));
            PumpUntil(m.app, [&] { return !alerts.Asked().empty(); }, 30);
        }
        ASSERT_EQ((std::vector<std::string>{"alert:output_connection_closed_by_server"}), alerts.Asked());
        // The window lists the alert once its dialog is up, just after the answer was asked for.
        ASSERT_TRUE(PumpUntil(m.app, [&] { return !m.glass.AlertsShown().empty(); }));
        const auto shown = m.glass.AlertsShown();
        EXPECT_NE(std::string::npos, shown.back().message2.find("rtsp://" + url + "/live.sdp")) << shown.back().message2;
        EXPECT_TRUE(PumpUntil(m.app, [&] { return !m.actions.HasRunningSession(); }));
        ExpectShown(m, false, false);
    });
}

// A recording's file moved or renamed while it recorded: the run's message carries where it is
// now to the alert, whose words name it; without a place, or for a file removed, the key's words.
TEST_F(kamWindowGlassOutputTest, AMovedRecordingIsToldWithItsPlace) {
    const struct {
        const char* key;
        const char* moved_to;
        const char* alert;
    } cases[] = {
        {"output_file_moved", "/v/b/main.mov",
         "alert:The output's file, or its folder, was moved or renamed while it recorded: the recording stopped. "
         "What it recorded is whole, now at /v/b/main.mov."},
        {"output_file_moved", nullptr, "alert:output_file_moved"},
        {"output_file_removed", nullptr, "alert:output_file_removed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alert);
        OutputAlerts alerts;
        WithMain(alerts, [&](Main& m) {
            yRecord message;
            message.SetInt32('what', int32_t(kaOutputRunErrorMessage));
            message.SetInt32('errc', -36);
            message.SetInt32('okin', fo_output_archive);
            message.SetCString(kaOutputFailureKey, c.key);
            if (c.moved_to) message.SetCString(kaOutputMovedToKey, c.moved_to);
            m.glass.OnStreamError(message);
            EXPECT_TRUE(PumpUntil(m.app, [&] { return !alerts.Asked().empty(); }));
            EXPECT_EQ((std::vector<std::string>{c.alert}), alerts.Asked());
        });
        TearDown();
        SetUp();
    }
}

// On the real writers: a test-format recording failing at its 30th frame beside a Windows Media
// broadcast pulled from 127.0.0.1: the prompt, the recording lamp off, the broadcast lamp on and
// the stream still served; "edit" opens the recording settings although the broadcast was
// toggled last.
TEST_F(kamWindowGlassOutputTest, FailingRecordingBesidePulledBroadcast) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "real-time encoding under a sanitizer";
#endif
    OutputAlerts alerts;
    TestFolder out;
    WithMain(alerts, [&](Main& m) {
        const int port = UnusedLoopbackPort();
        ASSERT_NE(0, port);
        auto* list = new yRecord("outputs");
        list->AddChild(NewOutput(fo_output_archive, out.File("failwrite30.rec"), kRecPreset));
        yRecord* pull = NewOutput(fo_output_streaming, "127.0.0.1", kWMPreset);
        foOutputAccessor a(pull);
        a.SetStreamingAction(4);
        a.SetAsfoutPullPort(port);
        a.SetMaxWMPullConnections(5);
        list->AddChild(pull);
        SetOutputs(m, list);
        bool alert = false;
        m.glass.ToggleRecording();
        m.glass.ToggleOutput(1, &alert);
        ASSERT_FALSE(alert) << (alerts.Asked().empty() ? "" : alerts.Asked().back());
        ExpectShown(m, true, true);
        for (int i = 0; i < 90 && alerts.Asked().empty(); ++i) {
            ASSERT_TRUE(Ticks(m, 1));
            PumpUntil(m.app, [&] { return !alerts.Asked().empty(); }, 30);
        }
        ASSERT_EQ((std::vector<std::string>{"alert:The output failed (error -36)."}), alerts.Asked());
        EXPECT_EQ(30u, RecordedFile(out.File("failwrite30.rec")).video_times.size());
        EXPECT_TRUE(PumpUntil(m.app, [&] { return !Visible(m.window, "kam_recording_led"); }));
        ExpectShown(m, false, true);
        EXPECT_FALSE(m.actions.IsOutputKindRunning(0));
        EXPECT_TRUE(m.actions.IsOutputKindRunning(1));
        // ffprobe reads the stream while the live program goes on (about real time).
        auto probe = std::async(std::launch::async, [port] {
            std::string text;
            RunProgram({"timeout", "20", "ffprobe", "-v", "error", "-analyzeduration", "1000000", "-show_entries", "stream=codec_name", "-of",
                        "csv=p=0", "http://127.0.0.1:" + std::to_string(port) + "/"},
                       &text);
            return text;
        });
        for (int i = 0; i < 900 && probe.wait_for(std::chrono::milliseconds(33)) != std::future_status::ready; ++i)
            ASSERT_TRUE(Ticks(m, 1));
        const std::string probed = probe.get();
        EXPECT_NE(std::string::npos, probed.find("wmv2")) << probed;
        EXPECT_TRUE(m.actions.IsOutputKindRunning(1));
        App().TakeOpened();
        EXPECT_EQ(1, m.glass.OutputAlert_Response(kamWindowGlass::kOutputErrorAlert, 4));
        EXPECT_EQ((std::vector<OutputWindowApp::Opened>{{1, 0}}), App().TakeOpened());
        m.glass.ToggleBroadcast();
        ExpectShown(m, false, false);
        EXPECT_EQ(1u, alerts.Asked().size());
    });
}

// A Windows Media push to a closed port of 127.0.0.1 fails its start with its text; the
// recording keeps writing.
TEST_F(kamWindowGlassOutputTest, RefusedPushKeepsTheRecording) {
    OutputAlerts alerts;
    TestFolder out;
    WithMain(alerts, [&](Main& m) {
        const int closed = UnusedLoopbackPort();
        ASSERT_NE(0, closed);
        const std::string file = out.File("push.rec");
        auto* list = new yRecord("outputs");
        list->AddChild(NewOutput(fo_output_archive, file, kRecPreset));
        list->AddChild(PushToClosedPort(closed));
        SetOutputs(m, list);
        m.glass.ToggleRecording();
        ASSERT_TRUE(TicksWritten(m, 5, file));
        bool alert = false;
        m.glass.ToggleOutput(1, &alert);
        EXPECT_TRUE(alert);
        EXPECT_EQ((std::vector<std::string>{"alert:wmv_server_push_cant_connect"}), alerts.Asked());
        ExpectShown(m, true, false);
        EXPECT_TRUE(m.actions.IsOutputKindRunning(0));
        const size_t before = RecordedFile(file).video_times.size();
        // It writes on, every frame.
        ASSERT_TRUE(TicksWritten(m, 10, file));
        EXPECT_TRUE(Consecutive(file, before));
        // "edit" opens the broadcast settings; stopping all raises nothing more.
        App().TakeOpened();
        m.glass.OutputAlert_Response(kamWindowGlass::kOutputErrorAlert, 4);
        EXPECT_EQ((std::vector<OutputWindowApp::Opened>{{0, 0}}), App().TakeOpened());
        alert = true;
        m.glass.StopAllOutputs(&alert);
        EXPECT_FALSE(alert);
        ExpectShown(m, false, false);
    });
}

// The broadcast toggles automation sends are answered with what came of them once it is in, the
// window going on meanwhile: a Windows Media push to a closed port fails in the alert's words; a
// QuickTime announce to a server that never answers, stopped meanwhile, fails in words of its own
// (its stop answered done, nothing told by an alert); a broadcast that starts and stops is done.
TEST_F(kamWindowGlassOutputTest, BroadcastTogglesOfAutomationAreAnsweredWithTheirOutcome) {
    OutputAlerts alerts;
    TestFolder out;
    QTRTSPServer silent(QTRTSPSilentAnswer);
    ASSERT_NE(0, silent.Port());
    WithMain(alerts, [&](Main& m) {
        // The handler's immediate answer ("" unless refused or failed at once) and its ticket.
        auto execute = [&](const char* command, uint64_t& ticket) {
            yString refused;
            bool failed = false;
            EXPECT_TRUE(m.window->Hiero_Execute(command, &refused, &failed, &ticket)) << command;
            return std::string(refused.CString());
        };
        struct Outcome {
            bool in = false, failed = false;
            std::string words;
        };
        auto outcome = [&](uint64_t ticket) {
            Outcome o;
            o.in = PumpUntil(m.app, [&] { return uHiero_Command::TakeAnswer(ticket, o.failed, o.words); }, 60000);
            return o;
        };
        uint64_t ticket = 0;

        // A push to a closed port.
        const int closed = UnusedLoopbackPort();
        ASSERT_NE(0, closed);
        auto* list = new yRecord("outputs");
        list->AddChild(PushToClosedPort(closed));
        SetOutputs(m, list);
        EXPECT_EQ("", execute("cmd_broadcast_toggle", ticket));
        ASSERT_NE(0u, ticket);
        Outcome o = outcome(ticket);
        ASSERT_TRUE(o.in) << "the push's start was never answered";
        EXPECT_TRUE(o.failed);
        EXPECT_EQ(0u, o.words.find(kaLocalized("wmv_server_push_cant_connect"))) << o.words;
        EXPECT_EQ((std::vector<std::string>{"alert:wmv_server_push_cant_connect"}), alerts.Asked());
        EXPECT_FALSE(m.actions.HasRunningSession());

        // An announce to a server that never answers, stopped while it waits.
        list = new yRecord("outputs");
        list->AddChild(NewAnnouncedOutput("127.0.0.1:" + std::to_string(silent.Port()), kQTPreset, 20000));
        SetOutputs(m, list);
        uint64_t start = 0, stop = 0;
        EXPECT_EQ("", execute("cmd_broadcast_toggle", start));
        ASSERT_NE(0u, start);
        ASSERT_TRUE(PumpUntil(m.app, [&] { return !silent.Requests().empty(); }, 30000)) << "the server was reached";
        EXPECT_EQ("", execute("cmd_broadcast_toggle", stop));
        EXPECT_EQ(0u, stop) << "the stop is done at once";
        o = outcome(start);
        ASSERT_TRUE(o.in) << "the start was never answered";
        EXPECT_TRUE(o.failed);
        EXPECT_EQ(kaLocalized("output_broadcast_stopped_before_start"), o.words);
        ASSERT_TRUE(PumpUntil(m.app, [&] { return m.glass.OutputsUnderWay() == 0; }));
        EXPECT_FALSE(m.actions.HasRunningSession());
        EXPECT_EQ(1u, alerts.Asked().size()) << alerts.Asked().back();

        // A broadcast that starts and stops.
        const std::string file = out.File("told.rec");
        list = new yRecord("outputs");
        list->AddChild(NewOutput(fo_output_archive, file, kRecPreset));
        list->AddChild(NewOutput(fo_output_streaming, "told.example", kRecPreset));
        SetOutputs(m, list);
        EXPECT_EQ("", execute("cmd_broadcast_toggle", ticket));
        o = outcome(ticket);
        ASSERT_TRUE(o.in);
        EXPECT_FALSE(o.failed) << o.words;
        EXPECT_TRUE(m.actions.IsOutputKindRunning(1));
        ASSERT_TRUE(Ticks(m, 1));
        ASSERT_TRUE(PumpUntil(m.app, [&] { return !m.actions.IsOutputKindStarting(1) && m.glass.OutputsUnderWay() == 0; }));
        EXPECT_EQ("", execute("cmd_broadcast_toggle", ticket));
        o = outcome(ticket);
        ASSERT_TRUE(o.in);
        EXPECT_FALSE(o.failed) << o.words;
        ASSERT_TRUE(PumpUntil(m.app, [&] { return !m.actions.HasRunningSession() && m.glass.OutputsUnderWay() == 0; }));
        EXPECT_EQ(1u, alerts.Asked().size()) << alerts.Asked().back();
    });
}

// A recording start whose unnumbered file exists asks first: "Keep Both" records beside it under
// the first free numbered name, "Replace" over it, "Cancel" not at all; a start automation asked
// for asks nobody and keeps it.
TEST_F(kamWindowGlassOutputTest, RecordingStartAsksBeforeReplacingAnEarlierOne) {
    const struct Case {
        const char* what;
        long answer;        // 0: started by automation, nothing asked
        bool starts;
        const char* file;   // where the take goes, relative to the output's file
        bool clicked;       // answered in the alert's window, as the operator does
    } cases[] = {
        {"keep both", uDialog::kAnswerOK, true, "_0", false},
        {"replace", uDialog::kAnswerOther, true, "", false},
        {"cancel", uDialog::kAnswerCancel, false, nullptr, false},
        {"automation", 0, true, "_0", false},
        {"keep both, clicked", uDialog::kAnswerOK, true, "_0", true},
        {"replace, clicked", uDialog::kAnswerOther, true, "", true},
    };
    OutputAlerts alerts;
    TestFolder out;
    WithMain(alerts, [&](Main& m) {
        // The lamp and its words where a first take, asked nothing, shows them.
        auto lamp = [&] {
            Pump(m.app);
            const yRect row = WithView(m.window, "kam_recording_row", [](uView* v) { return v ? v->Frame() : yRect(); });
            nws::Bitmap b;
            EXPECT_EQ(0, nws::Snapshot(static_cast<uWindow_nws*>(m.window)->Handle(), b));
            std::string pixels;
            for (int32_t y = row.top; y <= row.bottom; ++y)
                for (int32_t x = row.left; x <= row.right; ++x) pixels += std::to_string(b.Pixel(x, y) & 0xFFFFFFu) + " ";
            return std::make_tuple(FrameOf(m.window, "kam_recording_led"), FrameOf(m.window, "kam_recording_label"),
                                   pixels);
        };
        {
            auto* list = new yRecord("outputs");
            list->AddChild(NewOutput(fo_output_archive, out.File("first.rec"), kRecPreset));
            SetOutputs(m, list);
            m.glass.ToggleRecording();
            ASSERT_TRUE(PumpUntil(m.app, [&] { return m.actions.IsOutputKindRunning(0); }));
        }
        const auto first_take = lamp();
        ASSERT_TRUE(TicksWritten(m, 1, out.File("first.rec")));
        m.glass.ToggleRecording();
        ASSERT_FALSE(m.actions.HasRunningSession());
        EXPECT_NE("", std::get<0>(first_take));
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string base = out.File("take" + std::to_string(++n));
            std::ofstream(base + ".rec") << "earlier take\n";
            auto* list = new yRecord("outputs");
            list->AddChild(NewOutput(fo_output_archive, base + ".rec", kRecPreset));
            SetOutputs(m, list);
            const size_t asked = alerts.Asked().size();
            if (c.clicked) {
                // No answer given: the alert opens its window over the main window.
                HarnessAnswers none;
                nws::SetAnswerSource(&none);
                m.glass.ToggleRecording();
                const bool answered = AnswerAlertWindow(m, c.answer);
                nws::SetAnswerSource(&alerts);
                ASSERT_TRUE(answered);
                ASSERT_EQ(1u, none.Asked().size());
                EXPECT_EQ("alert:output_replace_recording", none.Asked().back());
            } else if (c.answer) {
                alerts.Button(c.answer);
                m.glass.ToggleRecording();
                ASSERT_TRUE(PumpUntil(m.app, [&] { return alerts.Asked().size() > asked; }));
                EXPECT_EQ("alert:output_replace_recording", alerts.Asked().back());
            } else {
                uHiero_Command::Scope automation;
                m.glass.ToggleRecording();
            }
            EXPECT_EQ(c.starts, PumpUntil(m.app, [&] { return m.actions.IsOutputKindRunning(0); }, c.starts ? 15000 : 300));
            if (!c.answer) {
                EXPECT_EQ(asked, alerts.Asked().size());
            }
            if (c.starts) {
                ASSERT_TRUE(TicksWritten(m, 3, base + c.file + ".rec"));
                EXPECT_TRUE(Visible(m.window, "kam_recording_led"));
                const auto take = lamp();
                EXPECT_EQ(std::get<0>(first_take), std::get<0>(take));
                EXPECT_EQ(std::get<1>(first_take), std::get<1>(take));
                EXPECT_TRUE(std::get<2>(first_take) == std::get<2>(take)) << "the lamp's row is painted otherwise";
                m.glass.ToggleRecording();
                EXPECT_FALSE(m.actions.HasRunningSession());
            }
            // The earlier take is there unless it was replaced; nothing else was made.
            std::ifstream earlier(base + ".rec");
            std::string first;
            std::getline(earlier, first);
            EXPECT_EQ(std::strcmp(c.file ? c.file : "-", "") != 0, first == "earlier take") << first;
            EXPECT_EQ(c.file && *c.file, std::filesystem::exists(base + "_0.rec"));
            EXPECT_FALSE(std::filesystem::exists(base + "_1.rec"));
        }
    });
}

// Toggles automation sends while an output starts (two sent together) stop it, and are answered
// as done: the output that starts goes on until its first frame is written and stops then, its
// file holding that frame; a broadcast whose start is under way stops once it is through. A toggle
// while a stop is under way is refused in words (it would start it again). The menu item offers
// the stop meanwhile and is dimmed only while the stop is under way.
TEST_F(kamWindowGlassOutputTest, TogglesWhileAnOutputStartsStopItAfterItsFirstFrame) {
    OutputAlerts alerts;
    TestFolder out;
    WithMain(alerts, [&](Main& m) {
        const std::string file = out.File("twice.rec");
        auto* list = new yRecord("outputs");
        list->AddChild(NewOutput(fo_output_archive, file, kRecPreset));
        list->AddChild(NewOutput(fo_output_streaming, "twice.example", kRecPreset));
        SetOutputs(m, list);
        // What automation is answered: "" when done, else the refusal's words.
        auto execute = [&](const char* command) {
            yString refused;
            EXPECT_TRUE(m.window->Hiero_Execute(command, &refused)) << command;
            return std::string(refused.CString());
        };
        auto item = [&](const char* command) {
            yRecord record;
            EXPECT_TRUE(m.glass.RebuildOutputMenuItem(record, command));
            return record;
        };
        auto dimmed = [&](const char* command) {
            yRecord record = item(command);
            return uMenuRecord(record).IsDimmed();
        };

        // The recording starts at once; the second toggle comes before its first frame and stops
        // it once that frame is written.
        EXPECT_EQ("", execute("cmd_save_to_disk_toggle"));
        EXPECT_EQ("", execute("cmd_save_to_disk_toggle"));
        EXPECT_TRUE(m.actions.IsOutputKindRunning(0));
        ASSERT_TRUE(TicksWritten(m, 1, file));
        ASSERT_TRUE(PumpUntil(m.app, [&] { return !m.actions.HasRunningSession() && m.glass.OutputsUnderWay() == 0; }));
        EXPECT_EQ(1u, RecordedFile(file).video_times.size());
        EXPECT_FALSE(dimmed("cmd_save_to_disk_toggle"));

        // The broadcast starts on the output thread: the second toggle comes while it is under way
        // and stops it once it is through, after its first frame.
        EXPECT_EQ("", execute("cmd_broadcast_toggle"));
        EXPECT_FALSE(dimmed("cmd_broadcast_toggle"));
        EXPECT_STREQ("menu_StopBroadcast", item("cmd_broadcast_toggle").AsCString(uMenuRecord::kTitle, ""));
        EXPECT_EQ("", execute("cmd_broadcast_toggle"));
        for (int i = 0; i < 50 && m.actions.HasRunningSession(); ++i) {
            ASSERT_TRUE(Ticks(m, 1));
            PumpUntil(m.app, [&] { return !m.actions.HasRunningSession(); }, 200);
        }
        ASSERT_TRUE(PumpUntil(m.app, [&] { return !m.actions.HasRunningSession() && m.glass.OutputsUnderWay() == 0; }));
        EXPECT_FALSE(m.actions.IsOutputKindRunning(1));

        // Once it runs, a stop under way refuses a toggle meanwhile: it would start it again.
        EXPECT_EQ("", execute("cmd_broadcast_toggle"));
        ASSERT_TRUE(PumpUntil(m.app, [&] { return m.actions.IsOutputKindRunning(1) && m.glass.OutputsUnderWay() == 0; }));
        ASSERT_TRUE(Ticks(m, 1));
        ASSERT_TRUE(PumpUntil(m.app, [&] { return !m.actions.IsOutputKindStarting(1); }));
        EXPECT_EQ("", execute("cmd_broadcast_toggle"));
        EXPECT_EQ(kaLocalized("output_broadcast_stopping"), execute("cmd_broadcast_toggle"));
        ASSERT_TRUE(
            PumpUntil(m.app, [&] { return !m.actions.HasRunningSession() && !dimmed("cmd_broadcast_toggle"); }));
        EXPECT_FALSE(m.actions.IsOutputKindRunning(1));
        EXPECT_TRUE(alerts.Asked().empty()) << alerts.Asked()[0];
    });
}

// On the "QuickTime" writer: 3 s of virtual time recorded give a movie of 90 frames; the
// statistics of the running session reach the window on its ticker.
TEST_F(kamWindowGlassOutputTest, RecordThreeSecondsOfQuickTime) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "real-time encoding under a sanitizer";
#endif
    OutputAlerts alerts;
    TestFolder out;
    WithMain(alerts, [&](Main& m) {
        const std::string movie = out.File("record.mov");
        auto* list = new yRecord("outputs");
        list->AddChild(NewOutput(fo_output_archive, movie, kQTPreset));
        SetOutputs(m, list);
        m.glass.ToggleRecording();
        ASSERT_TRUE(m.actions.IsOutputKindRunning(0)) << (alerts.Asked().empty() ? "" : alerts.Asked().back());
        // At the pace of the live program: the writer's pool of frames is small and drops what
        // comes while it is full.
        for (int i = 0; i < 90; ++i) {
            ASSERT_TRUE(Ticks(m, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
        // The window's ticker (on the window system's clock) polls the running session.
        EXPECT_TRUE(PumpUntil(m.app, [&] {
            nws::test::AdvanceClock(66);
            return !Title(m.window, "kam_timeclock").empty();
        }, 3000));
        EXPECT_EQ(0u, Title(m.window, "kam_cpu").rfind("CPU ", 0)) << Title(m.window, "kam_cpu");
        m.glass.ToggleRecording();
        EXPECT_FALSE(m.actions.HasRunningSession());
        EXPECT_TRUE(alerts.Asked().empty()) << alerts.Asked()[0];
        const int frames = std::atoi(Probe(movie, "v:0", "stream=nb_read_frames", true).c_str());
        EXPECT_NEAR(90, frames, 2);
    });
}

}  // namespace

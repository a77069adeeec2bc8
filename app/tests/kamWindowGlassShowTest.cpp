// The whole show as a user runs it: the document "crvd_tool show" writes, opened by the program
// headless on the manual clocks; Record from the menu bar, Broadcast by the Output menu's hot
// keys, the lamps and statistics, ffprobe pulling the broadcast while it runs; after the stop,
// ffprobe reads both recordings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "MainWindowFixture.h"
#include "QTTestMedia.h"
#include "kaActions.h"
#include "kaRenderTickers.h"
#include "kaVideoGlass.h"
#include "nws.h"

namespace {

class kamWindowGlassShowTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ::symlink(CORVANE_PLUGIN_DIR "/asfout.so", (plugins + "/asfout.so").c_str());
        media = Home().folder.File("media");
        document = Home().folder.File("show.crvd");
        std::string out;
        ASSERT_EQ(0, RunProgram({CRVD_TOOL_PATH, "show", document, media}, &out)) << out;
        const size_t at = out.find("broadcast: http://127.0.0.1:");
        ASSERT_NE(std::string::npos, at) << out;
        port = std::atoi(out.c_str() + at + std::strlen("broadcast: http://127.0.0.1:"));
        ASSERT_GT(port, 0) << out;
    }

    static nws::Hwnd HandleOf(Main& m) { return HandleOfWindow(m.app, m.controller.MainWindowID()); }
    // The index of the menu bar's menu of that title, -1 when none.
    static int MenuIndex(Main& m, const std::string& title) {
        const auto bar = nws::test::MenuBar(HandleOf(m));
        for (size_t i = 0; i < bar.size(); ++i)
            if (bar[i].text == title) return int(i);
        return -1;
    }
    // The item of that menu whose title starts with text, -1 when none.
    static int ItemIndex(Main& m, int menu, const std::string& text) {
        const auto items = nws::test::OpenMenu(HandleOf(m), menu);
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].text.rfind(text, 0) == 0) return int(i);
        return -1;
    }
    static bool Visible(uWindow* w, const char* view) {
        return WithView(w, view, [](uView* v) { return v && v->IsVisible(false); });
    }
    static std::string Title(uWindow* w, const char* view) {
        return WithView(w, view, [](uView* v) { return std::string(v ? v->AsCString('titl', "") : "<none>"); });
    }
    // One tick of the live program at about its own pace: the display clock steps, the master
    // clock follows, the window system's clock moves a frame on (its tickers poll the outputs).
    bool ShowTick(Main& m) {
        kaTickerWatcher* live = m.glass.LiveGlass() && m.glass.LiveGlass()->RenderTickers()
                                    ? m.glass.LiveGlass()->RenderTickers()->video_ticker
                                    : nullptr;
        if (!live) return false;
        const int64_t before = live->Counters().ticks;
        const int64_t reached = Step(display);
        if (reached < 0) return false;
        master.AdvanceTo(reached);
        if (!PumpUntil(m.app, [&] { return live->Counters().ticks > before; }, 2000)) return false;
        nws::test::AdvanceClock(33);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        Pump(m.app);
        return true;
    }
    bool ShowTicks(Main& m, int n) {
        for (int i = 0; i < n; ++i)
            if (!ShowTick(m)) return false;
        return true;
    }

    std::string media, document;
    int port = 0;
};

TEST_F(kamWindowGlassShowTest, RecordAndBroadcastTheShow) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "real-time encoding under a sanitizer";
#endif
    HarnessAnswers answers(1);
    int recorded_ticks = 0;
    std::string pulled;
    WithMain(
        [&](Main& m) {
            nws::SetAnswerSource(&answers);
            kaActions& actions = *m.controller.Actions();
            EXPECT_EQ(document, m.doc().FilePath().CString());
            // Record: Output > Start Recording by mouse.
            const int output = MenuIndex(m, "&Output");
            ASSERT_GE(output, 0);
            const int record = ItemIndex(m, output, "Start &Recording");
            ASSERT_GE(record, 0);
            nws::test::ChooseMenu(HandleOf(m), {output, record});
            EXPECT_TRUE(PumpUntil(m.app, [&] { return actions.IsOutputKindRunning(0); }))
                << (answers.Asked().empty() ? "" : answers.Asked().back());
            // Broadcast: Alt+O, B.
            nws::test::Activate(HandleOf(m));
            for (auto [key, mods] : {std::pair<char, uint32_t>{'O', nws::kMkAlt}, {'B', 0u}}) {
                nws::test::KeyDown(uint32_t(key), mods);
                nws::test::KeyUp(uint32_t(key), mods);
            }
            EXPECT_TRUE(PumpUntil(m.app, [&] { return actions.IsOutputKindRunning(1); }))
                << (answers.Asked().empty() ? "" : answers.Asked().back());
            EXPECT_TRUE(PumpUntil(m.app, [&] {
                return Visible(m.window, "kam_recording_led") && Visible(m.window, "kam_broadcasting_led");
            }));
            // The menu says so.
            EXPECT_GE(ItemIndex(m, output, "Stop &Recording"), 0);
            EXPECT_GE(ItemIndex(m, output, "Stop &Broadcast"), 0);

            // A second and a half of the show: the statistics show all four.
            ASSERT_TRUE(ShowTicks(m, 45));
            recorded_ticks += 45;
            EXPECT_TRUE(PumpUntil(m.app, [&] {
                if (!Title(m.window, "kam_fps").empty()) return true;
                ShowTick(m);
                ++recorded_ticks;
                return false;
            }, 5000));
            const std::string fps = Title(m.window, "kam_fps");
            EXPECT_NE(std::string::npos, fps.find(" fps")) << fps;
            EXPECT_GT(std::atof(fps.c_str()), 10.0) << fps;
            EXPECT_FALSE(Title(m.window, "kam_timeclock").empty());
            EXPECT_EQ(0u, Title(m.window, "kam_cpu").rfind("CPU ", 0)) << Title(m.window, "kam_cpu");
            EXPECT_NE(std::string::npos, Title(m.window, "kam_datarate").find("kbit/s"));

            // ffprobe pulls the broadcast while the show goes on.
            auto probe = std::async(std::launch::async, [this] {
                std::string text;
                RunProgram({"timeout", "20", "ffprobe", "-v", "error", "-analyzeduration", "1000000", "-show_entries",
                            "stream=codec_name", "-of", "csv=p=0", "http://127.0.0.1:" + std::to_string(port) + "/"},
                           &text);
                return text;
            });
            for (int i = 0; i < 900 && probe.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i) {
                ASSERT_TRUE(ShowTick(m));
                ++recorded_ticks;
            }
            pulled = probe.get();

            // Stop both from the menu bar.
            for (const char* item : {"Stop &Broadcast", "Stop &Recording"}) {
                const int at = ItemIndex(m, output, item);
                ASSERT_GE(at, 0) << item;
                nws::test::ChooseMenu(HandleOf(m), {output, at});
                Pump(m.app);
            }
            EXPECT_TRUE(PumpUntil(m.app, [&] { return !actions.HasRunningSession(); }));
            EXPECT_TRUE(PumpUntil(m.app, [&] {
                return !Visible(m.window, "kam_recording_led") && !Visible(m.window, "kam_broadcasting_led");
            }));
            EXPECT_TRUE(answers.Asked().empty()) << answers.Asked().front();
            nws::SetAnswerSource(nullptr);
        },
        {document.c_str()});
    EXPECT_NE(std::string::npos, pulled.find("wmv2")) << pulled;
    EXPECT_NE(std::string::npos, pulled.find("wmav2")) << pulled;
    // Both files: their codecs and 30 frames a second of the time recorded.
    struct File {
        const char* name;
        const char* video;
        const char* audio;
    } const files[] = {{"show.mov", "h264", "aac"}, {"show.wmv", "wmv2", "wmav2"}};
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = media + "/" + f.name;
        EXPECT_EQ(f.video, Probe(path, "v:0", "stream=codec_name"));
        EXPECT_EQ(f.audio, Probe(path, "a:0", "stream=codec_name"));
        const int frames = std::atoi(Probe(path, "v:0", "stream=nb_read_frames", true).c_str());
        EXPECT_NEAR(30.0, frames * 30.0 / recorded_ticks, 2.0) << frames << " frames of " << recorded_ticks << " ticks";
    }
}

}  // namespace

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
#include <tuple>
#include <utility>
#include <vector>

#include "MainWindowFixture.h"
#include "QTTestMedia.h"
#include "foFiles.h"
#include "foMovie.h"
#include "kaActions.h"
#include "kaRenderTickers.h"
#include "kaVideoGlass.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kamLayerGlass.h"
#include "kamShotGridSource.h"
#include "kamState.h"
#include "neDisplayDevice.h"
#include "nws.h"
#include "uMenuRecord.h"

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

    // The window's picture (the backing store after painting).
    static nws::Bitmap WindowPicture(Main& m) {
        nws::Bitmap b;
        EXPECT_EQ(0, nws::Snapshot(HandleOf(m), b));
        return b;
    }
    static yRect FrameOf(uWindow* w, const char* view) {
        return WithView(w, view, [](uView* v) { return v ? v->Frame() : yRect(); });
    }
    static uint32_t CentreOf(const nws::Bitmap& b, const yRect& r) {
        return b.Pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2) & 0xFFFFFFu;
    }
    static bool Near(uint32_t a, uint32_t b, int tolerance = 12) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
        return true;
    }
    // One display tick drawn by both views and painted: the window's picture then.
    nws::Bitmap Frame(Main& m) {
        auto* live = dynamic_cast<neDisplayVideoDevice*>(m.glass.LiveGlass()->Device());
        auto* preview = dynamic_cast<neDisplayVideoDevice*>(m.glass.PreviewGlass()->Device());
        EXPECT_TRUE(live && preview);
        if (!live || !preview) return nws::Bitmap();
        const int64_t l = live->PresentedCount(), p = preview->PresentedCount();
        const int64_t reached = Step(display);
        EXPECT_GE(reached, 0);
        master.AdvanceTo(reached);
        EXPECT_TRUE(PumpUntil(m.app, [&] { return live->PresentedCount() > l && preview->PresentedCount() > p; }, 2000));
        ++frames_shown;
        if (paced) {
            // About the live program's own pace, the window system's clock along (its tickers
            // poll the outputs): the writers' pools are small and drop what comes while full.
            nws::test::AdvanceClock(33);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        Pump(m.app);
        return WindowPicture(m);
    }
    // The centre of a recording's picture at a time (seconds) as 0xRRGGBB; 0xFF000000 when none.
    static uint32_t RecordedCentre(const std::string& path, double seconds) {
        std::string rgb;
        RunProgram({"ffmpeg", "-v", "error", "-i", path, "-ss", std::to_string(seconds), "-frames:v", "1", "-vf",
                    "scale=16:16", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                   &rgb);
        if (rgb.size() < 16 * 16 * 3) return 0xFF000000u;
        const size_t at = (8 * 16 + 8) * 3;
        return uint32_t(uint8_t(rgb[at])) << 16 | uint32_t(uint8_t(rgb[at + 1])) << 8 | uint8_t(rgb[at + 2]);
    }
    // A recording's picture at a time as raw bytes (16 x 16), to compare two times.
    static std::string RecordedPicture(const std::string& path, double seconds) {
        std::string rgb;
        RunProgram({"ffmpeg", "-v", "error", "-i", path, "-ss", std::to_string(seconds), "-frames:v", "1", "-vf",
                    "scale=16:16", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                   &rgb);
        return rgb;
    }
    // The shot asset of that name.
    static long ShotNamed(Main& m, const char* name) {
        kaAssetManager& assets = *m.doc().Assets();
        std::vector<int32_t> ids;
        assets.AssetIDs(0, ids);
        for (int32_t id : ids) {
            yRecord a;
            if (assets.GetAsset(id, a) == 0 && a.AsInt32(kkaAssetMediaType, 0) == kkaShot &&
                std::strcmp(a.AsCString(kkaAssetName, ""), name) == 0)
                return id;
        }
        return 0;
    }
    // A click on the shot's row of the layer lists as the flow grid gives it (the row selected
    // in the source, then 'selC').
    static bool ClickShot(Main& m, long shot) {
        kamLayerGlass* lists = m.glass.LayerLists();
        if (!lists) return false;
        const long row = m.doc().Assets()->IndexOfAsset(lists->ShotView(), shot);
        if (row < 0) return false;
        return Input(m.app, m.window, "kam_gridflow", [&](uView& v) {
            lists->Source()->Select_DeselectAll();
            lists->Source()->Select_Row(row, true);
            v.SetInt32('selC', int32_t(row), 1);
        });
    }
    // The command the window's key map binds to the key ("F5", "KP_Enter"), run as the key runs it.
    static bool Key(Main& m, const std::string& key) {
        yRecord keymap;
        if (m.window->Keymap_Get(keymap) != 0) return false;
        std::function<const yRecord*(const yRecord&)> find = [&](const yRecord& r) -> const yRecord* {
            for (unsigned long i = 0; i < r.ChildCount(); ++i) {
                if (key == r.Child(i)->AsCString("linux", "")) return r.Child(i);
                if (const yRecord* deeper = find(*r.Child(i))) return deeper;
            }
            return nullptr;
        };
        const yRecord* k = find(keymap);
        if (!k) return false;
        m.window->Cmd_Execute(k->AsCString("command", k->AsCString('cmd.', "")));
        Pump(m.app);
        return true;
    }
    // A mouse click at the centre of a view, or on a popup that opens its menu (at the right
    // edge: a button-look popup's face presses the button), with the item the user picks.
    static void ClickView(Main& m, const char* view, std::optional<int> popup_item = std::nullopt) {
        const yRect r = FrameOf(m.window, view);
        if (popup_item) nws::test::QueuePopupAnswer(std::vector<int>{*popup_item});
        const int32_t x = popup_item ? r.right - 3 : (r.left + r.right) / 2;
        nws::test::Click(HandleOf(m), nws::Point{x, (r.top + r.bottom) / 2});
        Pump(m.app);
    }

    std::string media, document;
    int port = 0;
    bool paced = false;
    int frames_shown = 0;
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
            PressKeys(HandleOf(m), {{'O', nws::kMkAlt}, {'B', 0u}});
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

// The switching of the show: a pick goes to the preview while live stays, a fade from the
// second transition button at the fast speed mixes half-way at half its length, the show keys
// step to the next shot and cut it live within two frames, and the clip plays.
TEST_F(kamWindowGlassShowTest, SwitchTheShow) {
    HarnessAnswers answers(1);
    WithMain(
        [&](Main& m) {
            nws::SetAnswerSource(&answers);
            kaDocument& d = m.doc();
            // The preview pane and autolive off, from the menu bar.
            const int view = MenuIndex(m, "&View"), sw = MenuIndex(m, "&Switch");
            ASSERT_GE(view, 0);
            ASSERT_GE(sw, 0);
            for (auto [menu, item] : {std::pair<int, const char*>{view, "&Preview"}, {sw, "&Auto Live"}}) {
                const int at = ItemIndex(m, menu, item);
                ASSERT_GE(at, 0) << item;
                nws::test::ChooseMenu(HandleOf(m), {menu, at});
                Pump(m.app);
            }
            EXPECT_TRUE(PumpUntil(m.app, [&] { return !d.IsAutoLive(); }));
            const yRect live = FrameOf(m.window, "kam_live_videoview"), preview = FrameOf(m.window, "kam_preview_videoview");
            ASSERT_GT(live.Width(), 8);
            ASSERT_GT(preview.Width(), 8);
            const long red = ShotNamed(m, "red.png"), green = ShotNamed(m, "green.png"), blue = ShotNamed(m, "blue.png"),
                       clip = ShotNamed(m, "clip.wmv");
            ASSERT_TRUE(red && green && blue && clip);
            // The program's format lookup gives the clip to the Windows Media plug-in before the
            // QuickTime one (which reads such files too).
            foMovie* movie = nullptr;
            ASSERT_EQ(0, foFiles::LoadFile((media + "/clip.wmv").c_str(), &movie));
            EXPECT_STREQ("Windows Media", movie->FormatName());
            movie->Release();
            // The program took each layer's first shot live as it opened the document.
            nws::Bitmap b;
            for (int i = 0; i < 30 && !Near(CentreOf(b = Frame(m), live), 0xFF0000u); ++i) {}
            EXPECT_TRUE(Near(CentreOf(b, live), 0xFF0000u)) << std::hex << CentreOf(b, live);

            // Green's row: the preview shows it, live stays red.
            ASSERT_TRUE(ClickShot(m, green));
            for (int i = 0; i < 30 && !Near(CentreOf(b = Frame(m), preview), 0x00FF00u); ++i) {}
            EXPECT_TRUE(Near(CentreOf(b, preview), 0x00FF00u)) << std::hex << CentreOf(b, preview);
            EXPECT_TRUE(Near(CentreOf(b, live), 0xFF0000u)) << std::hex << CentreOf(b, live);

            // "Smooth" from the second transition button's popup, the fast speed from its popup.
            const kamState buttons = d.KamState().TransitionsRecord();
            yRecord list;
            ASSERT_EQ(0, buttons.CopyTransitionButton(1, list));
            const uMenuRecord menu(list);
            int smooth = -1;
            for (unsigned long i = 0; i < list.ChildCount(); ++i)
                if (std::string(menu.Item_Title(long(i))) == "Smooth") smooth = int(i);
            ASSERT_GE(smooth, 0);
            ClickView(m, "trans_pop_1", smooth);
            EXPECT_TRUE(PumpUntil(m.app, [&] { return buttons.CurrentButton(-1) == 1; }));
            EXPECT_EQ(smooth, buttons.TransitionButtonSelection(1));
            ClickView(m, "kam_duration", 3);
            EXPECT_TRUE(PumpUntil(m.app, [&] {
                return WithView(m.window, "kam_duration", [](uView* v) { return v && v->AsInt32('sele', -1) == 3; });
            }));
            // Go: half-way at half of the fade's ten frames, then green.
            int32_t takes = TakeCounter(d);
            ClickView(m, "kam_go");
            ASSERT_TRUE(PumpUntil(m.app, [&] { return TakeCounter(d) > takes; }));
            std::vector<uint32_t> fade;
            for (int i = 0; i < 14; ++i) fade.push_back(CentreOf(Frame(m), live));
            std::string seen;
            for (uint32_t c : fade) {
                char text[12];
                std::snprintf(text, sizeof text, " %06x", c);
                seen += text;
            }
            EXPECT_TRUE(Near(fade[4], 0x808000u, 40)) << seen;
            EXPECT_TRUE(Near(fade[0], 0xFF0000u, 60) && !Near(fade[0], 0x00FF00u, 60)) << seen;
            EXPECT_TRUE(Near(fade[13], 0x00FF00u)) << seen;

            // The next-shot key to blue (the preview), the cut button's key, the Go key: blue live
            // within two frames.
            ASSERT_TRUE(Key(m, "F5"));
            for (int i = 0; i < 30 && !Near(CentreOf(b = Frame(m), preview), 0x0000FFu); ++i) {}
            EXPECT_TRUE(Near(CentreOf(b, preview), 0x0000FFu)) << std::hex << CentreOf(b, preview);
            ASSERT_TRUE(Key(m, "F1"));
            EXPECT_TRUE(PumpUntil(m.app, [&] { return buttons.CurrentButton(-1) == 0; }));
            takes = TakeCounter(d);
            ASSERT_TRUE(Key(m, "F12"));
            ASSERT_TRUE(PumpUntil(m.app, [&] { return TakeCounter(d) > takes; }));
            const uint32_t first = CentreOf(Frame(m), live), second = CentreOf(Frame(m), live);
            EXPECT_TRUE(Near(first, 0x0000FFu) || Near(second, 0x0000FFu)) << std::hex << first << " " << second;

            // The clip the same way (its middle is the red of its upper half): its frames move.
            ASSERT_TRUE(Key(m, "F5"));
            for (int i = 0; i < 30 && !Near(CentreOf(b = Frame(m), preview), 0xFF0000u); ++i) {}
            EXPECT_TRUE(Near(CentreOf(b, preview), 0xFF0000u)) << std::hex << CentreOf(b, preview);
            takes = TakeCounter(d);
            ASSERT_TRUE(Key(m, "F12"));
            ASSERT_TRUE(PumpUntil(m.app, [&] { return TakeCounter(d) > takes; }));
            for (int i = 0; i < 30 && !Near(CentreOf(b = Frame(m), live), 0xFF0000u); ++i) {}
            EXPECT_TRUE(Near(CentreOf(b, live), 0xFF0000u)) << std::hex << CentreOf(b, live);
            long moved = 0;
            for (int i = 0; i < 10; ++i) {
                const nws::Bitmap next = Frame(m);
                long changed = 0;
                for (int32_t y = live.top; y <= live.bottom; ++y)
                    for (int32_t x = live.left; x <= live.right; ++x) changed += b.Pixel(x, y) != next.Pixel(x, y);
                moved += changed > 0;
                b = next;
            }
            // The clip's frames move (its decoder runs beside the ticks: a tick may show a frame again).
            EXPECT_GE(moved, 5) << "frames of ten that differ from the one before";
            EXPECT_TRUE(answers.Asked().empty()) << answers.Asked().front();
            nws::SetAnswerSource(nullptr);
        },
        {document.c_str()});
}

// The whole show in one run: recording and broadcasting while the show switches; a client pulls
// the stream at the start, a second one joins after the blue take and decodes two seconds without
// an error; afterwards both recordings show red, the mix, green, blue and the moving clip at the
// times of the takes, at 30 frames a second of the time recorded.
TEST_F(kamWindowGlassShowTest, TheWholeShow) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "real-time encoding under a sanitizer";
#endif
    HarnessAnswers answers(1);
    std::string first_client, second_client;
    int second_status = -1;
    // Frames counted from the start of the recording (frame n is at (n - 1) / 30 s in the files).
    int red_at = 0, mix_at = 0, green_at = 0, blue_at = 0, clip_at = 0, recorded = 0;
    WithMain(
        [&](Main& m) {
            nws::SetAnswerSource(&answers);
            kaDocument& d = m.doc();
            kaActions& actions = *m.controller.Actions();
            const int view = MenuIndex(m, "&View"), sw = MenuIndex(m, "&Switch"), output = MenuIndex(m, "&Output");
            ASSERT_TRUE(view >= 0 && sw >= 0 && output >= 0);
            for (auto [menu, item] : {std::pair<int, const char*>{view, "&Preview"}, {sw, "&Auto Live"}}) {
                const int at = ItemIndex(m, menu, item);
                ASSERT_GE(at, 0) << item;
                nws::test::ChooseMenu(HandleOf(m), {menu, at});
                Pump(m.app);
            }
            ASSERT_TRUE(PumpUntil(m.app, [&] { return !d.IsAutoLive(); }));
            const yRect live = FrameOf(m.window, "kam_live_videoview"), preview = FrameOf(m.window, "kam_preview_videoview");
            const long green = ShotNamed(m, "green.png");
            ASSERT_NE(0, green);
            nws::Bitmap b;
            for (int i = 0; i < 30 && !Near(CentreOf(b = Frame(m), live), 0xFF0000u); ++i) {}
            ASSERT_TRUE(Near(CentreOf(b, live), 0xFF0000u)) << std::hex << CentreOf(b, live);

            // Record by the menu bar, broadcast by the Output menu's keys.
            const int record = ItemIndex(m, output, "Start &Recording");
            ASSERT_GE(record, 0);
            nws::test::ChooseMenu(HandleOf(m), {output, record});
            ASSERT_TRUE(PumpUntil(m.app, [&] { return actions.IsOutputKindRunning(0); }))
                << (answers.Asked().empty() ? "" : answers.Asked().back());
            PressKeys(HandleOf(m), {{'O', nws::kMkAlt}, {'B', 0u}});
            ASSERT_TRUE(PumpUntil(m.app, [&] { return actions.IsOutputKindRunning(1); }))
                << (answers.Asked().empty() ? "" : answers.Asked().back());
            EXPECT_TRUE(Visible(m.window, "kam_recording_led") && Visible(m.window, "kam_broadcasting_led"));
            paced = true;
            frames_shown = 0;
            const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
            auto probe = std::async(std::launch::async, [url] {
                std::string text;
                RunProgram({"timeout", "20", "ffprobe", "-v", "error", "-analyzeduration", "1000000", "-show_entries",
                            "stream=codec_name", "-of", "csv=p=0", url},
                           &text);
                return text;
            });
            // Red for a second and a half: the statistics show all four.
            for (int i = 0; i < 45; ++i) Frame(m);
            EXPECT_TRUE(PumpUntil(m.app, [&] {
                Frame(m);
                return !Title(m.window, "kam_fps").empty();
            }, 5000));
            EXPECT_NE(std::string::npos, Title(m.window, "kam_fps").find(" fps")) << Title(m.window, "kam_fps");
            red_at = frames_shown - 5;

            // Green's row; Smooth from the second button's popup; the fast speed; Go.
            ASSERT_TRUE(ClickShot(m, green));
            for (int i = 0; i < 30 && !Near(CentreOf(b = Frame(m), preview), 0x00FF00u); ++i) {}
            EXPECT_TRUE(Near(CentreOf(b, live), 0xFF0000u)) << std::hex << CentreOf(b, live);
            const kamState buttons = d.KamState().TransitionsRecord();
            yRecord list;
            ASSERT_EQ(0, buttons.CopyTransitionButton(1, list));
            const uMenuRecord menu(list);
            int smooth = -1;
            for (unsigned long i = 0; i < list.ChildCount(); ++i)
                if (std::string(menu.Item_Title(long(i))) == "Smooth") smooth = int(i);
            ASSERT_GE(smooth, 0);
            ClickView(m, "trans_pop_1", smooth);
            ClickView(m, "kam_duration", 3);
            EXPECT_TRUE(PumpUntil(m.app, [&] {
                return WithView(m.window, "kam_duration", [](uView* v) { return v && v->AsInt32('sele', -1) == 3; });
            }));
            int32_t takes = TakeCounter(d);
            ClickView(m, "kam_go");
            ASSERT_TRUE(PumpUntil(m.app, [&] { return TakeCounter(d) > takes; }));
            std::vector<uint32_t> fade;
            for (int i = 0; i < 14; ++i) fade.push_back(CentreOf(Frame(m), live));
            mix_at = frames_shown - 14 + 5;
            green_at = frames_shown + 5;
            EXPECT_TRUE(Near(fade[4], 0x808000u, 40)) << std::hex << fade[4];
            EXPECT_TRUE(Near(fade[13], 0x00FF00u)) << std::hex << fade[13];
            for (int i = 0; i < 10; ++i) Frame(m);

            // Next shot, cut, Go by their keys: blue within two frames.
            ASSERT_TRUE(Key(m, "F5"));
            for (int i = 0; i < 30 && !Near(CentreOf(b = Frame(m), preview), 0x0000FFu); ++i) {}
            ASSERT_TRUE(Key(m, "F1"));
            takes = TakeCounter(d);
            ASSERT_TRUE(Key(m, "F12"));
            ASSERT_TRUE(PumpUntil(m.app, [&] { return TakeCounter(d) > takes; }));
            const uint32_t one = CentreOf(Frame(m), live), two = CentreOf(Frame(m), live);
            EXPECT_TRUE(Near(one, 0x0000FFu) || Near(two, 0x0000FFu)) << std::hex << one << " " << two;
            blue_at = frames_shown + 5;
            // A second client joins now and decodes two seconds without an error.
            auto join = std::async(std::launch::async, [url] {
                std::string text;
                const int status = RunProgram({"sh", "-c",
                                               "timeout 20 ffmpeg -nostdin -v error -t 2 -i " + url + " -f null - 2>&1"},
                                              &text);
                return std::make_pair(status, text);
            });
            for (int i = 0; i < 900 && (join.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready ||
                                        probe.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready);
                 ++i)
                Frame(m);
            first_client = probe.get();
            std::tie(second_status, second_client) = join.get();

            // The clip: next shot, Go; its frames move.
            ASSERT_TRUE(Key(m, "F5"));
            for (int i = 0; i < 30 && !Near(CentreOf(b = Frame(m), preview), 0xFF0000u); ++i) {}
            takes = TakeCounter(d);
            ASSERT_TRUE(Key(m, "F12"));
            ASSERT_TRUE(PumpUntil(m.app, [&] { return TakeCounter(d) > takes; }));
            for (int i = 0; i < 30 && !Near(CentreOf(b = Frame(m), live), 0xFF0000u); ++i) {}
            clip_at = frames_shown + 3;
            for (int i = 0; i < 20; ++i) Frame(m);

            // Stop both from the menu bar.
            recorded = frames_shown;
            for (const char* item : {"Stop &Broadcast", "Stop &Recording"}) {
                const int at = ItemIndex(m, output, item);
                ASSERT_GE(at, 0) << item;
                nws::test::ChooseMenu(HandleOf(m), {output, at});
                Pump(m.app);
            }
            EXPECT_TRUE(PumpUntil(m.app, [&] { return !actions.HasRunningSession(); }));
            EXPECT_TRUE(answers.Asked().empty()) << answers.Asked().front();
            nws::SetAnswerSource(nullptr);
        },
        {document.c_str()});
    EXPECT_NE(std::string::npos, first_client.find("wmv2")) << first_client;
    EXPECT_NE(std::string::npos, first_client.find("wmav2")) << first_client;
    EXPECT_EQ(0, second_status) << second_client;
    EXPECT_EQ("", second_client);
    ASSERT_GT(recorded, 0);
    struct File {
        const char* name;
        const char* video;
        const char* audio;
    } const files[] = {{"show.mov", "h264", "aac"}, {"show.wmv", "wmv2", "wmav2"}};
    auto at = [](int frame) { return (frame - 1 + 0.5) / 30.0; };
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = media + "/" + f.name;
        EXPECT_EQ(f.video, Probe(path, "v:0", "stream=codec_name"));
        EXPECT_EQ(f.audio, Probe(path, "a:0", "stream=codec_name"));
        const int frames = std::atoi(Probe(path, "v:0", "stream=nb_read_frames", true).c_str());
        EXPECT_NEAR(30.0, frames * 30.0 / recorded, 2.0) << frames << " frames of " << recorded << " shown";
        struct Sample {
            const char* what;
            int frame;
            uint32_t colour;
            int tolerance;
        } const samples[] = {{"red", red_at, 0xFF0000u, 40},
                             {"the mix", mix_at, 0x808000u, 60},
                             {"green", green_at, 0x00FF00u, 40},
                             {"blue", blue_at, 0x0000FFu, 40}};
        for (const Sample& s : samples) {
            const uint32_t got = RecordedCentre(path, at(s.frame));
            EXPECT_TRUE(Near(got, s.colour, s.tolerance)) << s.what << " at frame " << s.frame << ": " << std::hex << got;
        }
        EXPECT_NE(RecordedPicture(path, at(clip_at)), RecordedPicture(path, at(clip_at + 6))) << "the clip moves";
    }
}

}  // namespace

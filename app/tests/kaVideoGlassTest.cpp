// The video glass over a real document: attaching to a missing view or a view without a display
// answers -1 and makes nothing; own tickers ("preview ticker") draw frames at the clock's rate and
// go with the glass; shared ones ("master3d ticker") survive its teardown; preferences resize the
// ticker and set the view's proportions once; the same preferences again repaint nothing.
#include <gtest/gtest.h>

#include "WindowHarness.h"
#include "foMediaRecord.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaPrefsRecord.h"
#include "kaTheaterPlayer.h"
#include "kaVideoGlass.h"
#include "neDisplayDevice.h"
#include "nws.h"

namespace {

// A glass with an empty Setup, so the harness window shows just the views of its gui and the video
// glass that WithGlass embeds in it.
class HostGlass : public kaGlass {
public:
    using kaGlass::kaGlass;
    void Setup() override {}
};

// The two views serve both sides of Attach: "video" can show frames, while "plain" exists but has
// no display, so attaching to it must fail just as a missing name does.
const char* kVideoGui =
    "<uFlow name=\"harness_gui\" direction=\"v\">"
    "<uVideoView name=\"video\" min_width=\"320\" min_height=\"240\" />"
    "<uView name=\"plain\" min_height=\"10\" />"
    "</uFlow>";

// The fixed 30 frames a second is what the ticker test counts by: 60 frames make two seconds.
foMediaRecord Format(int w, int h) {
    foMediaRecord f(kfoVideo);
    f.SetWidth(w);
    f.SetHeight(h);
    f.SetFPS(30.0f);
    return f;
}

class kaVideoGlassTest : public WindowHarness {
protected:
    // Opens the harness window on a video view and runs body with a glass embedded in it.
    void WithGlass(const std::function<void(AppFixtureApp&, kaDocumentController&, uWindow*, kaVideoGlass&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            ASSERT_EQ(0, LoadGui(a, OneWindow(kVideoGui)));
            ASSERT_FALSE(a.Documents().empty());
            kaDocumentController& c = *a.Documents()[0];
            const long id = a.OpenGlassWindow("harness_gui", "harness_win", new HostGlass(*c.Purse()), 0);
            uWindow* w = Window(a, id);
            ASSERT_NE(nullptr, w);
            Pump(a);
            auto* glass = new kaVideoGlass(&c);
            ASSERT_EQ(0, w->EmbedGlass(glass));
            body(a, c, w, *glass);
            // A failed ASSERT in body returns from body alone, so this teardown still runs. The
            // glass leaves the sash before it is deleted, so the window is not left holding a dead
            // pointer.
            w->Sash()->RemoveGlass(glass);
            delete glass;
        }));
    }
};

TEST_F(kaVideoGlassTest, MissingViewOrDisplayGivesMinusOneAndNothing) {
    WithGlass([](AppFixtureApp&, kaDocumentController& c, uWindow*, kaVideoGlass& g) {
        kaTheaterPlayer* player = c.Document()->FirstPlayer();
        // The same glass tries both names in turn, so the second failure also starts from whatever
        // the first one left behind.
        for (const char* name : {"no_such_view", "plain"}) {
            EXPECT_EQ(-1, g.Attach(name, player, Format(320, 240), c.Clocks()->MasterClock(), 0, nullptr, nullptr)) << name;
            EXPECT_EQ(nullptr, g.Device()) << name;
            EXPECT_EQ(nullptr, g.RenderTickers()) << name;
        }
        g.Start();   // nothing to start
        g.RemoveHandlers();
    });
}

TEST_F(kaVideoGlassTest, OwnTickersDrawAtTheClockRateAndGoWithTheGlass) {
    WithGlass([this](AppFixtureApp& a, kaDocumentController& c, uWindow*, kaVideoGlass& g) {
        // With a null last argument the glass has to make its own tickers, and RemoveHandlers then
        // takes them away.
        ASSERT_EQ(0, g.Attach("video", &c.LivePlayer(), Format(320, 240), c.Clocks()->DisplayClock(), 0, nullptr, nullptr));
        EXPECT_STREQ("preview ticker", g.TickerName());
        EXPECT_EQ(4, g.Priority());
        EXPECT_FALSE(g.RenderWorker());
        EXPECT_TRUE(g.OwnsTickers());
        ASSERT_NE(nullptr, g.RenderTickers());
        EXPECT_EQ(nullptr, g.RenderTickers()->audio_ticker) << "no audio half of its own";
        auto* device = dynamic_cast<neDisplayVideoDevice*>(g.Device());
        ASSERT_NE(nullptr, device) << "the on-screen device over the view";
        g.Start();
        // Baselines are read after Start, so frames or ticks from before this point do not count
        // towards the 60.
        const int64_t before = device->PresentedCount();
        kaTickerWatcher* ticker = g.RenderTickers()->video_ticker;
        const int64_t ticks = ticker->Counters().ticks;
        // Two seconds of the display clock at 30 a second, each tick drawn before the next.
        EXPECT_TRUE(StepEach(a, display, 60, [&](int i) { return ticker->Counters().ticks >= ticks + i; }));
        // One frame of slack either way: 59 to 61 presented frames pass. The ticker is read here
        // for the last time, because RemoveHandlers below ends the tickers the glass owns.
        EXPECT_NEAR(60, double(device->PresentedCount() - before), 1.0);
        EXPECT_EQ(0, ticker->Counters().skipped);
        g.RemoveHandlers();
        EXPECT_EQ(nullptr, g.RenderTickers());
    });
}

TEST_F(kaVideoGlassTest, SharedTickersSurviveTheGlass) {
    WithGlass([](AppFixtureApp&, kaDocumentController& c, uWindow*, kaVideoGlass& g) {
        kaRenderTickers* shared = c.RenderTickers();
        ASSERT_NE(nullptr, shared);
        // Passing the controller's block makes the glass borrow it: OwnsTickers is false and
        // RenderTickers returns the very same pointer.
        ASSERT_EQ(0, g.Attach("video", &c.LivePlayer(), Format(320, 240), c.Clocks()->DisplayClock(), 2,
                              c.LiveAudioDevice(), shared));
        EXPECT_STREQ("master3d ticker", g.TickerName());
        EXPECT_EQ(3, g.Priority());
        EXPECT_TRUE(g.RenderWorker());
        EXPECT_FALSE(g.OwnsTickers());
        EXPECT_EQ(shared, g.RenderTickers());
        EXPECT_NE(nullptr, shared->video_ticker);
        g.RemoveHandlers();
        // The glass only lets go of its pointer here; the block and its video ticker stay usable
        // for the controller.
        EXPECT_EQ(nullptr, g.RenderTickers());
        EXPECT_NE(nullptr, shared->video_ticker) << "the shared block is the controller's";
        EXPECT_EQ(g.Device(), shared->video_device);
    });
}

TEST_F(kaVideoGlassTest, PreferencesResizeAndSetProportionsOnce) {
    WithGlass([](AppFixtureApp& a, kaDocumentController& c, uWindow* w, kaVideoGlass& g) {
        // Set before Attach, so the 720 wide format gives a device 360 wide.
        g.SetHalfSize(true);
        ASSERT_EQ(0, g.Attach("video", &c.LivePlayer(), Format(720, 480), c.Clocks()->DisplayClock(), 0, nullptr, nullptr));
        yRecord prefs;
        kaPrefsRecord p(&prefs);
        p.GetGeneralPage()->Set4CCCC(kaPrefOutputAspectRatio, 'pal.');
        p.GetAdvancedPage()->SetBool(kaPrefScaleVideo, true);
        p.GetPerformancePage()->SetBool(kaPrefDropShadows, false);
        g.Prefs_Changed(prefs);
        EXPECT_EQ(360, g.Device()->Width());
        // The height follows the preferred aspect, not the format: 360 / 1.25 = 288, where half of
        // 480 would be 240.
        EXPECT_EQ(288, g.Device()->Height());
        EXPECT_TRUE(g.RenderTickers()->flags & kaRenderTickers::kBilinear);
        EXPECT_TRUE(g.RenderTickers()->video_ticker->RenderFlags() & 0x80);
        // The fallback of -1 for 'shdT' differs from the expected 0, so a property that was never
        // written cannot pass as shadows turned off.
        auto read = [&] {
            return WithView(w, "video", [](uView* v) {
                return std::make_tuple(v->AsFloat('prp%', 0.0f), v->AsInt32('minW', 0), v->AsInt32('shdT', -1));
            });
        };
        // The width of 300 matches the gui's minimum height of 240 times 1.25.
        EXPECT_EQ(std::make_tuple(1.25f, 300, 0), read());
        // Scaling off; the same aspect again lays out nothing new.
        p.GetAdvancedPage()->SetBool(kaPrefScaleVideo, false);
        // A marker value: a second layout would put 300 back over the 7.
        WithView(w, "video", [](uView* v) { return v->SetInt32('minW', 7, 2); });
        g.Prefs_Changed(prefs);
        EXPECT_FALSE(g.RenderTickers()->flags & kaRenderTickers::kBilinear);
        EXPECT_FALSE(g.RenderTickers()->video_ticker->RenderFlags() & 0x80);
        EXPECT_EQ(7, std::get<1>(read())) << "unchanged aspect: no second layout";
        Pump(a);
    });
}

TEST_F(kaVideoGlassTest, PreferencesThatChangeNothingRepaintNothing) {
    WithGlass([](AppFixtureApp& a, kaDocumentController& c, uWindow*, kaVideoGlass& g) {
        ASSERT_EQ(0, g.Attach("video", &c.LivePlayer(), Format(720, 480), c.Clocks()->DisplayClock(), 0, nullptr, nullptr));
        yRecord prefs;
        kaPrefsRecord p(&prefs);
        p.GetPerformancePage()->SetBool(kaPrefDropShadows, true);
        // The first application may repaint, so it is pumped through before the tap starts
        // counting.
        g.Prefs_Changed(prefs);
        Pump(a);
        long paints = 0;
        // Counts paint messages of every window, not only those of the video view.
        nws::test::MessageTap([&](const nws::Msg& m) { paints += m.msg == nws::kMsgPaint; });
        g.Prefs_Changed(prefs);
        Pump(a);
        // The count is kept, not reset, so the last check needs paints to grow beyond it.
        const long same = paints;
        p.GetPerformancePage()->SetBool(kaPrefDropShadows, false);
        g.Prefs_Changed(prefs);
        Pump(a);
        // The tap holds a reference to the local paints and must be gone before this body returns.
        nws::test::MessageTap(nullptr);
        EXPECT_EQ(0, same) << "the same preferences again";
        EXPECT_GT(paints, same) << "drop shadows turned off redraw the view";
    });
}

TEST_F(kaVideoGlassTest, AspectOfEachStandard) {
    // The last row is an unknown code, which falls back to 1.5, the same as 'ntsc'.
    const struct {
        uint32_t code;
        float aspect;
    } cases[] = {{'ntsc', 1.5f}, {'pal.', 1.25f}, {'1080', 16.0f / 9.0f}, {'nt19', 16.0f / 9.0f},
                 {'pl19', 16.0f / 9.0f}, {'zzzz', 1.5f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(c.aspect, kaVideoGlass::AspectOfStandard(c.code));
}

}  // namespace

// Audio meters on the virtual clock: levels in dBFS, the held and falling peak, the over lamp.
#include <cmath>
#include <limits>
#include <thread>

#include "WidgetTestSupport.h"
#include "uwMedia.h"
#include "uwTheme.h"

namespace {

using uwtest::Fixture;
using uwtest::Same;

// A vertical meter 125 pixels tall: a 120-pixel scale (2 pixels a dB) under the 4-pixel lamp; a
// horizontal one beside it.
const char* kMeters =
    "<uFlow name=\"g\" direction=\"h\">"
    "<uAudioMeter name=\"m\" min_width=\"10\" max_width=\"10\" min_height=\"125\" max_height=\"125\" />"
    "<uAudioMeter name=\"h\" min_width=\"125\" max_width=\"125\" min_height=\"10\" max_height=\"10\" />"
    "</uFlow>";

// The value giving a level in dBFS.
double ValueFor(double db) { return 1.0 - std::pow(10.0, db / 20.0); }

}  // namespace

class uwAudioMeterTest : public Fixture {
protected:
    void Open() {
        w = &Fixture::Open(kMeters);
        meter = w->View<uwAudioMeter>("m");
        ASSERT_NE(meter, nullptr);
        ASSERT_EQ(meter->ScaleLength(), 120);
        void* out = nullptr;
        ASSERT_EQ(meter->QueryInterface(uwAudioMeter_XI::XID(), &out), 0);
        xi = static_cast<uwAudioMeter_XI*>(out);
    }
    void TearDown() override {
        if (xi) xi->Release();
        Fixture::TearDown();
    }
    void Set(double v) {
        xi->SetValue(v);
        w->Settle();
    }
    void Advance(int64_t ms) {
        nws::test::AdvanceClock(ms);
        w->Settle();
    }
    // A pixel of the vertical meter, `at` pixels up from its empty end.
    nws::Colour Along(int32_t at) { return uwtest::Pixel(meter, 5, int32_t(meter->Height()) - 1 - at); }

    uwtest::WidgetWindow* w = nullptr;
    uwAudioMeter* meter = nullptr;
    uwAudioMeter_XI* xi = nullptr;
};

TEST_F(uwAudioMeterTest, ValuesAreDrawnInDBFSWithTheirZones) {
    Open();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* what;
        double value, db;
        int32_t lit;   // pixels of the scale lit
        bool over;
    } rows[] = {
        {"full scale", 0.0, 0.0, 120, true},
        {"-6 dB", ValueFor(-6), -6.0, 108, false},
        {"-20 dB", ValueFor(-20), -20.0, 80, false},
        {"-60 dB", ValueFor(-60), -60.0, 0, false},
        {"below the floor", ValueFor(-90), -60.0, 0, false},
        {"NaN is silence", nan, -60.0, 0, false},
        {"over full scale (negative) is clamped", -0.5, 0.0, 120, true},
        {"above silence is clamped", 1.7, -60.0, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        xi->Reset();
        Advance(5000);   // the last row's peak and lamp gone
        Set(r.value);
        EXPECT_NEAR(meter->ShownDB(), r.db, 1e-9);
        EXPECT_EQ(uwAudioMeter::LitLength(meter->ShownDB(), 120), r.lit);
        EXPECT_EQ(meter->OverLit(), r.over);
        // The lowest step is green when anything is lit; the ground shows above the bar.
        EXPECT_TRUE(Same(Along(0), r.lit > 0 ? uwTheme::kMeterGreen : uwTheme::kMeterGround));
        if (r.lit >= 108) {
            EXPECT_TRUE(Same(Along(90), uwTheme::kMeterYellow));   // -14.75 dB
        }
        if (r.lit == 120) {
            EXPECT_TRUE(Same(Along(117), uwTheme::kMeterRed));     // -1.25 dB
        }
        if (r.lit < 108) {
            EXPECT_TRUE(Same(Along(111), uwTheme::kMeterGround));
        }
        EXPECT_TRUE(Same(Along(2), uwTheme::kMeterGround)) << "the 1-pixel gap between steps";
        // The lamp at the top.
        EXPECT_TRUE(Same(uwtest::Pixel(meter, 5, 1), uwTheme::kMeterRed) == r.over);
    }
}

TEST_F(uwAudioMeterTest, ThePeakIsHeldThenFallsAndTheTimerRunsOnlyWhileItFalls) {
    Open();
    Set(ValueFor(-20));
    Advance(1000);
    EXPECT_FALSE(meter->TimerRunning());   // steady: nothing falls
    Set(ValueFor(-6));
    Set(ValueFor(-40));
    EXPECT_TRUE(meter->TimerRunning());
    EXPECT_NEAR(meter->PeakDB(), -6.0, 1e-9);
    Advance(1400);   // still held (1.5 s after it was set)
    EXPECT_NEAR(meter->PeakDB(), -6.0, 1e-9);
    EXPECT_TRUE(Same(Along(107), uwTheme::kMeterYellow)) << "the peak line";
    Advance(600);    // 0.5 s of falling at 20 dB a second
    EXPECT_NEAR(meter->PeakDB(), -16.0, 1.0);
    EXPECT_TRUE(Same(Along(107), uwTheme::kMeterGround));
    EXPECT_TRUE(Same(Along(87), uwTheme::kMeterYellow) || Same(Along(88), uwTheme::kMeterYellow));
    Advance(2000);   // down to the bar: it stops
    EXPECT_FALSE(meter->TimerRunning());
    EXPECT_NEAR(meter->ShownDB(), -40.0, 1e-9);
}

TEST_F(uwAudioMeterTest, ASpikeBetweenPaintsIsDrawnAndResetClearsAll) {
    Open();
    Set(ValueFor(-50));
    // Three values before one paint: the highest is drawn.
    xi->SetValue(ValueFor(-30));
    xi->SetValue(ValueFor(-3));
    xi->SetValue(ValueFor(-45));
    w->Settle();
    EXPECT_NEAR(meter->ShownDB(), -3.0, 1e-9);
    EXPECT_NEAR(meter->PeakDB(), -3.0, 1e-9);
    // The next paint shows the newest value.
    meter->Invalidate();
    w->Settle();
    EXPECT_NEAR(meter->ShownDB(), -45.0, 1e-9);
    Set(0.0);   // over
    EXPECT_TRUE(meter->OverLit());
    Advance(2900);
    EXPECT_TRUE(meter->OverLit());
    xi->Reset();
    w->Settle();
    EXPECT_NEAR(meter->ShownDB(), -60.0, 1e-9);
    EXPECT_NEAR(meter->PeakDB(), -60.0, 1e-9);
    EXPECT_FALSE(meter->OverLit());
    EXPECT_FALSE(meter->TimerRunning());
    EXPECT_TRUE(Same(Along(0), uwTheme::kMeterGround));
}

TEST_F(uwAudioMeterTest, TheOverLampGoesOutAfterThreeSecondsAndHorizontalMetersFillFromTheLeft) {
    Open();
    auto* h = w->View<uwAudioMeter>("h");
    void* out = nullptr;
    ASSERT_EQ(h->QueryInterface(uwAudioMeter_XI::XID(), &out), 0);
    auto* hx = static_cast<uwAudioMeter_XI*>(out);
    hx->SetValue(ValueFor(-0.05));
    w->Settle();
    EXPECT_TRUE(h->OverLit());
    EXPECT_TRUE(Same(uwtest::Pixel(h, 0, 5), uwTheme::kMeterGreen));
    EXPECT_TRUE(Same(uwtest::Pixel(h, 123, 5), uwTheme::kMeterRed));   // the lamp at the right
    hx->SetValue(ValueFor(-30));
    Advance(3100);
    EXPECT_FALSE(h->OverLit());
    EXPECT_FALSE(Same(uwtest::Pixel(h, 123, 5), uwTheme::kMeterRed));
    EXPECT_TRUE(Same(uwtest::Pixel(h, 100, 5), uwTheme::kMeterGround));
    EXPECT_TRUE(Same(uwtest::Pixel(h, 30, 5), uwTheme::kMeterGreen));
    hx->Release();
}

TEST_F(uwAudioMeterTest, SetValueFromAnotherThreadIsDrawn) {
    Open();
    std::thread ticker([&] {
        for (int i = 0; i < 2000; ++i) xi->SetValue(ValueFor(-60.0 + (i % 50)));
        xi->SetValue(ValueFor(-20));
    });
    for (int i = 0; i < 50; ++i) w->Settle();
    ticker.join();
    meter->Invalidate();
    w->Settle();
    meter->Invalidate();
    w->Settle();
    EXPECT_NEAR(meter->ShownDB(), -20.0, 1e-9);
    EXPECT_TRUE(Same(Along(78), uwTheme::kMeterGreen));
    EXPECT_TRUE(Same(Along(86), uwTheme::kMeterGround));
}

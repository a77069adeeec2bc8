// Sliders and splitter bars under injected input.
#include <cmath>
#include <limits>

#include "WidgetTestSupport.h"
#include "uwTheme.h"

namespace {

using uwtest::Fixture;

// A horizontal slider 110 pixels wide: the thumb's centre runs from 5 to 105 (value 0 to 1).
const char* kSliders =
    "<uFlow name=\"g\" direction=\"h\">"
    "<uSlider name=\"h\" min_width=\"111\" max_width=\"111\" min_height=\"20\" max_height=\"20\" />"
    "<uSlider name=\"v\" min_width=\"20\" max_width=\"20\" min_height=\"111\" max_height=\"111\" />"
    "<uSlider name=\"t\" min_width=\"111\" max_width=\"111\" min_height=\"20\" max_height=\"20\" range_ticks=\"5\" />"
    "</uFlow>";

}  // namespace

// Both suites use the shared fixture unchanged and exist only to group the tests under separate
// names.
class uwSliderTest : public Fixture {};
class uwSplitterBarTest : public Fixture {};

TEST_F(uwSliderTest, TrackPressTouchesTrackBeginThenSetsTheValue) {
    auto& w = Open(kSliders);
    auto* h = w.View<uwSlider>("h");
    ASSERT_EQ(h->Width(), 111);
    const nws::Hwnd hw = h->GetHWND();
    // The centre runs over 100 pixels from x = 5, so a press at 30 gives (30 - 5) / 100 = 0.25.
    // The thumb is still at 0, which makes this a press on the track.
    nws::test::Press(hw, nws::Point{30, 10}, 1, 0);
    w.Settle();
    EXPECT_EQ(w.Changes("h"), (std::vector<std::string>{"trkB=1", "valu=0.25"}));
    EXPECT_EQ(nws::GetFocus(), hw);   // sliders take the focus when clicked
    // Position 55 gives (55 - 5) / 100 = 0.5. The release at the same place adds no further value,
    // only 'trkE'.
    nws::test::MoveMouse(hw, nws::Point{55, 10});
    w.Settle();
    nws::test::Release(hw, nws::Point{55, 10}, 1, 0);
    w.Settle();
    EXPECT_EQ(w.Changes("h"), (std::vector<std::string>{"valu=0.5", "trkE=1"}));
}

TEST_F(uwSliderTest, ThumbPressTouchesOnlyTrackBeginAndKeysStepInThreeChanges) {
    auto& w = Open(kSliders);
    auto* h = w.View<uwSlider>("h");
    // Pressing exactly on the thumb's centre must not move it, so no 'valu' comes between the
    // start and the end of tracking.
    nws::test::Press(h->GetHWND(), nws::Point{h->ThumbCentre(0.0), 10}, 1, 0);
    nws::test::Release(h->GetHWND(), nws::Point{h->ThumbCentre(0.0), 10}, 1, 0);
    w.Settle();
    EXPECT_EQ(w.Changes("h"), (std::vector<std::string>{"trkB=1", "trkE=1"}));
    // The press above gave the slider the focus, which the keys need. End goes to 1, and Page Up
    // then takes off a tenth to give 0.9. Each key counts as a complete track with its own begin
    // and end.
    nws::test::KeyDown(nws::kVkEnd, 0);
    w.Settle();
    nws::test::KeyDown(nws::kVkPrior, 0);
    w.Settle();
    EXPECT_EQ(w.Changes("h"),
              (std::vector<std::string>{"trkB=1", "valu=1", "trkE=1", "trkB=1", "valu=0.9", "trkE=1"}));
}

TEST_F(uwSliderTest, VerticalPutsZeroAtTheTopAndTicksSnap) {
    auto& w = Open(kSliders);
    auto* v = w.View<uwSlider>("v");
    ASSERT_FALSE(v->IsHorizontal());
    // (30 - 5) / 100 = 0.25 measured from the top. With zero at the bottom the same press would
    // give 0.75.
    w.Click("v", nws::Point{10, 30});
    EXPECT_EQ(w.Changes("v"), (std::vector<std::string>{"trkB=1", "valu=0.25", "trkE=1"}));
    // Five ticks: 0, 0.25, 0.5, 0.75, 1; a press at 0.6 snaps to 0.5.
    w.Click("t", nws::Point{65, 10});
    EXPECT_EQ(w.Changes("t"), (std::vector<std::string>{"trkB=1", "valu=0.5", "trkE=1"}));
}

TEST_F(uwSliderTest, BadValuesAreDrawnClampedAndNeverWrittenBack) {
    auto& w = Open(kSliders);
    auto* h = w.View<uwSlider>("h");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Finite values are limited to 0 and 1, so 7.5 is shown as 1. Infinity is treated like NaN and
    // shown as 0, not as the upper limit.
    struct Row {
        double written, shown;
    } rows[] = {{nan, 0.0}, {-3.0, 0.0}, {7.5, 1.0}, {0.5, 0.5}, {std::numeric_limits<double>::infinity(), 0.0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.written);
        w.sash->LockWrite();
        h->SetDouble('valu', r.written, 0);
        w.sash->UnlockWrite();
        w.Settle();
        EXPECT_EQ(h->ShownValue(), r.shown);
        // The thumb's face is drawn where the clamped value puts it.
        EXPECT_TRUE(uwtest::Same(uwtest::Pixel(h, h->ThumbCentre(r.shown), 10), uwTheme::kFace));
        // The stored value stays what the application wrote, even when the slider shows another.
        // NaN needs its own test because it never compares equal to itself.
        const double kept = h->AsDouble('valu');
        EXPECT_TRUE(std::isnan(r.written) ? std::isnan(kept) : kept == r.written);
    }
    w.Changes();
}

TEST_F(uwSliderTest, WhileDraggingTheThumbFollowsThePointerWhateverTheApplicationWrites) {
    auto& w = Open(kSliders);
    auto* h = w.View<uwSlider>("h");
    nws::test::Press(h->GetHWND(), nws::Point{30, 10}, 1, 0);
    w.Settle();
    w.sash->LockWrite();
    // The press has put the value at 0.25, and this write arrives in the middle of the drag. The
    // thumb stays at 0.25 until the release, which does not write the pointer's value again, so
    // 0.9 survives and is shown afterwards.
    h->SetDouble('valu', 0.9, 2);
    w.sash->UnlockWrite();
    w.Settle();
    EXPECT_EQ(h->ShownValue(), 0.25);
    nws::test::Release(h->GetHWND(), nws::Point{30, 10}, 1, 0);
    w.Settle();
    EXPECT_FALSE(h->IsDragging());
    EXPECT_EQ(h->ShownValue(), 0.9);
}

TEST_F(uwSplitterBarTest, DraggingWritesTheFractionAndLaysTheSplitterOut) {
    auto& w = Open(
        "<uSplitter name=\"g\" direction=\"h\">"
        "<uView name=\"left\" />"
        "<uSplitterBar name=\"bar\" value=\"0.5\" command=\"cmd_bar\" />"
        "<uView name=\"right\" />"
        "</uSplitter>",
        "g", 400, 100);
    auto* bar = w.View("bar");
    ASSERT_EQ(bar->Width(), 5);
    const long before = w.View<uView>("left")->Width();
    const nws::Hwnd h = bar->GetHWND();
    // The bar is 5 pixels wide, so x = 2 is its middle column. The pointer then moves 100 pixels
    // to the left.
    nws::test::Press(h, nws::Point{2, 50}, 1, 0);
    nws::test::MoveMouse(h, nws::Point{2 - 100, 50});
    w.Settle();
    nws::test::Release(h, nws::Point{2 - 100, 50}, 1, 0);
    w.Settle();
    const double v = bar->AsDouble('valu');
    // The value is the bar's centre as a fraction of the splitter's 400 pixels: a left edge at 198
    // would give (198 + 2) / 400 = 0.5. The tolerance of 0.01 allows 4 pixels.
    EXPECT_NEAR(v, (double(bar->Frame().left) + 2.0) / 400.0, 0.01);
    // The left view must lose more than 80 of the 100 pixels dragged, which shows that the layout
    // followed the value.
    EXPECT_LT(w.View<uView>("left")->Width(), before - 80);
    auto changes = w.Changes("bar");
    ASSERT_FALSE(changes.empty());
    // The command comes last, after the values written during the drag.
    EXPECT_EQ(changes.back(), "cmd.=cmd_bar");
}

/*
 * Exercises the window helpers on headless windows and in-memory bitmaps: popup command lookup,
 * colours, rectangle and text conversion, triangle drawing, offscreen drawing, mouse tracking,
 * tooltips and pictures from resources. The popup tests form a round trip, in which DoPopup1 turns
 * a chosen item into an id and CommandForPopupResult turns that id back into the item's command.
 * Input is queued by the nws::test calls, so RunUntilIdle or AdvanceClock has to run before a
 * result is checked.
 */
#include "NwsTestWindow.h"

#include "uWinOffscreen.h"
#include "uWinTheme.h"
#include "uWinUtils.h"
#include "yRecord.h"

#include "TestFolder.h"
#include "grPicture.h"
#include "uPurse.h"
#include "uResources.h"

#include <cstring>
#include <string>

using namespace nwstest;

class uWinUtilsTest : public Headless {};

TEST_F(uWinUtilsTest, CommandForPopupResultWalksTheIdsBytes) {
    yRecord menu;
    for (int i = 0; i < 3; ++i) {
        auto* item = new yRecord;
        std::string cmd = "top" + std::to_string(i + 1);
        item->SetCString('cmd.', cmd.c_str());
        for (int j = 0; j < 3; ++j) {
            auto* sub = new yRecord;
            std::string sc = "sub" + std::to_string(i + 1) + "." + std::to_string(j + 1);
            sub->SetCString('cmd.', sc.c_str());
            item->AddChild(sub);
        }
        menu.AddChild(item);
    }
    struct Case { uint32_t id; const char* cmd; };
    // An id holds one byte per menu level, with positions counted from 1 and the deepest level in
    // the low byte. 0x0203 is thus the second item's third child, "sub2.3". 0x0204 asks for a
    // fourth child where there are three, and 0 names no position, so both give null.
    const Case cases[] = {{0x0203, "sub2.3"}, {0x01, "top1"}, {0x0301, "sub3.1"}, {0x0204, nullptr}, {0, nullptr}, {0x04, nullptr}};
    for (const Case& c : cases) {
        const char* got = uWinUtils::CommandForPopupResult(c.id, menu);
        if (c.cmd) EXPECT_STREQ(got, c.cmd) << std::hex << c.id;
        else EXPECT_EQ(got, nullptr) << std::hex << c.id;
    }
}

TEST_F(uWinUtilsTest, ColoursFollowTheTable) {
    EXPECT_EQ(uWinUtils::Color_List_B(), (nws::Colour{244, 244, 255, 255}));
    EXPECT_EQ(uWinUtils::Color_Highlight(), (nws::Colour{0, 120, 215, 255}));
    // Y = 0.5866 * 120 + 0.1145 * 215 = 95.01; e = max(0.3, 95.01 / 219 * 0.9) = 0.39
    nws::Colour light = uWinUtils::Color_LightHighlight();
    // These match a mix of the highlight with white at weight e. Green is 120 * 0.39 + 255 * 0.61
    // = 202, and red, being 0 in the highlight, keeps just the white part, 155. The tolerance of 1
    // leaves room for rounding.
    EXPECT_NEAR(light.r, 155, 1);
    EXPECT_NEAR(light.g, 202, 1);
    EXPECT_NEAR(light.b, 239, 1);
}

TEST_F(uWinUtilsTest, RectanglesConvertInclusiveToExclusive) {
    yRect r(10, 20, 19, 39);
    nws::Rect n = uWinUtils::ConvertRect(r);
    // yRect includes its right and bottom edges, while nws::Rect holds a position and a size: 19 -
    // 10 + 1 = 10 wide and 39 - 20 + 1 = 20 high. The way back subtracts the 1 again.
    EXPECT_EQ(n, (nws::Rect{10, 20, 10, 20}));
    yRect back = uWinUtils::ConvertRect(n);
    EXPECT_EQ(back.right, 19);
    EXPECT_EQ(back.bottom, 39);
}

TEST_F(uWinUtilsTest, TextConversionsHandleEmptyAndNull) {
    // The two bytes C3 A9 become the single unit U+00E9. The caller frees the result with
    // delete[], also when null input gave an empty string, as further down.
    char16_t* w = uWinUtils::UTF8_To_Wide("h\xc3\xa9", -1);
    EXPECT_EQ(w[0], u'h');
    EXPECT_EQ(w[1], u'\u00e9');
    EXPECT_EQ(w[2], 0);
    char* back = uWinUtils::Wide_To_UTF8(w, -5);   // below -1: up to the zero
    EXPECT_STREQ(back, "h\xc3\xa9");
    delete[] w;
    delete[] back;
    char16_t* empty = uWinUtils::UTF8_To_Wide(nullptr, -1);
    EXPECT_EQ(empty[0], 0);
    delete[] empty;
    char* e8 = uWinUtils::Wide_To_UTF8(nullptr, 3);
    EXPECT_STREQ(e8, "");
    delete[] e8;
}

TEST_F(uWinUtilsTest, TrianglesCentreInInclusiveRectangles) {
    nws::Bitmap b(11, 11);
    nws::DC dc = nws::DC::ForBitmap(b);
    dc.FillRect({0, 0, 11, 11}, nws::Colour{255, 255, 255, 255});
    // The rectangle is 11 pixels each way. Size 4 means four rows, the widest 2 * 4 - 1 = 7, so
    // the left edge is (11 - 7) / 2 = 2 and the top is (11 - 4) / 2 = 3, rounded down.
    uWinUtils::DrawTriangleCenterInRect(dc, nws::Colour{0, 0, 0, 255}, yRect(0, 0, 10, 10), 4, 'v');
    // Rows 7, 5, 3, 1 wide from (2, 3).
    const int widths[] = {7, 5, 3, 1};
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 11; ++x) {
            bool in = x >= 2 + row && x < 2 + row + widths[row];
            EXPECT_EQ(b.Pixel(x, 3 + row) == 0xFF000000u, in) << x << "," << 3 + row;
        }
    EXPECT_EQ(b.Pixel(5, 2), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(5, 7), 0xFFFFFFFFu);
}

TEST_F(uWinUtilsTest, UnthemedOffscreenWithFlagOneDrawsDirectly) {
    EXPECT_FALSE(uWinTheme::IsThemed());
    nws::Bitmap target(20, 20);
    nws::DC dc = nws::DC::ForBitmap(target);
    {
        uWinOffscreen off(&dc, {5, 5, 10, 10}, 1);
        EXPECT_TRUE(off.IsDirect());
        EXPECT_EQ(off.MemoryDC(), &dc);
        off.MemoryDC()->FillRect({5, 5, 2, 2}, nws::Colour{255, 0, 0, 255});
        off.DoBitBlt();   // nothing to copy
    }
    EXPECT_EQ(target.Pixel(5, 5), 0xFFFF0000u);
    {
        uWinOffscreen off(&dc, {5, 5, 10, 10}, 0);
        EXPECT_FALSE(off.IsDirect());
        EXPECT_NE(off.MemoryDC(), &dc);
        // The memory DC takes the target's coordinates, not ones relative to the rectangle: what
        // is drawn at (8, 8) lands at (8, 8) after DoBitBlt.
        off.MemoryDC()->FillRect({8, 8, 2, 2}, nws::Colour{0, 255, 0, 255});
        EXPECT_EQ(target.Pixel(8, 8), 0u);   // not yet
        off.DoBitBlt();
    }
    EXPECT_EQ(target.Pixel(8, 8), 0xFF00FF00u);
}

TEST_F(uWinUtilsTest, TheTrackerFollowsADrag) {
    nws::Hwnd top = Top({0, 0, 100, 100});
    // Static, so the lambda can use it without a capture and the hook, which stays set when the
    // test returns, still refers to a living object. The assignment below clears what a repeated
    // run would leave behind.
    static uWinUtils_Tracker tracker;
    tracker = uWinUtils_Tracker();
    Hook() = [](nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l, intptr_t* r) {
        return tracker.WindowProc(h, msg, w, l, r);
    };
    nws::test::Press(top, {10, 10}, 1, 0);
    nws::test::RunUntilIdle();
    EXPECT_TRUE(tracker.IsTracking());
    EXPECT_EQ(nws::GetCapture(), top);
    nws::test::MoveMouse(top, {30, 40});
    nws::test::RunUntilIdle();
    EXPECT_EQ(tracker.RecentPoint(), (nws::Point{30, 40}));
    EXPECT_EQ(tracker.StartPoint(), (nws::Point{10, 10}));
    EXPECT_TRUE(uWinUtils_Tracker::IsMouseInWindow(top));
    nws::test::Release(top, {30, 40}, 1, 0);
    nws::test::RunUntilIdle();
    EXPECT_FALSE(tracker.IsTracking());
    EXPECT_EQ(nws::GetCapture(), 0u);
}

TEST_F(uWinUtilsTest, TooltipToolsAskAfter500Ms) {
    nws::Hwnd top = Top({0, 0, 100, 100});
    nws::Hwnd control = Child(top, {10, 10, 30, 30});
    nws::Hwnd tip = nws::CreateTooltip(top);
    // Set before the tool is added: with a delay of 2000 the tip would still be hidden after 500
    // ms, so the check below also shows that adding the window shortens the delay.
    nws::TooltipSetDelays(tip, 2000, -1, -1);
    ASSERT_EQ(uWinUtils::AddWindowToTooltip(tip, control, true), 0);
    Hook() = [](nws::Hwnd, uint32_t msg, uintptr_t, intptr_t l, intptr_t*) {
        if (msg != nws::kMsgNotify) return false;
        reinterpret_cast<nws::TooltipText*>(l)->text = "tip";
        return true;
    };
    nws::test::Hover(top, {15, 15});
    nws::test::AdvanceClock(500);
    EXPECT_EQ(nws::test::VisibleTooltip(top), "tip");
    EXPECT_EQ(uWinUtils::RmWindowFromTooltip(tip, control), 0);
    EXPECT_EQ(uWinUtils::FontHeight(nullptr), nws::FontHeight(nullptr));
}

namespace {
// A menu of count items at each level, depth levels deep through the first item.
yRecord* PopupLevels(int depth, int count) {
    // The depth in a command counts down from the top level: PopupLevels(2, 3) names its outer
    // items cmd_2_0 to cmd_2_2 and those inside the first one cmd_1_0 to cmd_1_2.
    auto* menu = new yRecord;
    for (int i = 0; i < count; ++i) {
        yRecord* item = i == 0 && depth > 1 ? PopupLevels(depth - 1, count) : new yRecord;
        item->SetCString("title", "item");
        item->SetCString('cmd.', ("cmd_" + std::to_string(depth) + "_" + std::to_string(i)).c_str());
        menu->AddChild(item);
    }
    return menu;
}
}  // namespace

TEST_F(uWinUtilsTest, PopupsAnswerPositionIdsThatNeverCollide) {
    nws::Hwnd top = Top();
    struct Case {
        int depth, count;
        std::vector<int> path;
        uint32_t id;
    };
    // The refusals follow from the id's layout: a byte cannot hold position 256, and a 32-bit id
    // has no fifth byte for a fifth level.
    const Case cases[] = {
        {2, 3, {1}, 0x02},
        {2, 3, {0, 2}, 0x0103},
        {4, 2, {0, 0, 0, 1}, 0x01010102},
        {1, 255, {254}, 0xFF},
        {1, 256, {0}, 0},           // a 256th item on a level: refused
        {5, 2, {1}, 0},             // a fifth level: refused
    };
    for (const Case& c : cases) {
        std::unique_ptr<yRecord> menu(PopupLevels(c.depth, c.count));
        nws::test::QueuePopupAnswer(c.path);
        uint32_t id = uWinUtils::DoPopup1(top, nws::Point{5, 5}, *menu, 1, 0);
        EXPECT_EQ(id, c.id) << c.depth << " levels of " << c.count;
        if (id) {
            EXPECT_NE(uWinUtils::CommandForPopupResult(id, *menu), nullptr);
        } else {
            // Refused before showing anything: the queued answer is still there.
            nws::Menu other = nws::CreatePopupMenu();
            // Two items, because a path left in the queue may choose the second one. Showing this
            // menu also uses that answer up; otherwise the next case would receive it.
            nws::AppendMenu(other, nws::kMfString, 77, "other");
            nws::AppendMenu(other, nws::kMfString, 78, "other");
            EXPECT_GE(nws::TrackPopupMenu(other, nws::kTpmReturnCmd | nws::kTpmNoNotify, {0, 0}, top), 77u);
            nws::DestroyMenu(other);
        }
    }
    std::unique_ptr<yRecord> menu(PopupLevels(2, 3));
    nws::test::QueuePopupAnswer(std::vector<int>{0, 1});
    uint32_t id = uWinUtils::DoPopup1(top, *menu, 0, 1);
    EXPECT_STREQ(uWinUtils::CommandForPopupResult(id, *menu), "cmd_1_1");
    nws::test::QueuePopupAnswer(std::nullopt);
    EXPECT_EQ(uWinUtils::DoPopup1(top, *menu, 0, 1), 0u);   // dismissed
    nws::test::RunUntilIdle();
    EXPECT_EQ(Count(top, nws::kMsgCommand), 0);   // popups notify nobody
}

TEST_F(uWinUtilsTest, BitmapsFromResourcePictures) {
    TestFolder folder;
    grPicture picture;
    ASSERT_EQ(picture.Create(4, 3, 0, nullptr), 0);
    ASSERT_EQ(picture.DrawColor(yColor(255, 0, 0, 255), yRect(0, 0, 3, 2)), 0);
    ASSERT_EQ(picture.WriteToFile(folder.File("icon.png").c_str()), 0);
    folder.WriteFile("broken.png", "not a picture");
    uResources resources;
    ASSERT_EQ(resources.SetBasePaths(folder.Path().c_str(), ""), 0);
    uPurse purse(&resources, nullptr, nullptr, nullptr, nullptr, nullptr);

    auto bitmap = uWinUtils::PNGFromResources(purse, "icon.png");
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), 4);
    EXPECT_EQ(bitmap->Height(), 3);
    EXPECT_EQ(bitmap->Pixel(3, 2), 0xFFFF0000u);
    for (const char* name : {"", "missing.png", "broken.png", "../icon.png"})
        EXPECT_EQ(uWinUtils::PNGFromResources(purse, name), nullptr) << name;
    EXPECT_EQ(uWinUtils::PNGFromResources(purse, nullptr), nullptr);

    // A picture that fails to load keeps its slot as null, so an index into the holder matches the
    // index into names. An index outside the list gives null too.
    const char* names[] = {"icon.png", "missing.png", "icon.png"};
    uWinUtils_ImageHolder holder(purse, names, 3);
    EXPECT_EQ(holder.Count(), 3);
    ASSERT_NE(holder.ImageByIndex(0), nullptr);
    EXPECT_EQ(holder.ImageByIndex(0)->Width(), 4);
    EXPECT_EQ(holder.ImageByIndex(1), nullptr);
    EXPECT_NE(holder.ImageByIndex(2), nullptr);
    EXPECT_EQ(holder.ImageByIndex(3), nullptr);
    EXPECT_EQ(holder.ImageByIndex(-1), nullptr);
}

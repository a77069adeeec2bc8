// Buttons, check boxes, radio buttons, part buttons, pictures and static texts under injected input:
// what each gesture writes, as the view table's observers see it.
#include "WidgetTestSupport.h"
#include "uwTheme.h"

#include <cairo.h>

namespace {

using uwtest::Fixture;

// Nearly every kind of widget the tests click stands in this panel. A test opens its own copy,
// injects mouse or key input, then compares the recorded changes with literal strings: one string
// for one change, holding the properties written together. Reading the changes also empties the
// record, so a later read shows just what came after. Commands that reached the application side
// gather separately in glass.commands. The starting state matters to the expectations: r1 is set,
// r2 and mute are not, off is ghosted, and layer and label have no command.
const char* kPanel =
    "<uFlow name=\"g\" direction=\"v\">"
    "<uButton name=\"ok\" title=\"OK\" command=\"cmd_ok\" />"
    "<uCheckBox name=\"mute\" title=\"Mute\" command=\"cmd_mute\" />"
    "<uRadioButton name=\"r1\" title=\"One\" radio_group=\"grp\" command=\"cmd_grp\" value=\"true\" />"
    "<uRadioButton name=\"r2\" title=\"Two\" radio_group=\"grp\" command=\"cmd_grp\" />"
    "<uPartButton name=\"layer\" title=\"Layer\" />"
    "<uPicture name=\"pin\" command=\"cmd_pin\" min_width=\"20\" min_height=\"20\" />"
    "<uStaticText name=\"label\" title=\"Label\" />"
    "<uStaticText name=\"link\" title=\"Link\" command=\"cmd_link\" />"
    "<uButton name=\"off\" title=\"Off\" command=\"cmd_off\" ghosted=\"true\" />"
    "</uFlow>";

}  // namespace

// The fixtures add nothing to Fixture. They exist because TEST_F takes the suite's name from the
// class, which lets a test filter pick one kind of widget.
class uwButtonTest : public Fixture {};
class uwCheckBoxTest : public Fixture {};
class uwRadioButtonTest : public Fixture {};
class uwPartButtonTest : public Fixture {};
class uwPictureTest : public Fixture {};
class uwStaticTextTest : public Fixture {};

TEST_F(uwButtonTest, ClickIsOneChangeAndASecondClickActsAgain) {
    auto& w = Open(kPanel);
    w.Click("ok");
    w.Click("ok");
    // Both clicks write the same values, so the second entry shows that an unchanged value is
    // still reported. The click count and the command share one string: written as two changes,
    // they would give four entries.
    EXPECT_EQ(w.Changes("ok"), (std::vector<std::string>{"clks=1 cmd.=cmd_ok", "clks=1 cmd.=cmd_ok"}));
    EXPECT_EQ(w.glass.commands, (std::vector<std::string>{"cmd_ok", "cmd_ok"}));
}

// Press and release are injected apart, because Click would do both at one point and leave no time
// to drag in between.
TEST_F(uwButtonTest, ReleaseOutsideDoesNothingAndThePressedLookFollowsThePointer) {
    auto& w = Open(kPanel);
    auto* ok = w.View<uwClickable>("ok");
    const nws::Hwnd h = ok->GetHWND();
    nws::test::Press(h, w.Centre("ok"), 1, 0);
    nws::test::RunUntilIdle();
    EXPECT_TRUE(ok->IsPressedLook());
    // Widget coordinates start at 0, so -20,-20 lies beyond the top left corner. The move still
    // goes to the button's own window, as it does while a pressed button follows the pointer.
    nws::test::MoveMouse(h, nws::Point{-20, -20});
    nws::test::RunUntilIdle();
    EXPECT_FALSE(ok->IsPressedLook());
    nws::test::MoveMouse(h, w.Centre("ok"));
    nws::test::RunUntilIdle();
    EXPECT_TRUE(ok->IsPressedLook());
    // The pointer leaves a second time so that the release happens outside, after the look has
    // been seen to go off and come back on.
    nws::test::MoveMouse(h, nws::Point{-20, -20});
    nws::test::Release(h, nws::Point{-20, -20}, 1, 0);
    // Settling comes before the two checks for emptiness: a change still under way would otherwise
    // be missed and the test would pass for nothing.
    w.Settle();
    EXPECT_TRUE(w.Changes("ok").empty());
    EXPECT_TRUE(w.glass.commands.empty());
}

TEST_F(uwButtonTest, GhostedTakesNoInputAndSpaceActsOnlyWithTheFocus) {
    auto& w = Open(kPanel);
    w.Click("off");
    EXPECT_TRUE(w.Changes("off").empty());
    // A click does not take the focus for a button; Space then goes elsewhere.
    w.Click("ok");
    // Drops the record of the click, so that the comparison at the end sees what Space did and
    // nothing else.
    w.Changes();
    EXPECT_NE(nws::GetFocus(), w.View("ok")->GetHWND());
    // Asserted, not expected: without the focus the key would go elsewhere and the rest of the
    // test would say nothing about the button.
    ASSERT_TRUE(w.View("ok")->TakeFocus(1));
    nws::test::RunUntilIdle();
    nws::test::KeyDown(nws::kVkSpace, 0, " ");
    // Key down and key up together must give one change, the same one as a mouse click.
    nws::test::KeyUp(nws::kVkSpace, 0);
    w.Settle();
    EXPECT_EQ(w.Changes("ok"), (std::vector<std::string>{"clks=1 cmd.=cmd_ok"}));
}

TEST_F(uwCheckBoxTest, ClickInvertsValueAndTouchesClicksAndCommandInOneChange) {
    auto& w = Open(kPanel);
    w.Click("mute");
    w.Click("mute");
    // The value goes 0, 1, 0 over the two clicks, while clks stays 1 in both entries: it tells of
    // a single click and is not a running total.
    EXPECT_EQ(w.Changes("mute"),
              (std::vector<std::string>{"valu=1 clks=1 cmd.=cmd_mute", "valu=0 clks=1 cmd.=cmd_mute"}));
}

TEST_F(uwRadioButtonTest, ClickClearsTheGroupsOthersAndTheSetOneOnlyTouches) {
    auto& w = Open(kPanel);
    w.Click("r2");
    // Read without a name, since the first entry belongs to r1. The click on r2 first clears r1,
    // with no click count or command of its own, then sets r2 and reports the gesture in one
    // change.
    EXPECT_EQ(w.Changes(), (std::vector<std::string>{"valu=0", "valu=1 clks=1 cmd.=cmd_grp"}));
    EXPECT_FALSE(w.View("r1")->AsBool('valu'));
    w.Click("r2");
    // r2 is already set, so its value is not written again and no other button is cleared; the
    // click and the command are still reported.
    EXPECT_EQ(w.Changes("r2"), (std::vector<std::string>{"clks=1 cmd.=cmd_grp"}));
}

TEST_F(uwPartButtonTest, PartInvertsValueAndBodyOnlyTellsWhereItWasHit) {
    auto& w = Open(kPanel);
    auto* part = w.View<uwPartButton>("layer");
    // The part's rectangle is asked of the widget, so the test holds whatever size or place the
    // part is laid out at.
    const nws::Rect r = part->PartRect();
    w.Click("layer", nws::Point{r.x + r.w / 2, r.y + r.h / 2});
    // Same height as the first click but 5 pixels from the right edge, for example x = 95 in a
    // widget 100 wide. That is the body, so pclk says so and valu is absent from the second entry.
    w.Click("layer", nws::Point{int32_t(part->Width()) - 5, r.y + r.h / 2});
    EXPECT_EQ(w.Changes("layer"), (std::vector<std::string>{"valu=1 pclk=icon", "pclk=body"}));
    // The panel gives layer no command, so neither click may send one.
    EXPECT_TRUE(w.glass.commands.empty());
}

TEST_F(uwPictureTest, ClickTouchesClicksAndCommandAndTheSwatchIsFilled) {
    auto& w = Open(kPanel);
    w.Click("pin");
    EXPECT_EQ(w.Changes("pin"), (std::vector<std::string>{"clks=1 cmd.=cmd_pin"}));
    auto* pin = w.View("pin");
    // The colour is changed from outside the view's own handling, so the write lock is held around
    // it and released before Settle lets the window react.
    w.sash->LockWrite();
    // The bytes run red, green, blue, alpha: 0xFF000000 | 0xFF is 0xFF0000FF, an opaque red, which
    // the pixel below must show as 255, 0, 0, 255.
    pin->SetColor('colr', yColor(0xFF000000u | 0xFF), 0);
    w.sash->UnlockWrite();
    w.Settle();
    EXPECT_TRUE(uwtest::Same(uwtest::Pixel(pin, int32_t(pin->Width() / 2), int32_t(pin->Height() / 2)),
                             nws::Colour{255, 0, 0, 255}));
}

TEST_F(uwStaticTextTest, ClickTouchesClicksAndALinkAlsoItsCommand) {
    auto& w = Open(kPanel);
    w.Click("label");
    w.Click("link");
    // The last argument makes this a double click. It is reported as two changes, clks=1 and then
    // clks=2, which is why three calls give four entries.
    w.Click("label", w.Centre("label"), 0, 2);
    EXPECT_EQ(w.Changes(), (std::vector<std::string>{"clks=1", "clks=1 cmd.=cmd_link", "clks=1", "clks=2"}));
    EXPECT_EQ(w.glass.commands, (std::vector<std::string>{"cmd_link"}));
}

TEST_F(uwButtonTest, TheDefaultButtonIsDrawnWithTheAccentAndFoundByTheWindowsCommand) {
    auto& w = Open(
        "<uFlow name=\"g\" direction=\"v\">"
        "<uButton name=\"plain\" title=\"Plain\" command=\"cmd_plain\" />"
        "<uButton name=\"dflt\" title=\"Go\" command=\"cmd_go\" default_button=\"1\" />"
        "</uFlow>");
    auto* d = w.View("dflt");
    auto* p = w.View("plain");
    // Column 0 at half height lies on the left border, well away from the corners, so the frame's
    // colour is read there.
    EXPECT_TRUE(uwtest::Same(uwtest::Pixel(d, 0, int32_t(d->Height() / 2)), uwTheme::kAccent));
    EXPECT_TRUE(uwtest::Same(uwtest::Pixel(p, 0, int32_t(p->Height() / 2)), uwTheme::kBorder));
    // The command names no button. The window has to find the default one and send that button's
    // own command, so cmd_go must arrive and cmd_plain must not.
    EXPECT_TRUE(w.window->HandleCommand("cmd_win_dflt_button"));
    w.Settle();
    EXPECT_EQ(w.glass.commands, (std::vector<std::string>{"cmd_go"}));
}

TEST_F(uwPictureTest, IconsComeFromTheResourcesAndAreFadedWhenGhosted) {
    // Equal minimum and maximum sizes hold the pictures at 64 by 64, so the same x and y can be
    // compared between logo and faded.
    auto& w = Open(
        "<uFlow name=\"g\" direction=\"h\">"
        "<uPicture name=\"logo\" icon=\"corvane.png\" min_width=\"64\" min_height=\"64\" max_width=\"64\" max_height=\"64\" />"
        "<uPicture name=\"faded\" icon=\"corvane.png\" ghosted=\"true\" min_width=\"64\" min_height=\"64\" max_width=\"64\" max_height=\"64\" />"
        "<uPicture name=\"none\" icon=\"no_such_picture.png\" min_width=\"64\" min_height=\"64\" max_width=\"64\" max_height=\"64\" />"
        "<uButton name=\"iconic\" icon=\"corvane.png\" min_width=\"40\" />"
        "</uFlow>");
    const nws::Colour back = uwTheme::WindowBack();
    // Counts the pixels that are not background, taking every second one both ways: 32 x 32 = 1024
    // samples for a picture of 64 by 64.
    auto differs = [&](uwWidget* v) {
        long n = 0;
        for (int y = 0; y < v->Height(); y += 2)
            for (int x = 0; x < v->Width(); x += 2) n += !uwtest::Same(uwtest::Pixel(v, x, y), back);
        return n;
    };
    const long full = differs(w.View("logo"));
    EXPECT_GT(full, 100);
    EXPECT_EQ(differs(w.View("none")), 0);   // a missing picture draws nothing
    // The same picture ghosted is drawn at 0.4: nearer the background everywhere.
    long nearer = 0, total = 0;
    // Runs over 8, 12, ... 52 both ways, 144 points, leaving out a margin at the edges.
    for (int y = 8; y < 56; y += 4)
        for (int x = 8; x < 56; x += 4) {
            nws::Colour a = uwtest::Pixel(w.View("logo"), x, y), b = uwtest::Pixel(w.View("faded"), x, y);
            auto dist = [&](nws::Colour c) { return std::abs(c.r - back.r) + std::abs(c.g - back.g) + std::abs(c.b - back.b); };
            // Points close to the background are left out, because rounding could hide the
            // difference there. A distance of 100 should fall to about 40 in the faded picture,
            // which is plain to see.
            if (dist(a) > 30) {
                ++total;
                nearer += dist(b) < dist(a);
            }
        }
    // Without this check a picture with no usable points would pass the next line as 0 == 0.
    EXPECT_GT(total, 0);
    EXPECT_EQ(nearer, total);
    // A button with an icon and no title draws the picture on its face.
    auto* b = w.View("iconic");
    long on_face = 0;
    // Scans the middle row and skips 4 pixels at both ends, so that the button's frame is not
    // counted as part of the picture.
    for (int x = 4; x < b->Width() - 4; ++x)
        on_face += !uwtest::Same(uwtest::Pixel(b, x, int32_t(b->Height() / 2)), uwTheme::kFace);
    EXPECT_GT(on_face, 2);
}

namespace {

// A solid PNG of our own.
void WriteSolidPNG(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
    // 16 by 16 is also the size of the two pictures in the group test, so those are drawn without
    // scaling.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
    cairo_t* cr = cairo_create(s);
    // Cairo takes channels from 0 to 1, so 200 becomes about 0.784 and is stored as 200 again.
    // This call sets an opaque colour.
    cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
    cairo_paint(cr);
    // The context holds its own reference to the surface, so both have to be released for the
    // memory to go.
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
}

}  // namespace

TEST_F(uwPictureTest, IconGroupsGiveThePictureByStateAndValue) {
    // A resource folder of the test's own: a group with 'on..' and 'off.' pictures, none for
    // disabled (the normal one at the group's alpha).
    TestFolder resources;
    // A different channel for each file, so one pixel tells which picture was chosen.
    WriteSolidPNG(resources.File("on.png"), 0, 200, 0);
    WriteSolidPNG(resources.File("off.png"), 200, 0, 0);
    WriteSolidPNG(resources.File("norm.png"), 0, 0, 200);
    resources.WriteFile("resources.xml", "<resources />");
    resources.WriteFile("icons.xml",
                        "<icons><group name=\"lamp\" normal=\"norm.png\" on=\"on.png\" off=\"off.png\" "
                        "disabled_alpha=\"0.5\" /></icons>");
    // The windows go before the application they were opened on. A new application is then made,
    // so that the resource folder is set before a widget asks for an icon.
    windows.clear();
    app.reset();
    app = std::make_unique<uwtest::TestApp>();
    ASSERT_EQ(app->Resources().SetBasePaths(resources.Path().c_str(), ""), 0);
    // The new application needs its view types again: uFlow is registered by hand and the widgets
    // come from the plug-in folder. Both have to be in place before Open builds the description.
    app->Phoenix().RegisterView("uFlow", uFlow::Factory);
    ASSERT_EQ(app->LoadUrvoPlugins(plugins.Path().c_str()), 0);
    auto& w = Open(
        "<uFlow name=\"g\" direction=\"h\">"
        "<uPicture name=\"on\" icon=\"lamp\" value=\"true\" min_width=\"16\" min_height=\"16\" max_width=\"16\" max_height=\"16\" />"
        "<uPicture name=\"off\" icon=\"lamp\" min_width=\"16\" min_height=\"16\" max_width=\"16\" max_height=\"16\" />"
        "<uButton name=\"ghost\" icon=\"lamp\" ghosted=\"true\" min_width=\"40\" />"
        "</uFlow>");
    EXPECT_TRUE(uwtest::Same(uwtest::Pixel(w.View("on"), 8, 8), nws::Colour{0, 200, 0, 255}));
    EXPECT_TRUE(uwtest::Same(uwtest::Pixel(w.View("off"), 8, 8), nws::Colour{200, 0, 0, 255}));
    // The ghosted button shows the normal picture at half strength over its disabled face.
    auto* b = w.View("ghost");
    const nws::Colour c = uwtest::Pixel(b, int32_t(b->Width() / 2), int32_t(b->Height() / 2));
    // Half of the picture's blue and half of the face's: with a face blue of 230 that is (200 +
    // 230) / 2 = 215, give or take 3 for rounding. The normal picture has no red, so half of the
    // face's red remains. Had off.png been taken, the red would be 100 higher.
    EXPECT_NEAR(c.b, (200 + uwTheme::kDisabledFace.b) / 2, 3);
    EXPECT_NEAR(c.r, uwTheme::kDisabledFace.r / 2, 3);
}

/*
 * Checks the colour chooser at several levels: parsing of hex texts, the AskUser call fed from a
 * queue of answers, and the real window driven by presses on its views. The window tests change
 * one view, press it or pump messages, and then read the other views, because the views show one
 * common colour. The result is read from the Shared object rather than from the window, which is
 * gone by then. The last test reaches the chooser through a sash, by way of the factory set in
 * uColorPicker.
 */
#include "uChooseColor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "DialogTestSupport.h"

TEST(uChooseColorTest, HexTextsThatAreColours) {
    // rgba has red in the top byte and alpha in the lowest, so "00ff80" is expected as 0x00FF80FF.
    // The # may be left out and the digits may be in either case, but there must be exactly six.
    struct Case { const char* text; bool ok; uint32_t rgba; };
    const Case cases[] = {
        {"#FF0000", true, 0xFF0000FF}, {"00ff80", true, 0x00FF80FF}, {"#0a141E", true, 0x0A141EFF},
        {"#FF00", false, 0}, {"#GG0000", false, 0}, {"#FF000000", false, 0}, {"", false, 0}, {nullptr, false, 0},
    };
    for (const Case& c : cases) {
        // Alpha starts at 4, so the FF in the low byte of the expected value shows that parsing
        // sets it.
        yColor colour(1, 2, 3, 4);
        EXPECT_EQ(uChooseColor::ParseHex(c.text, colour), c.ok) << (c.text ? c.text : "null");
        if (c.ok) {
            EXPECT_EQ(colour.RGBA(), c.rgba) << c.text;
        }
    }
}

class uChooseColorWindowTest : public DialogFixture {
protected:
    uWindow* Open(const yColor& start) {
        // The fixture holds on to the Shared object, so a test can still read the answer and the
        // colour after the window has closed.
        shared = std::make_shared<uChooseColor::Shared>(start);
        uWindow* w = uChooseColor::OpenWindow(TestPurse(), shared);
        Pump();
        return w;
    }
    std::string Hex(uWindow* w) {
        return WithView(w, "cp_hex", [](uView* v) { return std::string(v->AsCString('text', "")); });
    }
    // Rounding is needed because a fraction such as 20 / 255 may not scale back to exactly 20. A
    // missing value gives -1.0 and so -255, outside the range of a channel.
    long Channel(uWindow* w, const char* name) {
        // Sliders hold a fraction of their range (0 to 255).
        return WithView(w, name, [](uView* v) { return std::lround(v->AsDouble('valu', -1.0) * 255.0); });
    }
    std::shared_ptr<uChooseColor::Shared> shared;
};

TEST_F(uChooseColorWindowTest, RedFromTheAnswerSourceIsOpaque) {
    QueuedAnswers answers;
    nws::SetAnswerSource(&answers);
    nws::Answer red;
    red.button = 1;
    // Alpha 17 has to be dropped on the way: the checks below expect FF.
    red.colour = nws::Colour{255, 0, 0, 17};
    // The default-built second answer is the cancel. After it the queue is empty, which the call
    // from the thread relies on.
    answers.answers = {red, nws::Answer()};
    yColor colour(1, 2, 3, 4);
    EXPECT_EQ(uChooseColor::AskUser(TestPurse(), nullptr, colour, nullptr), 0);
    EXPECT_EQ(colour.ABGR(), 0xFF0000FFu);
    EXPECT_EQ(uChooseColor::AskUser(TestPurse(), nullptr, colour, nullptr), -1);   // cancelled
    EXPECT_EQ(colour.ABGR(), 0xFF0000FFu);
    // Headless without an answer: -1 at once, from any thread.
    long from_thread = 0;
    std::thread t([&] { from_thread = uChooseColor::AskUser(TestPurse(), nullptr, colour, nullptr); });
    t.join();
    EXPECT_EQ(from_thread, -1);
    EXPECT_EQ(wm->WindowCount(), 0);
}

TEST_F(uChooseColorWindowTest, ChannelsHexAndCustomColoursFollowEachOther) {
    uWindow* w = Open(yColor(10, 20, 30, 255));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Hex(w), "#0A141E");
    EXPECT_EQ(Channel(w, "cp_green"), 20);
    WithView(w, "cp_hex", [](uView* v) { return v->SetCString('text', "#ff0000"); });
    Press(w, "cp_hex");
    EXPECT_EQ(Channel(w, "cp_red"), 255);
    EXPECT_EQ(Channel(w, "cp_blue"), 0);
    WithView(w, "cp_hex", [](uView* v) { return v->SetCString('text', "not a colour"); });
    Press(w, "cp_hex");
    // The last good colour comes back in upper case, though it was typed as "#ff0000".
    EXPECT_EQ(Hex(w), "#FF0000");   // put back
    // A slider moved as the widget does it.
    WithView(w, "cp_green", [](uView* v) { return v->SetDouble('valu', 128 / 255.0, 1); });
    Pump();
    // 128 / 255 is the slider's fraction for 128, which is 80 in hex. Red 255, green 128 and blue
    // 0 therefore read #FF8000.
    EXPECT_EQ(Hex(w), "#FF8000");
    EXPECT_EQ(WithView(w, "cp_swatch", [](uView* v) { return v->AsColor('colr').RGBA(); }), 0xFF8000FFu);
    Press(w, "cp_add_custom");
    EXPECT_EQ(uChooseColor::CustomColour(0).RGBA(), 0xFF8000FFu);
    EXPECT_EQ(WithView(w, "cp_custom_0", [](uView* v) { return v->AsColor('colr').RGBA(); }), 0xFF8000FFu);
    Press(w, "cp_custom_1");   // still black
    EXPECT_EQ(Hex(w), "#000000");
    Press(w, "cp_custom_0");
    Press(w, "btn_ok");
    EXPECT_EQ(shared->state.Answer(), 1);
    // ABGR turns the byte order round: FF8000 with full alpha is alpha FF, blue 00, green 80, red
    // FF.
    EXPECT_EQ(yColor(shared->rgba.load()).ABGR(), 0xFF0080FFu);
    EXPECT_EQ(wm->WindowCount(), 0);
    // Custom colours outlive the window, so slot 0 is put back for later tests in the same
    // process.
    uChooseColor::SetCustomColour(0, yColor());
}

TEST_F(uChooseColorWindowTest, CloseBoxCancels) {
    uWindow* w = Open(yColor());
    ASSERT_NE(w, nullptr);
    nws::test::InjectClose(static_cast<uWindow_nws*>(w)->Handle());
    Pump();
    EXPECT_TRUE(shared->state.Done());
    // 2 is the cancel answer, where btn_ok gives 1.
    EXPECT_EQ(shared->state.Answer(), 2);
}

TEST_F(uChooseColorWindowTest, TheSashAsksThroughItsPicker) {
    // The factory setting is not part of the fixture, so the previous one is kept and restored at
    // the end.
    auto previous = uColorPicker::SetFactory(uChooseColor::Factory);
    yObserverHandler handler("sash");
    auto* sash = new uSash(TestPurse(), &wm->SashData(), wm->SashData().AddSash());
    sash->CreateHierarchy(new uView(TestPurse(), Element("view")));
    handler.AddObserver(sash);
    QueuedAnswers answers;
    nws::SetAnswerSource(&answers);
    nws::Answer green;
    green.button = 1;
    green.colour = nws::Colour{0, 255, 0, 255};
    answers.answers = {green};
    yColor colour;
    EXPECT_EQ(sash->ChooseColor_AskUser(colour, nullptr), 0);
    EXPECT_EQ(colour.ABGR(), 0xFF00FF00u);
    // The sash is detached before it is deleted, while its handler still exists.
    sash->RemoveFromOwner();
    delete sash;
    uColorPicker::SetFactory(previous);
}

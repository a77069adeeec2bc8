/*
 * Checks the font chooser from its helpers for style letters, sizes and descriptions up to the
 * modeless panel and a sash that asks through it. A request record carries a 'what', a text_id and
 * the present font. The choice comes back as a posted record with the same 'what' and text_id, so
 * AskUser returns -1 and the tests read the result from the observer. The panel is one window that
 * serves request after request: a new AskUser while it is open only changes its target and its
 * values.
 */
#include "uChooseFont.h"

#include <gtest/gtest.h>

#include "DialogTestSupport.h"
#include "grFontManager.h"
#include "uGridList_pi.h"
#include "WidgetPluginGrids.h"
#include "uWinUtils.h"

TEST(uChooseFontTest, StyleAndSizeOfALogicalFont) {
    struct Case { long points; const char* style; const char* letters; };
    const Case cases[] = {{12, "bi", "bi"}, {9, "", ""}, {10, "b", "b"}, {11, "iu", "iu"}, {72, "biu", "biu"}, {8, "i", "i"}};
    for (const Case& c : cases) {
        grLogFont lf;
        // A round trip: points and letters become a logical font, and the two helpers must find
        // the same letters and points in it again. At 96 pixels per inch 12 points are 16 pixels,
        // but 10 points are 13.33 and 11 points 14.67, so sizes like these show that the rounding
        // works both ways.
        grFontManager::MakeLogFont(lf, "DejaVu Sans", c.points, c.style);
        EXPECT_EQ(uChooseFont::StyleLetters(lf.weight, lf.italic, lf.underline), c.letters) << c.points;
        EXPECT_EQ(uChooseFont::PointsFromHeight(lf.height), c.points) << c.style;
    }
    // Bold begins just above 500: a medium weight still counts as plain.
    EXPECT_EQ(uChooseFont::StyleLetters(500, false, false), "");
    EXPECT_EQ(uChooseFont::StyleLetters(501, false, false), "b");
    // A point is 1/72 inch, so at this resolution one point is 4/3 of a pixel.
    EXPECT_EQ(uWinUtils::Monitor_LOGPIXELSX(), 96);
    EXPECT_EQ(uWinUtils::Monitor_LOGPIXELSY(), 96);
}

TEST(uChooseFontTest, FontDescriptions) {
    // The style letters come in the order b, i, u, whatever the order of the words: "Underline
    // Bold" gives "bu". Refused are texts without a size, with nothing but a size, and with size
    // 0.
    struct Case { const char* text; bool ok; const char* family; const char* style; long size; };
    const Case cases[] = {
        {"DejaVu Sans Bold Italic 12", true, "DejaVu Sans", "bi", 12},
        {"Serif 9", true, "Serif", "", 9},
        {"Noto Sans Underline Bold 20", true, "Noto Sans", "bu", 20},
        {"Bold 12", true, "Bold", "", 12},   // the family is never empty
        {"DejaVu Sans", false, "", "", 0},
        {"12", false, "", "", 0},
        {"Sans 0", false, "", "", 0},
    };
    for (const Case& c : cases) {
        std::string family, style;
        long size = 0;
        EXPECT_EQ(uChooseFont::ParseDescription(c.text, family, style, size), c.ok) << c.text;
        // Family, style and size are compared only for accepted texts.
        if (!c.ok) continue;
        EXPECT_EQ(family, c.family);
        EXPECT_EQ(style, c.style);
        EXPECT_EQ(size, c.size);
    }
}

TEST(uChooseFontTest, FamiliesAreSortedOnce) {
    const auto families = uChooseFont::Families();
    ASSERT_FALSE(families.empty());
    // Comparing neighbours is enough to find duplicates in a sorted list, where equal names stand
    // side by side.
    for (size_t i = 1; i < families.size(); ++i) EXPECT_NE(families[i - 1], families[i]);
}

class uChooseFontPanelTest : public DialogFixture {
protected:
    WidgetPluginGrids grids;
    void SetUp() override {
        // The real grid is registered before the base SetUp, so it is already known when the
        // fixture prepares the dialogs.
        ASSERT_EQ(grids.Register(phoenix), 0);   // the real list grid
        DialogFixture::SetUp();
    }
    void TearDown() override {
        // The steps of SetUp are undone in reverse. The panel is closed and its messages pumped
        // while the fixture is still up, and the grid plugin goes last, when no panel uses its
        // views.
        uChooseFont::SetFontPanelVisibility(false);
        Pump();
        DialogFixture::TearDown();
        grids.Unload(phoenix);
    }
    // Builds the record a caller would send. The 'what' and text_id only travel through to the
    // answer, while the size of 10 is what the panel shows at first.
    static yRecord Request(uint32_t what, const char* text_id) {
        yRecord r;
        r.SetInt32('what', int32_t(what));
        r.SetCString("text_id", text_id);
        r.SetCString('FFam', "DejaVu Sans");
        r.SetInt32('FSiz', 10);
        return r;
    }
    // Makes row 0 the only selected row, moves the cursor there and reads the name through the
    // cursor. The family goes out by reference because the ASSERT macros need a function that
    // returns void.
    void ChooseFirstFamily(uWindow* w, std::string& family) {
        uGridDataSource* s = WithView(w, "font_family_list", [](uView* v) {
            // Gives null when the view is not the real list grid, which the assertion below then
            // reports.
            auto* g = dynamic_cast<uGridList_pi*>(v);
            return g ? g->DataSource() : nullptr;
        });
        ASSERT_NE(s, nullptr);
        ASSERT_GT(s->RowCount(), 0);
        s->Select_DeselectAll();
        s->Select_Row(0, true);
        s->Cursor_Set(0, 0);
        family = s->Cursor_GetString('name', "");
    }
};

TEST_F(uChooseFontPanelTest, AnswerSourcePostsTheChoiceWithoutAPanel) {
    QueuedAnswers answers;
    nws::SetAnswerSource(&answers);
    answers.Font(1, "DejaVu Sans Bold Italic 12");
    EXPECT_EQ(uChooseFont::AskUser(nullptr, TestPurse(), nullptr, Request('tfnt', "line_2"), observer.ObserverID()), -1);
    EXPECT_FALSE(uChooseFont::IsFontPanelVisible());
    auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(uint32_t(got[0].AsInt32('what', 0)), uint32_t('tfnt'));
    EXPECT_STREQ(got[0].AsCString("text_id", ""), "line_2");
    // The description is split by the rules tested above into family, "bi" and 12. The 12 replaces
    // the 10 that the request came with.
    EXPECT_STREQ(got[0].AsCString('FFam', ""), "DejaVu Sans");
    EXPECT_STREQ(got[0].AsCString('FSty', ""), "bi");
    EXPECT_EQ(got[0].AsInt32('FSiz', 0), 12);
}

TEST_F(uChooseFontPanelTest, ModelessPanelPostsEachChoiceToItsCurrentTarget) {
    EXPECT_EQ(uChooseFont::AskUser(nullptr, TestPurse(), nullptr, Request('one.', "line_1"), observer.ObserverID()), -1);
    Pump();
    EXPECT_TRUE(uChooseFont::IsFontPanelVisible());
    uWindow* w = uChooseFont::Window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(WithView(w, "font_size", [](uView* v) { return std::string(v->AsCString('text', "")); }), "10");
    std::string family;
    ChooseFirstFamily(w, family);
    // Value 3 of the style control is bold italic and is posted as "bi".
    WithView(w, "font_style", [](uView* v) { return v->SetInt32('valu', 3); });
    WithView(w, "font_size", [](uView* v) { return v->SetCString('text', "12"); });
    // A single press posts the family, style and size together. The single record shows that
    // setting the values above posted nothing by itself.
    Press(w, "font_style");
    auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(uint32_t(got[0].AsInt32('what', 0)), uint32_t('one.'));
    EXPECT_STREQ(got[0].AsCString("text_id", ""), "line_1");
    EXPECT_EQ(got[0].AsCString('FFam', ""), family);
    EXPECT_STREQ(got[0].AsCString('FSty', ""), "bi");
    EXPECT_EQ(got[0].AsInt32('FSiz', 0), 12);
    // Retargeted: the same window, the next choice answers the new request.
    EXPECT_EQ(uChooseFont::AskUser(nullptr, TestPurse(), nullptr, Request('two.', "line_2"), observer.ObserverID()), -1);
    Pump();
    EXPECT_EQ(uChooseFont::Window(), w);
    EXPECT_EQ(wm->WindowCount(), 1);
    // The new request has reset the panel: style 3 and size 12 of the first round are gone, so the
    // choice posted below is just "u" at size 10.
    ChooseFirstFamily(w, family);
    WithView(w, "font_underline", [](uView* v) { return v->SetBool('valu', true); });
    Press(w, "font_size");
    got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].AsCString("text_id", ""), "line_2");
    EXPECT_STREQ(got[0].AsCString('FSty', ""), "u");
    EXPECT_EQ(got[0].AsInt32('FSiz', 0), 10);
    uChooseFont::SetFontPanelVisibility(false);
    Pump();
    EXPECT_FALSE(uChooseFont::IsFontPanelVisible());
    EXPECT_EQ(wm->WindowCount(), 0);
    // The window was closed by the hiding above, so w may no longer be used. Showing the panel
    // again needs no new request, and its window is fetched afresh.
    uChooseFont::SetFontPanelVisibility(true);
    Pump();
    EXPECT_TRUE(uChooseFont::IsFontPanelVisible());
    Press(uChooseFont::Window(), "btn_ok");   // Close
    EXPECT_FALSE(uChooseFont::IsFontPanelVisible());
}

TEST_F(uChooseFontPanelTest, TheSashAsksThroughItsPickerAndHearsTheChoice) {
    auto previous = uFontPicker::SetFactory(uChooseFont::Factory);
    auto* sash = new uSash(TestPurse(), &wm->SashData(), wm->SashData().AddSash());
    sash->CreateHierarchy(new uView(TestPurse(), Element("view")));
    yObserverHandler handler("sash");
    handler.AddObserver(sash);
    // The sash's choice goes to the sash itself: a glass there hears it.
    struct Hear : uGlass {
        Hear() : uGlass(TestPurse()) {}
        void Setup() override {}
        // Takes only records that carry a font family and reports the others as not handled, so
        // unrelated messages to the sash pass by.
        bool handle_Default(uint32_t, yRecord* m, yRecord*, yRecord*) override {
            if (m && m->ExistsID('FFam')) sizes.push_back(m->AsInt32('FSiz', 0));
            return m && m->ExistsID('FFam');
        }
        std::vector<long> sizes;
    } hear;
    sash->EmbedGlass(&hear);
    QueuedAnswers answers;
    nws::SetAnswerSource(&answers);
    answers.Font(1, "DejaVu Sans 14");
    EXPECT_EQ(sash->ChooseFont_AskUser(Request('sash', "line_9")), -1);
    // The posted choice waits in the sash's handler, and this loop delivers messages for as long
    // as each call returns 0.
    while (handler.ObserveOneMessage() == 0) {}
    EXPECT_EQ(hear.sizes, (std::vector<long>{14}));
    // The glass is a local object, so the sash has to let go of it before either of them is
    // destroyed.
    sash->RemoveGlass(&hear);
    sash->RemoveFromOwner();
    delete sash;
    uFontPicker::SetFactory(previous);
}

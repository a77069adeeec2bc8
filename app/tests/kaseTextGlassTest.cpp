// The shot editor's text panel over a running document: a shot without a title gets the first
// template's, typing stores each line (the first keystroke after a focus change opens the undo
// step), justification, the background opacity and a font answer change the title.
#include <gtest/gtest.h>

#include "EditorHarness.h"
#include "grVeilRecord.h"
#include "kaseTextGlass.h"

namespace {

class kaseTextGlassTest : public EditorHarness {
protected:
    void WithEditor(const std::function<void(AppFixtureApp&, long shot, Editor&, kaseTextGlass&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            const long shot = MediaShot(a, Rsrc("A.jpg"));
            ASSERT_NE(0, shot);
            Editor e = Open(a, shot, false, 'text');
            ASSERT_TRUE(e);
            ASSERT_TRUE(ClickTab(a, e, "kase_layer_text"));
            SelectPanelTab(a, e, kaseWindowGlass::TabIndexForBit(kkasePanelText));
            Sync(a, e);
            auto* panel = dynamic_cast<kaseTextGlass*>(e.glass->Panel(kkasePanelText));
            ASSERT_NE(nullptr, panel);
            body(a, shot, e, *panel);
            Close(a, e);
        }));
    }
    static bool Title(AppFixtureApp& a, long shot, yRecord& out) {
        kaEventAccessor ch;
        return Channel(a, shot, 5, 1, ch) && ch.GetVeilRecord(out) == 0;
    }
    static std::string Line(AppFixtureApp& a, long shot, long n) {
        yRecord title;
        grVeilRecord::Text t;
        if (!Title(a, shot, title) || grVeilRecord(&title).GetText(t, n) != 0) return "<none>";
        return t.String("");
    }
    static std::string Just(AppFixtureApp& a, long shot, long n) {
        yRecord title;
        grVeilRecord::Text t;
        if (!Title(a, shot, title) || grVeilRecord(&title).GetText(t, n) != 0) return "<none>";
        return t.FontJust("");
    }
};

TEST_F(kaseTextGlassTest, JustificationCodesGiveTheirEntries) {
    const struct {
        const char* code;
        long entry;
    } cases[] = {{"lv", 0}, {"hv", 1}, {"rv", 2}, {"", 0}, {nullptr, 0}, {"xv", 0}};
    for (const auto& c : cases) EXPECT_EQ(c.entry, kaseTextGlass::JustificationIndex(c.code)) << (c.code ? c.code : "null");
}

TEST_F(kaseTextGlassTest, AShotWithoutATitleGetsTheFirstTemplatesAndTypingStoresTheLines) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e, kaseTextGlass&) {
        kaEventAccessor ch;
        ASSERT_TRUE(Channel(a, shot, 5, 1, ch)) << "the text layer's channel";
        ASSERT_NE(0, ch.SourceID()) << "a title asset was made";
        yRecord title;
        ASSERT_TRUE(Title(a, shot, title));
        const std::string start = ShotXML(a, shot);
        // Typing: the first keystroke opens the step, the next joins it.
        ASSERT_TRUE(Put(a, e, "kase_veil_text_1", [](uView& v) { v.SetCString('text', "H", 1); }));
        ASSERT_TRUE(Put(a, e, "kase_veil_text_1", [](uView& v) { v.SetCString('text', "Hi", 1); }));
        EXPECT_EQ("Hi", Line(a, shot, 1));
        Command(a, e, "cmd_undo");
        EXPECT_NE("Hi", Line(a, shot, 1));
        EXPECT_NE("H", Line(a, shot, 1));
        Command(a, e, "cmd_redo");
        EXPECT_EQ("Hi", Line(a, shot, 1));
        // Justification: a new code is a step; the same code again changes nothing.
        Command(a, e, "cmd_text_1_just_right");
        EXPECT_EQ("rv", Just(a, shot, 1));
        const std::string after = ShotXML(a, shot);
        Command(a, e, "cmd_text_1_just_right");
        EXPECT_EQ(after, ShotXML(a, shot));
        Command(a, e, "cmd_undo");
        EXPECT_NE("rv", Just(a, shot, 1));
        EXPECT_EQ("Hi", Line(a, shot, 1));
        (void)start;
    });
}

TEST_F(kaseTextGlassTest, OpacityAndFontAnswerChangeTheTitle) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e, kaseTextGlass&) {
        yRecord title;
        ASSERT_TRUE(Title(a, shot, title));
        grVeilRecord veil(&title);
        if (veil.HasBackGroundColor()) {
            ASSERT_TRUE(Put(a, e, "kase_veil_bg_alpha", [](uView& v) {
                v.SetBool('trkB', true, 1);
                v.SetFloat('valu', 0.5f, 1);
            }));
            ASSERT_TRUE(Title(a, shot, title));
            EXPECT_EQ(127, grVeilRecord(&title).BackGroundColor().alpha);
        }
        // A font answer for line 1; one without a family changes nothing.
        yRecord answer;
        answer.SetInt32("text_id", 1);
        answer.SetCString('FFam', "DejaVu Sans");
        answer.SetCString('FSty', "b");
        answer.SetInt32('FSiz', 30);
        kaEventAccessor ch;
        ASSERT_TRUE(Channel(a, shot, 5, 1, ch));
        auto post = [&](const yRecord& r) {
            auto* m = new yRecord(r);
            m->SetInt32('what', 'kaTP');
            yObserverHandler::PostNotification(e.glass->SashObserverID(), m, 0);
            Sync(a, e);
        };
        post(answer);
        ASSERT_TRUE(Title(a, shot, title));
        grVeilRecord::Text t;
        ASSERT_EQ(0, grVeilRecord(&title).GetText(t, 1));
        EXPECT_STREQ("DejaVu Sans", t.FontFamily(""));
        EXPECT_EQ(30, t.FontSize(0));
        const std::string before = ShotXML(a, shot);
        answer.RemoveID('FFam');
        answer.SetInt32('FSiz', 12);
        post(answer);
        EXPECT_EQ(before, ShotXML(a, shot));
    });
}

}  // namespace

// The shot editor's text panel over a running document: a shot without a title gets the first
// template's, typing stores each line (the first keystroke after a focus change opens the undo
// step), justification, the background opacity and a font answer change the title.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "EditorHarness.h"
#include "grVeilRecord.h"
#include "kaAssetManager.h"
#include "kaseTextGlass.h"
#include "nws.h"
#include "uChooseFont.h"
#include "uWindow.h"
#include "uGridDataSource.h"
#include "uGridList_pi.h"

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
    static grVeilRecord::Text TextOf(yRecord& title, long n) {
        grVeilRecord::Text t;
        grVeilRecord(&title).GetText(t, n);
        return t;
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

TEST_F(kaseTextGlassTest, ANewTemplateKeepsTheTypedLines) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e, kaseTextGlass& panel) {
        yRecord title;
        ASSERT_TRUE(Title(a, shot, title));
        const std::string first(title.AsCString('runi', ""));
        // Another template of the document than the one the title was made from.
        kaAssetManager& assets = *Doc(a).Document()->Assets();
        long other = 0;
        std::vector<int32_t> ids;
        {
            yAutoCriticalRead lock(&assets.Table().Lock());
            if (const yRecord* root = assets.Table().GetRecord(assets.AssetRootID()))
                for (unsigned long i = 0; i < root->ChildCount(); ++i) ids.push_back(int32_t(root->Child(i)->RecordID()));
        }
        for (int32_t id : ids) {
            long medt = 0;
            yRecord asset;
            if (!other && assets.AssetMediaType(id, &medt) == 0 && medt == kkaTitleTemplate &&
                assets.GetAsset(id, asset) == 0 && first != asset.AsCString(kkaAssetUnique, ""))
                other = id;
        }
        ASSERT_NE(0, other) << "a second title template";
        ASSERT_TRUE(Put(a, e, "kase_veil_text_1", [](uView& v) { v.SetCString('text', "Top", 1); }));
        ASSERT_TRUE(Put(a, e, "kase_veil_text_2", [](uView& v) { v.SetCString('text', "Bottom", 1); }));
        ASSERT_EQ("Top", Line(a, shot, 1));
        ASSERT_TRUE(Pick(a, e, *panel.TemplateGrid(), "kase_text_tmpl_gridflow", other));
        Sync(a, e);
        ASSERT_TRUE(Title(a, shot, title));
        yRecord asset;
        ASSERT_EQ(0, assets.GetAsset(other, asset));
        EXPECT_STREQ(asset.AsCString(kkaAssetUnique, "?"), title.AsCString('runi', "")) << "the new template's title";
        EXPECT_EQ("Top", Line(a, shot, 1));
        EXPECT_EQ("Bottom", Line(a, shot, 2));
        EXPECT_EQ("Top", Read<std::string>(e.window, "kase_veil_text_1", [](uView& v) { return std::string(v.AsCString('text', "")); }));
        // The template change is one step of its own: undo gives the first template back, the
        // lines still typed.
        Command(a, e, "cmd_undo");
        ASSERT_TRUE(Title(a, shot, title));
        EXPECT_EQ(first, title.AsCString('runi', ""));
        EXPECT_EQ("Top", Line(a, shot, 1));
        EXPECT_EQ("Bottom", Line(a, shot, 2));
    });
}

TEST_F(kaseTextGlassTest, TheOpenFontPanelFollowsTheFocusedLineAndLeavingClosesIt) {
    WithEditor([this](AppFixtureApp& a, long shot, Editor& e, kaseTextGlass&) {
        // The panel is the process's: closed whatever happens here.
        struct Closer {
            ~Closer() { uChooseFont::SetFontPanelVisibility(false); }
        } closer;
        auto focus = [&](const char* view, bool on) {
            return Put(a, e, view, [on](uView& v) { v.SetBool('focu', on, 1); });
        };
        // A choice in the open panel: the size typed there, answered to the panel's target, until
        // the line shows it (the panel shows its request's own size once it has it).
        auto choose_size = [&](long line, int32_t size) {
            return PumpUntil(a, [&] {
                uWindow* w = uChooseFont::Window();
                if (!w) return false;
                const std::string text = std::to_string(size);
                // The first family when the panel shows none of the request's.
                WithView(w, "font_family_list", [](uView* v) {
                    auto* g = dynamic_cast<uGridList_pi*>(v);
                    uGridDataSource* source = g ? g->DataSource() : nullptr;
                    bool any = false;
                    for (long r = 0; source && r < source->RowCount(); ++r) any = any || source->Select_IsRow(r);
                    if (source && !any && source->RowCount() > 0) source->Select_Row(0, true);
                    return 0;
                });
                WithView(w, "font_size", [&](uView* v) { return v ? v->SetCString('text', text.c_str()) : -1; });
                w->Cmd_Execute("cmd_font_size");
                Pump(a);
                Sync(a, e);
                yRecord now;
                return Title(a, shot, now) && TextOf(now, line).FontSize(0) == size;
            }, 3000);
        };
        // No panel up: a line's focus opens nothing.
        ASSERT_TRUE(focus("kase_veil_text_1", true));
        EXPECT_FALSE(uChooseFont::IsFontPanelVisible());
        Command(a, e, "cmd_text_1_Aa");
        ASSERT_TRUE(PumpUntil(a, [] { return uChooseFont::IsFontPanelVisible(); })) << "Aa opens the font panel";
        ASSERT_TRUE(choose_size(1, 41));
        yRecord title;
        ASSERT_TRUE(Title(a, shot, title));
        EXPECT_EQ(41, TextOf(title, 1).FontSize(0));
        const int32_t second = TextOf(title, 2).FontSize(0);
        ASSERT_NE(41, second);
        // Tab from line 1 to 2: the loss starts the one-shot, the gain retargets the panel, which
        // stays up past the one-shot.
        ASSERT_TRUE(focus("kase_veil_text_1", false));
        ASSERT_TRUE(focus("kase_veil_text_2", true));
        nws::test::AdvanceClock(150);
        Pump(a);
        EXPECT_TRUE(uChooseFont::IsFontPanelVisible()) << "focus moved between lines";
        ASSERT_TRUE(choose_size(2, 43)) << "line 2 is the target";
        ASSERT_TRUE(Title(a, shot, title));
        EXPECT_EQ(41, TextOf(title, 1).FontSize(0)) << "line 1 is no longer the target";
        EXPECT_EQ(43, TextOf(title, 2).FontSize(0));
        // Leaving the lines: closed when the one-shot fires, not before.
        ASSERT_TRUE(focus("kase_veil_text_2", false));
        nws::test::AdvanceClock(50);
        Pump(a);
        EXPECT_TRUE(uChooseFont::IsFontPanelVisible());
        nws::test::AdvanceClock(60);
        EXPECT_TRUE(PumpUntil(a, [] { return !uChooseFont::IsFontPanelVisible(); }, 2000)) << "closed 100 ms after leaving";
    });
}

// The background row shows exactly when the title has a background colour, between the third line
// and the templates' row; no row of the tab lies over another either way, and the rows keep their
// fields' height.
TEST_F(kaseTextGlassTest, TheBackgroundRowShowsBetweenTheLinesAndTheTemplatesWithoutOverlap) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e, kaseTextGlass&) {
        auto check = [&](bool background) {
            const char* rows[] = {"kase_veil_line_1", "kase_veil_line_2", "kase_veil_line_3", "kase_veil_bg_group",
                                  "kase_text_tmpl_row", "kase_text_tmpl_helparea", "kase_text_tmpl_scroll"};
            int32_t bottom = INT32_MIN;
            for (const char* name : rows) {
                const bool shown = Read<bool>(e.window, name, [](uView& v) { return v.AsBool('visi', true); });
                if (std::string(name) == "kase_veil_bg_group") {
                    EXPECT_EQ(background, shown);
                }
                if (!shown) continue;
                const yRect r = Read<yRect>(e.window, name, [](uView& v) { return v.Frame(); });
                EXPECT_GT(r.Height(), 0) << name;
                EXPECT_GT(r.top, bottom) << name << " lies over the row above it";
                bottom = r.bottom;
            }
            const yRect tab = Read<yRect>(e.window, "kase_tab_text", [](uView& v) { return v.Frame(); });
            EXPECT_LE(bottom, tab.bottom) << "the rows overflow the tab";
            // The rows keep their fields' height; the templates' grid takes what is left.
            const long field = Read<yRect>(e.window, "kase_veil_text_1", [](uView& v) { return v.Frame(); }).Height();
            for (const char* name : {"kase_veil_line_1", "kase_veil_line_2", "kase_veil_line_3", "kase_text_tmpl_row"})
                EXPECT_EQ(field, Read<yRect>(e.window, name, [](uView& v) { return v.Frame(); }).Height()) << name;
        };
        yRecord title;
        ASSERT_TRUE(Title(a, shot, title));
        ASSERT_FALSE(grVeilRecord(&title).HasBackGroundColor()) << "the first template has no background colour";
        check(false);
        // Another party gives the title a background colour: the editor reloads.
        kaEventAccessor ch;
        ASSERT_TRUE(Channel(a, shot, 5, 1, ch));
        grVeilRecord(&title).SetBackGroundColor(yColor{10, 20, 30, 128});
        ASSERT_EQ(0, ch.SetVeilRecord(&title));
        const long reloads = e.glass->ReloadCount();
        Event(a, shot).IncrementTimestamp();
        ASSERT_TRUE(PumpUntil(a, [&] { return e.glass->ReloadCount() > reloads; }, 5000));
        Sync(a, e);
        check(true);
        EXPECT_NEAR(128.0 / 255.0, Read<float>(e.window, "kase_veil_bg_alpha", [](uView& v) { return v.AsFloat('valu', 0); }),
                    0.01);
    });
}

TEST_F(kaseTextGlassTest, TheTypedTitleShowsAsInkInThePreview) {
    WithEditor([this](AppFixtureApp& a, long, Editor& e, kaseTextGlass&) {
        const yRect view = Read<yRect>(e.window, "preview_video_view", [](uView& v) { return v.Frame(); });
        ASSERT_GT(view.Width(), 20);
        // The window's picture once the preview drew a frame after everything done before.
        auto shot = [&] {
            EXPECT_TRUE(StepPreview(a, e)) << "the preview ticks";
            nws::Bitmap b;
            EXPECT_EQ(0, nws::Snapshot(static_cast<uWindow_nws*>(e.window)->Handle(), b));
            return b;
        };
        // Ink: pixels of the preview that differ between two pictures.
        auto ink = [&](const nws::Bitmap& x, const nws::Bitmap& y) {
            long n = 0;
            for (int32_t py = view.top; py <= view.bottom; ++py)
                for (int32_t px = view.left; px <= view.right; ++px) n += x.Pixel(px, py) != y.Pixel(px, py);
            return n;
        };
        // Ticks until the preview holds still (three pictures alike after at least twelve ticks).
        auto settled = [&] {
            nws::Bitmap last = shot();
            int alike = 0;
            for (int i = 0; i < 40 && (i < 6 || alike < 3); ++i) {
                nws::Bitmap next = shot();
                alike = ink(last, next) == 0 ? alike + 1 : 0;
                last = next;
            }
            EXPECT_GE(alike, 3) << "the preview never holds still";
            return last;
        };
        // Ticks until the preview has more than `over` pixels of ink against `base`; the ink.
        auto ink_over = [&](const nws::Bitmap& base, long over) {
            long n = 0;
            for (int i = 0; i < 40 && n <= over; ++i) n = ink(base, shot());
            return n;
        };
        ASSERT_TRUE(Put(a, e, "kase_veil_text_1", [](uView& v) { v.SetCString('text', "", 1); }));
        const nws::Bitmap empty = settled();
        ASSERT_TRUE(Put(a, e, "kase_veil_text_1", [](uView& v) { v.SetCString('text', "WMWMWM", 1); }));
        const long typed = ink_over(empty, 40);
        EXPECT_GT(typed, 40) << "the typed line is drawn";
        // A longer line draws more.
        ASSERT_TRUE(Put(a, e, "kase_veil_text_1", [](uView& v) { v.SetCString('text', "WMWMWMWMWMWM", 1); }));
        EXPECT_GT(ink_over(empty, typed), typed);
    });
}

}  // namespace

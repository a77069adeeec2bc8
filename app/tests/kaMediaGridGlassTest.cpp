// The media grid glass in a window of the test's own (main-thread handler) over the application's
// document, built of the real widgets: icon size buttons, search field, criteria popup and help
// area turned into the view's filter, refiltering only on a changed filter, and open and reveal of
// media files through a fake desktop opener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AssetFixture.h"
#include "FakeTool.h"
#include "WindowHarness.h"
#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaAssetViewRef.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaMediaGridGlass.h"
#include "kaMediaGridSource.h"
#include "kaMediaSearchCriteria.h"
#include "kamState.h"
#include "nws.h"
#include "uWindow.h"
#include "uPatois.h"
#include "uView.h"
#include "yTable.h"

namespace {

constexpr char kGridGui[] =
    "<uFlow name=\"harness_gui\" direction=\"v\" gap=\"2\">"
    "<uFlow name=\"g_row\" direction=\"h\" gap=\"2\">"
    "<uPopup name=\"g_popup\" min_width=\"60\" /><uTextField name=\"g_search\" min_width=\"60\" />"
    "<uButton name=\"g_smaller\" title=\"-\" command=\"cmd_g_smaller\" />"
    "<uButton name=\"g_bigger\" title=\"+\" command=\"cmd_g_bigger\" /></uFlow>"
    "<uStaticText name=\"g_help\" title=\"\" />"
    "<uScrollView name=\"g_scroll\" scroll=\"v\" expand_child=\"h\" weight=\"1\" min_height=\"8\">"
    "<uGridFlow name=\"g_grid\" direction=\"lrtd\" drag_source=\"true\"><cell draw_cell=\"uGridDrawCell_Pict\" "
    "border=\"8\" /></uGridFlow></uScrollView></uFlow>";

// The owner of a grid glass, as the windows are: the view, the source, the criteria; counts the
// view's refilterings it hears of.
class GridHost : public uGlass {
public:
    GridHost(uPurse& purse, kaDocumentController& c) : uGlass(purse), controller(c) {
        kaAssetManager* assets = c.Document()->Assets();
        view = kaAssetViewRef::Create(assets);
        source = new kaMediaGridSource(&purse, assets, c.IconMaker());
        source->SetView(view);
        grid = new kaMediaGridGlass(purse);
        grid->SetView(view);
        grid->SetSource(source);
        grid->SetViewNames("g_grid", "g_search", "g_popup", "g_bigger", "g_smaller", "g_help");
    }
    ~GridHost() override {
        controller.Document()->Assets()->Table().StopObserving(SashObserverID(), view->ViewID(), kkaFilterChanged);
        delete grid;
        delete source;
        view->Release();
    }
    void Setup() override {
        kaAssetManager* assets = controller.Document()->Assets();
        {
            yAutoCriticalWrite lock(&assets->Table().Lock());
            assets->Table().Observe(SashObserverID(), view->ViewID(), kkaFilterChanged);
        }
        EmbedGlass(grid);
        // Media files, with the media popup.
        yRecord criteria, popup, base;
        EXPECT_EQ(0, controller.Actions()->PopupCriteria("media", popup));
        SetCriteriaPopupData(criteria, popup);
        base.SetInt32(kkaAssetMediaType, kkaMediaFile);
        SetCriteriaBase(criteria, base);
        grid->SetCriteria(&criteria);
        LockWrite();
        grid->ApplyCriteria(true);
        UnlockWrite();
    }
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord*) override {
        if (what == 'Rmod' && new_values && new_values->ExistsID(kkaFilterChanged)) ++refilters;
        return false;
    }

    kaDocumentController& controller;
    kaAssetViewRef* view = nullptr;
    kaMediaGridSource* source = nullptr;
    kaMediaGridGlass* grid = nullptr;
    long refilters = 0;
};

class kaMediaGridGlassTest : public WindowHarness {
protected:
    struct Grid {
        AppFixtureApp& app;
        uWindow* window;
        GridHost& host;
        long Count() { return host.view->Assets()->AssetCount(host.view->ViewID()); }
        std::string Text(const char* view, uint32_t attribute) {
            return WithView(window, view, [&](uView* v) { return std::string(v ? v->AsCString(attribute, "") : "?"); });
        }
    };
    // Three picture files among the document's assets, then the grid window.
    void WithGrid(const std::function<void(Grid&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            kaDocumentController& c = *a.Documents().at(0);
            for (const char* name : {"red.png", "green.png", "blue.png"}) {
                const std::string path = Home().folder.File(name);
                write_picture(path, 32, 18, 0xFF808080u);
                long id = 0;
                ASSERT_EQ(0, c.Document()->Assets()->AddMediaFile(path.c_str(), nullptr, nullptr, &id));
                media.push_back(id);
            }
            ASSERT_EQ(0, LoadGui(a, OneWindow(kGridGui)));
            auto* host = new GridHost(a.Purse(), c);
            const long id = a.OpenGlassWindow("harness_gui", "harness_win", host, 0);
            ASSERT_GT(id, 0);
            Pump(a);
            Grid g{a, Window(a, id), *host};
            body(g);
        }));
    }
    static std::string Localised(const char* key) { return uPatois::Default()->Lookup(key); }

    std::vector<long> media;
};

TEST_F(kaMediaGridGlassTest, IconButtonsStepTheScaleWithinItsBounds) {
    WithGrid([](Grid& g) {
        EXPECT_EQ(50, g.host.source->IconScaleHundredths());
        const struct {
            const char* button;
            int presses;
            int32_t hundredths;
        } steps[] = {{"g_smaller", 8, 10}, {"g_smaller", 1, 5}, {"g_smaller", 3, 5},
                     {"g_bigger", 1, 10}, {"g_bigger", 40, 200}, {"g_smaller", 1, 195}};
        for (const auto& s : steps) {
            for (int i = 0; i < s.presses; ++i) Click(g.app, g.window, s.button);
            EXPECT_EQ(s.hundredths, g.host.source->IconScaleHundredths()) << s.button << " x" << s.presses;
        }
    });
}

TEST_F(kaMediaGridGlassTest, SearchPopupAndHelpAreaMakeTheFilter) {
    WithGrid([](Grid& g) {
        EXPECT_EQ(3, g.Count());
        const std::string all = Localised("filter_showing_") + Localised("filter_show_all");
        EXPECT_EQ(all, g.Text("g_help", 'titl')) << "filter_all checked";
        // Typing filters by name; the field keeps what was typed.
        Input(g.app, g.window, "g_search", [](uView& v) { v.SetCString('text', "gre", 1); });
        EXPECT_EQ(1, g.Count());
        EXPECT_STREQ("gre", g.host.grid->Criteria()->AsCString(kkaCriteriaSearchText, ""));
        EXPECT_EQ("gre", g.Text("g_search", 'text'));
        // A popup choice toggles its entry and rewrites the field from the criteria.
        g.host.grid->Criteria()->SetCString(kkaCriteriaSearchText, "");
        Input(g.app, g.window, "g_popup", [](uView& v) { v.SetInt32('sele', 0, 1); });
        EXPECT_EQ("", g.Text("g_search", 'text'));
        EXPECT_EQ(3, g.Count());
        EXPECT_EQ(all, g.Text("g_help", 'titl')) << "nothing checked shows everything";
        // The movies entry: its description in the help area.
        Input(g.app, g.window, "g_popup", [](uView& v) { v.SetInt32('sele', 1, 1); });
        EXPECT_EQ(Localised("filter_showing_") + Localised("filter_desc_movies"), g.Text("g_help", 'titl'));
        EXPECT_EQ(3, g.Count());
    });
}

// The popup's field shows the first entry its menu ticks, "All" while that is ticked (the field was
// empty): in the view's selection and in the pixels the field is drawn with.
TEST_F(kaMediaGridGlassTest, ThePopupFieldShowsTheFirstTickedEntry) {
    WithGrid([](Grid& g) {
        // Dark pixels of the field's text, between its border and its arrow.
        auto ink = [&] {
            Pump(g.app);
            const yRect f = WithView(g.window, "g_popup", [](uView* v) { return v ? v->Frame() : yRect(); });
            nws::Bitmap b;
            EXPECT_EQ(0, nws::Snapshot(static_cast<uWindow_nws*>(g.window)->Handle(), b));
            long dark = 0;
            for (int32_t y = f.top + 3; y <= f.bottom - 3; ++y)
                for (int32_t x = f.left + 3; x <= f.right - 20; ++x) {
                    const uint32_t p = b.Pixel(x, y);
                    dark += ((p >> 16) & 0xFF) < 128 && ((p >> 8) & 0xFF) < 128 && (p & 0xFF) < 128;
                }
            return dark;
        };
        auto shown = [&] {
            return WithView(g.window, "g_popup", [](uView* v) { return v ? v->AsInt32('sele', -1) : -2; });
        };
        const struct Step {
            const char* what;
            int32_t chosen;  // the entry the operator chooses (toggles), -1 none
            int32_t shown;   // the entry the field shows, -1 none
        } steps[] = {
            {"at first, All ticked", -1, 0},
            {"All unticked: nothing ticked", 0, -1},
            {"Movies ticked", 1, 1},
            {"Cameras ticked too", 2, 1},
            {"All ticked again", 0, 0},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            if (s.chosen >= 0) {
                const int32_t chosen = s.chosen;
                Input(g.app, g.window, "g_popup", [&](uView& v) { v.SetInt32('sele', chosen, 1); });
            }
            EXPECT_EQ(s.shown, shown());
            if (s.shown >= 0) {
                EXPECT_GT(ink(), 10) << "the field is drawn empty";
            } else {
                EXPECT_EQ(0, ink());
            }
        }
    });
}

TEST_F(kaMediaGridGlassTest, TheViewIsRefilteredOnlyWhenTheFilterChanges) {
    WithGrid([](Grid& g) {
        const long before = g.host.refilters;
        // The cameras entry while "filter_all" is checked: the filter is the same.
        Input(g.app, g.window, "g_popup", [](uView& v) { v.SetInt32('sele', 2, 1); });
        Pump(g.app);
        EXPECT_EQ(before, g.host.refilters);
        Input(g.app, g.window, "g_search", [](uView& v) { v.SetCString('text', "blue", 1); });
        EXPECT_TRUE(PumpUntil(g.app, [&] { return g.host.refilters == before + 1; }));
        EXPECT_EQ(1, g.Count());
        // The same text again changes nothing.
        g.host.grid->OnSearchText('Rmod', nullptr, nullptr, nullptr);
        Pump(g.app);
        EXPECT_EQ(before + 1, g.host.refilters);
    });
}

TEST_F(kaMediaGridGlassTest, OpenAndRevealReachTheDesktopOnlyForMediaFilesOfAShownGrid) {
    WithGrid([this](Grid& g) {
        FakeTool opener(Home().folder, "xdg-open");
        yRecord red;
        ASSERT_EQ(0, g.host.view->Assets()->GetAsset(media[0], red));
        const std::string path = red.AsCString(kkaAssetURL, "");
        const long row = g.host.view->Assets()->IndexOfAsset(g.host.view->ViewID(), media[0]);
        ASSERT_GE(row, 0);
        g.host.source->SelectRowAndID(row);
        EXPECT_TRUE(g.host.grid->HandleCommand("cmd_open_media_file"));
        auto runs = opener.WaitForRuns(1);
        ASSERT_EQ(1u, runs.size());
        EXPECT_EQ(std::vector<std::string>{path}, runs[0]);
        EXPECT_TRUE(g.host.grid->HandleCommand("cmd_reveal_file"));
        runs = opener.WaitForRuns(2);
        ASSERT_EQ(2u, runs.size());
        EXPECT_EQ(std::vector<std::string>{Home().folder.Path()}, runs[1]);
        EXPECT_FALSE(g.host.grid->HandleCommand("cmd_other"));

        // Hidden, the grid leaves the commands to the window's other glasses.
        WithView(g.window, "g_scroll", [](uView* v) {
            v->SetVisibility(false);
            return 0;
        });
        EXPECT_FALSE(g.host.grid->HandleCommand("cmd_open_media_file"));
        EXPECT_FALSE(g.host.grid->HandleCommand("cmd_reveal_file"));
        EXPECT_EQ(2u, opener.Runs().size());
    });
}

}  // namespace

// The transition chooser over a real document and real widgets: the popup of the document's
// transitions, the synthesised panel, preview drags as position parameters, the preview of its own
// theater and "transition" tickers, samples and their fallbacks, and Okay in list and event modes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "CoreImageFixture.h"
#include "WindowHarness.h"
#include "foClock.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEventAccessor.h"
#include "kaTheaterPlayer.h"
#include "kaTransitionGlass.h"
#include "neDisplayDevice.h"
#include "neFilterAccessor.h"
#include "neKeys.h"
#include "neTheater.h"
#include "nws.h"
#include "uWindow.h"
#include "uwPopup_XI.h"

namespace {

// Runs the chooser in a real window of the fixture application. Each test passes WithChooser a
// body, and where needed a configure step that prepares the glass before its window opens.
class kaTransitionGlassTest : public WindowHarness {
protected:
    // What the callbacks get to work with. The pointers are borrowed from the running application,
    // so none of them may be kept after WithChooser returns.
    struct Stage {
        AppFixtureApp* app = nullptr;
        kaDocumentController* controller = nullptr;
        kaDocument* doc = nullptr;
        uWindow* window = nullptr;
        kaTransitionGlass* glass = nullptr;
        // Asset ids, valid in this document only.
        long ripple = 0, swirl = 0, picture = 0;
    };
    // Opens the chooser on a document with two test transitions and a picture; body runs with it.
    void WithChooser(int32_t mode, const std::function<void(Stage&)>& configure, const std::function<void(Stage&)>& body) {
        NoLastDocument();
        // An ASSERT inside a callback leaves only that callback. If configure fails, the window
        // still opens and body still runs, so later failures may just follow from the first one.
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            ASSERT_FALSE(a.Documents().empty());
            Stage s;
            s.app = &a;
            s.controller = a.Documents()[0];
            s.doc = s.controller->Document();
            kaAssetManager& assets = *s.doc->Assets();
            InstallCoreImageMold(*assets.Factory());
            s.ripple = AddCoreImageTransition(assets, "Ripple");
            s.swirl = AddCoreImageTransition(assets, "Swirl");
            const std::string png = Home().folder.File("sample.png");
            write_picture(png, 32, 24, 0xFF20C020u);
            ASSERT_EQ(0, assets.AddMediaFile(png.c_str(), "sample.png", nullptr, &s.picture));
            s.glass = new kaTransitionGlass(*s.controller->Purse(), &a, &a.Phoenix(), s.doc, mode,
                                            kaTransitionGlass::kKindTransitions);
            // The clock and the test's configuration go in before the window opens. By the time
            // body runs, a transition has been chosen and the preview has started from them.
            s.glass->UseClock(s.controller->Clocks()->DisplayClock());
            configure(s);
            const long id = a.OpenGlassWindow("h_transition_view", "transition_selector", s.glass, 0);
            s.window = Window(a, id);
            ASSERT_NE(nullptr, s.window);
            Pump(a);
            body(s);
            // The application keeps the glass and deletes it with its window.
            if (Window(a, id)) {
                // Okay may have closed the window already, so it is looked up by id again instead
                // of through the stored pointer.
                a.WindowManager()->CloseWindow(id);
                Pump(a);
            }
        }));
    }
    // Position parameters of the working record by name.
    static bool Vector(const kaTransitionGlass& g, const char* name, float v[4]) {
        // The accessor wants a writable record, but this helper only reads. A missing parameter
        // gives a negative index and the result false, with v left as it was.
        neFilterAccessor p(const_cast<yRecord*>(&g.Parameters()));
        const long i = p.Param_Index(name);
        return i >= 0 && p.Param_GetVector4(i, v) == 0;
    }
};

// After the prefix only digits may follow, and the number must lie between 1 and 2147483647, the
// largest int32_t. One more is refused rather than wrapped, and so are zero, a sign, a blank and
// trailing letters.
TEST_F(kaTransitionGlassTest, OnlyWholeDecimalIdsChooseATransition) {
    struct Case {
        const char* command;
        bool ok;
        int32_t id;
    };
    const Case cases[] = {
        {"cmd_trans_12", true, 12},      {"cmd_trans_2147483647", true, 2147483647},
        {"cmd_trans_other", false, 0},   {"cmd_trans_", false, 0},
        {"cmd_trans_12x", false, 0},     {"cmd_trans_-3", false, 0},
        {"cmd_trans_+3", false, 0},      {"cmd_trans_ 3", false, 0},
        {"cmd_trans_0", false, 0},       {"cmd_trans_2147483648", false, 0},
        {"cmd_trans_99999999999", false, 0}, {"cmd_filter_12", false, 0},
    };
    for (const Case& c : cases) {
        int32_t id = 0;
        EXPECT_EQ(c.ok, kaTransitionGlass::ParseTransitionCommand(c.command, &id)) << c.command;
        // The id is compared only on success; what a refused command leaves in it is not part of
        // the contract.
        if (c.ok) {
            EXPECT_EQ(c.id, id) << c.command;
        }
    }
}

// Walks one session from start to end: choose, drag, move the slider, switch to the other
// transition, press Okay. The edits made to Ripple must survive the switch to Swirl and end up in
// the document's transition record.
TEST_F(kaTransitionGlassTest, ListModeChoosesEditsPreviewsAndStoresOnOkay) {
    WithChooser(kaTransitionGlass::kModeList, [](Stage&) {}, [this](Stage& s) {
        AppFixtureApp& a = *s.app;
        kaTransitionGlass& g = *s.glass;
        // The popup lists both transitions; the first is chosen and its panel built.
        EXPECT_EQ(s.ripple, g.ChosenTransition());
        // The build count shows whether a command really rebuilt the panel: it stays 1 when Ripple
        // is chosen again and becomes 2 with Swirl.
        EXPECT_EQ(1, g.PanelBuilds());
        // (The harness's popups are plain stand-ins: the menu itself is not held there.)
        WithView(s.window, "h_transition_popup", [&](uView* v) {
            EXPECT_NE(nullptr, v);
            if (v) {
                EXPECT_EQ(0, v->AsInt32('sele', -1));
            }
            return 0;
        });
        WithView(s.window, "h_transition_container", [&](uView* c) {
            EXPECT_NE(nullptr, c);
            if (c) {
                EXPECT_EQ(6u, c->ChildCount()) << "five positions and the time slider";
            }
            return 0;
        });
        // The same transition again builds nothing.
        EXPECT_TRUE(g.HandleCommand(("cmd_trans_" + std::to_string(s.ripple)).c_str()));
        EXPECT_EQ(1, g.PanelBuilds());
        EXPECT_FALSE(g.HandleCommand("cmd_trans_other"));
        // The preview: own tickers named "transition" over a 400 x 300 device.
        EXPECT_TRUE(g.PreviewStarted());
        ASSERT_NE(nullptr, g.Tickers().video_ticker);
        // A Shift-drag moves the second position, a plain drag the first.
        struct Drag {
            int32_t mods;
            const char* moved;
        } drags[] = {{2, "inputSecond"}, {0, "inputCenter"}, {4, "inputThird"}};
        // The modifier picks the position: 0 drives the centre, 2 the second, 4 the third. It is
        // set before the point, so that the drag finds it in place.
        for (const Drag& d : drags) {
            ASSERT_TRUE(Input(a, s.window, "h_transition_3dview", [&](uView& v) {
                v.SetInt32('mods', d.mods, 1);
                v.SetPoint('trkP', yPoint(100, 75), 1);
            }));
            float vec[4] = {};
            ASSERT_TRUE(Vector(g, d.moved, vec)) << d.moved;
            // Positions are fractions of the view with y counted from the bottom. In a 400 x 300
            // view the point (100, 75) gives 100 / 400 = 0.25 and 1 - 75 / 300 = 0.75.
            EXPECT_NEAR(0.25f, vec[0], 0.02f) << d.moved;
            EXPECT_NEAR(0.75f, vec[1], 0.02f) << d.moved;
        }
        float untouched[4];
        // No drag above used the modifier of the fourth position, so the record must not hold that
        // parameter at all. The array stays unset and is not read.
        EXPECT_FALSE(Vector(g, "inputFourth", untouched));
        // The time slider stores its value.
        ASSERT_TRUE(Input(a, s.window, "inputTime", [](uView& v) { v.SetFloat('valu', 0.5f); }));
        // The slider's view carries the name of the parameter it drives, so the same string finds
        // both.
        neFilterAccessor p(const_cast<yRecord*>(&g.Parameters()));
        float time = -1;
        ASSERT_EQ(0, p.Param_GetFloat(p.Param_Index("inputTime"), &time));
        EXPECT_FLOAT_EQ(0.5f, time);
        // Another transition, then Okay: the list holds both, by unique name.
        EXPECT_TRUE(g.HandleCommand(("cmd_trans_" + std::to_string(s.swirl)).c_str()));
        EXPECT_EQ(2, g.PanelBuilds());
        // Clears the flag that the steps so far may have set, so that the check at the end speaks
        // for what Okay did.
        s.doc->SetModified(false);
        // The id is taken before the click because the window object must not be touched once it
        // has closed. The wait below asks for the id until no window answers to it.
        const long id = s.window->WindowID();
        ASSERT_TRUE(Click(a, s.window, "okay"));
        PumpUntil(a, [&] { return Window(a, id) == nullptr; }, 2000);
        yRecord& stored = s.doc->TransitionRecord();
        const yRecord* ripple = nullptr;
        for (unsigned long i = 0; i < stored.ChildCount(); ++i)
            if (std::string(stored.Child(i)->AsCString(kkaAssetUnique, "")) == "ci_Ripple") ripple = stored.Child(i);
        ASSERT_NE(nullptr, ripple);
        EXPECT_STREQ("transition", ripple->XMLTag(""));
        neFilterAccessor kept(const_cast<yRecord*>(ripple));
        // This parameter came from the Shift-drag, made while Ripple was still chosen. Finding it
        // here shows that the edited values were stored and not just the name.
        EXPECT_GE(kept.Param_Index("inputSecond"), 0);
        EXPECT_TRUE(s.doc->IsModified());
    });
}

TEST_F(kaTransitionGlassTest, EventModeWritesTheTargetEventOnOkay) {
    // Lives outside both callbacks, since configure creates the event and body checks it.
    int32_t target = 0;
    WithChooser(
        kaTransitionGlass::kModeEvent,
        [&](Stage& s) {
            neEventAccessor shot;
            ASSERT_EQ(0, s.doc->FirstPlayer()->NewShotEvent(shot, false));
            target = shot.EventID();
            // Both samples are 0, so the chooser picks its own. Swirl is the initial transition,
            // and the last two values name the event and the field that receive the choice.
            s.glass->Configure(0, 0, int32_t(s.swirl), target, 'rsci');
        },
        [&](Stage& s) {
            EXPECT_EQ(s.swirl, s.glass->ChosenTransition()) << "the initial transition is preselected";
            neEventAccessor e;
            ASSERT_EQ(0, e.Set(target, s.doc->Theater()));
            {
                // The lock covers the use of the record pointer and ends with this block, so it is
                // not held during the drag and Okay below. The field already carries Swirl at this
                // point, before Okay.
                yAutoCriticalRead lock(&s.doc->Theater()->Lock());
                EXPECT_EQ(s.swirl, e.Record()->AsInt32('rsci', 0));
            }
            ASSERT_TRUE(Input(*s.app, s.window, "h_transition_3dview", [&](uView& v) {
                v.SetInt32('mods', 1, 1);
                // The top left corner: x is 0 and, as y counts from the bottom, y is 1. Both are
                // exact, so no tolerance is needed below.
                v.SetPoint('trkP', yPoint(0, 0), 1);
            }));
            EXPECT_TRUE(s.glass->Okay());
            Pump(*s.app);
            // Held to the end of the callback, because the transition record is read in place and
            // not copied.
            yAutoCriticalRead lock(&s.doc->Theater()->Lock());
            const yRecord* t = e.GetTransitionRecordPtr();
            ASSERT_NE(nullptr, t);
            neFilterAccessor p(const_cast<yRecord*>(t));
            float v[4] = {};
            ASSERT_EQ(0, p.Param_GetVector4(p.Param_Index("inputFourth"), v)) << "Ctrl drives the fourth";
            EXPECT_FLOAT_EQ(0.0f, v[0]);
            EXPECT_FLOAT_EQ(1.0f, v[1]);
        });
}

// Sample lookup goes from the most to the least specific: a configured asset, then one with the
// reserved unique name, then the document's first asset for side A or its second for side B.
TEST_F(kaTransitionGlassTest, SamplesFallBackAndARunningPreviewIsLeftAlone) {
    WithChooser(kaTransitionGlass::kModeList, [](Stage&) {}, [](Stage& s) {
        kaTransitionGlass& g = *s.glass;
        kaAssetManager& assets = *s.doc->Assets();
        // The named samples first; without them (and without a resource file of that name) the
        // first and second assets of the document.
        auto root_child = [&](unsigned long i) {
            // Gives 0 when the root has too few children. It is called afresh after the removals,
            // since they can shift which asset comes first or second.
            yAutoCriticalRead lock(&assets.Table().Lock());
            const yRecord* r = assets.Table().GetRecord(assets.AssetRootID());
            return r && r->ChildCount() > i ? int32_t(r->Child(i)->RecordID()) : 0;
        };
        for (bool side_b : {false, true}) {
            const char* unique = side_b ? "B_transition" : "A_transition";
            // Several assets may share the name, so they are removed one after another until the
            // lookup gives 0. Until then the one found must be the sample.
            while (const long named = assets.FindAssetByUniqueName(unique)) {
                EXPECT_EQ(named, g.SampleAsset(side_b)) << unique;
                ASSERT_EQ(0, assets.RemoveAsset(named));
            }
            EXPECT_EQ(root_child(side_b ? 1 : 0), g.SampleAsset(side_b)) << unique;
            // Without this check the comparison above would also pass with 0 on both sides, in a
            // document with too few assets.
            EXPECT_NE(0, g.SampleAsset(side_b));
        }
        long named = 0;
        yRecord picture;
        ASSERT_EQ(0, assets.GetAsset(s.picture, picture));
        yRecord sample("asset");
        // Borrows the file of the existing picture, so that the new asset points at media that is
        // really there.
        sample.SetCString(kkaAssetURL, picture.AsCString(kkaAssetURL, ""));
        sample.SetCString(kkaAssetName, "A_transition");
        sample.SetCString(kkaAssetUnique, "A_transition");
        sample.SetInt32(kkaAssetMediaType, kkaMediaFile);
        ASSERT_EQ(0, assets.AddAssetFromRecord(sample, &named, nullptr, assets.AssetRootID(), true));
        // Makes sure the asset kept its unique name when it was added; the next check means
        // nothing otherwise.
        ASSERT_EQ(named, assets.FindAssetByUniqueName("A_transition"));
        EXPECT_EQ(named, g.SampleAsset(false));
        // The named asset still exists here, so getting the picture back shows that a configured
        // sample wins over it.
        g.Configure(int32_t(s.picture), 0, 0, 0, 0);
        EXPECT_EQ(s.picture, g.SampleAsset(false));
        // A preview transition is running in the own theater: running again adds nothing.
        neTheater& t = *g.OwnTheater();
        // n is both the index asked for and the count: the loop stops at the first index without a
        // transition. The lock is released on return, so the command below runs without it.
        auto transitions = [&] {
            yAutoCriticalRead lock(&t.Lock());
            long n = 0;
            while (t.GetEventChildByEventType(t.LiveContainer(), kneTypeTransition, n)) ++n;
            return n;
        };
        EXPECT_EQ(1, transitions());
        EXPECT_TRUE(g.HandleCommand("cmd_run_transition"));
        EXPECT_EQ(1, transitions());
    });
}

// Looks at the window's pixels rather than at the views, so a row that exists but is never
// painted, or is covered by its neighbour, fails.
TEST_F(kaTransitionGlassTest, ThePanelRowsShowAsInk) {
    WithChooser(kaTransitionGlass::kModeList, [](Stage&) {}, [this](Stage& s) {
        Pump(*s.app);
        // The rows of the synthesised panel, as the window lays them out.
        std::vector<yRect> rows;
        WithView(s.window, "h_transition_container", [&](uView* c) {
            if (!c) return 0;
            uViewIterator it(*c);
            for (it.Init(); !it.Done(); it.Next()) rows.push_back(it()->Frame());
            return 0;
        });
        // Must be fatal: with no rows the loop below would pass without checking anything.
        ASSERT_EQ(6u, rows.size()) << "five positions and the time slider";
        nws::Bitmap b;
        ASSERT_EQ(0, nws::Snapshot(static_cast<uWindow_nws*>(s.window)->Handle(), b));
        // Colours inside a rectangle of the picture.
        auto colours = [&](const yRect& r) {
            // Counts distinct colours, with the right and bottom edges included. A flat fill with
            // a plain border has two, so more than two means that something is drawn inside.
            std::set<uint32_t> seen;
            for (int32_t y = r.top; y <= r.bottom; ++y)
                for (int32_t x = r.left; x <= r.right; ++x) seen.insert(b.Pixel(x, y));
            return seen.size();
        };
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_GT(rows[i].Height(), 4) << "row " << i;
            EXPECT_GT(colours(rows[i]), 2u) << "row " << i << " is drawn";
            if (i > 0) {
                // The bottom edge belongs to the row, so the next row has to start strictly below
                // it.
                EXPECT_GT(rows[i].top, rows[i - 1].bottom) << "rows " << i - 1 << " and " << i << " overlap";
            }
        }
        // The popup shows the chosen transition's name.
        yRect popup;
        WithView(s.window, "h_transition_popup", [&](uView* v) { return v ? (popup = v->Frame(), 0) : -1; });
        EXPECT_GT(colours(popup), 2u);
    });
}

// The preview plays the chosen transition from sample A to sample B on the display clock: red
// alone at the take, a mix of both half way through, blue alone once it has run.
TEST_F(kaTransitionGlassTest, ThePreviewShowsAFrameBetweenTheSamples) {
    long red = 0, blue = 0;
    WithChooser(
        kaTransitionGlass::kModeList,
        [&](Stage& s) {
            kaAssetManager& assets = *s.doc->Assets();
            const std::string a = Home().folder.File("sample_a.png"), b = Home().folder.File("sample_b.png");
            write_picture(a, 32, 24, 0xFFFF0000u);
            write_picture(b, 32, 24, 0xFF0000FFu);
            ASSERT_EQ(0, assets.AddMediaFile(a.c_str(), "sample_a.png", nullptr, &red));
            ASSERT_EQ(0, assets.AddMediaFile(b.c_str(), "sample_b.png", nullptr, &blue));
            // Set before the window opens, so the very first take of the preview already runs from
            // red to blue.
            s.glass->Configure(int32_t(red), int32_t(blue), 0, 0, 0);
        },
        [&](Stage& s) {
            AppFixtureApp& a = *s.app;
            kaTransitionGlass& g = *s.glass;
            ASSERT_TRUE(g.PreviewStarted());
            auto* device = dynamic_cast<neDisplayVideoDevice*>(g.Tickers().video_device);
            ASSERT_NE(nullptr, device);
            foClock* clock = s.controller->Clocks()->DisplayClock();
            fo_time_rec at;
            ASSERT_EQ(0, clock->GetTime(at));
            // Read before the first step of the display clock, so it stands for the moment of the
            // take. The half way and end times are counted from it.
            const int64_t taken = at.media_time;
            const yRect view = WithView(s.window, "h_transition_3dview", [](uView* v) { return v ? v->Frame() : yRect(); });
            ASSERT_GT(view.Width(), 20);
            // Kinds of pixel inside the preview once it presented a frame at the clock's next tick.
            struct Kinds {
                long red = 0, blue = 0, mix = 0, area = 0;
            };
            // Moves the display clock by one step, waits for the preview to present a frame, and
            // sorts the pixels of a window snapshot. The presented count is read before the step,
            // so a frame that arrives at once is not missed.
            auto tick = [&](int64_t* media_time) {
                Kinds k;
                const int64_t before = device->PresentedCount();
                EXPECT_GE(Step(display), 0);
                EXPECT_TRUE(PumpUntil(a, [&] { return device->PresentedCount() > before; }, 2000)) << "the preview ticks";
                Pump(a);
                fo_time_rec now;
                clock->GetTime(now);
                *media_time = now.media_time;
                nws::Bitmap b;
                EXPECT_EQ(0, nws::Snapshot(static_cast<uWindow_nws*>(s.window)->Handle(), b));
                // Leaves out two pixels on each side, so the edge of the view doesn't count.
                for (int32_t y = view.top + 2; y <= view.bottom - 2; ++y)
                    for (int32_t x = view.left + 2; x <= view.right - 2; ++x) {
                        const uint32_t p = b.Pixel(x, y);
                        const int r = int((p >> 16) & 0xFF), gr = int((p >> 8) & 0xFF), bl = int(p & 0xFF);
                        // Every pixel adds to the area, but not each one gets a kind. Red 230 with
                        // blue 20 counts as red, 128 with 128 as mixed, while 220 with 50 is in
                        // neither. The checks therefore ask for more than half of the area, not
                        // for all of it.
                        ++k.area;
                        if (gr > 60) continue;
                        k.red += r > 200 && bl < 40;
                        k.blue += bl > 200 && r < 40;
                        k.mix += r >= 64 && r <= 192 && bl >= 64 && bl <= 192;
                    }
                return k;
            };
            int64_t now = 0;
            const Kinds first = tick(&now);
            EXPECT_GT(first.red * 2, first.area) << "sample A at the take";
            EXPECT_EQ(0, first.blue);
            // Half way (the transition runs kPreviewDuration from the take).
            Kinds k;
            // The limit of 400 steps keeps a clock that stands still from hanging the test; the
            // ASSERT after the loop then reports it. k ends up holding the first frame at or past
            // the middle.
            for (int i = 0; i < 400 && now < taken + kaTransitionGlass::kPreviewDuration / 2; ++i) k = tick(&now);
            ASSERT_GE(now, taken + kaTransitionGlass::kPreviewDuration / 2);
            EXPECT_GT(k.mix * 2, k.area) << "a frame between A and B: red " << k.red << ", blue " << k.blue << ", mixed "
                                         << k.mix << " of " << k.area;
            // Goes a little past the end, so that the last frame of the transition itself is not
            // the one judged.
            for (int i = 0; i < 400 && now < taken + kaTransitionGlass::kPreviewDuration + 200000; ++i) k = tick(&now);
            EXPECT_GT(k.blue * 2, k.area) << "sample B once it ran";
            EXPECT_EQ(0, k.red);
        });
}

}  // namespace

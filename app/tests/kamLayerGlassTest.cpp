// The layer lists in the document's real main window, headless on the virtual clock: picks by
// injected grid input (as the flow grid selects and touches 'selC' / 'dclk'), autolive and its
// 200 ms wait, the shot commands, layers keeping their own criteria and selection, alerts, a layer
// window of its own, and no repaint where nothing shown changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "WindowHarness.h"
#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaMediaGridGlass.h"
#include "kaMediaSearchCriteria.h"
#include "kaPrefsRecord.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "kamLayerGlass.h"
#include "kamShotGridSource.h"
#include "kamState.h"
#include "kaWindowMakers.h"
#include "kamWindowGlass.h"
#include "nws.h"
#include "uOSMenu.h"
#include "uWindowManager.h"
#include "uHWND.h"
#include "uPatois.h"
#include "yObserver.h"

namespace {

class kamLayerGlassTest : public WindowHarness {
protected:
    struct Lists {
        AppFixtureApp& app;
        kaDocumentController& controller;
        uWindow* window;
        kamLayerGlass& glass;
        kaDocument& doc() { return *controller.Document(); }
        kaAssetManager& assets() { return *controller.Document()->Assets(); }
    };

    // Runs body on the layer lists of the new document's main window, with answers for alerts.
    void WithLists(const std::function<void(Lists&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            nws::SetAnswerSource(&answers);
            kaDocumentController& c = *a.Documents().at(0);
            uWindow* w = Window(a, c.MainWindowID());
            ASSERT_NE(nullptr, w);
            auto* main = dynamic_cast<kamWindowGlass*>(a.GlassOf(c.MainWindowID()));
            ASSERT_NE(nullptr, main);
            ASSERT_NE(nullptr, main->LayerLists());
            Pump(a);
            Lists l{a, c, w, *main->LayerLists()};
            body(l);
            // An answered alert leaves the window once its thread has the answer; until then the
            // window refuses to close and the quit would be turned down.
            EXPECT_TRUE(PumpUntil(a, [&] {
                Drain(l);
                return !w->Sash()->AnyWindowDialogsActive();
            }));
            nws::SetAnswerSource(nullptr);
        }));
    }

    // A shot on a layer number, named, in the list's order by its position; its asset id.
    static long AddLayerShot(Lists& l, const std::string& name, long layer = 2, int32_t order = 0, bool blank = false) {
        long asset = 0, event = 0;
        EXPECT_EQ(0, kaShotUtils::NewBlankShot(*l.doc().FirstPlayer(), l.assets(), &asset, &event, &layer, blank, false));
        yRecord v;
        v.SetCString(kkaAssetName, name.c_str());
        static const uint32_t codes[] = {'norm', 'over', 'norm', 'undr', 'audi', 'text'};
        v.SetInt32(kamShotGridSource::SortKeyForLayer(codes[layer >= 1 && layer <= 5 ? layer : 0]), order);
        l.assets().SetAssetVariables(asset, v);
        return asset;
    }
    // Three shots Alpha, Bravo, Crane added to the normal layer (a new document may hold shots of its own).
    static std::vector<long> ThreeShots(Lists& l) {
        const long before = l.assets().AssetCount(l.glass.ShotView());
        std::vector<long> ids{AddLayerShot(l, "Alpha", 2, 0), AddLayerShot(l, "Bravo", 2, 1), AddLayerShot(l, "Crane", 2, 2)};
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.assets().AssetCount(l.glass.ShotView()) == before + 3; }));
        l.glass.Source()->CriteriaApplied();
        return ids;
    }
    static long Row(Lists& l, long shot) { return l.assets().IndexOfAsset(l.glass.ShotView(), shot); }
    // Waits until the window's thread has delivered what was queued to it (twice: what that
    // posted to itself as well), pumping the main thread meanwhile.
    struct DrainMarker : yObserver {
        std::atomic<bool> seen{false};
        void HandleMessage(uint32_t, yRecord*, yRecord*, yRecord*) override { seen = true; }
    };
    static void Drain(Lists& l) {
        yObserverHandler* handler = l.window->Sash()->Owner();
        if (!handler) return;
        for (int round = 0; round < 2; ++round) {
            DrainMarker marker;
            handler->AddObserver(&marker);
            auto* m = new yRecord();
            m->SetInt32(kMsgWhatID, int32_t('tDrn'));
            if (yObserverHandler::PostNotification(marker.ObserverID(), m, 0) == 0)
                PumpUntil(l.app, [&] { return marker.seen.load(); });
            handler->RemoveObserver(marker.ObserverID());
        }
    }
    // A click on a row as the flow grid makes it (selection in the source, then 'selC'), and a
    // double click (a click, then 'selC' and 'dclk' in one change).
    // The source is written here on the main thread: the window's thread is let finish first.
    static void ClickRow(Lists& l, long row, bool twice = false) {
        if (twice) ClickRow(l, row);   // the first click of the two
        Drain(l);
        Input(l.app, l.window, "kam_gridflow", [&](uView& v) {
            l.glass.Source()->Select_DeselectAll();
            l.glass.Source()->Select_Row(row, true);
            v.SetInt32('selC', int32_t(row), 1);
            if (twice) v.SetInt32('dclk', int32_t(row), 1);
        });
    }
    // Lets the window's thread finish what the last input started (it answers asynchronously).
    static void Settle(Lists& l) { PumpUntil(l.app, [] { return false; }, 100); }
    static void Command(Lists& l, const char* command) {
        l.window->Sash()->TriggerCommand(command);
        Pump(l.app);
    }
    static uint32_t Where(Lists& l, long shot) { return l.controller.Actions()->ShotLocation(int32_t(shot)); }
    long Asked(const std::string& key) const { return answers.Asked("alert:" + key); }

    // The shot editor's opener, recorded with whether it ran on the main thread (where the
    // application's openers belong).
    struct EditorStandIn : uGlass {
        explicit EditorStandIn(uPurse& purse) : uGlass(purse) {}
        void Setup() override {}
    };
    static std::mutex& editor_lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<kaWindowMakerArgs>& editors() {
        static std::vector<kaWindowMakerArgs> made;
        return made;
    }
    static std::vector<bool>& editors_on_main() {
        static std::vector<bool> on_main;
        return on_main;
    }
    static uGlass* EditorFactory(uPurse& purse, kaDocumentController*, const kaWindowMakerArgs& args) {
        std::lock_guard<std::mutex> hold(editor_lock());
        editors().push_back(args);
        editors_on_main().push_back(nws::IsMainThread());
        return new EditorStandIn(purse);
    }
    static std::vector<kaWindowMakerArgs> Editors() {
        std::lock_guard<std::mutex> hold(editor_lock());
        return editors();
    }

    HarnessAnswers answers;
};

TEST_F(kamLayerGlassTest, AutoliveClickTakesAfterTheWaitADoubleClickOnlyEdits) {
    WithLists([this](Lists& l) {
        const std::vector<long> shots = ThreeShots(l);
        ASSERT_TRUE(l.doc().IsAutoLive());
        // The editor opens through the application's opener: a test glass records it.
        if (!l.app.CanShowWindow("edit_win", "edit_gui")) {
            ASSERT_EQ(0, LoadGui(l.app, "<app><windows><window name=\"edit_win\" sash=\"corvane_sash\" "
                                            "observer_handler=\"main\" title=\"edit_win\"><rect left=\"0\" top=\"0\" "
                                            "width=\"200\" height=\"100\" /></window></windows><gui><uFlow "
                                            "name=\"edit_gui\" direction=\"v\" /></gui></app>"));
        }
        const kaGlassFactory editor = kaWindowMakers::Find("OpenInspector")->glass;
        kaWindowMakers::SetGlass("OpenInspector", &EditorFactory);
        {
            std::lock_guard<std::mutex> hold(editor_lock());
            editors().clear();
            editors_on_main().clear();
        }

        ClickRow(l, Row(l, shots[1]));
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.doc().SelectedShot('norm', 0) == shots[1]; }));
        EXPECT_TRUE(PumpUntil(l.app, [&] { return Where(l, shots[1]) == kkaShotCued; })) << "picked: on the preview";
        Pump(l.app);   // the window's timer is set on the main thread
        nws::test::AdvanceClock(kamLayerGlass::kAutoLiveDelay - 20);
        Pump(l.app);
        EXPECT_NE(kkaShotLive, Where(l, shots[1])) << "not before the wait is over";
        nws::test::AdvanceClock(40);
        EXPECT_TRUE(PumpUntil(l.app, [&] { return Where(l, shots[1]) == kkaShotLive; })) << "live after the wait";
        EXPECT_TRUE(Editors().empty());

        // A double click: the editor opens on the shot, nothing goes live.
        ClickRow(l, Row(l, shots[2]), true);
        EXPECT_TRUE(PumpUntil(l.app, [&] { return Editors().size() == 1; }));
        Pump(l.app);
        nws::test::AdvanceClock(kamLayerGlass::kAutoLiveDelay * 2);
        Pump(l.app);
        EXPECT_NE(kkaShotLive, Where(l, shots[2]));
        EXPECT_EQ(kkaShotLive, Where(l, shots[1]));
        if (!Editors().empty()) {
            EXPECT_EQ(shots[2], Editors()[0].shot);
            EXPECT_EQ(uint32_t('norm'), Editors()[0].layer);
            std::lock_guard<std::mutex> hold(editor_lock());
            EXPECT_TRUE(editors_on_main().at(0)) << "the editor opens on the main thread";
        }
        kaWindowMakers::SetGlass("OpenInspector", editor);
    });
}

TEST_F(kamLayerGlassTest, WithoutAutoliveAClickCuesAndNextAndPreviousWrap) {
    WithLists([](Lists& l) {
        const std::vector<long> shots = ThreeShots(l);
        l.doc().SetAutoLive(false);
        Pump(l.app);
        ClickRow(l, Row(l, shots[2]));
        EXPECT_TRUE(PumpUntil(l.app, [&] { return Where(l, shots[2]) == kkaShotCued; }));
        nws::test::AdvanceClock(500);
        Pump(l.app);
        EXPECT_NE(kkaShotLive, Where(l, shots[2]));
        // Steps from the last row and from row 0 wrap; a name picks the first shot holding it.
        const long n = l.assets().AssetCount(l.glass.ShotView());
        const long last = l.assets().AssetIDAtIndex(l.glass.ShotView(), n - 1);
        const long first = l.assets().AssetIDAtIndex(l.glass.ShotView(), 0);
        const long second = l.assets().AssetIDAtIndex(l.glass.ShotView(), 1);
        const struct {
            long from;
            const char* command;
            long shot;
        } steps[] = {{last, "cmd_next_shot", first},   {first, "cmd_next_shot", second}, {second, "cmd_prev_shot", first},
                     {first, "cmd_prev_shot", last},   {first, "cmd_shot_select_option_Brav", shots[1]}};
        for (const auto& s : steps) {
            Settle(l);
            ClickRow(l, Row(l, s.from));
            EXPECT_TRUE(PumpUntil(l.app, [&] { return l.doc().SelectedShot('norm', 0) == s.from; }, 2000)) << s.command;
            Settle(l);
            Command(l, s.command);
            EXPECT_TRUE(PumpUntil(l.app, [&] { return l.doc().SelectedShot('norm', 0) == s.shot; }, 2000)) << s.command;
        }
        EXPECT_FALSE(l.doc().IsAutoLive());
        nws::test::AdvanceClock(500);
        Pump(l.app);
        for (long s : shots) EXPECT_NE(kkaShotLive, Where(l, s));
    });
}

TEST_F(kamLayerGlassTest, EachLayerKeepsItsSearchChecksAndSelection) {
    WithLists([](Lists& l) {
        const std::vector<long> shots = ThreeShots(l);
        const long text_shot = AddLayerShot(l, "Caption", 5);
        Pump(l.app);
        // On 'norm': a search, the first popup entry unchecked, Crane picked.
        Input(l.app, l.window, "main_filter_searchfield", [](uView& v) { v.SetCString('text', "cran", 1); });
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.assets().AssetCount(l.glass.ShotView()) == 1; }));
        Input(l.app, l.window, "main_filter_popup", [](uView& v) { v.SetInt32('sele', 0, 1); });
        ClickRow(l, 0);
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.doc().SelectedShot('norm', 0) == shots[2]; }));

        Command(l, "cmd_go_text_layer");
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.glass.CurrentLayer() == uint32_t('text'); }));
        EXPECT_TRUE(PumpUntil(l.app, [&] { return Row(l, text_shot) >= 0; }));
        for (long s : shots) EXPECT_EQ(-1, Row(l, s));
        EXPECT_STREQ("", WithView(l.window, "main_filter_searchfield", [](uView* v) { return v ? v->AsCString('text', "?") : "?"; }))
            << "the text layer has no search";
        EXPECT_EQ(1, WithView(l.window, "kam_layer_text", [](uView* v) { return v ? v->AsInt32('sele', -1) : -1; }));
        EXPECT_EQ(0, WithView(l.window, "kam_layer_normal", [](uView* v) { return v ? v->AsInt32('sele', -1) : -1; }));

        // Back by the normal layer's button (a click on its body, as the part button writes it).
        Input(l.app, l.window, "kam_layer_normal", [](uView& v) { v.Set4CCCC('pclk', 'body', 1); });
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.glass.CurrentLayer() == uint32_t('norm'); }));
        EXPECT_STREQ("cran", WithView(l.window, "main_filter_searchfield", [](uView* v) { return v ? v->AsCString('text', "?") : "?"; }));
        EXPECT_EQ(1, l.assets().AssetCount(l.glass.ShotView()));
        // The window's thread reselects after the layer's search came back: read once it is done.
        Drain(l);
        long selected = 0;
        EXPECT_EQ(0, l.glass.Grid()->SelectedAssetID(selected));
        EXPECT_EQ(shots[2], selected);
        // The unchecked entry stayed unchecked in the layer's stored criteria.
        yRecord stored;
        ASSERT_EQ(0, l.doc().KamState().LayerRecord('norm').CopyFirstChild(stored));
        const yRecord* popup = nullptr;
        for (unsigned long i = 0; i < stored.ChildCount(); ++i)
            if (stored.Child(i)->As4CCCC(kkamContainer, 0) == kkamPopupData) popup = stored.Child(i);
        ASSERT_NE(nullptr, popup);
        ASSERT_GT(popup->ChildCount(), 0u);
        EXPECT_FALSE(popup->Child(0)->AsBool(kkaCriteriaChecked, true));
        EXPECT_STREQ("cran", stored.AsCString(kkaCriteriaSearchText, ""));
    });
}

// Each search refilters the list in the layer's order (here the reverse of the shots' making),
// keys before shots without one.
TEST_F(kamLayerGlassTest, ASearchListsTheMatchingShotsInTheLayersOrder) {
    WithLists([](Lists& l) {
        const long before = l.assets().AssetCount(l.glass.ShotView());
        const long alpha = AddLayerShot(l, "Alpha", 2, 2), bravo = AddLayerShot(l, "Bravo", 2, 1),
                   crane = AddLayerShot(l, "Crane", 2, 0);
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.assets().AssetCount(l.glass.ShotView()) == before + 3; }));
        const struct {
            const char* text;
            std::vector<long> first;   // the first rows, in order
            long count;                // -1: not checked (the document's own shots match too)
        } searches[] = {{"a", {crane, bravo, alpha}, -1}, {"r", {crane, bravo}, -1}, {"alp", {alpha}, 1},
                        {"", {crane, bravo, alpha}, before + 3}};
        for (const auto& s : searches) {
            Input(l.app, l.window, "main_filter_searchfield", [&](uView& v) { v.SetCString('text', s.text, 1); });
            EXPECT_TRUE(PumpUntil(l.app, [&] {
                for (size_t i = 0; i < s.first.size(); ++i)
                    if (Row(l, s.first[i]) != long(i)) return false;
                return s.count < 0 || l.assets().AssetCount(l.glass.ShotView()) == s.count;
            })) << '"' << s.text << '"';
        }
    });
}

TEST_F(kamLayerGlassTest, ShotCommandsMoveAddRenameAndDelete) {
    WithLists([this](Lists& l) {
        const std::vector<long> shots = ThreeShots(l);
        l.doc().SetAutoLive(false);
        const long listed = l.assets().AssetCount(l.glass.ShotView());
        ClickRow(l, Row(l, shots[0]));
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.doc().SelectedShot('norm', 0) == shots[0]; }));
        // Move to audio: the shot leaves the list for the audio layer's.
        Command(l, "cmd_shot_move_audio");
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.assets().AssetCount(l.glass.ShotView()) == listed - 1; }));
        yRecord a;
        ASSERT_EQ(0, l.assets().GetAsset(shots[0], a));
        EXPECT_EQ(4, a.AsInt32(kkaAssetLayer, 0));
        Command(l, "cmd_go_audio_layer");
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.glass.CurrentLayer() == uint32_t('audi') && Row(l, shots[0]) >= 0; }));
        Command(l, "cmd_go_normal_layer");
        // Rename through the request. The click waits for the switch to be over on the window's
        // thread: the switch selects the layer's stored shot.
        answers.Button(1, "Wide shot");
        EXPECT_TRUE(PumpUntil(l.app, [&] { return Row(l, shots[1]) >= 0; }));
        Drain(l);
        ClickRow(l, Row(l, shots[1]));
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.doc().SelectedShot('norm', 0) == shots[1]; }));
        Command(l, "cmd_shot_rename");
        EXPECT_TRUE(PumpUntil(l.app, [&] {
            yRecord r;
            return l.assets().GetAsset(shots[1], r) == 0 && std::string(r.AsCString(kkaAssetName, "")) == "Wide shot";
        }));
        // The name is written first, the document marked modified right after.
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.doc().IsModified(); }));
        // Add a shot on the layer: a new shot to fill in the editor (a title on the text layer),
        // not the blank kind, which the editor refuses. Then delete the selected one.
        std::vector<long> listed_before;
        for (long i = 0; i < listed - 1; ++i) listed_before.push_back(l.assets().AssetIDAtIndex(l.glass.ShotView(), i));
        Command(l, "cmd_shot_add");
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.assets().AssetCount(l.glass.ShotView()) == listed; }));
        long added = 0;
        for (long i = 0; i < listed; ++i) {
            const long id = l.assets().AssetIDAtIndex(l.glass.ShotView(), i);
            if (std::find(listed_before.begin(), listed_before.end(), id) == listed_before.end()) added = id;
        }
        ASSERT_NE(0, added);
        EXPECT_FALSE(kaShotUtils::IsBlankShot(l.assets(), added)) << "the added shot cannot be edited";
        yRecord made;
        ASSERT_EQ(0, l.assets().GetAsset(added, made));
        EXPECT_EQ(2, made.AsInt32(kkaAssetLayer, 0));
        ClickRow(l, Row(l, shots[2]));
        Command(l, "cmd_shot_delete");
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.assets().AssetCount(l.glass.ShotView()) == listed - 1; }));
        EXPECT_EQ(-1, Row(l, shots[2]));
    });
}

TEST_F(kamLayerGlassTest, BlankShotAndAutoliveAlerts) {
    WithLists([this](Lists& l) {
        const long blank = AddLayerShot(l, "Blank", 2, 3, true);
        EXPECT_TRUE(PumpUntil(l.app, [&] { return Row(l, blank) >= 0; }));
        const long row = Row(l, blank);
        ASSERT_GE(row, 0);
        for (int i = 0; i < 3; ++i) answers.Button(1);
        ClickRow(l, row, true);
        EXPECT_TRUE(PumpUntil(l.app, [&] { return Asked("app_cant_edit_blank_shot") == 1; }));
        // Its check box ticked (kept in the preferences as the glass keeps it): never again. The
        // preferences go to every window: the list's thread is let finish first.
        Settle(l);
        l.app.SetDialogCheckbox("blankshot_info", true);
        Settle(l);
        ClickRow(l, row, true);
        Pump(l.app);
        EXPECT_EQ(1, Asked("app_cant_edit_blank_shot"));

        // Autolive: the alert when switching off only, each time until suppressed.
        const struct {
            bool on;
            long alerts;
        } clicks[] = {{false, 1}, {true, 1}, {false, 2}};
        for (const auto& c : clicks) {
            answers.Button(1);
            Drain(l);
            Input(l.app, l.window, "kam_autolive", [&](uView& v) {
                v.SetBool('valu', c.on, 1);
                v.SetInt32('clks', 1, 1);
            });
            EXPECT_TRUE(PumpUntil(l.app, [&] { return l.doc().IsAutoLive() == c.on; })) << c.on;
            EXPECT_EQ(c.alerts, Asked("autolive_alert")) << c.on;
            // The note beside the box says what a pick now does, as the menu's toggle leaves it.
            const std::string note = c.on ? "Picked shots go live" : "Picked shots go to the preview";
            EXPECT_TRUE(PumpUntil(l.app, [&] {
                return WithView(l.window, "kam_static_autolive",
                                [](uView* v) { return std::string(v ? v->AsCString('titl', "") : "?"); }) == note;
            })) << c.on;
        }
    });
}

TEST_F(kamLayerGlassTest, ALayerWindowShowsItsLayerAndTitle) {
    WithLists([](Lists& l) {
        const long back = AddLayerShot(l, "Back", 3);
        Pump(l.app);
        uWindowManager& wm = *l.app.WindowManager();
        const long before = wm.WindowCount();
        ASSERT_EQ(0, l.app.OpenLayerWindow(&l.controller, 'undr'));
        Pump(l.app);
        ASSERT_EQ(before + 1, wm.WindowCount());
        uWindow* w = wm.WindowByIndex(wm.WindowCount() - 1);
        auto* glass = dynamic_cast<kamLayerGlass*>(l.app.GlassOf(w->WindowID()));
        ASSERT_NE(nullptr, glass);
        EXPECT_FALSE(glass->Embedded());
        EXPECT_EQ(uint32_t('undr'), glass->CurrentLayer());
        const std::string title = uPatois::Default()->Lookup("layer_win_title_underlay");
        EXPECT_TRUE(PumpUntil(l.app, [&] {
            yString t;
            w->WindowTitle(&t);
            return title == t.CString();
        })) << title;
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.assets().IndexOfAsset(glass->ShotView(), back) >= 0; }));
        EXPECT_EQ(1, WithView(w, "kam_layer_under", [](uView* v) { return v ? v->AsInt32('sele', -1) : -1; }));
        wm.CloseWindow(w->WindowID());
        Pump(l.app);
        EXPECT_EQ(before, wm.WindowCount());
    });
}

// A layer window answers the key map it shares with the main window: a key its lists do not take
// (Go) reaches the main window, pressed as the program's loop gets it; its own splitter bar's
// command stays with it and leaves the main window's stored panel and the document as they are,
// while the main window still answers its own bar.
TEST_F(kamLayerGlassTest, ALayerWindowPassesTheMainKeysOnAndKeepsItsSplitter) {
    WithLists([](Lists& l) {
        uWindowManager& wm = *l.app.WindowManager();
        ASSERT_EQ(0, l.app.OpenLayerWindow(&l.controller, 'undr'));
        Pump(l.app);
        auto* w = static_cast<uWindow_nws*>(wm.WindowByIndex(wm.WindowCount() - 1));
        ASSERT_NE(nullptr, dynamic_cast<kamLayerGlass*>(l.app.GlassOf(w->WindowID())));
        auto takes = [&] {
            yAutoCriticalRead lock(&l.doc().Table().Lock());
            const yRecord* r = l.doc().Table().GetRecord(l.doc().TakeCounterRecord());
            return r ? r->AsInt32('valu', 0) : 0;
        };

        nws::test::Activate(w->Handle());
        Pump(l.app);
        auto* bar = dynamic_cast<uOSMenuBar_nws*>(w->NativeMenuBar());
        ASSERT_TRUE(bar && bar->AcceleratorTable());
        const int32_t before = takes();
        nws::test::KeyDown(nws::kVkF12, 0);
        nws::test::KeyUp(nws::kVkF12, 0);
        // Key downs go to the window's accelerators first, as in the program's loop.
        nws::Msg msg;
        while (nws::PeekMessage(msg, true)) {
            const bool key = msg.msg == nws::kMsgKeyDown || msg.msg == nws::kMsgSysKeyDown;
            if (!(key && nws::TranslateAccelerator(w->Handle(), bar->AcceleratorTable(), msg))) {
                nws::TranslateMessage(msg);
                nws::DispatchMessage(msg);
            }
            wm.AfterMessage();
        }
        EXPECT_TRUE(PumpUntil(l.app, [&] { return takes() == before + 1; })) << "Go from the layer window";

        auto* main = dynamic_cast<kamWindowGlass*>(l.app.GlassOf(l.controller.MainWindowID()));
        ASSERT_NE(nullptr, main);
        const bool panel = main->IsLayerPanelShown();
        const kamState state = l.doc().KamState();
        // Stored the other way round from the main window's panel: a write of its state shows.
        state.SetShowLayerPanel(!panel);
        l.doc().SetModified(false);
        EXPECT_TRUE(wm.Cmd_Execute(w, "cmd_kam_layer_splitter_bar"));
        Drain(l);
        EXPECT_EQ(!panel, state.ReadPanes().show_layer_panel);
        EXPECT_FALSE(l.doc().IsModified()) << "the layer window's bar";

        Command(l, "cmd_kam_layer_splitter_bar");
        EXPECT_TRUE(PumpUntil(l.app, [&] { return l.doc().IsModified(); })) << "the main window's bar";
        EXPECT_EQ(panel, state.ReadPanes().show_layer_panel);

        wm.CloseWindow(w->WindowID());
        Pump(l.app);
    });
}

// The grid and the layer boxes are repainted only when what they show changes: preferences with
// the grid's options as they are, and the engine's layer states as the boxes show them, paint nothing.
TEST_F(kamLayerGlassTest, UnchangedPreferencesAndLayerStatesRepaintNothing) {
    WithLists([](Lists& l) {
        auto handle = [&](const char* name) {
            return WithView(l.window, name, [](uView* v) {
                auto* h = dynamic_cast<uHWND*>(v);
                return h ? h->GetHWND() : nws::Hwnd(0);
            });
        };
        const nws::Hwnd grid = handle("kam_gridflow"), box = handle("kam_layer_over");
        ASSERT_NE(nws::Hwnd(0), grid);
        ASSERT_NE(nws::Hwnd(0), box);
        std::map<nws::Hwnd, long> paints;
        auto count = [&](const std::function<void()>& change) {
            paints.clear();
            nws::test::MessageTap([&](const nws::Msg& m) {
                if (m.msg == nws::kMsgPaint) ++paints[m.hwnd];
            });
            change();
            Pump(l.app);
            nws::test::MessageTap(nullptr);
        };
        yRecord prefs;
        kaPrefsRecord p(&prefs);
        p.GetPerformancePage()->SetBool(kaPrefIconsInterpolate, true);
        l.glass.Prefs_Changed(prefs);
        Pump(l.app);
        const unsigned long options = l.glass.Source()->Options();
        EXPECT_EQ(2ul, options & 2);
        count([&] { l.glass.Prefs_Changed(prefs); });
        EXPECT_EQ(0, paints[grid]) << "the same preferences again";
        p.GetPerformancePage()->SetBool(kaPrefIconsInterpolate, false);
        count([&] { l.glass.Prefs_Changed(prefs); });
        EXPECT_EQ(options & ~2ul, l.glass.Source()->Options());
        EXPECT_GT(paints[grid], 0) << "icons no longer interpolated";

        kaActions& actions = *l.controller.Actions();
        count([&] { l.glass.UpdateAllLayerVisibility(); });
        EXPECT_EQ(0, paints[box]) << "the engine's layer states as the boxes show them";
        count([&] {
            actions.ShowShot('over', false, 1);
            l.glass.UpdateAllLayerVisibility();
        });
        EXPECT_GT(paints[box], 0);
        EXPECT_FALSE(WithView(l.window, "kam_layer_over", [](uView* v) { return !v || v->AsBool('valu', true); }));
        actions.ShowShot('over', true, 1);
    });
}

TEST_F(kamLayerGlassTest, ShotCommandItemsAreDimmedOnlyWithoutASelectedShot) {
    WithLists([](Lists& l) {
        ThreeShots(l);
        ClickRow(l, 1);
        Drain(l);
        ASSERT_NE(0, l.glass.SelectedShot());
        struct Case {
            const char* command;
            int with_shot, without_shot;   // the item's 'dim.' afterwards; -1: left as it was
        };
        const Case cases[] = {{"cmd_shot_add", 0, 0},        {"cmd_go_back_layer", 0, 0},
                              {"cmd_autolive_toggle", 0, 0}, {"cmd_open_inspector", 0, 0},
                              {"cmd_shot_edit", 0, 1},       {"cmd_shot_delete", 0, 1},
                              {"cmd_shot_move_audio", 0, 1}, {"cmd_next_shot", -1, -1},
                              {"cmd_shot_select_option_Al", -1, -1}, {"cmd_quit", -1, -1}};
        for (bool selected : {true, false}) {
            if (!selected) {
                Drain(l);
                l.glass.Source()->Select_DeselectAll();
                ASSERT_EQ(0, l.glass.SelectedShot());
            }
            for (const Case& c : cases)
                for (bool before : {false, true}) {
                    yRecord item;
                    item.SetBool('dim.', before);
                    l.glass.Menu_RebuildItem(item, "", c.command);
                    const int want = selected ? c.with_shot : c.without_shot;
                    EXPECT_EQ(want < 0 ? before : want == 1, item.AsBool('dim.', !before))
                        << c.command << " selected " << selected << " before " << before;
                }
        }
    });
}

}  // namespace


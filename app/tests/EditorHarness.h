// The shot editor's tests: the application in-process (WindowHarness), shots made in the running
// document, editors opened through the application's own opener, the edited shot read back from the
// theater, and input written into the editor's views the way the widgets write it.
#pragma once
#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "WindowHarness.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEditorPlayer.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaMediaGridGlass.h"
#include "kaShotUtils.h"
#include "kaRenderTickers.h"
#include "kaTheaterPlayer.h"
#include "kaVideoGlass.h"
#include "kaseWindowGlass.h"
#include "nws.h"
#include "neTheater.h"
#include "uWindow.h"
#include "uwTabView_XI.h"
#include "yBuffer.h"
#include "yUndo.h"
#include "yXML.h"

class EditorHarness : public WindowHarness {
public:
    struct Editor {
        uWindow* window = nullptr;
        kaseWindowGlass* glass = nullptr;
        long id = 0;
        explicit operator bool() const { return window && glass; }
    };

    static kaDocumentController& Doc(AppFixtureApp& a) { return *a.Documents()[0]; }

    // Opens an editor of the shot and returns it once set up (empty when none opened).
    static Editor Open(AppFixtureApp& a, long shot, bool inspector = false, uint32_t layer = 'norm') {
        kaDocumentController& c = Doc(a);
        std::vector<long> before;
        for (long i = 0; i < a.WindowManager()->WindowCount(); ++i)
            if (uWindow* w = a.WindowManager()->WindowByIndex(i)) before.push_back(w->WindowID());
        if (a.OpenInspector(&c, int32_t(shot), inspector, layer, nullptr) != 0) return {};
        Pump(a);
        for (long i = 0; i < a.WindowManager()->WindowCount(); ++i) {
            uWindow* w = a.WindowManager()->WindowByIndex(i);
            if (!w || std::find(before.begin(), before.end(), w->WindowID()) != before.end()) continue;
            if (auto* g = dynamic_cast<kaseWindowGlass*>(a.GlassOf(w->WindowID()))) {
                Pump(a);
                return Editor{w, g, w->WindowID()};
            }
        }
        return {};
    }
    // Closes the editor's window and pumps.
    static void Close(AppFixtureApp& a, Editor& e) {
        if (!e) return;
        a.WindowManager()->CloseWindow(e.id);
        Pump(a);
        e = Editor{};
    }
    // Opens an editor of a new shot of the picture on its channel a tab, runs body, then closes it.
    static void WithChannelTab(AppFixtureApp& a, const std::string& picture, const std::function<void(long shot, Editor&)>& body) {
        const long shot = MediaShot(a, picture);
        ASSERT_NE(0, shot);
        Editor e = Open(a, shot);
        ASSERT_TRUE(e);
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_channel_a"));
        body(shot, e);
        Close(a, e);
    }

    // A shot of the medium (normal layer, channel 1 bound to it); its asset id, 0 on failure.
    static long MediaShot(AppFixtureApp& a, const std::string& path) {
        kaDocumentController& c = Doc(a);
        long shot = 0;
        long layer = 2;
        return kaShotUtils::NewShotFromMedia(path.c_str(), c.LivePlayer(), &shot,
                                             c.Document()->OneQuadAssetID(), nullptr, &layer, false) == 0
                   ? shot
                   : 0;
    }
    // A shot of a new asset of a renderer type ("test_time": an hour of time-encoding video); its
    // asset id, 0 on failure.
    static long TypedShot(AppFixtureApp& a, const char* type, const char* name = "typed") {
        kaDocumentController& c = Doc(a);
        kaAssetManager& assets = *c.Document()->Assets();
        yRecord d("asset");
        d.SetCString('name', name);
        d.SetCString('type', type);
        long media = 0;
        if (assets.AddAssetFromRecord(d, &media, nullptr, assets.AssetRootID(), true) != 0) return 0;
        kaEventAccessor shot;
        if (kaShotUtils::NewShotEventWithSource(shot, c.LivePlayer(), media, c.Document()->OneQuadAssetID(), 1) != 0)
            return 0;
        long asset = 0;
        yString base;
        assets.NewUniqueNameBase(base, "_shot");
        if (kaShotUtils::CreateShotAsset(assets, name, base.CString(), shot.EventID(), nullptr, false, &asset) != 0) return 0;
        shot.SetSourceID(int32_t(asset));
        return asset;
    }
    // A shot without layers; its asset id.
    static long EmptyShot(AppFixtureApp& a) {
        kaDocumentController& c = Doc(a);
        kaEventAccessor shot;
        if (c.LivePlayer().NewShotEvent(shot, false) != 0) return 0;
        long asset = 0;
        yString base;
        c.Document()->Assets()->NewUniqueNameBase(base, "_shot");
        if (kaShotUtils::CreateShotAsset(*c.Document()->Assets(), "empty", base.CString(), shot.EventID(), nullptr,
                                         false, &asset) != 0)
            return 0;
        return asset;
    }
    static int32_t BaseEvent(AppFixtureApp& a, long shot) {
        yRecord r;
        return Doc(a).Document()->Assets()->GetAsset(shot, r) == 0 ? r.AsInt32(kkaAssetShotID, 0) : 0;
    }
    static kaEventAccessor Event(AppFixtureApp& a, long shot) {
        kaEventAccessor e;
        e.Set(BaseEvent(a, shot), Doc(a).Document()->Theater());
        return e;
    }
    // Layer of the kind (reading), channel of it.
    static bool Layer(AppFixtureApp& a, long shot, long kind, kaEventAccessor& out) {
        return kaEventUtils::FindOrAddLayer(Event(a, shot), out, int32_t(kind), false) == 0;
    }
    static bool Channel(AppFixtureApp& a, long shot, long kind, long channel, kaEventAccessor& out) {
        kaEventAccessor layer;
        return Layer(a, shot, kind, layer) && kaEventUtils::FindOrAddChannel(layer, out, int32_t(channel), false) == 0;
    }
    // Takes the shot live on layer 2 (Normal) alone; out: the first channel of the first layer of
    // the live program's copy of it.
    static bool TakeLiveOnNormal(AppFixtureApp& a, long shot, kaEventAccessor& out) {
        kaEventAccessor base = Event(a, shot);
        kaTakeItem items[5];
        for (int32_t i = 0; i < 5; ++i) items[i].layer = i + 1;
        items[1].shot = &base;
        kaEventAccessor live, layer;
        return Doc(a).LivePlayer().TakeLive(items, 0, 0, 0, nullptr) == 0 && Doc(a).LivePlayer().LiveShotOnLayer(live, 2) == 0 &&
               kaEventUtils::FindOrAddLayer(live, layer, 1, false) == 0 &&
               kaEventUtils::FindOrAddChannel(layer, out, 1, false) == 0;
    }
    // The source id of the shot's channel of the layer kind; -1 without that channel.
    static long Source(AppFixtureApp& a, long shot, long kind = 1, long channel = 1) {
        kaEventAccessor ch;
        return Channel(a, shot, kind, channel, ch) ? ch.SourceID() : -1;
    }
    // A pick in a media grid: the asset selected under the window's view lock, then the grid's
    // 'selC' touched as the widget does. False when the grid does not list the asset.
    static bool Pick(AppFixtureApp& a, Editor& e, kaMediaGridGlass& grid, const char* view, long asset) {
        const bool shown = WithView(e.window, view, [&](uView*) { return grid.SelectAsset(asset) == 0; });
        Put(a, e, view, [](uView& v) { v.SetInt32('selC', 0, 1); });
        return shown;
    }
    static void strip_timestamps(yRecord& r, bool transport = false) {
        r.RemoveVariable("timestamp");
        if (transport)
            for (const char* k : {"play_head", "action_time", "action_duration", "action_flags"}) r.RemoveVariable(k);
        for (unsigned long i = 0; i < r.ChildCount(); ++i) strip_timestamps(*r.Child(i), transport);
    }
    // The shot's events as XML, without 'time' (raised by every change and by undo).
    // A copy with each record's variables in id order (the engine's redo may append a variable it
    // restores, so the order alone can differ).
    static yRecord* sorted_copy(const yRecord& r) {
        auto* out = new yRecord;
        std::vector<uint32_t> ids;
        for (unsigned long i = 0; i < r.VariableCount(); ++i) ids.push_back(r.VariableID(i));
        std::sort(ids.begin(), ids.end());
        for (uint32_t id : ids) out->VariablePutOne(*r.Variable(id));
        for (unsigned long i = 0; i < r.ChildCount(); ++i) out->AddChild(sorted_copy(*r.Child(i)));
        return out;
    }
    // Each element's attributes in name order.
    static std::string sorted_attributes(const std::string& xml) {
        static const std::regex attribute("([A-Za-z_0-9]+)=\"([^\"]*)\"");
        std::string out;
        std::istringstream lines(xml);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> found;
            for (auto it = std::sregex_iterator(line.begin(), line.end(), attribute); it != std::sregex_iterator(); ++it)
                found.push_back(it->str());
            std::sort(found.begin(), found.end());
            const size_t first = line.find(' ');
            std::string head = first == std::string::npos ? line : line.substr(0, first);
            for (const std::string& f : found) head += " " + f;
            out += head + "\n";
        }
        return out;
    }
    static std::string ShotXML(AppFixtureApp& a, long shot, bool without_transport = false) {
        neTheater* theater = Doc(a).Document()->Theater();
        yAutoCriticalRead lock(&theater->Lock());
        yRecord* e = theater->GetRecord(BaseEvent(a, shot));
        if (!e) return "";
        yRecord* copy = sorted_copy(*e);
        strip_timestamps(*copy, without_transport);
        yBuffer out;
        yXML::RecordToBuffer(&out, *copy, yXML::kAttributes | yXML::kIndent, false, false);
        delete copy;
        return sorted_attributes(std::string(static_cast<const char*>(out.Data()), out.Size()));
    }

    // The editor's tab widget, read under its view lock.
    static long PanelTab(Editor& e) {
        return WithView(e.window, "edit_tab", [](uView* v) -> long {
            kaInterfaceRef<uwTabView_XI> t;
            return v && t.Query(v, kuwTabView_XI) == 0 ? t->CurrentTab() : -1;
        });
    }
    static bool PanelTabShown(Editor& e, long index) {
        return WithView(e.window, "edit_tab", [&](uView* v) {
            kaInterfaceRef<uwTabView_XI> t;
            return v && t.Query(v, kuwTabView_XI) == 0 && t->IsTabShown(index);
        });
    }
    static void SelectPanelTab(AppFixtureApp& a, Editor& e, long index) {
        Put(a, e, "edit_tab", [&](uView& v) { v.SetInt32('cTab', int32_t(index), 1); });
    }
    // A click on a layer tab's body (or its check part, which inverts the check mark).
    static bool ClickTab(AppFixtureApp& a, Editor& e, const char* tab, bool on_check = false) {
        return Put(a, e, tab, [&](uView& v) {
            if (on_check) v.SetBool('valu', !v.AsBool('valu', false), 1);
            v.SetInt32('pclk', on_check ? int32_t('icon') : int32_t('body'), 1);
        });
    }
    template <class T, class F>
    static T Read(uWindow* w, const char* view, F&& f) {
        return WithView(w, view, [&](uView* v) { return v ? f(*v) : T(); });
    }
    // The window's picture (the backing store after painting).
    static nws::Bitmap Picture(uWindow* w) {
        nws::Bitmap b;
        EXPECT_EQ(0, nws::Snapshot(static_cast<uWindow_nws*>(w)->Handle(), b));
        return b;
    }
    // The view's frame in the window's picture (the views start below the menu bar).
    static yRect FrameOf(uWindow* w, const char* view) {
        const nws::Bitmap b = Picture(w);
        yRect r = Read<yRect>(w, view, [](uView& v) { return v.Frame(); });
        const yRect root = Read<yRect>(w, view, [](uView& v) { return v.Root()->Frame(); });
        r.MoveBy(b.Width() - root.Width(), b.Height() - root.Height());
        return r;
    }
    static bool Checked(uWindow* w, const char* view) {
        return Read<bool>(w, view, [](uView& v) { return v.AsBool('valu', false); });
    }
    static bool Ghosted(uWindow* w, const char* view) {
        return Read<bool>(w, view, [](uView& v) { return v.IsGhosted(false); });
    }
    // Waits until the window's thread took the input written before: the lock button's command,
    // twice, goes the same way.
    static bool Sync(AppFixtureApp& a, Editor& e) {
        for (int round = 0; round < 2; ++round) {
            const bool was = e.glass->IsLocked();
            Click(a, e.window, "kase_lock", "cmd_kase_lock");
            if (!PumpUntil(a, [&] { return e.glass->IsLocked() != was; })) return false;
        }
        return true;
    }
    // A command touched on the lock button's view, as a button sends it: taken on the window's thread.
    static void Command(AppFixtureApp& a, Editor& e, const char* command) {
        Click(a, e.window, "kase_lock", command);
        Sync(a, e);
    }
    // Input written as a widget writes it, taken on the window's thread.
    template <class F>
    static bool Put(AppFixtureApp& a, Editor& e, const char* name, F&& set) {
        const bool found = Input(a, e.window, name, std::forward<F>(set));
        Sync(a, e);
        return found;
    }
    // The editor preview's video ticker; null without one.
    static kaTickerWatcher* PreviewTicker(Editor& e) {
        kaVideoGlass* glass = e.glass ? e.glass->PreviewGlass() : nullptr;
        kaRenderTickers* tickers = glass ? glass->RenderTickers() : nullptr;
        return tickers ? tickers->video_ticker : nullptr;
    }
    // Steps the preview clock until a preview tick that started after this call has returned and
    // its frame reached the window. The preview's ticker runs on its own thread behind its clock:
    // a stepped clock alone says nothing of which frame the preview shows.
    bool StepPreview(AppFixtureApp& a, Editor& e) {
        kaTickerWatcher* ticker = PreviewTicker(e);
        if (!ticker) return false;
        // Ticks run one after another: once the second tick from now has started, the first,
        // which started after this call, has drawn and presented its frame.
        const int64_t want = ticker->Counters().ticks + 2;
        for (int i = 0; i < 20 && ticker->Counters().ticks < want; ++i) {
            const int64_t was = ticker->Counters().ticks;
            if (Step(preview) < 0) return false;
            PumpUntil(a, [&] { return ticker->Counters().ticks > was; }, 2000);
        }
        Pump(a);
        return ticker->Counters().ticks >= want;
    }
    // Waits until the preview's ticker has drawn the last tick its clock gave. The stepped clock
    // gives none by itself, so no preview pass is left pending or running after (until the next step).
    bool SettlePreview(AppFixtureApp& a, Editor& e) {
        kaTickerWatcher* ticker = PreviewTicker(e);
        foSystemClock* clock = Doc(a).Clocks() ? Doc(a).Clocks()->PreviewClock() : nullptr;
        // A sleeping clock thread has given its tick and counted it.
        fo_time_rec now;
        if (!ticker || !clock || preview.WaitForSleeper(5000) < 0 || clock->GetTime(now) != 0) return false;
        return PumpUntil(a, [&] { return ticker->Counters().last_tick >= now.tick_count - 1; }, 5000);
    }
    static std::string Rsrc(const char* name) { return std::string(CORVANE_RSRC_DIR) + "/" + name; }
};

// The camera and media alias window opened as the application opens it, headless: the cameras
// fill the live slots with their titles, the number and rename commands, the alert without
// cameras, and a close that leaves the document as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AppWindowSupport.h"
#include "WindowHarness.h"
#include "grVeilRecord.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEditorPlayer.h"
#include "kaEventUtils.h"
#include "kaMediaGridGlass.h"
#include "kaMediaGridSource.h"
#include "kawCameraGlass.h"
#include "neTheater.h"
#include "uView.h"
#include "uWindowManager.h"

namespace {

class kawCameraGlassTest : public WindowHarness {
protected:
    struct Alias {
        AppFixtureApp& app;
        kaDocumentController& controller;
        uWindow* window;
        kawCameraGlass& glass;
        kaAssetManager& assets() { return *controller.Document()->Assets(); }
    };

    // Opens the camera (or media) window on the new document and runs body on it.
    void WithAlias(bool camera, const std::function<void(AppFixtureApp&, kaDocumentController&)>& before,
                   const std::function<void(Alias&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            nws::SetAnswerSource(&answers);
            kaDocumentController& c = *a.Documents().at(0);
            if (before) before(a, c);
            uWindowManager& wm = *a.WindowManager();
            ASSERT_EQ(0, camera ? a.OpenCameraAliasSelector(&c) : a.OpenMediaAliasSelector(&c));
            Pump(a);
            uWindow* w = nullptr;
            kawCameraGlass* g = nullptr;
            for (long i = 0; i < wm.WindowCount() && !g; ++i) {
                w = wm.WindowByIndex(i);
                g = dynamic_cast<kawCameraGlass*>(a.GlassOf(w->WindowID()));
            }
            ASSERT_NE(nullptr, g);
            Alias al{a, c, w, *g};
            body(al);
            nws::SetAnswerSource(nullptr);
        }));
    }
    // A camera asset of media type medt (name empty: none); its id.
    static long AddCamera(kaDocumentController& c, int32_t medt, const char* name) {
        yRecord r;
        r.SetInt32(kkaAssetMediaType, medt);
        if (*name) r.SetCString(kkaAssetName, name);
        r.SetCString(kkaAssetUnique, (std::string("test_camera_") + std::to_string(medt) + name).c_str());
        long id = 0;
        kaAssetManager& assets = *c.Document()->Assets();
        EXPECT_EQ(0, assets.AddAssetFromRecord(r, &id, nullptr, assets.AssetRootID(), true));
        return id;
    }
    // The cameras in the order the slots take them.
    static std::vector<long> Cameras(kaAssetManager& assets) {
        yRecord filter;
        kawCameraGlass::CameraFilter(filter);
        long view = 0;
        std::vector<long> out;
        if (assets.CreateView(&view) != 0) return out;
        assets.SetViewCriteria(view, filter);
        for (long i = 0; i < assets.AssetCount(view); ++i) out.push_back(assets.AssetIDAtIndex(view, i));
        assets.DestroyView(view);
        return out;
    }
    // Text n of a slot's title (empty without one).
    static std::string TitleText(Alias& al, int slot, long n) {
        kaEditorPlayer* editor = al.controller.EditorPlayer();
        kawCameraGlass::LiveSlot* s = al.glass.Slot(slot);
        if (!editor || !s || !s->event.EventID()) return "";
        yAutoCriticalWrite lock(&editor->Theater().Lock());
        kaEventAccessor layer, channel;
        if (kaEventUtils::FindOrAddLayer(s->event, layer, 3, false) != 0 ||
            kaEventUtils::FindOrAddChannel(layer, channel, 1, false) != 0)
            return "";
        yRecord* title = channel.GetVeilRecordPtr();
        if (!title) return "";
        grVeilRecord veil(title);
        grVeilRecord::Text text;
        if (veil.GetText(text, n) != 0) return "";
        return text.String("");
    }
    static bool Visible(uWindow* w, const char* view) {
        return WithView(w, view, [](uView* v) { return v && v->IsVisible(false); });
    }
    long Asked(const std::string& kind_key) const { return answers.Asked(kind_key); }
    // The window's picture as it shows now and the frame of one of its views (empty without).
    static yRect Picture(Alias& al, const char* view, nws::Bitmap& out) {
        const yRect r = WithView(al.window, view, [](uView* v) { return v ? v->Frame() : yRect(); });
        if (nws::Snapshot(HandleOfWindow(al.app, al.window->WindowID()), out) != 0) return yRect();
        return r;
    }
    // A pixel a quarter across and a third down a view (off the cross of a missing picture).
    static uint32_t InsideOf(Alias& al, const char* view) {
        nws::Bitmap b;
        const yRect r = Picture(al, view, b);
        return r.right > r.left ? b.Pixel(r.left + (r.right - r.left) / 4, r.top + (r.bottom - r.top) / 3) : 0;
    }
    // Red pixels in the lower right corner of a slot's live view, where the title puts its number
    // (the picture is 720x480; the number's box starts at 650,380), as the window shows it now.
    static long RedInkAtTheNumber(Alias& al, const char* live_view) {
        nws::Bitmap b;
        const yRect r = Picture(al, live_view, b);
        if (r.right <= r.left) return -1;
        const int32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
        long red = 0;
        for (int32_t y = r.top + h * 370 / 480; y <= r.bottom; ++y)
            for (int32_t x = r.left + w * 640 / 720; x <= r.right; ++x) {
                const uint32_t p = b.Pixel(x, y);
                const int red_part = int((p >> 16) & 0xFF), green = int((p >> 8) & 0xFF), blue = int(p & 0xFF);
                red += red_part > 160 && green < 90 && blue < 90;
            }
        return red;
    }

    HarnessAnswers answers;
};

TEST_F(kawCameraGlassTest, TwoCamerasFillTwoSlotsWithNamesNumbersAndRenames) {
    Home().env.Set("CORVANE_TEST_CAPTURE", "1");
    long unnamed = 0;
    WithAlias(true, [&](AppFixtureApp&, kaDocumentController& c) { unnamed = AddCamera(c, 2, ""); }, [&](Alias& al) {
        const std::vector<long> cameras = Cameras(al.assets());
        ASSERT_EQ(2u, cameras.size()) << "the test pattern and one more";
        for (int i = 0; i < 2; ++i) EXPECT_EQ(cameras[size_t(i)], al.glass.Slot(i)->source_asset) << i;
        EXPECT_EQ(0, al.glass.Slot(2)->source_asset);
        EXPECT_TRUE(Visible(al.window, "kaw_slot_a"));
        EXPECT_TRUE(Visible(al.window, "kaw_slot_b"));
        EXPECT_FALSE(Visible(al.window, "kaw_slot_c")) << "no third camera";
        EXPECT_EQ(0u, answers.AskedCount()) << "cameras: no alert";

        const int unnamed_slot = cameras[0] == unnamed ? 0 : 1;
        const int named_slot = 1 - unnamed_slot;
        yRecord named;
        ASSERT_EQ(0, al.assets().GetAsset(cameras[size_t(named_slot)], named));
        EXPECT_EQ(named.AsCString(kkaAssetName, "?"), TitleText(al, named_slot, 1));
        EXPECT_EQ("Unnamed Camera", TitleText(al, unnamed_slot, 1));
        // The slots' titles are private: listed nowhere, not among the document's assets.
        std::vector<int32_t> listed;
        al.assets().AssetIDs(0, listed);
        for (int i = 0; i < 2; ++i) {
            const int32_t title = al.glass.Slot(i)->title_asset;
            ASSERT_NE(0, title);
            EXPECT_EQ(listed.end(), std::find(listed.begin(), listed.end(), title));
        }

        // Numbers: slot letter, any character, digit 1 to 3; other letters change nothing.
        const char slot_b_letter = char('a' + 1);
        const struct {
            std::string command;
            int slot;
            std::string number;
        } numbers[] = {{std::string("cmd_kaw_") + slot_b_letter + "_2", 1, "2"},
                       {"cmd_kaw_a_3", 0, "3"},
                       {"cmd_kaw_d_1", 0, "3"},
                       {"cmd_kaw_b_4", 1, "2"},
                       {"cmd_kaw_a-1", 0, "1"}};
        for (const auto& k : numbers) {
            al.window->Sash()->TriggerCommand(k.command.c_str());
            Pump(al.app);
            EXPECT_TRUE(PumpUntil(al.app, [&] { return TitleText(al, k.slot, 2) == k.number; }, 2000))
                << k.command << " gave " << TitleText(al, k.slot, 2);
        }

        // Renaming the unnamed camera through the request.
        answers.Button(1, "Side Camera");
        const std::string rename = std::string("cmd_kaw_") + char('a' + unnamed_slot) + "_rename";
        al.window->Sash()->TriggerCommand(rename.c_str());
        EXPECT_TRUE(PumpUntil(al.app, [&] { return TitleText(al, unnamed_slot, 1) == "Side Camera"; }));
        EXPECT_EQ(1, Asked("request:rename_camera"));
        yRecord renamed;
        ASSERT_EQ(0, al.assets().GetAsset(unnamed, renamed));
        EXPECT_STREQ("Side Camera", renamed.AsCString(kkaAssetName, ""));

        // Closing takes the slots' titles and scratch events away.
        std::vector<int32_t> titles, events;
        for (int i = 0; i < 2; ++i) {
            titles.push_back(al.glass.Slot(i)->title_asset);
            events.push_back(al.glass.Slot(i)->event.EventID());
        }
        al.app.WindowManager()->CloseWindow(al.window->WindowID());
        Pump(al.app);
        for (int32_t t : titles) {
            yRecord gone;
            EXPECT_NE(0, al.assets().GetAsset(t, gone)) << t;
        }
        kaEditorPlayer* editor = al.controller.EditorPlayer();
        yAutoCriticalWrite lock(&editor->Theater().Lock());
        for (int32_t e : events) EXPECT_EQ(nullptr, editor->Theater().GetRecord(e)) << e;
    });
}

// The number is drawn: red ink appears in slot b's corner once its number is set, and only there.
TEST_F(kawCameraGlassTest, SlotNumberShowsAsRedInkInItsLiveView) {
    Home().env.Set("CORVANE_TEST_CAPTURE", "1");
    WithAlias(true, [&](AppFixtureApp&, kaDocumentController& c) { AddCamera(c, 2, ""); }, [&](Alias& al) {
        ASSERT_NE(0, al.glass.Slot(1)->source_asset);
        // The slots render on the preview clock's ticks and show on the display clock's.
        auto ticks_until = [&](const std::function<bool()>& done) {
            for (int i = 0; i < 120; ++i) {
                if (Step(preview) < 0) return false;
                const int64_t shown = Step(display);
                if (shown < 0) return false;
                master.AdvanceTo(shown);
                // The window system's clock along, and time for the slot's renders to land.
                nws::test::AdvanceClock(33);
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
                Pump(al.app);
                if (done()) return true;
            }
            return false;
        };
        ASSERT_TRUE(ticks_until([&] { return (InsideOf(al, "kaw_live_b") & 0xFFFFFFu) != 0; })) << "slot b shows its camera";
        EXPECT_EQ(0, RedInkAtTheNumber(al, "kaw_live_b")) << "no number yet";
        long ink = -1;
        al.window->Sash()->TriggerCommand("cmd_kaw_b_2");
        ASSERT_TRUE(PumpUntil(al.app, [&] { return TitleText(al, 1, 2) == "2"; }, 2000));
        EXPECT_TRUE(ticks_until([&] { return (ink = RedInkAtTheNumber(al, "kaw_live_b")) >= 8; }))
            << "red pixels where slot b's number goes: " << ink;
        EXPECT_EQ(0, RedInkAtTheNumber(al, "kaw_live_a")) << "slot a has no number";
        al.app.WindowManager()->CloseWindow(al.window->WindowID());
        Pump(al.app);
    });
}

TEST_F(kawCameraGlassTest, WithoutCamerasTheCameraWindowAlertsOnceAndTheMediaWindowNever) {
    WithAlias(true, nullptr, [&](Alias& al) {
        answers.Button(1);
        EXPECT_TRUE(PumpUntil(al.app, [&] { return Asked("alert:kaw_camera_needs_cameras") == 1; }));
        for (int i = 0; i < kawCameraGlass::kSlotCount; ++i) EXPECT_EQ(0, al.glass.Slot(i)->source_asset);
        EXPECT_FALSE(Visible(al.window, "kaw_slot_a"));
        // The media grid lists the document's media.
        ASSERT_NE(nullptr, al.glass.Grid());
        EXPECT_NE(nullptr, al.glass.Grid()->GridWidget());
        EXPECT_STREQ("crvd", al.glass.Source()->ExcludedExtension());
        al.app.WindowManager()->CloseWindow(al.window->WindowID());
        Pump(al.app);
        ASSERT_EQ(0, al.app.OpenMediaAliasSelector(&al.controller));
        Pump(al.app);
        Pump(al.app);
        EXPECT_EQ(1, Asked("alert:kaw_camera_needs_cameras")) << "the media window has no camera slots";
    });
}

// The media and camera windows close as every other window does: by Ctrl+W, by Escape, and by
// their Close button.
TEST_F(kawCameraGlassTest, TheWindowClosesByItsKeysAndItsCloseButton) {
    const struct Case {
        const char* what;
        bool camera;
        char key;        // 0: the Close button
        uint32_t mods;
    } cases[] = {
        {"media, Ctrl+W", false, 'W', nws::kMkControl},
        {"media, Escape", false, char(nws::kVkEscape), 0},
        {"media, Close", false, 0, 0},
        {"cameras, Escape", true, char(nws::kVkEscape), 0},
        {"cameras, Close", true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long alerts = Asked("alert:kaw_camera_needs_cameras");
        if (c.camera) answers.Button(1);  // the camera window's alert without cameras
        WithAlias(c.camera, nullptr, [&](Alias& al) {
            const long id = al.window->WindowID();
            if (c.camera) {
                // The alert is asked and answered: the window takes keys again.
                EXPECT_TRUE(PumpUntil(al.app, [&] {
                    return Asked("alert:kaw_camera_needs_cameras") > alerts && !al.glass.AnyWindowDialogsActive();
                }));
            }
            if (c.key) {
                PressKeys(HandleOfWindow(al.app, id), {{c.key, c.mods}});
                // As the program's loop takes keys: the window's keys first.
                uWindowManager& wm = *al.app.WindowManager();
                nws::Msg m;
                while (nws::PeekMessage(m, true)) {
                    wm.Dispatch(m);
                    wm.AfterMessage();
                }
            } else {
                EXPECT_TRUE(Visible(al.window, "kaw_close"));
                EXPECT_TRUE(Click(al.app, al.window, "kaw_close"));
            }
            EXPECT_TRUE(PumpUntil(al.app, [&] { return !al.app.WindowManager()->WindowByID(id); }))
                << "the window stayed open";
        });
        TearDown();
        SetUp();
    }
}

}  // namespace

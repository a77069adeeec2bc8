// The main window over a real document on the headless window system: its panes start as the
// document keeps them, the master slider and the document's volume reach the live audio output,
// the title follows the document's name, the transition popups act as radio buttons, the preview
// pane starts and stops its rendering, the shot list pane gives back the splitter's position, and
// both views draw at the display clock's rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstdio>
#include <limits>
#include <vector>

#include "MainWindowFixture.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaVideoGlass.h"
#include "kamState.h"
#include "kamWindowGlass.h"
#include "neAudioDevice.h"
#include "neDisplayDevice.h"
#include "neOutputDevice.h"
#include "neTheater.h"
#include "AssetRecords.h"
#include "kaActions.h"
#include "kaEventAccessor.h"
#include "kaAssetManager.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "kaLayerPlayer.h"
#include "nws.h"
#include "ToneWav.h"
#include "uMenuRecord.h"
#include "uWindow.h"
#include "uwGridFlow_XI.h"
#include "uwPopup_XI.h"

namespace {

// Drives a real main window and checks what comes out at its far ends: view properties read by
// view name, pixels of the painted window, ticker counts, presented frames and the audio device's
// volume. A test acts through a view's input, a command, the glass or the document, then pumps the
// application until the effect shows, since it need not be there when the call returns. Clocks are
// stepped by hand, so frame counts follow from the steps and not from the machine's speed. Pixel
// checks depend on order: lay out by pumping, read the frames, then take the picture.
class kamWindowGlassTest : public MainWindowFixture {
protected:
    // A view that is not found gives T(), which is false, 0, an empty string or an empty
    // rectangle. Properties that are missing on a view that exists give the fallback chosen in the
    // callback instead, so callers pick a fallback that makes their expectation fail.
    template <class T, class F>
    static T Read(uWindow* w, const char* view, F&& f) {
        return WithView(w, view, [&](uView* v) { return v ? f(*v) : T(); });
    }
    static bool Visible(uWindow* w, const char* view) {
        return Read<bool>(w, view, [](uView& v) { return v.IsVisible(false); });
    }
    // A window's picture (the backing store after painting).
    static nws::Bitmap Shot(uWindow* w) {
        // A failed snapshot is recorded and the default bitmap is still returned, because the
        // fatal ASSERT macros cannot be used in a function that returns a value. The static cast
        // is unchecked, so the window must be a uWindow_nws.
        nws::Bitmap b;
        EXPECT_EQ(0, nws::Snapshot(static_cast<uWindow_nws*>(w)->Handle(), b));
        return b;
    }
    // The result is used directly as pixel coordinates in a picture from Shot, and adding the
    // content rectangle's origin turns it into a screen position. Read it again after anything
    // that changes the layout.
    static yRect FrameOf(uWindow* w, const char* view) {
        return Read<yRect>(w, view, [](uView& v) { return v.Frame(); });
    }
    // Pixels of the view's frame that differ between two pictures.
    static long Changed(const nws::Bitmap& a, const nws::Bitmap& b, const yRect& r) {
        // Both edges are included, so a rectangle from 0 to 9 counts ten columns. The rectangle
        // has to lie inside both pictures; each differing pixel adds 1, whatever the size of the
        // difference.
        long n = 0;
        for (int32_t y = r.top; y <= r.bottom; ++y)
            for (int32_t x = r.left; x <= r.right; ++x) n += a.Pixel(x, y) != b.Pixel(x, y);
        return n;
    }
    // A shot of one colour in the document; its shot asset.
    static long ColourShot(kaDocument& d, uint32_t argb) {
        // Builds the shot in steps that depend on each other: the colour asset is the source of a
        // new event, the event's ID is what the shot asset is made from, and last the event is
        // pointed at the shot asset instead of the bare colour. The colour carries alpha in its
        // top byte, so 0xFFFF0000 is opaque red.
        long colour = 0, shot = 0;
        EXPECT_EQ(0, d.Assets()->AddAssetFromRecord(ColourAssetRecord(argb), &colour, nullptr, d.Assets()->AssetRootID(), true));
        kaEventAccessor e;
        EXPECT_EQ(0, kaShotUtils::NewShotEventWithSource(e, *d.FirstPlayer(), colour, 0, 2));
        yString base;
        // The name base is asked for rather than fixed, because one test makes three of these
        // shots in the same document.
        d.Assets()->NewUniqueNameBase(base, "_shot");
        EXPECT_EQ(0, kaShotUtils::CreateShotAsset(*d.Assets(), "colour", base.CString(), e.EventID(), nullptr, false, &shot));
        // The theater's write lock is taken just for the change of the event's source and is held
        // until the return; the creating calls above run before it is taken.
        yAutoCriticalWrite lock(&d.Theater()->Lock());
        e.SetSourceID(int32_t(shot));
        return shot;
    }
    // The picture's pixel at the centre of the view, as 0xRRGGBB.
    static uint32_t CentreRGB(const nws::Bitmap& b, const yRect& r) {
        // The mask drops the top byte, so a pixel 0xFFFF0000 compares as 0xFF0000 whatever its
        // alpha.
        return b.Pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2) & 0xFFFFFFu;
    }
    // Compares blue, green and red separately with a tolerance of 6 steps. Against 0xFF0000, a
    // pixel 0xFA0000 is 5 off and passes, while 0xF80000 is 7 off and fails. Bits above the lower
    // 24 are ignored.
    static bool NearRGB(uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 6) return false;
        return true;
    }
    // A device without the volume interface gives -1, which lies outside the 0 to 1 the tests
    // expect and so can match none of their values.
    static float DeviceVolume(kaDocumentController& c) {
        kaInterfaceRef<neXIVolume> v;
        return v.Query(c.LiveAudioDevice(), kneXIVolume) == 0 ? v->Volume() : -1.0f;
    }
};

// Nothing is operated here: the state is read as the window stands after opening, so a default
// that depends on a later input or command would fail.
TEST_F(kamWindowGlassTest, ANewDocumentOpensWithItsDefaults) {
    WithMain([](Main& m) {
        EXPECT_EQ(0, m.glass.VideoAttachResult());
        // Panes: whatever the description shows, the document's flags (none) decide.
        for (const char* hidden : {"kam_preview_pane", "kam_stats_container", "kam_live_layers", "kam_preview_layers",
                                   "kam_master_audio_group"})
            EXPECT_FALSE(Visible(m.window, hidden)) << hidden;
        EXPECT_TRUE(Visible(m.window, "gui_kam_layer_area"));
        // Live on the shared tickers, the preview on its own; the clock set keeps the live device.
        ASSERT_NE(nullptr, m.glass.LiveGlass());
        EXPECT_STREQ("master3d ticker", m.glass.LiveGlass()->TickerName());
        EXPECT_EQ(m.controller.RenderTickers(), m.glass.LiveGlass()->RenderTickers());
        EXPECT_STREQ("preview ticker", m.glass.PreviewGlass()->TickerName());
        EXPECT_EQ(m.glass.LiveGlass()->Device(), m.controller.Clocks()->DisplayOutputDevice());
        // Buttons of a new document: button 1 current, its popup pressed.
        EXPECT_EQ(1, m.controller.Document()->KamState().TransitionsRecord().CurrentButton(-1));
        EXPECT_EQ(3, m.controller.Document()->KamState().TransitionsRecord().ButtonCount());
        for (int n = 0; n < 3; ++n) {
            const std::string name = "trans_pop_" + std::to_string(n);
            // The comparison demands false for buttons 0 and 2 as well as true for button 1, so
            // two pressed popups fail too.
            EXPECT_EQ(n == 1, Read<bool>(m.window, name.c_str(), [](uView& v) { return v.AsBool('valu', false); })) << name;
        }
        // Each button lists the document's transitions (the built-in cut and smooth, the mattes)
        // by their English names; button n shows item n, or item 0 when the list is shorter.
        const kamState buttons = m.controller.Document()->KamState().TransitionsRecord();
        for (int n = 0; n < 3; ++n) {
            yRecord list;
            ASSERT_EQ(0, buttons.CopyTransitionButton(n, list));
            // Stops here on a short list, since the checks below index the list and expect the two
            // built-in transitions in it at the least.
            ASSERT_GE(list.ChildCount(), 2u) << "button " << n << " lists no transitions";
            const uMenuRecord menu(list);
            for (unsigned long i = 0; i < list.ChildCount(); ++i) {
                EXPECT_STREQ("cmd_trans_other", menu.Item_Command(long(i)));
                // Searching backwards from position 0 can match only at the start of the string,
                // so this is a prefix test: a title still beginning with "transition_" would be a
                // key that was not turned into its English name.
                EXPECT_NE(0u, std::string(menu.Item_Title(long(i))).rfind("transition_", 0)) << menu.Item_Title(long(i));
            }
            // The 3D scene that carries one shot into the next is offered by its name; scenes
            // that are no transitions and the filters are not.
            std::vector<std::string> offered;
            for (unsigned long i = 0; i < list.ChildCount(); ++i) offered.push_back(list.Child(i)->AsCString('runi', ""));
            // Counting, rather than searching, also catches a transition that is listed twice.
            const auto offers = [&](const char* unique) { return std::count(offered.begin(), offered.end(), unique); };
            EXPECT_EQ(1, offers("slide_transition")) << "button " << n;
            for (const char* absent : {"one_quad", "two_screens", "chroma key"}) EXPECT_EQ(0, offers(absent)) << absent;
            for (unsigned long i = 0; i < list.ChildCount(); ++i) {
                if (offered[i] == "slide_transition") {
                    EXPECT_STREQ("Slide Transition", menu.Item_Title(long(i)));
                }
            }
            // With a list of two, button 2 falls back to item 0; with three or more it shows item
            // 2.
            const long item = n < long(list.ChildCount()) ? n : 0;
            EXPECT_EQ(item, buttons.TransitionButtonSelection(n)) << "button " << n;
            const std::string name = "trans_pop_" + std::to_string(n);
            const std::string title = menu.Item_Title(item);
            EXPECT_FALSE(title.empty());
            EXPECT_EQ(title, Read<std::string>(m.window, name.c_str(), [](uView& v) { return std::string(v.AsCString('titl', "")); }))
                << name;
            // A list of 5 transitions has to give 7 items. A view without the popup interface
            // gives -1, which cannot equal a sum that is at least 4.
            EXPECT_EQ(long(list.ChildCount()) + 2, Read<long>(m.window, name.c_str(), [](uView& v) {
                          kaInterfaceRef<uwPopup_XI> popup;
                          return popup.Query(&v, kuwPopup_XI) == 0 ? popup->ItemCount() : -1L;
                      })) << name << " was handed its list (the separator and the edit item follow)";
        }
        // The fallback passed here is empty, so a document without a current transition fails the
        // check below.
        yString current;
        m.controller.Document()->CurrentTransitionID(current, "");
        EXPECT_FALSE(current.IsEmpty()) << "button 1's transition is the document's";
        EXPECT_EQ(2, Read<int>(m.window, "kam_duration", [](uView& v) { return int(v.AsInt32('sele', -1)); }))
            << "1 s by default";
        // The button's true means that sound goes out: setting it to false is what pauses the
        // audio ticker in the mute test.
        EXPECT_TRUE(Read<bool>(m.window, "kam_master_audio_out_mute", [](uView& v) { return v.AsBool('valu', false); }));
        yString title = m.window->Sash()->GetTitle();
        // Only the start of the title is checked, as the rest depends on the document's name.
        EXPECT_EQ(0, std::string(title.CString()).rfind("Corvane", 0)) << title.CString();
    });
}

// Follows the volume along its whole path, from slider to document to device, and then feeds the
// document directly to check the second half alone.
TEST_F(kamWindowGlassTest, MasterVolumeFromSliderAndDocument) {
    WithMain([this](Main& m) {
        ASSERT_NE(nullptr, m.controller.LiveAudioDevice()) << "null audio still has its device";
        kaDocument& d = *m.controller.Document();
        // The slider runs opposite to the volume: the stored volume is 1 minus its value, so 0.25
        // gives 0.75.
        EXPECT_TRUE(Input(m.app, m.window, "kam_master_audio_slider", [](uView& v) { v.SetFloat('valu', 0.25f); }));
        // The document is awaited before the device, so a failure shows which half of the path did
        // not deliver.
        EXPECT_TRUE(PumpUntil(m.app, [&] { return std::fabs(d.Volume() - 0.75f) < 1e-6f; }));
        EXPECT_TRUE(PumpUntil(m.app, [&] { return std::fabs(DeviceVolume(m.controller) - 0.75f) < 1e-6f; }));
        // A volume set elsewhere (a loaded document) reaches the device; out of range is clamped,
        // NaN changes nothing.
        const struct {
            // The rows build on each other. The NaN row expects 0.0 because the -3.0 row before it
            // left the device there, and the 0.9 row then shows that the device still follows
            // after a NaN. Reordering the rows changes what NaN has to give.
            float stored, device;
        } cases[] = {{0.4f, 0.4f}, {1.7f, 1.0f}, {-3.0f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f},
                     {0.9f, 0.9f}};
        for (const auto& c : cases) {
            d.SetVolume(c.stored);
            EXPECT_TRUE(PumpUntil(m.app, [&] { return std::fabs(DeviceVolume(m.controller) - c.device) < 1e-6f; }, 2000))
                << c.stored << " gave " << DeviceVolume(m.controller);
        }
        // The slider past its range stores a clamped volume.
        EXPECT_TRUE(Input(m.app, m.window, "kam_master_audio_slider", [](uView& v) { v.SetFloat('valu', -2.0f); }));
        // 1 minus -2.0 would be 3.0, which is clamped to 1.0. This looks at the document's own
        // volume, whereas the table above looks at the device's.
        EXPECT_TRUE(PumpUntil(m.app, [&] { return d.Volume() == 1.0f; }));
    });
}

// Compares the whole title, so the application's name has to stay in front, joined to the
// document's name by a spaced hyphen.
TEST_F(kamWindowGlassTest, RenameRetitles) {
    WithMain([](Main& m) {
        m.controller.Document()->SetDisplayName("show one");
        EXPECT_TRUE(PumpUntil(m.app, [&] { return std::string(m.window->Sash()->GetTitle().CString()) == "Corvane - show one"; }))
            << m.window->Sash()->GetTitle().CString();
    });
}

TEST_F(kamWindowGlassTest, TransitionPopupsActAsRadioButtons) {
    WithMain([](Main& m) {
        kaDocument& d = *m.controller.Document();
        // Fetched once and then polled while the buttons change, so the object has to follow the
        // document's state and not hold a copy from this moment.
        const kamState buttons = d.KamState().TransitionsRecord();
        // A new document starts with button 1 current, so the test first moves away from it;
        // otherwise the click on popup 1 would change nothing. The command counts from 1 and
        // CurrentButton from 0, so cmd_switch_1 gives 0.
        m.window->Cmd_Execute("cmd_switch_1");
        EXPECT_TRUE(PumpUntil(m.app, [&] { return buttons.CurrentButton(-1) == 0; }));
        // Clicking the second popup's face: pressed, one change.
        EXPECT_TRUE(Input(m.app, m.window, "trans_pop_1", [](uView& v) {
            v.SetBool('valu', true);
            v.SetInt32('clks', 1, 1);
        }));
        EXPECT_TRUE(PumpUntil(m.app, [&] { return buttons.CurrentButton(-1) == 1; }));
        yString expected, current;
        buttons.SelectedTransitionUniqueID(1, expected, "");
        d.CurrentTransitionID(current, "<none>");
        EXPECT_STREQ(expected.CString(), current.CString());
        // All three popups are read in one condition, since they have to be right at the same
        // moment. A popup that has no value counts as wrong: the fallback is true for the two that
        // must be released and false for the pressed one.
        EXPECT_TRUE(PumpUntil(m.app, [&] {
            return !Read<bool>(m.window, "trans_pop_0", [](uView& v) { return v.AsBool('valu', true); }) &&
                   !Read<bool>(m.window, "trans_pop_2", [](uView& v) { return v.AsBool('valu', true); }) &&
                   Read<bool>(m.window, "trans_pop_1", [](uView& v) { return v.AsBool('valu', false); });
        }));
        EXPECT_TRUE(d.IsModified());
    });
}

// Uses tick counts to tell a view that draws from one that does not, then checks that hiding and
// showing the shot list are exact opposites.
TEST_F(kamWindowGlassTest, PanesRenderAndRestore) {
    WithMain([this](Main& m) {
        kaVideoGlass* preview = m.glass.PreviewGlass();
        kaVideoGlass* live = m.glass.LiveGlass();
        ASSERT_NE(nullptr, preview->RenderTickers());
        kaTickerWatcher* live_ticker = live->RenderTickers()->video_ticker;
        kaTickerWatcher* preview_ticker = preview->RenderTickers()->video_ticker;
        ASSERT_NE(nullptr, live_ticker);
        ASSERT_NE(nullptr, preview_ticker);
        // Hidden preview: the live view draws, the preview does not.
        int64_t live_before = live_ticker->Counters().ticks, preview_before = preview_ticker->Counters().ticks;
        // The required count grows with the step number, so the ticker has to keep pace throughout
        // and cannot catch up at the end.
        EXPECT_TRUE(StepEach(m.app, display, 5, [&](int i) { return live_ticker->Counters().ticks >= live_before + i; }));
        // The live ticker's progress above proves that the display clock did run, which is what
        // makes an unchanged preview count meaningful.
        EXPECT_EQ(preview_before, preview_ticker->Counters().ticks);
        // Shown: both draw at the display rate, 60 frames in 2 s each.
        EXPECT_TRUE(m.glass.ShowPreview(true, true));
        // PresentedCount belongs to the display device class, so the glass's general device is
        // cast; a device of another kind gives null and stops the test below.
        auto* live_device = dynamic_cast<neDisplayVideoDevice*>(live->Device());
        auto* preview_device = dynamic_cast<neDisplayVideoDevice*>(preview->Device());
        ASSERT_TRUE(live_device && preview_device);
        // The baselines are read after the preview is shown, so what was drawn before does not
        // count towards the 60.
        const int64_t live_frames = live_device->PresentedCount(), preview_frames = preview_device->PresentedCount();
        live_before = live_ticker->Counters().ticks;
        preview_before = preview_ticker->Counters().ticks;
        EXPECT_TRUE(StepEach(m.app, display, 60, [&](int i) {
            return live_ticker->Counters().ticks >= live_before + i && preview_ticker->Counters().ticks >= preview_before + i;
        }));
        // The stepping waited for ticks and not for presented frames, so the two may be one apart
        // at the moment of reading; 59 to 61 pass.
        EXPECT_NEAR(60, double(live_device->PresentedCount() - live_frames), 1.0);
        EXPECT_NEAR(60, double(preview_device->PresentedCount() - preview_frames), 1.0);
        // The Show methods return the state that results, so false here means hidden and not
        // failed.
        EXPECT_FALSE(m.glass.ShowPreview(false, true));
        // Both baselines are taken anew after hiding, so ticks made up to that moment are not held
        // against the preview.
        preview_before = preview_ticker->Counters().ticks;
        live_before = live_ticker->Counters().ticks;
        EXPECT_TRUE(StepEach(m.app, display, 3, [&](int i) { return live_ticker->Counters().ticks >= live_before + i; }));
        EXPECT_EQ(preview_before, preview_ticker->Counters().ticks) << "hiding stops the preview";

        // The shot list: hiding keeps the splitter's place and shrinks the window by the pane's
        // height, showing gives both back.
        WithView(m.window, "kam_main_splitter", [](uView* v) { return v->SetFloat('valu', 0.4f, 2); });
        // Lets the layout follow the splitter before the pane's height is read; all the sums below
        // rest on that height.
        Pump(m.app);
        const long pane = Read<long>(m.window, "gui_kam_layer_area", [](uView& v) { return v.Height(); });
        ASSERT_GT(pane, 0);
        const yRect before = m.window->ContentRect();
        EXPECT_FALSE(m.glass.ShowShotList(false, true));
        // While the list is hidden the splitter stands at its end, so the 0.4 has to be remembered
        // elsewhere to come back later.
        EXPECT_FLOAT_EQ(1.0f, Read<float>(m.window, "kam_main_splitter", [](uView& v) { return v.AsFloat('valu', 0.0f); }));
        // The height is kept negated. For a pane 200 high in a window 700 high, -200 is stored and
        // the window shrinks to 500; showing the pane brings back 700.
        const int32_t stored = Read<int32_t>(m.window, "gui_kam_layer_area", [](uView& v) { return v.AsInt32('szby', 0); });
        EXPECT_EQ(-pane, stored) << "minus the pane's height";
        EXPECT_TRUE(PumpUntil(m.app, [&] { return m.window->ContentRect().Height() == before.Height() - pane; }, 2000))
            << m.window->ContentRect().Height() << " after hiding " << pane << " of " << before.Height();
        EXPECT_EQ(before.Width(), m.window->ContentRect().Width());
        EXPECT_TRUE(m.glass.ShowShotList(true, true));
        EXPECT_TRUE(PumpUntil(m.app, [&] { return m.window->ContentRect().Height() == before.Height(); }, 2000))
            << m.window->ContentRect().Height() << " after showing, was " << before.Height();
        // The value was set to 0.4 by this test, so getting it back proves a restore and not a
        // return to some default.
        EXPECT_FLOAT_EQ(0.4f, Read<float>(m.window, "kam_main_splitter", [](uView& v) { return v.AsFloat('valu', 0.0f); }));
        EXPECT_TRUE(m.glass.ShowShotList(true, false)) << "asked for the state it has: nothing changes";
        // The list is shown at this point, so the first toggle returns false for hidden and the
        // second returns true.
        EXPECT_FALSE(m.glass.ShowShotList(std::nullopt, false)) << "no wish toggles";
        EXPECT_TRUE(m.glass.ShowShotList(std::nullopt, false));
    });
}

// Goes through the button's own command in both directions, so a mute that cannot be undone fails
// as well.
TEST_F(kamWindowGlassTest, OutMutePausesTheAudioTicker) {
    WithMain([](Main& m) {
        kaRenderTickers* t = m.glass.LiveGlass()->RenderTickers();
        ASSERT_NE(nullptr, t);
        ASSERT_NE(nullptr, t->audio_ticker) << "null audio has its audio half";
        // Establishes the running state first; if the ticker were already paused, the wait after
        // the click would succeed at once and prove nothing.
        EXPECT_FALSE(t->audio_ticker->IsPaused());
        EXPECT_TRUE(Input(m.app, m.window, "kam_master_audio_out_mute", [](uView& v) {
            v.SetBool('valu', false);
            v.SetCString('cmd.', "cmd_kam_master_out_mute", 1);
        }));
        EXPECT_TRUE(PumpUntil(m.app, [&] { return t->audio_ticker->IsPaused(); }));
        EXPECT_TRUE(Input(m.app, m.window, "kam_master_audio_out_mute", [](uView& v) {
            v.SetBool('valu', true);
            v.SetCString('cmd.', "cmd_kam_master_out_mute", 1);
        }));
        EXPECT_TRUE(PumpUntil(m.app, [&] { return !t->audio_ticker->IsPaused(); }));
    });
}

// Checks the take at two ends: the layer's title names the shot, and sound reaching the output
// changes the pixels of both meters.
TEST_F(kamWindowGlassTest, AnAudioShotTakenLiveRetitlesItsLayerAndMovesBothMeters) {
    const std::string tone = Home().folder.File("tone.wav");
    WriteToneWav(tone, 32000);
    WithMain([&](Main& m) {
        kaDocument& d = *m.controller.Document();
        EXPECT_TRUE(m.glass.ShowMasterAudio(true, true));
        // The group has just been shown, so it is laid out before the meters' frames are read and
        // the reference picture is taken.
        Pump(m.app);
        const yRect left = FrameOf(m.window, "kam_master_audio_left"), right = FrameOf(m.window, "kam_master_audio_right");
        ASSERT_GT(left.Height(), 20);
        ASSERT_GT(right.Height(), 20);
        // The reference for all later pictures. It has to be taken after the meters are visible
        // and before the shot is taken, or the layout change would count as movement or the sound
        // would already be in it.
        const nws::Bitmap quiet = Shot(m.window);

        long shot = 0, layer = 0;
        ASSERT_EQ(0, kaShotUtils::NewShotFromMedia(tone.c_str(), *d.FirstPlayer(), &shot, d.OneQuadAssetID(), nullptr,
                                                   &layer, true));
        yRecord asset;
        ASSERT_EQ(0, d.Assets()->GetAsset(shot, asset));
        const std::string name = asset.AsCString('name', "");
        ASSERT_FALSE(name.empty());
        // The title is empty beforehand, so the match below can only come from the take.
        EXPECT_EQ("", Read<std::string>(m.window, "kam_live_layer_audio_title", [](uView& v) { return std::string(v.AsCString('titl', "")); }));
        kaActions& actions = *m.controller.Actions();
        // First the shot is put on the layer, then the take carries the layer to live; the same
        // pair of calls is used for pictures in the next test.
        actions.TakeShotToLayer(int32_t(shot), 'audi');
        actions.Take('audi', true, d.FirstPlayer()->CutAsset(), kkaTakeSync);
        EXPECT_TRUE(PumpUntil(m.app, [&] {
            return Read<std::string>(m.window, "kam_live_layer_audio_title", [](uView& v) { return std::string(v.AsCString('titl', "")); }) == name;
        })) << "the live audio layer names its shot";

        // The audio ticker plays the sine into the live output on the master clock; the window
        // ticker (the window system's clock) polls the output's levels into both meters.
        bool moved = false;
        // Each round moves both clocks and looks again, as the sound needs some rounds to reach
        // the meters. It ends at the first movement, or after 60 rounds.
        for (int tick = 0; tick < 60 && !moved; ++tick) {
            ASSERT_GE(Step(master), 0) << "the audio ticker never waited on the master clock";
            nws::test::AdvanceClock(kamWindowGlass::kTickerPeriod);
            Pump(m.app);
            const nws::Bitmap now = Shot(m.window);
            // Both meters have to move in the same picture. For a meter 60 high, more than 30
            // pixels must differ, so a few stray pixels do not count.
            moved = Changed(quiet, now, left) > left.Height() / 2 && Changed(quiet, now, right) > right.Height() / 2;
            // The stepped clocks do not give other threads time to run, so a short real pause
            // does; over 60 rounds that is about 0.6 s at most.
            if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(moved) << "the meters stayed dark";
    });
}

// Red is brought to live first, then green is cued and taken, and the live pixel is read before
// and after exactly one display tick.
TEST_F(kamWindowGlassTest, ASyncTakeTurnsTheLiveViewOneDisplayTickLater) {
    WithMain([this](Main& m) {
        kaDocument& d = *m.controller.Document();
        kaActions& actions = *m.controller.Actions();
        // The preview has to be shown, because the tick helper waits for a new frame from both
        // devices and a hidden preview presents none.
        EXPECT_TRUE(m.glass.ShowPreview(true, true));
        Pump(m.app);
        const yRect live = FrameOf(m.window, "kam_live_videoview"), preview = FrameOf(m.window, "kam_preview_videoview");
        ASSERT_GT(live.Width(), 8);
        ASSERT_GT(preview.Width(), 8);
        const long red = ColourShot(d, 0xFFFF0000u), green = ColourShot(d, 0xFF00FF00u);
        // Each display tick draws both views; the window paints what they presented.
        auto* live_device = dynamic_cast<neDisplayVideoDevice*>(m.glass.LiveGlass()->Device());
        auto* preview_device = dynamic_cast<neDisplayVideoDevice*>(m.glass.PreviewGlass()->Device());
        ASSERT_TRUE(live_device && preview_device);
        auto tick = [&] {
            // The counts are read before the step, so a frame presented right after it is still
            // noticed.
            const int64_t l = live_device->PresentedCount(), p = preview_device->PresentedCount();
            EXPECT_GE(Step(display), 0);
            EXPECT_TRUE(PumpUntil(m.app, [&] { return live_device->PresentedCount() > l && preview_device->PresentedCount() > p; }, 2000));
            // A presented frame is not yet in the window's picture; this pump lets the window
            // paint it before the snapshot.
            Pump(m.app);
            return Shot(m.window);
        };
        actions.TakeShotToLayer(int32_t(red), 'norm');
        actions.Take('norm', false, d.FirstPlayer()->CutAsset(), kkaTakeSync);
        nws::Bitmap before;
        // The first take may need several ticks until its picture is there, so up to 30 are
        // allowed. The condition does all the work: it ticks, keeps the picture and tests its
        // colour.
        for (int i = 0; i < 30 && !NearRGB(CentreRGB(before = tick(), live), 0xFF0000u); ++i) {}
        // Repeated because the loop also ends when its 30 ticks are used up.
        ASSERT_TRUE(NearRGB(CentreRGB(before, live), 0xFF0000u)) << std::hex << CentreRGB(before, live);

        actions.TakeShotToLayer(int32_t(green), 'norm');
        // One tick with green cued but not taken, so that the preview's colour can be recorded
        // just before the take.
        before = tick();
        const uint32_t preview_colour = CentreRGB(before, preview);
        actions.Take('norm', false, d.FirstPlayer()->CutAsset(), kkaTakeSync);
        // No clock was stepped since the take, so the live view must still be red: the take itself
        // may not draw.
        EXPECT_TRUE(NearRGB(CentreRGB(Shot(m.window), live), 0xFF0000u)) << "nothing drawn yet";
        // A single tick without a retry loop, unlike the wait for red; a take that needed two
        // ticks would fail here.
        const nws::Bitmap after = tick();
        EXPECT_TRUE(NearRGB(CentreRGB(after, live), 0x00FF00u)) << std::hex << CentreRGB(after, live);
        // Compared exactly and not with the tolerance, since the take must leave the preview's
        // picture as it was.
        EXPECT_EQ(preview_colour, CentreRGB(after, preview)) << std::hex << CentreRGB(after, preview);
    });
}

// A document saved with its preview shown and opened again by a new run: a shot cued then is
// drawn in the preview as it was before the save, without hiding and showing the pane first.
TEST_F(kamWindowGlassTest, AReopenedDocumentPreviewsTheShotCuedInIt) {
    // The document and the picture lie in the fixture's home folder because both are needed again
    // after the restart.
    const std::string file = Home().folder.File("previewed.crvd"), picture = Home().folder.File("picture.jpg");
    Home().folder.WriteFile("picture.jpg", ReadWholeFile(CORVANE_RSRC_DIR "/A.jpg"));
    // Cues the shot and steps the display clock until the preview's centre is not black; that
    // colour, 0 when the preview stayed black, 1 when it drew nothing.
    auto cue = [this](Main& m, long shot) {
        m.controller.Actions()->TakeShotToLayer(int32_t(shot), 'norm');
        auto* preview_device = dynamic_cast<neDisplayVideoDevice*>(m.glass.PreviewGlass()->Device());
        EXPECT_NE(nullptr, preview_device);
        const yRect preview = FrameOf(m.window, "kam_preview_videoview");
        EXPECT_GT(preview.Width(), 8);
        uint32_t seen = 0;
        // Without a device the loop is skipped and the result is 0, the same as for a preview that
        // stays black.
        for (int i = 0; preview_device && i < 30 && seen == 0; ++i) {
            const int64_t p = preview_device->PresentedCount();
            EXPECT_GE(Step(display), 0);
            if (!PumpUntil(m.app, [&] { return preview_device->PresentedCount() > p; }, 2000)) return uint32_t(1);
            Pump(m.app);
            seen = CentreRGB(Shot(m.window), preview);
        }
        return seen;
    };
    // What is carried from the first run to the second: the shot's unique name, by which it is
    // looked up again instead of relying on its number, and the colour it was drawn in.
    std::string unique;
    uint32_t before = 0;
    WithMain([&](Main& m) {
        // A new document hides its preview, so one toggle shows it, and the save below then stores
        // it as shown.
        Command(m, "cmd_toggle_preview");
        ASSERT_TRUE(Visible(m.window, "kam_preview_videoview"));
        long shot = 0, layer = 2;
        ASSERT_EQ(0, kaShotUtils::NewShotFromMedia(picture.c_str(), *m.doc().FirstPlayer(), &shot,
                                                   m.doc().OneQuadAssetID(), nullptr, &layer, false));
        yRecord asset;
        ASSERT_EQ(0, m.doc().Assets()->GetAsset(int32_t(shot), asset));
        unique = asset.AsCString(kkaAssetUnique, "");
        before = cue(m, shot);
        // 0 and 1 are the two failure results of cue, so a real colour has to be above both.
        ASSERT_GT(before, 1u) << "the picture is drawn";
        ASSERT_EQ(0, m.app.SaveDocumentAs(&m.controller, file.c_str()));
    });
    // A fatal assertion inside the lambda leaves just the lambda, so the test body checks for
    // itself that the first run got as far as the shot's name.
    ASSERT_FALSE(unique.empty());
    Restart();
    WithMain([&](Main& m) {
        // Nothing is toggled in this run: the preview has to be visible because the saved document
        // says so.
        ASSERT_TRUE(Visible(m.window, "kam_preview_videoview"));
        const long shot = m.doc().Assets()->FindAssetByUniqueName(unique.c_str());
        ASSERT_GT(shot, 0);
        const uint32_t after = cue(m, shot);
        EXPECT_TRUE(NearRGB(before, after)) << std::hex << before << " before, " << after << " after";
    }, {file.c_str()});
}

// Showing the master audio leaves the layer tabs and the shot grid where they are on the screen, so
// a click aimed at a shot still lands on it.
TEST_F(kamWindowGlassTest, ShowingMasterAudioKeepsTheLayerListsUnderThePointer) {
    WithMain([](Main& m) {
        // The shots fill the grid, which needs at least one cell for the rectangle measured below.
        for (uint32_t argb : {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}) ColourShot(m.doc(), argb);
        Pump(m.app);
        // Screen rectangles: the layer tabs and the first grid cell.
        const auto on_screen = [&] {
            // The window's origin is read on every call, because showing the group may move or
            // resize the window. A view that kept its place inside a window that moved would still
            // slip from under the pointer.
            const yRect content = m.window->ContentRect();
            std::vector<yRect> out;
            out.push_back(FrameOf(m.window, "kam_layer_buttons"));
            WithView(m.window, "kam_gridflow", [&](uView* v) {
                kaInterfaceRef<uwGridFlow_XI> grid;
                // When the grid or its first cell is missing, just the tabs' rectangle is
                // returned, and the check for two rectangles catches it.
                if (!v || grid.Query(v, kuwGridFlow_XI) != 0) return false;
                const yRect frame = v->Frame();
                long cell = -1;
                yRect r;
                if (grid->CellAtPoint(yPoint(1, 1), &cell, &r) != 0) return false;
                // The cell's rectangle is relative to the grid, so it is moved by the grid's frame
                // first and by the window's origin afterwards.
                r.MoveBy(frame.left, frame.top);
                out.push_back(r);
                return true;
            });
            for (yRect& r : out) r.MoveBy(content.left, content.top);
            return out;
        };
        const std::vector<yRect> before = on_screen();
        ASSERT_EQ(2u, before.size()) << "the grid shows its shots";
        Command(m, "cmd_toggle_master_audio");
        ASSERT_TRUE(Visible(m.window, "kam_master_audio_group"));
        EXPECT_TRUE(Read<bool>(m.window, "kam_master_audio_left", [](uView& v) { return v.IsVisible(true) && v.Height() >= 60; }))
            << "the meters have their room";
        const std::vector<yRect> after = on_screen();
        ASSERT_EQ(before.size(), after.size());
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_TRUE(before[i] == after[i]) << (i == 0 ? "layer tabs" : "grid cell") << " moved from (" << before[i].left
                                               << ", " << before[i].top << ") to (" << after[i].left << ", "
                                               << after[i].top << ")";
        Command(m, "cmd_toggle_master_audio");
        ASSERT_FALSE(Visible(m.window, "kam_master_audio_group"));
        // Compares both rectangles with those from before the first toggle, so small shifts that
        // add up over a show and a hide are caught.
        EXPECT_TRUE(before == on_screen()) << "hiding gives the same places back";
    });
}

// Shows all optional panes together, the most crowded layout, and compares frames pairwise. The
// relations are relative, so they hold for different window sizes.
TEST_F(kamWindowGlassTest, EveryPaneShownHasItsOwnRegion) {
    WithMain([](Main& m) {
        EXPECT_TRUE(m.glass.ShowPreview(true, true));
        EXPECT_TRUE(m.glass.ShowStats(true, true));
        EXPECT_TRUE(m.glass.ShowLayerHelpers(true, true));
        EXPECT_TRUE(m.glass.ShowMasterAudio(true, true));
        // All four panes have changed the layout, so it has to settle before a frame is read.
        Pump(m.app);
        // Setting this environment variable to a path saves the window's picture there for looking
        // at; the checks do not depend on it.
        if (const char* out = std::getenv("KAM_WINDOW_PNG")) nws::test::SavePNG(static_cast<uWindow_nws*>(m.window)->Handle(), out);
        const yRect content = m.window->ContentRect();
        const yRect preview = FrameOf(m.window, "kam_preview_videoview"), live = FrameOf(m.window, "kam_live_videoview"),
                    controls = FrameOf(m.window, "kam_controls"), layers = FrameOf(m.window, "gui_kam_layer_area"),
                    meter = FrameOf(m.window, "kam_master_audio_left"), stats = FrameOf(m.window, "kam_stats_container"),
                    grid = FrameOf(m.window, "kam_shots_scroll"), helpers = FrameOf(m.window, "kam_live_layers");
        // Preview and live side by side, the same size, a good part of the window wide; the
        // controls to their right; the layer lists below; the grid takes most of its area.
        EXPECT_LT(preview.right, live.left);
        EXPECT_EQ(preview.Width(), live.Width());
        EXPECT_EQ(preview.Height(), live.Height());
        // Asks for more than a quarter of the width: in a window 1200 wide, 301 passes and 300
        // does not.
        EXPECT_GT(live.Width() * 4, content.Width()) << "each view about a third of the window";
        EXPECT_LT(live.right, controls.left);
        EXPECT_LT(live.bottom, helpers.top);
        EXPECT_LT(helpers.bottom, layers.top);
        // More than half of the layer area: of a height of 400, the grid needs at least 201.
        EXPECT_GT(grid.Height() * 2, layers.Height()) << "the shot grid fills the layer area";
        // The meter and the statistics have to lie within the controls' left and right edges and
        // have some height; their vertical order is left open.
        for (const yRect* r : {&meter, &stats})
            EXPECT_TRUE(r->left >= controls.left && r->right <= controls.right && r->Height() > 0);
        EXPECT_GE(meter.Height(), 60);
    });
}

}  // namespace

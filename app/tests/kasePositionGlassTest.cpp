// The shot editor's position panel over a running document: anchors, reset and fit on a scaled
// channel, crop texts and sliders mirrored at half the source size, transparency and its text,
// tiling and respect aspect, the border popup (its menu following the mattes, the multitexturing
// alert) and undo of each step.
#include <gtest/gtest.h>

#include <cmath>

#include "AssetRecords.h"
#include "EditorHarness.h"
#include "PanelPictures.h"
#include "kaPrefsRecord.h"
#include "kasePositionGlass.h"
#include "nePositionSettings.h"
#include "uMenuRecord.h"

namespace {

// Settings are read from the channel afresh for each check, and views are read from the window, so
// every test can compare what is shown with what is stored.
class kasePositionGlassTest : public EditorHarness {
protected:
    // An editor on channel a of a shot of a 720 x 480 picture.
    void WithEditor(const std::function<void(AppFixtureApp&, long shot, Editor&, kasePositionGlass&)>& body) {
        NoLastDocument();
        // The crop numbers in these tests rest on this size: half of it is 360 across and 240
        // down, and those are the pixels of a full slider.
        const std::string picture = pictures.Solid("wide", 720, 480, 0xFF2040C0);
        ASSERT_FALSE(picture.empty());
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            // Alerts get their answers from the fixture's queue, which also records what was
            // asked. It's detached again after the editor is done; a failed ASSERT in the inner
            // lambda doesn't skip that.
            nws::SetAnswerSource(&answers);
            WithChannelTab(a, picture, [&](long shot, Editor& e) {
                auto* panel = dynamic_cast<kasePositionGlass*>(e.glass->Panel(kkasePanelPosition));
                ASSERT_NE(nullptr, panel);
                body(a, shot, e, *panel);
            });
            nws::SetAnswerSource(nullptr);
        }));
    }
    // Comes back unbound if the channel is missing. Setters called on the result write to the
    // channel directly, without passing through the panel.
    static nePositionSettings Settings(AppFixtureApp& a, long shot) {
        kaEventAccessor ch;
        nePositionSettings s;
        if (Channel(a, shot, 1, 1, ch)) s.Bind(ch);
        return s;
    }
    // Edit fields keep their string in 'text', while labels such as the transparency percentage
    // keep it in 'titl'.
    static std::string Text(Editor& e, const char* view, uint32_t attribute = 'text') {
        return Read<std::string>(e.window, view, [&](uView& v) { return std::string(v.AsCString(attribute, "")); });
    }
    // A view without a value reads as -1, which lies outside the sliders' range of 0 to 1.
    static float Value(Editor& e, const char* view) {
        return Read<float>(e.window, view, [](uView& v) { return v.AsFloat('valu', -1.0f); });
    }
    // The list of questions keeps growing during a test, so callers compare the count before and
    // after a command.
    long Asked(const std::string& key) const {
        long n = 0;
        for (const std::string& q : answers.asked) n += q == "alert:" + key;
        return n;
    }
    PanelPictures pictures;
    QueuedAnswers answers;
};

TEST_F(kasePositionGlassTest, AnchorLettersGiveTheNineFlagSets) {
    // Top is 0x100, bottom 0x04, left 0x10 and right 0x40. Centring on an axis sets both of its
    // bits: TC is 0x100 + 0x10 + 0x40 = 0x150, and XX has all four, 0x154. A lone "T" gives the
    // same as "TC", so a missing second letter counts as centred.
    const struct {
        const char* letters;
        int32_t flags;
    } cases[] = {
        {"TL", 0x110}, {"TC", 0x150}, {"TR", 0x140}, {"ML", 0x114}, {"XX", 0x154},
        {"MR", 0x144}, {"BL", 0x14},  {"BC", 0x54},  {"BR", 0x44},  {"T", 0x150},
    };
    for (const auto& c : cases) EXPECT_EQ(c.flags, kasePositionGlass::AnchorFlags(c.letters)) << c.letters;
}

TEST_F(kasePositionGlassTest, CropConversionsUseHalfTheSourceSize) {
    // Pixels are the slider times half the size, cut off rather than rounded: 0.999 x 240 = 239.76
    // gives 239. Negative and NaN sliders give 0.
    const struct {
        float slider;
        long size, pixels;
    } to_pixels[] = {{0.5f, 720, 180}, {1.0f, 720, 360}, {0.999f, 480, 239}, {-0.2f, 720, 0}, {NAN, 720, 0}};
    for (const auto& c : to_pixels) EXPECT_EQ(c.pixels, kasePositionGlass::CropPixelsForSlider(c.slider, c.size)) << c.slider;
    // The reverse divides by half the size: 180 / 360 = 0.5. Negative pixels give 0, and so does a
    // size of 0, where there is nothing to divide by.
    const struct {
        long pixels, size;
        float slider;
    } to_slider[] = {{360, 720, 1.0f}, {180, 720, 0.5f}, {-20, 720, 0.0f}, {10, 0, 0.0f}};
    for (const auto& c : to_slider)
        EXPECT_FLOAT_EQ(c.slider, kasePositionGlass::CropSliderForPixels(c.pixels, c.size)) << c.pixels;
}

TEST_F(kasePositionGlassTest, AnchorsResetAndFitMoveAScaledChannel) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e, kasePositionGlass&) {
        {
            nePositionSettings s = Settings(a, shot);
            ASSERT_TRUE(s.IsBound());
            // At half scale the picture leaves room in the frame, so that an anchor has somewhere
            // to move it.
            s.SetUserScale(yFloatPoint{0.5f, 0.5f});
        }
        // Position is the picture's centre measured from the middle of the frame, with y growing
        // downwards: top left is negative on both axes.
        const struct {
            const char* command;
            int sx, sy;   // sign of the centre afterwards
        } steps[] = {{"cmd_pos_TL", -1, -1}, {"cmd_pos_BR", 1, 1}, {"cmd_pos_XX", 0, 0}, {"cmd_pos_TR", 1, -1}};
        // Takes anything within 0.0001 of the middle as 0, so float rounding doesn't pass for a
        // direction.
        auto sign = [](float v) { return std::fabs(v) < 1e-4f ? 0 : v < 0 ? -1 : 1; };
        for (const auto& s : steps) {
            Command(a, e, s.command);
            const yFloatPoint p = Settings(a, shot).Position();
            EXPECT_EQ(s.sx, sign(p.x)) << s.command << " x " << p.x;
            EXPECT_EQ(s.sy, sign(p.y)) << s.command << " y " << p.y;
        }
        Command(a, e, "cmd_reset_position");
        // The last anchor left the centre to the right, so a 0 here is the work of the reset.
        EXPECT_EQ(0, sign(Settings(a, shot).Position().x));
        EXPECT_FLOAT_EQ(1.0f, Settings(a, shot).UserScale().x);
        // Written straight to the channel, so that the fit has something to enlarge. The undo
        // below takes back the fit alone and returns to this 0.25.
        Settings(a, shot).SetUserScale(yFloatPoint{0.25f, 0.25f});
        Command(a, e, "cmd_scale_to_fit");
        // An actual size of 1 across means the picture spans the full width of the frame.
        EXPECT_NEAR(1.0f, Settings(a, shot).ActualSize().x, 1e-3f);
        // Each command was an undo step.
        Command(a, e, "cmd_undo");
        EXPECT_NEAR(0.25f, Settings(a, shot).UserScale().x, 1e-4f);
    });
}

TEST_F(kasePositionGlassTest, AnEditorPlayerWithoutAspectEndsWithOneAndAHalf) {
    WithEditor([](AppFixtureApp& a, long, Editor& e, kasePositionGlass&) {
        kaEditorPlayer* player = e.glass->EditorPlayer();
        ASSERT_NE(nullptr, player);
        // With an aspect of 0 there is no frame shape to place the picture in; the position
        // command must leave the player with a usable one.
        player->SetFrameAspect(0.0f);
        Command(a, e, "cmd_reset_position");
        EXPECT_FLOAT_EQ(1.5f, player->FrameAspect());
    });
}

TEST_F(kasePositionGlassTest, CropTextsAndSlidersMirrorEachOther) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e, kasePositionGlass&) {
        // A slider dragged to 0.5 of a 720-wide source shows and stores 180.
        ASSERT_TRUE(Put(a, e, "crop_slider_left", [](uView& v) {
            // The drag starts with 'trkB' before any value arrives. The single undo at the end
            // returns to the state before this point.
            v.SetBool('trkB', true, 1);
            v.SetFloat('valu', 0.5f, 1);
        }));
        EXPECT_EQ("180", Text(e, "crop_text_left"));
        // 0.5 of half of 720 is 180, and the text and the stored crop have to agree on it.
        EXPECT_EQ(180, Settings(a, shot).Crop().left);
        const std::string after_slider = ShotXML(a, shot);
        // Typing 360 into the left text puts its slider at 1.0; a negative top stores 0.
        ASSERT_TRUE(Put(a, e, "crop_text_left", [](uView& v) { v.SetCString('text', "360", 1); }));
        // 360 is half of 720, so the slider stands at its end.
        EXPECT_FLOAT_EQ(1.0f, Value(e, "crop_slider_left"));
        EXPECT_EQ(360, Settings(a, shot).Crop().left);
        ASSERT_TRUE(Put(a, e, "crop_text_top", [](uView& v) { v.SetCString('text', "-20", 1); }));
        // The negative entry is stored as 0, and the slider follows the stored value rather than
        // the typed one.
        EXPECT_EQ(0, Settings(a, shot).Crop().top);
        EXPECT_FLOAT_EQ(0.0f, Value(e, "crop_slider_top"));
        // A bottom of 120 on a 480-high source.
        ASSERT_TRUE(Put(a, e, "crop_text_bottom", [](uView& v) { v.SetCString('text', "120", 1); }));
        // Top and bottom are measured against the height: 120 / 240 = 0.5. Against the width it
        // would be a third.
        EXPECT_FLOAT_EQ(0.5f, Value(e, "crop_slider_bottom"));
        // The texts join the slider's step: one undo goes back to before the drag.
        Command(a, e, "cmd_undo");
        // Being different from the state right after the drag shows that the undo went past the
        // drag and not just past the typed texts.
        EXPECT_NE(after_slider, ShotXML(a, shot));
        EXPECT_EQ(0, Settings(a, shot).Crop().left);
        EXPECT_TRUE(PumpUntil(a, [&] { return Text(e, "crop_text_left") == "0"; })) << "the panel reloaded";
    });
}

TEST_F(kasePositionGlassTest, TransparencyTilingAndAspectStore) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e, kasePositionGlass&) {
        // The label cuts the percentage off, so 0.999 shows 99% and only a full 1.0 shows 100%.
        // The stored value keeps its fraction.
        const struct {
            float value;
            const char* text;
        } cases[] = {{0.333f, "33%"}, {1.0f, "100%"}, {0.0f, "0%"}, {0.999f, "99%"}};
        for (const auto& c : cases) {
            ASSERT_TRUE(Put(a, e, "position_transparency", [&](uView& v) { v.SetFloat('valu', c.value, 1); }));
            EXPECT_EQ(c.text, Text(e, "position_trans_text", 'titl')) << c.value;
            EXPECT_FLOAT_EQ(c.value, Settings(a, shot).Transparency());
        }
        ASSERT_TRUE(Put(a, e, "position_tile", [](uView& v) { v.SetBool('valu', true, 1); }));
        // Tiling is stored as a drawing mode, 2 with the box on and 3 with it off, not as a flag
        // of its own.
        EXPECT_EQ(2, Settings(a, shot).DrawingMode());
        ASSERT_TRUE(Put(a, e, "position_tile", [](uView& v) { v.SetBool('valu', false, 1); }));
        EXPECT_EQ(3, Settings(a, shot).DrawingMode());
        // The command flips the stored flag whatever the box shows.
        const bool was = Settings(a, shot).RespectAspectRatio();
        // The box is put to the opposite of the stored flag beforehand. A command that inverted
        // the box would end at the old value, and so would one flipping a flag this line had
        // already stored.
        WithView(e.window, "position_respect_aspect", [&](uView* v) { return v->SetBool('valu', !was, 2), 0; });
        Command(a, e, "cmd_respect_aspect_ratio");
        EXPECT_EQ(!was, Settings(a, shot).RespectAspectRatio());
    });
}

// The live program plays a copy of the shot made at the take: a position change (here the
// transparency) shows in the editor at once but reaches the live copy only when the shot is taken
// live again (Edit > Take Shot Live Again, F12 in the editor).
TEST_F(kasePositionGlassTest, ALiveShotTakesThePositionOnlyWhenTakenLiveAgain) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e, kasePositionGlass&) {
        kaEventAccessor base = Event(a, shot);
        kaTakeItem items[5];
        for (int32_t i = 0; i < 5; ++i) items[i].layer = i + 1;
        // Index 1 is layer 2, the layer live_transparency asks for.
        items[1].shot = &base;
        ASSERT_EQ(0, Doc(a).LivePlayer().TakeLive(items, 0, 0, 0, nullptr));
        // Looks up the live shot anew on each call, because taking the shot again may replace the
        // copy. A -1 means some link from the live shot to its channel is missing.
        auto live_transparency = [&] {
            kaEventAccessor live, layer, channel;
            nePositionSettings s;
            if (Doc(a).LivePlayer().LiveShotOnLayer(live, 2) != 0 || kaEventUtils::FindOrAddLayer(live, layer, 1, false) != 0 ||
                kaEventUtils::FindOrAddChannel(layer, channel, 1, false) != 0 || s.Bind(channel) != 0)
                return -1.0f;
            return s.Transparency();
        };
        const float taken = live_transparency();
        // Makes sure the live channel was really found; otherwise two equal -1 results would pass
        // the check below.
        ASSERT_GE(taken, 0.0f);
        ASSERT_TRUE(Put(a, e, "position_transparency", [](uView& v) { v.SetFloat('valu', 0.333f, 1); }));
        EXPECT_FLOAT_EQ(0.333f, Settings(a, shot).Transparency());
        EXPECT_FLOAT_EQ(taken, live_transparency()) << "the live copy keeps what it was taken with";
        // Takes the edited shot live again, which is when the new transparency reaches the
        // program.
        Command(a, e, "cmd_switch_flush");
        EXPECT_FLOAT_EQ(0.333f, live_transparency());
    });
}

TEST_F(kasePositionGlassTest, BorderPopupFollowsTheMattesAndTheMultitexturingPreference) {
    WithEditor([this](AppFixtureApp& a, long shot, Editor& e, kasePositionGlass& panel) {
        kaAssetManager& assets = *Doc(a).Document()->Assets();
        // The matte starts as a plain colour asset record and gets its own 'medt'. Adding it hands
        // back the id that the menu command ends with, so an id of 12 would give
        // "cmd_kase_border_popup_12".
        yRecord matte = ColourAssetRecord(0xFFFF0000);
        matte.SetCString('name', "red frame");
        matte.SetInt32('medt', 14);
        long id = 0;
        ASSERT_EQ(0, assets.AddAssetFromRecord(matte, &id, nullptr, assets.AssetRootID(), true));
        char command[64];
        std::snprintf(command, sizeof command, "cmd_kase_border_popup_%ld", id);
        // A matte added after the panel was set up joins its menu.
        auto listed = [&] {
            return WithView(e.window, "edit_border_popup", [&](uView*) {
                const yRecord& menu = panel.BorderMenu();
                for (unsigned long i = 0; i < menu.ChildCount(); ++i)
                    if (std::string(uMenuRecord(*const_cast<yRecord*>(menu.Child(i))).Command("")) == command) return true;
                return false;
            });
        };
        // The menu catches up while the application runs, so the search is repeated until the
        // matte's command turns up.
        ASSERT_TRUE(PumpUntil(a, listed));
        // A missing preference counts as on; only a stored false refuses the matte.
        const struct {
            const char* preference;   // "missing", "true", "false"
            bool applied;
        } cases[] = {{"false", false}, {"true", true}, {"missing", true}};
        for (const auto& c : cases) {
            yRecord* page = nullptr;
            // The page is edited in place and then saved; the test doesn't delete it.
            a.LoadAdvancedPrefs(&page);
            ASSERT_NE(nullptr, page);
            if (std::string(c.preference) == "missing") page->RemoveID(kaPrefMultitexturing);
            else page->SetBool(kaPrefMultitexturing, std::string(c.preference) == "true");
            a.SavePrefs();
            // Each case starts without a border, and "none" removes 'nuBD' altogether instead of
            // storing 0.
            Command(a, e, "cmd_kase_border_none");
            kaEventAccessor ch;
            ASSERT_TRUE(Channel(a, shot, 1, 1, ch));
            EXPECT_FALSE(ch.ExistsID('nuBD'));
            const long alerts = Asked("mattes_disabled_in_prefs");
            Command(a, e, command);
            // A refused matte leaves the variable unset, which reads as 0, and raises exactly one
            // alert. An applied one raises none.
            EXPECT_EQ(c.applied ? id : 0, ch.AsInt32('nuBD', 0)) << c.preference;
            EXPECT_EQ(alerts + (c.applied ? 0 : 1), Asked("mattes_disabled_in_prefs")) << c.preference;
            if (c.applied) {
                EXPECT_EQ(2, Read<long>(e.window, "edit_border_popup", [](uView& v) { return long(v.AsInt32('sele', -1)); }));
            }
        }
        // Only a whole decimal id names a matte.
        Command(a, e, "cmd_kase_border_popup_12x");
        kaEventAccessor ch;
        ASSERT_TRUE(Channel(a, shot, 1, 1, ch));
        // The matte from the last case is still there: a malformed command is ignored and doesn't
        // clear the border.
        EXPECT_EQ(id, ch.AsInt32('nuBD', 0));
    });
}

}  // namespace

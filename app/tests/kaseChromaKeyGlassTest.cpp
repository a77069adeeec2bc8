// The shot editor's chroma key panel: the pick block and raw image files on their own, then over a
// running document: key on for a new source asks the preview for a frame and ends configured, the
// next frame of the editor's list keyed (the red background layer showing through); a click picks
// another colour; thresholds stored and shown; one request at a time, answered only by the editor's
// preview of its own source; the configuration shared by the shots of one source.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>

#include "EditorHarness.h"
#include "PanelPictures.h"
#include "ckChromaKey.h"
#include "kaClockSet.h"
#include "kaseChromaKeyGlass.h"
#include "neBuiltinRenderers.h"
#include "neOutputDevice.h"
#include "neRenderSession.h"
#include "neRendererList.h"

namespace {

constexpr uint32_t kScreenGreen = 0xFF10D020;
constexpr uint32_t kPatchBlue = 0xFF1020E0;
constexpr uint32_t kUnderRed = 0xFFE01010;
constexpr int32_t kPicW = 64, kPicH = 48;
// The blue patch: columns 40..55, rows 8..23.
bool in_patch(long x, long y) { return x >= 40 && x < 56 && y >= 8 && y < 24; }

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class kaseChromaKeyGlassTest : public EditorHarness {
protected:
    void SetUp() override {
        EditorHarness::SetUp();
        picture = pictures.Write("screen", kPicW, kPicH, [](long x, long y) { return in_patch(x, y) ? kPatchBlue : kScreenGreen; });
        ASSERT_FALSE(picture.empty());
        red = pictures.Write("red", kPicW, kPicH, [](long, long) { return kUnderRed; });
        ASSERT_FALSE(red.empty());
    }
    // The built-in key filter of the document (made with it by the resource lists); its asset id.
    static long AddKeyFilter(AppFixtureApp& a) {
        kaAssetManager& assets = *Doc(a).Document()->Assets();
        if (const long id = assets.FindAssetByUniqueName("chroma key")) return id;
        yRecord d("asset");
        d.SetInt32('medt', 13);
        d.SetCString('type', "filter");
        d.SetCString('name', "chroma key");
        d.SetCString('runi', "chroma key");
        long id = 0;
        return assets.AddAssetFromRecord(d, &id, nullptr, assets.AssetRootID(), false) == 0 ? id : 0;
    }
    void WithEditor(bool with_filter, const std::function<void(AppFixtureApp&, long shot, Editor&, kaseChromaKeyGlass&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            if (with_filter) {
                ASSERT_NE(0, AddKeyFilter(a));
            } else {
                kaAssetManager& assets = *Doc(a).Document()->Assets();
                ASSERT_EQ(0, assets.RemoveAsset(assets.FindAssetByUniqueName("chroma key")));
            }
            // The green screen over a red background layer, so that keyed pixels show red.
            const long shot = MediaShot(a, picture);
            ASSERT_NE(0, shot);
            ASSERT_TRUE(PutUnder(a, shot, red));
            Editor e = OpenOnChroma(a, shot);
            ASSERT_TRUE(e);
            auto* panel = dynamic_cast<kaseChromaKeyGlass*>(e.glass->Panel(kkasePanelChroma));
            ASSERT_NE(nullptr, panel);
            body(a, shot, e, *panel);
            Close(a, e);
        }));
    }
    // An editor of the shot on its channel a tab, the chroma panel shown.
    static Editor OpenOnChroma(AppFixtureApp& a, long shot) {
        Editor e = Open(a, shot);
        if (!e || !ClickTab(a, e, "kase_layer_channel_a")) return e;
        SelectPanelTab(a, e, kaseWindowGlass::TabIndexForBit(kkasePanelChroma));
        Sync(a, e);
        return e;
    }
    // The picture on channel 1 of the shot's background layer.
    static bool PutUnder(AppFixtureApp& a, long shot, const std::string& path) {
        kaDocumentController& c = Doc(a);
        long medium = 0;
        if (c.Document()->Assets()->AddMediaFile(path.c_str(), "under", nullptr, &medium) != 0) return false;
        kaEventAccessor layer, channel;
        return kaEventUtils::FindOrAddLayer(Event(a, shot), layer, 2, true) == 0 &&
               kaEventUtils::FindOrAddChannel(layer, channel, 1, true) == 0 &&
               c.LivePlayer().SetEventSource(int32_t(medium), channel, c.LivePlayer(), 6) == 0;
    }
    static bool KeyOn(AppFixtureApp& a, Editor& e, bool on) {
        WithView(e.window, "chroma_key_active", [&](uView* v) { return v ? (v->SetBool('valu', on, 2), true) : false; });
        Command(a, e, "cmd_chroma_key_active");
        return true;
    }
    static int32_t ConfigOf(AppFixtureApp& a, long shot) {
        kaEventAccessor ch;
        return Channel(a, shot, 1, 1, ch) ? ch.AsInt32('rcid', 0) : 0;
    }
    static ckParameters Params(AppFixtureApp& a, long shot, bool* configured = nullptr) {
        ckParameters p;
        neChromaKeyAccessor c;
        if (c.Set(ConfigOf(a, shot), Doc(a).Document()->Theater()) == 0) {
            c.GetParameters(p);
            if (configured) *configured = c.IsConfigured();
        }
        return p;
    }
    // One frame of the editor's scratch event drawn through the editor player's own list (the
    // preview's), width x height, premultiplied words.
    static std::vector<uint32_t> EditorFrame(AppFixtureApp& a, Editor& e, int32_t w, int32_t h) {
        kaEditorPlayer* player = e.glass->EditorPlayer();
        return player ? Frame(a, *player, e.glass->ScratchEventID(), w, h) : std::vector<uint32_t>();
    }
    // One frame of an event drawn by a session of the player's list.
    static std::vector<uint32_t> Frame(AppFixtureApp& a, kaTheaterPlayer& player, int32_t event, int32_t w, int32_t h) {
        std::vector<uint32_t> px;
        neBufferGroup* group = Doc(a).Clocks() ? Doc(a).Clocks()->VideoGroup() : nullptr;
        if (!group) return px;
        auto* device = neOffscreenVideoDevice::Make(group, w, h);
        neRenderSession* session = device ? player.CreateRenderSession(*group, *device, nullptr, 0) : nullptr;
        if (session && session->PrepareRender(0, event) == 0 && session->Render() == 0) {
            px.resize(size_t(w) * size_t(h));
            if (device->CopyLastFrame(px.data(), w, h) != 0) px.clear();
        }
        delete session;
        if (device) device->Release();
        return px;
    }
    static bool Near(uint32_t a, uint32_t b) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > 24) return false;
        return true;
    }
    // Cb, Cr of a straight colour, as the key computes them.
    static void CbCr(uint32_t argb, float* cb, float* cr) {
        ckChromaKey::FindColorForRect(&argb, 1, 1, 4, 'ARGB', yRect{0, 0, 0, 0}, cb, cr);
    }
    // Steps the preview clock until the panel's request was answered.
    // Bounded by time, far above what an idle machine needs (a few steps): a loaded machine under
    // the thread sanitizer took over 30 steps of a second.
    bool Answered(AppFixtureApp& a, kaseChromaKeyGlass& panel) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (panel.PendingMode() != 0 && std::chrono::steady_clock::now() < end) {
            if (Step(preview) < 0) return false;
            PumpUntil(a, [&] { return panel.PendingMode() == 0; }, 1000);
        }
        return panel.PendingMode() == 0;
    }
    PanelPictures pictures;
    std::string picture, red;
};

TEST_F(kaseChromaKeyGlassTest, PickBlocksStayInsideTheFrame) {
    const yRect preview{0, 0, 99, 99};   // 100 x 100 view over a 200 x 100 frame
    const struct {
        yPoint point;
        yRect want;
    } cases[] = {
        {{50, 50}, {97, 47, 103, 53}},   // inside: centred
        {{0, 0}, {0, 0, 6, 6}},          // corner: shifted in, still 7 x 7
        {{99, 99}, {193, 93, 199, 99}},
        {{-40, 300}, {0, 93, 6, 99}},    // outside the view: clamped
        {{1000, -5}, {193, 0, 199, 6}},
    };
    for (const auto& c : cases) {
        const yRect r = kaseChromaKeyGlass::PickRect(c.point, preview, 200, 100);
        EXPECT_EQ(c.want.left, r.left) << c.point.x << "," << c.point.y;
        EXPECT_EQ(c.want.top, r.top);
        EXPECT_EQ(c.want.right, r.right);
        EXPECT_EQ(c.want.bottom, r.bottom);
    }
    const yRect tiny = kaseChromaKeyGlass::PickRect(yPoint{50, 50}, preview, 3, 2);
    EXPECT_EQ(0, tiny.left);
    EXPECT_EQ(2, tiny.right);
    EXPECT_EQ(1, tiny.bottom);
}

TEST_F(kaseChromaKeyGlassTest, RawImagesTakeTheFirstFreeNameWithoutFollowingLinks) {
    PanelPictures desk;
    const std::string dir = desk.Dir();
    // A 2 x 2 straight ARGB frame: PPM of its RGB bytes.
    const uint32_t argb[4] = {0xFF102030, 0x80405060, 0x00708090, 0xFFA0B0C0};
    yString path;
    ASSERT_EQ(0, kaseChromaKeyGlass::WriteRawImage(dir.c_str(), 'ARGB', 2, 2, argb, 8, &path));
    EXPECT_EQ(dir + "/OstrelRawImage_0.ppm", path.CString());
    const std::string ppm = slurp(path.CString());
    EXPECT_EQ(std::string("P6\n2 2\n255\n\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0", 23), ppm);
    // A UYVY frame of 4 x 2 with padded rows: the rows' bytes only, next number.
    const uint8_t uyvy[2 * 12] = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE, 9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(0, kaseChromaKeyGlass::WriteRawImage(dir.c_str(), 'UYVY', 4, 2, uyvy, 12, &path));
    EXPECT_EQ(dir + "/OstrelRawImage_0.yuv", path.CString());
    EXPECT_EQ(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16), slurp(path.CString()));
    ASSERT_EQ(0, kaseChromaKeyGlass::WriteRawImage(dir.c_str(), 'ARGB', 2, 2, argb, 8, &path));
    EXPECT_EQ(dir + "/OstrelRawImage_1.ppm", path.CString());
    // A link planted under the next name is neither followed nor overwritten.
    const std::string target = dir + "/target";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(0, ::symlink(target.c_str(), (dir + "/OstrelRawImage_2.ppm").c_str()));
    ASSERT_EQ(0, kaseChromaKeyGlass::WriteRawImage(dir.c_str(), 'ARGB', 2, 2, argb, 8, &path));
    EXPECT_EQ(dir + "/OstrelRawImage_3.ppm", path.CString());
    EXPECT_EQ("keep", slurp(target));
    // Bad frames and a full folder write nothing.
    EXPECT_EQ(-1, kaseChromaKeyGlass::WriteRawImage(dir.c_str(), 'ARGB', 2, 2, argb, 4));
    EXPECT_EQ(-1, kaseChromaKeyGlass::WriteRawImage(dir.c_str(), 'ARGB', 0, 2, argb, 8));
    for (int n = 4; n < 100; ++n) std::ofstream(dir + "/OstrelRawImage_" + std::to_string(n) + ".ppm") << "";
    EXPECT_EQ(-1, kaseChromaKeyGlass::WriteRawImage(dir.c_str(), 'ARGB', 2, 2, argb, 8));
    for (int n = 0; n < 100; ++n) ::unlink((dir + "/OstrelRawImage_" + std::to_string(n) + ".ppm").c_str());
    ::unlink((dir + "/OstrelRawImage_0.yuv").c_str());
    ::unlink(target.c_str());
}

TEST_F(kaseChromaKeyGlassTest, WithoutTheFilterAssetThePanelShowsItsNote) {
    WithEditor(false, [](AppFixtureApp& a, long shot, Editor& e, kaseChromaKeyGlass& panel) {
        EXPECT_FALSE(Read<bool>(e.window, "chroma_key_gui_holder", [](uView& v) { return v.IsVisible(false); }));
        EXPECT_TRUE(Read<bool>(e.window, "gpu_no_chroma_key", [](uView& v) { return v.IsVisible(false); }));
        const std::string before = ShotXML(a, shot);
        Command(a, e, "cmd_chroma_defaults");
        EXPECT_EQ(0, panel.PendingMode());
        EXPECT_EQ(before, ShotXML(a, shot));
    });
}

TEST_F(kaseChromaKeyGlassTest, KeyOnAsksAFrameConfiguresAndKeysTheNextFrame) {
    WithEditor(true, [this](AppFixtureApp& a, long shot, Editor& e, kaseChromaKeyGlass& panel) {
        constexpr int32_t W = 64, H = 48;
        std::vector<uint32_t> before = EditorFrame(a, e, W, H);
        ASSERT_EQ(size_t(W * H), before.size());
        ASSERT_TRUE(Near(kScreenGreen, before[size_t(40 * W + 4)]));
        const long reloads = e.glass->ReloadCount();
        KeyOn(a, e, true);
        // The configuration is new: the preview is asked for a frame to configure it from.
        ASSERT_NE(0, ConfigOf(a, shot));
        EXPECT_TRUE(Answered(a, panel)) << "the preview answered";
        bool configured = false;
        const ckParameters p = Params(a, shot, &configured);
        EXPECT_TRUE(configured);
        EXPECT_TRUE(p.active);
        float cb = 0, cr = 0;
        CbCr(kScreenGreen, &cb, &cr);
        EXPECT_NEAR(cb, p.key_cb, 0.03f);
        EXPECT_NEAR(cr, p.key_cr, 0.03f);
        EXPECT_TRUE(Checked(e.window, "chroma_key_active"));
        EXPECT_FALSE(Ghosted(e.window, "chroma_controls"));
        EXPECT_EQ(reloads, e.glass->ReloadCount()) << "its own changes reload nothing";
        // The next frame: the screen is gone, the blue patch stays.
        std::vector<uint32_t> keyed = EditorFrame(a, e, W, H);
        ASSERT_EQ(size_t(W * H), keyed.size());
        EXPECT_TRUE(Near(kUnderRed, keyed[size_t(40 * W + 4)])) << std::hex << keyed[size_t(40 * W + 4)];
        EXPECT_TRUE(Near(kPatchBlue, keyed[size_t(15 * W + 47)])) << std::hex << keyed[size_t(15 * W + 47)];

        // Click picks colour: a click on the blue patch keys blue instead.
        Command(a, e, "cmd_toggle_click_picks_color");
        EXPECT_TRUE(panel.OwnsPreviewMouse());
        const yRect frame = Read<yRect>(e.window, "preview_video_view", [](uView& v) { return v.Frame(); });
        const yPoint click{int32_t((frame.right - frame.left + 1) * 47 / kPicW), int32_t((frame.bottom - frame.top + 1) * 15 / kPicH)};
        const std::string before_click = ShotXML(a, shot);
        ASSERT_TRUE(Put(a, e, "preview_video_view", [&](uView& v) { v.SetPoint('trkB', click, 1); }));
        EXPECT_TRUE(Answered(a, panel));
        EXPECT_EQ(before_click, ShotXML(a, shot)) << "the click leaves the layer where it is";
        CbCr(kPatchBlue, &cb, &cr);
        const ckParameters q = Params(a, shot);
        EXPECT_NEAR(cb, q.key_cb, 0.03f);
        EXPECT_NEAR(cr, q.key_cr, 0.03f);
        keyed = EditorFrame(a, e, W, H);
        ASSERT_EQ(size_t(W * H), keyed.size());
        EXPECT_TRUE(Near(kScreenGreen, keyed[size_t(40 * W + 4)]));
        EXPECT_TRUE(Near(kUnderRed, keyed[size_t(15 * W + 47)])) << std::hex << keyed[size_t(15 * W + 47)];

        // Off again: the key event goes, the configuration stays.
        KeyOn(a, e, false);
        EXPECT_TRUE(Ghosted(e.window, "chroma_controls"));
        keyed = EditorFrame(a, e, W, H);
        ASSERT_EQ(size_t(W * H), keyed.size());
        EXPECT_TRUE(Near(kPatchBlue, keyed[size_t(15 * W + 47)]));
    });
}

TEST_F(kaseChromaKeyGlassTest, ThresholdsStoreAndShow) {
    WithEditor(true, [this](AppFixtureApp& a, long shot, Editor& e, kaseChromaKeyGlass& panel) {
        KeyOn(a, e, true);
        ASSERT_TRUE(Answered(a, panel));
        const struct {
            const char* view;
            float value;
            const char* number_view;
            const char* shown;
        } cases[] = {
            {"chroma_key_cutoff", 0.35f, "chroma_key_cutoff_num", "35"},
            {"chroma_luma_threshold_high", 0.5f, "chroma_luma_threshold_high_num", "127"},
            {"chroma_black_clip", 0.1f, "chroma_black_clip_num", "25"},
        };
        for (const auto& c : cases) {
            const std::string before = ShotXML(a, shot);
            ASSERT_TRUE(Put(a, e, c.view, [&](uView& v) {
                v.SetBool('trkB', true, 1);
                v.SetFloat('valu', c.value, 1);
            }));
            EXPECT_EQ(c.shown, Read<std::string>(e.window, c.number_view, [](uView& v) { return std::string(v.AsCString('titl', "")); }))
                << c.view;
        }
        const ckParameters p = Params(a, shot);
        EXPECT_FLOAT_EQ(3.5f, p.cutoff);
        EXPECT_EQ(127, p.high_threshold);
        EXPECT_EQ(25, p.black_clip);
        // The dark threshold shows its value too, and its slider lines up with the others.
        EXPECT_EQ(std::to_string(p.low_threshold),
                  Read<std::string>(e.window, "chroma_luma_threshold_low_num", [](uView& v) { return std::string(v.AsCString('titl', "")); }));
        const auto frame = [&](const char* name) { return Read<yRect>(e.window, name, [](uView& v) { return v.Frame(); }); };
        for (const char* slider : {"chroma_luma_threshold_low", "chroma_luma_threshold_high", "chroma_black_clip"}) {
            EXPECT_EQ(frame("chroma_key_cutoff").left, frame(slider).left) << slider;
            EXPECT_EQ(frame("chroma_key_cutoff").right, frame(slider).right) << slider;
        }
        // Each drag is a step of the window's undo: the configuration goes back with it.
        Command(a, e, "cmd_undo");
        EXPECT_EQ(0, Params(a, shot).black_clip);
        EXPECT_FLOAT_EQ(3.5f, Params(a, shot).cutoff);
    });
}

// Defaults asked again of the same picture find what is stored: nothing is written, so the shot
// is not redrawn nor the document marked modified; once a threshold moved, the same answer
// changes the configuration back and says so.
TEST_F(kaseChromaKeyGlassTest, ADefaultsAnswerThatChangesNothingLeavesTheShotAlone) {
    WithEditor(true, [this](AppFixtureApp& a, long shot, Editor& e, kaseChromaKeyGlass& panel) {
        KeyOn(a, e, true);
        ASSERT_TRUE(Answered(a, panel));
        kaDocument& doc = *Doc(a).Document();
        auto stamp = [&] {
            neChromaKeyAccessor c;
            return c.Set(ConfigOf(a, shot), doc.Theater()) == 0 ? c.Timestamp() : -1;
        };
        const struct {
            float cutoff_view;   // moved before asking; negative: left alone
            bool changes;
        } cases[] = {{-1.0f, false}, {0.35f, true}, {-1.0f, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.cutoff_view);
            if (c.cutoff_view >= 0) {
                ASSERT_TRUE(Put(a, e, "chroma_key_cutoff", [&](uView& v) { v.SetFloat('valu', c.cutoff_view, 1); }));
                ASSERT_FLOAT_EQ(c.cutoff_view * 10.0f, Params(a, shot).cutoff);
            }
            doc.SetModified(false);
            const int32_t before = stamp();
            Command(a, e, "cmd_chroma_defaults");
            ASSERT_TRUE(Answered(a, panel));
            EXPECT_FLOAT_EQ(1.0f, Params(a, shot).cutoff);
            EXPECT_EQ(c.changes, doc.IsModified());
            EXPECT_EQ(c.changes, stamp() != before) << "the configuration's timestamp";
        }
    });
}

TEST_F(kaseChromaKeyGlassTest, OneRequestAtATime) {
    WithEditor(true, [](AppFixtureApp& a, long, Editor& e, kaseChromaKeyGlass& panel) {
        // With the key off no pass answers: the snapshot stays pending and the next ask is ignored.
        Command(a, e, "cmd_chroma_key_snapshot");
        EXPECT_EQ(kaseChromaKeyGlass::kModeSnapshot, panel.PendingMode());
        Command(a, e, "cmd_chroma_defaults");
        EXPECT_EQ(kaseChromaKeyGlass::kModeSnapshot, panel.PendingMode());
        // Unanswered past its lifetime, it no longer blocks.
        std::this_thread::sleep_for(std::chrono::microseconds(kaseChromaKeyGlass::kRequestLifetimeMicros + 100000));
        Command(a, e, "cmd_chroma_defaults");
        EXPECT_EQ(kaseChromaKeyGlass::kModeDefaults, panel.PendingMode());
    });
}

TEST_F(kaseChromaKeyGlassTest, APendingRequestIsWithdrawnWhenTheEditorCloses) {
    NoLastDocument();
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        const long key = AddKeyFilter(a);
        ASSERT_NE(0, key);
        const long shot = MediaShot(a, picture);
        Editor e = Open(a, shot);
        ASSERT_TRUE(e);
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_channel_a"));
        auto* panel = dynamic_cast<kaseChromaKeyGlass*>(e.glass->Panel(kkasePanelChroma));
        ASSERT_NE(nullptr, panel);
        Command(a, e, "cmd_chroma_key_snapshot");
        ASSERT_EQ(kaseChromaKeyGlass::kModeSnapshot, panel->PendingMode());
        // The editor list's copy of the filter holds the request until the panel goes.
        kaEditorPlayer* player = Doc(a).EditorPlayer();
        const int32_t track = Doc(a).Document()->Assets()->TrackID(key, 0);
        neRenderer* r = nullptr;
        ASSERT_TRUE(player->RendererList()->BorrowRenderer(track, &r));
        auto* filter = dynamic_cast<neFilterRenderer*>(r);
        ASSERT_NE(nullptr, filter);
        EXPECT_TRUE(filter->Frame().IsRequested());
        Close(a, e);
        EXPECT_FALSE(filter->Frame().IsRequested());
        player->RendererList()->ReturnRenderer(track);
    }));
}

TEST_F(kaseChromaKeyGlassTest, ShotsOfOneSourceShareTheirConfiguration) {
    WithEditor(true, [this](AppFixtureApp& a, long shot, Editor& e, kaseChromaKeyGlass& panel) {
        KeyOn(a, e, true);
        ASSERT_TRUE(Answered(a, panel));
        // A second shot of the same medium.
        kaEventAccessor ch;
        ASSERT_TRUE(Channel(a, shot, 1, 1, ch));
        kaEventAccessor source;
        ASSERT_EQ(0, kaEventUtils::SourceAt(ch, 0, source));
        kaDocumentController& c = Doc(a);
        kaEventAccessor other;
        const long medium = ch.SourceID();
        ASSERT_EQ(0, kaShotUtils::NewShotEventWithSource(other, c.LivePlayer(), medium, c.Document()->OneQuadAssetID(), 1));
        long other_shot = 0;
        yString base;
        c.Document()->Assets()->NewUniqueNameBase(base, "_shot");
        ASSERT_EQ(0, kaShotUtils::CreateShotAsset(*c.Document()->Assets(), "other", base.CString(), other.EventID(), nullptr,
                                                  false, &other_shot));
        ASSERT_TRUE(Put(a, e, "chroma_key_cutoff", [](uView& v) { v.SetFloat('valu', 0.6f, 1); }));
        // The second shot's editor shows the first's cutoff, and keys with the same configuration.
        Editor second = Open(a, other_shot);
        ASSERT_TRUE(second);
        ASSERT_TRUE(ClickTab(a, second, "kase_layer_channel_a"));
        SelectPanelTab(a, second, kaseWindowGlass::TabIndexForBit(kkasePanelChroma));
        Sync(a, second);
        EXPECT_EQ("60", Read<std::string>(second.window, "chroma_key_cutoff_num", [](uView& v) { return std::string(v.AsCString('titl', "")); }));
        KeyOn(a, second, true);
        EXPECT_EQ(ConfigOf(a, shot), ConfigOf(a, other_shot));
        EXPECT_FLOAT_EQ(6.0f, Params(a, other_shot).cutoff);
        EXPECT_EQ(0, dynamic_cast<kaseChromaKeyGlass*>(second.glass->Panel(kkasePanelChroma))->PendingMode())
            << "a configured source asks no frame";
        Close(a, second);
    });
}

TEST_F(kaseChromaKeyGlassTest, AnotherShotKeyedMeanwhileNeverAnswersTheEditorsRequest) {
    WithEditor(true, [this](AppFixtureApp& a, long shot, Editor& e, kaseChromaKeyGlass& panel) {
        constexpr int32_t W = 64, H = 48;
        // Another source, keyed and configured through its own editor, then closed.
        const std::string other_picture = pictures.Write("other", kPicW, kPicH, [](long, long) { return kScreenGreen; });
        const long other = MediaShot(a, other_picture);
        ASSERT_NE(0, other);
        {
            Editor second = OpenOnChroma(a, other);
            ASSERT_TRUE(second);
            auto* other_panel = dynamic_cast<kaseChromaKeyGlass*>(second.glass->Panel(kkasePanelChroma));
            ASSERT_NE(nullptr, other_panel);
            KeyOn(a, second, true);
            ASSERT_TRUE(Answered(a, *other_panel));
            Close(a, second);
        }
        ASSERT_NE(0, ConfigOf(a, other));
        // The editor's preview has drawn the ticks that the steps above gave it: a late one would
        // answer the request below from the editor's own preview.
        ASSERT_TRUE(SettlePreview(a, e));
        // The editor's request for its own source.
        KeyOn(a, e, true);
        ASSERT_NE(0, ConfigOf(a, shot));
        ASSERT_NE(ConfigOf(a, shot), ConfigOf(a, other));
        ASSERT_NE(0, panel.PendingMode());
        // Meanwhile the other shot is keyed live, and through the editor's own list: neither
        // pass answers the request of another configuration.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(size_t(W * H), Frame(a, Doc(a).LivePlayer(), BaseEvent(a, other), W, H).size());
            EXPECT_EQ(size_t(W * H), Frame(a, *e.glass->EditorPlayer(), BaseEvent(a, other), W, H).size());
            Pump(a);
        }
        Sync(a, e);
        bool configured = true;
        Params(a, shot, &configured);
        EXPECT_FALSE(configured) << "configured from another shot's frame";
        EXPECT_NE(0, panel.PendingMode());
        // The editor's own preview answers it.
        EXPECT_TRUE(Answered(a, panel));
        Params(a, shot, &configured);
        EXPECT_TRUE(configured);
    });
}

}  // namespace

// Where a title lands: the shipped lower third template, bound to a shot and taken live
// the way the program does, drawn by the real title renderer at three output sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grFontManager.h"
#include "kaAssetManager.h"
#include "kaEventAccessor.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "kaVeilRenderer.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererFactory.h"
#include "neTheater.h"
#include "yList.h"

namespace {

// The bounding box of the pixels that pass, or right < left when none.
struct Box {
    int32_t left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
template <class Pass>
Box BoundsOf(const std::vector<uint32_t>& px, int32_t w, int32_t h, Pass pass) {
    Box b;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (pass(px[size_t(y) * w + x])) {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

int channel(uint32_t c, int shift) { return int(c >> shift & 255); }

TEST(kaTheaterPlayerTest, LowerThirdLandsWhereItsTitleRecordPutsItAtEveryOutputSize) {
    // The shipped lower third: 900 x 120 title pixels at the bottom left, its name line's text
    // box at (32, 10)-(880, 70) and the second line's at (32, 72)-(880, 112).
    struct Size {
        int32_t w, h;
    } sizes[] = {{640, 360}, {1280, 720}, {1920, 1080}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        grFontManager fonts;
        yList<const char*> folders;
        neRendererFactory factory;
        auto* mold = new kaVeilRendererFactory(folders, &fonts);
        factory.InstallRenderer(mold);
        mold->Release();
        neTheater theater;
        kaAssetManager assets(&factory);
        kaTheaterPlayer player(assets, theater, nullptr, float(size.w) / float(size.h));

        ASSERT_EQ(0, assets.LoadResourceList(CORVANE_RSRC_DIR "/veil_templates.xml", false, nullptr));
        const long asset_id = assets.FindAssetByUniqueName("veil_template_lower_third");
        ASSERT_NE(0, asset_id);
        kaEventAccessor shot;
        ASSERT_EQ(0, kaShotUtils::NewShotEventWithSource(shot, player, asset_id, 0, 2));
        kaTakeItem items[5];
        for (int i = 0; i < 5; ++i) items[i].layer = i + 1;
        items[1].shot = &shot;
        ASSERT_EQ(0, player.TakeLive(items, 1000000, 0, 0, nullptr));

        neBufferGroup* group = nullptr;
        nePlatform::CreateVideoBufferGroup(&group, 0);
        neOffscreenVideoDevice* device = neOffscreenVideoDevice::Make(group, size.w, size.h);
        std::vector<uint32_t> px(size_t(size.w) * size.h);
        {
            std::unique_ptr<neRenderSession> session(player.CreateRenderSession(*group, *device, nullptr, kneSessionLive));
            session->SetTime(1000000);
            ASSERT_EQ(0, session->PrepareRender(0, 0));
            ASSERT_EQ(0, session->Render());
            ASSERT_EQ(0, device->CopyLastFrame(px.data(), size.w, size.h));
        }
        device->Release();
        group->Release();

        // Title pixels are those of a 720-line frame: s output pixels each.
        const double s = size.h / 720.0;
        const auto near = [&](double title_px, int32_t at) { return std::abs(title_px - at) <= 1.5; };
        // The whole title (anything not black): 900 x 120 in the bottom-left corner.
        const Box all = BoundsOf(px, size.w, size.h, [](uint32_t c) { return (c & 0xFFFFFFu) != 0; });
        EXPECT_EQ(0, all.left);
        EXPECT_TRUE(near(900 * s - 1, all.right)) << all.right;
        EXPECT_TRUE(near(size.h - 120 * s, all.top)) << all.top;
        EXPECT_EQ(size.h - 1, all.bottom);
        // The orange bar: its first 12 title pixels.
        const Box bar = BoundsOf(px, size.w, size.h, [](uint32_t c) {
            return channel(c, 16) > 200 && channel(c, 8) > 120 && channel(c, 8) < 200 && channel(c, 0) < 60;
        });
        EXPECT_EQ(0, bar.left);
        EXPECT_TRUE(near(12 * s - 1, bar.right)) << bar.right;
        // The text (white ink) inside its text boxes: the name line's box starts at (32, 10).
        const Box ink = BoundsOf(px, size.w, size.h, [](uint32_t c) {
            return channel(c, 16) > 180 && channel(c, 8) > 180 && channel(c, 0) > 180;
        });
        ASSERT_GE(ink.right, ink.left) << "the texts are drawn";
        const double top = size.h - 120 * s;
        EXPECT_GE(ink.left, int32_t(32 * s) - 1);
        EXPECT_LE(ink.right, int32_t(881 * s) + 1);
        EXPECT_GE(ink.top, int32_t(top + 10 * s) - 1);
        EXPECT_LE(ink.bottom, int32_t(top + 113 * s) + 1);
        // Near the box's left edge, not far into it (left-justified text).
        EXPECT_LE(ink.left, int32_t(32 * s + 40 * s));
    }
}

}  // namespace

/*
 * Runs the editor player on a real stage: two scratch events are made, linked layer by layer,
 * drawn through an editor session and read back as pixels. It also checks that the live picture
 * stays black and that the player's destructor leaves no records in the theater.
 */
#include "kaEditorPlayer.h"

#include <gtest/gtest.h>

#include "SwitchFixture.h"
#include "neKeys.h"

namespace {

TEST(kaEditorPlayerTest, ScratchEventsLinkTheirSlots) {
    SwitchStage s;
    // Counted before the shots exist, which is why red and green are deleted before the closing
    // comparison.
    const unsigned long records = s.theater.Table().TotalRecordCount();
    {
        kaEditorPlayer editor(*s.assets, s.theater, nullptr, 1.5f);
        const int32_t a = editor.NewScratchEvent(), b = editor.NewScratchEvent();
        ASSERT_NE(0, a);
        ASSERT_NE(0, b);
        EXPECT_EQ(2, s.theater.CountEventChildren(editor.ScratchContainer()));
        for (long i = 0; i < 5; ++i)
            EXPECT_EQ(i, s.int_of(s.theater.GetEventChild(a, i), kneZOrder));
        const int32_t red = s.shot(kRed), green = s.shot(kGreen);
        kaEventAccessor edited;
        ASSERT_EQ(0, edited.Set(red, &s.theater));
        // Layer n's slot: z-order 3, 2, 1, 0, 4 for 'over' 'norm' 'undr' 'audi' 'text'.
        const int32_t z_of_layer[5] = {3, 2, 1, 0, 4};
        for (int32_t layer = 1; layer <= 5; ++layer) {
            ASSERT_EQ(0, editor.LinkEditedEvent(a, edited, layer));
            // The child index equals the z-order, so layer 2 is looked up as child 2 and layer 4
            // as child 0.
            const int32_t slot = s.theater.GetEventChild(a, z_of_layer[layer - 1]);
            EXPECT_EQ(red, s.int_of(s.theater.GetEventChild(slot, 0), kneLinkedTo)) << layer;
        }
        EXPECT_EQ(-1, editor.LinkEditedEvent(a, edited, 0));
        EXPECT_EQ(-1, editor.LinkEditedEvent(a, edited, 6));
        EXPECT_EQ(-1, editor.LinkEditedEvent(green, edited, 2));   // not a scratch event
        EXPECT_EQ(-1, editor.LinkEditedEvent(999999, edited, 2));

        // The editor's session draws the scratch event through its own list.
        auto* device = neOffscreenVideoDevice::Make(s.group, SwitchStage::W, SwitchStage::H);
        neRenderSession* session = editor.CreateRenderSession(*s.group, *device, nullptr, 0);
        ASSERT_NE(nullptr, session);
        EXPECT_EQ(kneSessionEditor, session->Flags());
        EXPECT_EQ(0, session->PlayingEvent());
        kaEventAccessor g;
        ASSERT_EQ(0, g.Set(green, &s.theater));
        // All five layers were linked to red above. Layer 5 has the highest z-order, so green must
        // cover the red layers below it.
        ASSERT_EQ(0, editor.LinkEditedEvent(a, g, 5));
        session->SetTime(1000);
        ASSERT_EQ(0, session->PrepareRender(0, a));
        ASSERT_EQ(0, session->Render());
        std::vector<uint32_t> px(size_t(SwitchStage::W) * SwitchStage::H);
        ASSERT_EQ(0, device->CopyLastFrame(px.data(), SwitchStage::W, SwitchStage::H));
        // Row 18, column 32 is index 1184 in a frame 64 pixels wide, the middle of the picture.
        EXPECT_EQ(kGreen, px[size_t(18) * SwitchStage::W + 32]);
        EXPECT_LT(0, editor.RendererList()->Count());
        EXPECT_EQ(kBlack, s.pixel(1000));   // live untouched
        // The session goes before the editor, whose renderer list it draws from.
        delete session;
        device->Release();
        {
            // EnsureBackgroundLayer expects its caller to hold this lock. The second call must
            // find the first call's layer, hence the single child expected below.
            yAutoCriticalWrite lock(&s.theater.Lock());
            EXPECT_EQ(0, editor.EnsureBackgroundLayer());
            EXPECT_EQ(0, editor.EnsureBackgroundLayer());
        }
        EXPECT_EQ(1, s.theater.CountEventChildren(editor.BackgroundContainer()));
        s.theater.DeleteEvent(red);
        s.theater.DeleteEvent(green);
    }
    EXPECT_EQ(records, s.theater.Table().TotalRecordCount());
}

}  // namespace

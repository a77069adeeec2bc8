/*
 * Checks how a clip's placement is kept on a theater event and turned into the rectangle that is
 * drawn. The fixture binds a settings object to a fresh container event. User values (scale,
 * position, crop, aspect choice) go in through setters, and RecalculateActualFromUser combines
 * them with the source's size and the frame's aspect into the actual centre and size. Those are
 * therefore read after a recalculation. Distances are fractions of the frame, measured from its
 * centre, so its edges lie at -0.5 and 0.5 and y grows downwards.
 */
#include <gtest/gtest.h>

#include "neKeys.h"
#include "nePositionSettings.h"
#include "neTheater.h"
#include "yRecord.h"
#include "yUndo.h"

namespace {
struct nePositionSettingsTest : ::testing::Test {
    // Declared before the accessor and the settings, so it is destroyed after them; both are bound
    // to it.
    neTheater theater;
    neEventAccessor event;
    nePositionSettings pos;
    void SetUp() override {
        int32_t id = 0;
        theater.AddEvent(kneTypeContainer, theater.ArchiveContainer(), &id);
        event.Set(id, &theater);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on unbound
        // settings.
        ASSERT_EQ(event.AssignToPositionSettings(pos), 0);
    }
};

// Corners run clockwise from the top left: a region half the frame wide and its full height.
neSceneVectors left_half() {
    neSceneVectors v = {{{-0.5f, -0.5f, 0}, {0, -0.5f, 0}, {0, 0.5f, 0}, {-0.5f, 0.5f, 0}}};
    return v;
}
}  // namespace

TEST_F(nePositionSettingsTest, DefaultsAndStoredValues) {
    // Nothing has been stored on the event yet, so these four reads show the defaults.
    EXPECT_FLOAT_EQ(pos.Transparency(), 1.0f);
    EXPECT_EQ(pos.DrawingMode(), 3);
    EXPECT_TRUE(pos.RespectAspectRatio());
    EXPECT_EQ(pos.UserScale(), yFloatPoint(1, 1));
    pos.SetTransparency(0.333f);
    pos.SetDrawingMode(2);
    pos.SetRespectAspectRatio(false);
    pos.SetRotation(yFloatPoint(10, 20));
    pos.SetRotationZ(45);
    pos.SetCrop(yRect(-20, 5, 6, 7));
    EXPECT_FLOAT_EQ(pos.Transparency(), 0.333f);
    EXPECT_EQ(pos.DrawingMode(), 2);
    EXPECT_FALSE(pos.RespectAspectRatio());
    EXPECT_EQ(pos.Rotation(), yFloatPoint(10, 20));
    EXPECT_FLOAT_EQ(pos.RotationZ(), 45);
    EXPECT_EQ(pos.Crop(), yRect(0, 5, 6, 7));  // negatives stored as 0
    // Above the range, so it is clamped to 1 and not refused.
    pos.SetTransparency(3);
    EXPECT_FLOAT_EQ(pos.Transparency(), 1.0f);
    // NaN cannot be ordered against the limits, so it is refused with an error instead of clamped.
    EXPECT_EQ(pos.SetTransparency(__builtin_nanf("")), -22);
}

TEST_F(nePositionSettingsTest, RecalculateActualFromUser) {
    // With the aspect kept, the source's shape is compared with the frame's. 640 x 480 is 1.3333,
    // so its width is 1.3333 / 1.5 = 0.8889; 1920 x 1080 is 1.7778, so its height is 1.5 / 1.7778
    // = 0.84375.
    struct Case {
        const char* what;
        int32_t w, h;
        float aspect;
        bool respect;
        yFloatPoint scale, user;
        // Source pixels off the left, top, right and bottom. 72 of 720 leaves 0.9 of the width and
        // moves the centre right by half the loss, 0.05.
        yRect crop;
        bool vectors;
        yFloatPoint centre, size;
    } cases[] = {
        {"same shape fills", 720, 480, 1.5f, true, {1, 1}, {0, 0}, {}, false, {0, 0}, {1, 1}},
        {"narrower: pillar box", 640, 480, 1.5f, true, {1, 1}, {0, 0}, {}, false, {0, 0}, {0.888889f, 1}},
        {"wider: letter box", 1920, 1080, 1.5f, true, {1, 1}, {0, 0}, {}, false, {0, 0}, {1, 0.84375f}},
        {"stretched", 640, 480, 1.5f, false, {1, 1}, {0, 0}, {}, false, {0, 0}, {1, 1}},
        {"aspect 0 counts as 1.5", 640, 480, 0.0f, true, {1, 1}, {0, 0}, {}, false, {0, 0}, {0.888889f, 1}},
        {"scaled and moved", 720, 480, 1.5f, true, {0.5f, 0.25f}, {0.1f, -0.2f}, {}, false, {0.1f, -0.2f}, {0.5f, 0.25f}},
        {"crop left keeps the rest in place", 720, 480, 1.5f, true, {1, 1}, {0, 0}, {72, 0, 0, 0}, false, {0.05f, 0}, {0.9f, 1}},
        {"crop top and bottom", 720, 480, 1.5f, true, {1, 1}, {0, 0}, {0, 48, 0, 96}, false, {0, -0.05f}, {1, 0.7f}},
        {"over-crop leaves a pixel", 720, 480, 1.5f, true, {1, 1}, {0, 0}, {700, 0, 700, 0}, false, {0, 0}, {1.0f / 720, 1}},
        {"in the left half", 720, 480, 1.5f, true, {1, 1}, {0, 0}, {}, true, {-0.25f, 0}, {0.5f, 0.5f}},
    };
    // The cases share one settings object, so all four inputs are set anew or a crop or scale
    // would leak into the next case.
    for (const Case& c : cases) {
        pos.SetRespectAspectRatio(c.respect);
        pos.SetUserScale(c.scale);
        pos.SetPosition(c.user);
        pos.SetCrop(c.crop);
        neSceneVectors v = left_half();
        // Null vectors place the picture in the whole frame. In the left half, a 1.5 picture is
        // limited by the width 0.5, so its height is 0.5 too.
        ASSERT_EQ(pos.RecalculateActualFromUser(c.w, c.h, c.aspect, c.vectors ? &v : nullptr), 0) << c.what;
        EXPECT_NEAR(pos.ActualCentre().x, c.centre.x, 1e-5) << c.what;
        EXPECT_NEAR(pos.ActualCentre().y, c.centre.y, 1e-5) << c.what;
        EXPECT_NEAR(pos.ActualSize().x, c.size.x, 1e-5) << c.what;
        EXPECT_NEAR(pos.ActualSize().y, c.size.y, 1e-5) << c.what;
    }
    EXPECT_EQ(pos.RecalculateActualFromUser(0, 480, 1.5f, nullptr), -22);
    EXPECT_EQ(pos.RecalculateActualFromUser(720, -1, 1.5f, nullptr), -22);
}

TEST_F(nePositionSettingsTest, NudgePositionToAnchors) {
    // 640 x 480 at half size on a 1.5 frame: visible 0.4444 x 0.5 of the frame.
    const float hx = 0.5f - 0.444444f / 2, hy = 0.5f - 0.25f;
    struct Case {
        // As the table shows, 0x10 is left, 0x40 right, 0x100 top and 0x4 bottom; both flags of an
        // axis centre it, so 0x154 centres both.
        int32_t flags;
        float x, y;
    } cases[] = {
        {0x110, -hx, -hy}, {0x150, 0, -hy}, {0x140, hx, -hy}, {0x114, -hx, 0}, {0x154, 0, 0},
        {0x144, hx, 0},    {0x14, -hx, hy}, {0x54, 0, hy},    {0x44, hx, hy},
    };
    pos.SetUserScale(yFloatPoint(0.5f, 0.5f));
    for (const Case& c : cases) {
        // Starts away from all nine anchors, so a nudge that moved nothing would fail.
        pos.SetPosition(yFloatPoint(0.3f, 0.3f));
        ASSERT_EQ(pos.NudgePositionTo(c.flags, 640, 480, 1.5f, nullptr), 0);
        EXPECT_NEAR(pos.Position().x, c.x, 1e-5) << std::hex << c.flags;
        EXPECT_NEAR(pos.Position().y, c.y, 1e-5) << std::hex << c.flags;
    }
    // No flag for an axis keeps it.
    pos.SetPosition(yFloatPoint(0.3f, 0.1f));
    pos.NudgePositionTo(kneNudgeLeft, 640, 480, 1.5f, nullptr);
    EXPECT_NEAR(pos.Position().y, 0.1f, 1e-6);
    // With a crop the visible part touches the edge.
    pos.SetUserScale(yFloatPoint(1, 1));
    pos.SetCrop(yRect(72, 0, 0, 0));
    // The crop leaves the visible part 0.9 wide with its centre 0.05 right of the position, so
    // touching -0.5 takes a position of -0.1.
    pos.NudgePositionTo(0x14, 720, 480, 1.5f, nullptr);
    pos.RecalculateActualFromUser(720, 480, 1.5f, nullptr);
    EXPECT_NEAR(pos.ActualCentre().x - pos.ActualSize().x / 2, -0.5f, 1e-5);
}

TEST_F(nePositionSettingsTest, ScaleToFitFillsTheFrameAndCentres) {
    struct Case {
        const char* what;
        int32_t w, h;
        bool respect;
        yRect crop;
        yFloatPoint size;
    } cases[] = {
        {"wide source, aspect kept", 1920, 1080, true, {}, {1, 0.84375f}},
        {"wide source, stretched", 1920, 1080, false, {}, {1, 1}},
        {"cropped source, aspect kept", 720, 480, true, {72, 0, 0, 0}, {0.9f, 1}},
        {"cropped source, stretched", 720, 480, false, {72, 0, 0, 0}, {1, 1}},
    };
    for (const Case& c : cases) {
        pos.SetRespectAspectRatio(c.respect);
        // Scale and position start off target, so ScaleToFit has to replace both.
        pos.SetUserScale(yFloatPoint(0.3f, 0.2f));
        pos.SetPosition(yFloatPoint(0.4f, 0.4f));
        pos.SetCrop(c.crop);
        // Fitting works on what the crop leaves: 648 x 480 is 1.35, and 1.35 / 1.5 = 0.9 with the
        // aspect kept.
        ASSERT_EQ(pos.ScaleToFit(c.w, c.h, 1.5f, nullptr), 0) << c.what;
        pos.RecalculateActualFromUser(c.w, c.h, 1.5f, nullptr);
        EXPECT_NEAR(pos.ActualCentre().x, 0, 1e-5) << c.what;
        EXPECT_NEAR(pos.ActualCentre().y, 0, 1e-5) << c.what;
        EXPECT_NEAR(pos.ActualSize().x, c.size.x, 1e-5) << c.what;
        EXPECT_NEAR(pos.ActualSize().y, c.size.y, 1e-5) << c.what;
    }
}

TEST_F(nePositionSettingsTest, ChangesAreUndoneWithTheEvent) {
    yUndo undo;
    neEventAccessor a;
    a.Set(event.EventID(), &theater, 3, &undo);
    nePositionSettings p;
    a.AssignToPositionSettings(p);
    // Set before the first change, so undoing to this mark takes back all three calls below.
    undo.Mark('mark');
    p.SetUserScale(yFloatPoint(0.5f, 0.5f));
    p.NudgePositionTo(0x110, 720, 480, 1.5f, nullptr);
    p.RecalculateActualFromUser(720, 480, 1.5f, nullptr);
    a.UndoToMark('mark', true);
    EXPECT_EQ(p.UserScale(), yFloatPoint(1, 1));
    EXPECT_EQ(p.Position(), yFloatPoint(0, 0));
    // The recalculated size was stored on the event as well; undo removes the key itself, since it
    // did not exist at the mark.
    EXPECT_FALSE(a.ExistsID(knePosActualSize));
}

TEST_F(nePositionSettingsTest, ConvertersWalkBoundedAndKeepTheTree) {
    yRecord root;
    root.AddChild(new yRecord("shots"));
    root.Child(0)->SetFloatPoint(knePosUser, yFloatPoint(0.1f, 0.2f));
    EXPECT_EQ(nePositionSettings::Convert_XML_1_to_2(&root), 0);
    EXPECT_EQ(nePositionSettings::Convert_XML_2_to_3(&root), 0);
    EXPECT_EQ(root.Child(0)->AsFloatPoint(knePosUser), yFloatPoint(0.1f, 0.2f));
    EXPECT_EQ(nePositionSettings::Convert_XML_1_to_2(nullptr), -22);
    // A chain 5,000 levels deep, which the converter must refuse rather than follow to its end.
    yRecord* deep = new yRecord;
    yRecord* cur = deep;
    for (int i = 0; i < 5000; ++i) {
        cur->AddChild(new yRecord);
        cur = cur->Child(0);
    }
    EXPECT_EQ(nePositionSettings::Convert_XML_2_to_3(deep), -1);
    // The refused tree still belongs to the test, which disposes of it here.
    neTheater::Dismantle(deep);
    ASSERT_EQ(pos.Convert_PostRendererCreation(3, 640, 480, nullptr, false), 0);
    // No recalculation was called in this test, so the size comes from the conversion: 1.3333 /
    // 1.5.
    EXPECT_NEAR(pos.ActualSize().x, 0.888889f, 1e-5);
}

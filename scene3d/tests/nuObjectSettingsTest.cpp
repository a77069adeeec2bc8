/*
 * Checks that the object settings held in a record change a set of drawing vectors by the right
 * rule, that their keys have registered names, and that the wrapper merely points at a record. The
 * table test fills a record, applies it to known vectors and compares the result with the same
 * vectors changed by hand. Positions, rotations, rotation offsets and crops add, while scale and
 * opacity multiply.
 */
#include <gtest/gtest.h>

#include <functional>

#include "nuObjectSettings.h"
#include "yBoot.h"
#include "yRecord.h"
#include "yStringID.h"

namespace {

// No field is zero, so adding and multiplying give different results: scale_x 2 with a setting of
// 0.5 must become 1, not 2.5.
nu_vectors Base() {
    nu_vectors v{};
    v.pos_x = 1;
    v.pos_y = 2;
    v.pos_z = 3;
    v.rot_x = 0.1f;
    v.rot_y = 0.2f;
    v.rot_z = 0.3f;
    v.scale_x = 2;
    v.scale_y = 4;
    v.scale_z = 8;
    v.opacity = 0.8f;
    v.rot_off_x = 5;
    v.rot_off_y = 6;
    v.rot_off_z = 7;
    v.crop_left = 1;
    v.crop_top = 2;
    v.crop_right = 3;
    v.crop_bottom = 4;
    return v;
}

}  // namespace

// Point settings carry only x and y, so the z values must come through unchanged. For example, the
// crop setting 10, 20, 30, 40 on the base 1, 2, 3, 4 gives 11, 22, 33, 44.
TEST(nuObjectSettingsTest, SettingsOnVectorsTable) {
    struct Case {
        const char* name;
        std::function<void(yRecord&)> set;
        std::function<void(nu_vectors&)> expect;   // applied to the base to give the wanted vectors
    } cases[] = {
        {"empty record changes nothing", [](yRecord&) {}, [](nu_vectors&) {}},
        {"obj_pos adds to x and y", [](yRecord& r) { r.SetFloatPoint(kObjPos, yFloatPoint(0.5f, -1)); },
         [](nu_vectors& v) { v.pos_x += 0.5f; v.pos_y -= 1; }},
        {"obj_rot adds to rotation x and y", [](yRecord& r) { r.SetFloatPoint(kObjRot, yFloatPoint(1, 2)); },
         [](nu_vectors& v) { v.rot_x += 1; v.rot_y += 2; }},
        {"obj_scale multiplies x and y", [](yRecord& r) { r.SetFloatPoint(kObjScale, yFloatPoint(0.5f, 3)); },
         [](nu_vectors& v) { v.scale_x *= 0.5f; v.scale_y *= 3; }},
        {"obj_rot_off adds", [](yRecord& r) { r.SetFloatPoint(kObjRotOff, yFloatPoint(-5, 1)); },
         [](nu_vectors& v) { v.rot_off_x -= 5; v.rot_off_y += 1; }},
        {"obj_trans 0.5 halves the opacity", [](yRecord& r) { r.SetFloat(kObjTrans, 0.5f); },
         [](nu_vectors& v) { v.opacity *= 0.5f; }},
        {"obj_crop_rect adds to the crop", [](yRecord& r) { r.SetRect(kObjCropRect, yRect(10, 20, 30, 40)); },
         [](nu_vectors& v) { v.crop_left += 10; v.crop_top += 20; v.crop_right += 30; v.crop_bottom += 40; }},
        {"all at once, by name", [](yRecord& r) {
             // The text is parsed into the type of the key, here a point that moves the position
             // from 1, 2 to 2.5, 4.5.
             r.SetAuto("obj_pos", "1.5,2.5");
             r.SetFloat("obj_trans", 0.25f);
             r.SetAuto("obj_crop_rect", "1,1,1,1");
         },
         [](nu_vectors& v) { v.pos_x += 1.5f; v.pos_y += 2.5f; v.opacity *= 0.25f; v.crop_left += 1; v.crop_top += 1;
                             v.crop_right += 1; v.crop_bottom += 1; }},
        {"unrelated keys are ignored", [](yRecord& r) { r.SetInt32(kObjDrawMode, 3); r.SetInt32(kBorderDecor, 9); },
         [](nu_vectors&) {}},
    };
    // Runs before the records are filled, because one case gives its keys as strings.
    nuObjectSettings::InitalizeRecordNames();
    for (const Case& c : cases) {
        yRecord r;
        c.set(r);
        nu_vectors got = Base(), want = Base();
        nuObjectSettings::ApplyToVectors(r, got);
        c.expect(want);
        // Reads the vectors as a run of floats starting at pos_x: 3 position, 3 rotation, 3 scale,
        // 1 opacity, 3 rotation offset and 4 crop values make 17. A field added to the struct
        // needs this count raised, or it goes unchecked.
        const float* g = &got.pos_x;
        const float* w = &want.pos_x;
        for (int i = 0; i < 17; ++i) EXPECT_FLOAT_EQ(g[i], w[i]) << c.name << " value " << i;
    }
}

TEST(nuObjectSettingsTest, NamesAreRegisteredByTheLibrarysStartUp) {
    // The names are not registered by hand here, so start-up itself has to do it.
    yBoot::Startup();
    yStringID* ids = yStringID::Default();
    ASSERT_NE(ids, nullptr);
    const struct {
        uint32_t id;
        const char* name;
    } keys[] = {{kObjBuildInOut, "obj_build_in_out"}, {kObjPos, "obj_pos"},     {kObjRot, "obj_rot"},
                {kObjScale, "obj_scale"},             {kObjRotOff, "obj_rot_off"}, {kObjTrans, "obj_trans"},
                {kObjDrawMode, "obj_draw_mode"},      {kObjScrollPos, "obj_scroll_pos"},
                {kObjCropRect, "obj_crop_rect"},      {kBorderDecor, "border_decor"}};
    for (const auto& k : keys) {
        // An id without a name would come back as "?", which matches no entry in the table.
        EXPECT_STREQ(ids->StringForID(int32_t(k.id), "?"), k.name);
        EXPECT_EQ(ids->IDForString(k.name, true), int32_t(k.id));
    }
    yBoot::Shutdown();
}

TEST(nuObjectSettingsTest, WrapperKeepsTheRecord) {
    yRecord r;
    nuObjectSettings s(&r);
    EXPECT_EQ(s.Record(), &r);
    EXPECT_EQ(s(), &r);
    const yRecord& cr = r;
    // A const record is accepted too, and the wrapper hands back the same address. It holds no
    // copy, so the record has to outlive it.
    nuObjectSettings c(&cr);
    EXPECT_EQ(c.Record(), &r);
    nuObjectSettings e;
    EXPECT_EQ(e(), nullptr);
    e.SetRecord(&r);
    EXPECT_EQ(e(), &r);
}

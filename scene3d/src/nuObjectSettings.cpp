// Object settings and the library's boot module.
#include "nuObjectSettings.h"

#include "yBoot.h"
#include "yRecord.h"
#include "yStringID.h"
#include "yVariable.h"

void nuObjectSettings::InitalizeRecordNames()
{
    yStringID* ids = yStringID::Default();
    if (!ids)
        return;
    ids->Add(int32_t(kObjBuildInOut), "obj_build_in_out");
    ids->Add(int32_t(kObjPos), "obj_pos");
    ids->Add(int32_t(kObjRot), "obj_rot");
    ids->Add(int32_t(kObjScale), "obj_scale");
    ids->Add(int32_t(kObjRotOff), "obj_rot_off");
    ids->Add(int32_t(kObjTrans), "obj_trans");
    ids->Add(int32_t(kObjDrawMode), "obj_draw_mode");
    ids->Add(int32_t(kObjScrollPos), "obj_scroll_pos");
    ids->Add(int32_t(kObjCropRect), "obj_crop_rect");
}

// Accumulates into v instead of overwriting it, so several records can be applied in turn: offsets
// of 2 and 3 add up to 5, scales of 2 and 3 multiply to 6. The caller must start scale and opacity
// at a non-zero value.
void nuObjectSettings::ApplyToVectors(const yRecord& record, nu_vectors& v)
{
    // The order here fixes the indices used below: vars[2] is the scale, vars[4] the opacity
    // factor. A setting the record lacks leaves its pointer null and its part of v unchanged.
    static const uint32_t ids[6] = {kObjPos, kObjRot, kObjScale, kObjRotOff, kObjTrans, kObjCropRect};
    const yVariable* vars[6] = {};
    if (record.VariableGetList(ids, vars, 6, nullptr) != 0)
        return;
    if (vars[0]) {
        const yFloatPoint p = vars[0]->AsFloatPoint();
        v.pos_x += p.x;
        v.pos_y += p.y;
    }
    if (vars[1]) {
        const yFloatPoint p = vars[1]->AsFloatPoint();
        v.rot_x += p.x;
        v.rot_y += p.y;
    }
    if (vars[2]) {
        // The fallback is 1, not 0, because the value is a factor.
        const yFloatPoint p = vars[2]->AsFloatPoint(yFloatPoint(1.0f, 1.0f));
        v.scale_x *= p.x;
        v.scale_y *= p.y;
    }
    if (vars[3]) {
        const yFloatPoint p = vars[3]->AsFloatPoint();
        v.rot_off_x += p.x;
        v.rot_off_y += p.y;
    }
    if (vars[4])
        v.opacity *= vars[4]->AsFloat(1.0f);
    if (vars[5]) {
        const yRect r = vars[5]->AsRect();
        v.crop_left += float(r.left);
        v.crop_top += float(r.top);
        v.crop_right += float(r.right);
        v.crop_bottom += float(r.bottom);
    }
}

namespace {

void nuvo_startup()
{
    yBoot::Depends('korb', yKorb::boot_Module);
    nuObjectSettings::InitalizeRecordNames();
    if (yStringID* ids = yStringID::Default())
        ids->Add(int32_t(kBorderDecor), "border_decor");
}

void nuvo_shutdown() {}

// Constructed during static initialisation, which hands both functions to yBoot without any call
// from elsewhere.
yBoot nuvo_boot(nuvo_startup, nuvo_shutdown, 'NUV_');

}  // namespace

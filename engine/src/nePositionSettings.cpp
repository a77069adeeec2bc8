/*
 * Stores a picture's position, scale, rotation and crop as variables of an event, and works out
 * where the picture lands in a frame or in a region of it. Bind comes first, since the getters and
 * setters go through event_. Positions and sizes are fractions of the region, measured from its
 * centre. region_of and frame_aspect describe the target, geometry fits the source into it, and
 * the public calculations turn that into a stored centre, size, position or scale.
 */
#include "nePositionSettings.h"

#include <algorithm>
#include <cmath>

#include "neKeys.h"
#include "neTheater.h"
#include "yRecord.h"
#include "yVariable.h"

namespace {

struct Region {
    float cx = 0, cy = 0, w = 1, h = 1;
};

// The region is the upright box around the four corners, so a rotated quad is treated as its
// bounds.
Region region_of(const neSceneVectors* v) {
    Region r;
    if (!v)
        return r;
    float x0 = v->corner[0][0], x1 = x0, y0 = v->corner[0][1], y1 = y0;
    for (int i = 1; i < 4; ++i) {
        x0 = std::min(x0, v->corner[i][0]);
        x1 = std::max(x1, v->corner[i][0]);
        y0 = std::min(y0, v->corner[i][1]);
        y1 = std::max(y1, v->corner[i][1]);
    }
    // Written as negated comparisons so that a NaN extent also fails; such a region, or one with
    // almost no area, becomes the unit region around 0, 0, which keeps later divisions by r.h
    // sound.
    if (!(x1 - x0 > 1e-6f) || !(y1 - y0 > 1e-6f) || !std::isfinite(x1 - x0) || !std::isfinite(y1 - y0))
        return Region();
    r.cx = (x0 + x1) * 0.5f;
    r.cy = (y0 + y1) * 0.5f;
    r.w = x1 - x0;
    r.h = y1 - y0;
    return r;
}

float frame_aspect(float aspect, const Region& r) {
    if (!(aspect > 0.0f) || !std::isfinite(aspect))
        aspect = 1.5f;
    // A region half as wide as the frame and of full height turns an aspect of 1.5 into 0.75.
    return aspect * r.w / r.h;
}

}  // namespace

long nePositionSettings::Bind(const neEventAccessor& event) {
    event_ = event;
    return event_.IsValid() ? 0 : -1;
}

// A variable the event doesn't have reads as def, so an untouched event gives a centred picture at
// scale 1.
static yFloatPoint get_fp(const neEventAccessor& e, uint32_t key, yFloatPoint def) {
    yVariable v;
    return e.GetVariable(key, v) ? v.AsFloatPoint(def) : def;
}

static long put_fp(neEventAccessor& e, uint32_t key, const yFloatPoint& p) {
    yVariable v;
    v.SetFloatPoint(key, p);
    return e.PutVariable(v, 0);
}

yFloatPoint nePositionSettings::Position() const { return get_fp(event_, knePosUser, yFloatPoint{0, 0}); }
long nePositionSettings::SetPosition(const yFloatPoint& p) { return put_fp(event_, knePosUser, p); }
yFloatPoint nePositionSettings::UserScale() const { return get_fp(event_, knePosScale, yFloatPoint{1, 1}); }
long nePositionSettings::SetUserScale(const yFloatPoint& s) { return put_fp(event_, knePosScale, s); }
yFloatPoint nePositionSettings::Rotation() const { return get_fp(event_, knePosRotation, yFloatPoint{0, 0}); }
long nePositionSettings::SetRotation(const yFloatPoint& r) { return put_fp(event_, knePosRotation, r); }
float nePositionSettings::RotationZ() const { return event_.AsFloat(knePosRotationZ, 0.0f); }
long nePositionSettings::SetRotationZ(float d) { return event_.SetFloat(knePosRotationZ, d); }
yFloatPoint nePositionSettings::ActualCentre() const { return get_fp(event_, knePosActualCentre, yFloatPoint{0, 0}); }
yFloatPoint nePositionSettings::ActualSize() const { return get_fp(event_, knePosActualSize, yFloatPoint{1, 1}); }

yRect nePositionSettings::Crop() const {
    yVariable v;
    yRect r = event_.GetVariable(knePosCrop, v) ? v.AsRect() : yRect();
    return r;
}

// Only negative edges are corrected here, because the source size isn't known; geometry deals with
// crops larger than the source.
long nePositionSettings::SetCrop(const yRect& crop) {
    yRect c = crop;
    c.left = std::max<int32_t>(0, c.left);
    c.top = std::max<int32_t>(0, c.top);
    c.right = std::max<int32_t>(0, c.right);
    c.bottom = std::max<int32_t>(0, c.bottom);
    yVariable v;
    v.SetRect(knePosCrop, c);
    return event_.PutVariable(v, 0);
}

float nePositionSettings::Transparency() const { return event_.AsFloat(knePosOpacity, 1.0f); }
long nePositionSettings::SetTransparency(float o) {
    // Tested before the clamp, since std::clamp would let a NaN through; finite values are
    // limited, so 1.7 is stored as 1.
    if (!std::isfinite(o))
        return -22;
    return event_.SetFloat(knePosOpacity, std::clamp(o, 0.0f, 1.0f));
}
int32_t nePositionSettings::DrawingMode() const { return event_.AsInt32(knePosDrawMode, 3); }
long nePositionSettings::SetDrawingMode(int32_t m) { return event_.SetInt32(knePosDrawMode, m); }
bool nePositionSettings::RespectAspectRatio() const { return event_.AsBool(knePosRespectAspect, true); }
long nePositionSettings::SetRespectAspectRatio(bool on) { return event_.SetBool(knePosRespectAspect, on); }

bool nePositionSettings::geometry(int32_t width, int32_t height, float fa, Geometry& g) const {
    if (width <= 0 || height <= 0)
        return false;
    yRect c = Crop();
    // A crop of more than the whole source leaves one pixel.
    float cl = std::max(0, c.left), ct = std::max(0, c.top), cr = std::max(0, c.right), cb = std::max(0, c.bottom);
    float cw = std::max(1.0f, width - cl - cr), ch = std::max(1.0f, height - ct - cb);
    float bw = 1, bh = 1;
    if (RespectAspectRatio()) {
        float sa = float(width) / float(height);
        if (sa > fa)
            bh = fa / sa;
        else
            bw = sa / fa;
    }
    yFloatPoint s = UserScale();
    g.base_w = bw * s.x;
    g.base_h = bh * s.y;
    g.vis_w = g.base_w * cw / width;
    g.vis_h = g.base_h * ch / height;
    // The shift is the distance from the uncropped picture's centre to the visible part's centre.
    // Cropping 200 of 2000 pixels from the left at base_w 1 gives vis_w 0.9 and shift_x 0.05.
    g.shift_x = g.base_w * (cl - cr) / (2.0f * width);
    g.shift_y = g.base_h * (ct - cb) / (2.0f * height);
    return std::isfinite(g.vis_w) && std::isfinite(g.vis_h);
}

long nePositionSettings::RecalculateActualFromUser(int32_t width, int32_t height, float aspect,
                                                   const neSceneVectors* vectors) {
    Region r = region_of(vectors);
    Geometry g;
    if (!geometry(width, height, frame_aspect(aspect, r), g))
        return -22;
    yFloatPoint p = Position();
    // Position refers to the uncropped centre, so the shift is added before scaling to the region;
    // the stored centre is that of the visible part.
    yFloatPoint centre{r.cx + (p.x + g.shift_x) * r.w, r.cy + (p.y + g.shift_y) * r.h};
    yFloatPoint size{g.vis_w * r.w, g.vis_h * r.h};
    // The centre is written first, so if this fails the old size stays in the event.
    if (put_fp(event_, knePosActualCentre, centre) != 0)
        return -1;
    return put_fp(event_, knePosActualSize, size);
}

long nePositionSettings::NudgePositionTo(int32_t flags, int32_t width, int32_t height, float aspect,
                                         const neSceneVectors* vectors) {
    Region r = region_of(vectors);
    Geometry g;
    if (!geometry(width, height, frame_aspect(aspect, r), g))
        return -22;
    yFloatPoint p = Position();
    // Puts the visible edge, not the cropped-away one, on the region's border at -0.5 or 0.5. With
    // vis 0.9 and shift 0.05 the low side gives -0.10: the visible centre is then -0.05 and its
    // left edge -0.5. Both flags together centre the picture, and neither keeps the position.
    auto place = [](bool low, bool high, float vis, float shift, float now) {
        if (low && high)
            return -shift;
        if (low)
            return -0.5f + vis * 0.5f - shift;
        if (high)
            return 0.5f - vis * 0.5f - shift;
        return now;
    };
    p.x = place(flags & kneNudgeLeft, flags & kneNudgeRight, g.vis_w, g.shift_x, p.x);
    p.y = place(flags & kneNudgeTop, flags & kneNudgeBottom, g.vis_h, g.shift_y, p.y);
    // Only the user position is written here; the actual centre is worked out by
    // RecalculateActualFromUser.
    return SetPosition(p);
}

long nePositionSettings::ScaleToFit(int32_t width, int32_t height, float aspect, const neSceneVectors* vectors) {
    Region r = region_of(vectors);
    Geometry g;
    if (!geometry(width, height, frame_aspect(aspect, r), g))
        return -22;
    yFloatPoint s = UserScale();
    if (!(g.vis_w > 0) || !(g.vis_h > 0))
        return -22;
    if (!(s.x > 0) || !(s.y > 0))
        s = yFloatPoint(1, 1);
    // The visible size is linear in the scale: at scale 1 it is vis / s; one factor per axis
    // brings it to 1, and with the aspect respected the smaller of the two serves both axes.
    float fx = s.x / g.vis_w, fy = s.y / g.vis_h;
    if (RespectAspectRatio())
        fx = fy = std::min(fx, fy);
    s = yFloatPoint(fx, fy);
    if (SetUserScale(s) != 0)
        return -1;
    // The shift grows with the scale, so it is measured again from the scale just stored before
    // the visible part is centred.
    geometry(width, height, frame_aspect(aspect, r), g);
    return SetPosition(yFloatPoint{-g.shift_x, -g.shift_y});
}

// A null root gives -22, and a walk that returns anything but 0 gives -1.
static long check_tree(yRecord* root) {
    if (!root)
        return -22;
    return neTheater::WalkTree(*root, nullptr, nullptr, neTheater::kMaxEventDepth) == 0 ? 0 : -1;
}

long nePositionSettings::Convert_XML_1_to_2(yRecord* root) { return check_tree(root); }
long nePositionSettings::Convert_XML_2_to_3(yRecord* root) { return check_tree(root); }

long nePositionSettings::Convert_PostRendererCreation(int32_t, int32_t width, int32_t height,
                                                      const neSceneVectors* vectors, bool) {
    // The same value frame_aspect falls back to.
    float aspect = 1.5f;
    return RecalculateActualFromUser(width, height, aspect, vectors);
}

// Placement of an event's picture on the output frame, stored as variables of the event and
// changed through a bound accessor (so changes are recorded for undo like any other).
//
// Coordinates: frame fractions measured from the frame's centre, x to the right, y downwards;
// the frame runs from -0.5 to 0.5 on both axes whatever its pixel size. Sizes are fractions of
// the frame's width and height.
//
// User values: centre (user position), user scale, rotation (x, y and z, degrees), crop (source
// pixels cut from the left, top, right and bottom), opacity ("transparency": 1 opaque, 0 clear),
// drawing mode (2 tiled, 3 single) and respect-aspect. The actual placement (centre and size of
// the visible, cropped picture) is derived from them by RecalculateActualFromUser:
//
//   base size   respect-aspect: the whole source fitted inside the frame with its own shape
//                 (source aspect sa = w / h against the frame aspect fa: width 1 and height fa / sa
//                 when sa > fa, else height 1 and width sa / fa); otherwise the whole frame (1, 1).
//   size        base x user scale x the uncropped share of the source (cw / w, ch / h).
//   centre      user centre + the shift of the visible part's middle caused by the crop
//                 ((left - right) / 2w and (top - bottom) / 2h of the scaled base size).
//
// Scene vectors give the rectangle of the frame the channel is placed in (its corners in frame
// fractions, the bounding box counts); without them the region is the whole frame. Actual values
// are mapped into that region.
#pragma once
#include <cstdint>

#include "neEventAccessor.h"
#include "yRect.h"

class yRecord;

struct neSceneVectors {
    // Corners: top left, top right, bottom right, bottom left; x, y, z.
    float corner[4][3];
};

enum : int32_t {
    kneNudgeLeft = 0x10,
    kneNudgeRight = 0x40,
    kneNudgeTop = 0x100,
    kneNudgeBottom = 0x4,
};

class nePositionSettings {
public:
    nePositionSettings() = default;
    // 0, or -1 when the accessor has no event.
    long Bind(const neEventAccessor& event);
    bool IsBound() const { return event_.IsValid(); }

    yFloatPoint Position() const;
    long SetPosition(const yFloatPoint& centre);
    yFloatPoint UserScale() const;
    long SetUserScale(const yFloatPoint& scale);
    yFloatPoint Rotation() const;
    long SetRotation(const yFloatPoint& xy);
    float RotationZ() const;
    long SetRotationZ(float degrees);
    // left, top, right, bottom of the yRect hold the pixels cut from each side (never negative).
    yRect Crop() const;
    long SetCrop(const yRect& crop);
    float Transparency() const;
    long SetTransparency(float opacity);
    int32_t DrawingMode() const;
    long SetDrawingMode(int32_t mode);
    bool RespectAspectRatio() const;
    long SetRespectAspectRatio(bool on);

    yFloatPoint ActualCentre() const;
    yFloatPoint ActualSize() const;

    // Derives the actual placement for a source of width x height pixels on a frame of that
    // aspect (width / height; 0 counts as 1.5). -22 for an empty source size.
    long RecalculateActualFromUser(int32_t width, int32_t height, float aspect, const neSceneVectors* vectors);
    // Moves the user centre so that the visible picture touches the frame's edges named by flags:
    // left alone or right alone puts it at that edge, both centre it horizontally, neither keeps x;
    // likewise top and bottom for y.
    long NudgePositionTo(int32_t flags, int32_t width, int32_t height, float aspect, const neSceneVectors* vectors);
    // Scales the visible picture to the largest size that fits the frame (both axes filled when
    // the aspect is not respected) and centres it.
    long ScaleToFit(int32_t width, int32_t height, float aspect, const neSceneVectors* vectors);

    // Upgrades of older documents. Our stored form has not changed between the versions, so these
    // walk the tree (bounded) and change nothing; -1 when the tree is too deep.
    static long Convert_XML_1_to_2(yRecord* root);
    static long Convert_XML_2_to_3(yRecord* root);
    // After the renderers exist the source size is known: recalculate the actual placement.
    long Convert_PostRendererCreation(int32_t version, int32_t width, int32_t height, const neSceneVectors* vectors,
                                      bool flag);

private:
    struct Geometry {
        float base_w, base_h;    // scaled base size of the whole source
        float vis_w, vis_h;      // size of the visible part
        float shift_x, shift_y;  // visible middle minus whole middle
    };
    bool geometry(int32_t width, int32_t height, float aspect, Geometry& g) const;

    neEventAccessor event_;
};

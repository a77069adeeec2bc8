// nuObjectSettings: the record that carries an object's obj_* keys (the engine's screen settings),
// and the application of such a record to an object's vectors.
//
// Threads: the wrapper keeps a pointer; reading the record follows the record's own rules.
#pragma once
#include "nuObject.h"

#include <cstdint>

class yRecord;

// Key ids, first letter most significant.
constexpr uint32_t kObjBuildInOut = 'nuBl';   // "obj_build_in_out": rect in-dir, out-dir, in-fx, out-fx
constexpr uint32_t kObjPos = 'nuPo';          // "obj_pos": float point added to position x, y
constexpr uint32_t kObjRot = 'nuRo';          // "obj_rot": float point added to rotation x, y
constexpr uint32_t kObjScale = 'nuSc';        // "obj_scale": float point multiplying scale x, y
constexpr uint32_t kObjRotOff = 'nuVo';       // "obj_rot_off": float point added to rotation offset
constexpr uint32_t kObjTrans = 'nuST';        // "obj_trans": float multiplying the opacity
constexpr uint32_t kObjDrawMode = 'nuDM';     // "obj_draw_mode"
constexpr uint32_t kObjScrollPos = 'nuFP';    // "obj_scroll_pos"
constexpr uint32_t kObjCropRect = 'nuCR';     // "obj_crop_rect": rect added to the crop (pixels)
constexpr uint32_t kBorderDecor = 'nuBD';     // "border_decor": texture id of the decoration

class nuObjectSettings {
public:
    nuObjectSettings() = default;
    explicit nuObjectSettings(yRecord* record) : record_(record) {}
    explicit nuObjectSettings(const yRecord* record) : record_(const_cast<yRecord*>(record)) {}
    virtual ~nuObjectSettings() = default;

    void SetRecord(yRecord* record) { record_ = record; }
    virtual yRecord* Record() { return record_; }
    yRecord* operator()() { return Record(); }

    // Registers the nine obj_* names with the foundation's string-id registry.
    static void InitalizeRecordNames();

    // Applies a settings record to vectors: scale x, y times obj_scale, opacity times obj_trans;
    // obj_pos, obj_rot, obj_rot_off and obj_crop_rect added to position, rotation, rotation
    // offset (x and y) and the crop. Missing keys change nothing; z values are never touched.
    static void ApplyToVectors(const yRecord& record, nu_vectors& vectors);

private:
    yRecord* record_ = nullptr;   // not owned
};

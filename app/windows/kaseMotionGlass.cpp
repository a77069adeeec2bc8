// The shot editor's motion panel.
#include "kaseMotionGlass.h"

#include <cstring>

#include "kaDocumentController.h"
#include "kaEventUtils.h"
#include "kaPopupUtils.h"
#include "neMotionSettings.h"
#include "uView.h"
#include "yRect.h"
#include "kaRecordCodes.h"

namespace {

// In the order of the views_ ids.
constexpr const char* kMotionNames[kaseMotionGlass::kViewCount] = {
    "motion_fade_in",  "motion_spin_in",     "motion_scale_in",     "motion_fade_out", "motion_spin_out",
    "motion_scale_out", "motion_position_in", "motion_position_out", "motion_accel_in", "motion_accel_out"};
// These index both views_ and kMotionNames, so a new entry needs the same place in each and a
// larger kViewCount.
enum { kFadeIn, kSpinIn, kScaleIn, kFadeOut, kSpinOut, kScaleOut, kPositionIn, kPositionOut, kAccelIn, kAccelOut };
constexpr uint32_t kBuildInOut = 'nuBl';

}  // namespace

kaseMotionGlass::kaseMotionGlass(kaDocumentController* controller, kaseEditor* editor)
    : kasePanelGlass(controller, editor) {}

void kaseMotionGlass::Setup() {
    // The two position menus report a change through kSelected, the eight boxes through kValue.
    for (long i = 0; i < kViewCount; ++i)
        views_[i] = AddRouter(kMotionNames[i], i == kPositionIn || i == kPositionOut ? kSelected : kValue,
                              &kaseMotionGlass::OnMotionChanged);
    LockWrite();
    ObserveRadioGroup(*this, "when_finished_grp");
    UnlockWrite();
    // Comes last because PanelUpdate finds the views through the ids stored in views_ above.
    PanelUpdate();
}

bool kaseMotionGlass::HandleCommand(const char* command) {
    return Commands().Handle(*this, command);
}

const kaCommandTable<kaseMotionGlass>& kaseMotionGlass::Commands() {
    static const kaCommandRow<kaseMotionGlass> rows[] = {
        {"cmd_apply_to_all", [](kaseMotionGlass& g, const char*) { g.StoreMotion(true); return true; }, nullptr,
         kaCommandFrom::kDescription},
    };
    static const kaCommandTable<kaseMotionGlass> table(rows);
    return table;
}

void kaseMotionGlass::PanelUpdate() {
    // The rectangle carries flags, not geometry: left and top are the in and out directions, right
    // and bottom the in and out effects. If no channel loads it stays zero, which clears the boxes
    // and shows menu entry 4, the fallback of MotionIndexForFlags.
    yRect r{0, 0, 0, 0};
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (edited.IsValid() && edited.LockRead() == 0) {
        kaEventAccessor channel;
        if (LoadEditedEventForWrite(*this, channel) == 0) {
            neMotionSettings settings;
            settings.Bind(channel);
            settings.GetBuildInOut(r);
        }
        edited.UnlockRead();
    }
    // The event lock is released before the view lock is taken; StoreMotion also finishes with one
    // before it takes the other.
    LockWrite();
    auto box = [&](long i, bool on) {
        if (uView* v = views_[i] ? ViewByID(views_[i]) : nullptr) v->SetBool(kValue, on, 2);
    };
    // Bits 2, 4, 8 and 16 stand for fade, spin, scale and accel. A value of 10 ticks fade and
    // scale. StoreMotion packs the same bits.
    box(kFadeIn, r.right & 2);
    box(kSpinIn, r.right & 4);
    box(kScaleIn, r.right & 8);
    box(kAccelIn, r.right & 16);
    box(kFadeOut, r.bottom & 2);
    box(kSpinOut, r.bottom & 4);
    box(kScaleOut, r.bottom & 8);
    box(kAccelOut, r.bottom & 16);
    // The menu entry is found from the flags: 256 selects entry 1.
    if (uView* v = views_[kPositionIn] ? ViewByID(views_[kPositionIn]) : nullptr)
        v->SetInt32(kSelected, int32_t(MotionIndexForFlags(r.left)), 2);
    if (uView* v = views_[kPositionOut] ? ViewByID(views_[kPositionOut]) : nullptr)
        v->SetInt32(kSelected, int32_t(MotionIndexForFlags(r.top)), 2);
    UnlockWrite();
}

bool kaseMotionGlass::OnMotionChanged(uint32_t, yRecord*, yRecord*, yRecord*) {
    // The mark goes in before StoreMotion writes, so undo returns to the state before this change.
    MarkUndo(*this);
    StoreMotion(false);
    return true;
}

void kaseMotionGlass::StoreMotion(bool all_channels) {
    LockRead();
    auto on = [&](long i) {
        uView* v = views_[i] ? ViewByID(views_[i]) : nullptr;
        return v && v->AsBool(kValue, false);
    };
    // A missing menu view reads as -1, which becomes 340, the flags of entry 4. A missing box
    // reads as off.
    auto menu = [&](long i) {
        uView* v = views_[i] ? ViewByID(views_[i]) : nullptr;
        return MotionFlagsForIndex(v ? v->AsInt32(kSelected, -1) : -1);
    };
    // Fade and accel together give 2 + 16 = 18.
    const int32_t in_effects = (on(kFadeIn) ? 2 : 0) + (on(kSpinIn) ? 4 : 0) + (on(kScaleIn) ? 8 : 0) + (on(kAccelIn) ? 16 : 0);
    const int32_t out_effects =
        (on(kFadeOut) ? 2 : 0) + (on(kSpinOut) ? 4 : 0) + (on(kScaleOut) ? 8 : 0) + (on(kAccelOut) ? 16 : 0);
    const yRect r{int32_t(menu(kPositionIn)), int32_t(menu(kPositionOut)), in_effects, out_effects};
    UnlockRead();

    const kaEventAccessor& edited = editor_->EditedEvent();
    if (edited.IsValid() && edited.LockWrite() == 0) {
        neMotionSettings settings;
        if (!all_channels) {
            kaEventAccessor channel;
            if (LoadEditedEvent(*this, channel) == 0 && settings.Bind(channel) == 0) settings.SetBuildInOut(r);
        } else {
            // Layers and channels are walked by index until the first one that cannot be had. A
            // channel whose settings do not bind is skipped, and the walk goes on.
            for (int32_t l = 0;; ++l) {
                kaEventAccessor layer;
                if (kaEventUtils::LayerAt(edited, layer, l) != 0) break;
                for (int32_t c = 0;; ++c) {
                    kaEventAccessor channel;
                    if (kaEventUtils::ChannelAt(layer, channel, c) != 0) break;
                    if (settings.Bind(channel) == 0) settings.SetBuildInOut(r);
                }
            }
        }
        edited.UnlockWrite();
    }
    editor_->Changed();
    const uint32_t ids[] = {kBuildInOut};
    // CopyToLiveShot visits every channel of the shot itself, so the same call serves one changed
    // channel and all of them.
    CopyToLiveShot(edited, *this, ids, 1, false);
}

// kaseChromaKeyGlass: the shot editor's chroma key panel. It keys a colour out of the current
// channel's picture: the key on and off (a type-7 child "chroma key" of the channel), the thresholds,
// defaults and automatic configuration from a grabbed frame, the key colour picked by a click into
// the preview, and snapshots of a grabbed frame written to the desktop. The parameters live in a
// configuration per source asset under the theater's "chroma_key_data", shared by every shot of
// that source, changed on the window's undo stack.
//
// Frames: the editor preview's own copy of the chroma key filter is asked for its next keying pass
// of the channel's configuration; the pass posts 'ckFr' back to this glass. The panel keeps the
// request's mode and clicked point until the answer; a request unanswered for two seconds is
// dropped, and a pending one is withdrawn before the panel goes.
//
// Threads: the window's thread. The configuration under the edited event's write lock; views under
// the view-table lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "kaCommandTable.h"
#include "ckChromaKey.h"
#include "kasePanelGlass.h"
#include "neChromaKeyAccessor.h"
#include "yRect.h"

class neFilterRenderer;
class yUndo;

class kaseChromaKeyGlass : public kasePanelGlass {
public:
    // Modes of a frame request.
    enum : long { kModeDefaults = 0xff, kModeSnapshot = 0x200, kModePick = 0x102 };
    static constexpr int64_t kRequestLifetimeMicros = neChromaKeyFrame::kRequestLifetime;

    kaseChromaKeyGlass(kaDocumentController* controller, kaseEditor* editor, yUndo* undo);
    ~kaseChromaKeyGlass() override;

    void Setup() override;
    void RemoveHandlers() override;
    bool HandleCommand(const char* command) override;
    // The chroma key panel's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kaseChromaKeyGlass>& Commands();
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    void PanelUpdate() override;
    void Refresh() override;
    bool OwnsPreviewMouse() override { return click_picks_; }

    // The channel's configuration (made when created is given and there is none); bound and
    // undoable on the window's stack. The caller holds the edited event's write lock. 0 or -1.
    long Configuration(neChromaKeyAccessor& out, bool create, bool* created = nullptr);
    bool IsKeyOn();
    void SetActive(bool on);
    // Asks the preview for a frame (nothing while a request is pending). True when asked.
    bool RequestFrame(long mode, const yPoint* point);
    // The pending request's mode, 0 when none (read from any thread).
    long PendingMode() const { return pending_mode_.load(); }
    bool ClickPicksColor() const { return click_picks_; }
    // The built-in chroma key asset (unique name "chroma key", media type 13); 0 when missing.
    long BuiltInAsset();

    // Writes a frame as "OstrelRawImage_<n>.<ppm|yuv>" into dir with the first n of 0 to 99 whose
    // file does not exist; the file is created exclusively and no link is followed. 'ARGB' frames
    // (straight words) become binary PPM, any other encoding raw UYVY rows. 0 and the path; -1.
    static long WriteRawImage(const char* dir, uint32_t encoding, int32_t width, int32_t height, const void* pixels,
                              int32_t row_bytes, yString* path_out = nullptr);
    // The 7 x 7 block around a preview point mapped into a frame, clamped into it (shifted inward
    // at its edges; smaller only for frames under 7 pixels).
    static yRect PickRect(const yPoint& point, const yRect& preview, int32_t width, int32_t height);

    bool OnPreviewTrack(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool OnValue(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

private:
    struct Pending {
        bool active = false;
        int32_t track = 0;
        int32_t config = 0;
        long mode = 0;
        bool has_point = false;
        yPoint point{};
        int64_t at_us = 0;
    };
    // The editor list's chroma key filter of the track, borrowed (give it back with return_filter).
    neFilterRenderer* borrow_filter(int32_t track);
    void return_filter(int32_t track);
    void cancel_pending();
    void on_frame(yRecord* message);
    // The defaults button and the controls are ghosted unless the key is on.
    void ghost_controls(bool on);
    // Sets 'rcid' on the channel and its key event (removed for 0), on the window's undo stack.
    void link_configuration(int32_t config_id);

    yUndo* undo_;
    long views_[12] = {};  // one per name of the panel's view table (kViewCount)
    Pending pending_;
    std::atomic<long> pending_mode_{0};
    std::vector<uint32_t> frame_;   // the last answer's pixels, kept so a grab allocates nothing
    bool click_picks_ = false;
    bool set_up_ = false;
};

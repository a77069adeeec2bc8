// kaDocument: the program's document ("crvd", version 4) over the document base. It adds the
// layer player and ten state records in the document table, made empty when the document is
// built (in this order): "auto_live" ('valu' bool, the stored setting), the last clicked shot
// ('kaSC'), the selected shots (one int32 per layer code), "transition_duration" ('kaDu' int64
// microseconds), the current transition ('valu' text), the take counter ('valu'), "kam_state"
// (the main window's state), "volume" ('valu' float), "advanced_output" and
// "output_annotations" (first child). The named ones are saved with the document; the others
// come back empty after a reopen.
//
// Threads: the accessors take the document table's lock themselves (read or write as noted);
// the table's observers tell the windows of changes. ReadAppState/WriteAppState take the table's
// lock around its records only: the filter image names need the asset table's lock, which comes
// before the document table's.
#pragma once
#include <atomic>
#include <cstdint>

#include "hDocument.h"

class kaLayerPlayer;
class kamState;

enum : uint32_t {
    kkaLastClickedShot = 'kaSC',   // "ka_last_clicked_shot"
    kkaDuration = 'kaDu',          // "ka_duration"
};

class kaDocument : public hDocument {
public:
    static constexpr long kVersion = 4;

    kaDocument();
    ~kaDocument() override;

    // The base's Init, then the layer player (none when it cannot be made; still 0).
    long Init(neBufferGroup* video_group, neRendererFactory* factory, float aspect) override;
    const char* DocumentType() override { return "crvd"; }
    long CurrentVersion() override { return kVersion; }
    long ReadAppState(kaDocumentArchive& archive) override;
    long WriteAppState(kaDocumentArchive& archive) override;

    kaLayerPlayer* LayerPlayer() { return layer_player_; }

    // The document table and the main window state record.
    kamState KamState();
    // The setting, inverted while the inversion is on.
    bool IsAutoLive() const;
    // Stores the setting; the record's 'valu' gets the setting itself (what is saved); the
    // windows read the effective value through IsAutoLive.
    void SetAutoLive(bool on);
    // Set by the application while its modifier keys are held; the stored setting is untouched.
    void SetAutoLiveInversion(bool on);
    bool AutoLiveInversion() const { return auto_live_inversion_; }
    long SelectedShot(uint32_t layer_code, long def);
    void SetSelectedShot(uint32_t layer_code, long shot);
    void SetTransitionDuration(int64_t microseconds);
    int64_t TransitionDuration(int64_t def);
    void SetCurrentTransitionID(const char* unique_id);
    void CurrentTransitionID(yString& out, const char* def);
    void SetVolume(float volume);
    // The engine's default linear source volume when unset.
    float Volume();
    void SetAdvancedOutput(const yRecord& settings);
    void GetAdvancedOutput(yRecord& out);
    void SetOutputAnnotations(const yRecord& annotations);
    void GetOutputAnnotations(yRecord& out);

    // 'over' 1, 'norm' 2, 'undr' 3, 'audi' 4, 'text' 5; any other 2.
    static long LayerNumberForCode(uint32_t code);

    // Record ids of the state records in the document table.
    int32_t AutoLiveRecord() const { return state_[kAutoLive]; }
    int32_t LastClickedShotRecord() const { return state_[kLastClicked]; }
    int32_t SelectedShotsRecord() const { return state_[kSelected]; }
    int32_t TransitionDurationRecord() const { return state_[kDuration]; }
    int32_t CurrentTransitionRecord() const { return state_[kCurrentTransition]; }
    int32_t TakeCounterRecord() const { return state_[kTakeCounter]; }
    int32_t KamStateRecord() const { return state_[kKamState]; }
    int32_t VolumeRecord() const { return state_[kVolume]; }
    int32_t AdvancedOutputRecord() const { return state_[kAdvancedOutput]; }
    int32_t OutputAnnotationsRecord() const { return state_[kAnnotations]; }

private:
    enum {
        kAutoLive,
        kLastClicked,
        kSelected,
        kDuration,
        kCurrentTransition,
        kTakeCounter,
        kKamState,
        kVolume,
        kAdvancedOutput,
        kAnnotations,
        kStateCount
    };
    int32_t saved_state_record(const char* name) const;
    // The main window's state as it is saved.
    void write_kam_state(yRecord& out);
    void set_first_child(int32_t record_id, const yRecord& source);
    void get_first_child(int32_t record_id, yRecord& out);

    kaLayerPlayer* layer_player_ = nullptr;
    int32_t state_[kStateCount] = {};
    // Read by every window's thread while one of them changes it.
    std::atomic<bool> auto_live_{true};
    std::atomic<bool> auto_live_inversion_{false};
};

/*
 * Keeps a document's application settings as child records of its table's root and carries them to
 * and from a document archive. The constructor makes one record per slot of state_; setters and
 * getters then look the record up by id under the table's lock, and a missing record makes a
 * setter do nothing and a getter give its default. WriteAppState stores the saved settings as
 * named elements, and ReadAppState finds them again by the same names. Auto-live is held twice, in
 * an atomic and in its record, so IsAutoLive needs no lock.
 */
#include "kaDocument.h"

#include <new>
#include <string>

#include "kaAssetManager.h"
#include "kaDocumentArchive.h"
#include "kaFilterImages.h"
#include "kaLayerPlayer.h"
#include "kaSceneList.h"
#include "kaTheaterPlayer.h"
#include "kamState.h"
#include "neAudioMixer.h"
#include "yCriticalRW.h"
#include "yRecord.h"
#include "yLockOrder.h"
#include "yTable.h"
#include "kaRecordCodes.h"

namespace {


// Element names of the saved state records, in the order they are read.
const char* const kSavedState[] = {"kam_state", "advanced_output", "volume", "auto_live", "output_annotations",
                                   "transition_duration"};

}  // namespace

kaDocument::kaDocument() {
    // The lock is given its place in the lock order before it is first taken here.
    yLockOrder::Tag(Table().Lock(), yLockOrder::kDocumentTable);
    yAutoCriticalWrite lock(&Table().Lock());
    yRecord* root = Table().GetRecord(Table().RootID());
    // A record that is added belongs to the root from then on. One that is refused is deleted here
    // and its slot keeps its initial value, which is why later lookups check for null.
    for (int32_t& id : state_) {
        auto* r = new yRecord();
        if (root && root->AddChild(r) > 0) id = r->RecordID();
        else delete r;
    }
    // The initial setting, so that a new document saves as it reads back.
    if (yRecord* live = Table().GetRecord(state_[kAutoLive])) live->SetBool(kValue, auto_live_.load(), 2);
}

// The document owns the layer player that Init makes.
kaDocument::~kaDocument() { delete layer_player_; }

long kaDocument::Init(neBufferGroup* video_group, neRendererFactory* factory, float aspect) {
    const long err = hDocument::Init(video_group, factory, aspect);
    if (err != 0) return err;
    // Made only after the base Init has succeeded, since the assets, theater and scene list are
    // handed over here.
    layer_player_ = new (std::nothrow) kaLayerPlayer(*Assets(), *Theater(), SceneList(), aspect);
    return 0;
}

long kaDocument::LayerNumberForCode(uint32_t code) { return kaTheaterPlayer::LayerNumberForCode(code); }

// ---------------------------------------------------------------- archive

int32_t kaDocument::saved_state_record(const char* name) const {
    // Compares by content and gives 0 for an unknown name. The selected shots and the current
    // transition have no name here, so they are not saved.
    const std::string n = name;
    if (n == "kam_state") return state_[kKamState];
    if (n == "advanced_output") return state_[kAdvancedOutput];
    if (n == "volume") return state_[kVolume];
    if (n == "auto_live") return state_[kAutoLive];
    if (n == "output_annotations") return state_[kAnnotations];
    if (n == "transition_duration") return state_[kDuration];
    return 0;
}

long kaDocument::WriteAppState(kaDocumentArchive& archive) {
    {
        // AddElement stores a copy of its own, so this record may go at the end of the block.
        yRecord kam;
        write_kam_state(kam);
        archive.AddElement("kam_state", kam);
    }
    {
        yRecord transitions;
        // Image ids become unique names in a copy, so the transition record in use keeps its ids.
        transitions.Copy(TransitionRecord(), true, false);
        if (Assets()) FilterImageIDsToUniqueNames(transitions, *Assets());
        archive.AddElement("transition_data", transitions);
        // As it is in memory; nothing reads it back.
        archive.AddElement("chroma_key_data", TransitionRecord());
    }
    for (const char* name : {"advanced_output", "volume", "auto_live", "output_annotations", "transition_duration"})
        CopyRecordToArchive(archive, saved_state_record(name), name);
    return 0;
}

long kaDocument::ReadAppState(kaDocumentArchive& archive) {
    {
        // The block ends before SetAutoLive, which takes this same lock itself.
        yAutoCriticalWrite lock(&Table().Lock());
        for (const char* name : kSavedState) {
            yRecord* record = Table().GetRecord(saved_state_record(name));
            if (!record) continue;
            yRecord element;
            // An element missing from the archive leaves its record as it was and is not an error.
            if (archive.FindElement(name, element) != 0) continue;
            // The element comes back with its name in 'xTag'. That is taken off first so it is not
            // copied into the state record.
            kaDocumentArchive::RemoveKeepingOrder(element, 'xTag');
            record->Copy(element, true, false);
        }
        const yRecord* live = Table().GetRecord(state_[kAutoLive]);
        // The atomic follows what was just read; a missing record or value counts as on.
        auto_live_ = live ? live->AsBool(kValue, true) : true;
    }
    SetAutoLive(auto_live_.load());
    yRecord transitions;
    if (archive.FindElement("transition_data", transitions) == 0) {
        TransitionRecord().Copy(transitions, true, false);
        // The reverse of the step in WriteAppState: unique names become the image ids of the
        // assets now loaded.
        if (Assets()) FilterUniqueNamesToImageIDs(TransitionRecord(), *Assets());
    }
    return 0;
}

kamState kaDocument::KamState() { return kamState(&Table(), state_[kKamState]); }

void kaDocument::write_kam_state(yRecord& out) { KamState().WriteTransitionState(out); }

// ---------------------------------------------------------------- state records

bool kaDocument::IsAutoLive() const { return auto_live_inversion_.load() != auto_live_.load(); }

// The atomic changes before the record, so whoever reads IsAutoLive once the record has changed
// gets the new value.
void kaDocument::SetAutoLive(bool on) {
    auto_live_ = on;
    yAutoCriticalWrite lock(&Table().Lock());
    // The setting itself is what is kept (and saved); the windows read the effective value.
    if (yRecord* r = Table().GetRecord(state_[kAutoLive])) r->SetBool(kValue, on, 1);
}

// Inversion flips what IsAutoLive gives and leaves the saved setting alone: setting on with
// inversion on gives false, setting off with inversion on gives true.
void kaDocument::SetAutoLiveInversion(bool on) {
    if (auto_live_inversion_ == on) return;
    auto_live_inversion_ = on;
    yAutoCriticalWrite lock(&Table().Lock());
    // The effective value has changed but the stored one has not, so the variable is touched
    // rather than set.
    if (yRecord* r = Table().GetRecord(state_[kAutoLive])) r->TouchVariable(kValue, false);
}

// One record serves every layer, with the layer code as the variable's key. A layer without an
// entry gives def, which passes through 32 bits like the stored number.
long kaDocument::SelectedShot(uint32_t layer_code, long def) {
    yAutoCriticalWrite lock(&Table().Lock());
    const yRecord* r = Table().GetRecord(state_[kSelected]);
    return r ? long(r->AsInt32(layer_code, int32_t(def))) : def;
}

void kaDocument::SetSelectedShot(uint32_t layer_code, long shot) {
    yAutoCriticalWrite lock(&Table().Lock());
    if (yRecord* r = Table().GetRecord(state_[kSelected])) r->SetInt32(layer_code, int32_t(shot));
}

void kaDocument::SetTransitionDuration(int64_t microseconds) {
    yAutoCriticalWrite lock(&Table().Lock());
    if (yRecord* r = Table().GetRecord(state_[kDuration])) r->SetInt64(kkaDuration, microseconds);
}

int64_t kaDocument::TransitionDuration(int64_t def) {
    yAutoCriticalWrite lock(&Table().Lock());
    const yRecord* r = Table().GetRecord(state_[kDuration]);
    return r ? r->AsInt64(kkaDuration, def) : def;
}

void kaDocument::SetCurrentTransitionID(const char* unique_id) {
    yAutoCriticalWrite lock(&Table().Lock());
    if (yRecord* r = Table().GetRecord(state_[kCurrentTransition])) r->SetCString(kValue, unique_id ? unique_id : "");
}

void kaDocument::CurrentTransitionID(yString& out, const char* def) {
    yAutoCriticalWrite lock(&Table().Lock());
    const yRecord* r = Table().GetRecord(state_[kCurrentTransition]);
    // The text may lie in this buffer or in the record, so it is copied to out while both the
    // buffer and the lock are still held. A null def gives an empty string.
    char buffer[64];
    const char* value = r ? r->AsCString(kValue, def, &buffer) : def;
    out = value ? value : "";
}

void kaDocument::SetVolume(float volume) {
    yAutoCriticalWrite lock(&Table().Lock());
    if (yRecord* r = Table().GetRecord(state_[kVolume])) r->SetFloat(kValue, volume);
}

float kaDocument::Volume() {
    // The mixer's default stands in both for a missing record and for a record without a volume.
    const float def = neAudioMixer::DefaultSourceVolumeLinear();
    yAutoCriticalRead lock(&Table().Lock());
    const yRecord* r = Table().GetRecord(state_[kVolume]);
    return r ? r->AsFloat(kValue, def) : def;
}

// Keeps the settings as the first child of the state record. An existing child is overwritten in
// place, so repeated calls do not pile up children; otherwise a copy of the source is added.
void kaDocument::set_first_child(int32_t record_id, const yRecord& source) {
    yAutoCriticalWrite lock(&Table().Lock());
    yRecord* r = Table().GetRecord(record_id);
    if (!r) return;
    if (r->ChildCount() > 0) {
        r->Child(0)->Copy(source, true, false);
        return;
    }
    yRecord* copy = yRecord::CopySubtree(source, false);
    // A copy that is refused has no owner and is deleted here.
    if (copy && r->AddChild(copy, 0) < 0) delete copy;
}

// Copies the first child out under the lock. Without a record or a child, out stays untouched, so
// the caller's contents remain.
void kaDocument::get_first_child(int32_t record_id, yRecord& out) {
    yAutoCriticalRead lock(&Table().Lock());
    const yRecord* r = Table().GetRecord(record_id);
    if (r && r->ChildCount() > 0) out.Copy(*r->Child(0), true, true);
}

void kaDocument::SetAdvancedOutput(const yRecord& settings) { set_first_child(state_[kAdvancedOutput], settings); }
void kaDocument::GetAdvancedOutput(yRecord& out) { get_first_child(state_[kAdvancedOutput], out); }
void kaDocument::SetOutputAnnotations(const yRecord& annotations) { set_first_child(state_[kAnnotations], annotations); }
void kaDocument::GetOutputAnnotations(yRecord& out) { get_first_child(state_[kAnnotations], out); }

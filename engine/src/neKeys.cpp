/*
 * Holds the table that pairs key ids with their names, and registers it with the default
 * yStringID. Registration runs once per process; neKeyNames gives the same table to other code,
 * which walks it up to the entry with a null name.
 */
#include "neKeys.h"

#include <mutex>

#include "yStringID.h"
#include "yTrace.h"

// Frozen: these names are written into documents. 'type' is the foundation's, 'sele' and 'valu'
// belong to the GUI vocabulary; 'time' and 'name' carry the names the application uses too.
static const neKeyName kNames[] = {
    {kneEventType, "event_type"},
    {kneZOrder, "z_order"},
    {kneUniqueID, "unique_id"},
    {kneChromaKeyID, "chroma_key_id"},
    {kneSourceID, "source_id"},
    {kneActionTime, "action_time"},
    {kneActionDuration, "action_duration"},
    {kneActionFlags, "action_flags"},
    {kneDefaultActionFlags, "default_action_flags"},
    {kneEndActionFlags, "end_action_flags"},
    {knePlayFlags, "play_flags"},
    {knePlayHead, "play_head"},
    {kneMediaIn, "media_in"},
    {kneMediaOut, "media_out"},
    {kneMediaType, "media_type"},
    {kneChannelID, "channel_id"},
    {kneSceneID, "scene_id"},
    {kneLinkedTo, "linked_to"},
    {kneAssociated, "associated_events"},
    {kneTransitionAsset, "transition_asset"},
    {kneTransitionRestarts, "transition_restarts"},
    {kneMarkerIndex, "marker_index"},
    {kneMediaLengthLow, "media_length_low"},
    {kneTimestamp, "timestamp"},
    {kneInvisible, "invisible"},
    {kneContainerKind, "container_kind"},
    {kneAttachment, "attachment"},
    {kneConfigName, "config_name"},
    {knePosUser, "pos_user"},
    {knePosRotation, "pos_rotation"},
    {knePosRotationZ, "pos_rotation_z"},
    {knePosScale, "pos_scale"},
    {knePosCrop, "pos_crop"},
    {knePosOpacity, "pos_opacity"},
    {knePosDrawMode, "pos_draw_mode"},
    {knePosRespectAspect, "pos_respect_aspect"},
    {knePosActualCentre, "pos_actual_centre"},
    {knePosActualSize, "pos_actual_size"},
    {kneBuildInOut, "obj_build_in_out"},
    {kneBorder, "obj_border"},
    {kneAudioVolume, "audio_volume"},
    {kneAudioMute, "audio_mute"},
    {kneAudioPan, "audio_pan"},
    {kneFilterDisplayName, "name"},
    {kneParamName, "param_name"},
    {kneParamType, "param_type"},
    {kneCKActive, "ck_active"},
    {kneCKCb, "ck_key_cb"},
    {kneCKCr, "ck_key_cr"},
    {kneCKCutoff, "ck_cutoff"},
    {kneCKBlackClip, "ck_black_clip"},
    {kneCKLowThreshold, "ck_luma_low"},
    {kneCKHighThreshold, "ck_luma_high"},
    {kneCKEncoding, "ck_encoding"},
    {kneCKEncodingWidth, "ck_encoding_width"},
    {kneCKAutoConfigure, "ck_auto_configure"},
    {kneCKUserKeyColor, "ck_user_key_color"},
    {kneCKConfigured, "ck_configured"},
    {0, nullptr},
};

// No count goes with the table, so the closing entry with the null name has to stay last. An entry
// placed after it would be neither registered nor seen by a caller that stops there.
const neKeyName* neKeyNames() { return kNames; }

// May be called from several threads: call_once makes the others wait until the table is
// registered. Later calls do not try again but return the first outcome, so a -1 stays for the
// life of the process.
long neRegisterKeyNames() {
    static std::once_flag once;
    static long result = 0;
    std::call_once(once, [] {
        yStringID* ids = yStringID::Default();
        for (const neKeyName* k = kNames; k->name; ++k) {
            // A clash does not stop the loop: the remaining names are still registered, each clash
            // is traced, and the result is -1 even if just one name failed.
            if (ids->Add(int32_t(k->id), k->name) != 0) {
                yTraceNote("neRegisterKeyNames -- name \"%s\" is taken by another id\n", k->name);
                result = -1;
            }
        }
    });
    return result;
}

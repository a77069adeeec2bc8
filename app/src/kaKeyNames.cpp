/*
 * Pairs four-character field codes with text names and enters the pairs in the default yStringID
 * registry. The table is constant data, and registration is one pass over it that reports clashes
 * instead of stopping at them. The element count is published beside the table for code that sees
 * it only as an array of unknown size.
 */
#include "kaKeyNames.h"

#include "yStringID.h"
#include "yTrace.h"

// A code is a multi-character literal, so all four characters count, including the dot in 'url.'.
// A new row needs both a code and a name not yet used here.
const kaKeyName kaKeyNames[] = {
    {'url.', "url"},
    {'type', "type"},
    {'medt', "media-type"},
    {'name', "name"},
    {'icSt', "icon-changed"},
    {'rpth', "resolved_path"},
    {'hfop', "filter_operator"},
    {'hsid', "shot_id"},
    {'fchg', "filter_changed"},
    {'#inp', "input_count"},
    {'fltn', "filter_name"},
    {'time', "timestamp"},
    {'path', "path"},
    {'hvtc', "veil_track_count"},
    {'hatc', "alpha_track_count"},
    {'hcly', "created_for_layer"},
    {'hBSh', "blank_shot"},
    {'hPr+', "new_preset"},
    {'hPr-', "delete_preset"},
    {'hdot', "dont_save"},
    {'hunl', "is_unlinked"},
    {'hast', "aliased_to"},
    {'hDeA', "default_asset"},
    {'hLzY', "lazy_tracks"},
    {'kpCb', "pref_editor_use_background_checkerboard"},
    {'kpOL', "pref_open_last_document"},
    {'kpAR', "pref_output_aspect_ratio"},
    {'rpPR', "ry_general_preroll_seconds"},
    {'rpFG', "ry_general_prompter_fore_color"},
    {'rpBG', "ry_general_prompter_back_color"},
    {'kpPS', "performance_drop_shadows"},
    {'kpPI', "performance_icons_interpolate"},
    {'kpPV', "performance_scale_video"},
    {'kpPP', "performance_preview_fps"},
    {'kpDR', "pref_video_display_rate"},
    {'kpCS', "pref_capture_device_size"},
    {'kpDI', "pref_device_deinterlace"},
    {'kp-Y', "pref_yuv_texture"},
    {'pMTx', "pref_multitexturing"},
    {'hPNm', "prettyname"},
    {'kpUA', "pref_update_automatic"},
    {'kpUL', "pref_update_last_secs_since_1970"},
    {'kpUS', "pref_update_seen_version"},
    {'kpPE', "pref_prompter_colors_while_editing"},
    {'kBPs', "preset_supported"},
};
// Worked out from the array itself, so adding a row needs no second edit.
const unsigned long kaKeyNameCount = sizeof kaKeyNames / sizeof kaKeyNames[0];

long kaRegisterKeyNames() {
    yStringID* registry = yStringID::Default();
    if (!registry) return -1;
    long result = 0;
    for (const kaKeyName& key : kaKeyNames) {
        // A refused pair is traced and turns the result into -1, but the loop goes on, so the
        // remaining names are still registered.
        if (registry->Add(key.id, key.name) != 0) {
            yTraceNote("kaRegisterKeyNames -- \"%s\" already paired otherwise\n", key.name);
            result = -1;
        }
    }
    return result;
}

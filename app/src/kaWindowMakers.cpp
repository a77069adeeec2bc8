/*
 * Keeps a fixed table that ties each opener name to its window's resource names and to the factory
 * of the glass behind it. Find hands out a pointer into this table, so a factory replaced through
 * SetGlass also shows through pointers obtained earlier.
 */
#include "kaWindowMakers.h"

#include <cstring>

#include "kaOutputsGlass.h"
#include "kaPrefsGlass.h"
#include "kaPresetGlass.h"
#include "kamLayerGlass.h"
#include "kamWindowGlass.h"
#include "kawCameraGlass.h"
#include "kaseWindowGlass.h"
#include "uPhoenix.h"

namespace {

// Opener names must stay unique: Find returns the first match, while SetGlass changes each match.
// The two alias selectors share window name and factory and differ in their gui name.
kaWindowMaker g_rows[] = {
    {"OpenMainWindow", "the document's main window", "main_gui", "main_win", &kamWindowGlass::Factory},
    {"OpenInspector", "the shot editor", "edit_gui", "edit_win", &kaseWindowGlass::Factory},
    {"OpenLayerWindow", "a separate layer window", "kam_layer_gui", "kam_layer_win", &kamLayerGlass::Factory},
    {"OpenCameraAliasSelector", "the camera alias window", "alias_camera_selector_gui", "alias_selector_win", &kawCameraGlass::Factory},
    {"OpenMediaAliasSelector", "the media alias window", "alias_media_selector_gui", "alias_selector_win", &kawCameraGlass::Factory},
    {"OpenOutputWindow", "the output settings window", "output_gui", "output_window", &kaOutputsGlass::Factory},
    {"OpenEncoderDetailsWindow", "the encoder preset editor", "encoder_details_gui", "encoder_detail_window", &kaPresetGlass::Factory},
    {"OpenPrefsWindow", "the preferences window", "prefs", "prefs_window", &kaPrefsGlass::Factory},
};

}  // namespace

// A null or unknown opener gives null, so check the result before use.
const kaWindowMaker* kaWindowMakers::Find(const char* opener) {
    for (const kaWindowMaker& r : g_rows)
        if (opener && std::strcmp(r.opener, opener) == 0) return &r;
    return nullptr;
}

void kaWindowMakers::SetGlass(const char* opener, kaGlassFactory glass) {
    for (kaWindowMaker& r : g_rows)
        if (opener && std::strcmp(r.opener, opener) == 0) r.glass = glass;
}

void kaWindowMakers::RegisterViews(uPhoenix&) {}

// kaMissingAssets: what a document misses, as the main window tells it when first shown (alert
// 'unlk', "app_missing_media" with this text as its second message). Assets whose 'hunl' is set
// and whose 'url.' is not empty count: media type 1 is a media file (listed by its url), 2-4 a
// capture device (listed by its name). Linux device ids hold "/", so the kind comes from the media
// type, never from the url.
//
// Threads: any; the asset table is read under its own lock, one asset at a time.
#pragma once
#include <string>

class kaAssetManager;

// True when something is missing; text: "<app_missing_media_detail>\n\n  file\n  file" for the
// files, then (both present) "\n\n", then the same of "app_missing_cams_detail" for the devices.
bool kaMissingAssets(kaAssetManager& assets, std::string& text);

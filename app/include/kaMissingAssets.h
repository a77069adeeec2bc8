// kaMissingAssets: what a document misses, as the main window tells it when first shown (alert
// 'unlk', "app_missing_media" with this text as its second message). Assets whose 'hunl' is set
// and whose 'url.' is not empty count: media type 1 is a media file (listed by its url), 2-4 a
// capture device (listed by its name). Linux device ids hold "/", so the kind comes from the media
// type, never from the url. A file that is there but was refused (damaged, or no plug-in reads
// it) is not missing: it is listed apart as one that cannot be read.
//
// Threads: any; the asset table is read under its own lock, one asset at a time.
#pragma once
#include <string>

class kaAssetManager;

// True when something is missing or cannot be read; text: "<app_missing_media_detail>\n\n  file\n
// file" for the missing files, then the same of "app_unreadable_media_detail" for the files that
// cannot be read and of "app_missing_cams_detail" for the devices, each two present apart by
// "\n\n". heading, when given, gets the alert's first message: "app_unreadable_media" when only
// files that cannot be read are listed, else "app_missing_media".
bool kaMissingAssets(kaAssetManager& assets, std::string& text, const char** heading = nullptr);

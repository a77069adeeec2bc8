/*
 * Builds a message listing the unlinked assets, grouped into missing files, files that exist all
 * the same, and capture devices. Each asset is sorted into one of three lists, and the lists that
 * are not empty are then joined in that order.
 */
#include "kaMissingAssets.h"

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "kaAssetManager.h"
#include "yRecord.h"

bool kaMissingAssets(kaAssetManager& assets, std::string& text, const char** heading) {
    std::string files, unreadable, devices;
    std::vector<int32_t> ids;
    assets.AssetIDs(0, ids);
    auto add = [](std::string& list, const char* heading_key, const char* line) {
        // The first line of a list brings its localised heading along, so an empty list has no
        // heading. Two files give the heading, a blank line, "  a" and "  b".
        list += list.empty() ? std::string(kaAssetManager::Localize(heading_key)) + "\n\n" : std::string("\n");
        list += "  ";
        list += line;
    };
    for (int32_t id : ids) {
        yRecord a;
        if (assets.GetAsset(id, a) != 0 || !a.AsBool(kkaAssetUnlinked, false)) continue;
        const char* url = a.AsCString(kkaAssetURL, "");
        if (!url || !*url) continue;
        switch (a.AsInt32(kkaAssetMediaType, 0)) {
        case kkaMediaFile: {
            struct stat st;
            if (::stat(url, &st) == 0) add(unreadable, "app_unreadable_media_detail", url);
            else add(files, "app_missing_media_detail", url);
            break;
        }
        case kkaVideoCapture:
        case kkaAudioCapture:
        // A device is listed by name, or by its URL if it has none.
        case kkaCapture: add(devices, "app_missing_cams_detail", a.AsCString(kkaAssetName, url)); break;
        default: break;
        }
    }
    text.clear();
    for (const std::string* part : {&files, &unreadable, &devices}) {
        if (part->empty()) continue;
        if (!text.empty()) text += "\n\n";
        text += *part;
    }
    // Receives a message key, not localised text. It is set even when nothing was found, so the
    // return value must be checked first.
    if (heading) *heading = files.empty() && devices.empty() ? "app_unreadable_media" : "app_missing_media";
    return !text.empty();
}

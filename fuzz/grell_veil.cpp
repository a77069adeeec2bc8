// Title descriptions on any input, drawn as the program's title renderer draws them (grVeil's
// BuildToBuffer, at the description's size, up to 320 x 240) at the start, during a crawl and far
// on, with every layer, after a change of description as a title edit makes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "grFontManager.h"
#include "grPictureProvider.h"
#include "grVeil.h"
#include "yBoot.h"
#include "yRecord.h"
#include "yXML.h"

namespace {
grFontManager* g_fonts = nullptr;
grPathPictureProvider* g_pictures = nullptr;
}  // namespace

// fontconfig keeps what it learns of each family and style asked for, for the life of the process:
// not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    yBoot::Startup();
    g_fonts = new grFontManager;
    g_pictures = new grPathPictureProvider(FuzzFolder("grell_veil").c_str());
    // fontconfig builds its caches on the first text it lays out and keeps them: drawn once here,
    // they are not taken for a leak of the first input that draws text.
    yRecord warm;
    const char text[] = "<title width=\"64\" height=\"32\"><text rect=\"0,0,63,31\" text=\"Aa\" font_family=\"DejaVu Sans\" "
                        "font_size=\"12\" font_style=\"b\" shadow_offset=\"1,1\" /></title>";
    if (yXML::ParseBuffer(yXML::kAttributes, &warm, text, long(sizeof text - 1)) == 0) {
        grVeil veil(*g_fonts, warm);
        std::vector<uint32_t> pixels(64 * 32);
        const yColor clear(0, 0, 0, 0);
        veil.BuildToBuffer(pixels.data(), yRect(64, 32), 64 * 4, g_pictures, grVeil::kLayerStatic, 0, &clear);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input is split at its first zero byte: a description, and the one an edit changes it to.
    const char* text = reinterpret_cast<const char*>(data);
    const size_t split = std::find(data, data + size, 0) - data;
    yRecord description, changed;
    if (yXML::ParseBuffer(yXML::kAttributes, &description, text, long(split)) != 0) return 0;
    if (split + 1 < size) yXML::ParseBuffer(yXML::kAttributes, &changed, text + split + 1, long(size - split - 1));
    const long width = description.AsInt32('wdth', 0), height = description.AsInt32('hght', 0);
    if (width <= 0 || height <= 0 || width > 320 || height > 240) return 0;
    grVeil veil(*g_fonts, description);
    std::vector<uint32_t> pixels(size_t(width * height));
    const yColor clear(0, 0, 0, 0);
    const uint32_t layers = grVeil::kLayerStatic | grVeil::kLayerCrawl;
    for (int64_t time : {int64_t(0), int64_t(1000), int64_t(1) << 40})
        veil.BuildToBuffer(pixels.data(), yRect(width, height), width * 4, g_pictures, layers, time, &clear);
    if (!veil.CompareDescription(changed)) {
        veil.SetDescription(changed);
        veil.BuildToBuffer(pixels.data(), yRect(width, height), width * 4, g_pictures, layers, 0, &clear);
    }
    return 0;
}

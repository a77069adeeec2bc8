// Descriptions of the assets the tests and benchmarks make most: one solid colour, and a matte of a
// picture file. No GoogleTest here, so benchmarks can use it.
#pragma once
#include <cstdint>

#include "yColor.h"
#include "yRecord.h"

// An asset named "colour" of one colour (0xAARRGGBB).
inline yRecord ColourAssetRecord(uint32_t argb) {
    yRecord d("asset");
    d.SetCString('name', "colour");
    d.SetCString('type', "color");
    yColor colour;
    colour.SetARGB(argb);
    d.SetColor('colr', colour);
    return d;
}

// A matte (media type 6) of the picture at path whose luminance drives the wipe; with its unique
// name when one is given.
inline yRecord MatteAssetRecord(const char* name, const char* path, const char* unique = nullptr) {
    yRecord m("asset");
    m.SetCString('name', name);
    if (unique) m.SetCString('runi', unique);
    m.SetInt32('medt', 6);
    m.SetCString('type', "matte");
    m.SetInt32('hLzY', 1);
    m.SetCString('url.', path);
    return m;
}

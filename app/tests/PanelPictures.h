// Pictures the shot editor panels' tests bind to shots: PNG files of a given size written into a
// scratch folder (removed with everything in it afterwards), each pixel from a function of its
// place (straight ARGB words).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "grPicture.h"

class PanelPictures {
public:
    // A PNG of width x height; its path, empty on failure.
    std::string Write(const char* name, long width, long height, const std::function<uint32_t(long x, long y)>& pixel) {
        std::vector<uint32_t> pixels(size_t(width) * size_t(height));
        for (long y = 0; y < height; ++y)
            for (long x = 0; x < width; ++x) pixels[size_t(y * width + x)] = pixel(x, y);
        grPicture picture;
        if (picture.Create(width, height, width * 4, pixels.data()) != 0) return "";
        const std::string path = folder_.File(std::string(name) + ".png");
        if (picture.WriteToFile(path.c_str()) != 0) return "";
        return path;
    }
    std::string Solid(const char* name, long width, long height, uint32_t argb) {
        return Write(name, width, height, [argb](long, long) { return argb; });
    }
    const std::string& Dir() const { return folder_.Path(); }

private:
    TestFolder folder_;
};

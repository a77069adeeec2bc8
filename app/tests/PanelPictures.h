// Pictures the shot editor panels' tests bind to shots: PNG files of a given size written into a
// scratch folder, each pixel from a function of its place (straight ARGB words).
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "grPicture.h"

class PanelPictures {
public:
    PanelPictures() {
        char dir[] = "/tmp/panel_pictures_XXXXXX";
        if (::mkdtemp(dir)) dir_ = dir;
    }
    ~PanelPictures() {
        for (const std::string& f : files_) ::unlink(f.c_str());
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    PanelPictures(const PanelPictures&) = delete;
    PanelPictures& operator=(const PanelPictures&) = delete;

    // A PNG of width x height; its path, empty on failure.
    std::string Write(const char* name, long width, long height, const std::function<uint32_t(long x, long y)>& pixel) {
        if (dir_.empty()) return "";
        std::vector<uint32_t> pixels(size_t(width) * size_t(height));
        for (long y = 0; y < height; ++y)
            for (long x = 0; x < width; ++x) pixels[size_t(y * width + x)] = pixel(x, y);
        grPicture picture;
        if (picture.Create(width, height, width * 4, pixels.data()) != 0) return "";
        const std::string path = dir_ + "/" + name + ".png";
        if (picture.WriteToFile(path.c_str()) != 0) return "";
        files_.push_back(path);
        return path;
    }
    std::string Solid(const char* name, long width, long height, uint32_t argb) {
        return Write(name, width, height, [argb](long, long) { return argb; });
    }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// Draws the pictures every document loads (missing media, checkerboard, icon placeholders, the
// built-in pictures A, B and C) and the
// matte pictures of rsrc/matte_list.xml. Usage: ka_draw_resources RSRC_FOLDER
// Mattes are luminance ramps: dark goes first in a matte wipe.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "grPicture.h"
#include "yToolArgs.h"

namespace {
uint32_t argb(int a, int r, int g, int b) { return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }
uint32_t grey(double v) {
    const int g = int(std::lround(std::fmin(1.0, std::fmax(0.0, v)) * 255));
    return argb(255, g, g, g);
}

// Fills w x h pixels with f(x, y) and writes the file; 0 or -1.
int draw(const std::string& path, long w, long h, const std::function<uint32_t(long, long)>& f) {
    grPicture p;
    void* px = nullptr;
    long stride = 0;
    if (p.Create(w, h, 0, nullptr) != 0 || p.LockPixels(&px, &stride) != 0) return -1;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(px) + y * stride)[x] = f(x, y);
    p.UnlockPixels();
    if (p.WriteToFile(path.c_str()) != 0) {
        std::fprintf(stderr, "ka_draw_resources: cannot write %s\n", path.c_str());
        return -1;
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    yToolArgs args(argc, argv, "RSRC_FOLDER");
    while (args.Next())
        if (!dir.empty() || !args.Positional(dir)) args.Unknown();
    if (dir.empty()) args.Usage("the resource folder is needed");
    if (!args.MakeFolder(dir + "/mattes")) return 1;
    int err = 0;
    // Missing media: grey and magenta checks crossed by two dark diagonals.
    err |= draw(dir + "/missing.jpg", 320, 240, [](long x, long y) {
        if (std::labs(x * 240 - y * 320) < 640 || std::labs((319 - x) * 240 - y * 320) < 640) return argb(255, 40, 40, 40);
        return ((x / 40 + y / 40) & 1) ? argb(255, 200, 0, 200) : argb(255, 128, 128, 128);
    });
    // The backdrop shown behind transparent pictures.
    err |= draw(dir + "/checkerboard.png", 64, 64,
                [](long x, long y) { return ((x / 8 + y / 8) & 1) ? argb(255, 204, 204, 204) : argb(255, 255, 255, 255); });
    // Icon placeholders: a shot without an icon, and an audio shot (a speaker and three waves).
    err |= draw(dir + "/noicon.png", 80, 60, [](long x, long y) {
        const bool frame = x < 2 || y < 2 || x > 77 || y > 57;
        return frame ? argb(255, 110, 110, 110) : argb(255, 48, 48, 48);
    });
    err |= draw(dir + "/audio_icon.png", 80, 60, [](long x, long y) {
        const double cx = x - 30.0, cy = y - 30.0;
        const bool body = x >= 18 && x < 26 && y >= 24 && y < 36;
        const bool cone = x >= 26 && x < 36 && std::fabs(cy) < (x - 26) * 0.8 + 6;
        const double r = std::sqrt(cx * cx + cy * cy);
        const bool wave = cx > 8 && std::fabs(cy) < cx * 0.9 && (std::fabs(r - 14) < 1.5 || std::fabs(r - 21) < 1.5 ||
                                                                   std::fabs(r - 28) < 1.5);
        return body || cone || wave ? argb(255, 230, 230, 230) : argb(255, 30, 50, 90);
    });
    // The built-in pictures: scene inputs, and the transition samples A and B shown in transition
    // icons (an orange sky over a dark hill; a blue field with a light disc; green bands).
    err |= draw(dir + "/A.jpg", 320, 180, [](long x, long y) {
        const double hill = 130 - 30 * std::sin(x / 320.0 * M_PI);
        if (y > hill) return argb(255, 50, 40, 30);
        return argb(255, 250, int(120 + y * 0.5), 40);
    });
    err |= draw(dir + "/B.jpg", 320, 180, [](long x, long y) {
        const double dx = x - 160.0, dy = y - 90.0;
        if (dx * dx + dy * dy < 55.0 * 55.0) return argb(255, 220, 235, 255);
        return argb(255, 20, int(60 + y / 3), 170);
    });
    err |= draw(dir + "/C.jpg", 320, 180,
                [](long, long y) { return (y / 30) & 1 ? argb(255, 30, 140, 60) : argb(255, 90, 200, 110); });
    // The shot editor's live pin: red on the live program, yellow in the preview, an empty ring.
    const struct {
        const char* name;
        uint32_t fill;
    } pins[] = {{"pin_red.png", argb(255, 220, 30, 30)}, {"pin_yellow.png", argb(255, 240, 200, 20)},
                {"pin_clear.png", 0}};
    for (const auto& pin : pins)
        err |= draw(dir + "/" + pin.name, 16, 16, [&](long x, long y) {
            const double r = std::hypot(x - 7.5, y - 7.5);
            if (r > 7.5) return uint32_t(0);
            if (r > 6.0) return argb(255, 60, 60, 60);
            return pin.fill;
        });
    // Mattes, 320 x 240.
    const long W = 320, H = 240;
    err |= draw(dir + "/mattes/wipe_left.png", W, H, [&](long x, long) { return grey(double(x) / (W - 1)); });
    err |= draw(dir + "/mattes/wipe_down.png", W, H, [&](long, long y) { return grey(double(y) / (H - 1)); });
    err |= draw(dir + "/mattes/iris.png", W, H, [&](long x, long y) {
        const double dx = x - W / 2.0, dy = (y - H / 2.0) * 4.0 / 3.0;
        return grey(std::sqrt(dx * dx + dy * dy) / (W / 2.0 * 1.25));
    });
    err |= draw(dir + "/mattes/diamond.png", W, H, [&](long x, long y) {
        return grey((std::fabs(x - W / 2.0) / W + std::fabs(y - H / 2.0) / H));
    });
    err |= draw(dir + "/mattes/clock.png", W, H, [&](long x, long y) {
        const double a = std::atan2(x - W / 2.0, -(y - H / 2.0));   // 0 at twelve o'clock, clockwise
        return grey((a < 0 ? a + 2 * M_PI : a) / (2 * M_PI));
    });
    if (!err) std::printf("the resource pictures and mattes in %s\n", dir.c_str());
    return err ? 1 : 0;
}

// Colour stored in record variables ('c'): red, green, blue, alpha bytes in this memory order.
// The default colour is opaque black.
#pragma once
#include <cstdint>

struct yColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;

    yColor() = default;
    // From R<<24 | G<<16 | B<<8 | A.
    explicit yColor(uint32_t rgba) { SetRGBA(rgba); }
    yColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) : red(r), green(g), blue(b), alpha(a) {}
    void Set(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { red = r; green = g; blue = b; alpha = a; }

    // Packed words, highest byte first in the name.
    uint32_t RGBA() const { return uint32_t(red) << 24 | uint32_t(green) << 16 | uint32_t(blue) << 8 | alpha; }
    uint32_t ARGB() const { return uint32_t(alpha) << 24 | uint32_t(red) << 16 | uint32_t(green) << 8 | blue; }
    uint32_t ABGR() const { return uint32_t(alpha) << 24 | uint32_t(blue) << 16 | uint32_t(green) << 8 | red; }
    uint32_t BGRA() const { return uint32_t(blue) << 24 | uint32_t(green) << 16 | uint32_t(red) << 8 | alpha; }
    // The native colour word: the memory order read as a little-endian word.
    uint32_t PlatformUInt32() const { return ABGR(); }

    void SetRGBA(uint32_t w) { Set(uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)); }
    void SetARGB(uint32_t w) { Set(uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(w >> 24)); }
    void SetABGR(uint32_t w) { Set(uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)); }
    void SetBGRA(uint32_t w) { Set(uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24), uint8_t(w)); }

    // 0 (black or transparent) to 1 (opaque white).
    float Brightness() const {
        return float(int(red) + int(green) + int(blue)) * 0.0013071896f * float(alpha) * 0.003921569f;
    }
    void Print(const char* = nullptr) const {}

    bool operator==(const yColor&) const = default;
};

static_assert(sizeof(yColor) == 4, "yColor is four bytes");

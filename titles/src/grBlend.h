// Compositing of premultiplied scratch pixels (cairo's ARGB32) onto a picture's plain ARGB pixels.
#pragma once
#include <cstdint>

// Source-over, exact in integer arithmetic: a source pixel with alpha 0 leaves the destination
// bit-exact; alpha 255 replaces it with the source's plain colour. No allocation.
void grBlendOver(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                 int32_t height);

// Plain ARGB rows to premultiplied ones (for handing a picture to cairo as a source).
void grPremultiply(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                   int32_t height);

// Source-over of one premultiplied colour onto a block of plain ARGB pixels.
void grBlendFillOver(uint32_t premul, uint8_t* dst, int32_t dstStride, int32_t width, int32_t height);

// One colour, plain ARGB, to premultiplied.
uint32_t grPremultiplyOne(uint32_t argb);

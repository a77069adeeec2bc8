// The software compositor behind neRenderSession: a flat list of drawing operations, built by
// PrepareRender, run by Render over bands of rows (each band runs the whole list on its rows, so
// bands never touch each other's pixels).
//
// Pixels are premultiplied ARGB words. Operations:
//   kQuad   draw a source through a projective map (dest pixel -> source pixel) OVER the top target
//   kPush   a new target (a cleared scratch frame) on the stack
//   kBlend  pop B and A (unless read directly from a picture), blend them (fade, wipe, push,
//           matte) and draw the result OVER the new top
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

class ckKeyTable;

struct neSourceView {
    const uint32_t* pixels = nullptr;
    int32_t width = 0, height = 0, row_words = 0;
    bool opaque = false;              // every pixel's alpha is 255 (known when premultiplied)
    bool solid = false;               // every pixel is colour: filled, never sampled
    uint32_t colour = 0;
};

// A chroma-keyed picture made row by row as the row pass reaches its rows: row r of from, keyed,
// goes to row r of to the first time a band needs it. state: one per row, 0 not keyed, 1 being
// keyed, 2 keyed.
struct neRowKey {
    const ckKeyTable* table = nullptr;
    const uint32_t* from = nullptr;
    uint32_t* to = nullptr;
    int32_t from_words = 0, to_words = 0, width = 0, height = 0;
    std::unique_ptr<std::atomic<uint8_t>[]> state;
};

struct neQuadOp {
    neSourceView src;
    const neRowKey* key;              // src is key's picture, keyed as the rows are drawn (affine, untiled)
    double m[9];                      // dest (x + 0.5, y + 0.5, 1) -> source (u, v, w)
    float crop_l, crop_t, crop_r, crop_b;   // visible source region, right and bottom exclusive
    int32_t x0, y0, x1, y1;           // destination box, clipped, right and bottom exclusive
    uint32_t opacity;                 // 0 .. 255
    bool tile;
    bool translate;                   // pure integer translation at scale 1 (tx, ty)
    int32_t tx, ty;
};

struct neBlendOp {
    int32_t kind;                     // 0 fade, 1 wipe, 2 push, 3 matte
    float progress;                   // 0: all A, 1: all B
    float softness;                   // wipe and matte edge width (0..1)
    uint32_t opacity;                 // 0 .. 255 of the result
    neSourceView matte;               // luminance matte (kind 3)
    // A side that is one full-frame picture at scale 1 is read from the picture itself, with no
    // scratch frame pushed for it.
    bool a_direct = false, b_direct = false;
    neSourceView a_src, b_src;
};

struct neOp {
    enum Kind : int32_t { kQuad, kPush, kBlend } kind;
    int32_t scratch;                  // kPush: scratch index; kBlend: index of A (B is A + 1)
    neQuadOp quad;
    neBlendOp blend;
};

// A rectangle of destination pixels, right and bottom exclusive (empty when x0 >= x1 or y0 >= y1).
struct neRect {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int64_t area() const { return x0 < x1 && y0 < y1 ? int64_t(x1 - x0) * (y1 - y0) : 0; }
};

struct neTarget {
    uint32_t* pixels = nullptr;
    int32_t width = 0, height = 0, row_words = 0;
};

// Runs ops on rows [y0, y1) of frame (after filling them with opaque black when fill_black),
// a few rows at a time; scratch targets are frame-sized, and only their rows from y0 on are used.
void neRunOps(const neOp* ops, long count, const neTarget& frame, const neTarget* scratch, long scratch_count,
              int32_t y0, int32_t y1, bool fill_black = false);
// Quads drawn into the frame are left out where a later operation on the frame covers them with
// opaque pixels: per quad, the largest rectangle one such operation covers (the inside of an
// opaque, untiled, unrotated quad at full opacity, with a margin; a fade, wipe or matte at full
// opacity where both sides are; nothing for other operations). False (nothing left out) for lists
// longer than kneMaxCulledOps. neCompositorUseCulling switches it (tests; NERVA_NO_CULL in the
// environment turns it off) and answers what it was.
constexpr long kneMaxCulledOps = 256;
bool neHiddenRects(const neOp* ops, long count, int32_t width, int32_t height, neRect* hidden);
bool neCompositorUseCulling(bool on);
// Makes sure rows [r0, r1) of key's picture are keyed: keys those nobody keys yet and waits for
// those another band is keying.
void neKeyRows(const neRowKey& key, int32_t r0, int32_t r1);
// Straight to premultiplied, in place. True when every pixel is opaque.
bool nePremultiplyRows(uint32_t* pixels, int32_t width, int32_t height, int32_t row_words);
// Whether the first operation covers the whole frame with opaque pixels (the frame's black fill
// is then not needed).
bool neFirstOpCoversFrame(const neOp* ops, long count, int32_t width, int32_t height);
// Fills rows [y0, y1) with one colour.
void neFillRows(const neTarget& t, uint32_t colour, int32_t y0, int32_t y1);
// Whether the AVX2 kernels are in use (chosen at load time when the processor has AVX2; the
// environment variable NERVA_NO_AVX2 keeps SSE2). Tests switch with neCompositorUseAVX2 (before
// any session renders); it answers what is in use.
bool neCompositorUsesAVX2();
bool neCompositorUseAVX2(bool on);
// The kernel level in use: 3 AVX-512 (F and BW; the kernels without such a form use AVX2), 2 AVX2,
// 1 SSE2, 0 plain C (the same integer maths, so every level gives the same pixels).
// NERVA_SIMD=0|1|2|3 caps it at load time; tests force each level in turn with
// neCompositorUseLevel (before any session renders), which answers the level now in use.
int neCompositorLevel();
int neCompositorUseLevel(int level);
// Whether every pixel of the picture is c (premultiplied); only small pictures are looked at
// (at most max_pixels), larger ones answer false.
bool neIsOneColour(const uint32_t* pixels, int32_t width, int32_t height, int32_t row_words, int64_t max_pixels,
                   uint32_t* c);
// Rows [y0, y1) of the box-filtered half of src (each output pixel the rounded mean of a 2 x 2
// block): dst is (src width / 2) x (src height / 2).
void neHalveRows(uint32_t* dst, int32_t dst_row_words, const uint32_t* src, int32_t src_row_words, int32_t dst_width,
                 int32_t y0, int32_t y1);
// The row kernels, for tests: premultiplied s scaled by opacity (0..255) OVER d; lerp(a, b, w)
// (w 0..256) scaled by opacity OVER t (opaque: a and b are opaque, t is not read).
void neOverRow(uint32_t* d, const uint32_t* s, int32_t n, uint32_t opacity);
void neFadeRow(uint32_t* t, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t w, uint32_t opacity, bool opaque);

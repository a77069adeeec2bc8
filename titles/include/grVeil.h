// grVeil: a title overlay. Renders a title description record (colour boxes, images and texts, laid
// out by rectangles or flowing, on static or crawling layers) at a given time into a caller's 32-bit
// ARGB buffer.
//
// Title description: the root has 'wdth' and 'hght' and may have 'colr' (background); each element's
// kind is the first letter of its XML tag: 'c' colour box, 'i' image ('url.' for the picture provider),
// 't' text ('text', font keys, 'just'); others draw only their children. "layer" "d..." puts an element
// on the crawling layer (bit 2), anything else on the static one (bit 1).
//
// Threads: an editor may replace the description while a render thread builds frames; every operation
// takes the overlay's own lock. The font manager and the picture provider are shared and lock themselves.
#pragma once
#include "yColor.h"
#include "yCritical.h"
#include "yRect.h"

#include <cstdint>

class grFontManager;
class grPicture;
class grPictureProvider;
class grTextEngine;
class yRecord;

class grVeil {
public:
    enum : uint32_t {
        kLayerStatic = 1,
        kLayerCrawl = 2,
    };
    // Elements nested deeper than this are not drawn (a crafted document cannot overflow the stack).
    static constexpr int kMaxDepth = 64;

    grVeil(grFontManager& fonts, const yRecord& description);
    ~grVeil();
    grVeil(const grVeil&) = delete;
    grVeil& operator=(const grVeil&) = delete;

    long GetDescription(yRecord& out);
    long SetDescription(const yRecord& description);
    // True when both records write byte-identical XML.
    bool CompareDescription(const yRecord& other);

    // The title's rectangle widened by the rectangles of the direct children in the mask, and the
    // largest 'tmsc' and 'dura' among them. -1 without 'wdth'. Each out pointer may be null.
    long LayerInfo(yRect* rect, uint32_t mask, int64_t* timescale, int64_t* duration);

    // Draws the elements of the layers in mask at time (crawl units) into buffer, a picture of area's
    // size with rowBytes per row, after the background: the description's 'colr', else *fill (0 clears),
    // else the buffer as it is. -1 without 'wdth' (buffer untouched), or the picture's error.
    // Per frame: after the first frame over a buffer nothing is allocated here; pictures come from the
    // provider's cache.
    long BuildToBuffer(void* buffer, const yRect& area, long rowBytes, grPictureProvider* provider, uint32_t mask,
                       int64_t time, const yColor* fill);

    // The text engine the overlay draws with (null: the default). Not owned; for tests and tools.
    void SetTextEngine(grTextEngine* engine);

    // The layer bit of an element ("layer" text: 'd' crawling, else static).
    static uint32_t LayerOf(const yRecord& element);

private:
    struct draw_state;
    void draw_loop(draw_state& s, const yRecord& parent, const yRect& parentRect, int depth);
    void draw_text(draw_state& s, const yRecord& element, const yRect& work, bool flowing, char flow, yRect& extent);

    yRecord* description_;
    yCritical* lock_;
    grFontManager& fonts_;
    // The picture over the last buffer, kept while the same buffer comes back.
    grPicture* target_;
    void* targetPixels_ = nullptr;
    long targetWidth_ = 0, targetHeight_ = 0, targetStride_ = 0;
};

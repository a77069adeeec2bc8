// Chroma keying on the CPU, in YCbCr (BT.601, full range):
//   d     = distance of the pixel's (Cb, Cr) from the key colour's;
//   alpha = 0 inside d < cutoff_low, 1 beyond d > cutoff_high, a soft band between, where
//           cutoff_high = 0.02 + 0.04 x cutoff and the band is a quarter of it;
//   pixels with luma below the low threshold or above the high threshold keep their alpha;
//   the black clip darkens what remains (values at or below black_clip go to black).
// ckChromaKey works on premultiplied ARGB words (the compositor's form); the panel's helpers take
// 'ARGB' (straight, 32-bit words) or 'UYVY' (8-bit 4:2:2) frames.
//
// neChromaKeyFrame is the frame the chroma key panel asks for through "neXIChromaKey": the filter
// renderer fills it from its next keying pass of the asked configuration and posts a record to
// the observer. Each renderer list holds its own copy of the filter, so a request made on the
// editor preview's copy is answered by that preview only.
//
// Threads: no shared state; a frame request takes the frame's mutex.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "neChromaKeyAccessor.h"
#include "yRect.h"
#include "yTime.h"

// Alpha for every (Cb, Cr) byte pair of one parameter block (64 KiB, built when the parameters
// change): keying a frame is then a table look-up a pixel.
class ckKeyTable {
public:
    void Build(const ckParameters& p);
    // Built for exactly these parameters.
    bool IsFor(const ckParameters& p) const;
    const ckParameters& Parameters() const { return params_; }
    uint8_t Alpha(uint32_t cb, uint32_t cr) const { return alpha_[cb][cr]; }
    const uint8_t* Data() const { return &alpha_[0][0]; }   // [cb][cr], 65,536 bytes

private:
    ckParameters params_;
    bool built_ = false;
    uint8_t alpha_[256][256];
};

class ckChromaKey {
public:
    // Default parameters: inactive, key green (Cb -0.33, Cr -0.42), cutoff 1, thresholds 0 and 255.
    static void Param_Defaults(ckParameters& out);
    // Picks the key colour: the mean (Cb, Cr) of the frame's border pixels (a green or blue
    // screen fills the edges), cutoff 1, auto configure off. 0; -22 for a bad frame.
    static long Param_AutoConfigure(ckParameters& io, const void* pixels, int32_t width, int32_t height,
                                    int32_t row_bytes, uint32_t encoding);
    // The mean colour of rect as (Cb, Cr) in *cb, *cr. encoding 'ARGB' (straight words) or 'UYVY'.
    // 0; -22 for an empty or outside rect, a bad frame or an unknown encoding.
    static long FindColorForRect(const void* pixels, int32_t width, int32_t height, int32_t row_bytes,
                                 uint32_t encoding, const yRect& rect, float* cb, float* cr);

    // Keys premultiplied ARGB rows in place (a row range, for splitting over threads). The first
    // form builds a table on the stack; render passes keep theirs.
    static void KeyRows(const ckParameters& p, uint32_t* pixels, int32_t width, int32_t row_words, int32_t y0,
                        int32_t y1);
    static void KeyRows(const ckKeyTable& table, uint32_t* pixels, int32_t width, int32_t row_words, int32_t y0,
                        int32_t y1);
    // Copies rows [y0, y1) of from into pixels and keys them there, in one pass.
    static void KeyRowsFrom(const ckKeyTable& table, uint32_t* pixels, int32_t row_words, const uint32_t* from,
                            int32_t from_words, int32_t width, int32_t y0, int32_t y1);
    // The alpha (0..255) for one straight colour.
    static uint32_t KeyAlpha(const ckParameters& p, uint32_t r, uint32_t g, uint32_t b);
};

class ckUtils {
public:
    // A binary PPM (P6) of straight ARGB words (alpha dropped). 0; -1 when the file fails.
    static long ARGB_Write_PPM(const char* path, const uint32_t* pixels, int32_t width, int32_t height,
                               int32_t row_words);
    // Raw UYVY bytes, rows as given. 0; -1 when the file fails.
    static long UYVY_Write_YUV(const char* path, const uint8_t* data, int32_t width, int32_t height,
                               int32_t row_bytes);
};

class neChromaKeyFrame {
public:
    // A request unanswered this long (microseconds) is dropped, so a new one can be made.
    static constexpr int64_t kRequestLifetime = 2000000;

    neChromaKeyFrame() = default;
    // Asks the next pass keying a channel of configuration config_id (the chroma key event's
    // 'rcid') for its source frame; the filling pass posts a record 'ckFr' with 'wdth', 'hght',
    // 'rcid' to observer_id (0: no post). Only passes over the renderer list holding this frame's
    // renderer answer. False, and ignored, while an earlier request is pending; true when made.
    bool Request(long observer_id, int32_t config_id, int64_t now_us = yTime::MicroNow());
    void Cancel();
    bool IsRequested() const { return requested_.load(std::memory_order_acquire); }
    // A request made and neither answered, cancelled nor expired at now_us.
    bool IsPending(int64_t now_us = yTime::MicroNow());
    // The configuration the pending request names (0 without one).
    int32_t RequestedConfiguration();
    // Called by the keying pass of configuration config_id: copies the frame's rows as they are
    // (premultiplied; a plain copy, so the pass holds its locks no longer than that) when a request
    // names that configuration; an expired request is dropped instead. True when filled.
    bool Fill(const uint32_t* premultiplied, int32_t width, int32_t height, int32_t row_words, int32_t config_id,
              int64_t now_us = yTime::MicroNow());
    // Waits up to timeout_ms for a fill; true when the frame holds one.
    bool WaitFilled(long timeout_ms);
    int32_t Width();
    int32_t Height();
    // Copy of the frame, straight ARGB words, made on the caller's thread (out's storage is
    // reused when large enough).
    void CopyPixels(std::vector<uint32_t>& out);

private:
    // Drops an expired request. Caller holds lock_.
    bool expire(int64_t now_us);

    std::mutex lock_;
    std::condition_variable filled_cv_;
    std::atomic<bool> requested_{false};   // read by every keying pass without the lock
    bool filled_ = false;
    long observer_ = 0;
    int32_t config_ = 0;
    int64_t requested_at_ = 0;
    int32_t width_ = 0, height_ = 0;
    std::vector<uint32_t> pixels_;   // premultiplied, as filled
};

// The renderer base: one source of pictures (or sound) that the render sessions draw.
//
// A renderer is made by the factory (neRendererFactory, through its molds), installed in a
// renderer list under a track id, borrowed by a session for one pass and returned. Each pass the
// session sizes a buffer from the renderer's format (slot 14) and calls RenderToBuffer (slot 27)
// with the buffer, its description and the source event's record, and the sample number to draw.
// A renderer whose frame is premultiplied in memory of its own may lend it to the buffer
// (neBuffer::Borrow, a neSharedFrame) instead of copying it in.
//
// The operations, in the order of the engine's 28 slots:
//   0 destructor; 1, 2 the xCUnknown lookup hooks (GetInterface, Concrete_QueryInterface);
//   3 Duration, 4 Timescale; 5 Sleep, 6 Wake; 7 Duplicate; 8 IsReady;
//   9 ShouldCallCueForParameters, 10 AllocateBuffer, 11 Render, 12 CanOutputFormat, 13 LastTime;
//   14 GetFormat; 15 CanMixDuringRender; 16 TypeCode; 17 AttachedToBufferGroup,
//   18 DetachFromBufferGroup, 19 OutputDeviceGoingAway, 20 BufferFlags; 21 GetDescription;
//   22 SetDescription; 23 ChangeQuality; 24 QueryInterface, 25 AddRef, 26 Release;
//   27 RenderToBuffer.
//
// Ownership: reference counted (xIUnknown); the list that installed a renderer holds one
// reference and Destroy() gives up the caller's. RendererIDs are negative and unique in the
// process, so they never collide with the asset table's (positive) record ids.
//
// Threads: slot 27 runs on render threads, one pass at a time per renderer (the list's borrow
// makes a pass exclusive only within one session; the session's stamp lets a renderer shared by
// two sides of a transition render once per pass). Description changes (slot 22) come from the
// player's thread under the theater's write lock, never during slot 27 of the same theater (the
// pass reads records under the read lock). The base lock (Lock/Unlock) guards what slots 21 and
// 22 share with slot 27 in a derived renderer.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "foMediaRecord.h"
#include "xIUnknown.h"

class neBuffer;
class neBufferGroup;
class neOutputDevice;
class yRecord;

// One input or output of a pass: the target buffer, the description that goes with it (the
// renderer may update its bytes per row), the source event's record (read under the theater's
// read lock: valid for this call only).
struct neRenderPlug {
    neBuffer* buffer = nullptr;
    foMediaRecord* description = nullptr;
    const yRecord* event = nullptr;
};

struct neRenderSettings {
    // The sample to draw: the source's local time in the renderer's timescale (Timescale()), or
    // in theater units when the renderer has none.
    int64_t sample_number = 0;
    // The pass's theater time and render flags (8: no presenting; 0x80: bilinear scaling).
    int64_t time = 0;
    int32_t flags = 0;
    // Runs fn over rows [0, rows) in bands on every render thread of the pass (the caller's
    // thread takes one), for a renderer whose frame is written row by row; fn(ctx, y0, y1).
    using RowsFn = void (*)(const void* ctx, int32_t y0, int32_t y1);
    void Rows(int32_t rows, RowsFn fn, const void* ctx) const {
        if (run_rows) run_rows(runner, rows, fn, ctx);
        else fn(ctx, 0, rows);
    }
    void (*run_rows)(void* runner, int32_t rows, RowsFn fn, const void* ctx) = nullptr;
    void* runner = nullptr;
};

// Buffer flags (slot 20).
enum : uint32_t {
    kneBufferStraight = 1,   // the renderer writes straight (not premultiplied) ARGB
};

// Optional interface "foXIStreamMarkers": the marker ranges of a renderer's media.
class foXIStreamMarkers : public xIUnknown {
public:
    static const char* XID() { return "foXIStreamMarkers"; }
    virtual long MarkerCount() = 0;
    // Start and length of marker index, in the renderer's timescale. -1 for a bad index.
    virtual long Marker(long index, int64_t* start, int64_t* length) = 0;
};

class neRenderer : public xIUnknown, public xCUnknown {
public:
    explicit neRenderer(uint32_t type_code = 0);
    XCUNKNOWN_FORWARD

    // Gives up the caller's reference (the list gives up its own when the renderer is removed).
    void Destroy() { Release(); }
    int32_t RendererID() const { return id_; }

    virtual int64_t Duration() { return 0; }                           // 3
    virtual int64_t Timescale() { return 0; }                          // 4
    // Sleep frees what drawing needs (decoders, rings); Wake makes it again. Both may come from
    // any thread and repeat; Wake of an awake renderer must be cheap: sessions call it before
    // every render (engine README, "Who wakes and sleeps renderers").
    virtual void Sleep() {}                                            // 5
    virtual void Wake() {}                                             // 6
    // A new renderer over the same content (one reference), or null.
    virtual neRenderer* Duplicate() { return nullptr; }                // 7
    virtual bool IsReady() { return true; }                            // 8
    virtual bool ShouldCallCueForParameters() { return false; }        // 9
    // A buffer of the renderer's format from the group (the caller owns it). 0, -22 no format.
    virtual long AllocateBuffer(neBufferGroup* group, neBuffer** out); // 10
    // Draws one sample into buffer: RenderToBuffer with one plug and no event.
    virtual long Render(neBuffer* buffer, int64_t sample_number);      // 11
    virtual bool CanOutputFormat(const foMediaRecord& format);         // 12
    // kind 0: the media's length; kind 1: the end compared with marker starts. Timescale units.
    virtual int64_t LastTime(int32_t kind) { return Duration(); }      // 13
    // Copies the output format into out. 0; -1 when the renderer has none.
    virtual long GetFormat(foMediaRecord& out);                        // 14
    virtual bool CanMixDuringRender() { return false; }                // 15
    virtual uint32_t TypeCode() { return type_code_; }                 // 16
    virtual long AttachedToBufferGroup(neBufferGroup* group) { return 0; }  // 17
    virtual void DetachFromBufferGroup(neBufferGroup* group) {}        // 18
    virtual void OutputDeviceGoingAway(neOutputDevice* device) {}      // 19
    virtual uint32_t BufferFlags() { return 0; }                       // 20
    // The description (children only: its children appended to out). False when none.
    virtual bool GetDescription(yRecord& out, bool children_only) { return false; }  // 21
    virtual bool SetDescription(const yRecord& description) { return false; }       // 22
    virtual long ChangeQuality(const yRecord& capture_settings) { return -1; }       // 23
    // 24-26 are QueryInterface, AddRef, Release (XCUNKNOWN_FORWARD).
    // Draws into plugs[0].buffer. 0 drawn or already current; negative: nothing drawn.
    virtual long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings);  // 27

    // The video frame size of the format without copying a record (render passes call it every
    // frame and allocate nothing). The base reads format_ under the base lock; a renderer whose
    // GetFormat does not use format_ overrides it. False when the format is not video.
    virtual bool VideoSize(int32_t* width, int32_t* height);
    // Whether the renderer makes sound: audio sessions then call slot 27 with a block of the
    // engine's audio format (neAudioMixer.h) and the sample number in 48 kHz frames of the
    // source's local time.
    bool HasAudio() const { return has_audio_.load(std::memory_order_relaxed); }

    // Settings export and import (capture renderers' asset records, title records). -1 when the
    // renderer has none.
    virtual long ExportSettings(yRecord& out) { return -1; }
    virtual long ImportSettings(const yRecord& in) { return -1; }

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

protected:
    ~neRenderer() override = default;
    // The format slot 14 hands out; derived renderers set it.
    foMediaRecord format_;
    // Renderers that make sound say so once (before they are installed).
    void SetHasAudio(bool on) { has_audio_.store(on, std::memory_order_relaxed); }

private:
    const int32_t id_;
    const uint32_t type_code_;
    std::mutex lock_;
    std::atomic<bool> has_audio_{false};
};

// The engine's own renderers: solid colour, still picture (and the matte a matte wipe reads),
// missing media, transitions, filters, and two test renderers.
//
// Description kinds (see neRendererFactory.h): 'type' "color" ('colr'), "picture" or 'medt' 1
// with a picture file in 'url.', 'medt' 6 matte ('url.' picture), 'medt' 12 transition ('trty'
// "fade" / "wipe" / "push", 'soft' edge 0..1), 'medt' 13 filter ('type' "chroma key" or any
// other: pass-through), "missing" (or a picture that cannot be read), "test_time" (encodes the
// sample number in its pixels), "test_markers" (answers "foXIStreamMarkers").
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ckChromaKey.h"
#include "nePictureStore.h"
#include "neRenderer.h"
#include "yString.h"

class yRecord;

// Type codes (slot 16).
enum : uint32_t {
    kneRendererColour = 'Hcol',
    kneRendererPicture = 'Hpic',
    kneRendererMatte = 'Hmat',
    kneRendererMissing = 'Hmis',
    kneRendererTransition = 'Htrn',
    kneRendererFilter = 'Hfil',
    kneRendererTestTime = 'Httm',
    kneRendererTestMarkers = 'Htmk',
    kneRendererTone = 'Hton',
};

// One colour, premultiplied on the way in; a 16 x 16 format (scaled like any picture).
class neSolidColourRenderer : public neRenderer {
public:
    // straight 0xAARRGGBB
    explicit neSolidColourRenderer(uint32_t argb, uint32_t type_code = kneRendererColour);
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) override;
    neRenderer* Duplicate() override { return new neSolidColourRenderer(argb_, TypeCode()); }

private:
    uint32_t argb_;
};

// A still picture (straight ARGB), premultiplied as it is copied into a buffer; redrawn only into
// a new buffer. A picture from a file is decoded through the process's picture store, shared with
// every renderer of the same file, and held only while the renderer is awake: it starts asleep
// (the file is read once to learn its size), Wake takes the picture from the store, Sleep gives it
// back (kept in the store's bounded idle cache). A render while asleep borrows it for that render.
class nePictureRenderer : public neRenderer {
public:
    // Reads path; IsReady() is false when it could not be read (the factory then makes the missing
    // media renderer instead).
    nePictureRenderer(const char* path, uint32_t type_code = kneRendererPicture);
    // From straight ARGB words (width x height, rows packed): held for the renderer's life.
    nePictureRenderer(const uint32_t* argb, int32_t width, int32_t height, uint32_t type_code = kneRendererPicture);
    ~nePictureRenderer() override;
    bool IsReady() override { return width_ > 0; }
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) override;
    void Wake() override;
    void Sleep() override;
    // Another renderer of the same file (nothing decoded), or of the same pixels.
    neRenderer* Duplicate() override;
    // Whether the decoded picture is held now (tests).
    bool HoldsPicture() const;

private:
    nePictureRenderer(const nePictureRenderer& other, uint32_t type_code);
    void set_size(int32_t w, int32_t h, bool alpha);
    // The picture for a render: the held one, else one borrowed from the store (borrowed set).
    std::shared_ptr<const nePicturePixels> picture(bool* borrowed);

    std::string path_;                                 // empty: pixels of the caller's, always held
    mutable std::mutex picture_lock_;                  // held_ and the hand-over of Wake/Sleep
    std::shared_ptr<const nePicturePixels> held_;
    bool failed_ = false;                              // the last wake found no picture
    std::atomic<bool> awake_{false};
    int32_t width_ = 0, height_ = 0;
    bool alpha_ = false;   // a pixel of the picture is not opaque
};

// Grey and magenta checks: a source whose media is missing.
class neMissingMediaRenderer : public neRenderer {
public:
    neMissingMediaRenderer();
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) override;
};

// A transition's kind and parameters; draws nothing itself.
class neTransitionRenderer : public neRenderer {
public:
    enum Kind : int32_t { kFade = 0, kWipe = 1, kPush = 2 };
    explicit neTransitionRenderer(Kind kind, float softness = 0.1f);
    Kind TransitionKind() const { return kind_; }
    float Softness() const { return softness_; }
    static Kind KindFromName(const char* name);

private:
    Kind kind_;
    float softness_;
};

// A filter; "chroma key" answers "neXIChromaKey" with its neChromaKeyFrame.
class neFilterRenderer : public neRenderer {
public:
    explicit neFilterRenderer(const char* name);
    const char* FilterName() const { return name_.CString(); }
    bool IsChromaKey() const { return chroma_; }
    neChromaKeyFrame& Frame() { return frame_; }
    // A copy for another list, with a frame (and requests) of its own.
    neRenderer* Duplicate() override { return new neFilterRenderer(name_.CString()); }
    // "neXIChromaKey" hands out the renderer itself (an xIUnknown); Frame() is the frame.
    long Concrete_QueryInterface(const char* interface_name, void** out) override;

private:
    yString name_;
    bool chroma_;
    neChromaKeyFrame frame_;
};

// Test renderer: fills its buffer with the sample number (low 24 bits in red, green, blue of every
// pixel, opaque), timescale 1000 unless given; counts its draws.
class neTimeEncodingRenderer : public neRenderer {
public:
    explicit neTimeEncodingRenderer(int64_t timescale = 1000, int32_t width = 16, int32_t height = 16);
    int64_t Timescale() override { return timescale_; }
    int64_t Duration() override { return timescale_ * 3600; }
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) override;
    long Draws() const { return draws_; }
    static int64_t Decode(uint32_t pixel) { return pixel & 0xFFFFFF; }

private:
    int64_t timescale_;
    long draws_ = 0;
};

// Test renderer with stream markers: a time-encoding renderer that answers "foXIStreamMarkers".
class neMarkerTestRenderer : public neTimeEncodingRenderer, public foXIStreamMarkers {
public:
    neMarkerTestRenderer(std::vector<std::pair<int64_t, int64_t>> markers, int64_t timescale = 1000);
    long Concrete_QueryInterface(const char* interface_name, void** out) override;
    long MarkerCount() override { return static_cast<long>(markers_.size()); }
    long Marker(long index, int64_t* start, int64_t* length) override;
    int64_t LastTime(int32_t kind) override;
    long QueryInterface(const char* name, void** out) override { return neRenderer::QueryInterface(name, out); }
    long AddRef() override { return neRenderer::AddRef(); }
    long Release() override { return neRenderer::Release(); }

private:
    std::vector<std::pair<int64_t, int64_t>> markers_;
};

// Test renderer: a sine tone of frequency at amplitude (1.0 full scale) on both channels, sample n
// of the source at sin(2 pi f n / 48000), so consecutive blocks join without a seam; with a size
// also the picture of eight colour bars. Counts its audio blocks.
class neToneRenderer : public neRenderer {
public:
    explicit neToneRenderer(double frequency = 1000.0, double amplitude = 1.0, int32_t width = 0, int32_t height = 0);
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) override;
    int64_t Duration() override { return int64_t(3600) * 1000000; }
    long Blocks() const { return blocks_.load(); }
    // Sample n of the tone as written (16-bit).
    int16_t SampleAt(int64_t n) const;

private:
    double frequency_, amplitude_;
    std::atomic<long> blocks_{0};
};

// The built-in mold's work: renderers for the engine's own kinds. 0 and *taken; -1 when the kind
// is not one of them.
long neMakeBuiltInRenderer(const yRecord& source, std::vector<neRenderer*>* list, bool* taken);

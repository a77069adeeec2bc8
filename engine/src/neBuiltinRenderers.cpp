/*
 * Draws the sources the engine makes by itself: flat colours, pictures, a checkerboard for
 * unusable pictures, test patterns and tones; transitions and filters only carry their settings
 * here. neMakeBuiltInRenderer picks a class from a source record and appends it to the caller's
 * list. For pictures, begin_draw checks the size and locks the first plug's buffer, the pixels are
 * filled, and the buffer is marked with renderer ID and sample number. The next draw compares
 * those marks and leaves a finished buffer alone. Pictures from files share pixels through
 * nePictureStore and hold them between Wake and Sleep or during a draw.
 */
#include "neBuiltinRenderers.h"

#include "neAudioMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "grPicture.h"
#include "neBuffer.h"
#include "neNerva.h"
#include "yColor.h"
#include "yRecord.h"

namespace {
uint32_t premultiply(uint32_t c) {
    const uint32_t a = c >> 24;
    if (a == 255) return c;
    // Adding 127 rounds to nearest: 0x80FF0000 has alpha 128, so red becomes (255 * 128 + 127) /
    // 255 = 128 and the result is 0x80800000.
    auto m = [a](uint32_t v) { return (v * a + 127) / 255; };
    return a << 24 | m((c >> 16) & 255) << 16 | m((c >> 8) & 255) << 8 | m(c & 255);
}

// Locks the first plug's buffer for a draw; null when unusable or not of the renderer's size.
uint32_t* begin_draw(const neRenderPlug* plugs, long count, const foMediaRecord& format, int32_t* row_words) {
    // Only plugs[0] is looked at. A null return also covers a null or empty plug list, which is
    // why callers may use their own buffer pointer without a check after a successful call.
    if (!plugs || count < 1 || !plugs[0].buffer) return nullptr;
    neBuffer* b = plugs[0].buffer;
    if (b->Width() != format.Width() || b->Height() != format.Height()) return nullptr;
    void* p = nullptr;
    if (b->LockPixels(&p) != 0 || !p) return nullptr;
    *row_words = b->BytesPerRow() / 4;
    return static_cast<uint32_t*>(p);
}

void set_format(foMediaRecord& f, int32_t w, int32_t h, bool straight) {
    neUtils::MakeVideoFormat(w, h, straight ? kneStraightARGB : knePremultipliedARGB, f);
}

bool has_alpha(const nePicturePixels& p) {
    for (uint32_t px : p.argb)
        if ((px >> 24) != 0xFF) return true;
    return false;
}
}  // namespace

neSolidColourRenderer::neSolidColourRenderer(uint32_t argb, uint32_t type_code)
    : neRenderer(type_code), argb_(argb) {
    set_format(format_, 16, 16, false);
}

long neSolidColourRenderer::RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& s) {
    neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
    // Every draw is marked as sample 0, whatever time was asked for, so one fill serves the whole
    // length.
    if (b && b->RendererID() == RendererID() && b->SampleNumber() == 0) return 0;
    int32_t row = 0;
    uint32_t* px = begin_draw(plugs, count, format_, &row);
    if (!px) return -1;
    const uint32_t c = premultiply(argb_);
    for (int32_t y = 0; y < format_.Height(); ++y)
        for (int32_t x = 0; x < format_.Width(); ++x) px[y * row + x] = c;
    b->SetStraightAlpha(false);
    b->SetRendererID(RendererID());
    b->SetSampleNumber(0);
    return 0;
}

nePictureRenderer::nePictureRenderer(const char* path, uint32_t type_code) : neRenderer(type_code) {
    if (!path || !*path) return;
    std::shared_ptr<const nePicturePixels> p = nePictureStore::Shared().Acquire(path);
    if (!p || p->width > kneMaxFrameSide || p->height > kneMaxFrameSide) return;
    // path_ is set only once the picture has loaded and fits, so Wake, Sleep and the draw path
    // treat a failed one as having no file.
    path_ = path;
    set_size(p->width, p->height, has_alpha(*p));
    nePictureStore::Shared().Release(p);   // asleep until drawn
}

nePictureRenderer::nePictureRenderer(const uint32_t* argb, int32_t width, int32_t height, uint32_t type_code)
    : neRenderer(type_code) {
    if (!argb || width < 1 || height < 1 || width > kneMaxFrameSide || height > kneMaxFrameSide) return;
    auto p = std::make_shared<nePicturePixels>();
    p->width = width;
    p->height = height;
    p->argb.assign(argb, argb + size_t(width) * size_t(height));
    const bool alpha = has_alpha(*p);
    held_ = std::move(p);
    set_size(width, height, alpha);
}

nePictureRenderer::nePictureRenderer(const nePictureRenderer& other, uint32_t type_code) : neRenderer(type_code) {
    // Wake and Sleep on the other renderer change held_ under this lock. A file picture hands over
    // only its path and the known size and alpha, so the copy takes its own hold from the store
    // when it wakes or draws.
    std::lock_guard<std::mutex> g(other.picture_lock_);
    path_ = other.path_;
    if (path_.empty()) held_ = other.held_;   // the caller's pixels, shared
    set_size(other.width_, other.height_, other.alpha_);
}

nePictureRenderer::~nePictureRenderer() { Sleep(); }

neRenderer* nePictureRenderer::Duplicate() { return IsReady() ? new nePictureRenderer(*this, TypeCode()) : nullptr; }

void nePictureRenderer::set_size(int32_t w, int32_t h, bool alpha) {
    width_ = w;
    height_ = h;
    alpha_ = alpha;
    // Only a picture with a pixel that is not opaque is a track with alpha (it chooses the overlay
    // layer for a shot made from it); its buffers are premultiplied either way.
    set_format(format_, w, h, alpha);
}

// Two threads may both pass the atomic test; the check under the lock lets only the first acquire.
// awake_ is set after a failure too, so the quick return also covers a file that could not be
// used.
void nePictureRenderer::Wake() {
    if (path_.empty() || awake_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> g(picture_lock_);
    // A file that went or changed its size since is not drawn (the format stays the one handed
    // out), and not tried again before the next sleep: sessions wake before every render.
    if (held_ || failed_) return;
    std::shared_ptr<const nePicturePixels> p = nePictureStore::Shared().Acquire(path_.c_str());
    // A picture of another size is given back, and the next line counts it as failed: it relies on
    // Release leaving p empty.
    if (p && (p->width != width_ || p->height != height_)) nePictureStore::Shared().Release(p);
    failed_ = !p;
    held_ = std::move(p);
    awake_.store(true, std::memory_order_release);
}

void nePictureRenderer::Sleep() {
    // Pixels handed in by a caller have no file to be reloaded from, so they stay held.
    if (path_.empty()) return;
    std::lock_guard<std::mutex> g(picture_lock_);
    awake_.store(false, std::memory_order_release);
    failed_ = false;
    nePictureStore::Shared().Release(held_);
}

bool nePictureRenderer::HoldsPicture() const {
    std::lock_guard<std::mutex> g(picture_lock_);
    return held_ != nullptr;
}

// Gives the held pixels if there are any. A sleeping file picture is acquired for this one draw
// instead and borrowed is set, so the caller must give it back to the store; after a failed Wake
// the result is null without another try.
std::shared_ptr<const nePicturePixels> nePictureRenderer::picture(bool* borrowed) {
    *borrowed = false;
    {
        std::lock_guard<std::mutex> g(picture_lock_);
        if (held_ || failed_ || path_.empty()) return held_;
    }
    std::shared_ptr<const nePicturePixels> p = nePictureStore::Shared().Acquire(path_.c_str());
    if (p && (p->width != width_ || p->height != height_)) nePictureStore::Shared().Release(p);
    *borrowed = p != nullptr;
    return p;
}

long nePictureRenderer::RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings&) {
    if (!IsReady()) return -1;
    neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
    // A still: a buffer that holds it already is left alone (even once premultiplied).
    if (b && b->RendererID() == RendererID() && b->SampleNumber() == 0) return 0;
    bool borrowed = false;
    std::shared_ptr<const nePicturePixels> p = picture(&borrowed);
    if (!p) return -1;
    int32_t row = 0;
    uint32_t* px = begin_draw(plugs, count, format_, &row);
    // On failure too, the hold taken for this one draw goes back, as nobody else knows of it.
    if (!px) {
        if (borrowed) nePictureStore::Shared().Release(p);
        return -1;
    }
    // Premultiplied as it is copied in (one pass), so the compositor need not touch it again.
    b->SetOpaque(neUtils::PremultiplyCopy(px, row, p->argb.data(), width_, width_, height_));
    b->SetStraightAlpha(false);
    b->SetRendererID(RendererID());
    b->SetSampleNumber(0);
    if (borrowed) nePictureStore::Shared().Release(p);
    return 0;
}

neMissingMediaRenderer::neMissingMediaRenderer() : neRenderer(kneRendererMissing) {
    set_format(format_, 64, 36, false);
}

long neMissingMediaRenderer::RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings&) {
    neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
    if (b && b->RendererID() == RendererID() && b->SampleNumber() == 0) return 0;
    int32_t row = 0;
    uint32_t* px = begin_draw(plugs, count, format_, &row);
    if (!px) return -1;
    // Squares of 8 pixels: (0, 0) gives 0 and grey, (8, 0) gives 1 and magenta, (8, 8) gives 2 and
    // grey again.
    for (int32_t y = 0; y < format_.Height(); ++y)
        for (int32_t x = 0; x < format_.Width(); ++x)
            px[y * row + x] = ((x / 8 + y / 8) & 1) ? 0xFFFF00FFu : 0xFF808080u;
    b->SetStraightAlpha(false);
    b->SetRendererID(RendererID());
    b->SetSampleNumber(0);
    return 0;
}

// A softness outside 0 to 1 becomes 0.1; a NaN fails both comparisons and does too.
neTransitionRenderer::neTransitionRenderer(Kind kind, float softness)
    : neRenderer(kneRendererTransition), kind_(kind), softness_(softness >= 0.0f && softness <= 1.0f ? softness : 0.1f) {}

neTransitionRenderer::Kind neTransitionRenderer::KindFromName(const char* name) {
    if (name && std::strcmp(name, "wipe") == 0) return kWipe;
    if (name && std::strcmp(name, "push") == 0) return kPush;
    return kFade;
}

neFilterRenderer::neFilterRenderer(const char* name)
    : neRenderer(kneRendererFilter), name_(name ? name : ""), chroma_(name && std::strcmp(name, "chroma key") == 0) {}

long neFilterRenderer::Concrete_QueryInterface(const char* interface_name, void** out) {
    if (chroma_ && CompareInterfaceName(interface_name, kneXIChromaKey))
        return GetInterface(static_cast<xIUnknown*>(static_cast<neRenderer*>(this)), out);
    return neRenderer::Concrete_QueryInterface(interface_name, out);
}

neTimeEncodingRenderer::neTimeEncodingRenderer(int64_t timescale, int32_t width, int32_t height)
    : neRenderer(kneRendererTestTime), timescale_(timescale > 0 ? timescale : 1000) {
    set_format(format_, width, height, false);
}

long neTimeEncodingRenderer::RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& s) {
    neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
    if (b && b->RendererID() == RendererID() && b->SampleNumber() == s.sample_number) return 0;
    int32_t row = 0;
    uint32_t* px = begin_draw(plugs, count, format_, &row);
    if (!px) return -1;
    // The low 24 bits carry the sample number as a readable colour: 0x012345 is drawn as
    // 0xFF012345. Colours repeat after 16,777,216 samples.
    const uint32_t c = 0xFF000000u | uint32_t(s.sample_number & 0xFFFFFF);
    for (int32_t y = 0; y < format_.Height(); ++y)
        for (int32_t x = 0; x < format_.Width(); ++x) px[y * row + x] = c;
    b->SetStraightAlpha(false);
    b->SetRendererID(RendererID());
    b->SetSampleNumber(s.sample_number);
    ++draws_;
    return 0;
}

neMarkerTestRenderer::neMarkerTestRenderer(std::vector<std::pair<int64_t, int64_t>> markers, int64_t timescale)
    : neTimeEncodingRenderer(timescale), markers_(std::move(markers)) {}

long neMarkerTestRenderer::Concrete_QueryInterface(const char* interface_name, void** out) {
    if (CompareInterfaceName(interface_name, foXIStreamMarkers::XID()))
        return GetInterface(static_cast<foXIStreamMarkers*>(this), out);
    return neTimeEncodingRenderer::Concrete_QueryInterface(interface_name, out);
}

long neMarkerTestRenderer::Marker(long index, int64_t* start, int64_t* length) {
    if (index < 0 || index >= MarkerCount()) return -1;
    if (start) *start = markers_[size_t(index)].first;
    if (length) *length = markers_[size_t(index)].second;
    return 0;
}

int64_t neMarkerTestRenderer::LastTime(int32_t kind) {
    // Kind 1 asks for the end of the last list entry: {2000, 500} gives 2500. It is the latest end
    // only if the markers are in order of time.
    if (kind == 1 && !markers_.empty()) return markers_.back().first + markers_.back().second;
    return Duration();
}

// The tests run in order, so an earlier match wins: a record of type "picture" with medt 6 becomes
// a matte. When nothing matches, -1 comes back with taken and the list untouched, so the caller
// can try another maker. A picture that can't be loaded still succeeds, with the checkerboard in
// its place.
long neMakeBuiltInRenderer(const yRecord& source, std::vector<neRenderer*>* list, bool* taken) {
    if (!list) return -22;
    const char* type = source.AsCString('type', "");
    const int32_t medt = source.AsInt32('medt', 0);
    const char* url = source.AsCString('url.', nullptr);
    neRenderer* r = nullptr;
    if (std::strcmp(type, "color") == 0) {
        r = new neSolidColourRenderer(source.AsColor('colr', yColor(0, 0, 0, 255)).ARGB());
    } else if (medt == 6) {
        auto* m = new nePictureRenderer(url, kneRendererMatte);
        if (m->IsReady()) r = m;
        else {
            m->Release();
            r = new neMissingMediaRenderer();
        }
    } else if (medt == 12 || std::strcmp(type, "transition") == 0) {
        r = new neTransitionRenderer(neTransitionRenderer::KindFromName(source.AsCString('trty', "fade")),
                                     source.AsFloat('soft', 0.1f));
    } else if (medt == 13 || std::strcmp(type, "filter") == 0) {
        // A document's filter asset is known by its unique name; its name is in the user's language.
        const char* unique = source.AsCString('runi', "");
        // The constructor compares for the exact "chroma key", so the unique name is passed when
        // it is that; a translated name would leave the key switched off.
        r = new neFilterRenderer(std::strcmp(unique, "chroma key") == 0 ? unique : source.AsCString('name', type));
    } else if (std::strcmp(type, "missing") == 0) {
        r = new neMissingMediaRenderer();
    } else if (std::strcmp(type, "test_time") == 0) {
        r = new neTimeEncodingRenderer(source.AsInt64('tmsc', 1000));
    } else if (std::strcmp(type, "test_markers") == 0) {
        r = new neMarkerTestRenderer({{0, 1000}, {2000, 500}}, 1000);
    } else if (std::strcmp(type, "picture") == 0 || (medt == 1 && url)) {
        auto* p = new nePictureRenderer(url);
        if (p->IsReady()) r = p;
        else {
            p->Release();
            r = new neMissingMediaRenderer();
        }
    }
    if (!r) return -1;
    if (taken) *taken = true;
    // The list receives the raw pointer with the reference the renderer was made with; whoever
    // owns the list must release it.
    list->push_back(r);
    return 0;
}

neToneRenderer::neToneRenderer(double frequency, double amplitude, int32_t width, int32_t height)
    : neRenderer(kneRendererTone), frequency_(frequency), amplitude_(std::clamp(amplitude, 0.0, 1.0)) {
    if (width > 0 && height > 0) set_format(format_, width, height, false);
    SetHasAudio(true);
}

int16_t neToneRenderer::SampleAt(int64_t n) const {
    // The phase comes from the absolute sample index, not from a running state, so blocks join
    // without a jump in any order of rendering. fmod keeps the sine's argument small for large n.
    // At a quarter of kneAudioRate and full amplitude, n = 1 gives phase 0.25 and the value 32767.
    const double phase = std::fmod(double(n) * frequency_ / kneAudioRate, 1.0);
    return int16_t(std::lrint(std::sin(2.0 * M_PI * phase) * amplitude_ * 32767.0));
}

long neToneRenderer::RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& s) {
    neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
    if (!b) return -1;
    if (b->Type() == kfoAudio) {
        void* p = nullptr;
        if (b->LockPixels(&p) != 0 || b->Capacity() < kneAudioBlockBytes) return -1;
        auto* out = static_cast<int16_t*>(p);
        for (int32_t i = 0; i < kneAudioBlockFrames; ++i) out[2 * i] = out[2 * i + 1] = SampleAt(s.sample_number + i);
        b->SetSampleNumber(s.sample_number);
        b->SetDataSize(kneAudioBlockBytes);
        blocks_.fetch_add(1);
        return 0;
    }
    if (b->RendererID() == RendererID() && b->SampleNumber() == 0) return 0;
    int32_t row = 0;
    uint32_t* px = begin_draw(plugs, count, format_, &row);
    if (!px) return -1;
    static const uint32_t bars[8] = {0xFFC0C0C0u, 0xFFC0C000u, 0xFF00C0C0u, 0xFF00C000u,
                                     0xFFC000C0u, 0xFFC00000u, 0xFF0000C0u, 0xFF000000u};
    const int32_t w = format_.Width();
    // x * 8 / w cuts the width into eight bars: with w = 64, x = 7 gives bar 0 and x = 8 bar 1. As
    // x stays below w, the index cannot pass 7.
    for (int32_t y = 0; y < format_.Height(); ++y)
        for (int32_t x = 0; x < w; ++x) px[y * row + x] = bars[x * 8 / w];
    b->SetStraightAlpha(false);
    b->SetRendererID(RendererID());
    b->SetSampleNumber(0);
    return 0;
}

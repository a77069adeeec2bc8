// Compositor benchmarks: five layers at 1280x720 and 1920x1080 (a full-frame backdrop, a full-frame
// cross-fade, a full-frame picture scaled to half size, a full-frame picture at 50 %, a
// straight-alpha lower third), on the calling thread alone and with render workers, beside memcpy
// of the bytes the pass touches (every source read once plus the frame written). BM_FiveLayers'
// last argument is the scene:
//   0 static: still pictures, premultiplied once and cached, the cross-fade held at its middle;
//   1 moving: every source a new frame each pass (a frame counter drawn into it, premultiplied by
//     the renderer as it copies the frame in, as a camera or movie frame arrives);
//   2 scaled: 1 with every layer scaled 0.98 about the centre and the picture-in-picture at 0.5;
//   3 keyed: 2 with the cross-fade running and the 50 % layer replaced by a chroma-keyed one;
//   4 scaled, moving: 2 with every layer's position changing every pass (a fraction of a pixel
//     more each pass, as a layer sliding on air);
//   5 keyed, moving: 3 with the positions changing as in 4.
// Each line's label names the compositor's kernels that ran (NERVA_SIMD=2 restricts them to AVX2).
// Counters: bytes touched, frames a second and x_memcpy (the ratio the goals are stated in): the
// median over the passes of each pass's time over a memcpy of the bytes touched run right after it.
// BM_FiveLayersLent: scenes 1-3 with sources that lend their frames to the pass (premultiplied as
// they arrive, between passes) rather than having them copied in.
// Keying is also measured apart: a full-frame keyed layer whose source changes every pass.
// BM_FiveLayersScene3D: the five layers with the cross-fade replaced by a layer on a 3D scene
// (rsrc/3d/two_screens.lws, its two screens showing pictures that change every pass), beside the
// same five layers flat (argument 3: 1 scene, 0 flat, 2 the scene with the left screen's picture a
// green screen keyed); llvmpipe with LP_NUM_THREADS=2 unless set.
// bench/nerva_ffmpeg_overlay.sh runs ffmpeg's overlay chain on the same inputs and prints ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "ckChromaKey.h"
#include "neBuffer.h"
#include "neBuiltinRenderers.h"
#include "neChromaKeyAccessor.h"
#include "neKeys.h"
#include "neNuvAssets.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererList.h"
#include "neSceneList.h"
#include "neTheater.h"
#include "yRecord.h"

namespace {

// The bench inputs: the same pictures bench/nerva_ffmpeg_overlay.sh gives ffmpeg (made in code).
std::vector<uint32_t> pattern(int32_t w, int32_t h, uint32_t seed, bool alpha) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t r = (x * 255 / w + seed) & 255, g = (y * 255 / h + seed * 3) & 255, b = (x ^ y ^ seed) & 255;
            uint32_t a = 255;
            if (alpha) a = y > h * 3 / 4 ? 220 : 0;   // a lower third
            px[size_t(y) * w + x] = a << 24 | r << 16 | g << 8 | b;
        }
    return px;
}

// A picture renderer whose content changes every pass (a camera), for the keying benchmark.
class LiveFrames : public nePictureRenderer {
public:
    LiveFrames(const uint32_t* px, int32_t w, int32_t h) : nePictureRenderer(px, w, h) {}
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& s) override {
        plugs[0].buffer->SetSampleNumber(-1);   // never current: drawn again
        return nePictureRenderer::RenderToBuffer(plugs, count, s);
    }
};

// A source that delivers a new straight frame every pass: a frame counter is drawn into its
// pixels (a bar of 64 x 8 words) and the frame is copied into the buffer premultiplied, in one pass.
class MovingFrames : public neRenderer {
public:
    MovingFrames(const uint32_t* px, int32_t w, int32_t h) : neRenderer('bnch'), pixels_(px, px + size_t(w) * h), w_(w), h_(h) {
        neUtils::MakeVideoFormat(w, h, knePremultipliedARGB, format_);
    }
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings&) override {
        neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
        void* p = nullptr;
        if (!b || b->Width() != w_ || b->Height() != h_ || b->LockPixels(&p) != 0) return -1;
        ++frame_;
        for (int32_t y = 0; y < std::min(h_, 8); ++y)
            for (int32_t x = 0; x < std::min(w_, 64); ++x)
                pixels_[size_t(y) * w_ + x] = (frame_ >> (x / 2)) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
        b->SetOpaque(neUtils::PremultiplyCopy(static_cast<uint32_t*>(p), b->BytesPerRow() / 4, pixels_.data(), w_, w_, h_));
        b->SetStraightAlpha(false);
        b->SetRendererID(RendererID());
        b->SetSampleNumber(frame_);
        return 0;
    }

private:
    std::vector<uint32_t> pixels_;
    int32_t w_, h_;
    int64_t frame_ = 0;
};

// A source whose frames arrive already premultiplied in frames it lends (a decoder or capture thread
// converting into its own ring): Arrive, outside the timed pass, draws the frame counter and
// premultiplies the next frame into a free pooled frame; the pass borrows the newest frame, with
// no copy.
class LentFrames : public neRenderer {
public:
    LentFrames(const uint32_t* px, int32_t w, int32_t h) : neRenderer('bnch'), pixels_(px, px + size_t(w) * h), w_(w), h_(h) {
        neUtils::MakeVideoFormat(w, h, knePremultipliedARGB, format_);
        Arrive();
    }
    ~LentFrames() override {
        if (newest_) newest_->Release();
    }
    void Arrive() {
        std::lock_guard<std::mutex> g(mutex_);
        neSharedFrame* f = pool_.Take(w_, h_);
        if (!f) return;
        ++frame_;
        for (int32_t y = 0; y < std::min(h_, 8); ++y)
            for (int32_t x = 0; x < std::min(w_, 64); ++x)
                pixels_[size_t(y) * w_ + x] = (frame_ >> (x / 2)) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
        f->SetOpaque(neUtils::PremultiplyCopy(f->MutablePixels(), f->RowWords(), pixels_.data(), w_, w_, h_));
        f->AddRef();
        if (newest_) newest_->Release();
        newest_ = f;
    }
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings&) override {
        neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
        std::lock_guard<std::mutex> g(mutex_);
        if (!b || !newest_ || b->Borrow(newest_) != 0) return -1;
        b->SetRendererID(RendererID());
        b->SetSampleNumber(frame_);
        return 0;
    }

private:
    std::mutex mutex_;
    std::vector<uint32_t> pixels_;
    int32_t w_, h_;
    int64_t frame_ = 0;
    neFramePool pool_;
    neSharedFrame* newest_ = nullptr;
};

// Copies of the bytes a pass touches, timed one after each pass: the ratio's two sides measured
// under the same conditions (a shared host's memory speed drifts from second to second).
class MemcpyBaseline {
public:
    explicit MemcpyBaseline(int64_t bytes) : from_(size_t(bytes), 1), to_(size_t(bytes), 0) {}
    double copy_ms() {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(to_.data(), from_.data(), from_.size());
        benchmark::DoNotOptimize(to_.data());
        benchmark::ClobberMemory();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }

private:
    std::vector<uint8_t> from_, to_;
};

struct Stage {
    neTheater theater;
    neRendererList list;
    neSceneList scenes;
    neBufferGroup* group = nullptr;
    neOutputDevice* device = nullptr;
    neRenderSession* session = nullptr;
    int32_t stage = 0, track = 1;
    int64_t source_bytes = 0;

    Stage(int32_t w, int32_t h, int workers) : width(w), height(h) {
        nePlatform::CreateVideoBufferGroup(&group, 0);
        foMediaRecord f;
        neUtils::MakeVideoFormat(w, h, 0, f);
        group->MakeVideoOutputDevice(nullptr, f, 0, &device);
        session = new neRenderSession(group, device, &theater, &list, &scenes, kneSessionLive);
        if (workers > 0) session->CreateWorkerThreads(workers);
        stage = theater.CreateAuxContainer();
    }
    ~Stage() {
        delete session;
        list.RemoveAndDeleteAll();
        device->Release();
        group->Release();
    }
    int32_t source(int32_t parent, neRenderer* r, int32_t z, int32_t w, int32_t h) {
        const int32_t t = track++;
        list.InstallRenderer(r, t, 0);
        int32_t id = 0;
        theater.AddEvent(kneTypeSource, parent, &id, t, z);
        source_bytes += int64_t(w) * h * 4;
        return id;
    }
    struct Placed {
        int32_t id;
        float cx, cy, sw, sh, opacity;
    };
    std::vector<Placed> placed;
    int32_t width, height;
    void place(int32_t id, float cx, float cy, float sw, float sh, float opacity) {
        placed.push_back({id, cx, cy, sw, sh, opacity});
        set_place(id, cx, cy, sw, sh, opacity);
    }
    // Every placed layer moved by a fraction of a pixel more each pass (0.37 px across, 0.23 px
    // down a pass, back after 64 passes).
    void move(int64_t pass) {
        const float f = float(pass % 64);
        for (const Placed& p : placed)
            set_place(p.id, p.cx + f * 0.37f / float(width), p.cy + f * 0.23f / float(height), p.sw, p.sh, p.opacity);
    }
    void set_place(int32_t id, float cx, float cy, float sw, float sh, float opacity) {
        yAutoCriticalWrite lock(&theater.Lock());
        yRecord* e = theater.GetEvent(id);
        e->SetFloatPoint(knePosActualCentre, yFloatPoint(cx, cy));
        e->SetFloatPoint(knePosActualSize, yFloatPoint(sw, sh));
        e->SetFloat(knePosOpacity, opacity);
    }
};

// With NERVA_BENCH_INPUTS set to a folder, the inputs are written there as raw frames
// (<name>-WxH.bgra: 32-bit words 0xAARRGGBB, B G R A in memory, straight alpha) for ffmpeg.
void dump(const char* name, const std::vector<uint32_t>& px, int32_t w, int32_t h) {
    const char* dir = std::getenv("NERVA_BENCH_INPUTS");
    if (!dir) return;
    const std::string path = std::string(dir) + "/" + name + "-" + std::to_string(w) + "x" + std::to_string(h) + ".bgra";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(px.data(), 4, px.size(), f);
        std::fclose(f);
    }
}

enum Scene { kStatic, kMoving, kScaled, kKeyed, kScaledMoving, kKeyedMoving };

// A green screen with a picture in its middle third, for the keyed layers.
std::vector<uint32_t> green_screen(int32_t w, int32_t h) {
    std::vector<uint32_t> green = pattern(w, h, 7, false);
    for (size_t i = 0; i < green.size(); ++i)
        if ((i % size_t(w)) < size_t(w) / 3 || (i % size_t(w)) > size_t(w) * 2 / 3) green[i] = 0xFF10C020u;
    return green;
}

void add_key(Stage& s, int32_t channel, const std::vector<uint32_t>& green, int32_t w, int32_t h) {
    neChromaKeyAccessor key;
    key.Create(&s.theater, "bench");
    ckParameters p;
    ckChromaKey::Param_Defaults(p);
    // The key colour from the green alone (its left third): the frame's border crosses the picture
    // in the middle, and a mean over it lands off the green.
    ckChromaKey::FindColorForRect(green.data(), w, h, w * 4, 'ARGB', yRect(0, 0, w / 3 - 1, h - 1), &p.key_cb, &p.key_cr);
    p.active = true;
    key.SetParameters(p);
    int32_t k = 0;
    s.theater.AddEvent(kneTypeChromaKey, channel, &k);
    s.theater.SetInt32Property(k, kneChromaKeyID, key.ConfigID());
}

void five_layers(Stage& s, int32_t w, int32_t h, Scene scene = kStatic, std::vector<LentFrames*>* lent = nullptr) {
    if (scene == kScaledMoving) scene = kScaled;
    if (scene == kKeyedMoving) scene = kKeyed;
    const auto back = pattern(w, h, 1, false), a = pattern(w, h, 2, false), b = pattern(w, h, 3, false),
               scaled = pattern(w, h, 4, false), half = pattern(w, h, 5, false), third = pattern(w, h, 6, true);
    dump("back", back, w, h);
    dump("a", a, w, h);
    dump("b", b, w, h);
    dump("scaled", scaled, w, h);
    dump("half", half, w, h);
    dump("third", third, w, h);
    // Still pictures for the static scene, new frames every pass for the others.
    auto src = [&](const std::vector<uint32_t>& px) -> neRenderer* {
        if (scene == kStatic) return new nePictureRenderer(px.data(), w, h);
        if (lent) {
            lent->push_back(new LentFrames(px.data(), w, h));
            return lent->back();
        }
        return new MovingFrames(px.data(), w, h);
    };
    const float k = scene >= kScaled ? 0.98f : 1.0f;
    const int32_t bg = s.source(s.stage, src(back), -100, w, h);
    if (k < 1) s.place(bg, 0, 0, k, k, 1);
    int32_t layer = 0, out = 0, in = 0, t = 0;
    s.theater.AddEvent(kneTypeContainer, s.stage, &layer, 0, 1);
    s.theater.AddEvent(kneTypeContainer, layer, &out);
    s.theater.AddEvent(kneTypeContainer, layer, &in);
    const int32_t sa = s.source(out, src(a), 0, w, h), sb = s.source(in, src(b), 0, w, h);
    if (k < 1) {
        s.place(sa, 0, 0, k, k, 1);
        s.place(sb, 0, 0, k, k, 1);
    }
    s.theater.AddEvent(kneTypeTransition, layer, &t);
    const int32_t pair[2] = {out, in};
    s.theater.AssociateEvents(t, 2, pair);
    s.theater.StartAction(t, 1000000, 1000000, 4);
    s.place(s.source(s.stage, src(scaled), 2, w, h), 0.25f, -0.25f, 0.5f, 0.5f, 1);
    if (scene == kKeyed) {
        const auto green = green_screen(w, h);
        int32_t channel = 0;
        s.theater.AddEvent(kneTypeContainer, s.stage, &channel, 0, 3);
        s.place(s.source(channel, src(green), 0, w, h), 0, 0, k, k, 1);
        add_key(s, channel, green, w, h);
    } else {
        s.place(s.source(s.stage, src(half), 3, w, h), 0, 0, k, k, 0.5f);
    }
    const int32_t lt = s.source(s.stage, src(third), 4, w, h);
    if (k < 1) s.place(lt, 0, 0, k, k, 1);
}

void pass(benchmark::State& state, Stage& s, int32_t w, int32_t h, bool fade_runs = false,
          const std::vector<LentFrames*>* lent = nullptr, bool moving = false) {
    state.SetLabel(neRenderSession::KernelName());
    // Flag 8: into the session's own frame, so that no device copy is counted.
    s.session->SetTime(1500000);
    for (int i = 0; i < 3; ++i) {   // warm-up: pictures drawn and premultiplied once
        s.session->PrepareRender(kneRenderNoPresent, s.stage);
        s.session->Render();
    }
    const int64_t touched = s.source_bytes + int64_t(w) * h * 4;
    MemcpyBaseline baseline(touched);
    std::vector<double> copies, ratios;
    int64_t tick = 0;
    for (auto _ : state) {
        if (lent) {
            // New frames arrive between passes, on the sources' side.
            state.PauseTiming();
            for (LentFrames* f : *lent) f->Arrive();
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        // A running fade: its progress moves every pass (within the transition, so it never retires).
        if (fade_runs) s.session->SetTime(1050000 + (tick % 90) * 10000);
        if (moving) s.move(tick);
        ++tick;
        s.session->PrepareRender(kneRenderNoPresent, s.stage);
        s.session->Render();
        const double pass_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        copies.push_back(baseline.copy_ms());
        ratios.push_back(pass_ms / copies.back());
        state.ResumeTiming();
    }
    if (state.iterations() > 0) {
        state.counters["memcpy_ms"] = percentile(copies, 0.5);
        state.counters["x_memcpy"] = percentile(ratios, 0.5);   // of each pass over the copy after it
    }
    state.counters["bytes_touched"] = double(touched);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * touched);
}

void BM_FiveLayers(benchmark::State& state) {
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const Scene scene = Scene(state.range(3));
    Stage s(w, h, int(state.range(2)));
    five_layers(s, w, h, scene);
    pass(state, s, w, h, scene == kKeyed || scene == kKeyedMoving, nullptr, scene >= kScaledMoving);
}

// BM_FiveLayers' moving scenes with sources that lend their frames (LentFrames) instead of having
// them copied in: the pass without the copies, the frames' arrival left out of the time.
void BM_FiveLayersLent(benchmark::State& state) {
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const Scene scene = Scene(state.range(3));
    Stage s(w, h, int(state.range(2)));
    std::vector<LentFrames*> lent;
    five_layers(s, w, h, scene, &lent);
    pass(state, s, w, h, scene == kKeyed || scene == kKeyedMoving, &lent, scene >= kScaledMoving);
}

void BM_KeyedLayer(benchmark::State& state) {
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    Stage s(w, h, int(state.range(2)));
    const std::vector<uint32_t> green = green_screen(w, h);
    int32_t channel = 0;
    s.theater.AddEvent(kneTypeContainer, s.stage, &channel);
    s.source(channel, new LiveFrames(green.data(), w, h), 0, w, h);
    add_key(s, channel, green, w, h);
    pass(state, s, w, h);
}

void BM_FiveLayersScene3D(benchmark::State& state) {
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const bool scene3d = state.range(3) != 0;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("LP_NUM_THREADS", "2", 0);
    Stage s(w, h, int(state.range(2)));
    const auto back = pattern(w, h, 1, false), a = pattern(w, h, 2, false), b = pattern(w, h, 3, false),
               scaled = pattern(w, h, 4, false), half = pattern(w, h, 5, false), third = pattern(w, h, 6, true);
    s.source(s.stage, new nePictureRenderer(back.data(), w, h), -100, w, h);
    int32_t layer = 0, left = 0, right = 0;
    s.theater.AddEvent(kneTypeLayer, s.stage, &layer, 0, 1);
    s.theater.AddEvent(kneTypeContainer, layer, &left);
    s.theater.AddEvent(kneTypeContainer, layer, &right);
    const bool keyed = state.range(3) == 2;
    const std::vector<uint32_t> green = keyed ? green_screen(w, h) : std::vector<uint32_t>();
    s.source(left, new LiveFrames(keyed ? green.data() : a.data(), w, h), 0, w, h);
    if (keyed) add_key(s, left, green, w, h);
    s.source(right, new LiveFrames(b.data(), w, h), 0, w, h);
    s.place(s.source(s.stage, new nePictureRenderer(scaled.data(), w, h), 2, w, h), 0.25f, -0.25f, 0.5f, 0.5f, 1);
    s.place(s.source(s.stage, new nePictureRenderer(half.data(), w, h), 3, w, h), 0, 0, 1, 1, 0.5f);
    s.source(s.stage, new nePictureRenderer(third.data(), w, h), 4, w, h);
    neNuvAssets* nuv = nullptr;
    void* scene = nullptr;
    const int32_t scene_id = s.scenes.NewScene();
    if (scene3d) {
        void* iface = nullptr;
        s.group->QueryInterface(neXINuvAssets::XID(), &iface);
        nuv = static_cast<neNuvAssets*>(static_cast<neXINuvAssets*>(iface));
        if (!nuv || !nuv->Is3DLive()) {
            state.SkipWithError("no 3D");
            if (nuv) nuv->Release();
            return;
        }
        scene = nuv->NewScene();
        if (nuv->LoadSceneFile(scene, NERVA_RSRC "/3d/two_screens.lws", nuv->ObjectHandedness()) != 0) {
            state.SkipWithError("two_screens.lws did not load");
        }
        s.scenes.SetSceneObject(scene_id, scene);
        s.theater.SetInt32Property(layer, kneSceneID, scene_id);
    }
    pass(state, s, w, h);
    state.counters["period_ms"] = 33.3;
    s.scenes.SetSceneObject(scene_id, nullptr);
    if (nuv) {
        delete s.session;   // its 3D state goes before the scene
        s.session = nullptr;
        nuv->DeleteScene(scene);
        nuv->Release();
    }
}

void BM_Memcpy(benchmark::State& state) {
    // The bytes the five-layer pass touches: six full-frame sources read, one frame written.
    const int64_t frame = state.range(0) * state.range(1) * 4, bytes = 7 * frame;
    std::vector<uint8_t> from(size_t(bytes), 1), to(size_t(bytes), 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size_t(bytes));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

}  // namespace

BENCHMARK(BM_FiveLayers)
    ->ArgsProduct({{1280}, {720}, {0, 3}, {kStatic, kMoving, kScaled, kKeyed, kScaledMoving, kKeyedMoving}})
    ->ArgsProduct({{1920}, {1080}, {0, 3}, {kStatic, kMoving, kScaled, kKeyed, kScaledMoving, kKeyedMoving}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FiveLayersLent)
    ->ArgsProduct({{1280}, {720}, {0, 3}, {kMoving, kScaled, kKeyed, kScaledMoving, kKeyedMoving}})
    ->ArgsProduct({{1920}, {1080}, {0, 3}, {kMoving, kScaled, kKeyed, kScaledMoving, kKeyedMoving}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FiveLayersScene3D)
    ->Args({1280, 720, 1, 0})
    ->Args({1280, 720, 1, 1})
    ->Args({1280, 720, 1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_KeyedLayer)->Args({1280, 720, 0})->Args({1920, 1080, 0})->Args({1920, 1080, 3})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

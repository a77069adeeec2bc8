// A player of render ticker tests, the ticker tool and its benchmarks: an engine theater whose aux
// container holds `layers` layers, and a renderer list. Cues render the source event itself.
// By default the layers are solid colours (the first full-frame red, the others smaller, half
// transparent and offset). A StageScene asks for layers that cost what the program's do on air:
// full-frame pictures (a backdrop, a cross-fade or a plain layer, a picture-in-picture at half
// size, a layer at 50 % or chroma keyed, a straight-alpha lower third, more at 50 %), new frames
// every pass as a camera's (copied in premultiplied), scaled, and moving every pass.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ckChromaKey.h"
#include "kaRenderPlayer.h"
#include "neBuffer.h"
#include "neBuiltinRenderers.h"
#include "neChromaKeyAccessor.h"
#include "neKeys.h"
#include "neRenderSession.h"
#include "neRendererList.h"
#include "neTheater.h"
#include "yRecord.h"
#include "yToolArgs.h"

struct StageScene {
    int layers = 5;
    int32_t width = 1280, height = 720;   // the pictures' size (the frame's)
    bool camera = false;                  // every source a new frame every pass
    float scale = 1;                      // every layer's size (the picture-in-picture half of it)
    bool moving = false;                  // every layer's position changes every pass
    bool fade = false;                    // the second layer a cross-fade that runs all along
    bool key = false;                     // the fourth layer a chroma-keyed green screen

    // Takes the tools' scene option at the argument (--layers N, --new-frames, --scale F,
    // --moving, --fade, --key); true when it was one. any: a scene option other than --layers.
    bool Option(yToolArgs& args, bool& any) {
        double k = 0;
        if (args.Option("--layers", layers, 1, 64)) return true;
        if (args.Option("--scale", k, 0.01, 4)) {
            scale = float(k);
            return any = true;
        }
        bool* flag = args.Flag("--new-frames") ? &camera
                     : args.Flag("--moving")   ? &moving
                     : args.Flag("--fade")     ? &fade
                     : args.Flag("--key")      ? &key
                                               : nullptr;
        if (!flag) return false;
        return *flag = any = true;
    }
};

// A camera: every pass a new straight frame (a frame counter drawn into it), copied into the
// buffer premultiplied, in one pass.
class StageFrames : public neRenderer {
public:
    StageFrames(std::vector<uint32_t> px, int32_t w, int32_t h) : neRenderer('stgf'), pixels_(std::move(px)), w_(w), h_(h) {
        neUtils::MakeVideoFormat(w, h, knePremultipliedARGB, format_);
    }
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) override {
        neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
        void* p = nullptr;
        if (!b || b->Width() != w_ || b->Height() != h_ || b->LockPixels(&p) != 0) return -1;
        std::lock_guard<std::mutex> g(mutex_);   // the live and the preview block share a source
        ++frame_;
        for (int32_t y = 0; y < std::min(h_, 8); ++y)
            for (int32_t x = 0; x < std::min(w_, 64); ++x)
                pixels_[size_t(y) * w_ + x] = (frame_ >> (x / 2)) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
        // Copied in bands on the pass's render threads.
        struct Copy {
            uint32_t* to;
            int32_t to_words;
            const uint32_t* from;
            int32_t w;
            std::atomic<bool> opaque{true};
        } copy{static_cast<uint32_t*>(p), b->BytesPerRow() / 4, pixels_.data(), w_};
        settings.Rows(h_, [](const void* ctx, int32_t y0, int32_t y1) {
            auto& c = *const_cast<Copy*>(static_cast<const Copy*>(ctx));
            if (!neUtils::PremultiplyCopy(c.to + int64_t(y0) * c.to_words, c.to_words, c.from + int64_t(y0) * c.w, c.w, c.w,
                                          y1 - y0))
                c.opaque.store(false, std::memory_order_relaxed);
        }, &copy);
        b->SetOpaque(copy.opaque.load(std::memory_order_relaxed));
        b->SetStraightAlpha(false);
        b->SetRendererID(RendererID());
        b->SetSampleNumber(frame_);
        return 0;
    }
    int64_t Frames() {
        std::lock_guard<std::mutex> g(mutex_);
        return frame_;
    }

private:
    std::mutex mutex_;
    std::vector<uint32_t> pixels_;
    int32_t w_, h_;
    int64_t frame_ = 0;
};

class StagePlayer : public kaRenderPlayer {
public:
    explicit StagePlayer(int layers = 1) {
        static const uint32_t colours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
        stage = theater_.CreateAuxContainer();
        for (int i = 0; i < layers; ++i) {
            const int32_t track = 1000 + i;
            list_.InstallRenderer(new neSolidColourRenderer(colours[i % 6]), track, 0);
            int32_t id = 0;
            theater_.AddEvent(kneTypeSource, stage, &id, track, i);
            if (i == 0) continue;
            const float offset = 0.1f * float(i);
            place(id, offset - 0.25f, 0.25f - offset, 0.5f, 0.5f, 0.5f);
        }
    }
    explicit StagePlayer(const StageScene& scene) : scene_(scene) {
        stage = theater_.CreateAuxContainer();
        const int32_t w = std::max(scene.width, int32_t(16)), h = std::max(scene.height, int32_t(16));
        const float k = scene.scale;
        for (int i = 0; i < scene.layers; ++i) {
            if (i == 1 && scene.fade) {
                int32_t layer = 0, out = 0, in = 0;
                theater_.AddEvent(kneTypeContainer, stage, &layer, 0, i);
                theater_.AddEvent(kneTypeContainer, layer, &out);
                theater_.AddEvent(kneTypeContainer, layer, &in);
                place(source(out, pattern(w, h, 2, false), 0), 0, 0, k, k, 1);
                place(source(in, pattern(w, h, 131, false), 0), 0, 0, k, k, 1);   // unlike the other side
                theater_.AddEvent(kneTypeTransition, layer, &fade_);
                const int32_t pair[2] = {out, in};
                theater_.AssociateEvents(fade_, 2, pair);
                theater_.StartAction(fade_, 0, kFadeMicros, 0);
            } else if (i == 3 && scene.key) {
                std::vector<uint32_t> green = pattern(w, h, 7, false);
                for (size_t p = 0; p < green.size(); ++p)
                    if ((p % size_t(w)) < size_t(w) / 3 || (p % size_t(w)) > size_t(w) * 2 / 3) green[p] = 0xFF10C020u;
                neChromaKeyAccessor key;
                key.Create(&theater_, "stage");
                ckParameters params;
                ckChromaKey::Param_Defaults(params);
                // The key colour from the green alone (its left third): the frame's border crosses the
                // picture in the middle, and a mean over it lands off the green.
                ckChromaKey::FindColorForRect(green.data(), w, h, w * 4, 'ARGB', yRect(0, 0, w / 3 - 1, h - 1),
                                              &params.key_cb, &params.key_cr);
                params.active = true;
                key.SetParameters(params);
                int32_t channel = 0, filter = 0;
                theater_.AddEvent(kneTypeContainer, stage, &channel, 0, i);
                place(source(channel, std::move(green), 0), 0, 0, k, k, 1);
                theater_.AddEvent(kneTypeChromaKey, channel, &filter);
                theater_.SetInt32Property(filter, kneChromaKeyID, key.ConfigID());
            } else if (i == 2) {
                place(source(stage, pattern(w, h, 4, false), i), 0.25f, -0.25f, 0.5f * k, 0.5f * k, 1);
            } else {
                const bool third = i == 4;
                place(source(stage, pattern(w, h, uint32_t(i + 1), third), i), 0, 0, k, k, i == 0 || third ? 1.0f : 0.5f);
            }
        }
    }
    ~StagePlayer() override { list_.RemoveAndDeleteAll(); }
    // A still layer over all the others (a title) at its own size in the frame, its lower left
    // corner a twentieth of the frame in from the frame's; the player owns r.
    void AddTopLayer(neRenderer* r) {
        const int32_t track = 1000 + sources_++;
        list_.InstallRenderer(r, track, 0);
        int32_t id = 0, w = 0, h = 0;
        theater_.AddEvent(kneTypeSource, stage, &id, track, 1000);
        if (!r->VideoSize(&w, &h) || w < 1 || h < 1) return;
        const float sw = float(w) / float(scene_.width), sh = float(h) / float(scene_.height);
        set_place(id, sw / 2 + 0.05f - 0.5f, 0.5f - 0.05f - sh / 2, sw, sh, 1);
    }
    neRenderSession* CreateRenderSession(neBufferGroup* group, neOutputDevice* device, neSceneList* scenes,
                                         int32_t flags) override {
        if (!scene_.moving && !scene_.fade) return new neRenderSession(group, device, &theater_, &list_, scenes, flags);
        return new Session(this, group, device, scenes, flags);
    }
    neRendererList* RendererList() override { return &list_; }
    neTheater& Theater() override { return theater_; }
    long CueInAux(int32_t source_event, int64_t, int32_t* render_event) override {
        cues.fetch_add(1);
        *render_event = source_event;
        return 0;
    }
    // New frames the sources made (camera scenes), all sources together.
    int64_t SourceFrames() {
        int64_t n = 0;
        for (StageFrames* f : frames_) n += f->Frames();
        return n;
    }
    // Moves every placed layer to where it is at pass n: a fraction of a pixel more each pass
    // (0.37 px across, 0.23 px down), back after 64 passes.
    void Move(int64_t n) {
        const float f = float(n % 64);
        for (const Placed& p : placed_)
            set_place(p.id, p.cx + f * 0.37f / float(scene_.width), p.cy + f * 0.23f / float(scene_.height), p.sw, p.sh,
                      p.opacity);
    }
    int32_t stage = 0;
    std::atomic<int> cues{0};

private:
    static constexpr int64_t kFadeMicros = 3000000;   // one cross-fade, run again and again

    // Moves the layers and runs the fade on before each live pass (the live block's session alone,
    // the first one made, so that a preview block does not move them too).
    class Session : public neRenderSession {
    public:
        Session(StagePlayer* player, neBufferGroup* group, neOutputDevice* device, neSceneList* scenes, int32_t flags)
            : neRenderSession(group, device, &player->theater_, &player->list_, scenes, flags), player_(player),
              leads_(player->sessions_.fetch_add(1) == 0) {}
        long PrepareRender(int32_t render_flags, int32_t event_id) override {
            if (leads_) {
                if (player_->scene_.moving) player_->Move(passes_);
                if (player_->fade_) {   // a running fade: its progress moves every pass, it never ends
                    const int64_t start = Time() - (passes_ % 90) * kFadeMicros / 90;
                    player_->theater_.StartAction(player_->fade_, start ? start : -1, kFadeMicros, 0);   // 0: not started
                }
                ++passes_;
            }
            return neRenderSession::PrepareRender(render_flags, event_id);
        }

    private:
        StagePlayer* player_;
        bool leads_;
        int64_t passes_ = 0;
    };

    struct Placed {
        int32_t id;
        float cx, cy, sw, sh, opacity;
    };

    static std::vector<uint32_t> pattern(int32_t w, int32_t h, uint32_t seed, bool lower_third) {
        std::vector<uint32_t> px(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t r = (x * 255 / w + seed) & 255, g = (y * 255 / h + seed * 3) & 255, b = (x ^ y ^ seed) & 255;
                const uint32_t a = !lower_third ? 255 : (y > h * 3 / 4 ? 220 : 0);
                px[size_t(y) * w + x] = a << 24 | r << 16 | g << 8 | b;
            }
        return px;
    }
    int32_t source(int32_t parent, std::vector<uint32_t> px, int32_t z) {
        const int32_t track = 1000 + sources_++;
        const int32_t w = std::max(scene_.width, int32_t(16)), h = std::max(scene_.height, int32_t(16));
        neRenderer* r = nullptr;
        if (scene_.camera) {
            frames_.push_back(new StageFrames(std::move(px), w, h));
            r = frames_.back();
        } else {
            r = new nePictureRenderer(px.data(), w, h);   // premultiplied once, then cached
        }
        list_.InstallRenderer(r, track, 0);
        int32_t id = 0;
        theater_.AddEvent(kneTypeSource, parent, &id, track, z);
        return id;
    }
    void place(int32_t id, float cx, float cy, float sw, float sh, float opacity) {
        placed_.push_back({id, cx, cy, sw, sh, opacity});
        set_place(id, cx, cy, sw, sh, opacity);
    }
    void set_place(int32_t id, float cx, float cy, float sw, float sh, float opacity) {
        yAutoCriticalWrite lock(&theater_.Lock());
        yRecord* e = theater_.GetEvent(id);
        e->SetFloatPoint(knePosActualCentre, yFloatPoint(cx, cy));
        e->SetFloatPoint(knePosActualSize, yFloatPoint(sw, sh));
        e->SetFloat(knePosOpacity, opacity);
    }

    StageScene scene_{};
    neTheater theater_;
    neRendererList list_;
    std::vector<StageFrames*> frames_;
    std::vector<Placed> placed_;
    std::atomic<int> sessions_{0};
    int32_t fade_ = 0, sources_ = 0;
};

// Render session: the draw-list walk (PrepareRender) and the banded composite (Render).
// Locks, outermost first: the theater's (PrepareRender), the renderer list's (inside list calls),
// the workers' job mutex (Render only, never with the others held).
#include "neRenderSession.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ckChromaKey.h"
#include "neAudioDevice.h"
#include "neAudioMixer.h"
#include "neBuffer.h"
#include "neBuiltinRenderers.h"
#include "neCompositor.h"
#include "neEventAccessor.h"
#include "neKeys.h"
#include "neMovieRenderers.h"
#include "neNuvAssets.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRenderer.h"
#include "neRendererList.h"
#include "neSceneList.h"
#include "neTheater.h"
#include "yRecord.h"
#include "yTime.h"
#include "nuObjectManager.h"
#include "nuScene.h"

namespace {
constexpr long kMaxScratch = 8;
constexpr int64_t kMaxSolidPixels = 4096;   // pictures up to this size are checked for one colour
constexpr int64_t kBuildMicros = 500000;   // build in and out last half a second
constexpr float kMaxPlacement = 64.0f;     // frames: larger centres and sizes are clamped
constexpr double kTiltLimit = 85.0;        // degrees about x or y

float finite_or(float v, float def) { return std::isfinite(v) ? v : def; }
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

constexpr long kSceneScreens = 6;   // screen slots of a 3D scene

struct Placement {
    bool set = false;
    float cx = 0, cy = 0, w = 1, h = 1;
    float rz = 0, rx = 0, ry = 0;
    yRect crop;
    float opacity = 1;
    int32_t mode = 3;
    int32_t border = 0;
    yRect build;                 // in dir, out dir, in effects, out effects
    int64_t action_start = 0;
};

Placement read_placement(const yRecord& e, const Placement& outer) {
    Placement p = outer;
    p.set = true;
    yFloatPoint c = e.AsFloatPoint(knePosActualCentre), s = e.AsFloatPoint(knePosActualSize);
    p.cx = clampf(finite_or(c.x, 0), -kMaxPlacement, kMaxPlacement);
    p.cy = clampf(finite_or(c.y, 0), -kMaxPlacement, kMaxPlacement);
    p.w = clampf(finite_or(s.x, 0), 0, kMaxPlacement);
    p.h = clampf(finite_or(s.y, 0), 0, kMaxPlacement);
    yFloatPoint r = e.AsFloatPoint(knePosRotation);
    p.rx = clampf(finite_or(r.x, 0), -float(kTiltLimit), float(kTiltLimit));
    p.ry = clampf(finite_or(r.y, 0), -float(kTiltLimit), float(kTiltLimit));
    p.rz = std::fmod(finite_or(e.AsFloat(knePosRotationZ, 0), 0), 360.0f);
    p.crop = e.AsRect(knePosCrop);
    p.opacity = clampf(finite_or(e.AsFloat(knePosOpacity, 1), 1), 0, 1);
    p.mode = e.AsInt32(knePosDrawMode, 3);
    p.border = e.AsInt32(kneBorder, 0);
    p.build = e.AsRect(kneBuildInOut);
    p.action_start = e.AsInt64(kneActionTime, 0);
    return p;
}

// Effects of a build (2 fade, 4 spin, 8 scale, 16 ease; direction flags as the nudge flags) at
// progress q (1: fully in place).
void apply_build(Placement& p, long dir, long fx, float q) {
    if (fx & 16) q = q * q * (3 - 2 * q);
    if (fx & 2) p.opacity *= q;
    if (fx & 4) p.rz += (1 - q) * 360.0f;
    if (fx & 8) {
        p.w *= q;
        p.h *= q;
    }
    // Slides start just beyond the named edge (the picture wholly outside) and end in place.
    const float away = 1 - q;
    if (dir & kneNudgeLeft) p.cx -= away * (0.5f + p.w / 2 + p.cx);
    if (dir & kneNudgeRight) p.cx += away * (0.5f + p.w / 2 - p.cx);
    if (dir & kneNudgeTop) p.cy -= away * (0.5f + p.h / 2 + p.cy);
    if (dir & kneNudgeBottom) p.cy += away * (0.5f + p.h / 2 - p.cy);
}

// Back to front by z-order, stable by child order (order breaks ties; std::sort allocates nothing).
template <class Children>
void sort_children(Children& kids) {
    std::sort(kids.begin(), kids.end(), [](const auto& a, const auto& b) { return a.z != b.z ? a.z < b.z : a.order < b.order; });
}

bool invert3(const double a[9], double out[9]) {
    const double c0 = a[4] * a[8] - a[5] * a[7], c1 = a[5] * a[6] - a[3] * a[8], c2 = a[3] * a[7] - a[4] * a[6];
    const double det = a[0] * c0 + a[1] * c1 + a[2] * c2;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    const double k = 1.0 / det;
    out[0] = c0 * k;
    out[1] = (a[2] * a[7] - a[1] * a[8]) * k;
    out[2] = (a[1] * a[5] - a[2] * a[4]) * k;
    out[3] = c1 * k;
    out[4] = (a[0] * a[8] - a[2] * a[6]) * k;
    out[5] = (a[2] * a[3] - a[0] * a[5]) * k;
    out[6] = c2 * k;
    out[7] = (a[1] * a[6] - a[0] * a[7]) * k;
    out[8] = (a[0] * a[4] - a[1] * a[3]) * k;
    return true;
}

void mul3(const double a[9], const double b[9], double out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

// Builds the quad op of a source view placed by p on a W x H frame. False when nothing shows.
bool make_quad(const neSourceView& src, const Placement& p, int32_t W, int32_t H, neQuadOp& q) {
    if (!src.pixels || src.width < 1 || src.height < 1) return false;
    float cl = float(std::max<long>(0, p.crop.left)), ct = float(std::max<long>(0, p.crop.top));
    float cr = float(src.width) - float(std::max<long>(0, p.crop.right));
    float cb = float(src.height) - float(std::max<long>(0, p.crop.bottom));
    if (cr - cl < 0.5f || cb - ct < 0.5f) return false;
    const float opacity = clampf(p.opacity, 0, 1);
    if (opacity <= 0 || p.w <= 0 || p.h <= 0) return false;
    q.src = src;
    q.crop_l = cl;
    q.crop_t = ct;
    q.crop_r = cr;
    q.crop_b = cb;
    q.opacity = uint32_t(opacity * 255.0f + 0.5f);
    q.tile = p.mode == 2;
    // Source (u, v) -> local (x, y) centred, in destination pixels.
    const double hw = p.w * W / 2.0, hh = p.h * H / 2.0;
    const double sx = hw / ((cr - cl) / 2.0), sy = hh / ((cb - ct) / 2.0);
    const double uc = (cl + cr) / 2.0, vc = (ct + cb) / 2.0;
    const double S[9] = {sx, 0, -uc * sx, 0, sy, -vc * sy, 0, 0, 1};
    // Rotation: z in the frame's plane, then tilt about y and x, seen from f pixels away.
    const double az = p.rz * M_PI / 180.0, ax = p.rx * M_PI / 180.0, ay = p.ry * M_PI / 180.0;
    const double cz = std::cos(az), snz = std::sin(az), cx = std::cos(ax), sxn = std::sin(ax), cy = std::cos(ay),
                 sy2 = std::sin(ay);
    // R = Rx * Ry * Rz; only its first two columns matter (the quad lies at z = 0).
    const double rz0[3] = {cz, snz, 0}, rz1[3] = {-snz, cz, 0};
    auto rot = [&](const double v[3], double o[3]) {
        const double y1x = cy * v[0] + sy2 * v[2], y1z = -sy2 * v[0] + cy * v[2];
        o[0] = y1x;
        o[1] = cx * v[1] - sxn * y1z;
        o[2] = sxn * v[1] + cx * y1z;
    };
    double c0[3], c1[3];
    rot(rz0, c0);
    rot(rz1, c1);
    const double f = 2.0 * std::max(W, H);
    const double px = (0.5 + p.cx) * W, py = (0.5 + p.cy) * H;
    const double Hm[9] = {f * c0[0] + px * c0[2], f * c1[0] + px * c1[2], px * f,
                          f * c0[1] + py * c0[2], f * c1[1] + py * c1[2], py * f,
                          c0[2],                  c1[2],                  f};
    double F[9];
    mul3(Hm, S, F);
    if (!invert3(F, q.m)) return false;
    // Homogeneous scale: w = 1 for a flat (affine) placement, so the fast paths can see it.
    if (std::fabs(q.m[8]) > 1e-12) {
        const double k = 1.0 / q.m[8];
        for (double& v : q.m) v *= k;
        // Exactly 1 (x * (1 / x) may miss it by an ulp), so the affine paths see a flat placement.
        if (q.m[6] == 0.0 && q.m[7] == 0.0) q.m[8] = 1.0;
    }
    // Destination box: the projected corners (the whole frame when tiling).
    double minx = 1e18, miny = 1e18, maxx = -1e18, maxy = -1e18;
    const double corners[4][2] = {{cl, ct}, {cr, ct}, {cr, cb}, {cl, cb}};
    for (auto& c : corners) {
        const double X = F[0] * c[0] + F[1] * c[1] + F[2], Y = F[3] * c[0] + F[4] * c[1] + F[5],
                     Z = F[6] * c[0] + F[7] * c[1] + F[8];
        if (!(Z > 1e-6)) return false;
        minx = std::min(minx, X / Z);
        maxx = std::max(maxx, X / Z);
        miny = std::min(miny, Y / Z);
        maxy = std::max(maxy, Y / Z);
    }
    if (q.tile) {
        minx = miny = 0;
        maxx = W;
        maxy = H;
    }
    q.x0 = int32_t(std::max(0.0, std::floor(minx)));
    q.y0 = int32_t(std::max(0.0, std::floor(miny)));
    q.x1 = int32_t(std::min(double(W), std::ceil(maxx)));
    q.y1 = int32_t(std::min(double(H), std::ceil(maxy)));
    if (q.x0 >= q.x1 || q.y0 >= q.y1) return false;
    // Integer translation at scale 1, untiled: the fast row path.
    q.translate = false;
    const double tx = -q.m[2] + 0.0, ty = -q.m[5] + 0.0;
    if (!q.tile && std::fabs(q.m[0] - 1) < 1e-9 && std::fabs(q.m[4] - 1) < 1e-9 && std::fabs(q.m[1]) < 1e-9 &&
        std::fabs(q.m[3]) < 1e-9 && std::fabs(q.m[6]) < 1e-12 && std::fabs(q.m[7]) < 1e-12 &&
        std::fabs(q.m[8] - 1) < 1e-9 && std::fabs(tx - std::round(tx)) < 1e-6 && std::fabs(ty - std::round(ty)) < 1e-6) {
        q.tx = int32_t(std::round(tx));
        q.ty = int32_t(std::round(ty));
        // Clip the box to the visible source region.
        q.x0 = std::max<int32_t>(q.x0, int32_t(cl) + q.tx);
        q.x1 = std::min<int32_t>(q.x1, int32_t(cr) + q.tx);
        q.y0 = std::max<int32_t>(q.y0, int32_t(ct) + q.ty);
        q.y1 = std::min<int32_t>(q.y1, int32_t(cb) + q.ty);
        q.translate = cl == std::floor(cl) && cr == std::floor(cr) && ct == std::floor(ct) && cb == std::floor(cb);
        if (q.x0 >= q.x1 || q.y0 >= q.y1) return false;
    }
    return true;
}

// The sample a source's renderer draws at now: its local time in the renderer's timescale, else in
// theater units. Rounded to the nearest unit: tick times are whole microseconds, so a frame's own
// time (1/30 s at 30 fps) may come out a hair early, and truncating showed the frame before.
// Media that has a length and has played to its end (*ended) is held on its last unit, which a
// renderer seeking afresh still finds.
int64_t picture_sample(const yRecord* event, neRenderer* r, int64_t now, int64_t scale, bool* ended) {
    int64_t first = 0, second = 0;
    const int64_t ts = r->Timescale();
    bool past = false;
    if (event)
        neTheaterPatron::GetLocalTime(now, event, event->AsInt32(kneActionFlags, 0), scale, ts > 0 ? ts : scale,
                                      ts > 0 ? r->Duration() : 0, &first, &second, &past);
    *ended = past && r->Duration() > 0;
    if (*ended) return ts > 0 && scale > 0 ? int64_t((__int128(second) * ts + scale - 1) / scale) - 1 : second - 1;
    return ts > 0 && scale > 0 ? int64_t((__int128(second) * ts + scale / 2) / scale) : second;
}

// The 48 kHz frame an audible source is heard from at now; *ended when it has played to its end
// and is silent.
int64_t sound_sample(const yRecord& e, neRenderer* r, int64_t now, int64_t scale, bool* ended) {
    const int64_t ts = r->Timescale();
    int64_t first = 0, second = 0;
    bool past = false;
    neTheaterPatron::GetLocalTime(now, &e, e.AsInt32(kneActionFlags, 0), scale, ts > 0 ? ts : scale,
                                  ts > 0 ? r->Duration() : 0, &first, &second, &past);
    *ended = past && r->Duration() > 0;
    return int64_t(__int128(second) * kneAudioRate / scale);
}
}  // namespace

// Everything a session keeps between passes.
struct neCompositor {
    struct Slot {
        int32_t track = 0;
        std::unique_ptr<neBuffer> buffer;
        std::unique_ptr<neBuffer> keyed;
        uint64_t premultiplied_at = ~0ull;   // write count when last premultiplied
        uint64_t keyed_at = ~0ull;           // source write count keyed last
        ckParameters keyed_with;
        std::unique_ptr<ckKeyTable> key_table;   // made when keying starts, rebuilt on a change
        // The keyed picture's rows: keyed in the row pass as quads reach them, or all at once.
        std::unique_ptr<neRowKey> row_key;
        bool keyed_whole = false;
        int64_t pass = -1;
        int64_t last_used = 0;
        bool drawn = false;
        bool has_content = false;            // the buffer holds a picture of its renderer
        bool opaque = false;                 // every pixel opaque (seen when premultiplying)
        bool solid = false;                  // a small picture of one colour: filled, not sampled
        uint32_t colour = 0;
        // Box-filtered halvings of the drawn picture (level 1 is half size), made on demand.
        std::vector<std::unique_ptr<neBuffer>> mips;
        const neBuffer* mip_source = nullptr;
        uint64_t mip_at = ~0ull;
        long mip_levels = 0;                 // levels valid for mip_source at mip_at
    };
    struct Child {
        int32_t id;
        int32_t z;
        long order;
    };
    struct Walk {
        int64_t now = 0;
        int32_t flags = 0;
        int32_t W = 0, H = 0;
        long stack = 0;                      // targets pushed
        float out_progress = -1;             // on an outgoing side: the transition's progress
        const ckParameters* key = nullptr;
        int32_t key_filter_track = 0;
        int32_t key_config = 0;   // the keying configuration's record id ('rcid')
        neAudioGain gain;                    // audio: settings on the path x transition sides
    };
    // An audible track of an audio session: its block, rendered once a pass.
    struct AudioSlot {
        int32_t track = 0;
        neBuffer block;
        int64_t next_sample = -1;            // where the chain continues
        int64_t last_start = -1;             // local sample of the last block rendered
        neAudioGain prev, acc;               // gain of the previous block, summed gain this pass
        int64_t pass = -1;
        int64_t last_used = 0;
        bool rendered = false;               // holds this pass's block
        bool heard = false;                  // was mixed in the previous pass
    };

    neTheater* theater = nullptr;
    neRendererList* list = nullptr;
    std::vector<Slot> slots;
    std::vector<neOp> ops;
    std::vector<std::unique_ptr<neBuffer>> scratch;
    std::vector<neTarget> scratch_targets;
    std::vector<std::vector<Child>> children_pool;   // one per depth
    std::vector<std::vector<int32_t>> assoc_pool;    // one per depth
    std::vector<int32_t> link_path;
    std::vector<int32_t> followed;                    // placeholders followed this pass
    static constexpr long kMaxFollowed = 4096;
    neBuffer own_frame;                               // flag 8 and deviceless passes
    // 3D scene layers: the group's 3D assets (one reference) and each layer's drawn frame.
    neSceneList* scenes = nullptr;
    neNuvAssets* nuv = nullptr;
    struct SceneSlot {
        int32_t layer = 0;
        std::unique_ptr<neBuffer> frame;
        int64_t last_used = 0;
    };
    std::vector<SceneSlot> scene_slots;
    struct TransitionScene {
        int32_t transition = 0;
        nuScene* a = nullptr;
        nuScene* b = nullptr;
        nuScene* carriers = nullptr;
        nuScene* scene = nullptr;   // made on the group's managers, deleted under its lock
        nuScene* copies[2] = {};    // the sides' copies the sub-scene transition pins and draws
        int64_t last_used = 0;
    };
    std::vector<TransitionScene> transition_scenes;
    // Deletes a transition scene's made scene and side copies (the group's lock is taken there).
    void delete_transition_scene(TransitionScene& x) {
        nuv->DeleteScene(x.scene);
        nuv->DeleteScene(x.copies[0]);
        nuv->DeleteScene(x.copies[1]);
        x.scene = x.copies[0] = x.copies[1] = nullptr;
    }
    bool draw_scene_layer(const yRecord& e, Walk& w, const Placement& outer, long depth);
    bool draw_scene_transition(const yRecord& t, const int32_t* ids, long n, float p, Walk& w, long depth,
                               float opacity);
    // What a channel gives its screen: its picture, its obj_* settings (the channel's record when
    // it carries one of those keys) and its border picture ('nuBD').
    struct Screen {
        const neBuffer* picture = nullptr;   // the source's picture, or its keyed copy
        bool opaque = false;                 // every pixel of picture opaque
        const yRecord* settings = nullptr;
        const Slot* border = nullptr;
        int32_t border_id = 0;
    };
    long channel_pictures(const yRecord& e, Walk& w, long depth, Screen* out, long max);
    // The key in effect for a source drawn below top: the nearest container from the source up to
    // top with an active chroma key child, else the one the walk carries. Points w at it (key holds
    // its parameters); restore w's key fields after use.
    void key_below(const yRecord& source, const yRecord& top, ckParameters& key, Walk& w);
    void upload_picture(neNuvAssets::Hold& hold, const Screen& screen, long sub_id, long slot);
    neBuffer* scene_frame(int32_t owner, Walk& w);
    void draw_scene_frame(neBuffer& f, Walk& w, float opacity);
    const yRecord* scene_side(int32_t id, nuScene** scene);
    void drop_transition_scenes(bool all);
    const yRecord* channel_source(const yRecord& channel, long depth);
    int32_t scratch_w = 640, scratch_h = 360;
    int64_t pass = 0;
    bool prepared = false;
    int32_t prepared_flags = 0;
    int32_t prepared_w = 0, prepared_h = 0;
    std::atomic<int64_t> passes{0}, prepare_micros{0}, render_micros{0}, renderer_calls{0}, retired{0};
    std::atomic<int64_t> audio_resyncs{0};

    // Audio sessions (the device is an audio device).
    bool audio = false;
    std::vector<std::unique_ptr<AudioSlot>> audio_slots;
    std::unique_ptr<neAudioMixer> mixer;
    struct TrackLevel {
        int32_t track;
        float left, right;
    };
    std::vector<TrackLevel> levels_track;
    AudioSlot* audio_slot_for(int32_t track);
    void audio_source(const yRecord& e, Walk& w);
    void mix_audio();

    // Workers: each takes a band of the same op list.
    std::vector<std::thread> workers;
    std::mutex job_lock;
    std::condition_variable job_cv, done_cv;
    uint64_t job_serial = 0;
    long jobs_left = 0;
    bool stopping = false;
    // The job: fn on rows [y0, y1) of rows, one band per worker plus the caller.
    using JobFn = void (*)(neCompositor& c, const void* ctx, int32_t y0, int32_t y1);
    JobFn job_fn = nullptr;
    const void* job_ctx = nullptr;
    int32_t job_rows = 0;
    bool job_fill = true;
    void parallel_rows(int32_t rows, JobFn fn, const void* ctx);

    ~neCompositor() {
        stop_workers();
        drop_transition_scenes(true);
        if (nuv) nuv->Release();
    }

    void stop_workers() {
        {
            std::lock_guard<std::mutex> g(job_lock);
            stopping = true;
        }
        job_cv.notify_all();
        for (auto& t : workers) t.join();
        workers.clear();
    }

    Slot* slot_for(int32_t track) {
        for (auto& s : slots)
            if (s.track == track) return &s;
        slots.emplace_back();
        Slot& s = slots.back();
        s.track = track;
        s.buffer.reset(new neBuffer());
        return &s;
    }

    // Pools made once at their full depth: a reference into them stays valid during the walk.
    static constexpr long kPoolDepth = neTheater::kMaxEventDepth + 8;
    std::vector<Child>& children_at(long depth) { return children_pool[size_t(std::min(depth, kPoolDepth - 1))]; }
    std::vector<int32_t>& assoc_at(long depth) { return assoc_pool[size_t(std::min(depth, kPoolDepth - 1))]; }

    // Renders a track's renderer once per pass into its slot; the slot, null when not drawable.
    Slot* render_track(int32_t track, const yRecord* event, Walk& w);
    // The movies a pass over drawn at now would draw, each sent to its sample and waited for (at
    // most its exact wait) with no theater lock held: the movies of a flag-8 pass are ready when
    // its walk asks for them under the read lock. Sources under the event's containers, followed
    // through placeholders, at most kMaxPrerolls of them.
    struct Preroll {
        neMovieTrackRenderer* renderer;   // one reference
        int64_t sample;
    };
    static constexpr size_t kMaxPrerolls = 64;
    std::vector<Preroll> prerolls;
    // Movies found asleep by the walk (one reference each): woken once the read lock is let go, as
    // starting a decoder (opening the file, the first frame) must not hold the lock; they draw
    // from a later pass. Not for a flag-8 pass whose caller holds the lock (defer_wakes false):
    // that one wakes them where it finds them, as it always did.
    std::vector<neMovieTrackRenderer*> to_wake;
    bool defer_wakes = true;
    // Whether r is a movie asleep, now listed in to_wake.
    bool wake_later(neRenderer* r);
    void wake_listed();
    void preroll(int32_t drawn, int64_t now);
    void collect_prerolls(const yRecord& e, int64_t now, long depth);
    void stamp_tree(const yRecord& e, long depth);
    void draw_event(int32_t id, Walk& w, const Placement& place, long depth, bool wrapper_mode);
    void draw_container(const yRecord& e, Walk& w, const Placement& place, long depth);
    void draw_transition(const yRecord& t, const std::vector<int32_t>& assoc, bool whole, Walk& w,
                         const Placement& place, long depth);
    void draw_side(int32_t container, bool outgoing, Walk& w, const Placement& place, long depth);
    void draw_source(const yRecord& e, Walk& w, const Placement& place);
    // A visible chroma key event c whose configuration is active: its parameters into key (values
    // the configuration lacks stay as key has them) and w pointed at it. False otherwise.
    bool take_key(const yRecord& c, ckParameters& key, Walk& w);
    // The slot's picture keyed with w's key: the slot's keyed copy, whose rows are keyed as the row
    // pass reaches them (key_all keys the rest); null without an active key. Fills a pending frame
    // request of the key's filter first.
    neBuffer* keyed_picture(Slot& s, Walk& w);
    // Keys every row of the slot's keyed copy not keyed yet, on the render threads.
    void key_all(Slot& s);
    // Level k of the slot's halvings of src (made or refreshed when src changed); null when the
    // picture cannot be halved that often.
    const neBuffer* mip(Slot& s, const neBuffer& src, long k);
    // The type-3 child of a container with two associated events that are its children; 0 none.
    int32_t layer_transition(const yRecord& e, std::vector<int32_t>& assoc);
    bool push(Walk& w) {
        if (w.stack >= kMaxScratch) return false;
        neOp op{};
        op.kind = neOp::kPush;
        op.scratch = int32_t(w.stack);
        ops.push_back(op);
        ++w.stack;
        return true;
    }
    void ensure_scratch(long n, int32_t W, int32_t H);
    // Sides of a blend that are one full-frame picture at scale 1 are read in place; the scratch
    // frames are numbered by depth again. The deepest stack.
    long fold_direct_sides(int32_t W, int32_t H);
    std::vector<long> fold_stack;
    std::vector<neOp> fold_out;
    void run(const neTarget& frame);
};

long neCompositor::fold_direct_sides(int32_t W, int32_t H) {
    auto direct = [&](const neOp& op) {
        const neQuadOp& q = op.quad;
        return op.kind == neOp::kQuad && !q.key && q.translate && q.opacity >= 255 && q.tx == 0 && q.ty == 0 && q.x0 == 0 &&
               q.y0 == 0 && q.x1 == W && q.y1 == H;
    };
    // Mark: for each blend, its two pushes; a side of exactly one direct quad is folded.
    fold_stack.clear();
    for (size_t i = 0; i < ops.size(); ++i) {
        neOp& op = ops[i];
        if (op.kind == neOp::kPush) {
            fold_stack.push_back(long(i));
        } else if (op.kind == neOp::kBlend && fold_stack.size() >= 2) {
            const long pb = fold_stack.back();
            fold_stack.pop_back();
            const long pa = fold_stack.back();
            fold_stack.pop_back();
            if (pb - pa == 2 && direct(ops[size_t(pa + 1)])) {
                op.blend.a_direct = true;
                op.blend.a_src = ops[size_t(pa + 1)].quad.src;
                ops[size_t(pa)].scratch = -1;       // dropped with its quad
                ops[size_t(pa + 1)].scratch = -1;
            }
            if (long(i) - pb == 2 && direct(ops[size_t(pb + 1)])) {
                op.blend.b_direct = true;
                op.blend.b_src = ops[size_t(pb + 1)].quad.src;
                ops[size_t(pb)].scratch = -1;
                ops[size_t(pb + 1)].scratch = -1;
            }
        }
    }
    // Rewrite without the dropped operations, numbering scratch frames by depth.
    fold_out.clear();
    long depth = 0, deepest = 0;
    for (const neOp& op : ops) {
        if (op.scratch == -1) continue;
        fold_out.push_back(op);
        neOp& o = fold_out.back();
        if (o.kind == neOp::kPush) {
            o.scratch = int32_t(depth++);
            deepest = std::max(deepest, depth);
        } else if (o.kind == neOp::kBlend) {
            depth -= long(!o.blend.a_direct) + long(!o.blend.b_direct);
        }
    }
    ops.swap(fold_out);
    return deepest;
}

void neCompositor::ensure_scratch(long n, int32_t W, int32_t H) {
    while (long(scratch.size()) < n) scratch.emplace_back(new neBuffer());
    scratch_targets.resize(scratch.size());
    for (size_t i = 0; i < scratch.size(); ++i) {
        neBuffer& b = *scratch[i];
        if (b.Width() != W || b.Height() != H || b.Capacity() == 0) {
            foMediaRecord f;
            neUtils::MakeVideoFormat(W, H, knePremultipliedARGB, f);
            b.SetFormat(f);
        }
        scratch_targets[i] = {b.MutablePixels(), W, H, b.BytesPerRow() / 4};
    }
}

neCompositor::Slot* neCompositor::render_track(int32_t track, const yRecord* event, Walk& w) {
    Slot* s = slot_for(track);
    if (s->pass == pass) return s->drawn ? s : nullptr;
    s->pass = pass;
    s->drawn = false;
    s->last_used = pass;
    neRenderer* r = nullptr;
    if (!list || !list->BorrowRenderer(track, &r) || !r) return nullptr;
    // What is drawn is awake (a no-op for an awake renderer; see the README on who wakes); a movie
    // asleep is woken after the walk.
    if (wake_later(r)) {
        list->ReturnRenderer(track);
        return nullptr;
    }
    r->Wake();
    int32_t fw = 0, fh = 0;
    if (r->VideoSize(&fw, &fh) && fw >= 1 && fh >= 1 && fw <= kneMaxFrameSide && fh <= kneMaxFrameSide) {
        neBuffer& b = *s->buffer;
        if (b.Width() != fw || b.Height() != fh || b.Capacity() == 0) {
            foMediaRecord bf;
            neUtils::MakeVideoFormat(fw, fh, 0, bf);
            b.SetFormat(bf);
            s->premultiplied_at = ~0ull;
            s->keyed_at = ~0ull;
            s->has_content = false;
        }
        if (b.RendererID() != r->RendererID()) {
            // Another renderer's buffer (a track reinstalled): nothing of it is ours.
            b.SetRendererID(r->RendererID());
            b.SetSampleNumber(-1);
            s->has_content = false;
        }
        // Media that has played to its end: hidden, or held on its last frame.
        bool ended = false;
        const int64_t sample = picture_sample(event, r, w.now, theater->TimeScale(), &ended);
        if (ended && neTheaterPatron::EndAction(event) == kneEndHide) {
            list->ReturnRenderer(track);
            return nullptr;
        }
        neRenderPlug plug;
        plug.buffer = &b;
        plug.description = &b;
        plug.event = event;
        neRenderSettings rs;
        rs.sample_number = sample;
        rs.time = w.now;
        rs.flags = w.flags;
        rs.runner = this;
        rs.run_rows = [](void* runner, int32_t rows, neRenderSettings::RowsFn fn, const void* ctx) {
            struct Job {
                neRenderSettings::RowsFn fn;
                const void* ctx;
            } job{fn, ctx};
            static_cast<neCompositor*>(runner)->parallel_rows(
                rows, [](neCompositor&, const void* c, int32_t y0, int32_t y1) {
                    const Job& j = *static_cast<const Job*>(c);
                    j.fn(j.ctx, y0, y1);
                }, &job);
        };
        const uint64_t before = b.WriteCount();
        const long res = r->RenderToBuffer(&plug, 1, rs);
        renderer_calls.fetch_add(1, std::memory_order_relaxed);
        // A renderer that changed size during the call drew nothing usable this pass.
        int32_t aw = 0, ah = 0;
        const bool same_size = r->VideoSize(&aw, &ah) && aw == b.Width() && ah == b.Height();
        const bool fresh = res >= 0 && same_size && b.WriteCount() != before;
        if (fresh) {
            s->has_content = true;
            // Unknown until premultiplied here, unless the renderer premultiplied it and saw it.
            s->opaque = !b.IsStraightAlpha() && b.IsOpaque();
        }
        if (!same_size) s->has_content = false;
        s->drawn = res >= 0 && same_size && s->has_content;
        // A borrowed frame is premultiplied already (and never written here).
        if (s->drawn && b.WriteCount() != before && !b.IsBorrowing() &&
            (b.IsStraightAlpha() || (r->BufferFlags() & kneBufferStraight))) {
            // Premultiplied on every render thread, rows split like a composite.
            struct PremultiplyJob {
                neBuffer* buffer;
                std::atomic<bool> opaque{true};
            } job;
            job.buffer = &b;
            parallel_rows(b.Height(),
                          [](neCompositor&, const void* ctx, int32_t y0, int32_t y1) {
                              auto& j = *const_cast<PremultiplyJob*>(static_cast<const PremultiplyJob*>(ctx));
                              const int32_t row = j.buffer->BytesPerRow() / 4;
                              if (!nePremultiplyRows(j.buffer->MutablePixels() + int64_t(y0) * row, j.buffer->Width(),
                                                     y1 - y0, row))
                                  j.opaque.store(false, std::memory_order_relaxed);
                          },
                          &job);
            s->opaque = job.opaque.load(std::memory_order_relaxed);
            b.SetStraightAlpha(false);
            s->premultiplied_at = b.WriteCount();
        }
        if (fresh && s->drawn) {
            // Solid colours (a 16 x 16 colour picture scaled to the frame) are filled.
            s->solid = neIsOneColour(b.Pixels(), b.Width(), b.Height(), b.BytesPerRow() / 4, kMaxSolidPixels, &s->colour);
            if (s->solid && (s->colour >> 24) == 255) s->opaque = true;
        }
    }
    list->ReturnRenderer(track);
    return s->drawn ? s : nullptr;
}

void neCompositor::stamp_tree(const yRecord& e, long depth) {
    // Invisible branches still keep their renderers alive.
    if (depth > neTheater::kMaxEventDepth) return;
    if (e.AsInt32(kneEventType, 0) == kneTypeSource && list) list->Stamp(e.AsInt32(kneSourceID, 0));
    yRecordIterator it(e);
    for (it.Init(); it(); it.Next())
        if (theater->IsEvent(it())) stamp_tree(*it(), depth + 1);
}

void neCompositor::preroll(int32_t drawn, int64_t now) {
    prerolls.clear();
    followed.clear();
    {
        yAutoCriticalRead r(&theater->Lock());
        if (const yRecord* e = theater->GetEvent(drawn)) collect_prerolls(*e, now, 0);
    }
    followed.clear();
    for (const Preroll& p : prerolls) {
        p.renderer->Wake();
        p.renderer->Preroll(p.sample);
        p.renderer->Release();
    }
    prerolls.clear();
}

bool neCompositor::wake_later(neRenderer* r) {
    if (!defer_wakes) return false;
    auto* movie = dynamic_cast<neMovieTrackRenderer*>(r);
    if (!movie || movie->IsAwake()) return false;
    if (to_wake.size() < kMaxPrerolls && std::find(to_wake.begin(), to_wake.end(), movie) == to_wake.end()) {
        movie->AddRef();
        to_wake.push_back(movie);
    }
    return true;
}

void neCompositor::wake_listed() {
    for (neMovieTrackRenderer* movie : to_wake) {
        movie->WakeSoon();
        movie->Release();
    }
    to_wake.clear();
}

void neCompositor::collect_prerolls(const yRecord& e, int64_t now, long depth) {
    if (depth > neTheater::kMaxEventDepth || prerolls.size() >= kMaxPrerolls || e.AsBool(kneInvisible, false)) return;
    switch (e.AsInt32(kneEventType, 0)) {
    case kneTypePlaceholder: {
        const int32_t to = e.AsInt32(kneLinkedTo, 0);
        const int32_t id = e.RecordID();
        if (!to || long(followed.size()) >= kMaxFollowed || std::find(followed.begin(), followed.end(), id) != followed.end())
            return;
        followed.push_back(id);
        if (const yRecord* target = theater->GetEvent(to)) collect_prerolls(*target, now, depth + 1);
        return;
    }
    case kneTypeSource: {
        const int32_t track = e.AsInt32(kneSourceID, 0);
        neRenderer* r = nullptr;
        if (!list || !track || !list->BorrowRenderer(track, &r) || !r) return;
        auto* movie = dynamic_cast<neMovieTrackRenderer*>(r);
        int32_t fw = 0, fh = 0;
        bool ended = false;
        int64_t sample = 0;
        bool drawn = false;
        if (movie && audio && r->HasAudio()) {
            sample = sound_sample(e, r, now, theater->TimeScale(), &ended);
            drawn = !ended;
        } else if (movie && !audio && r->VideoSize(&fw, &fh)) {
            sample = picture_sample(&e, r, now, theater->TimeScale(), &ended);
            drawn = !(ended && neTheaterPatron::EndAction(&e) == kneEndHide);
        }
        const bool listed = std::any_of(prerolls.begin(), prerolls.end(),
                                        [movie](const Preroll& p) { return p.renderer == movie; });
        if (drawn && !listed) {
            movie->AddRef();
            prerolls.push_back({movie, sample});
        }
        list->ReturnRenderer(track);
        return;
    }
    case kneTypeContainer:
    case kneTypeLayer: {
        yRecordIterator it(e);
        for (it.Init(); it(); it.Next())
            if (theater->IsEvent(it())) collect_prerolls(*it(), now, depth + 1);
        return;
    }
    default:
        return;
    }
}

int32_t neCompositor::layer_transition(const yRecord& e, std::vector<int32_t>& assoc) {
    yRecordIterator it(e);
    for (it.Init(); it(); it.Next()) {
        const yRecord* c = it();
        if (!theater->IsEvent(c) || c->AsInt32(kneEventType, 0) != kneTypeTransition) continue;
        if (c->AsBool(kneInvisible, false)) continue;
        theater->AssociatedEvents(c->RecordID(), assoc);
        if (assoc.size() < 2) continue;
        bool children = true;
        for (int32_t a : assoc) {
            const yRecord* ar = theater->GetEvent(a);
            children = children && ar && ar->Parent() == &e;
        }
        if (children) return c->RecordID();
    }
    assoc.clear();
    return 0;
}

void neCompositor::draw_event(int32_t id, Walk& w, const Placement& place, long depth, bool wrapper_mode) {
    if (depth > neTheater::kMaxEventDepth) return;
    const yRecord* e = theater->GetEvent(id);
    if (!e) return;
    if (e->AsBool(kneInvisible, false)) {
        stamp_tree(*e, depth);
        return;
    }
    // Audio settings on the path multiply the gain of everything below.
    struct GainScope {
        Walk& w;
        neAudioGain saved;
        ~GainScope() { w.gain = saved; }
    } gain_scope{w, w.gain};
    if (audio && (e->ExistsID(kneAudioVolume) || e->ExistsID(kneAudioMute) || e->ExistsID(kneAudioPan))) {
        const neAudioGain g = neAudioMixer::GainFor(e->AsFloat(kneAudioVolume, 1.0f), e->AsBool(kneAudioMute, false),
                                                    e->AsFloat(kneAudioPan, 0.0f));
        w.gain.left *= g.left;
        w.gain.right *= g.right;
    }
    switch (e->AsInt32(kneEventType, 0)) {
    case kneTypePlaceholder: {
        const int32_t to = e->AsInt32(kneLinkedTo, 0);
        if (to == 0 || long(link_path.size()) >= neTheater::kMaxLinkHops) return;
        if (std::find(link_path.begin(), link_path.end(), to) != link_path.end()) return;   // a cycle
        // Each placeholder is followed once per pass (a web of links cannot multiply the work).
        if (long(followed.size()) >= kMaxFollowed || std::find(followed.begin(), followed.end(), id) != followed.end())
            return;
        followed.push_back(id);
        link_path.push_back(to);
        draw_event(to, w, place, depth + 1, false);
        link_path.pop_back();
        return;
    }
    case kneTypeSource:
        draw_source(*e, w, place);
        return;
    case kneTypeContainer:
    case kneTypeLayer:
        if (!wrapper_mode && !audio && draw_scene_layer(*e, w, place, depth)) return;
        if (wrapper_mode) {
            // An outgoing wrapper shows its first child: the newest copy.
            yRecordIterator it(*e);
            for (it.Init(); it(); it.Next()) {
                const yRecord* c = it();
                if (theater->IsEvent(c)) {
                    Placement p = e->ExistsID(knePosActualSize) ? read_placement(*e, place) : place;
                    draw_event(c->RecordID(), w, p, depth + 1, false);
                    return;
                }
            }
            return;
        }
        draw_container(*e, w, place, depth);
        return;
    default:
        return;
    }
}

const yRecord* neCompositor::channel_source(const yRecord& channel, long depth) {
    if (depth > neTheater::kMaxEventDepth) return nullptr;
    const int32_t type = channel.AsInt32(kneEventType, 0);
    if (type == kneTypeSource) return &channel;
    if (type != kneTypeContainer && type != kneTypeLayer) return nullptr;
    yRecordIterator it(channel);
    for (it.Init(); it(); it.Next()) {
        const yRecord* c = it();
        if (!theater->IsEvent(c) || c->AsBool(kneInvisible, false)) continue;
        if (const yRecord* s = channel_source(*c, depth + 1)) return s;
    }
    return nullptr;
}

// A layer whose scene has a 3D scene object: each channel's current picture is its screen's
// texture (channel i: screen i, sub id i + 1), the scene is drawn at the layer's local time into a
// frame-sized target in one hold of the group's 3D lock and composited like a picture. False
// (drawn flat) without a scene object or without 3D.
bool neCompositor::draw_scene_layer(const yRecord& e, Walk& w, const Placement& outer, long depth) {
    if (!nuv || !scenes) return false;
    const int32_t scene_id = e.AsInt32(kneSceneID, 0);
    if (!scene_id) return false;
    auto* scene = static_cast<nuScene*>(scenes->SceneObject(scene_id));
    if (!scene) return false;
    // The channels' pictures, rendered before the 3D lock is taken.
    Screen screens[kSceneScreens];
    const long count = channel_pictures(e, w, depth, screens, kSceneScreens);
    neBuffer* fp = scene_frame(e.RecordID(), w);
    if (!fp) return false;
    neBuffer& f = *fp;
    int64_t first = 0, second = 0;
    const int64_t scale = theater->TimeScale();
    neTheaterPatron::GetLocalTime(w.now, &e, e.AsInt32(kneActionFlags, 0), scale, scale, 0, &first, &second);
    const float time = scale > 0 ? float(double(first) / double(scale)) : 0.0f;
    nu_screen_data table[kSceneScreens];
    {
        neNuvAssets::Hold hold(*nuv);
        if (!hold.Device()) return false;
        for (long i = 0; i < count; ++i) {
            table[i] = {int32_t(i), int32_t(i) + 1, screens[i].settings, 0};
            upload_picture(hold, screens[i], i + 1, i);
        }
        if (nuv->DrawScene(hold, scene, table, count, time, w.W, w.H, f.MutablePixels(), f.BytesPerRow()) != 0)
            return false;
    }
    draw_scene_frame(f, w, e.ExistsID(knePosActualSize) ? read_placement(e, outer).opacity : outer.opacity);
    return true;
}

void neCompositor::drop_transition_scenes(bool all) {
    for (size_t i = 0; i < transition_scenes.size();) {
        TransitionScene& x = transition_scenes[i];
        if (all || pass - x.last_used > 600) {
            if (nuv) delete_transition_scene(x);
            transition_scenes.erase(transition_scenes.begin() + long(i));
        } else {
            ++i;
        }
    }
}

namespace {
// The obj_* keys of the 3D library a channel may carry, and its border.
bool has_screen_settings(const yRecord& channel) {
    static constexpr uint32_t keys[] = {'nuPo', 'nuRo', 'nuSc', 'nuVo', 'nuST', 'nuDM', 'nuFP', 'nuCR', kneBorder};
    for (uint32_t k : keys)
        if (channel.ExistsID(k)) return true;
    return false;
}
}  // namespace

long neCompositor::channel_pictures(const yRecord& e, Walk& w, long depth, Screen* out, long max) {
    long count = 0;
    yRecordIterator it(e);
    for (it.Init(); it() && count < max; it.Next()) {
        const yRecord* c = it();
        if (!theater->IsEvent(c)) continue;
        const int32_t type = c->AsInt32(kneEventType, 0);
        if (type == kneTypeTransition || type == kneTypeChromaKey) continue;
        const yRecord* src = c->AsBool(kneInvisible, false) ? nullptr : channel_source(*c, depth + 1);
        Screen& screen = out[count++];
        screen = Screen();
        if (!src) continue;
        const int32_t track = src->AsInt32(kneSourceID, 0);
        if (list) list->Stamp(track);
        if (Slot* slot = render_track(track, src, w)) {
            screen.picture = slot->buffer.get();
            screen.opaque = slot->opaque;
            // Keyed as on a flat layer: the screen's texture is the keyed copy, whole.
            const ckParameters* saved_key = w.key;
            const int32_t saved_filter = w.key_filter_track, saved_config = w.key_config;
            ckParameters key;
            key_below(*src, e, key, w);
            if (const neBuffer* k = keyed_picture(*slot, w)) {
                key_all(*slot);
                screen.picture = k;
                screen.opaque = false;
            }
            w.key = saved_key;
            w.key_filter_track = saved_filter;
            w.key_config = saved_config;
        }
        if (!has_screen_settings(*c)) continue;
        screen.settings = c;
        // The border asset's picture, lent to the scene renderer as the 'nuBD' texture.
        const int32_t border = c->AsInt32(kneBorder, 0);
        neRenderer* r = nullptr;
        int32_t bt = 0;
        if (border && list && list->BorrowForAsset(border, &r, &bt) && r) {
            list->ReturnRenderer(bt);
            screen.border = render_track(bt, nullptr, w);
            screen.border_id = border;
        }
    }
    return count;
}

void neCompositor::key_below(const yRecord& source, const yRecord& top, ckParameters& key, Walk& w) {
    // Containers from the source's parent up to top; the nearest with an active key wins, as the
    // flat walk lets an inner key replace an outer one. Bounded by the event depth.
    const yRecord* at = source.Parent();
    for (long n = 0; at && n <= neTheater::kMaxEventDepth; ++n, at = at->Parent()) {
        bool found = false;
        yRecordIterator it(*at);
        for (it.Init(); it(); it.Next()) {
            const yRecord* c = it();
            if (theater->IsEvent(c) && c->AsInt32(kneEventType, 0) == kneTypeChromaKey) found |= take_key(*c, key, w);
        }
        if (found || at == &top) return;
    }
}

void neCompositor::upload_picture(neNuvAssets::Hold& hold, const Screen& screen, long sub_id, long slot) {
    // One upload per new picture: the stamp names the buffer and its write count.
    auto stamp = [](const neBuffer& b) { return (uint64_t(uintptr_t(&b)) << 20) ^ (b.WriteCount() + 1); };
    if (screen.picture) {
        const neBuffer& b = *screen.picture;
        nuv->SetScreenPicture(hold, sub_id, slot, b.Pixels(), b.Width(), b.Height(), b.BytesPerRow(), true, stamp(b),
                              screen.opaque);
    }
    if (screen.border) {
        const neBuffer& b = *screen.border->buffer;
        nuv->SetDecorPicture(hold, screen.border_id, slot, b.Pixels(), b.Width(), b.Height(), b.BytesPerRow(),
                             stamp(b), screen.border->opaque);
    }
}

neBuffer* neCompositor::scene_frame(int32_t owner, Walk& w) {
    SceneSlot* slot = nullptr;
    for (SceneSlot& ss : scene_slots)
        if (ss.layer == owner) slot = &ss;
    if (!slot) {
        scene_slots.push_back(SceneSlot{owner, std::make_unique<neBuffer>(), 0});
        slot = &scene_slots.back();
    }
    slot->last_used = pass;
    neBuffer& f = *slot->frame;
    if (f.Width() != w.W || f.Height() != w.H || f.Capacity() == 0) {
        foMediaRecord bf;
        neUtils::MakeVideoFormat(w.W, w.H, knePremultipliedARGB, bf);
        if (f.SetFormat(bf) != 0) return nullptr;
    }
    return &f;
}

void neCompositor::draw_scene_frame(neBuffer& f, Walk& w, float opacity) {
    f.SetStraightAlpha(false);
    Placement full;
    full.set = true;
    full.opacity = opacity;
    const neSourceView view{f.Pixels(), f.Width(), f.Height(), f.BytesPerRow() / 4, false};
    neOp op{};
    op.kind = neOp::kQuad;
    if (make_quad(view, full, w.W, w.H, op.quad)) ops.push_back(op);
}

// The event of a transition side that carries the scene: the side itself, else down its first
// event children (a live copy's layer; an outgoing wrapper's newest copy and its layer).
const yRecord* neCompositor::scene_side(int32_t id, nuScene** scene) {
    const yRecord* e = theater->GetEvent(id);
    // The side, a live copy of a shot, or an outgoing wrapper holding one: three levels.
    for (int i = 0; e && i < 3; ++i) {
        if (const int32_t sid = e->AsInt32(kneSceneID, 0)) {
            *scene = static_cast<nuScene*>(scenes->SideSceneObject(sid));
            if (*scene) return e;
        }
        const yRecord* first = nullptr;
        yRecordIterator it(*e);
        for (it.Init(); it() && !first; it.Next())
            if (theater->IsEvent(it())) first = it();
        e = first;
    }
    return nullptr;
}

// A 3D transition: the transition event names a scene ('rscn'). Its scene object, when it has one,
// is a sub-scene transition file whose carriers show the outgoing and incoming shots; without one
// the scene is Interpolate(outgoing, incoming). Either runs at time 2p. The outgoing shot's channels
// are screens 0..2 (sub ids 1..3), the incoming shot's screens 3..5 (sub ids 4..6). The transition
// scene keeps its screen tables across passes, so they carry no settings records (those live in
// the theater only for one pass). False (the flat blend draws) without 3D or when a side has no scene.
bool neCompositor::draw_scene_transition(const yRecord& t, const int32_t* ids, long n, float p, Walk& w, long depth,
                                         float opacity) {
    if (!nuv || !scenes || n != 2) return false;
    const int32_t sid = t.AsInt32(kneSceneID, 0);
    if (!sid) return false;
    nuScene *a = nullptr, *b = nullptr;
    const yRecord* ea = scene_side(ids[0], &a);
    const yRecord* eb = scene_side(ids[1], &b);
    if (!ea || !eb) return false;
    auto* carriers = static_cast<nuScene*>(scenes->SceneObject(sid));
    constexpr long kSide = kSceneScreens / 2;
    Screen pa[kSide], pb[kSide];
    const long na = channel_pictures(*ea, w, depth + 1, pa, kSide);
    const long nb = channel_pictures(*eb, w, depth + 1, pb, kSide);
    neBuffer* f = scene_frame(t.RecordID(), w);
    if (!f) return false;
    TransitionScene* ts = nullptr;
    for (TransitionScene& x : transition_scenes)
        if (x.transition == t.RecordID()) ts = &x;
    if (ts && (ts->a != a || ts->b != b || ts->carriers != carriers)) delete_transition_scene(*ts);
    if (!ts) {
        transition_scenes.push_back(TransitionScene{t.RecordID()});
        ts = &transition_scenes.back();
    }
    ts->last_used = pass;
    {
        neNuvAssets::Hold hold(*nuv);
        if (!hold.Device()) return false;
        nu_screen_data ta[kSide], tb[kSide];
        for (long i = 0; i < na; ++i) {
            ta[i] = {int32_t(i), int32_t(i) + 1, nullptr, 0};
            upload_picture(hold, pa[i], i + 1, i);
        }
        for (long i = 0; i < nb; ++i) {
            tb[i] = {int32_t(i), int32_t(i + kSide) + 1, nullptr, 0};
            upload_picture(hold, pb[i], i + kSide + 1, i + kSide);
        }
        if (!ts->scene) {
            nuD3DObjectManager* m = hold.Manager();
            // AddSubScene pins each side's objects to its screens (their headers and keys): it
            // works on copies, so the shots' own scenes draw as before once the transition is over.
            // Interpolate only reads its sides.
            nuScene* copies[2] = {};
            nuScene *side_a = a, *side_b = b;
            if (carriers) {
                copies[0] = nuScene::Factory(m->TextureManager(), *m);
                copies[1] = nuScene::Factory(m->TextureManager(), *m);
                if (!copies[0] || !copies[1]) {
                    delete copies[0];
                    delete copies[1];
                    return false;
                }
                *copies[0] = *a;
                *copies[1] = *b;
                side_a = copies[0];
                side_b = copies[1];
            }
            nuScene* made = nuScene::Factory(m->TextureManager(), *m);
            long r = -1;
            if (made && carriers) {
                r = made->LoadSceneFile(carriers->ScenePath(), m->ObjectHandedness());
                if (r == 0) {
                    made->LoadTextures();
                    r = made->AddSubScene(side_a, ta, na, 0.0f, side_b, tb, nb, 0.0f);
                }
            } else if (made) {
                r = made->Interpolate(side_a, ta, na, 0.0f, side_b, tb, nb, 0.0f);
            }
            if (r != 0) {
                delete made;
                delete copies[0];
                delete copies[1];
                return false;
            }
            ts->scene = made;
            ts->copies[0] = copies[0];
            ts->copies[1] = copies[1];
            ts->a = a;
            ts->b = b;
            ts->carriers = carriers;
        }
        if (nuv->DrawScene(hold, ts->scene, nullptr, 0, 2.0f * clampf(p, 0, 1), w.W, w.H, f->MutablePixels(),
                           f->BytesPerRow()) != 0)
            return false;
    }
    draw_scene_frame(*f, w, opacity);
    return true;
}

void neCompositor::draw_container(const yRecord& e, Walk& w, const Placement& outer, long depth) {
    Placement place = e.ExistsID(knePosActualSize) ? read_placement(e, outer) : outer;
    // A chroma key child keys the sources below.
    const ckParameters* saved_key = w.key;
    const int32_t saved_filter = w.key_filter_track;
    const int32_t saved_config = w.key_config;
    ckParameters key;
    std::vector<Child>& kids = children_at(depth);
    kids.clear();
    yRecordIterator it(e);
    for (it.Init(); it(); it.Next()) {
        const yRecord* c = it();
        if (!theater->IsEvent(c)) continue;
        const int32_t type = c->AsInt32(kneEventType, 0);
        if (type == kneTypeChromaKey) {
            take_key(*c, key, w);
            continue;
        }
        kids.push_back({c->RecordID(), c->AsInt32(kneZOrder, 0), long(kids.size())});
    }
    sort_children(kids);

    std::vector<int32_t>& assoc = assoc_at(depth);
    const bool live = e.RecordID() == theater->LiveContainer();
    int32_t transition = 0;
    if (live) {
        // Whole-screen: a type-3 child associated with containers of this one.
        for (const Child& k : kids) {
            const yRecord* c = theater->GetEvent(k.id);
            if (!c || c->AsInt32(kneEventType, 0) != kneTypeTransition || c->AsBool(kneInvisible, false)) continue;
            theater->AssociatedEvents(k.id, assoc);
            if (!assoc.empty()) {
                transition = k.id;
                break;
            }
        }
    }
    if (!transition) transition = layer_transition(e, assoc);
    bool drawn_transition = false;
    for (size_t i = 0; i < kids.size(); ++i) {
        const int32_t id = kids[i].id;
        if (id == transition) continue;
        const bool associated = transition && std::find(assoc.begin(), assoc.end(), id) != assoc.end();
        if (associated) {
            if (!drawn_transition) {
                drawn_transition = true;
                const yRecord* t = theater->GetEvent(transition);
                if (t) draw_transition(*t, assoc, live, w, place, depth);
            }
            continue;
        }
        const yRecord* c = theater->GetEvent(id);
        if (c && c->AsInt32(kneEventType, 0) == kneTypeTransition) continue;
        draw_event(id, w, place, depth + 1, false);
    }
    w.key = saved_key;
    w.key_filter_track = saved_filter;
    w.key_config = saved_config;
}

void neCompositor::draw_side(int32_t container, bool outgoing, Walk& w, const Placement& place, long depth) {
    const yRecord* c = theater->GetEvent(container);
    if (!c || depth > neTheater::kMaxEventDepth) return;
    if (c->AsBool(kneInvisible, false)) {
        stamp_tree(*c, depth);
        return;
    }
    std::vector<int32_t>& assoc = assoc_at(depth);
    const int32_t t = (c->AsInt32(kneEventType, 0) == kneTypeContainer) ? layer_transition(*c, assoc) : 0;
    if (!t) {
        draw_event(container, w, place, depth, false);
        return;
    }
    // The layer's own transition is not blended again: its outgoing or incoming side only.
    const int32_t wrapper = assoc[0], incoming = assoc[1];
    std::vector<Child>& kids = children_at(depth);
    kids.clear();
    yRecordIterator it(*c);
    for (it.Init(); it(); it.Next())
        if (theater->IsEvent(it())) kids.push_back({it()->RecordID(), it()->AsInt32(kneZOrder, 0), long(kids.size())});
    sort_children(kids);
    for (const Child& k : kids) {
        if (k.id == t) continue;
        if (k.id == wrapper && !outgoing) continue;
        if (k.id == incoming && outgoing) continue;
        const yRecord* kr = theater->GetEvent(k.id);
        if (!kr || kr->AsInt32(kneEventType, 0) == kneTypeTransition || kr->AsInt32(kneEventType, 0) == kneTypeChromaKey)
            continue;
        draw_event(k.id, w, place, depth + 1, k.id == wrapper);
    }
}

void neCompositor::draw_transition(const yRecord& t, const std::vector<int32_t>& assoc_in, bool whole, Walk& w,
                                   const Placement& place, long depth) {
    const int64_t start = t.AsInt64(kneActionTime, 0), dur = t.AsInt64(kneActionDuration, 0);
    float p = 1.0f;
    if (start != 0 && dur > 0) p = clampf(float(double(w.now - start) / double(dur)), 0, 1);
    else if (start != 0 && w.now < start) p = 0;
    neBlendOp blend{};
    blend.kind = 0;
    blend.progress = p;
    blend.softness = 0.1f;
    blend.opacity = 255;
    // Parameters: the transition record, then the 'rsci' asset's renderer.
    if (const yRecord* rec = neEventAccessor::AttachmentOf(t, kneAttachTransition)) {
        blend.kind = neTransitionRenderer::KindFromName(rec->AsCString('trty', "fade"));
        blend.softness = clampf(finite_or(rec->AsFloat('soft', 0.1f), 0.1f), 0, 1);
    }
    // The transition's renderer: the 'rsci' asset's, else the track in its 'rsid' (whole-screen).
    const int32_t asset = t.AsInt32(kneTransitionAsset, 0);
    if (list && (asset || t.AsInt32(kneSourceID, 0))) {
        neRenderer* r = nullptr;
        int32_t track = asset ? 0 : t.AsInt32(kneSourceID, 0);
        if (asset ? list->BorrowForAsset(asset, &r, &track) && r : list->BorrowRenderer(track, &r) && r) {
            if (auto* tr = dynamic_cast<neTransitionRenderer*>(r)) {
                blend.kind = tr->TransitionKind();
                blend.softness = tr->Softness();
            } else if (r->TypeCode() == kneRendererMatte) {
                list->ReturnRenderer(track);
                r = nullptr;
                if (Slot* s = render_track(track, nullptr, w)) {
                    blend.kind = 3;
                    blend.matte = {s->buffer->Pixels(), s->buffer->Width(), s->buffer->Height(),
                                   s->buffer->BytesPerRow() / 4};
                }
            }
            if (r) list->ReturnRenderer(track);
        }
    }
    // Copy the ids: the pools below are reused by the sides.
    int32_t ids[16];
    const long n = std::min<long>(long(assoc_in.size()), 16);
    for (long i = 0; i < n; ++i) ids[i] = assoc_in[size_t(i)];
    if (!whole && draw_scene_transition(t, ids, n, p, w, depth, place.opacity)) return;
    const long base = w.stack;
    const size_t mark = ops.size();
    auto incoming_only = [&] {
        // Too deep to blend: the incoming side alone.
        if (whole)
            for (long i = 0; i < n; ++i) draw_side(ids[i], false, w, place, depth + 1);
        else
            for (long i = 1; i < n; ++i) draw_event(ids[i], w, place, depth + 1, false);
    };
    if (!push(w)) {
        incoming_only();
        return;
    }
    const float saved_out = w.out_progress;
    const neAudioGain saved_gain = w.gain;
    w.out_progress = p;
    // Sound follows the picture: the outgoing side at 1 - p, the incoming at p.
    w.gain.left *= 1.0f - p;
    w.gain.right *= 1.0f - p;
    if (whole)
        for (long i = 0; i < n; ++i) draw_side(ids[i], true, w, place, depth + 1);
    else
        draw_event(ids[0], w, place, depth + 1, true);
    w.out_progress = saved_out;
    w.gain = saved_gain;
    if (!push(w)) {
        ops.resize(mark);   // drop the outgoing side (shrinking allocates nothing)
        w.stack = base;
        incoming_only();
        return;
    }
    w.gain.left *= p;
    w.gain.right *= p;
    if (whole)
        for (long i = 0; i < n; ++i) draw_side(ids[i], false, w, place, depth + 1);
    else
        for (long i = 1; i < n; ++i) draw_event(ids[i], w, place, depth + 1, false);
    w.gain = saved_gain;
    neOp op{};
    op.kind = neOp::kBlend;
    op.scratch = int32_t(base);
    op.blend = blend;
    ops.push_back(op);
    w.stack = base;
}

bool neCompositor::take_key(const yRecord& c, ckParameters& key, Walk& w) {
    if (c.AsBool(kneInvisible, false)) return false;
    const int32_t config_id = c.AsInt32(kneChromaKeyID, 0);
    const yRecord* config = theater->GetRecord(config_id);
    if (!config || !config->AsBool(kneCKActive, false)) return false;
    key.active = true;
    key.key_cb = config->AsFloat(kneCKCb, key.key_cb);
    key.key_cr = config->AsFloat(kneCKCr, key.key_cr);
    key.cutoff = config->AsFloat(kneCKCutoff, key.cutoff);
    key.black_clip = config->AsInt32(kneCKBlackClip, 0);
    key.low_threshold = config->AsInt32(kneCKLowThreshold, 0);
    key.high_threshold = config->AsInt32(kneCKHighThreshold, 255);
    w.key = &key;
    w.key_filter_track = c.AsInt32(kneSourceID, 0);
    w.key_config = config_id;
    return true;
}

neBuffer* neCompositor::keyed_picture(Slot& s, Walk& w) {
    if (!w.key || !w.key->active) return nullptr;
    const neBuffer* src = s.buffer.get();
    if (!s.keyed) s.keyed.reset(new neBuffer());
    neBuffer& k = *s.keyed;
    const bool params_changed = std::memcmp(&s.keyed_with, w.key, sizeof(ckParameters)) != 0;
    if (k.Width() != src->Width() || k.Height() != src->Height() || k.Capacity() == 0) {
        k.SetFormat(*src);
        s.keyed_at = ~0ull;
    }
    // The chroma key panel asks this list's filter for the frame before keying: the next
    // pass keying a channel of the asked configuration fills it, whether or not the picture
    // changed.
    if (w.key_filter_track && list) {
        neRenderer* fr = nullptr;
        if (list->BorrowRenderer(w.key_filter_track, &fr) && fr) {
            if (auto* filter = dynamic_cast<neFilterRenderer*>(fr))
                if (filter->IsChromaKey() && filter->Frame().IsRequested())
                    filter->Frame().Fill(src->Pixels(), src->Width(), src->Height(), src->BytesPerRow() / 4,
                                         w.key_config);
            list->ReturnRenderer(w.key_filter_track);
        }
    }
    if (s.keyed_at != src->WriteCount() || params_changed) {
        // Nothing keyed yet: the rows are keyed as the pass draws them (or all at once).
        void* kp = nullptr;
        k.LockPixels(&kp);
        if (!s.key_table) s.key_table.reset(new ckKeyTable());
        if (!s.key_table->IsFor(*w.key)) s.key_table->Build(*w.key);
        if (!s.row_key) s.row_key.reset(new neRowKey());
        neRowKey& rk = *s.row_key;
        if (rk.height != k.Height() || !rk.state) rk.state.reset(new std::atomic<uint8_t>[size_t(k.Height())]);
        rk.height = k.Height();
        for (int32_t y = 0; y < k.Height(); ++y) rk.state[size_t(y)].store(0, std::memory_order_relaxed);
        s.keyed_whole = false;
        s.keyed_at = src->WriteCount();
        std::memcpy(&s.keyed_with, w.key, sizeof(ckParameters));
    }
    // Rows left unkeyed may be keyed in a later pass: the pictures as they are now.
    neRowKey& rk = *s.row_key;
    rk.table = s.key_table.get();
    rk.from = src->Pixels();
    rk.from_words = src->BytesPerRow() / 4;
    rk.to = k.MutablePixels();
    rk.to_words = k.BytesPerRow() / 4;
    rk.width = k.Width();
    return &k;
}

void neCompositor::key_all(Slot& s) {
    if (!s.row_key || s.keyed_whole) return;
    parallel_rows(s.row_key->height,
                  [](neCompositor&, const void* ctx, int32_t y0, int32_t y1) {
                      neKeyRows(*static_cast<const neRowKey*>(ctx), y0, y1);
                  },
                  s.row_key.get());
    s.keyed_whole = true;
}

void neCompositor::draw_source(const yRecord& e, Walk& w, const Placement& outer) {
    if (audio) {
        audio_source(e, w);
        return;
    }
    const int32_t track = e.AsInt32(kneSourceID, 0);
    if (list) list->Stamp(track);
    Placement place = e.ExistsID(knePosActualSize) ? read_placement(e, outer) : outer;
    if (!place.set) {
        place.set = true;   // no placement anywhere: the whole frame
    }
    Slot* s = render_track(track, &e, w);
    if (!s) return;
    neBuffer* src = s->buffer.get();
    const neRowKey* row_key = nullptr;
    if (neBuffer* k = keyed_picture(*s, w)) {
        row_key = s->row_key.get();
        src = k;
    }
    // Build in as the action starts, out on an outgoing side.
    const yRect& b = place.build;
    if ((b.left || b.right) && place.action_start && w.now >= place.action_start &&
        w.now - place.action_start < kBuildMicros)
        apply_build(place, b.left, b.right, float(w.now - place.action_start) / float(kBuildMicros));
    if ((b.top || b.bottom) && w.out_progress >= 0) apply_build(place, b.top, b.bottom, 1.0f - w.out_progress);
    const bool own = src == s->buffer.get();
    const neSourceView view{src->Pixels(), src->Width(), src->Height(), src->BytesPerRow() / 4, own && s->opaque,
                            own && s->solid, s->colour};
    neOp op{};
    op.kind = neOp::kQuad;
    if (make_quad(view, place, w.W, w.H, op.quad)) {
        // Beyond 2x reduction (unless plain bilinear was asked for): sample a box-filtered halving
        // (a colour halves to itself: never).
        if (!(w.flags & kneRenderBilinear) && !op.quad.tile && !view.solid) {
            const double* m = op.quad.m;
            const double ru = std::sqrt(m[0] * m[0] + m[1] * m[1]), rv = std::sqrt(m[3] * m[3] + m[4] * m[4]);
            const double red = std::min(ru, rv);
            if (red > 2.0 && std::isfinite(red)) {
                if (row_key) key_all(*s);   // halvings of the keyed picture
                long k = long(std::floor(std::log2(red)));
                const neBuffer* level = nullptr;
                while (k > 0 && !(level = mip(*s, *src, k))) --k;
                if (level) {
                    const double f = 1.0 / double(1L << k);
                    for (int i = 0; i < 6; ++i) op.quad.m[i] *= f;
                    op.quad.crop_l = float(op.quad.crop_l * f);
                    op.quad.crop_t = float(op.quad.crop_t * f);
                    op.quad.crop_r = float(op.quad.crop_r * f);
                    op.quad.crop_b = float(op.quad.crop_b * f);
                    op.quad.src = {level->Pixels(), level->Width(), level->Height(), level->BytesPerRow() / 4,
                                   view.opaque};
                    op.quad.translate = false;
                }
            }
        }
        // Affine untiled quads of the keyed picture key the rows they reach in the row pass.
        const double* m = op.quad.m;
        if (row_key && !s->keyed_whole && !op.quad.tile && m[6] == 0.0 && m[7] == 0.0 && m[8] == 1.0)
            op.quad.key = row_key;
        else if (row_key) key_all(*s);
        ops.push_back(op);
    }
    // Border picture over the placed picture, same placement without crop.
    if (place.border && list) {
        neRenderer* r = nullptr;
        int32_t bt = 0;
        if (list->BorrowForAsset(place.border, &r, &bt) && r) {
            list->ReturnRenderer(bt);
            if (Slot* bs = render_track(bt, nullptr, w)) {
                Placement bp = place;
                bp.crop = yRect();
                bp.crop.Set(0, 0, 0, 0);
                const neSourceView bv{bs->buffer->Pixels(), bs->buffer->Width(), bs->buffer->Height(),
                                      bs->buffer->BytesPerRow() / 4};
                neOp bop{};
                bop.kind = neOp::kQuad;
                if (make_quad(bv, bp, w.W, w.H, bop.quad)) ops.push_back(bop);
            }
        }
    }
}

neCompositor::AudioSlot* neCompositor::audio_slot_for(int32_t track) {
    for (auto& a : audio_slots)
        if (a->track == track) return a.get();
    auto a = std::make_unique<AudioSlot>();
    a->track = track;
    foMediaRecord f;
    neAudioMixer::MakeFormat(f);
    a->block.SetFormat(f);
    audio_slots.push_back(std::move(a));
    return audio_slots.back().get();
}

void neCompositor::audio_source(const yRecord& e, Walk& w) {
    const int32_t track = e.AsInt32(kneSourceID, 0);
    if (!list || !track) return;
    list->Stamp(track);
    AudioSlot* a = audio_slot_for(track);
    a->last_used = pass;
    if (a->pass != pass) {
        // Once a pass, whatever the number of places the track is heard from.
        a->pass = pass;
        a->rendered = false;
        a->acc = {0.0f, 0.0f};
        neRenderer* r = nullptr;
        if (!list->BorrowRenderer(track, &r) || !r) return;
        if (r->HasAudio() && wake_later(r)) {
            list->ReturnRenderer(track);
            return;
        }
        if (r->HasAudio()) {
            r->Wake();
            bool ended = false;
            int64_t sample = sound_sample(e, r, w.now, theater->TimeScale(), &ended);
            if (ended) {
                // Played to its end and not looping: the sound ends (stop and hide alike).
                a->next_sample = -1;
                a->last_start = -1;
                list->ReturnRenderer(track);
                return;
            }
            // A running source advances one block a tick; only a jump of its local time (take,
            // seek) resynchronises it. A source whose time stands still (paused) is silent.
            const bool held = a->last_start >= 0 && sample == a->last_start;
            if (a->next_sample >= 0 && !held && std::llabs(sample - a->next_sample) < kneAudioBlockFrames / 2)
                sample = a->next_sample;
            else if (a->next_sample >= 0 && !held)
                audio_resyncs.fetch_add(1, std::memory_order_relaxed);
            if (!held) {
                neRenderPlug plug;
                plug.buffer = &a->block;
                plug.description = &a->block;
                plug.event = &e;
                neRenderSettings rs;
                rs.sample_number = sample;
                rs.time = w.now;
                rs.flags = w.flags;
                a->block.SetRendererID(r->RendererID());
                a->rendered = r->RenderToBuffer(&plug, 1, rs) >= 0;
                renderer_calls.fetch_add(1, std::memory_order_relaxed);
                a->next_sample = sample + kneAudioBlockFrames;
            }
            a->last_start = sample;
        }
        list->ReturnRenderer(track);
    }
    a->acc.left += w.gain.left;
    a->acc.right += w.gain.right;
}

void neCompositor::mix_audio() {
    mixer->Begin();
    for (auto& a : audio_slots) {
        if (a->pass != pass || !a->rendered) {
            a->heard = false;
            continue;
        }
        // A source that starts being heard starts at its gain; later changes ramp over the block.
        const neAudioGain from = a->heard ? a->prev : a->acc;
        float pl = 0, pr = 0;
        mixer->Add(reinterpret_cast<const int16_t*>(a->block.Pixels()), from, a->acc, &pl, &pr);
        a->prev = a->acc;
        a->heard = true;
        a->block.SetSampleCount(kneAudioBlockFrames);
        levels_track.push_back({a->track, pl, pr});
    }
}

const neBuffer* neCompositor::mip(Slot& s, const neBuffer& src, long k) {
    if (k < 1 || k > 12 || (src.Width() >> k) < 1 || (src.Height() >> k) < 1) return nullptr;
    if (s.mip_source != &src || s.mip_at != src.WriteCount()) {
        s.mip_source = &src;
        s.mip_at = src.WriteCount();
        s.mip_levels = 0;
    }
    while (s.mip_levels < k) {
        const long level = s.mip_levels + 1;
        const neBuffer& from = level == 1 ? src : *s.mips[size_t(level - 2)];
        while (long(s.mips.size()) < level) s.mips.emplace_back(new neBuffer());
        neBuffer& to = *s.mips[size_t(level - 1)];
        const int32_t w = from.Width() / 2, h = from.Height() / 2;
        if (to.Width() != w || to.Height() != h || to.Capacity() == 0) {
            foMediaRecord f;
            neUtils::MakeVideoFormat(w, h, knePremultipliedARGB, f);
            if (to.SetFormat(f) != 0) return nullptr;
        }
        // Halved on every render thread, rows split like a composite.
        struct HalveJob {
            const neBuffer* from;
            neBuffer* to;
        } job{&from, &to};
        parallel_rows(h,
                      [](neCompositor&, const void* ctx, int32_t y0, int32_t y1) {
                          const HalveJob& j = *static_cast<const HalveJob*>(ctx);
                          neHalveRows(j.to->MutablePixels(), j.to->BytesPerRow() / 4, j.from->Pixels(),
                                      j.from->BytesPerRow() / 4, j.to->Width(), y0, y1);
                      },
                      &job);
        s.mip_levels = level;
    }
    return s.mips[size_t(k - 1)].get();
}

void neCompositor::parallel_rows(int32_t rows, JobFn fn, const void* ctx) {
    const long bands = long(workers.size()) + 1;
    if (bands == 1 || rows < bands) {
        fn(*this, ctx, 0, rows);
        return;
    }
    {
        std::lock_guard<std::mutex> g(job_lock);
        job_fn = fn;
        job_ctx = ctx;
        job_rows = rows;
        jobs_left = long(workers.size());
        ++job_serial;
    }
    job_cv.notify_all();
    fn(*this, ctx, 0, int32_t(rows / bands));
    std::unique_lock<std::mutex> g(job_lock);
    done_cv.wait(g, [this] { return jobs_left == 0; });
}

void neCompositor::run(const neTarget& frame) {
    job_fill = !neFirstOpCoversFrame(ops.data(), long(ops.size()), frame.width, frame.height);
    parallel_rows(frame.height,
                  [](neCompositor& c, const void* ctx, int32_t y0, int32_t y1) {
                      const neTarget& f = *static_cast<const neTarget*>(ctx);
                      neRunOps(c.ops.data(), long(c.ops.size()), f, c.scratch_targets.data(),
                               long(c.scratch_targets.size()), y0, y1, c.job_fill);
                  },
                  &frame);
}

neRenderSession::neRenderSession(neBufferGroup* group, neOutputDevice* device, neTheater* theater,
                                 neRendererList* list, neSceneList* scenes, int32_t flags)
    : group_(group), device_(device), theater_(theater), list_(list), scenes_(scenes), flags_(flags),
      comp_(new neCompositor()) {
    if (group_) group_->AddRef();
    if (device_) device_->AddRef();
    comp_->theater = theater;
    comp_->list = list;
    comp_->ops.reserve(256);
    comp_->prerolls.reserve(neCompositor::kMaxPrerolls);
    comp_->to_wake.reserve(neCompositor::kMaxPrerolls);
    comp_->followed.reserve(neCompositor::kMaxFollowed);
    comp_->children_pool.resize(neCompositor::kPoolDepth);
    comp_->assoc_pool.resize(neCompositor::kPoolDepth);
    comp_->slots.reserve(32);
    comp_->scenes = scenes;
    comp_->scene_slots.reserve(8);
    if (group_ && group_->GroupKind() == neBufferGroup::kVideo && !(device_ && device_->Type() == kfoAudio)) {
        void* iface = nullptr;
        if (group_->QueryInterface(neXINuvAssets::XID(), &iface) == 0 && iface)
            comp_->nuv = static_cast<neNuvAssets*>(static_cast<neXINuvAssets*>(iface));
    }
    if (device_ && device_->Type() == kfoAudio) {
        comp_->audio = true;
        comp_->mixer = std::make_unique<neAudioMixer>(kneAudioBlockFrames);
        comp_->audio_slots.reserve(64);
        comp_->levels_track.reserve(64);
    }
}

neRenderSession::~neRenderSession() {
    comp_.reset();
    if (device_) device_->Release();
    if (group_) group_->Release();
}

void neRenderSession::SetScratchSize(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > kneMaxFrameSide || height > kneMaxFrameSide) return;
    comp_->scratch_w = width;
    comp_->scratch_h = height;
}

neBuffer* neRenderSession::BorrowVideoBuffer() { return device_ ? device_->BorrowFrame() : nullptr; }

void neRenderSession::ReturnVideoBuffer(neBuffer* frame, bool present) {
    if (!device_ || !frame) return;
    if (present) device_->Present(frame);
    else device_->ReturnFrame(frame);
}

const neBuffer* neRenderSession::ScratchFrame() const { return &comp_->own_frame; }

long neRenderSession::PrepareRender(int32_t render_flags, int32_t event_id) {
    neCompositor& c = *comp_;
    const int64_t t0 = yTime::MicroNow();
    c.prepared = false;
    if (!theater_) return -1;
    int32_t drawn = event_id ? event_id : playing_.load();
    if (!drawn) drawn = theater_->LiveContainer();
    const int64_t now = time_.load();
    // Retirement needs the write lock: never tried under a read lock this thread holds.
    const long retired = theater_->RetireTransitions(drawn, now);
    if (retired > 0) c.retired.fetch_add(retired, std::memory_order_relaxed);
    // A pass that waits for exact frames waits for its movies here, holding no theater lock: a wait
    // on a decoder under the read lock holds back a writer and, behind the waiting writer, every
    // other reader (the program's passes among them). A movie not ready by then is drawn as it
    // is: the walk asks no renderer to wait again.
    const bool prerolled = (render_flags & kneRenderNoPresent) && theater_->Lock().ThreadReadDepth() == 0;
    if (prerolled) c.preroll(drawn, now);
    // Frame size: the device's, or the scratch size without one (and for flag 8).
    int32_t W = c.scratch_w, H = c.scratch_h;
    if (device_ && device_->Width() > 0 && device_->Height() > 0) {
        W = device_->Width();
        H = device_->Height();
    }
    if (theater_->LockRead() != 0) return -1;
    ++c.pass;
    c.ops.clear();
    c.link_path.clear();
    c.followed.clear();
    neCompositor::Walk w;
    w.now = now;
    w.flags = prerolled ? render_flags & ~int32_t(kneRenderNoPresent) : render_flags;
    w.W = W;
    w.H = H;
    c.defer_wakes = prerolled || !(render_flags & kneRenderNoPresent);
    Placement whole;
    c.draw_event(drawn, w, whole, 0, false);
    theater_->UnlockRead();
    c.wake_listed();
    if (c.audio) {
        for (size_t i = 0; i < c.audio_slots.size();) {
            if (c.pass - c.audio_slots[i]->last_used > 600) c.audio_slots.erase(c.audio_slots.begin() + long(i));
            else ++i;
        }
        c.prepared = true;
        c.prepared_flags = render_flags;
        c.prepare_micros.fetch_add(yTime::MicroNow() - t0, std::memory_order_relaxed);
        return 0;
    }
    // Scratch frames for the deepest push, sized like the frame.
    c.ensure_scratch(c.fold_direct_sides(W, H), W, H);
    if ((render_flags & kneRenderNoPresent) || !device_) {
        if (c.own_frame.Width() != W || c.own_frame.Height() != H || c.own_frame.Capacity() == 0) {
            foMediaRecord f;
            neUtils::MakeVideoFormat(W, H, knePremultipliedARGB, f);
            c.own_frame.SetFormat(f);
        }
    }
    // Buffers of renderers gone from the tree for a long time are given back.
    for (size_t i = 0; i < c.slots.size();) {
        if (c.pass - c.slots[i].last_used > 600) c.slots.erase(c.slots.begin() + long(i));
        else ++i;
    }
    c.drop_transition_scenes(false);
    for (size_t i = 0; i < c.scene_slots.size();) {
        if (c.pass - c.scene_slots[i].last_used > 600) c.scene_slots.erase(c.scene_slots.begin() + long(i));
        else ++i;
    }
    c.prepared = true;
    c.prepared_flags = render_flags;
    c.prepared_w = W;
    c.prepared_h = H;
    c.prepare_micros.fetch_add(yTime::MicroNow() - t0, std::memory_order_relaxed);
    return 0;
}

long neRenderSession::Render() {
    neCompositor& c = *comp_;
    if (!c.prepared) return -1;
    const int64_t t0 = yTime::MicroNow();
    if (c.audio) {
        c.levels_track.clear();
        c.mix_audio();
        const bool feed = (c.prepared_flags & kneRenderConsumer) != 0;
        if (!(c.prepared_flags & kneRenderNoPresent)) {
            if (auto* ad = dynamic_cast<neAudioOutputDevice*>(device_)) {
                for (const auto& l : c.levels_track) ad->SetSourceLevel(l.track, l.left, l.right);
                ad->PresentMix(*c.mixer, feed);
            } else if (neBuffer* b = device_->BorrowFrame()) {
                if (b->Capacity() >= kneAudioBlockBytes) {
                    c.mixer->Finish(reinterpret_cast<int16_t*>(b->MutablePixels()), 1.0f, 1.0f, nullptr, nullptr);
                    if (feed) device_->FeedConsumers(*b);
                    device_->Present(b);
                } else {
                    device_->ReturnFrame(b);
                }
            }
        }
        c.prepared = false;
        c.passes.fetch_add(1, std::memory_order_relaxed);
        c.render_micros.fetch_add(yTime::MicroNow() - t0, std::memory_order_relaxed);
        return 0;
    }
    const bool own = (c.prepared_flags & kneRenderNoPresent) || !device_;
    neBuffer* frame = own ? &c.own_frame : BorrowVideoBuffer();
    if (!frame || frame->Capacity() == 0) return -1;
    if (frame->Width() != c.prepared_w || frame->Height() != c.prepared_h) {
        // The device changed size since the list was made: nothing is drawn from it.
        if (!own) ReturnVideoBuffer(frame, false);
        c.prepared = false;
        return -1;
    }
    void* px = nullptr;
    frame->LockPixels(&px);
    const neTarget target{static_cast<uint32_t*>(px), frame->Width(), frame->Height(), frame->BytesPerRow() / 4};
    c.run(target);
    frame->UnlockPixels();
    frame->SetSampleNumber(time_.load());
    if (!own && (c.prepared_flags & kneRenderConsumer)) device_->FeedConsumers(*frame);
    if (!own) ReturnVideoBuffer(frame, true);
    c.prepared = false;
    c.passes.fetch_add(1, std::memory_order_relaxed);
    c.render_micros.fetch_add(yTime::MicroNow() - t0, std::memory_order_relaxed);
    return 0;
}

neRenderSession* neRenderSession::Duplicate() {
    auto* s = new neRenderSession(group_, device_, theater_, list_, scenes_, flags_);
    s->SetPlayingEvent(playing_.load());
    s->SetTime(time_.load());
    s->SetScratchSize(comp_->scratch_w, comp_->scratch_h);
    return s;
}

const char* neRenderSession::KernelName() {
    static const char* const names[] = {"C", "SSE2", "AVX2", "AVX-512"};
    const int level = neCompositorLevel();
    return names[level < 0 ? 0 : (level > 3 ? 3 : level)];
}

long neRenderSession::CreateWorkerThread(int) {
    if (nePlatform::ProcessorCount() <= 1 || !comp_->workers.empty()) return 1;
    return CreateWorkerThreads(1);
}

long neRenderSession::CreateWorkerThreads(int count) {
    neCompositor& c = *comp_;
    if (!c.workers.empty() || count < 1) return 1;
    if (count > 7) count = 7;
    const long bands = count + 1;
    for (int i = 0; i < count; ++i) {
        const long band = i + 1;
        c.workers.emplace_back([&c, band, bands] {
            uint64_t seen = 0;
            for (;;) {
                neCompositor::JobFn fn;
                const void* ctx;
                int32_t rows;
                {
                    std::unique_lock<std::mutex> g(c.job_lock);
                    c.job_cv.wait(g, [&] { return c.stopping || c.job_serial != seen; });
                    if (c.stopping) return;
                    seen = c.job_serial;
                    fn = c.job_fn;
                    ctx = c.job_ctx;
                    rows = c.job_rows;
                }
                fn(c, ctx, int32_t(rows * band / bands), int32_t(rows * (band + 1) / bands));
                {
                    std::lock_guard<std::mutex> g(c.job_lock);
                    --c.jobs_left;
                }
                c.done_cv.notify_all();
            }
        });
    }
    return 0;
}

neRenderSession::Counters neRenderSession::GetCounters() const {
    Counters out;
    out.passes = comp_->passes.load();
    out.prepare_micros = comp_->prepare_micros.load();
    out.render_micros = comp_->render_micros.load();
    out.renderer_calls = comp_->renderer_calls.load();
    out.retired = comp_->retired.load();
    out.audio_resyncs = comp_->audio_resyncs.load();
    return out;
}

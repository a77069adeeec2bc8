/*
 * Reads, builds, frees and evaluates envelopes, curves of keys that give a value for a time. An
 * envelope owns a doubly linked key list sorted by time, which read_envelope fills through
 * add_envelope_key, and a list of plugins read from its CHAN sub-chunks. evaluate_envelope first
 * settles a time outside the keys by the behavior for that side, then finds the span around the
 * time and interpolates by the shape of the span's end key, with outgoing and incoming supplying
 * the tangents. Nodes come zeroed from calloc, so free_envelope can also release an envelope that
 * was only partly read.
 */
#include "lwEnvelope.h"

#include <cmath>
#include <cstdlib>

#include "lwReader.h"

object_envelope* new_envelope() {
    return static_cast<object_envelope*>(std::calloc(1, sizeof(object_envelope)));
}

// Inserts the key behind existing keys of the same or an earlier time, so keys of equal time keep
// the order in which they were added. Returns null, with the list unchanged, for a null envelope
// or when memory runs out.
envelope_key* add_envelope_key(object_envelope* env, float time, float value) {
    if (!env) return nullptr;
    auto* key = static_cast<envelope_key*>(std::calloc(1, sizeof(envelope_key)));
    if (!key) return nullptr;
    key->time = time;
    key->value = value;
    envelope_key* prev = nullptr;
    envelope_key* k = env->key;
    while (k && !(k->time > time)) {
        prev = k;
        k = k->next;
    }
    key->prev = prev;
    key->next = k;
    if (k) k->prev = key;
    if (prev) prev->next = key; else env->key = key;
    env->nkeys++;
    return key;
}

void free_plugin(object_plugin* p) {
    if (!p) return;
    std::free(p->ord);
    std::free(p->name);
    std::free(p->data);
    std::free(p);
}

void free_envelope(object_envelope* env) {
    if (!env) return;
    lw_free_list(env->key, [](envelope_key* k) { std::free(k); });
    lw_free_list(env->cfilter, free_plugin);
    std::free(env->name);
    std::free(env);
}

// Reads one envelope of exactly size bytes: its index, then sub-chunks. Null, with the partial
// envelope freed, when a sub-chunk fails or the bytes consumed differ from size.
object_envelope* read_envelope(lwReader& r, int64_t size) {
    const size_t start = r.pos();
    object_envelope* env = new_envelope();
    if (!env) { r.fail(); return nullptr; }
    env->index = r.vx();
    envelope_key* key = nullptr;
    object_plugin* ftail = nullptr;
    bool ok = !r.failed() && lw_subchunks(r, size - int64_t(r.pos() - start), [&](uint32_t id, int64_t sz, size_t body) {
        switch (id) {
        case 'TYPE': env->type = int32_t(r.u2()); break;
        case 'PRE ': env->behavior[0] = int32_t(r.u2()); break;
        case 'POST': env->behavior[1] = int32_t(r.u2()); break;
        case 'KEY ': {
            float t = r.f4();
            float v = r.f4();
            if (r.failed()) return false;
            key = add_envelope_key(env, t, v);
            if (!key) { r.fail(); return false; }
            break;
        }
        case 'SPAN': {
            // The span belongs to the key read last, which need not be the last by time because
            // keys are inserted in order. A span before the first key fails the envelope.
            if (!key) return false;
            key->shape = r.u4();
            float f[4] = {0, 0, 0, 0};
            // The shape takes 4 bytes and floats fill the rest: 16 bytes give (16 - 4) / 4 = 3
            // values. Values left out stay 0, and those past the fourth are not read here.
            int64_t n = (sz - 4) / 4;
            if (n > 4) n = 4;
            for (int64_t i = 0; i < n; ++i) f[i] = r.f4();
            switch (key->shape) {
            case lwShapeTCB:
                key->tension = f[0];
                key->continuity = f[1];
                key->bias = f[2];
                break;
            case lwShapeBezier2:
            case lwShapeBezier:
            case lwShapeHermite:
                for (int64_t i = 0; i < n; ++i) key->param[i] = f[i];
                break;
            default: break;
            }
            break;
        }
        case 'CHAN':
            if (!lw_append_counted(env->cfilter, ftail, env->ncfilters, read_filter(r, sz, body))) return false;
            break;
        case 'NAME': lw_set(env->name, r.s0()); break;
        default: break;
        }
        return !r.failed();
    });
    if (!ok || int64_t(r.pos() - start) != size) {
        free_envelope(env);
        return nullptr;
    }
    return env;
}

// ---- evaluation ----

namespace {

// Wraps a time into [lo, hi) and gives the cycle count. The time itself, not its distance from lo,
// is divided by the span: envelopes written by LightWave rely on this.
float wrap(float v, float lo, float hi, double* cycles) {
    float r = hi - lo;
    if (r == 0.0f) {
        *cycles = 0;
        return lo;
    }
    // With lo 0 and hi 2, v = 5 gives 5 - 2 * 2 = 1 and 2 cycles; v = -1 gives 1 and -1 cycles.
    // The half added or taken off below rounds the count to the nearest whole number.
    float w = (lo + v) - float(std::floor(double(v) / r)) * r;
    double q = double(w - v) / r;
    *cycles = -std::trunc(w > v ? q + 0.5 : q - 0.5);
    // Keeps the offset of an offset repeat finite for absurd spans.
    *cycles = std::fmax(-1e30, std::fmin(1e30, *cycles));
    return w;
}

// Tangent leaving k0, as the value change over the whole span. With a previous key it is scaled by
// f, the span's share of the time from p to k1: linear keys 0, 4, 10 at times 0, 1, 2 give 0.5 *
// (4 + 6) = 5 at the middle key.
float outgoing(const envelope_key* k0, const envelope_key* k1) {
    const envelope_key* p = k0->prev;
    float d = k1->value - k0->value;
    float f = p ? (k1->time - k0->time) / (k1->time - p->time) : 0.0f;
    switch (k0->shape) {
    case lwShapeTCB: {
        float a = (1 - k0->tension) * (1 + k0->continuity) * (1 + k0->bias);
        float b = (1 - k0->tension) * (1 - k0->continuity) * (1 - k0->bias);
        return p ? f * (a * (k0->value - p->value) + b * d) : b * d;
    }
    case lwShapeLinear: return p ? f * (k0->value - p->value + d) : d;
    case lwShapeBezier:
    case lwShapeHermite: return p ? k0->param[1] * f : k0->param[1];
    case lwShapeBezier2: {
        float out = k0->param[3] * (k1->time - k0->time);
        // param[2] and param[3] are the handle's time and value offsets. A handle with almost no
        // time offset is vertical, so a large factor stands in for the division by nearly zero.
        if (std::fabs(k0->param[2]) > 1e-5f) out /= k0->param[2]; else out *= 100000.0f;
        return out;
    }
    default: return 0.0f;
    }
}

// Mirror of outgoing: the tangent arriving at k1, scaled by the next key's distance when there is
// one. Bezier2 uses the incoming handle in param[0] and param[1] here.
float incoming(const envelope_key* k0, const envelope_key* k1) {
    const envelope_key* n = k1->next;
    float d = k1->value - k0->value;
    float f = n ? (k1->time - k0->time) / (n->time - k0->time) : 0.0f;
    switch (k1->shape) {
    case lwShapeTCB: {
        float a = (1 - k1->tension) * (1 - k1->continuity) * (1 + k1->bias);
        float b = (1 - k1->tension) * (1 + k1->continuity) * (1 - k1->bias);
        return n ? f * (b * (n->value - k1->value) + a * d) : a * d;
    }
    case lwShapeLinear: return n ? f * (n->value - k1->value + d) : d;
    case lwShapeBezier:
    case lwShapeHermite: return n ? k1->param[0] * f : k1->param[0];
    case lwShapeBezier2: {
        float in = k1->param[1] * (k1->time - k0->time);
        if (std::fabs(k1->param[0]) > 1e-5f) in /= k1->param[0]; else in *= 100000.0f;
        return in;
    }
    default: return 0.0f;
    }
}

float bezier(float p0, float p1, float p2, float p3, float s) {
    float c = 3 * (p1 - p0);
    float b = 3 * (p2 - p1) - c;
    float a = p3 - p0 - c - b;
    return ((a * s + b) * s + c) * s + p0;
}

float bez2(const envelope_key* k0, const envelope_key* k1, float time) {
    // Time and value are both curves of s. A start key of another shape has no handle of its own,
    // so its control point is put a third of the way along the span.
    float x1 = k0->shape == lwShapeBezier2 ? k0->time + k0->param[2]
                                          : k0->time + (k1->time - k0->time) * 0.33333334f;
    float x2 = k1->time + k1->param[0];
    // Bisection for the curve parameter at this time. Single precision may never come within
    // 0.0001 of large times, so it also ends when s stops changing, and after 64 steps.
    float s0 = 0.0f, s1 = 1.0f, s = 0.5f, last = -1.0f;
    for (int step = 0; step < 64; ++step) {
        s = s0 + (s1 - s0) * 0.5f;
        if (s == last) break;
        last = s;
        float x = bezier(k0->time, x1, x2, k1->time, s);
        if (std::fabs(time - x) <= 0.0001f) break;
        if (x > time) s1 = s; else s0 = s;
    }
    float y1 = k0->shape == lwShapeBezier2 ? k0->value + k0->param[3]
                                          : k0->value + k0->param[1] * 0.33333334f;
    float y2 = k1->value + k1->param[1];
    return bezier(k0->value, y1, y2, k1->value, s);
}

} // namespace

float evaluate_envelope(const object_envelope* env, float time) {
    if (!env || !env->key || env->nkeys == 0) return 0.0f;
    const envelope_key* first = env->key;
    // A single key holds its value at all times; the code below relies on at least two keys.
    if (!first->next) return first->value;
    const envelope_key* last = first;
    while (last->next) last = last->next;

    float offset = 0.0f;
    double n = 0;
    if (time < first->time || time > last->time) {
        const bool before = time < first->time;
        const envelope_key* edge = before ? first : last;
        switch (env->behavior[before ? 0 : 1]) {
        case lwBehaviorReset: return 0.0f;
        case lwBehaviorConstant: return edge->value;
        case lwBehaviorRepeat: time = wrap(time, first->time, last->time, &n); break;
        case lwBehaviorOscillate:
            time = wrap(time, first->time, last->time, &n);
            // On odd cycles the wrapped time runs backwards. With keys from 0 to 2, time 2.5 wraps
            // to 0.5 in cycle 1 and becomes 2 - 0.5 = 1.5.
            if (std::fmod(n, 2.0) != 0) time = (last->time - first->time) - time;
            break;
        case lwBehaviorOffsetRepeat:
            time = wrap(time, first->time, last->time, &n);
            // Each cycle adds the rise from first to last key: values 0 and 10 at times 0 and 2
            // give, at time 5, two cycles and an offset of 20 on the value at time 1.
            offset = float(n) * (last->value - first->value);
            break;
        case lwBehaviorLinear: {
            // Goes on along the edge key's tangent.
            const float slope = before ? outgoing(first, first->next) / (first->next->time - first->time)
                                       : incoming(last->prev, last) / (last->time - last->prev->time);
            // The tangents cover a whole span, hence the division by its length above. Linear keys
            // 0 and 10 at times 0 and 2 give slope 5, so time 3 gives 15.
            return edge->value + (time - edge->time) * slope;
        }
        default: break;
        }
    }

    // Span search; it never passes the last span, which a time outside the keys then extrapolates.
    const envelope_key* k0 = first;
    while (k0->next->next && time > k0->next->time) k0 = k0->next;
    const envelope_key* k1 = k0->next;

    // Exact hits bypass the shape, so a stepped span already gives the end key's value at the end
    // key's time.
    if (time == k0->time) return k0->value + offset;
    if (time == k1->time) return k1->value + offset;

    float u = (time - k0->time) / (k1->time - k0->time);
    // The end key's shape rules the span; k0's shape only affects its own tangent. The h weights
    // are the cubic Hermite basis: at u = 0.5 the values weigh 0.5 each and the tangents 0.125 and
    // -0.125.
    switch (k1->shape) {
    case lwShapeTCB:
    case lwShapeBezier:
    case lwShapeHermite: {
        float h2 = 3 * u * u - 2 * u * u * u;
        float h1 = 1 - h2;
        float h4 = u * u * u - u * u;
        float h3 = h4 - u * u + u;
        return h1 * k0->value + h2 * k1->value + h3 * outgoing(k0, k1) + h4 * incoming(k0, k1) + offset;
    }
    case lwShapeBezier2: return bez2(k0, k1, time) + offset;
    case lwShapeLinear: return k0->value + u * (k1->value - k0->value) + offset;
    case lwShapeStep: return k0->value + offset;
    default: return offset;
    }
}

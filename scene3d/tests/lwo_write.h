// lwo_write: a small writer of LightWave object files (LWO2 and LWOB) from a description, for test
// fixtures, benchmarks and fuzz seeds. It also exposes the byte and chunk builders, so that tests
// can write malformed files on purpose.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace lwo_write {

// Big-endian byte builder.
struct Bytes {
    std::vector<uint8_t> d;

    Bytes& u1(uint32_t v) { d.push_back(uint8_t(v)); return *this; }
    Bytes& u2(uint32_t v) { return u1(v >> 8).u1(v); }
    Bytes& i2(int32_t v) { return u2(uint32_t(v) & 0xFFFF); }
    Bytes& u4(uint32_t v) { return u2(v >> 16).u2(v & 0xFFFF); }
    Bytes& id(uint32_t v) { return u4(v); }
    Bytes& f4(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return u4(bits);
    }
    // Index: two bytes below 0xFF00, else four bytes with 0xFF first.
    Bytes& vx(uint32_t v) { return v < 0xFF00 ? u2(v) : u4(v | 0xFF000000u); }
    // NUL-terminated, padded to even length.
    Bytes& s0(const std::string& s) {
        for (char c : s) u1(uint8_t(c));
        u1(0);
        if ((s.size() + 1) & 1) u1(0);
        return *this;
    }
    Bytes& raw(const Bytes& b) { d.insert(d.end(), b.d.begin(), b.d.end()); return *this; }
    Bytes& raw(const std::string& s) { d.insert(d.end(), s.begin(), s.end()); return *this; }
    size_t size() const { return d.size(); }
};

// A chunk: ID4, U4 size, body and a pad byte when the size is odd (unless pad is false).
inline Bytes chunk(uint32_t id, const Bytes& body, bool pad = true) {
    Bytes b;
    b.id(id).u4(uint32_t(body.size())).raw(body);
    if (pad && (body.size() & 1)) b.u1(0);
    return b;
}

// A sub-chunk: ID4, U2 size, body, pad byte when odd.
inline Bytes sub(uint32_t id, const Bytes& body) {
    Bytes b;
    b.id(id).u2(uint32_t(body.size())).raw(body);
    if (body.size() & 1) b.u1(0);
    return b;
}

// FORM header (with the size of the type and chunks) around the chunks.
inline std::vector<uint8_t> form(uint32_t type, const std::vector<Bytes>& chunks) {
    Bytes body;
    body.id(type);
    for (const Bytes& c : chunks) body.raw(c);
    Bytes f;
    f.id('FORM').u4(uint32_t(body.size())).raw(body);
    return f.d;
}

struct Polygon {
    std::vector<uint32_t> points;
    int32_t surface = -1;    // tag number (LWO2 PTAG SURF) or surface number - 1 (LWOB); -1: none
    int32_t part = -1;
    int32_t smoothgrp = -1;
    uint32_t flags = 0;      // top six bits of the vertex-count word
};

struct VMap {
    uint32_t type = 'TXUV';
    std::string name;
    uint32_t dim = 2;
    bool perpoly = false;
    struct Entry {
        uint32_t point;
        uint32_t polygon;
        std::vector<float> values;
    };
    std::vector<Entry> entries;
};

struct Layer {
    uint32_t number = 0;
    uint32_t flags = 0;
    std::array<float, 3> pivot{};
    std::string name;
    std::optional<uint32_t> parent;
    std::vector<std::array<float, 3>> points;
    uint32_t polytype = 'FACE';
    std::vector<Polygon> polygons;
    std::vector<VMap> vmaps;
    std::optional<std::array<float, 6>> bbox;
    bool layr = true;        // write a LAYR chunk
};

struct Key {
    float time;
    float value;
    uint32_t shape = 0;      // 0: no SPAN sub-chunk
    std::vector<float> params;
};

struct Envelope {
    uint32_t index = 1;
    int32_t type = -1;       // -1: no TYPE sub-chunk
    int32_t pre = -1, post = -1;
    std::string name;
    std::vector<Key> keys;
};

struct Object {
    std::vector<std::string> tags;        // TAGS (LWO2) or SRFS (LWOB)
    std::vector<Layer> layers;
    std::vector<Envelope> envelopes;
    std::vector<Bytes> surfaces;          // SURF chunk bodies (surface2 or lwob_surface)
    std::vector<Bytes> clips;             // CLIP chunk bodies
    std::vector<Bytes> extra;             // further whole chunks, written last
};

inline Bytes envelope_body(const Envelope& e) {
    Bytes b;
    b.vx(e.index);
    if (e.type >= 0) b.raw(sub('TYPE', Bytes().u2(uint32_t(e.type))));
    if (e.pre >= 0) b.raw(sub('PRE ', Bytes().u2(uint32_t(e.pre))));
    for (const Key& k : e.keys) {
        b.raw(sub('KEY ', Bytes().f4(k.time).f4(k.value)));
        if (k.shape) {
            Bytes s;
            s.id(k.shape);
            for (float p : k.params) s.f4(p);
            b.raw(sub('SPAN', s));
        }
    }
    if (e.post >= 0) b.raw(sub('POST', Bytes().u2(uint32_t(e.post))));
    if (!e.name.empty()) b.raw(sub('NAME', Bytes().s0(e.name)));
    return b;
}

// LWO2 SURF body: name, source name, sub-chunks.
inline Bytes surface2(const std::string& name, const std::vector<Bytes>& subs, const std::string& source = "") {
    Bytes b;
    b.s0(name).s0(source);
    for (const Bytes& s : subs) b.raw(s);
    return b;
}

// LWO2 texture BLOK sub-chunk: block type, header (ordinal, channel, extra header sub-chunks), body.
inline Bytes texture_block(uint32_t type, const std::string& ordinal, uint32_t channel,
                           const std::vector<Bytes>& body, const std::vector<Bytes>& header = {}) {
    Bytes h;
    h.s0(ordinal).raw(sub('CHAN', Bytes().id(channel)));
    for (const Bytes& s : header) h.raw(s);
    Bytes blok;
    blok.id(type).u2(uint32_t(h.size())).raw(h);
    for (const Bytes& s : body) blok.raw(s);
    return sub('BLOK', blok);
}

// LWOB SURF body: name and sub-chunks.
inline Bytes lwob_surface(const std::string& name, const std::vector<Bytes>& subs) {
    Bytes b;
    b.s0(name);
    for (const Bytes& s : subs) b.raw(s);
    return b;
}

inline Bytes points_body(const Layer& l) {
    Bytes b;
    for (const auto& p : l.points) b.f4(p[0]).f4(p[1]).f4(p[2]);
    return b;
}

inline std::vector<uint8_t> write_lwo2(const Object& o) {
    std::vector<Bytes> chunks;
    if (!o.tags.empty()) {
        Bytes t;
        for (const std::string& s : o.tags) t.s0(s);
        chunks.push_back(chunk('TAGS', t));
    }
    for (const Layer& l : o.layers) {
        if (l.layr) {
            Bytes b;
            b.u2(l.number).u2(l.flags).f4(l.pivot[0]).f4(l.pivot[1]).f4(l.pivot[2]).s0(l.name);
            if (l.parent) b.u2(*l.parent);
            chunks.push_back(chunk('LAYR', b));
        }
        if (!l.points.empty()) chunks.push_back(chunk('PNTS', points_body(l)));
        if (l.bbox) {
            Bytes b;
            for (float v : *l.bbox) b.f4(v);
            chunks.push_back(chunk('BBOX', b));
        }
        if (!l.polygons.empty()) {
            Bytes b;
            b.id(l.polytype);
            for (const Polygon& p : l.polygons) {
                b.u2(uint32_t(p.points.size()) | (p.flags << 10));
                for (uint32_t i : p.points) b.vx(i);
            }
            chunks.push_back(chunk('POLS', b));
            const std::pair<uint32_t, int32_t Polygon::*> kinds[] = {
                {'SURF', &Polygon::surface}, {'PART', &Polygon::part}, {'SMGP', &Polygon::smoothgrp}};
            for (const auto& [kind, field] : kinds) {
                Bytes t;
                t.id(kind);
                for (size_t i = 0; i < l.polygons.size(); ++i)
                    if (l.polygons[i].*field >= 0) t.vx(uint32_t(i)).vx(uint32_t(l.polygons[i].*field));
                if (t.size() > 4) chunks.push_back(chunk('PTAG', t));
            }
        }
        for (const VMap& m : l.vmaps) {
            Bytes b;
            b.id(m.type).u2(m.dim).s0(m.name);
            for (const VMap::Entry& e : m.entries) {
                b.vx(e.point);
                if (m.perpoly) b.vx(e.polygon);
                for (float v : e.values) b.f4(v);
            }
            chunks.push_back(chunk(m.perpoly ? 'VMAD' : 'VMAP', b));
        }
    }
    for (const Envelope& e : o.envelopes) chunks.push_back(chunk('ENVL', envelope_body(e)));
    for (const Bytes& c : o.clips) chunks.push_back(chunk('CLIP', c));
    for (const Bytes& s : o.surfaces) chunks.push_back(chunk('SURF', s));
    for (const Bytes& c : o.extra) chunks.push_back(c);
    return form('LWO2', chunks);
}

// LWOB: the first layer's points and polygons; a polygon's surface number is its surface + 1.
inline std::vector<uint8_t> write_lwob(const Object& o) {
    std::vector<Bytes> chunks;
    if (!o.layers.empty()) {
        const Layer& l = o.layers[0];
        if (!l.points.empty()) chunks.push_back(chunk('PNTS', points_body(l)));
    }
    if (!o.tags.empty()) {
        Bytes t;
        for (const std::string& s : o.tags) t.s0(s);
        chunks.push_back(chunk('SRFS', t));
    }
    if (!o.layers.empty() && !o.layers[0].polygons.empty()) {
        Bytes b;
        for (const Polygon& p : o.layers[0].polygons) {
            b.u2(uint32_t(p.points.size()));
            for (uint32_t i : p.points) b.u2(i);
            b.i2(p.surface + 1);
        }
        chunks.push_back(chunk('POLS', b));
    }
    for (const Bytes& s : o.surfaces) chunks.push_back(chunk('SURF', s));
    for (const Bytes& c : o.extra) chunks.push_back(c);
    return form('LWOB', chunks);
}

inline bool save(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A grid of quads in the XY plane with `count` polygons (one surface, smoothing on).
inline Object grid(int32_t count) {
    Object o;
    o.tags = {"Grid"};
    Layer l;
    int32_t w = 1;
    while (w * w < count) ++w;
    int32_t h = (count + w - 1) / w;
    for (int32_t y = 0; y <= h; ++y)
        for (int32_t x = 0; x <= w; ++x) l.points.push_back({float(x), float(y), float((x * y) % 3) * 0.1f});
    for (int32_t i = 0; i < count; ++i) {
        uint32_t x = uint32_t(i % w), y = uint32_t(i / w), row = uint32_t(w + 1);
        Polygon p;
        p.points = {y * row + x, y * row + x + 1, (y + 1) * row + x + 1, (y + 1) * row + x};
        p.surface = 0;
        l.polygons.push_back(std::move(p));
    }
    o.layers.push_back(std::move(l));
    o.surfaces.push_back(surface2("Grid", {sub('SMAN', Bytes().f4(1.0f)), sub('COLR', Bytes().f4(1).f4(0.5f).f4(0).vx(0))}));
    return o;
}

} // namespace lwo_write

/*
 * Turns LWOB and LWO2 object files, from disk or memory, into one heap-allocated object_file tree
 * that the caller releases with free_object_file. parse checks the form header and picks
 * parse_lwob or parse_lwo2; these run walk_chunks, which hands each chunk to a reader that appends
 * to the current layer or the object's lists. Only when the chunks are read does derive link
 * polygons to their vertices and surfaces and work out boxes, normals and vertex map links, since
 * the arrays may move until then. A failure in either stage frees the whole tree and gives null,
 * with the chunk id reported through fail_code.
 */
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lwObject.h"
#include "lwReader.h"
#include "yFileStream.h"
#include "yTrace.h"

char* lw_strdup(const char* s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s);
    char* d = static_cast<char*>(std::malloc(n + 1));
    if (d) std::memcpy(d, s, n + 1);
    return d;
}

void lw_short_subchunk(uint32_t id, size_t body, int64_t size) {
    char name[5];
    for (int i = 0; i < 4; ++i) {
        // The id holds its first letter in the top byte, so shifts of 24, 16, 8 and 0 give the
        // letters in reading order. Unprintable bytes become '?' to keep the trace legible.
        const char c = char(id >> (24 - 8 * i));
        name[i] = c >= 32 && c < 127 ? c : '?';
    }
    name[4] = 0;
    // The body follows a 6-byte header (4-byte id, 2-byte size), so body - 6 is where the
    // sub-chunk begins. The test keeps the unsigned subtraction from wrapping.
    yTraceNote("read_object_file - sub-chunk %s at offset %zu (%lld bytes) is shorter than its fields: skipped\n",
               name, body >= 6 ? body - 6 : body, static_cast<long long>(size));
}

// Copies n bytes that need not be terminated and adds the terminator. Null for n <= 0 as well as
// when memory runs out, so a caller cannot tell the two apart.
char* lw_strndup(const void* bytes, int64_t n) {
    if (n <= 0) return nullptr;
    char* d = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (!d) return nullptr;
    std::memcpy(d, bytes, size_t(n));
    d[n] = 0;
    return d;
}

// ---- freeing ----

static void free_layer(object_layer* l) {
    if (!l) return;
    std::free(l->name);
    for (int32_t i = 0; i < l->point.count; ++i) {
        std::free(l->point.pt[i].pol);
        std::free(l->point.pt[i].vm);
    }
    std::free(l->point.pt);
    // Only the vertex array and its links are freed: each polygon's v points into this array and
    // owns nothing.
    for (int32_t i = 0; i < l->polygon.vcount; ++i) std::free(l->polygon.vert[i].vm);
    std::free(l->polygon.vert);
    std::free(l->polygon.pol);
    for (vertex_map* m = l->vmap; m;) {
        // The successor is taken before the node holding it is freed.
        vertex_map* n = m->next;
        std::free(m->name);
        std::free(m->vindex);
        std::free(m->pindex);
        std::free(m->val);
        std::free(m);
        m = n;
    }
    std::free(l);
}

// Works on a partly read object too, because fresh nodes and array elements are zeroed and free
// accepts null. Surfaces are freed through the object's list alone; the polygons merely point at
// them.
void free_object_file(object_file* o) {
    if (!o) return;
    lw_free_list(o->layer, free_layer);
    lw_free_list(o->env, free_envelope);
    lw_free_list(o->clip, free_clip);
    lw_free_list(o->surf, free_surface);
    for (int32_t i = 0; i < o->taglist.count; ++i) std::free(o->taglist.tag[i]);
    std::free(o->taglist.tag);
    std::free(o);
}

namespace {

// Largest element count an array may take from one chunk; the chunk's own size bounds it further.
constexpr int64_t kMaxCount = int64_t(1) << 28;

// Arrays keep a capacity of the next power of two above their count, so that many small chunks
// still grow them in amortised constant time.
inline int64_t capacity(int64_t n) { return n ? int64_t(std::bit_ceil(uint64_t(n))) : 0; }

// Makes room for new_count elements and zeroes the new ones; the caller raises the count. The
// capacity is not stored but derived from old_count, so a count may rise only as far as grow was
// asked for. Going from 3 to 5 exceeds capacity 4 and reallocates to 8; going on to 7 then stays
// in place.
template <class T>
bool grow(T*& array, int64_t old_count, int64_t new_count) {
    if (new_count > kMaxCount) return false;
    if (new_count <= old_count) return true;
    if (new_count > capacity(old_count)) {
        T* a = static_cast<T*>(std::realloc(array, size_t(capacity(new_count)) * sizeof(T)));
        // A failed realloc leaves the old block alive and array still pointing at it, so freeing
        // the object later still works.
        if (!a) return false;
        array = a;
    }
    std::memset(array + old_count, 0, size_t(new_count - old_count) * sizeof(T));
    return true;
}

// A sub-reader over the next `size` bytes of the chunk, which are consumed from `r`.
bool whole_chunk(lwReader& r, int64_t size, lwReader& out) {
    // The sign is tested first, as a negative size would turn into a huge unsigned number. A chunk
    // that claims more bytes than remain fails the outer reader.
    if (size < 0 || uint64_t(size) > r.remaining()) {
        r.skip(size < 0 ? 0 : size);
        r.fail();
        return false;
    }
    // The sub-reader shares the bytes without copying, and its end is the chunk's end, so a
    // malformed record cannot read on into the next chunk.
    out = lwReader(r.here(), size_t(size));
    r.skip(size);
    return true;
}

object_layer* new_layer() {
    return static_cast<object_layer*>(std::calloc(1, sizeof(object_layer)));
}

bool read_points(lwReader& r, int64_t size, object_layer* layer) {
    lwReader b(nullptr, 0);
    if (!whole_chunk(r, size, b)) return false;
    // A point is three 4-byte floats. Trailing bytes that make no whole point are ignored: 40
    // bytes give 3 points.
    int64_t n = size / 12;
    point_list& pl = layer->point;
    // Point indices in later polygon chunks count from the latest point chunk. After chunks of 100
    // and 50 points the offset is 100, and index 5 means point 105.
    pl.offset = pl.count;
    if (n == 0) return true;
    if (!grow(pl.pt, pl.count, pl.count + n)) { r.fail(); return false; }
    object_point* pt = pl.pt + pl.count;
    pl.count += int32_t(n);
    for (int64_t i = 0; i < n; ++i) {
        pt[i].pos[0] = b.f4();
        pt[i].pos[1] = b.f4();
        pt[i].pos[2] = b.f4();
    }
    return !b.failed();
}

// Grows the polygon and vertex arrays. Vertex pointers are set once reading is done
// (link_vertices), as the vertex array may still move.
bool grow_polygons(polygon_list& pl, int64_t npols, int64_t nverts) {
    if (!grow(pl.pol, pl.count, pl.count + npols)) return false;
    if (!grow(pl.vert, pl.vcount, pl.vcount + nverts)) return false;
    // The offsets mark where this chunk's elements begin, which polygon tags later count from. The
    // counts themselves are raised by read_polygon_records once the records are stored.
    pl.offset = pl.count;
    pl.voffset = pl.vcount;
    return true;
}

// Reads the polygon records left in b (a whole chunk) into the layer in two passes, so the arrays
// grow once: skip(b) passes over one record and gives its vertex count; head(b, pol) reads a
// record's fields before its vertices, index(b) one vertex's point index, tail(b, pol) the fields
// after them.
template <class Skip, class Head, class Index, class Tail>
bool read_polygon_records(lwReader& r, lwReader& b, object_layer* layer, Skip skip, Head head, Index index,
                          Tail tail) {
    const uint8_t* base = b.here();
    const size_t bytes = b.remaining();
    int64_t npols = 0, nverts = 0;
    while (!b.failed() && b.remaining() > 0) {
        // skip and head must agree on a record's vertex count: the array is sized from skip's
        // totals but filled by the nverts that head sets.
        nverts += skip(b);
        ++npols;
    }
    if (b.failed()) return false;
    polygon_list& pl = layer->polygon;
    if (!grow_polygons(pl, npols, nverts)) { r.fail(); return false; }
    // Only points read so far count, so a polygon chunk must come after the points it uses.
    const int32_t points = layer->point.count;
    const int32_t poffset = layer->point.offset;
    b = lwReader(base, bytes);
    object_polygon* pol = pl.pol + pl.count;
    polygon_vertex* v = pl.vert + pl.vcount;
    for (int64_t i = 0; i < npols; ++i) {
        head(b, pol[i]);
        for (int32_t j = 0; j < pol[i].nverts; ++j, ++v) {
            int64_t at = int64_t(index(b)) + poffset;
            // The counts are still unraised here, so the half-filled records stay outside the
            // arrays' valid range.
            if (at >= points) return false;   // a point the file does not have
            v->index = int32_t(at);
        }
        tail(b, pol[i]);
    }
    pl.count += int32_t(npols);
    pl.vcount += int32_t(nverts);
    return !b.failed();
}

bool read_polygons(lwReader& r, int64_t size, object_layer* layer) {
    if (size == 0) return true;
    lwReader b(nullptr, 0);
    if (!whole_chunk(r, size, b)) return false;
    // One type applies to all polygons of the chunk. If the chunk is too short to hold it, b has
    // failed and read_polygon_records returns false.
    uint32_t type = b.u4();
    return read_polygon_records(r, b, layer,
        [](lwReader& b) {
            int32_t nv = int32_t(b.u2() & 0x03FF);
            // Indices vary in length, so passing over them means reading them one by one.
            for (int32_t j = 0; j < nv; ++j) b.vx();
            return nv;
        },
        [type](lwReader& b, object_polygon& pol) {
            uint32_t word = b.u2();
            // The low 10 bits are the vertex count and the high 6 the flags: 0x0404 is 4 vertices
            // with flags 1.
            pol.nverts = int32_t(word & 0x03FF);
            pol.flags = int32_t((word & 0xFC00) >> 10);
            pol.type = type;
        },
        [](lwReader& b) { return b.vx(); }, [](lwReader&, object_polygon&) {});
}

bool read_lwob_polygons(lwReader& r, int64_t size, object_layer* layer) {
    if (size == 0) return true;
    lwReader b(nullptr, 0);
    if (!whole_chunk(r, size, b)) return false;
    return read_polygon_records(r, b, layer,
        [](lwReader& b) {
            int32_t nv = int32_t(b.u2());
            // Indices in this format take two bytes each, so they can be skipped in one step.
            b.skip(int64_t(nv) * 2);
            int32_t surf = b.i2();
            if (surf < 0) b.u2();   // count of the detail polygons that follow
            return nv;
        },
        [](lwReader& b, object_polygon& pol) {
            pol.nverts = int32_t(b.u2());
            pol.type = 'FACE';
        },
        [](lwReader& b) { return int32_t(b.u2()); },
        [](lwReader& b, object_polygon& pol) {
            int32_t surf = b.i2();
            if (surf < 0) {
                // A negative surface number marks a polygon with detail polygons. Only their count
                // is consumed here; the detail polygons themselves are then read as ordinary
                // records.
                surf = -surf;
                b.u2();
            }
            // Surface numbers in the file start at 1 and tags at 0, so 3 and -3 both give tag 2.
            // Number 0 gives -1, which SurfaceResolver refuses when there are tags.
            pol.tag = surf - 1;
        });
}

bool read_tags(lwReader& r, int64_t size, tag_list& tl) {
    if (size == 0) return true;
    lwReader b(nullptr, 0);
    if (!whole_chunk(r, size, b)) return false;
    const uint8_t* base = b.here();
    int64_t n = 0;
    while (!b.failed() && b.remaining() > 0) {
        // The first pass only counts. s0 hands over an allocated string, which has to be freed
        // here.
        std::free(b.s0());
        ++n;
    }
    if (b.failed()) return false;
    if (!grow(tl.tag, tl.count, tl.count + n)) { r.fail(); return false; }
    b = lwReader(base, size_t(size));
    tl.offset = tl.count;
    for (int64_t i = 0; i < n; ++i) {
        tl.tag[tl.count] = b.s0();
        // Raised one string at a time, so that the count covers just the slots already filled if
        // reading stops.
        ++tl.count;
    }
    return !b.failed();
}

bool read_polygon_tags(lwReader& r, int64_t size, object_file* o, object_layer* layer) {
    const size_t start = r.pos();
    uint32_t type = r.u4();
    if (r.failed()) return false;
    if (type != 'SURF' && type != 'PART' && type != 'SMGP') {
        // Other tag types are passed over; the type's 4 bytes are already consumed.
        r.skip(size - 4);
        return !r.failed();
    }
    polygon_list& pl = layer->polygon;
    const tag_list& tl = o->taglist;
    while (!r.failed() && int64_t(r.pos() - start) < size) {
        // Both numbers are relative to the latest polygon and tag chunks: with a polygon offset of
        // 200, index 3 means polygon 203.
        int64_t i = int64_t(r.vx()) + pl.offset;
        int64_t j = int64_t(r.vx()) + tl.offset;
        if (r.failed()) return false;
        if (i >= pl.count) return false;   // a polygon the file does not have
        object_polygon& p = pl.pol[i];
        switch (type) {
        case 'SURF':
            if (j >= tl.count) return false;
            p.tag = int32_t(j);
            break;
        case 'PART':
            if (j >= tl.count) return false;
            p.part = int32_t(j);
            break;
        default: p.smoothgrp = int32_t(j); break;
        }
    }
    // This loop reads from the outer reader, not a sub-reader, so a last pair that crosses the end
    // of the chunk shows up only in this comparison.
    return !r.failed() && int64_t(r.pos() - start) == size;
}

// Reads a map in two passes: the first counts the entries, the second fills arrays of exactly that
// length. With perpoly an entry also names a polygon. Null on failure, with everything allocated
// here freed.
vertex_map* read_vertex_map(lwReader& r, int64_t size, bool perpoly) {
    lwReader b(nullptr, 0);
    if (!whole_chunk(r, size, b)) return nullptr;
    auto* vm = static_cast<vertex_map*>(std::calloc(1, sizeof(vertex_map)));
    if (!vm) { r.fail(); return nullptr; }
    vm->perpoly = perpoly ? 1 : 0;
    vm->type = b.u4();
    vm->dim = int32_t(b.u2());
    vm->name = b.s0();
    const size_t entries = b.pos();
    int64_t n = 0;
    while (!b.failed() && b.remaining() > 0) {
        b.vx();
        if (perpoly) b.vx();
        b.skip(int64_t(vm->dim) * 4);
        ++n;
    }
    bool ok = !b.failed() && n <= kMaxCount;
    if (ok && n > 0) {
        vm->vindex = static_cast<int32_t*>(std::calloc(size_t(n), sizeof(int32_t)));
        if (perpoly) vm->pindex = static_cast<int32_t*>(std::calloc(size_t(n), sizeof(int32_t)));
        if (vm->dim > 0) vm->val = static_cast<float*>(std::calloc(size_t(n) * size_t(vm->dim), sizeof(float)));
        // A map of dimension 0 has entries but no values, so a null val is valid for it.
        ok = vm->vindex && (!perpoly || vm->pindex) && (vm->dim == 0 || vm->val);
        if (!ok) r.fail();
    }
    if (ok) {
        // here() - pos() is the start of the chunk; adding entries goes back to the first entry,
        // behind type, dimension and name.
        b = lwReader(b.here() - b.pos() + entries, b.size() - entries);
        vm->nverts = int32_t(n);
        for (int64_t i = 0; i < n; ++i) {
            vm->vindex[i] = b.vx();
            if (perpoly) vm->pindex[i] = b.vx();
            // Values lie entry after entry: with dimension 2, entry 3 has val[6] and val[7].
            for (int32_t k = 0; k < vm->dim; ++k) vm->val[i * vm->dim + k] = b.f4();
        }
        ok = !b.failed();
    }
    if (!ok) {
        std::free(vm->name);
        std::free(vm->vindex);
        std::free(vm->pindex);
        std::free(vm->val);
        std::free(vm);
        return nullptr;
    }
    return vm;
}

// ---- derivations ----

void bounding_box(object_layer* l) {
    // A layer without points keeps its box as it is, and so does one whose box has a nonzero side,
    // as that came from the file.
    if (l->point.count == 0) return;
    for (float v : l->bbox)
        if (v != 0.0f) return;
    for (int i = 0; i < 3; ++i) {
        // Starting from reversed extremes lets the first point set both ends: a single point (1,
        // 2, 3) gives 1, 2, 3 as minimum and again as maximum.
        l->bbox[i] = 1e20f;
        l->bbox[i + 3] = -1e20f;
    }
    for (int32_t i = 0; i < l->point.count; ++i)
        for (int k = 0; k < 3; ++k) {
            float v = l->point.pt[i].pos[k];
            if (v < l->bbox[k]) l->bbox[k] = v;
            if (v > l->bbox[k + 3]) l->bbox[k + 3] = v;
        }
}

void normalize(float* v) {
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector stays zero instead of being divided by zero, which is what a polygon with
    // collinear edges gives.
    if (len > 0) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

// The normal is the cross product of the edges from the first vertex to the second and to the
// last. With these at (0,0,0), (1,0,0) and (0,1,0) it is (0,0,1). Needs link_vertices to have run.
void polygon_normals(object_layer* l) {
    const object_point* pt = l->point.pt;
    for (int32_t i = 0; i < l->polygon.count; ++i) {
        object_polygon& p = l->polygon.pol[i];
        // Points and lines have no plane; their normal stays zero.
        if (p.nverts < 3) continue;
        const float* p0 = pt[p.v[0].index].pos;
        const float* p1 = pt[p.v[1].index].pos;
        const float* pn = pt[p.v[p.nverts - 1].index].pos;
        float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        float b[3] = {pn[0] - p0[0], pn[1] - p0[1], pn[2] - p0[2]};
        p.norm[0] = a[1] * b[2] - a[2] * b[1];
        p.norm[1] = a[2] * b[0] - a[0] * b[2];
        p.norm[2] = a[0] * b[1] - a[1] * b[0];
        normalize(p.norm);
    }
}

// Gives each point the list of polygons that use it. npols first counts the uses, then is reset
// and serves as the write position, ending at the same count.
bool point_polygons(object_layer* l) {
    object_point* pt = l->point.pt;
    for (int32_t i = 0; i < l->polygon.vcount; ++i) pt[l->polygon.vert[i].index].npols++;
    for (int32_t i = 0; i < l->point.count; ++i) {
        if (pt[i].npols == 0) continue;
        pt[i].pol = static_cast<int32_t*>(std::malloc(size_t(pt[i].npols) * sizeof(int32_t)));
        if (!pt[i].pol) return false;
        pt[i].npols = 0;
    }
    for (int32_t i = 0; i < l->polygon.count; ++i) {
        const object_polygon& p = l->polygon.pol[i];
        for (int32_t j = 0; j < p.nverts; ++j) {
            object_point& q = pt[p.v[j].index];
            q.pol[q.npols++] = i;
        }
    }
    return true;
}

// Pairs each tag with the first surface of its name, once per object; tags without a surface get
// a default surface named as the tag when a polygon first uses them.
struct SurfaceResolver {
    object_file* o;
    object_surface* tail = nullptr;
    object_surface* fallback = nullptr;
    std::vector<object_surface*> by_tag;

    explicit SurfaceResolver(object_file* object) : o(object) {
        // Finds the end of the surface list, so default surfaces are appended behind those of the
        // file.
        for (tail = o->surf; tail && tail->next;) tail = tail->next;
        const tag_list& tl = o->taglist;
        // The keys are views of the surfaces' own name strings, so nothing is copied; the map is
        // gone before any surface could be.
        std::unordered_map<std::string_view, object_surface*> by_name;
        for (object_surface* s = o->surf; s; s = s->next)
            if (s->name) by_name.emplace(s->name, s);   // the first surface of a name wins
        by_tag.assign(size_t(tl.count), nullptr);
        for (int32_t t = 0; t < tl.count; ++t) {
            if (!tl.tag[t]) continue;
            auto it = by_name.find(tl.tag[t]);
            if (it != by_name.end()) by_tag[size_t(t)] = it->second;
        }
    }

    bool add(object_surface* s) { return lw_append_counted(o->surf, tail, o->nsurfs, s); }

    // Points each polygon of the layer at its surface. Runs once per layer, while by_tag and
    // fallback last for the object, so layers share the default surfaces.
    bool resolve(object_layer* l) {
        if (l->polygon.count == 0) return true;
        const tag_list& tl = o->taglist;
        if (tl.count == 0) {
            // Without a tag list the polygons name no surface; they share one default surface.
            if (!fallback && !add(fallback = new_default_surface("Default"))) return false;
            for (int32_t i = 0; i < l->polygon.count; ++i) l->polygon.pol[i].surf = fallback;
            return true;
        }
        for (int32_t i = 0; i < l->polygon.count; ++i) {
            object_polygon& p = l->polygon.pol[i];
            // In an LWO2 file a polygon that got no surface tag still has the zero from grow, and
            // so takes the first tag's surface.
            if (p.tag < 0 || p.tag >= tl.count) return false;
            // A reference, so a default surface made here is stored for the tag and found by its
            // next polygon.
            object_surface*& s = by_tag[size_t(p.tag)];
            if (!s && !add(s = new_default_surface(tl.tag[p.tag] ? tl.tag[p.tag] : ""))) return false;
            p.surf = s;
        }
        return true;
    }
};

// Smoothing compares every pair of polygons at a point; a point shared by more corners than this
// keeps flat normals, so that the work stays linear in the size of the file.
constexpr int32_t kMaxSmoothedValence = 1024;

// Sets each vertex normal to the polygon's own, then adds those of the neighbours at the point
// that share the smoothing group and lie within the surface's angle. Needs the polygon normals,
// the point lists and the resolved surfaces.
void vertex_normals(object_layer* l) {
    const object_point* pt = l->point.pt;
    object_polygon* pols = l->polygon.pol;
    for (int32_t i = 0; i < l->polygon.count; ++i) {
        object_polygon& p = pols[i];
        const float angle = p.surf ? p.surf->smooth : 0.0f;
        for (int32_t j = 0; j < p.nverts; ++j) {
            float* n = p.v[j].norm;
            n[0] = p.norm[0];
            n[1] = p.norm[1];
            n[2] = p.norm[2];
            if (angle <= 0) continue;
            const object_point& q = pt[p.v[j].index];
            if (q.npols > kMaxSmoothedValence) continue;
            for (int32_t k = 0; k < q.npols; ++k) {
                int32_t g = q.pol[k];
                if (g == i) continue;
                const object_polygon& o = pols[g];
                if (o.smoothgrp != p.smoothgrp) continue;
                float dot = p.norm[0] * o.norm[0] + p.norm[1] * o.norm[1] + p.norm[2] * o.norm[2];
                // Rounding can push the product of two unit vectors just past 1 or -1, where acos
                // gives NaN. NaN fails the comparison below, so even opposed normals would then be
                // smoothed together.
                dot = std::fmax(-1.0f, std::fmin(1.0f, dot));
                if (std::acos(dot) > angle) continue;
                // Normals (0,0,1) and (0,1,0) are about 1.571 radians apart: with an angle of 1.6
                // they sum to (0,1,1), normalized below to about (0, 0.707, 0.707); with 1.5 the
                // vertex stays flat.
                n[0] += o.norm[0];
                n[1] += o.norm[1];
                n[2] += o.norm[2];
            }
            normalize(n);
        }
    }
}

// Links each point to its entries in the layer's per-point maps, counting first and then filling,
// as point_polygons does. False for an index outside the point list or when memory runs out.
bool point_vertex_maps(object_layer* l) {
    object_point* pt = l->point.pt;
    for (vertex_map* m = l->vmap; m; m = m->next) {
        if (m->perpoly) continue;
        for (int32_t i = 0; i < m->nverts; ++i) {
            // Checked while counting, so the filling pass can use the indices without a second
            // check.
            if (m->vindex[i] < 0 || m->vindex[i] >= l->point.count) return false;
            pt[m->vindex[i]].nvmaps++;
        }
    }
    for (int32_t i = 0; i < l->point.count; ++i) {
        if (pt[i].nvmaps == 0) continue;
        pt[i].vm = static_cast<vmap_link*>(std::calloc(size_t(pt[i].nvmaps), sizeof(vmap_link)));
        if (!pt[i].vm) return false;
        pt[i].nvmaps = 0;
    }
    for (vertex_map* m = l->vmap; m; m = m->next) {
        if (m->perpoly) continue;
        for (int32_t i = 0; i < m->nverts; ++i) {
            object_point& q = pt[m->vindex[i]];
            q.vm[q.nvmaps].vmap = m;
            q.vm[q.nvmaps].index = i;
            q.nvmaps++;
        }
    }
    return true;
}

bool polygon_vertex_maps(object_layer* l) {
    // First pass: which vertex each entry lands on, counted per vertex.
    std::vector<int32_t> target;
    for (vertex_map* m = l->vmap; m; m = m->next) {
        if (!m->perpoly) continue;
        for (int32_t i = 0; i < m->nverts; ++i) {
            int32_t p = m->vindex[i], q = m->pindex[i];
            if (p < 0 || p >= l->point.count || q < 0 || q >= l->polygon.count) return false;
            const object_polygon& pol = l->polygon.pol[q];
            int32_t hit = -1;
            for (int32_t j = 0; j < pol.nverts; ++j)
                if (pol.v[j].index == p) {
                    // The position in the layer's whole vertex array, not within the polygon.
                    hit = int32_t(&pol.v[j] - l->polygon.vert);
                    break;
                }
            // Misses are stored too, as -1: the second pass takes one target per entry and would
            // otherwise fall out of step.
            target.push_back(hit);
            if (hit >= 0) l->polygon.vert[hit].nvmaps++;
        }
    }
    if (target.empty()) return true;
    for (int32_t i = 0; i < l->polygon.vcount; ++i) {
        polygon_vertex& v = l->polygon.vert[i];
        if (v.nvmaps == 0) continue;
        v.vm = static_cast<vmap_link*>(std::calloc(size_t(v.nvmaps), sizeof(vmap_link)));
        if (!v.vm) return false;
        v.nvmaps = 0;
    }
    size_t t = 0;
    // Must visit the maps and entries in the same order as the first pass, since t is the only tie
    // between entry and target.
    for (vertex_map* m = l->vmap; m; m = m->next) {
        if (!m->perpoly) continue;
        for (int32_t i = 0; i < m->nverts; ++i) {
            int32_t hit = target[t++];
            if (hit < 0) continue;
            polygon_vertex& v = l->polygon.vert[hit];
            v.vm[v.nvmaps].vmap = m;
            v.vm[v.nvmaps].index = i;
            v.nvmaps++;
        }
    }
    return true;
}

// Polygons own consecutive runs of the layer's vertex array, in polygon order.
void link_vertices(object_layer* l) {
    polygon_vertex* v = l->polygon.vert;
    for (int32_t i = 0; i < l->polygon.count; ++i) {
        l->polygon.pol[i].v = v;
        v += l->polygon.pol[i].nverts;
    }
}

// The order matters: linking gives every later step its vertices, point_polygons lists the
// neighbours, and resolve supplies the smoothing angle, all of which vertex_normals reads. One
// resolver serves all layers, so a missing surface is made once per tag.
bool derive(object_file* o, bool vmaps) {
    SurfaceResolver surfaces(o);
    for (object_layer* l = o->layer; l; l = l->next) {
        link_vertices(l);
        bounding_box(l);
        polygon_normals(l);
        if (!point_polygons(l)) return false;
        if (!surfaces.resolve(l)) return false;
        vertex_normals(l);
        if (vmaps && (!point_vertex_maps(l) || !polygon_vertex_maps(l))) return false;
    }
    return true;
}

// ---- chunk loops ----

struct ReadResult {
    uint32_t chunk = 0;
    long pos = 0;
    bool open = true;   // the source is still being read (the position is meaningful)
};

// Reads the form header. Returns the form type, 0 when the header is short or not a FORM.
uint32_t form_header(lwReader& r, int64_t& form_size, long* fail_pos) {
    uint32_t form = r.u4();
    form_size = r.u4();
    uint32_t type = r.u4();
    if (r.failed()) return 0;
    if (form != 'FORM') {
        // Position 12 is just behind the three header words. A header that is too short leaves the
        // position at the 0 set by parse.
        if (fail_pos) *fail_pos = 12;
        return 0;
    }
    return type;
}

// Reads the next chunk header; false unless exactly 8 bytes were read.
bool chunk_header(lwReader& r, uint32_t& id, int64_t& size) {
    id = r.u4();
    size = r.u4();
    return !r.failed();
}

// Common exit for failures after the object exists; returns null so callers can return it
// directly. Pass open as false once the chunks are read, as the reader's position then says
// nothing about the error.
object_file* fail_object(object_file* o, lwReader& r, uint32_t chunk, bool open, uint32_t* fail_code, long* fail_pos) {
    if (fail_code) *fail_code = chunk;
    if (open && fail_pos) *fail_pos = long(r.pos());
    free_object_file(o);
    return nullptr;
}

// An object with its first layer; null when out of memory.
object_file* new_object() {
    auto* o = static_cast<object_file*>(std::calloc(1, sizeof(object_file)));
    if (!o) return nullptr;
    // The first layer always exists, so chunks that come before a layer header, or in a file
    // without one, have a place to go.
    o->layer = new_layer();
    if (!o->layer) { std::free(o); return nullptr; }
    return o;
}

// Walks the chunks that follow the form header: read(id, size, start) reads one (size rounded to
// even, the position at its body, which starts at start) and the bytes it leaves are skipped. False
// when a chunk header is short or a chunk fails or overruns; id is then that chunk's.
template <class ReadChunk>
bool walk_chunks(lwReader& r, int64_t form_size, uint32_t& id, ReadChunk read) {
    int64_t size = 0;
    if (!chunk_header(r, id, size)) return false;
    for (;;) {
        // Chunks are padded to an even length: a size of 13 occupies 14 bytes.
        size += size & 1;
        const size_t start = r.pos();
        if (!read(id, size, start) || r.failed() || int64_t(r.pos() - start) > size) return false;
        // Skips what the reader left, which for an unknown chunk is its whole body. That is why
        // the parsers may just return true for ids they do not handle.
        r.skip(size - int64_t(r.pos() - start));
        if (r.failed()) return false;
        // The form size leaves out the 8 bytes of FORM and the size itself, so a form size of 100
        // ends at position 108.
        if (form_size <= int64_t(r.pos()) - 8) return true;
        if (!chunk_header(r, id, size)) return false;
    }
}

object_file* parse_lwob(lwReader& r, int64_t form_size, uint32_t* fail_code, long* fail_pos) {
    object_file* o = new_object();
    if (!o) return nullptr;
    object_layer* layer = o->layer;
    o->nlayers = 1;
    object_surface* stail = nullptr;
    lwObjectTails tails;
    uint32_t id = 0;
    const bool read = walk_chunks(r, form_size, id, [&](uint32_t chunk, int64_t size, size_t) {
        switch (chunk) {
        case 'PNTS': return read_points(r, size, layer);
        case 'POLS': return read_lwob_polygons(r, size, layer);
        // The list of surface names serves as the tag list, which the polygons' surface numbers
        // then index.
        case 'SRFS': return read_tags(r, size, o->taglist);
        case 'SURF': return lw_append_counted(o->surf, stail, o->nsurfs, read_lwob_surface(r, size, o, tails));
        default: return true;
        }
    });
    if (!read) return fail_object(o, r, id, true, fail_code, fail_pos);
    // LWOB reading fills no vertex maps, so their derivation is left out.
    if (!derive(o, false)) return fail_object(o, r, id, false, fail_code, fail_pos);
    return o;
}

object_file* parse_lwo2(lwReader& r, int64_t form_size, uint32_t* fail_code, long* fail_pos) {
    object_file* o = new_object();
    if (!o) return nullptr;
    object_layer* layer = o->layer;
    object_layer* ltail = layer;
    object_envelope* etail = nullptr;
    object_clip* ctail = nullptr;
    object_surface* stail = nullptr;
    vertex_map* vtail = nullptr;
    uint32_t id = 0;
    const bool read = walk_chunks(r, form_size, id, [&](uint32_t chunk, int64_t size, size_t start) {
        switch (chunk) {
        case 'LAYR': {
            // The first LAYR describes the layer made by new_object, including anything already
            // read into it; later ones append a new layer.
            if (o->nlayers > 0) {
                layer = new_layer();
                if (!layer) { r.fail(); return false; }
                lw_append(o->layer, ltail, layer);
                // Vertex maps are listed per layer. Keeping the old tail would attach the next map
                // to the previous layer's list.
                vtail = nullptr;
            }
            o->nlayers++;
            layer->index = int32_t(r.u2());
            layer->flags = int32_t(r.u2());
            layer->pivot[0] = r.f4();
            layer->pivot[1] = r.f4();
            layer->pivot[2] = r.f4();
            layer->name = r.s0();
            int64_t used = int64_t(r.pos() - start);
            if (used > size) return false;
            // The parent is optional and read only when at least 2 bytes remain. With a 2-byte
            // empty name, 2 + 2 + 12 + 2 = 18 bytes are used, so size 18 has no parent and size 20
            // has one.
            if (size - used >= 2) layer->parent = int32_t(r.u2());
            return true;
        }
        case 'PNTS': return read_points(r, size, layer);
        case 'POLS': return read_polygons(r, size, layer);
        case 'VMAP':
        case 'VMAD':
            return lw_append_counted(layer->vmap, vtail, layer->nvmaps, read_vertex_map(r, size, chunk == 'VMAD'));
        case 'PTAG': return read_polygon_tags(r, size, o, layer);
        case 'BBOX':
            for (float& v : layer->bbox) v = r.f4();
            return true;
        case 'TAGS': return read_tags(r, size, o->taglist);
        case 'ENVL': return lw_append_counted(o->env, etail, o->nenvs, read_envelope(r, size));
        case 'CLIP': return lw_append_counted(o->clip, ctail, o->nclips, read_clip(r, size));
        case 'SURF': return lw_append_counted(o->surf, stail, o->nsurfs, read_surface(r, size));
        default: return true;
        }
    });
    if (!read) return fail_object(o, r, id, true, fail_code, fail_pos);
    // Without a LAYR chunk everything went into the first layer, which still has to be counted.
    if (o->nlayers == 0) o->nlayers = 1;
    if (!derive(o, true)) return fail_object(o, r, id, false, fail_code, fail_pos);
    return o;
}

// Reads a whole file into memory; false when it cannot be opened or read, or is too large.
bool load_file(const char* path, std::vector<uint8_t>& out) {
    if (!path) return false;
    // Only regular files: a FIFO or device named in a scene must not stall the render thread.
    const int fd = yFileStream::OpenRegular(path);
    if (fd < 0) return false;
    struct stat st;
    // The size is checked before the buffer is made, and taken from the open descriptor, so it
    // belongs to the very file being read.
    bool ok = fstat(fd, &st) == 0 && uint64_t(st.st_size) <= lwMaxObjectFileSize;
    if (ok) {
        out.resize(size_t(st.st_size));
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            // A read interrupted by a signal is tried again. Any other error, or an early end of
            // the file, leaves done short and fails the load.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        ok = done == out.size();
    }
    ::close(fd);
    return ok;
}

// Which form types parse accepts: any takes LWOB and LWO2, lwob only the former.
enum class Form { any, lwob };

object_file* parse(const uint8_t* data, size_t size, Form form, uint32_t* fail_code, long* fail_pos) {
    // Both results are cleared first, so a caller that gets null with code 0 knows that no chunk
    // was blamed.
    if (fail_code) *fail_code = 0;
    if (fail_pos) *fail_pos = 0;
    lwReader r(data, size);
    int64_t form_size = 0;
    uint32_t type = form_header(r, form_size, fail_pos);
    if (type == 0) return nullptr;
    if (type == 'LWOB') return parse_lwob(r, form_size, fail_code, fail_pos);
    if (type != 'LWO2' || form == Form::lwob) {
        if (fail_pos) *fail_pos = 12;
        return nullptr;
    }
    return parse_lwo2(r, form_size, fail_code, fail_pos);
}

} // namespace

object_file* read_object_memory(const void* data, size_t size, uint32_t* fail_code, long* fail_pos) {
    // Null data is let through only with size 0, which then fails as a short header.
    if (!data && size) return nullptr;
    return parse(static_cast<const uint8_t*>(data), size, Form::any, fail_code, fail_pos);
}

object_file* read_object_file(const char* path, uint32_t* fail_code, long* fail_pos) {
    std::vector<uint8_t> bytes;
    // When the file cannot be loaded, parse does not run and fail_code and fail_pos keep the
    // caller's values; set them beforehand to tell the cases apart.
    if (!load_file(path, bytes)) return nullptr;
    return parse(bytes.data(), bytes.size(), Form::any, fail_code, fail_pos);
}

// As read_object_file, but an LWO2 file is refused with position 12.
object_file* read_lwob_object(const char* path, uint32_t* fail_code, long* fail_pos) {
    std::vector<uint8_t> bytes;
    if (!load_file(path, bytes)) return nullptr;
    return parse(bytes.data(), bytes.size(), Form::lwob, fail_code, fail_pos);
}

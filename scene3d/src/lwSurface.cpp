/*
 * Turns surface, texture block, shader block and clip records of the two LightWave object formats,
 * LWO2 and LWOB, into heap structures, and frees them again. Each record reader allocates a zeroed
 * item, then walks its sub-chunks with lw_subchunks, whose callback stores the fields by ID.
 * Errors live in the shared lwReader, so fields are read without single checks and the callback
 * reports the state at its end. LWO2 surfaces gather their blocks and link them after the whole
 * record has been read. LWOB surfaces link textures and shaders at once, and append the clips and
 * envelopes they need to the object through lwObjectTails.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lwObject.h"
#include "lwReader.h"

// ---- records ----

object_surface* new_default_surface(const char* name) {
    // Zeroed memory leaves every pointer null, so free_surface can run on a surface whose record
    // failed halfway.
    auto* s = static_cast<object_surface*>(std::calloc(1, sizeof(object_surface)));
    if (!s) return nullptr;
    if (name) {
        s->name = lw_strdup(name);
        if (!s->name) { std::free(s); return nullptr; }
    }
    // These values stand for sub-chunks the record doesn't have; every other number stays 0 from
    // calloc.
    s->color.rgb[0] = s->color.rgb[1] = s->color.rgb[2] = 0.78431f;
    s->diffuse.val = 1.0f;
    s->glossiness.val = 0.4f;
    s->bump.val = 1.0f;
    s->eta.val = 1.0f;
    s->sideflags = 1;
    return s;
}

// Gives a texture with the values that hold when its sub-chunks are missing: size 1 on each axis,
// full opacity, enabled. The caller owns it until it is linked into a surface's list.
static surface_texture* new_texture(uint32_t type) {
    auto* t = static_cast<surface_texture*>(std::calloc(1, sizeof(surface_texture)));
    if (!t) return nullptr;
    t->type = type;
    t->tmap.size[0] = t->tmap.size[1] = t->tmap.size[2] = 1.0f;
    t->opacity.val = 1.0f;
    t->enabled = 1;
    return t;
}

// The four factors start at 1 because a clip without the matching sub-chunk keeps them; hue and
// negative stay 0.
static object_clip* new_clip() {
    auto* c = static_cast<object_clip*>(std::calloc(1, sizeof(object_clip)));
    if (!c) return nullptr;
    c->contrast.val = c->brightness.val = c->saturation.val = c->gamma.val = 1.0f;
    return c;
}

static void free_plugins(object_plugin* p) { lw_free_list(p, free_plugin); }

// Frees one texture but not its successors, as lw_free_list requires. The fields of all three
// kinds are freed whatever the type is, so unused ones must be null and the kinds must not share
// storage.
void free_texture(surface_texture* t) {
    if (!t) return;
    std::free(t->ord);
    std::free(t->imap.vmap_name);
    std::free(t->proc.name);
    std::free(t->proc.data);
    std::free(t->grad.paramname);
    std::free(t->grad.itemname);
    std::free(t->grad.key);
    std::free(t->grad.ikey);
    std::free(t->tmap.ref_object);
    std::free(t);
}

static void free_textures(surface_texture* t) { lw_free_list(t, free_texture); }

// Reaches only textures and shaders already linked into the surface. While read_surface runs, its
// blocks are still held by SurfaceBlocks, which frees them itself.
void free_surface(object_surface* s) {
    if (!s) return;
    std::free(s->name);
    std::free(s->srcname);
    free_textures(s->color.tex);
    free_textures(s->luminosity.tex);
    free_textures(s->diffuse.tex);
    free_textures(s->specularity.tex);
    free_textures(s->glossiness.tex);
    free_textures(s->reflection.val.tex);
    free_textures(s->transparency.val.tex);
    free_textures(s->eta.tex);
    free_textures(s->translucency.tex);
    free_textures(s->bump.tex);
    free_plugins(s->shader);
    std::free(s);
}

// Frees the strings of every source kind without looking at the type, which relies on new_clip
// zeroing them and on the kinds having separate fields.
void free_clip(object_clip* c) {
    if (!c) return;
    std::free(c->still.name);
    std::free(c->seq.prefix);
    std::free(c->seq.suffix);
    std::free(c->anim.name);
    std::free(c->anim.server);
    std::free(c->anim.data);
    std::free(c->xref.string);
    std::free(c->cycle.name);
    free_plugins(c->ifilter);
    free_plugins(c->pfilter);
    std::free(c);
}

// ---- LWO2 textures ----

static void read_enveloped(lwReader& r, enveloped_value& v) {
    // The index takes two bytes, or four when it starts with 0xFF, so the pair is 6 or 8 bytes
    // long. A missing index reads as 0.
    v.val = r.f4();
    v.eindex = r.vx();
}

static bool read_tmap(lwReader& r, int64_t size, texture_mapping& m) {
    return lw_subchunks(r, size, [&](uint32_t id, int64_t, size_t) {
        // Three floats and an envelope index: 14 bytes with the short index form, 16 with the long
        // one.
        auto vec = [&](float* v, int32_t& env) {
            v[0] = r.f4(); v[1] = r.f4(); v[2] = r.f4();
            env = r.vx();
        };
        // The IDs are multi-character constants compared with big-endian u4 values. This needs a
        // compiler that puts the first character in the highest byte, as GCC, Clang and MSVC do.
        switch (id) {
        case 'CNTR': vec(m.centre, m.centre_env); break;
        case 'SIZE': vec(m.size, m.size_env); break;
        case 'ROTA': vec(m.rotate, m.rotate_env); break;
        case 'FALL': m.fall_type = int32_t(r.u2()); vec(m.falloff, m.falloff_env); break;
        case 'OREF': lw_set(m.ref_object, r.s0()); break;
        case 'CSYS': m.coord_sys = int32_t(r.u2()); break;
        default: break;
        }
        // False doesn't always end the walk: lw_subchunks looks at short_sub() before this result,
        // so a field running past its own sub-chunk only loses that sub-chunk.
        return !r.failed();
    });
}

static bool read_imap_sub(lwReader& r, surface_texture* t, uint32_t id, int64_t sz) {
    texture_image_map& m = t->imap;
    switch (id) {
    // The mapping is itself a run of sub-chunks, so its body is walked in turn, bounded by the
    // size of this one.
    case 'TMAP': return read_tmap(r, sz, t->tmap);
    case 'PROJ': m.projection = int32_t(r.u2()); break;
    case 'VMAP': lw_set(m.vmap_name, r.s0()); break;
    case 'AXIS': m.axis = int32_t(r.u2()); break;
    case 'IMAG': m.cindex = r.vx(); break;
    case 'WRAP': m.wrapw_type = int32_t(r.u2()); m.wraph_type = int32_t(r.u2()); break;
    case 'WRPW': read_enveloped(r, m.wrapw); break;
    case 'WRPH': read_enveloped(r, m.wraph); break;
    case 'AAST': m.aas_flags = int32_t(r.u2()); m.aa_strength = r.f4(); break;
    case 'PIXB': m.pblend = int32_t(r.u2()); break;
    case 'STCK': read_enveloped(r, m.stck); break;
    case 'TAMP': read_enveloped(r, m.amplitude); break;
    default: break;
    }
    // True even after a failed read; read_texture_block combines this result with r.failed().
    return true;
}

// A plug-in's name and its data: the bytes left in the sub-chunk that started at body.
static void read_func(lwReader& r, size_t body, int64_t sz, char*& name, void*& data, int32_t& data_size) {
    // The string must be read first, since the data is whatever follows it. With sz 20 and the
    // name "Wave", the string takes 6 bytes with its padding and 14 are left as data. If the
    // string has no end, the reader moves to the sub-chunk's end and the rest is 0.
    lw_set(name, r.s0());
    int64_t rest = lw_rest(r, body, sz);
    // Dropping the old data first lets a repeated FUNC replace the earlier one without leaking it.
    std::free(data);
    data = nullptr;
    data_size = 0;
    if (rest > 0) {
        data = r.bytes(rest);
        data_size = int32_t(rest);
    }
}

static bool read_proc_sub(lwReader& r, surface_texture* t, uint32_t id, int64_t sz, size_t body) {
    texture_procedural& p = t->proc;
    switch (id) {
    case 'TMAP': return read_tmap(r, sz, t->tmap);
    case 'AXIS': p.axis = int32_t(r.u2()); break;
    case 'VALU':
        p.value[0] = r.f4();
        // One to three values may be present. The size decides, because reading a missing one
        // would mark the sub-chunk as short; absent values stay as they were.
        if (sz >= 8) p.value[1] = r.f4();
        if (sz >= 12) p.value[2] = r.f4();
        break;
    case 'FUNC': read_func(r, body, sz, p.name, p.data, p.data_size); break;
    default: break;
    }
    return true;
}

static bool read_grad_sub(lwReader& r, surface_texture* t, uint32_t id, int64_t sz) {
    texture_gradient& g = t->grad;
    switch (id) {
    case 'TMAP': return read_tmap(r, sz, t->tmap);
    case 'PNAM': lw_set(g.paramname, r.s0()); break;
    case 'INAM': lw_set(g.itemname, r.s0()); break;
    case 'GRST': g.start = r.f4(); break;
    case 'GREN': g.end = r.f4(); break;
    case 'GRPT': g.repeat = int32_t(r.u2()); break;
    case 'FKEY': {
        // A key is five floats, 20 bytes: its value and four colour components. A size of 50 gives
        // 2 keys, and the walker skips the last 10 bytes.
        int64_t n = sz / 20;
        std::free(g.key);
        g.key = nullptr;
        // The count is cleared with the pointer and set again only after the allocation, so the
        // two agree if calloc fails.
        g.nkeys = 0;
        if (n > 0) {
            g.key = static_cast<gradient_key*>(std::calloc(size_t(n), sizeof(gradient_key)));
            if (!g.key) { r.fail(); return false; }
            g.nkeys = int32_t(n);
            for (int64_t i = 0; i < n; ++i) {
                g.key[i].value = r.f4();
                for (int j = 0; j < 4; ++j) g.key[i].rgba[j] = r.f4();
            }
        }
        break;
    }
    case 'IKEY': {
        // Two bytes an entry. As with FKEY, a repeated sub-chunk replaces the previous array, and
        // an empty one leaves null and a count of 0.
        int64_t n = sz / 2;
        std::free(g.ikey);
        g.ikey = nullptr;
        g.nikeys = 0;
        if (n > 0) {
            g.ikey = static_cast<int16_t*>(std::calloc(size_t(n), sizeof(int16_t)));
            if (!g.ikey) { r.fail(); return false; }
            g.nikeys = int32_t(n);
            for (int64_t i = 0; i < n; ++i) g.ikey[i] = int16_t(r.u2());
        }
        break;
    }
    default: break;
    }
    return true;
}

// Reads a block header (U2 size, the ordinal into ord, sub-chunks through handle); false when it
// fails or does not end at its size, which goes to hsz.
template <class Handler>
static bool read_block_header(lwReader& r, char*& ord, int64_t& hsz, Handler&& handle) {
    // The size counts the ordinal and the sub-chunks but not its own two bytes, hence hstart is
    // taken after it. An ordinal longer than the size makes the walk's total negative, which
    // fails.
    hsz = r.u2();
    const size_t hstart = r.pos();
    lw_set(ord, r.s0());
    return !r.failed() && lw_subchunks(r, hsz - int64_t(r.pos() - hstart), handle) &&
           int64_t(r.pos() - hstart) == hsz;
}

// Reads one IMAP, PROC or GRAD block whose four-byte type the caller has already consumed. Gives a
// texture the caller owns, or null with everything freed; its channel is known only afterwards,
// from chan.
surface_texture* read_texture_block(lwReader& r, int64_t size, uint32_t type) {
    surface_texture* t = new_texture(type);
    if (!t) { r.fail(); return nullptr; }
    int64_t hsz = 0;
    bool ok = read_block_header(r, t->ord, hsz, [&](uint32_t id, int64_t, size_t) {
        switch (id) {
        case 'CHAN': t->chan = r.u4(); break;
        case 'OPAC':
            t->opac_type = int16_t(r.u2());
            read_enveloped(r, t->opacity);
            break;
        case 'ENAB': t->enabled = int16_t(r.u2()); break;
        case 'NEGA': t->negative = int16_t(r.u2()); break;
        case 'AXIS': t->axis = int16_t(r.u2()); break;
        default: break;
        }
        return !r.failed();
    });
    if (ok) {
        // The 6 covers the type and the header's size field, though read_surface has already taken
        // the type off the size. With size 96 and a header of 40, body is 50 while 54 bytes are
        // left. The walk still reaches the last sub-chunk: its header alone takes 6 bytes, so it
        // starts at 48 at the latest. Passing true lets it end beyond 50, and the limit set for
        // the enclosing BLOK holds the real end.
        int64_t body = size - hsz - 6;
        ok = lw_subchunks(r, body, [&](uint32_t id, int64_t sz, size_t at) {
            bool done = true;
            switch (type) {
            case 'IMAP': done = read_imap_sub(r, t, id, sz); break;
            case 'PROC': done = read_proc_sub(r, t, id, sz, at); break;
            case 'GRAD': done = read_grad_sub(r, t, id, sz); break;
            default: break;
            }
            return done && !r.failed();
        }, true);
    }
    if (!ok) {
        free_texture(t);
        return nullptr;
    }
    return t;
}

// Reads a SHDR block after its type, with the same header layout as a texture. Here the bytes left
// are measured from the reader's position, so the bound is exact and the walk must end on it.
object_plugin* read_shader_block(lwReader& r, int64_t size) {
    auto* p = static_cast<object_plugin*>(std::calloc(1, sizeof(object_plugin)));
    if (!p) { r.fail(); return nullptr; }
    const size_t start = r.pos();
    int64_t hsz = 0;
    bool ok = read_block_header(r, p->ord, hsz, [&](uint32_t id, int64_t, size_t) {
        // ENAB is the one header field kept; without it flags stays 0.
        if (id == 'ENAB') p->flags = int32_t(r.u2());
        return !r.failed();
    });
    if (ok) {
        ok = lw_subchunks(r, size - int64_t(r.pos() - start), [&](uint32_t id, int64_t sz, size_t body) {
            if (id == 'FUNC') read_func(r, body, sz, p->name, p->data, p->data_size);
            return !r.failed();
        });
    }
    if (!ok) {
        free_plugin(p);
        return nullptr;
    }
    return p;
}

// ---- LWO2 surfaces ----

static surface_texture** channel_list(object_surface* s, uint32_t chan) {
    // Gives the address of the list head inside the surface, so textures can be grouped by it and
    // linked later. Null means a channel with no list, including 0 from a header without CHAN;
    // read_surface then drops the texture.
    switch (chan) {
    case 'COLR': return &s->color.tex;
    case 'LUMI': return &s->luminosity.tex;
    case 'DIFF': return &s->diffuse.tex;
    case 'SPEC': return &s->specularity.tex;
    case 'GLOS': return &s->glossiness.tex;
    case 'REFL': return &s->reflection.val.tex;
    case 'TRAN': return &s->transparency.val.tex;
    case 'RIND': return &s->eta.tex;
    case 'TRNL': return &s->translucency.tex;
    case 'BUMP': return &s->bump.tex;
    default: return nullptr;
    }
}

namespace {

// Textures and shaders of one surface, gathered in file order and linked in ordinal order at the
// end (a stable sort: equal ordinals keep file order), so that many blocks cost n log n.
struct SurfaceBlocks {
    // Each texture with the list head it is bound for. Both vectors own their items until
    // link_into hands them to the surface.
    std::vector<std::pair<surface_texture**, surface_texture*>> textures;
    std::vector<object_plugin*> shaders;

    // Orders by the bytes of the ordinal. An empty ordinal was read as null and counts as "", so
    // it comes first.
    template <class T>
    static bool before(const T* a, const T* b) {
        return std::strcmp(a->ord ? a->ord : "", b->ord ? b->ord : "") < 0;
    }
    // Expects an empty list: tail starts as null, so the first append overwrites head, and items
    // already there would be lost.
    template <class T>
    static void link(T*& head, std::vector<T*>& items) {
        std::stable_sort(items.begin(), items.end(), before<T>);
        T* tail = nullptr;
        for (T* t : items) lw_append(head, tail, t);
    }
    // Sorting by head address puts each channel's textures side by side, and stability keeps them
    // in file order. Blocks read as COLR "b", BUMP "a", COLR "a" become a colour run b, a, which
    // link() turns into a, b, and a bump run with one item.
    void link_into(object_surface* s) {
        std::stable_sort(textures.begin(), textures.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < textures.size();) {
            surface_texture** list = textures[i].first;
            std::vector<surface_texture*> run;
            for (; i < textures.size() && textures[i].first == list; ++i) run.push_back(textures[i].second);
            link(*list, run);
        }
        link(s->shader, shaders);
        // The surface owns the items now; left here, they would be freed a second time by the
        // destructor.
        textures.clear();
        shaders.clear();
    }
    ~SurfaceBlocks() {   // whatever was not linked belongs to a failed surface
        for (auto& t : textures) free_texture(t.second);
        for (object_plugin* p : shaders) free_plugin(p);
    }
};

} // namespace

// Sets only the value and the envelope index. The structure's texture list is filled separately by
// link_into.
static void read_enveloped_tex(lwReader& r, enveloped_texture_value& v) {
    v.val = r.f4();
    v.eindex = r.vx();
}

object_surface* read_surface(lwReader& r, int64_t size) {
    object_surface* s = new_default_surface(nullptr);
    // Holds the blocks outside the surface, so a failed record is freed in two separate halves:
    // lw_record frees the surface, this destructor the blocks.
    SurfaceBlocks blocks;
    // Runs only when the allocation succeeded, since lw_record returns before calling it for a
    // null item.
    const auto head = [&] {
        s->name = r.s0();
        s->srcname = r.s0();
    };
    // The callback uses s by reference. That works because s is assigned only after lw_record
    // returns and still points to the new surface during the walk.
    s = lw_record(r, size, s, free_surface, head, [&](uint32_t id, int64_t sz, size_t) {
        switch (id) {
        case 'COLR': {
            // All or nothing: a short sub-chunk is skipped and leaves the colour as it was.
            const float c[3] = {r.f4(), r.f4(), r.f4()};
            const int32_t e = r.vx();
            // Leaving the switch reaches the return below, which reports the failure and lets the
            // walker skip this sub-chunk.
            if (r.failed())
                break;
            std::memcpy(s->color.rgb, c, sizeof c);
            s->color.eindex = e;
            break;
        }
        case 'LUMI': read_enveloped_tex(r, s->luminosity); break;
        case 'DIFF': read_enveloped_tex(r, s->diffuse); break;
        case 'SPEC': read_enveloped_tex(r, s->specularity); break;
        case 'GLOS': read_enveloped_tex(r, s->glossiness); break;
        case 'REFL': read_enveloped_tex(r, s->reflection.val); break;
        case 'RFOP': s->reflection.options = int32_t(r.u2()); break;
        case 'RIMG': s->reflection.cindex = r.vx(); break;
        case 'RSAN': s->reflection.seam_angle = r.f4(); break;
        case 'TRAN': read_enveloped_tex(r, s->transparency.val); break;
        case 'TROP': s->transparency.options = int32_t(r.u2()); break;
        case 'TIMG': s->transparency.cindex = r.vx(); break;
        case 'RIND': read_enveloped_tex(r, s->eta); break;
        case 'TRNL': read_enveloped_tex(r, s->translucency); break;
        case 'BUMP': read_enveloped_tex(r, s->bump); break;
        case 'SMAN': s->smooth = r.f4(); break;
        case 'SIDE': s->sideflags = int32_t(r.u2()); break;
        case 'CLRH': read_enveloped(r, s->color_hilite); break;
        case 'CLRF': read_enveloped(r, s->color_filter); break;
        case 'ADTR': read_enveloped(r, s->add_trans); break;
        case 'SHRP': read_enveloped(r, s->dif_sharp); break;
        case 'GVAL': read_enveloped(r, s->glow); break;
        case 'LINE':
            // The presence of the sub-chunk enables the outline. The size tells how many fields
            // follow: 2 bytes for the flags, 6 with the line size, 8 or more with its envelope.
            s->line.enabled = 1;
            if (sz >= 2) s->line.flags = int16_t(r.u2());
            if (sz >= 6) s->line.size.val = r.f4();
            if (sz >= 8) s->line.size.eindex = r.vx();
            break;
        case 'ALPH':
            s->alpha_mode = int32_t(r.u2());
            s->alpha = r.f4();
            break;
        // Writes the same field as ALPH, so the later of the two in the file wins.
        case 'AVAL': s->alpha = r.f4(); break;
        case 'BLOK': {
            uint32_t type = r.u4();
            if (r.failed()) return false;
            if (type == 'IMAP' || type == 'PROC' || type == 'GRAD') {
                surface_texture* t = read_texture_block(r, sz - 4, type);
                // Without a NUL in the ordinal, the reader stops at the end of the BLOK and the
                // walker can skip just this block. A nested header or size past its bounds clears
                // short_sub, and the whole surface fails.
                if (!t) return false;
                // The head's address stays valid until link_into because the surface isn't moved
                // during the walk.
                surface_texture** list = channel_list(s, t->chan);
                if (list) blocks.textures.emplace_back(list, t); else free_texture(t);
            } else if (type == 'SHDR') {
                object_plugin* p = read_shader_block(r, sz - 4);
                if (!p) return false;
                blocks.shaders.push_back(p);
                s->nshaders++;
            }
            break;
        }
        default: break;
        }
        return !r.failed();
    });
    // On failure s is null and the stored head addresses point into freed memory; the destructor
    // touches only the textures, not those addresses.
    if (s) blocks.link_into(s);
    return s;
}

// ---- clips ----

object_plugin* read_filter(lwReader& r, int64_t sz, size_t body) {
    // Null comes back only when the item can't be allocated. If a field runs short, the item is
    // returned as far as it was read, so the caller must own it before it tests r.failed().
    auto* p = static_cast<object_plugin*>(std::calloc(1, sizeof(object_plugin)));
    if (!p) { r.fail(); return nullptr; }
    p->name = r.s0();
    p->flags = int32_t(r.u2());
    // The size was rounded up to even, so an odd-sized sub-chunk counts its pad byte as data.
    int64_t rest = lw_rest(r, body, sz);
    if (rest > 0) {
        p->data = r.bytes(rest);
        p->data_size = int32_t(rest);
    }
    return p;
}

object_clip* read_clip(lwReader& r, int64_t size) {
    object_clip* c = new_clip();
    object_plugin* itail = nullptr;
    object_plugin* ptail = nullptr;
    // Set on the first sub-chunk even if its fields turn out short, so the next one is then read
    // as a modifier and not as a second source.
    bool source = false;
    return lw_record(r, size, c, free_clip, [&] { c->index = int32_t(r.u4()); }, [&](uint32_t id, int64_t sz, size_t body) {
        if (!source) {
            // The first sub-chunk is the source; its ID is the clip's kind.
            source = true;
            // Stored for unknown kinds too; their bytes are skipped and the clip keeps only the
            // ID.
            c->type = id;
            switch (id) {
            case 'STIL': c->still.name = r.s0(); break;
            case 'ISEQ':
                // Eight bytes of numbers come before the two strings: two single bytes, then three
                // signed 16-bit values.
                c->seq.digits = int32_t(r.u1());
                c->seq.flags = int32_t(r.u1());
                c->seq.offset = r.i2();
                c->seq.start = r.i2();
                c->seq.end = r.i2();
                c->seq.prefix = r.s0();
                c->seq.suffix = r.s0();
                break;
            case 'ANIM': {
                c->anim.name = r.s0();
                c->anim.server = r.s0();
                int64_t rest = lw_rest(r, body, sz);
                if (rest > 0) {
                    c->anim.data = r.bytes(rest);
                    c->anim.data_size = int32_t(rest);
                }
                break;
            }
            case 'XREF':
                c->xref.index = int32_t(r.u4());
                c->xref.string = r.s0();
                break;
            case 'STCC':
                c->cycle.lo = r.i2();
                c->cycle.hi = r.i2();
                c->cycle.name = r.s0();
                break;
            default: break;
            }
            return !r.failed();
        }
        switch (id) {
        case 'TIME':
            c->start_time = r.f4();
            c->duration = r.f4();
            c->frame_rate = r.f4();
            break;
        case 'CONT': read_enveloped(r, c->contrast); break;
        case 'BRIT': read_enveloped(r, c->brightness); break;
        case 'SATR': read_enveloped(r, c->saturation); break;
        case 'HUE ': read_enveloped(r, c->hue); break;
        case 'GAMM': read_enveloped(r, c->gamma); break;
        case 'NEGA': c->negative = int32_t(r.u2()); break;
        case 'IFLT':
        case 'PFLT': {
            object_plugin* p = read_filter(r, sz, body);
            if (!p) return false;
            // Appending comes before the failure test below, so a filter that was cut short
            // already belongs to the clip and is freed with it. Each kind has its own tail and
            // keeps file order.
            if (id == 'IFLT') lw_append_counted(c->ifilter, itail, c->nifilters, p);
            else lw_append_counted(c->pfilter, ptail, c->npfilters, p);
            break;
        }
        default: break;
        }
        return !r.failed();
    });
}

// ---- LWOB surfaces ----

namespace {

// A clip for an LWOB image name; returns its index (the new clip count), 0 when out of memory.
int32_t add_lwob_clip(object_file* o, lwObjectTails& tails, const char* name) {
    // The name is copied, so the caller still frees its own. The clip joins the object only after
    // its strings are allocated, and a failure before that leaves the object unchanged.
    object_clip* c = new_clip();
    if (!c) return 0;
    const char* seq = std::strstr(name, "(sequence)");
    if (seq) {
        size_t len = size_t(seq - name);
        // For "img (sequence)" the match is at 4, so len becomes 3 and the prefix "img". A bare
        // "(sequence)" gives length 0 and a null prefix, which the test below doesn't take for
        // lack of memory.
        if (len > 0) --len;   // the blank before "(sequence)"
        c->type = 'ISEQ';
        c->seq.prefix = lw_strndup(name, int64_t(len));
        c->seq.digits = 3;
        if (len > 0 && !c->seq.prefix) { free_clip(c); return 0; }
    } else {
        c->type = 'STIL';
        c->still.name = lw_strdup(name);
        if (!c->still.name) { free_clip(c); return 0; }
    }
    // From here the object owns the clip, which stays in its list even if the surface being read
    // fails later.
    lw_append(o->clip, tails.clip, c);
    o->nclips++;
    // Taken after the increment, so indices start at 1 and 0 is free to report failure.
    c->index = o->nclips;
    return c->index;
}

// Picks the kind from the texture's name: one containing "Image Map" becomes IMAP, any other, or
// none, a PROC that keeps the name.
surface_texture* lwob_texture(const char* name) {
    bool image = name && std::strstr(name, "Image Map");
    surface_texture* t = new_texture(image ? 'IMAP' : 'PROC');
    if (!t) return nullptr;
    if (image) {
        // The first matching word decides, and a name with none of them gets 0, the same as
        // "Planar".
        int32_t proj = 0;
        if (std::strstr(name, "Planar")) proj = 0;
        else if (std::strstr(name, "Cylindrical")) proj = 1;
        else if (std::strstr(name, "Spherical")) proj = 2;
        else if (std::strstr(name, "Cubic")) proj = 3;
        else if (std::strstr(name, "Front")) proj = 4;
        t->imap.projection = proj;
        t->imap.aa_strength = 1.0f;
        t->imap.amplitude.val = 1.0f;
    } else if (name) {
        t->proc.name = lw_strdup(name);
        if (!t->proc.name) { free_texture(t); return nullptr; }
    }
    return t;
}

} // namespace

object_surface* read_lwob_surface(lwReader& r, int64_t size, object_file* o, lwObjectTails& tails) {
    object_surface* s = new_default_surface(nullptr);
    // The texture read last. The T... sub-chunks that set texture fields carry no reference and
    // apply to this one, so their order in the file matters; before the first texture they are
    // skipped.
    surface_texture* tex = nullptr;
    // One tail for each channel list, so appending needs no walk. Items go straight into the
    // surface in file order, and free_surface finds them after a failure.
    surface_texture* tex_tails[7] = {};
    object_plugin* shader_tail = nullptr;
    return lw_record(r, size, s, free_surface, [&] { s->name = r.s0(); }, [&](uint32_t id, int64_t sz, size_t) {
        switch (id) {
        case 'COLR':
            for (int i = 0; i < 3; ++i) s->color.rgb[i] = float(r.u1()) / 255.0f;
            break;
        case 'FLAG': {
            uint32_t f = r.u2();
            // Only set bits change anything; clear ones leave the default or an earlier value. A
            // later SMAN replaces the smoothing angle set here.
            if (f & 4) s->smooth = 1.56207f;
            if (f & 8) s->color_hilite.val = 1.0f;
            if (f & 16) s->color_filter.val = 1.0f;
            if (f & 128) s->dif_sharp.val = 0.5f;
            if (f & 256) s->sideflags = 3;
            if (f & 512) s->add_trans.val = 1.0f;
            break;
        }
        // Fixed point with 256 as 1.0, so 128 gives 0.5. The VLUM, VDIF and VSPC floats write the
        // same fields, and the later sub-chunk wins.
        case 'LUMI': s->luminosity.val = float(r.i2()) / 256.0f; break;
        case 'DIFF': s->diffuse.val = float(r.i2()) / 256.0f; break;
        case 'SPEC': s->specularity.val = float(r.i2()) / 256.0f; break;
        case 'REFL': s->reflection.val.val = float(r.i2()) / 256.0f; break;
        case 'TRAN': s->transparency.val.val = float(r.i2()) / 256.0f; break;
        case 'VLUM': s->luminosity.val = r.f4(); break;
        case 'VDIF': s->diffuse.val = r.f4(); break;
        case 'VSPC': s->specularity.val = r.f4(); break;
        case 'GLOS': {
            // A logarithmic scale: 16 becomes about 0.133, 1024 about 0.333, and 1 becomes 0.
            uint32_t g = r.u2();
            // ln(0) has no value; a zero glossiness stays 0.
            s->glossiness.val = g ? float(std::log(double(g))) * 0.048089873f : 0.0f;
            break;
        }
        case 'RFLT': s->reflection.options = int32_t(r.u2()); break;
        case 'RIMG': {
            char* name = r.s0();
            // An empty name and a failed read both give null and leave the image index alone; the
            // return at the end tells them apart.
            if (name) {
                s->reflection.cindex = add_lwob_clip(o, tails, name);
                std::free(name);
                if (!s->reflection.cindex) { r.fail(); return false; }
                // A name overrides options read earlier from RFLT, while an RFLT after it replaces
                // this 3.
                s->reflection.options = 3;
            }
            break;
        }
        case 'RSAN': s->reflection.seam_angle = r.f4(); break;
        case 'RIND': s->eta.val = r.f4(); break;
        case 'SMAN': s->smooth = r.f4(); break;
        case 'CTEX': case 'DTEX': case 'STEX': case 'RTEX': case 'TTEX': case 'LTEX': case 'BTEX': {
            // The whole sub-chunk is the name. It is copied before the skip because here() moves
            // with the position, and a size of 0 gives null, which makes an unnamed PROC.
            char* name = lw_strndup(r.here(), sz <= int64_t(r.remaining()) ? sz : 0);
            r.skip(sz);
            if (r.failed()) { std::free(name); return false; }
            surface_texture* t = lwob_texture(name);
            std::free(name);
            if (!t) { r.fail(); return false; }
            surface_texture** list = nullptr;
            // Slot and list must be chosen together: a tail used with another channel's list would
            // join the two chains.
            int slot = 0;
            switch (id) {
            case 'CTEX': list = &s->color.tex; slot = 0; break;
            case 'DTEX': list = &s->diffuse.tex; slot = 1; break;
            case 'STEX': list = &s->specularity.tex; slot = 2; break;
            case 'RTEX': list = &s->reflection.val.tex; slot = 3; break;
            case 'TTEX': list = &s->transparency.val.tex; slot = 4; break;
            case 'LTEX': list = &s->luminosity.tex; slot = 5; break;
            default: list = &s->bump.tex; slot = 6; break;
            }
            lw_append(*list, tex_tails[slot], t);
            tex = t;
            break;
        }
        case 'TIMG': {
            if (!tex) break;   // no texture to apply it to
            char* name = r.s0();
            if (name) {
                tex->imap.cindex = add_lwob_clip(o, tails, name);
                std::free(name);
                if (!tex->imap.cindex) { r.fail(); return false; }
            }
            break;
        }
        case 'TFLG': {
            if (!tex) break;
            uint32_t f = r.u2();
            // The highest of the bits wins: 6 gives axis 2, 2 gives 1, and 1 or none gives 0. The
            // result goes to all three axis fields, so it holds for either kind of texture.
            int16_t axis = (f & 4) ? 2 : (f & 2) ? 1 : 0;
            tex->axis = axis;
            tex->imap.axis = axis;
            tex->proc.axis = axis;
            if (f & 8) tex->tmap.coord_sys = 1;
            if (f & 16) tex->negative = 1;
            if (f & 32) tex->imap.pblend = 1;
            if (f & 64) {
                tex->imap.aa_strength = 1.0f;
                tex->imap.aas_flags = 1;
            }
            break;
        }
        case 'TSIZ': case 'TCTR': case 'TFAL': {
            if (!tex) break;
            // The three sub-chunks share a layout of three floats, so only the target differs.
            float* v = id == 'TSIZ' ? tex->tmap.size : id == 'TCTR' ? tex->tmap.centre : tex->tmap.falloff;
            for (int i = 0; i < 3; ++i) v[i] = r.f4();
            break;
        }
        case 'TVEL': {
            if (!tex) break;
            float vel[3];
            for (int i = 0; i < 3; ++i) vel[i] = r.f4();
            // All three floats are checked before the first envelope is made, so a short sub-chunk
            // adds nothing to the object.
            if (r.failed()) return false;
            for (int i = 0; i < 3; ++i) {
                object_envelope* e = new_envelope();
                if (!e) { r.fail(); return false; }
                // Linked before it is filled in, so the object already owns the envelope if a
                // later allocation fails.
                lw_append(o->env, tails.env, e);
                e->name = lw_strdup("Position.X");
                if (!e->name) { r.fail(); return false; }
                // Index 9 is the last letter of "Position.X", giving X, Y and Z for i of 0, 1 and
                // 2.
                e->name[9] = char('X' + i);
                e->type = 0x0301 + i;
                // nenvs stays unchanged during the loop: with 4 envelopes the new ones get 5, 6
                // and 7, centre_env becomes 5 and the count 7.
                e->index = o->nenvs + i + 1;
                e->behavior[0] = e->behavior[1] = lwBehaviorLinear;
                envelope_key* k0 = add_envelope_key(e, 0.0f, tex->tmap.centre[i]);
                // Velocity becomes a straight line over one unit of time: centre 2 with velocity
                // 0.1 gives keys of 2 and 5. The centre is the one read so far, so a TCTR after
                // this doesn't move the keys.
                envelope_key* k1 = add_envelope_key(e, 1.0f, tex->tmap.centre[i] + vel[i] * 30.0f);
                if (!k0 || !k1) { r.fail(); return false; }
                k0->shape = k1->shape = lwShapeLinear;
            }
            tex->tmap.centre_env = o->nenvs + 1;
            o->nenvs += 3;
            break;
        }
        case 'TCLR':
            // The colour goes into the procedural's value array, whose first element TVAL also
            // writes. For an image texture the bytes stay unread and the walker skips them.
            if (tex && tex->type == 'PROC')
                for (int i = 0; i < 3; ++i) tex->proc.value[i] = float(r.u1()) / 255.0f;
            break;
        case 'TVAL':
            if (tex && tex->type == 'PROC') tex->proc.value[0] = float(r.i2()) / 256.0f;
            break;
        case 'TAMP': case 'TFP0': case 'TFP1':
            if (tex && tex->type == 'IMAP') {
                float v = r.f4();
                if (id == 'TAMP') tex->imap.amplitude.val = v;
                else if (id == 'TFP0') tex->imap.wrapw.val = v;
                else tex->imap.wraph.val = v;
            }
            break;
        case 'TAAS':
            if (!tex) break;
            tex->imap.aa_strength = r.f4();
            tex->imap.aas_flags = 1;
            break;
        case 'TREF':
            if (!tex) break;
            if (sz > int64_t(r.remaining())) { r.skip(sz); return false; }
            // The bytes need no terminator, as the copy adds one. It must be made before the skip,
            // and lw_set frees a reference from an earlier TREF.
            lw_set(tex->tmap.ref_object, lw_strndup(r.here(), sz));
            r.skip(sz);
            break;
        case 'TOPC':
            if (!tex) break;
            tex->opacity.val = r.f4();
            break;
        case 'SHDR': {
            auto* p = static_cast<object_plugin*>(std::calloc(1, sizeof(object_plugin)));
            if (!p) { r.fail(); return false; }
            // Linked first, so every failure after this leaves the shader to be freed with the
            // surface. It also becomes the target of a following SDAT.
            lw_append(s->shader, shader_tail, p);
            s->nshaders++;
            if (sz > int64_t(r.remaining())) { r.skip(sz); return false; }
            p->name = lw_strndup(r.here(), sz);
            r.skip(sz);
            break;
        }
        case 'SDAT': {
            // Data without a shader before it fails the whole surface, unlike texture fields
            // without a texture, which are skipped.
            if (!shader_tail) return false;
            std::free(shader_tail->data);
            shader_tail->data = r.bytes(sz);
            // The size follows the pointer, so an empty sub-chunk or a failed copy leaves null and
            // 0.
            shader_tail->data_size = shader_tail->data ? int32_t(sz) : 0;
            break;
        }
        default: break;
        }
        return !r.failed();
    });
}

/*
 * Checks how surfaces, textures, shaders and clips of LWO2 and LWOB object files come out of the
 * reader. A test builds a SURF or CLIP body with the lwo_write builders, has it wrapped into a
 * complete file in memory, and passes the bytes to Read, which parses them and frees the object
 * when it goes out of scope. Expectations then walk the linked lists hanging from the object, so
 * pointers such as the surface must not be used after their Read is gone. The cases are
 * independent and touch no disk. LWO2 cases come first, then the older LWOB form, whose integer
 * scales and textual image names are converted to the same structures.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lwObject.h"
#include "lw_read.h"
#include "lwo_write.h"

using namespace lwo_write;

namespace {

// Puts one SURF body into an otherwise empty Object, so the file is a FORM of type LWO2 with a
// single SURF chunk: no layers, clips or envelopes. The chunk size is computed from the body, so a
// body that is malformed inside still sits in a well-formed outer file.
std::vector<uint8_t> lwo2_with_surface(const Bytes& body) {
    Object o;
    o.surfaces.push_back(body);
    return write_lwo2(o);
}

// Body of a parameter that can be animated: the value, then an envelope index. Index 0 takes two
// bytes and, in these tests, stands for a parameter without an envelope.
Bytes env(float v, uint32_t e) { return Bytes().f4(v).vx(e); }
Bytes vec(float x, float y, float z, uint32_t e) { return Bytes().f4(x).f4(y).f4(z).vx(e); }

// Length of a texture list; a null head gives 0, which lets a test assert that a channel is empty
// without a separate null check.
int count(const surface_texture* t) {
    int n = 0;
    for (; t; t = t->next) ++n;
    return n;
}

} // namespace

TEST(lwSurfaceTest, Lwo2SurfaceFields) {
    // A LINE with nothing after its flags, 2 bytes in all, where the full form in the first
    // surface goes on with a size and an envelope index. It is used for the second surface below.
    Bytes line_short = sub('LINE', Bytes().u2(3));
    // WXYZ at the end is an id with no expectation of its own: its 8 bytes have to be passed over
    // without failing the object. LINE carries all three parts here.
    Read r(lwo2_with_surface(surface2("Paint", {
        sub('COLR', vec(0.1f, 0.2f, 0.3f, 4)),
        sub('LUMI', env(0.5f, 0)), sub('DIFF', env(0.75f, 2)), sub('SPEC', env(0.25f, 0)),
        sub('GLOS', env(0.6f, 0)), sub('REFL', env(0.125f, 0)), sub('RFOP', Bytes().u2(2)),
        sub('RIMG', Bytes().vx(7)), sub('RSAN', Bytes().f4(1.5f)), sub('TRAN', env(0.4f, 0)),
        sub('TROP', Bytes().u2(1)), sub('TIMG', Bytes().vx(8)), sub('RIND', env(1.33f, 0)),
        sub('TRNL', env(0.2f, 0)), sub('BUMP', env(0.9f, 0)), sub('SMAN', Bytes().f4(0.5f)),
        sub('SIDE', Bytes().u2(3)), sub('ALPH', Bytes().u2(2).f4(0.7f)), sub('CLRH', env(0.3f, 0)),
        sub('CLRF', env(0.35f, 0)), sub('ADTR', env(0.45f, 0)), sub('SHRP', env(0.55f, 0)),
        sub('GVAL', env(0.65f, 5)), sub('LINE', Bytes().u2(1).f4(2.5f).vx(6)),
        sub('WXYZ', Bytes().u4(1).u4(2)),
    }, "Source")));
    // Stops the test before r.f is dereferenced. On failure the code is printed in hex because it
    // holds a four-character chunk id, one byte per character.
    ASSERT_NE(r.f, nullptr) << std::hex << r.code;
    ASSERT_EQ(r.f->nsurfs, 1);
    const object_surface* s = r.f->surf;
    EXPECT_STREQ(s->name, "Paint");
    EXPECT_STREQ(s->srcname, "Source");
    // Exact comparison is right here: f4 writes the bits of the float and the reader gets the same
    // bits back, with no arithmetic between. Values that are scaled or converted use a tolerance
    // where rounding can differ.
    EXPECT_EQ(s->color.rgb[1], 0.2f);
    EXPECT_EQ(s->color.eindex, 4);
    EXPECT_EQ(s->luminosity.val, 0.5f);
    EXPECT_EQ(s->diffuse.val, 0.75f);
    EXPECT_EQ(s->diffuse.eindex, 2);
    EXPECT_EQ(s->specularity.val, 0.25f);
    EXPECT_EQ(s->glossiness.val, 0.6f);
    EXPECT_EQ(s->reflection.val.val, 0.125f);
    EXPECT_EQ(s->reflection.options, 2);
    // The file holds no clips and no envelopes, so indices such as 7, 8 and 4 refer to nothing.
    // They must be stored as read, and a dangling one must not fail the load.
    EXPECT_EQ(s->reflection.cindex, 7);
    EXPECT_EQ(s->reflection.seam_angle, 1.5f);
    EXPECT_EQ(s->transparency.val.val, 0.4f);
    EXPECT_EQ(s->transparency.options, 1);
    EXPECT_EQ(s->transparency.cindex, 8);
    EXPECT_EQ(s->eta.val, 1.33f);
    EXPECT_EQ(s->translucency.val, 0.2f);
    EXPECT_EQ(s->bump.val, 0.9f);
    EXPECT_EQ(s->smooth, 0.5f);
    EXPECT_EQ(s->sideflags, 3);
    EXPECT_EQ(s->alpha_mode, 2);
    EXPECT_EQ(s->alpha, 0.7f);
    EXPECT_EQ(s->color_hilite.val, 0.3f);
    EXPECT_EQ(s->color_filter.val, 0.35f);
    EXPECT_EQ(s->add_trans.val, 0.45f);
    EXPECT_EQ(s->dif_sharp.val, 0.55f);
    EXPECT_EQ(s->glow.eindex, 5);
    EXPECT_EQ(s->line.enabled, 1);
    EXPECT_EQ(s->line.flags, 1);
    EXPECT_EQ(s->line.size.val, 2.5f);
    EXPECT_EQ(s->line.size.eindex, 6);

    // Only LINE is given, so the other fields show what a surface starts with. The short LINE
    // still enables the line and sets its flags to 3, while its size stays 0.
    Read d(lwo2_with_surface(surface2("Plain", {line_short})));
    ASSERT_NE(d.f, nullptr);
    const object_surface* p = d.f->surf;
    EXPECT_FLOAT_EQ(p->color.rgb[0], 0.78431f) << "defaults of a new surface";
    EXPECT_EQ(p->diffuse.val, 1.0f);
    EXPECT_EQ(p->glossiness.val, 0.4f);
    EXPECT_EQ(p->bump.val, 1.0f);
    EXPECT_EQ(p->eta.val, 1.0f);
    EXPECT_EQ(p->sideflags, 1);
    EXPECT_EQ(p->line.enabled, 1);
    EXPECT_EQ(p->line.flags, 3);
    EXPECT_EQ(p->line.size.val, 0.0f);
}

TEST(lwSurfaceTest, TexturesGoToTheirChannelInOrdinalOrder) {
    // The image indices 2, 1, 3 follow file order, so the list order shows the sort: ordinal 80 10
    // comes before the two blocks with 80 20. The GRAD block names channel XXXX, which matches no
    // channel; the object must load all the same.
    Read r(lwo2_with_surface(surface2("T", {
        texture_block('IMAP', "\x80\x20", 'COLR', {sub('IMAG', Bytes().vx(2))}),
        texture_block('IMAP', "\x80\x10", 'COLR', {sub('IMAG', Bytes().vx(1))}),
        texture_block('IMAP', "\x80\x20", 'COLR', {sub('IMAG', Bytes().vx(3))}),
        texture_block('PROC', "\x80", 'SPEC', {}),
        texture_block('GRAD', "\x80", 'XXXX', {}),
        texture_block('IMAP', "\x80", 'BUMP', {}),
    })));
    ASSERT_NE(r.f, nullptr) << std::hex << r.code;
    const object_surface* s = r.f->surf;
    // Guards the two steps along next below, which would follow a null pointer in a shorter list.
    ASSERT_EQ(count(s->color.tex), 3);
    EXPECT_EQ(s->color.tex->imap.cindex, 1);
    EXPECT_EQ(s->color.tex->next->imap.cindex, 2);
    EXPECT_EQ(s->color.tex->next->next->imap.cindex, 3) << "equal ordinals keep file order";
    // The list is doubly linked, so inserting in front of an existing texture has to repair prev
    // as well as next. Here the second block read becomes the head.
    EXPECT_EQ(s->color.tex->next->prev, s->color.tex);
    EXPECT_EQ(count(s->specularity.tex), 1);
    // A four-character literal has type int, so it is cast to match the unsigned field in the
    // comparison.
    EXPECT_EQ(s->specularity.tex->type, uint32_t('PROC'));
    EXPECT_EQ(count(s->bump.tex), 1);
    // The texture with the unknown channel must not have been filed under one of these three
    // instead.
    EXPECT_EQ(count(s->diffuse.tex) + count(s->luminosity.tex) + count(s->glossiness.tex), 0);
}

TEST(lwSurfaceTest, TextureBlockContents) {
    Bytes tmap;
    // TMAP is itself a container: its body is a run of sub-chunks, one level deeper than the other
    // texture fields. SIZE alone has an envelope index other than 0, which separates size_env from
    // its neighbours.
    tmap.raw(sub('CNTR', vec(1, 2, 3, 0))).raw(sub('SIZE', vec(4, 5, 6, 1))).raw(sub('ROTA', vec(0.1f, 0.2f, 0.3f, 0)))
        .raw(sub('FALL', Bytes().u2(2).f4(7).f4(8).f4(9).vx(0))).raw(sub('OREF', Bytes().s0("Null")))
        .raw(sub('CSYS', Bytes().u2(1)));
    Bytes fkey;
    // A gradient key is five floats, 20 bytes: the value, then four colour components. The second
    // key is 1, 0, 0, 1, 0.5, so its value is 1 and its rgba[3] is 0.5. The key count comes from
    // the size, 40 / 20 = 2.
    fkey.f4(0).f4(1).f4(0).f4(0).f4(1).f4(1).f4(0).f4(0).f4(1).f4(0.5f);   // 40 bytes: two keys
    // AXIS appears in three places and its meaning depends on where it stands: in a block header
    // it sets the axis of the texture, in an IMAP body that of the image map, in a PROC body that
    // of the procedure. The first block has 1 in its header and 2 in its body, so mixing the two
    // up fails.
    Read r(lwo2_with_surface(surface2("T", {
        texture_block('IMAP', "\x80", 'COLR',
                      {sub('TMAP', tmap), sub('PROJ', Bytes().u2(5)), sub('VMAP', Bytes().s0("UV")),
                       sub('AXIS', Bytes().u2(2)), sub('IMAG', Bytes().vx(1)), sub('WRAP', Bytes().u2(1).u2(2)),
                       sub('WRPW', env(3, 0)), sub('WRPH', env(4, 0)), sub('AAST', Bytes().u2(1).f4(0.8f)),
                       sub('PIXB', Bytes().u2(1)), sub('STCK', env(0.5f, 0)), sub('TAMP', env(2, 0))},
                      {sub('OPAC', Bytes().u2(1).f4(0.5f).vx(3)), sub('ENAB', Bytes().u2(0)),
                       sub('NEGA', Bytes().u2(1)), sub('AXIS', Bytes().u2(1))}),
        texture_block('PROC', "\x81", 'DIFF',
                      {sub('AXIS', Bytes().u2(1)), sub('VALU', Bytes().f4(0.25f)),
                       sub('FUNC', Bytes().s0("Turbulence").u1(9).u1(8).u1(7).u1(6))}),
        texture_block('PROC', "\x82", 'DIFF', {sub('VALU', Bytes().f4(1).f4(2).f4(3))}),
        texture_block('GRAD', "\x80", 'LUMI',
                      {sub('PNAM', Bytes().s0("Slope")), sub('INAM', Bytes().s0("Item")), sub('GRST', Bytes().f4(-1)),
                       sub('GREN', Bytes().f4(2)), sub('GRPT', Bytes().u2(1)), sub('FKEY', fkey),
                       sub('IKEY', Bytes().u2(0).u2(1))}),
    })));
    ASSERT_NE(r.f, nullptr) << std::hex << r.code;
    const object_surface* s = r.f->surf;
    const surface_texture* im = s->color.tex;
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->opac_type, 1);
    EXPECT_EQ(im->opacity.val, 0.5f);
    EXPECT_EQ(im->opacity.eindex, 3);
    EXPECT_EQ(im->enabled, 0);
    EXPECT_EQ(im->negative, 1);
    EXPECT_EQ(im->axis, 1);
    EXPECT_EQ(im->tmap.centre[2], 3.0f);
    EXPECT_EQ(im->tmap.size[0], 4.0f);
    EXPECT_EQ(im->tmap.size_env, 1);
    EXPECT_EQ(im->tmap.rotate[1], 0.2f);
    EXPECT_EQ(im->tmap.fall_type, 2);
    EXPECT_EQ(im->tmap.falloff[2], 9.0f);
    EXPECT_STREQ(im->tmap.ref_object, "Null");
    EXPECT_EQ(im->tmap.coord_sys, 1);
    EXPECT_EQ(im->imap.projection, 5);
    EXPECT_STREQ(im->imap.vmap_name, "UV");
    EXPECT_EQ(im->imap.axis, 2);
    EXPECT_EQ(im->imap.cindex, 1);
    EXPECT_EQ(im->imap.wraph_type, 2);
    EXPECT_EQ(im->imap.wrapw.val, 3.0f);
    EXPECT_EQ(im->imap.wraph.val, 4.0f);
    EXPECT_EQ(im->imap.aas_flags, 1);
    EXPECT_EQ(im->imap.aa_strength, 0.8f);
    EXPECT_EQ(im->imap.pblend, 1);
    EXPECT_EQ(im->imap.stck.val, 0.5f);
    EXPECT_EQ(im->imap.amplitude.val, 2.0f);

    const surface_texture* pr = s->diffuse.tex;
    // Both PROC blocks go to the diffuse channel with ordinals 81 and 82, so pr is the one with
    // the single VALU and pr->next the one with three.
    ASSERT_EQ(count(pr), 2);
    EXPECT_EQ(pr->tmap.size[1], 1.0f) << "texture defaults";
    EXPECT_EQ(pr->enabled, 1);
    EXPECT_EQ(pr->opacity.val, 1.0f);
    EXPECT_EQ(pr->proc.axis, 1);
    EXPECT_EQ(pr->proc.value[0], 0.25f);
    EXPECT_EQ(pr->proc.value[1], 0.0f) << "a 4-byte VALU holds one value";
    EXPECT_STREQ(pr->proc.name, "Turbulence");
    // FUNC is a padded name followed by free data: "Turbulence" takes 10 + 1 + 1 = 12 bytes, and
    // the 4 left over are the data. If the pad byte were not skipped, the size would be 5 and the
    // first byte 0. The assertion also protects the index on the next line.
    ASSERT_EQ(pr->proc.data_size, 4);
    EXPECT_EQ(static_cast<uint8_t*>(pr->proc.data)[0], 9);
    EXPECT_EQ(pr->next->proc.value[2], 3.0f);

    const surface_texture* gr = s->luminosity.tex;
    ASSERT_NE(gr, nullptr);
    EXPECT_STREQ(gr->grad.paramname, "Slope");
    EXPECT_STREQ(gr->grad.itemname, "Item");
    EXPECT_EQ(gr->grad.start, -1.0f);
    EXPECT_EQ(gr->grad.end, 2.0f);
    EXPECT_EQ(gr->grad.repeat, 1);
    ASSERT_EQ(gr->grad.nkeys, 2);
    EXPECT_EQ(gr->grad.key[1].value, 1.0f);
    EXPECT_EQ(gr->grad.key[1].rgba[3], 0.5f);
    // The count again comes from the size: IKEY has 4 bytes at 2 bytes a key.
    ASSERT_EQ(gr->grad.nikeys, 2);
    EXPECT_EQ(gr->grad.ikey[1], 1);
}

TEST(lwSurfaceTest, ShaderBlocks) {
    // The block is assembled by hand because texture_block puts a CHAN sub-chunk into its header,
    // and this shader header has none. The size written after SHDR covers the header alone: 2
    // bytes of ordinal plus 8 of ENAB make 10. FUNC follows as the block's body.
    Bytes hdr;
    hdr.s0("\x80").raw(sub('ENAB', Bytes().u2(1)));
    Bytes blok;
    blok.id('SHDR').u2(uint32_t(hdr.size())).raw(hdr).raw(sub('FUNC', Bytes().s0("Fog").u2(42)));
    Read r(lwo2_with_surface(surface2("S", {sub('BLOK', blok)})));
    ASSERT_NE(r.f, nullptr) << std::hex << r.code;
    const object_surface* s = r.f->surf;
    ASSERT_EQ(s->nshaders, 1);
    EXPECT_STREQ(s->shader->name, "Fog");
    // The ENAB value of the header ends up in flags. Of the 6 bytes in FUNC, the name "Fog" with
    // its NUL takes 4, which leaves 2 bytes of data.
    EXPECT_EQ(s->shader->flags, 1);
    EXPECT_EQ(s->shader->data_size, 2);
}

TEST(lwSurfaceTest, MalformedSurfacesFailTheObject) {
    struct Case {
        const char* what;
        Bytes body;
    };
    Bytes overrun;
    // Were COLR skipped as too short, the next header would start in the second float: 1.0f is 3F
    // 80 00 00, so the size would be read as 0x3F80, or 16256, with only 4 bytes left. The surface
    // therefore breaks its bounds either way.
    overrun.s0("S").s0("").id('COLR').u2(4).f4(1).f4(1).f4(1).u2(0);   // COLR reads 14 of 4 bytes
    Bytes cut_header;
    cut_header.s0("S").s0("").raw(sub('SIDE', Bytes().u2(1))).u2(1);   // 2 bytes of a 6-byte header
    // In the last case PROJ declares 40 bytes and brings 2. The enclosing BLOK and SURF sizes are
    // computed by the builders and are consistent, so only the inner bound is broken.
    const Case cases[] = {
        {"sub-chunk overrun", overrun},
        {"short sub-chunk header", cut_header},
        // (A texture sub-chunk shorter than its fields is skipped: ShortSubChunksInsideTheirChunkAreSkipped.)
        {"texture sub-chunk past its block",
         surface2("S", {texture_block('IMAP', "\x80", 'COLR', {Bytes().id('PROJ').u2(40).u2(1)})})},
    };
    for (const Case& c : cases) {
        Read r(lwo2_with_surface(c.body));
        // An error at any depth discards the whole object, not just the surface, and the reported
        // code is the id of the top-level chunk, not of the sub-chunk that broke.
        EXPECT_EQ(r.f, nullptr) << c.what;
        EXPECT_EQ(r.code, uint32_t('SURF')) << c.what;
    }
}

// A sub-chunk shorter than its fields, inside its chunk, is skipped; the object loads with the
// rest of the surface. One that breaks its chunk's bounds still fails the object.
TEST(lwSurfaceTest, ShortSubChunksInsideTheirChunkAreSkipped) {
    // COLR has two floats of the three it needs and PROJ is empty, yet both declare their true
    // size, so the reader can find the sub-chunk that follows.
    Read r(lwo2_with_surface(surface2("S", {sub('COLR', Bytes().f4(0.1f).f4(0.2f)), sub('DIFF', env(0.75f, 0)),
                                            texture_block('IMAP', "\x80", 'COLR', {sub('PROJ', Bytes()),
                                                                                   sub('AXIS', Bytes().u2(2))}),
                                            sub('SIDE', Bytes().u2(3))})));
    ASSERT_NE(r.f, nullptr) << std::hex << r.code;
    const object_surface* s = r.f->surf;
    // The first component must keep its default too: 0.1 was present in the file, but a colour is
    // taken whole or not at all.
    EXPECT_FLOAT_EQ(s->color.rgb[0], 0.78431f) << "the short colour is skipped";
    EXPECT_FLOAT_EQ(s->color.rgb[2], 0.78431f);
    EXPECT_EQ(s->diffuse.val, 0.75f) << "the sub-chunk after it is read";
    EXPECT_EQ(s->sideflags, 3);
    ASSERT_NE(s->color.tex, nullptr) << "the texture with a short PROJ stays";
    EXPECT_EQ(s->color.tex->imap.axis, 2);

    // The same short colour whose declared size runs past the SURF chunk fails the object.
    Bytes past;
    // The declared 40 bytes against the 8 that follow are what sets this apart from the short
    // colour above: there is no position inside the chunk from which reading could go on.
    past.s0("S").s0("").id('COLR').u2(40).f4(0.1f).f4(0.2f);
    Read bad(lwo2_with_surface(past));
    EXPECT_EQ(bad.f, nullptr);
    EXPECT_EQ(bad.code, uint32_t('SURF'));
}

TEST(lwSurfaceTest, Clips) {
    Object o;
    // A CLIP body starts with a four-byte index, then the source sub-chunk that decides the type,
    // then optional modifiers. The first clip has no modifiers and so shows their defaults.
    o.clips.push_back(Bytes().u4(1).raw(sub('STIL', Bytes().s0("images/wood.png"))));
    // The offset -2 is stored as FF FE and must come back sign-extended. Image filters (IFLT) and
    // pixel filters (PFLT) alternate here but belong to separate lists, each in file order.
    o.clips.push_back(Bytes().u4(2).raw(sub('ISEQ', Bytes().u1(3).u1(1).i2(-2).i2(5).i2(20).s0("frame").s0(".png")))
                          .raw(sub('TIME', Bytes().f4(1).f4(2).f4(25))).raw(sub('CONT', env(0.5f, 0)))
                          .raw(sub('BRIT', env(0.6f, 0))).raw(sub('SATR', env(0.7f, 0))).raw(sub('HUE ', env(0.8f, 0)))
                          .raw(sub('GAMM', env(2.2f, 3))).raw(sub('NEGA', Bytes().u2(1)))
                          .raw(sub('IFLT', Bytes().s0("Blur").u2(1).u1(5).u1(6)))
                          .raw(sub('PFLT', Bytes().s0("Gain").u2(2))).raw(sub('IFLT', Bytes().s0("Sharpen").u2(0))));
    o.clips.push_back(Bytes().u4(3).raw(sub('ANIM', Bytes().s0("movie.avi").s0("AVI").u2(77))));
    o.clips.push_back(Bytes().u4(4).raw(sub('XREF', Bytes().u4(2).s0("(2) frame"))));
    o.clips.push_back(Bytes().u4(5).raw(sub('STCC', Bytes().i2(-1).i2(9).s0("cycle.iff"))));
    Read r(write_lwo2(o));
    ASSERT_NE(r.f, nullptr) << std::hex << r.code;
    // Guards the four steps along next that follow; the list keeps the order of the file.
    ASSERT_EQ(r.f->nclips, 5);
    const object_clip* c = r.f->clip;
    EXPECT_EQ(c->index, 1);
    EXPECT_EQ(c->type, uint32_t('STIL'));
    EXPECT_STREQ(c->still.name, "images/wood.png");
    EXPECT_EQ(c->contrast.val, 1.0f);
    EXPECT_EQ(c->gamma.val, 1.0f);
    EXPECT_EQ(c->hue.val, 0.0f);
    c = c->next;
    EXPECT_EQ(c->type, uint32_t('ISEQ'));
    EXPECT_EQ(c->seq.digits, 3);
    EXPECT_EQ(c->seq.flags, 1);
    EXPECT_EQ(c->seq.offset, -2);
    EXPECT_EQ(c->seq.start, 5);
    EXPECT_EQ(c->seq.end, 20);
    EXPECT_STREQ(c->seq.prefix, "frame");
    EXPECT_STREQ(c->seq.suffix, ".png");
    // TIME has three floats, and the frame rate is the third.
    EXPECT_EQ(c->frame_rate, 25.0f);
    EXPECT_EQ(c->contrast.val, 0.5f);
    EXPECT_EQ(c->hue.val, 0.8f);
    EXPECT_EQ(c->gamma.eindex, 3);
    EXPECT_EQ(c->negative, 1);
    ASSERT_EQ(c->nifilters, 2);
    EXPECT_STREQ(c->ifilter->name, "Blur");
    // The name "Blur" takes 6 bytes with its NUL and pad, the flags 2, and the remaining 2 are the
    // filter's data.
    EXPECT_EQ(c->ifilter->data_size, 2);
    EXPECT_STREQ(c->ifilter->next->name, "Sharpen");
    ASSERT_EQ(c->npfilters, 1);
    EXPECT_EQ(c->pfilter->flags, 2);
    c = c->next;
    EXPECT_STREQ(c->anim.name, "movie.avi");
    EXPECT_STREQ(c->anim.server, "AVI");
    EXPECT_EQ(c->anim.data_size, 2);
    c = c->next;
    EXPECT_EQ(c->xref.index, 2);
    EXPECT_STREQ(c->xref.string, "(2) frame");
    c = c->next;
    EXPECT_EQ(c->cycle.lo, -1);
    EXPECT_EQ(c->cycle.hi, 9);
    EXPECT_STREQ(c->cycle.name, "cycle.iff");
}

namespace {

// Counterpart of lwo2_with_surface for LWOB. write_lwob writes no clips or envelopes, even if the
// Object has them, so those found after loading were made by the reader from the surface.
std::vector<uint8_t> lwob_with_surface(const Bytes& body) {
    Object o;
    o.surfaces.push_back(body);
    return write_lwob(o);
}

} // namespace

TEST(lwSurfaceTest, LwobSurfaceFields) {
    // Integer levels are in 1/256 units: 128 gives 0.5, 16 gives 0.0625 and -256 gives -1. Colour
    // bytes are divided by 255, so 128 gives 0.50196. VDIF gives the diffuse level as a float and
    // replaces the 0.25 from DIFF, so the order of the two matters.
    Read r(lwob_with_surface(lwob_surface("Old", {
        sub('COLR', Bytes().u1(255).u1(128).u1(0).u1(0)), sub('FLAG', Bytes().u2(0x104 | 8 | 16 | 128 | 512)),
        sub('LUMI', Bytes().i2(128)), sub('DIFF', Bytes().i2(64)), sub('SPEC', Bytes().i2(-256)),
        sub('REFL', Bytes().i2(32)), sub('TRAN', Bytes().i2(16)), sub('VDIF', Bytes().f4(0.9f)),
        sub('GLOS', Bytes().u2(1024)), sub('RFLT', Bytes().u2(1)), sub('RSAN', Bytes().f4(0.3f)),
        sub('RIND', Bytes().f4(1.5f)), sub('TSIZ', Bytes().f4(9).f4(9).f4(9)),   // no texture yet: ignored
    })));
    ASSERT_NE(r.f, nullptr) << std::hex << r.code;
    const object_surface* s = r.f->surf;
    EXPECT_STREQ(s->name, "Old");
    EXPECT_FLOAT_EQ(s->color.rgb[0], 1.0f);
    EXPECT_NEAR(s->color.rgb[1], 0.50196f, 1e-5f);
    EXPECT_EQ(s->color.rgb[2], 0.0f);
    // This and the next five values come from the FLAG word alone; no other sub-chunk in the list
    // sets them.
    EXPECT_EQ(s->sideflags, 3);
    EXPECT_FLOAT_EQ(s->smooth, 1.56207f);
    EXPECT_EQ(s->color_hilite.val, 1.0f);
    EXPECT_EQ(s->color_filter.val, 1.0f);
    EXPECT_EQ(s->dif_sharp.val, 0.5f);
    EXPECT_EQ(s->add_trans.val, 1.0f);
    EXPECT_EQ(s->luminosity.val, 0.5f);
    EXPECT_EQ(s->diffuse.val, 0.9f) << "VDIF after DIFF";
    EXPECT_EQ(s->specularity.val, -1.0f);
    EXPECT_EQ(s->reflection.val.val, 0.125f);
    EXPECT_EQ(s->transparency.val.val, 0.0625f);
    // The scale is logarithmic: 1024 is 2 to the power 10, and 10 / 30 is 0.33333.
    EXPECT_NEAR(s->glossiness.val, 0.33333f, 1e-5f);
    EXPECT_EQ(s->reflection.options, 1);
    EXPECT_EQ(s->eta.val, 1.5f);

    Read z(lwob_with_surface(lwob_surface("Z", {sub('GLOS', Bytes().u2(0))})));
    ASSERT_NE(z.f, nullptr);
    EXPECT_EQ(z.f->surf->glossiness.val, 0.0f) << "GLOS 0 has no logarithm";
}

TEST(lwSurfaceTest, LwobTexturesClipsAndEnvelopes) {
    // raw adds no terminator, so the NUL is written by hand; the second zero makes the length
    // even.
    Bytes ctex;
    ctex.raw("Planar Image Map").u1(0).u1(0);
    // Order carries meaning in LWOB: CTEX, DTEX and BTEX each open a texture, and the T sub-chunks
    // after it apply to that texture until the next one opens. Moving one across such a boundary
    // changes which texture it sets. SDAT depends on the preceding SHDR in the same way.
    Read r(lwob_with_surface(lwob_surface("Tex", {
        sub('CTEX', ctex), sub('TIMG', Bytes().s0("shots/take (sequence)")),
        sub('TFLG', Bytes().u2(4 | 8 | 16 | 32 | 64)), sub('TSIZ', Bytes().f4(2).f4(3).f4(4)),
        sub('TCTR', Bytes().f4(1).f4(2).f4(3)), sub('TFAL', Bytes().f4(0.5f).f4(0.5f).f4(0.5f)),
        sub('TAMP', Bytes().f4(3)), sub('TFP0', Bytes().f4(4)), sub('TCLR', Bytes().u1(255).u1(0).u1(0)),
        sub('TOPC', Bytes().f4(0.25f)), sub('TREF', Bytes().raw("Null").u1(0)),
        sub('TVEL', Bytes().f4(1).f4(0).f4(-1)),
        sub('DTEX', Bytes().raw("Cylindrical Image Map").u1(0)), sub('TIMG', Bytes().s0("wood.iff")),
        sub('BTEX', Bytes().raw("Fractal Noise").u1(0)), sub('TCLR', Bytes().u1(255).u1(0).u1(51)),
        sub('TVAL', Bytes().i2(128)), sub('TAMP', Bytes().f4(9)), sub('TAAS', Bytes().f4(0.5f)),
        sub('RIMG', Bytes().s0("sky.iff")), sub('TIMG', Bytes().s0("")),
        sub('SHDR', Bytes().raw("Shade").u1(0)), sub('SDAT', Bytes().u4(0xDEADBEEF)),
    })));
    ASSERT_NE(r.f, nullptr) << std::hex << r.code;
    const object_surface* s = r.f->surf;
    const surface_texture* c = s->color.tex;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->type, uint32_t('IMAP'));
    EXPECT_EQ(c->imap.projection, 0);
    EXPECT_EQ(c->imap.cindex, 1);
    // The five TFLG bits account for the axis, the coordinate system, negative, pixel blending and
    // antialiasing. The axis is stored both in the texture and in its image map.
    EXPECT_EQ(c->axis, 2);
    EXPECT_EQ(c->imap.axis, 2);
    EXPECT_EQ(c->tmap.coord_sys, 1);
    EXPECT_EQ(c->negative, 1);
    EXPECT_EQ(c->imap.pblend, 1);
    EXPECT_EQ(c->imap.aas_flags, 1);
    EXPECT_EQ(c->tmap.size[2], 4.0f);
    EXPECT_EQ(c->tmap.centre[1], 2.0f);
    EXPECT_EQ(c->tmap.falloff[0], 0.5f);
    EXPECT_EQ(c->imap.amplitude.val, 3.0f);
    EXPECT_EQ(c->imap.wrapw.val, 4.0f);
    EXPECT_EQ(c->proc.value[0], 0.0f) << "TCLR applies only to procedural textures";
    EXPECT_EQ(c->opacity.val, 0.25f);
    EXPECT_STREQ(c->tmap.ref_object, "Null");
    // TVEL has no field of its own: it becomes envelopes on the texture centre, and centre_env
    // holds the index of the first, for x.
    EXPECT_EQ(c->tmap.centre_env, 1);

    const surface_texture* d = s->diffuse.tex;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->imap.projection, 1);
    EXPECT_EQ(d->imap.cindex, 2) << "the second image texture gets clip 2";
    // No TAAS follows DTEX, so this is the default; the 0.5 further on belongs to the bump
    // texture.
    EXPECT_EQ(d->imap.aa_strength, 1.0f);

    const surface_texture* b = s->bump.tex;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type, uint32_t('PROC'));
    EXPECT_STREQ(b->proc.name, "Fractal Noise");
    // TCLR bytes are divided by 255, so 51 gives 0.2. The red 255 would give value[0] = 1, but the
    // later TVAL replaces it with 128 / 256 = 0.5.
    EXPECT_NEAR(b->proc.value[2], 0.2f, 1e-6f);
    EXPECT_EQ(b->proc.value[0], 0.5f) << "TVAL after TCLR";
    EXPECT_EQ(b->imap.amplitude.val, 0.0f) << "TAMP applies only to image maps";
    EXPECT_EQ(b->imap.aa_strength, 0.5f);
    EXPECT_EQ(b->imap.cindex, 0) << "an empty TIMG name is ignored";

    // LWOB names its images inside the surface, so the reader creates a clip for each of the three
    // non-empty names and numbers them from 1 in order of appearance: two from TIMG, one from
    // RIMG. A name ending in "(sequence)" becomes an ISEQ clip with the rest as prefix.
    ASSERT_EQ(r.f->nclips, 3);
    const object_clip* k = r.f->clip;
    EXPECT_EQ(k->type, uint32_t('ISEQ'));
    EXPECT_STREQ(k->seq.prefix, "shots/take");
    EXPECT_EQ(k->seq.digits, 3);
    EXPECT_EQ(k->next->type, uint32_t('STIL'));
    EXPECT_STREQ(k->next->still.name, "wood.iff");
    EXPECT_EQ(k->next->next->index, 3);
    EXPECT_EQ(s->reflection.cindex, 3);
    EXPECT_EQ(s->reflection.options, 3);

    // One envelope for each axis, including y, whose velocity is 0. The assertion also keeps the
    // loop below from running off the list.
    ASSERT_EQ(r.f->nenvs, 3);
    const object_envelope* e = r.f->env;
    const char* names[] = {"Position.X", "Position.Y", "Position.Z"};
    for (int i = 0; i < 3; ++i, e = e->next) {
        EXPECT_STREQ(e->name, names[i]);
        EXPECT_EQ(e->type, 0x0301 + i);
        EXPECT_EQ(e->index, i + 1);
        EXPECT_EQ(e->behavior[0], lwBehaviorLinear);
        EXPECT_EQ(e->behavior[1], lwBehaviorLinear);
    }
    // Centre x = 1 moving 1 a frame: 31 after one second, 61 after two (linear beyond the last key).
    EXPECT_EQ(evaluate_envelope(r.f->env, 1), 31.0f);
    EXPECT_EQ(evaluate_envelope(r.f->env, 2), 61.0f);
    // The third envelope is z: it starts at 3 and moves -1 a frame, which after 30 frames gives
    // -27.
    EXPECT_EQ(evaluate_envelope(r.f->env->next->next, 1), 3.0f - 30.0f);

    ASSERT_EQ(s->nshaders, 1);
    EXPECT_STREQ(s->shader->name, "Shade");
    EXPECT_EQ(s->shader->data_size, 4);

    // Shader data needs a shader to attach to. This is stricter than a texture parameter without a
    // texture, such as the TSIZ in LwobSurfaceFields, which is ignored.
    Read bad(lwob_with_surface(lwob_surface("Bad", {sub('SDAT', Bytes().u4(1))})));
    EXPECT_EQ(bad.f, nullptr) << "SDAT before any SHDR";
    EXPECT_EQ(bad.code, uint32_t('SURF'));
}

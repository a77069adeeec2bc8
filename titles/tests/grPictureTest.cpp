/*
 * Exercises grPicture by comparing pixels, round-tripping files and recording the calls it makes
 * on a text engine. The fixture gives its picture a recording engine, so most text tests assert on
 * logged positions and colours rather than on rendered glyphs; tests that declare their own
 * picture look at real pixels or return codes. The pixel helpers take the pixel lock and end it
 * before returning, because a second lock fails while one is held. Pixels are handled as 32-bit
 * values with alpha in the top byte, then red, green and blue.
 */
#include "grPicture.h"
#include "grTextEngine.h"

#include <gtest/gtest.h>
#include <cairo.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The process id keeps test runs in parallel from overwriting each other's files. The directory is
// joined without a separator, so TempDir has to end in one.
std::string temp_path(const std::string& name)
{
    return std::string(::testing::TempDir()) + "grPictureTest_" + std::to_string(::getpid()) + "_" + name;
}

// The vector starts as n zeros, so a missing or short file gives zeros in the unread places and a
// plain mismatch in the caller, not a shorter result.
std::vector<uint8_t> file_head(const std::string& path, size_t n)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> v(n, 0);
    f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n));
    return v;
}

// Locks for a single read, so it must not be called between a test's own LockPixels and
// UnlockPixels. A failed lock shows up as 0xdeadbeef in the comparison that follows.
uint32_t pixel(grPicture& p, long x, long y)
{
    void* px = nullptr;
    long stride = 0;
    if (p.LockPixels(&px, &stride) != 0)
        return 0xdeadbeef;
    // The stride counts bytes, so it is applied before the cast to 32-bit pixels; after the cast,
    // x counts pixels.
    uint32_t v = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(px) + y * stride)[x];
    p.UnlockPixels();
    return v;
}

// Packs the rows without their padding, so pixel (x, y) is at y * w + x and pictures with
// different strides can be compared directly. A picture that can't be locked gives an empty
// vector.
std::vector<uint32_t> all_pixels(grPicture& p)
{
    void* px = nullptr;
    long stride = 0, w = 0, h = 0;
    p.GetBounds(&w, &h);
    std::vector<uint32_t> out;
    if (p.LockPixels(&px, &stride) != 0)
        return out;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x)
            out.push_back(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(px) + y * stride)[x]);
    p.UnlockPixels();
    return out;
}

// A picture with every alpha and colour mix: a fixed pseudo-random pattern.
void fill_pattern(grPicture& p, long w, long h, uint32_t seed)
{
    // A failed ASSERT leaves only this helper; the calling test carries on with whatever the
    // picture then holds.
    ASSERT_EQ(p.Create(w, h, 0, nullptr), 0);
    void* px = nullptr;
    long stride = 0;
    ASSERT_EQ(p.LockPixels(&px, &stride), 0);
    uint32_t s = seed;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same pixels everywhere.
            // Seed 7 starts with 0x3d20bdba: alpha 0x3d with colour channels above it, which
            // premultiplied storage could not hold.
            s = s * 1664525u + 1013904223u;
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(px) + y * stride)[x] = s;
        }
    p.UnlockPixels();
}

// Records what the picture asks of the text engine; every text measures as configured.
struct Op {
    // Names the layout call that was made. Values the call doesn't carry are logged as 0, so x and
    // y matter for "fill" and "add" only, and width for "stroke" only.
    std::string what;
    double x, y;
    uint32_t argb;
    double width;
};

// All layouts append to the one list in their engine, so the order of calls is kept even across
// several layouts. Each layout holds a reference to the engine, which therefore has to outlive it.
class RecordingEngine : public grTextEngine {
public:
    // Left, top, width and height reported for any text. Tests may change it before drawing, since
    // layouts read it at the time of the Bounds call.
    grTextBounds logical{0, 0, 50, 20};
    std::vector<Op> ops;
    double lastEm = 0;

    class Layout_ : public grTextLayout {
    public:
        explicit Layout_(RecordingEngine& e) : e_(e) {}
        void Bounds(grTextBounds& l, grTextBounds& ink) override { l = e_.logical; ink = e_.logical; }
        void Fill(double x, double y, uint32_t argb) override { e_.ops.push_back({"fill", x, y, argb, 0}); }
        void PathAdd(double x, double y) override { e_.ops.push_back({"add", x, y, 0, 0}); }
        void PathFill(uint32_t argb) override { e_.ops.push_back({"pathfill", 0, 0, argb, 0}); }
        void PathStroke(uint32_t argb, double w) override { e_.ops.push_back({"stroke", 0, 0, argb, w}); }
        void PathReset() override { e_.ops.push_back({"reset", 0, 0, 0, 0}); }

    private:
        RecordingEngine& e_;
    };

    std::unique_ptr<grTextLayout> Layout(cairo_t* cr, const char*, long, const grTextSpec& spec, double) override
    {
        // A layout requested without a cairo context leaves lastEm alone, so it holds the size
        // from the latest request that had one.
        if (cr)
            lastEm = spec.emPixels;
        return std::make_unique<Layout_>(*this);
    }
};

class grPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pic.Create(400, 300, 0, nullptr), 0);
        pic.SetTextEngine(&engine);
        font.SetRequiredUTF8("DejaVu Sans", "", 12);
        font.SetGlyphColor(yColor(255, 0, 0, 255));
    }
    grPicture pic;
    RecordingEngine engine;
    grFont font;
    // Goes in as DrawString's fifth argument, which these tests don't vary. The rectangle used for
    // justification is the last argument, passed by pointer.
    const yRect unused{};
};

}  // namespace

TEST_F(grPictureTest, PngAndBmpRoundTripsAreExact)
{
    for (const char* ext : {"png", "bmp"}) {
        grPicture a;
        // The pattern mixes low alpha with strong colours, so a writer or reader that
        // premultiplied on the way would lose colour bits and fail the exact comparison below.
        fill_pattern(a, 37, 23, 7);
        std::string path = temp_path(std::string("rt.") + ext);
        ASSERT_EQ(a.WriteToFile(path.c_str()), 0) << ext;
        grPicture b;
        ASSERT_EQ(b.ReadFromFile(path.c_str()), 0) << ext;
        long w = 0, h = 0;
        ASSERT_EQ(b.GetBounds(&w, &h), 0);
        EXPECT_EQ(w, 37);
        EXPECT_EQ(h, 23);
        EXPECT_EQ(all_pixels(a), all_pixels(b)) << ext;
        std::remove(path.c_str());
    }
}

TEST_F(grPictureTest, EncoderFollowsExtensionExactly)
{
    // The extension is matched by case: "a.JPG" and "a.Bmp" come out as PNG, as do an unknown
    // extension and none at all.
    struct Case { const char* name; std::vector<uint8_t> magic; } cases[] = {
        {"a.png", {0x89, 'P', 'N', 'G'}}, {"a.JPG", {0x89, 'P', 'N', 'G'}}, {"a.jpg", {0xff, 0xd8, 0xff}},
        {"a.jpeg", {0xff, 0xd8, 0xff}},   {"a.bmp", {'B', 'M'}},            {"a.Bmp", {0x89, 'P', 'N', 'G'}},
        {"noext", {0x89, 'P', 'N', 'G'}}, {"a.tif", {0x89, 'P', 'N', 'G'}},
    };
    grPicture p;
    fill_pattern(p, 8, 8, 3);
    for (const Case& c : cases) {
        std::string path = temp_path(c.name);
        ASSERT_EQ(p.WriteToFile(path.c_str()), 0) << c.name;
        EXPECT_EQ(file_head(path, c.magic.size()), c.magic) << c.name;
        grPicture back;
        // "a.JPG" and "a.tif" hold PNG data at this point, so a successful read means the decoder
        // goes by content and not by the name.
        EXPECT_EQ(back.ReadFromFile(path.c_str()), 0) << c.name;
        std::remove(path.c_str());
    }
}

TEST_F(grPictureTest, WithoutBitmapOperationsFail)
{
    grPicture p;
    long w = 1;
    void* px = nullptr;
    EXPECT_EQ(p.GetBounds(&w, &w), -1);
    EXPECT_EQ(p.WriteToFile(temp_path("none.png").c_str()), -1);
    EXPECT_EQ(p.LockPixels(&px), -1);
    EXPECT_EQ(p.BorrowDrawContext(), nullptr);
    EXPECT_EQ(p.DrawPicture(nullptr, yRect(0, 0, 1, 1), 1.0f), -1);
    EXPECT_EQ(p.CreateFromPictureWithDropShadow(p), -1);
    // The ID is an empty string, not null, until one is set, and it can be set with no bitmap
    // present.
    EXPECT_STREQ(p.UniqueID(), "");
    p.SetUniqueID("logo.png");
    EXPECT_STREQ(p.UniqueID(), "logo.png");
    EXPECT_EQ(p.Create(0, 10, 0, nullptr), -1);
    EXPECT_EQ(p.Create(100000, 100000, 0, nullptr), -1);   // past the size cap
}

TEST_F(grPictureTest, UnreadableFileLeavesNoBitmap)
{
    std::string path = temp_path("broken.png");
    {
        std::ofstream f(path, std::ios::binary);
        // The signature is a valid PNG one and what follows is not a chunk, so a check of the
        // first bytes alone would accept this file; the failure has to come from decoding.
        f << "\x89PNG\r\n\x1a\nbroken";
    }
    grPicture p;
    ASSERT_EQ(p.Create(4, 4, 0, nullptr), 0);
    EXPECT_EQ(p.ReadFromFile(path.c_str()), -1);
    long w;
    // A failed read also drops the 4 x 4 bitmap created before it, so a caller can't fall back on
    // the old picture.
    EXPECT_EQ(p.GetBounds(&w, &w), -1);
    EXPECT_EQ(p.ReadFromFile("/nonexistent/x.png"), -1);
    std::remove(path.c_str());
}

TEST_F(grPictureTest, SecondLockPixelsFailsAndFirstStays)
{
    grPicture p;
    ASSERT_EQ(p.Create(4, 4, 0, nullptr), 0);
    void* first = nullptr;
    void* second = nullptr;
    long stride = 0;
    ASSERT_EQ(p.LockPixels(&first, &stride), 0);
    // Four pixels of four bytes each, with no padding.
    EXPECT_EQ(stride, 16);
    EXPECT_EQ(p.LockPixels(&second, &stride), -1);
    // The refused lock leaves the caller's pointer as it was.
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(p.Create(8, 8, 0, nullptr), -1);   // nor may the locked pixels be replaced
    // On an unlocked picture a failed read discards the bitmap. Here the pixels must survive,
    // because the next line writes through the pointer from the first lock.
    EXPECT_EQ(p.ReadFromFile("/nonexistent/x.png"), -1);
    static_cast<uint32_t*>(first)[0] = 0x11223344;   // the first lock still grants the pixels
    EXPECT_EQ(p.UnlockPixels(), 0);
    EXPECT_EQ(p.UnlockPixels(), -1);   // nothing left to end
    EXPECT_EQ(pixel(p, 0, 0), 0x11223344u);
    // Once ended, the lock can be taken again; the stride argument may be left out.
    ASSERT_EQ(p.LockPixels(&second), 0);
    p.UnlockPixels();
}

TEST_F(grPictureTest, CreateOverCallerPixelsAndCopyAcrossStrides)
{
    const long w = 5, h = 3, stride = w * 4 + 12;   // padded rows
    // Each row takes 5 * 4 + 12 = 32 bytes. The 0xee filling makes padding recognisable if it were
    // ever taken for pixels. The buffer is declared before src, so it outlives the picture that
    // was given its address.
    std::vector<uint8_t> buffer(stride * h, 0xee);
    // Each pixel encodes its own place, row + 1 in the alpha byte and column in the lowest byte,
    // so (4, 2) must read 0x03000004.
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x)
            reinterpret_cast<uint32_t*>(buffer.data() + y * stride)[x] = 0x01000000u * (y + 1) + x;
    grPicture src;
    ASSERT_EQ(src.Create(w, h, stride, buffer.data()), 0);
    EXPECT_EQ(pixel(src, 4, 2), 0x03000004u);
    grPicture dst;
    ASSERT_EQ(dst.Copy(src), 0);
    long cw = 0, ch = 0;
    ASSERT_EQ(dst.GetBounds(&cw, &ch), 0);
    EXPECT_EQ(cw, w);
    EXPECT_EQ(ch, h);
    EXPECT_EQ(all_pixels(dst), all_pixels(src));
    // The copy has its own memory.
    buffer[0] = 0;
    EXPECT_EQ(pixel(dst, 0, 0), 0x01000000u);
    grPicture empty;
    EXPECT_EQ(dst.Copy(empty), -1);
}

TEST_F(grPictureTest, DrawColorBlendsInsideAndLeavesOutsideExact)
{
    grPicture p;
    fill_pattern(p, 20, 10, 11);
    std::vector<uint32_t> before = all_pixels(p);
    // Opaque blue replaces what lies under it. The rectangle covers columns 2 to 5 and rows 3 to
    // 4, so 8 pixels change, and the translucent ones around them must not be altered even by
    // rounding.
    ASSERT_EQ(p.DrawColor(yColor(0, 0, 255, 255), yRect(2, 3, 5, 4)), 0);
    std::vector<uint32_t> after = all_pixels(p);
    for (long y = 0; y < 10; ++y)
        for (long x = 0; x < 20; ++x) {
            bool inside = x >= 2 && x <= 5 && y >= 3 && y <= 4;   // inclusive edges
            EXPECT_EQ(after[y * 20 + x], inside ? 0xff0000ffu : before[y * 20 + x]) << x << "," << y;
        }
    // Half-transparent white over transparent black keeps its own colour.
    grPicture q;
    ASSERT_EQ(q.Create(2, 2, 0, nullptr), 0);
    // The rectangle reaches past the picture on all sides and is clipped to it.
    q.DrawColor(yColor(255, 255, 255, 128), yRect(-5, -5, 100, 100));
    // Colours are stored unpremultiplied; a premultiplied pixel would read 0x80808080.
    EXPECT_EQ(pixel(q, 1, 1), 0x80ffffffu);
}

TEST_F(grPictureTest, DrawPictureAlphaHalvesAndPlainCopies)
{
    grPicture src;
    fill_pattern(src, 16, 16, 5);
    std::vector<uint32_t> s = all_pixels(src);
    // An alpha of -1 has to give the same result as 1, a copy at full strength.
    for (float alpha : {0.5f, 1.0f, -1.0f}) {
        grPicture dst;
        ASSERT_EQ(dst.Create(16, 16, 0, nullptr), 0);
        ASSERT_EQ(dst.DrawPicture(&src, yRect(0, 0, 15, 15), alpha), 0);
        std::vector<uint32_t> d = all_pixels(dst);
        for (size_t i = 0; i < s.size(); ++i) {
            int want = alpha == 0.5f ? static_cast<int>(s[i] >> 24) / 2 : static_cast<int>(s[i] >> 24);
            // One step of tolerance covers rounding: a source alpha of 129 at 0.5 is 64.5, while
            // the integer division above gives 64.
            EXPECT_NEAR(static_cast<int>(d[i] >> 24), want, 1) << "alpha " << alpha << " pixel " << i;
            // Colour is compared for opaque pixels only, since compositing may round the colour of
            // translucent ones.
            if ((s[i] >> 24) == 255 && alpha != 0.5f) {
                EXPECT_EQ(d[i], s[i]);
            }
        }
    }
}

TEST_F(grPictureTest, DrawPictureScalesIntoRectangleOnly)
{
    grPicture src;
    ASSERT_EQ(src.Create(2, 2, 0, nullptr), 0);
    src.DrawColor(yColor(0, 255, 0, 255), yRect(0, 0, 1, 1));
    grPicture dst;
    fill_pattern(dst, 12, 12, 9);
    std::vector<uint32_t> before = all_pixels(dst);
    // Columns and rows 2 to 9 are 8 pixels, a scale of 4. The source is one flat colour, so the
    // result must be flat up to the edges; a filter that blended in transparency from outside the
    // source would fade the border.
    ASSERT_EQ(dst.DrawPicture(&src, yRect(2, 2, 9, 9), 1.0f), 0);
    std::vector<uint32_t> after = all_pixels(dst);
    for (long y = 0; y < 12; ++y)
        for (long x = 0; x < 12; ++x) {
            bool inside = x >= 2 && x <= 9 && y >= 2 && y <= 9;
            EXPECT_EQ(after[y * 12 + x], inside ? 0xff00ff00u : before[y * 12 + x]) << x << "," << y;
        }
}

TEST_F(grPictureTest, BorrowedContextIsCompositedOnReturn)
{
    grPicture p;
    ASSERT_EQ(p.Create(10, 10, 0, nullptr), 0);
    grDrawContext* dc = p.BorrowDrawContext();
    ASSERT_NE(dc, nullptr);
    cairo_t* cr = dc->Graphics();
    ASSERT_NE(cr, nullptr);
    cairo_rectangle(cr, 0, 0, 5, 10);
    cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
    cairo_fill(cr);
    // Drawing goes to the borrowed context and has not reached the picture yet, so its pixel is
    // still 0. Taking the pixel lock is allowed here while the context is out.
    EXPECT_EQ(pixel(p, 1, 1), 0u);   // same thread: the lock is re-entrant
    p.ReturnDrawContext(dc);
    // An alpha of 0.5 is 127.5 of 255, so 127 and 128 are both accepted. The red must still be a
    // full 0xff, because the result is stored unpremultiplied.
    EXPECT_NEAR(static_cast<int>(pixel(p, 1, 1) >> 24), 128, 1);
    EXPECT_EQ(pixel(p, 1, 1) & 0xffffff, 0xff0000u);
    EXPECT_EQ(pixel(p, 7, 7), 0u);
}

TEST_F(grPictureTest, JustificationPlacesMeasuredBox)
{
    // 50 x 20 text in a 200 x 100 rectangle at (0, 0); each later flag overrides an earlier one.
    // Right and bottom place the text at right - width (199 - 50), as the platform's rule has it.
    struct Case { const char* just; double x, y; } cases[] = {
        {"c", 75, 40}, {"l", 0, 0}, {"r", 149, 0}, {"b", 0, 79}, {"t", 0, 0}, {"v", 0, 40},
        {"h", 75, 0}, {"rb", 149, 79}, {"lr", 0, 0}, {"hl", 75, 0}, {"tv", 0, 40}, {"", 0, 0},
    };
    // Centring gives (200 - 50) / 2 = 75 and (100 - 20) / 2 = 40; right and bottom give 199 - 50 =
    // 149 and 99 - 20 = 79. Precedence doesn't follow the order of the letters: "lr" ends up at
    // the left although r is written last, and "hl" stays centred.
    for (const Case& c : cases) {
        engine.ops.clear();
        font.SetJustification(grFont::JustificationFromString(c.just));
        yRect r(0, 0, 199, 99);
        pic.DrawString("Hello", -1, &font, yPoint(0, 0), unused, &r);
        // A plain font without a shadow makes a single fill. The ASSERT also guards the indexing
        // that follows.
        ASSERT_EQ(engine.ops.size(), 1u) << c.just;
        EXPECT_EQ(engine.ops[0].x, c.x) << c.just;
        EXPECT_EQ(engine.ops[0].y, c.y) << c.just;
    }
}

TEST_F(grPictureTest, MeasuredOffsetIsRemovedOnlyWithJustifyRectangle)
{
    engine.logical = {3, 4, 50, 20};
    font.SetJustification(0);
    yRect r(10, 10, 209, 109);
    // With no justification flags the position still comes from the point, not from the
    // rectangle's corner at 10, 10. Passing the rectangle only has the measured offset taken off:
    // 30 - 3 = 27 and 40 - 4 = 36.
    pic.DrawString("Hi", -1, &font, yPoint(30, 40), unused, &r);
    pic.DrawString("Hi", -1, &font, yPoint(30, 40), unused, nullptr);
    ASSERT_EQ(engine.ops.size(), 2u);
    EXPECT_EQ(engine.ops[0].x, 27);
    EXPECT_EQ(engine.ops[0].y, 36);
    EXPECT_EQ(engine.ops[1].x, 30);
    EXPECT_EQ(engine.ops[1].y, 40);
}

TEST_F(grPictureTest, ShadowOffsetTwoThirdsPlainFullOutlined)
{
    // Without "o" each offset is multiplied by 2/3 and cut towards zero: -4 gives -2, 5 gives 3
    // and 1 gives 0. Bold alone doesn't change that; an outlined style uses the offset in full.
    struct Case { yPoint offset; const char* style; double dx, dy; } cases[] = {
        {yPoint(3, 3), "", 2, 2},     {yPoint(3, 3), "o", 3, 3},   {yPoint(-3, -4), "", -2, -2},
        {yPoint(5, 0), "b", 3, 0},    {yPoint(1, 1), "", 0, 0},    {yPoint(-5, 7), "bo", -5, 7},
    };
    for (const Case& c : cases) {
        engine.ops.clear();
        font.SetRequiredUTF8("DejaVu Sans", c.style, 20);
        font.SetShadow(yColor(0, 0, 0, 127), c.offset, 0);
        pic.DrawString("Hey", -1, &font, yPoint(100, 100), unused, nullptr);
        ASSERT_FALSE(engine.ops.empty());
        // The shadow is drawn before the text, so it is the first call logged, a "fill" for plain
        // text and an "add" for outlined text; both carry the position.
        const Op& shadow = engine.ops[0];
        EXPECT_EQ(shadow.x, 100 + c.dx) << c.style << " " << c.offset.x;
        EXPECT_EQ(shadow.y, 100 + c.dy) << c.style << " " << c.offset.y;
    }
}

TEST_F(grPictureTest, PlainDrawingIsShadowThenText)
{
    font.SetShadow(yColor(0, 0, 0, 127), yPoint(0, 0), 2.0f);   // blur alone switches the shadow on
    pic.DrawString("Hey", -1, &font, yPoint(10, 10), unused, nullptr);
    ASSERT_EQ(engine.ops.size(), 2u);
    EXPECT_EQ(engine.ops[0].argb, 0x7f000000u);
    EXPECT_EQ(engine.ops[1].argb, 0xffff0000u);
    // 12 points at 96 dots per inch: 12 * 96 / 72 = 16 pixels.
    EXPECT_NEAR(engine.lastEm, 16.0, 1e-9);
}

TEST_F(grPictureTest, OutlinedDrawingStrokesShadowAndTextThenFills)
{
    font.SetRequiredUTF8("DejaVu Sans", "o", 10);
    font.SetGlyphColor(yColor(255, 255, 255, 255));   // bright: black pen
    font.SetShadow(yColor(0, 0, 0, 127), yPoint(4, 4), 0);
    pic.DrawString("Hey", -1, &font, yPoint(10, 10), unused, nullptr);
    std::vector<std::string> seq;
    for (const Op& o : engine.ops)
        seq.push_back(o.what);
    // No reset comes between the shadow's path and the text's, so the one stroke outlines both.
    // The path is then cleared and the text added again, so that the final fill in the glyph
    // colour covers the text and not the shadow.
    EXPECT_EQ(seq, (std::vector<std::string>{"add", "pathfill", "add", "stroke", "reset", "add", "pathfill", "reset"}));
    EXPECT_EQ(engine.ops[3].argb, 0xff000000u);
    EXPECT_NEAR(engine.ops[3].width, 1.0, 1e-9);
    EXPECT_EQ(engine.ops[6].argb, 0xffffffffu);
    // 13.33 is rounded to a whole 13 for outlined text.
    EXPECT_EQ(engine.lastEm, 13.0);   // MulDiv(10, 96, 72)

    engine.ops.clear();
    font.SetGlyphColor(yColor(0, 0, 80, 255));   // dark: white pen
    font.SetShadow(yColor(0, 0, 0, 0), yPoint(0, 0), 0);
    pic.DrawString("Hey", -1, &font, yPoint(10, 10), unused, nullptr);
    // With no colour, offset or blur the shadow's "add" and "pathfill" drop out, leaving six of
    // the eight calls, and the stroke moves from index 3 to 1.
    ASSERT_EQ(engine.ops.size(), 6u);
    EXPECT_EQ(engine.ops[1].argb, 0xffffffffu);
}

TEST_F(grPictureTest, HighContrastTurnsBlackTextToWindowText)
{
    font.SetGlyphColor(yColor(0, 0, 0, 255));
    // The colour is passed as 0x00RRGGBB and drawn with full alpha, giving 0xffffff00.
    grPicture::SetHighContrast(true, 0x00ffff00);
    pic.DrawString("x", -1, &font, yPoint(0, 0), unused, nullptr);
    // The setting is static and so shared by all pictures in the process; it has to be switched
    // off again before other tests draw black text.
    grPicture::SetHighContrast(false);
    pic.DrawString("x", -1, &font, yPoint(0, 0), unused, nullptr);
    ASSERT_EQ(engine.ops.size(), 2u);
    EXPECT_EQ(engine.ops[0].argb, 0xffffff00u);
    EXPECT_EQ(engine.ops[1].argb, 0xff000000u);
}

TEST_F(grPictureTest, NothingDrawnForEmptyTextOrNoFont)
{
    // Empty text, null text and a missing font count as nothing to do: the result is 0, not an
    // error, and the engine is never asked to draw.
    EXPECT_EQ(pic.DrawString("", -1, &font, yPoint(0, 0), unused, nullptr), 0);
    EXPECT_EQ(pic.DrawString(nullptr, -1, &font, yPoint(0, 0), unused, nullptr), 0);
    EXPECT_EQ(pic.DrawString("abc", -1, nullptr, yPoint(0, 0), unused, nullptr), 0);
    EXPECT_TRUE(engine.ops.empty());
}

// Sizes from a document are bounded: an absurd size neither hangs nor crashes.
TEST_F(grPictureTest, AbsurdFontSizesAreBounded)
{
    grPicture p;
    ASSERT_EQ(p.Create(64, 64, 0, nullptr), 0);
    // 2000000000 * 96 doesn't fit in 32 bits, so the size has to be limited before or during the
    // conversion to pixels. Negative and zero sizes must succeed as well.
    for (long size : {2000000000L, -2000000000L, 0L}) {
        grFont f;
        f.SetRequiredUTF8("DejaVu Sans", "", size);
        f.SetGlyphColor(yColor(255, 255, 255, 255));
        yRect box(0, 0, 63, 63);
        EXPECT_EQ(p.DrawString("A", -1, &f, yPoint(0, 0), yRect(), &box), 0) << size;
        yRect r(0, 0, 0, 0);
        EXPECT_EQ(p.CalculateStringSize("A", f, r), 0) << size;
    }
}

// With a real font: placement within a few pixels, untouched pixels exact.
TEST_F(grPictureTest, RealFontCentredWithShadow)
{
    grPicture p;
    fill_pattern(p, 300, 120, 21);
    void* px;
    long stride;
    ASSERT_EQ(p.LockPixels(&px, &stride), 0);
    for (long y = 0; y < 120; ++y)   // transparent everywhere except a marked corner
        for (long x = 0; x < 300; ++x)
            if (x > 5 || y > 5)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(px) + y * stride)[x] = 0;
    p.UnlockPixels();
    std::vector<uint32_t> before = all_pixels(p);

    grFont f;
    f.SetRequiredUTF8("DejaVu Sans", "b", 24);
    f.SetGlyphColor(yColor(255, 255, 255, 255));
    f.SetJustification(grFont::JustificationFromString("c"));
    yRect box(20, 10, 279, 109);
    yRect measured(0, 0, 0, 0);
    ASSERT_EQ(p.CalculateStringSize("Title", f, measured), 0);
    // The limits are wide because the exact extent depends on the installed font and its hinting.
    EXPECT_GT(measured.Width(), 60);
    EXPECT_LT(measured.Width(), 110);
    EXPECT_GT(measured.Height(), 25);
    EXPECT_LT(measured.Height(), 45);
    ASSERT_EQ(p.DrawString("Title", -1, &f, yPoint(0, 0), yRect(), &box), 0);

    std::vector<uint32_t> after = all_pixels(p);
    // These start outside the picture, so maxX stays -1 when nothing was drawn, which the ASSERT
    // after the loop catches before the centre is computed.
    long minX = 1000, maxX = -1, minY = 1000, maxY = -1;
    for (long y = 0; y < 120; ++y)
        for (long x = 0; x < 300; ++x)
            if ((x > 5 || y > 5) && (after[y * 300 + x] >> 24) > 128) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    ASSERT_GE(maxX, 0);
    EXPECT_NEAR((minX + maxX) / 2.0, (20 + 279) / 2.0, 4);
    // The wider vertical tolerance allows for the measured line box, which includes room for
    // descenders that "Title" doesn't have.
    EXPECT_NEAR((minY + maxY) / 2.0, (10 + 109) / 2.0, 6);
    for (long y = 0; y <= 5; ++y)
        for (long x = 0; x <= 5; ++x)
            EXPECT_EQ(after[y * 300 + x], before[y * 300 + x]);

    // A shadow darkens pixels below-right of the glyphs.
    grPicture q;
    ASSERT_EQ(q.Create(300, 120, 0, nullptr), 0);
    // The style is bold without outline, so the offset of 6 becomes 4 pixels each way.
    f.SetShadow(yColor(0, 0, 0, 255), yPoint(6, 6), 0);
    ASSERT_EQ(q.DrawString("Title", -1, &f, yPoint(0, 0), yRect(), &box), 0);
    std::vector<uint32_t> shadowed = all_pixels(q);
    long dark = 0;
    // The glyphs are white and the picture started out transparent, so opaque black can only come
    // from the shadow.
    for (uint32_t v : shadowed)
        if ((v >> 24) == 255 && (v & 0xffffff) == 0)
            ++dark;
    EXPECT_GT(dark, 50);
}

/*
 * Checks reading and writing of picture files and the pixel arithmetic used to blend pictures.
 * Most BMP and PNG inputs are built byte by byte in memory, so a single header field can be made
 * wrong while the rest stays plausible. Reads report failure as -1, and two of the tests also
 * check that the output pointer stays empty. Writes are judged by what is left on disk as well as
 * by their result, since a failed save must not harm the file already there. The blend tests work
 * on packed ARGB values with a premultiplied source and a plain destination.
 */
#include "grBitmap.h"
#include "grBlend.h"
#include "grImageFile.h"
#include "SpecialFiles.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The process id in the name keeps test processes running at the same time from overwriting each
// other's files.
std::string image_temp_path(const char* name)
{
    return std::string(::testing::TempDir()) + "grImageFileTest_" + std::to_string(::getpid()) + "_" + name;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stores x with its low byte first, as BMP fields are laid out. There is no bounds check: the
// caller must make sure that v holds at least at + 4 bytes.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A 40-byte-header BMP of the given depth with rows left zeroed.
std::vector<uint8_t> bmp_header(int32_t w, int32_t h, uint16_t bpp, size_t paletteEntries, size_t dataBytes)
{
    // Pixel data starts after the 14-byte file header, the 40-byte info header and 4 bytes for
    // each palette entry. With 2 entries that is 54 + 8 = 62.
    size_t off = 54 + paletteEntries * 4;
    std::vector<uint8_t> v(off + dataBytes, 0);
    v[0] = 'B';
    v[1] = 'M';
    put32(v, 2, static_cast<uint32_t>(v.size()));
    put32(v, 10, static_cast<uint32_t>(off));
    put32(v, 14, 40);
    put32(v, 18, static_cast<uint32_t>(w));
    put32(v, 22, static_cast<uint32_t>(h));
    v[26] = 1;
    // Only the low byte of the depth is stored; the high byte stays zero, which is enough for the
    // depths used here.
    v[28] = static_cast<uint8_t>(bpp);
    return v;
}

}  // namespace

TEST(grImageFileTest, FormatFollowsExtensionExactly)
{
    // The match is case-sensitive and looks at the file name alone, so "a.JPG" and "dir.jpg/a"
    // both fall through to PNG, the answer for anything not recognised.
    struct Case { const char* path; grImageFile::Format format; } cases[] = {
        {"a.jpg", grImageFile::kJPEG}, {"a.jpeg", grImageFile::kJPEG}, {"a.JPG", grImageFile::kPNG},
        {"a.bmp", grImageFile::kBMP},  {"a.BMP", grImageFile::kPNG},   {"a.png", grImageFile::kPNG},
        {"a", grImageFile::kPNG},      {"dir.jpg/a", grImageFile::kPNG}, {"a.gif", grImageFile::kPNG},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grImageFile::FormatForPath(c.path), c.format) << c.path;
}

TEST(grImageFileTest, OversizedHeadersAreRefusedBeforeAllocation)
{
    // Claims 100000 x 100000 pixels in 8 bytes of data: must fail fast, not allocate 40 GB.
    std::vector<uint8_t> bmp = bmp_header(100000, 100000, 32, 0, 8);
    std::unique_ptr<grBitmap> out;
    EXPECT_EQ(grImageFile::ReadMemory(bmp.data(), bmp.size(), out), -1);
    EXPECT_FALSE(out);

    // A PNG header claiming 70000 x 10.
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                  0, 1, 0x11, 0x70, 0, 0, 0, 10, 8, 6, 0, 0, 0, 0xd3, 0x4f, 0x36, 0x36};
    // PNG stores sizes high byte first: 0, 1, 0x11, 0x70 is 0x11170, which is 70000. One side
    // being too long is enough for a refusal, even with a height of 10.
    EXPECT_EQ(grImageFile::ReadMemory(png, sizeof png, out), -1);
    EXPECT_FALSE(out);
}

TEST(grImageFileTest, BrokenBmpGivesError)
{
    std::unique_ptr<grBitmap> out;
    std::vector<uint8_t> shortRows = bmp_header(64, 64, 24, 0, 100);   // needs 64*192 bytes
    // A row takes 64 * 3 = 192 bytes, so 64 rows need 12288 bytes and only 100 follow the header.
    EXPECT_EQ(grImageFile::ReadMemory(shortRows.data(), shortRows.size(), out), -1);
    std::vector<uint8_t> rle = bmp_header(4, 4, 8, 256, 64);
    put32(rle, 30, 1);   // BI_RLE8
    EXPECT_EQ(grImageFile::ReadMemory(rle.data(), rle.size(), out), -1);
    std::vector<uint8_t> oddHeader = bmp_header(16, 8, 32, 0, 0);   // 41-byte header claiming bit fields
    put32(oddHeader, 14, 41);
    put32(oddHeader, 30, 3);
    // The header now ends at 14 + 41 = 55, leaving 5 of the 60 bytes. Three 4-byte colour masks
    // would need 12, so reading them would run past the end.
    oddHeader.resize(60);
    EXPECT_EQ(grImageFile::ReadMemory(oddHeader.data(), oddHeader.size(), out), -1);
    std::vector<uint8_t> zeroWidth = bmp_header(0, 4, 24, 0, 16);
    EXPECT_EQ(grImageFile::ReadMemory(zeroWidth.data(), zeroWidth.size(), out), -1);
    EXPECT_EQ(grImageFile::Read("/nonexistent/nothing.png", out), -1);
    static const uint8_t junk[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(grImageFile::ReadMemory(junk, sizeof junk, out), -1);
}

TEST(grImageFileTest, ReadsIndexedAndBottomUpBmp)
{
    // 2 x 2, 8 bits, palette entries 0 red and 1 blue; bottom row first.
    std::vector<uint8_t> v = bmp_header(2, 2, 8, 2, 8);
    // Offset 46 holds the number of palette entries. Left at zero it would mean the full 256 for
    // 8-bit pixels, far more than the 2 stored here.
    put32(v, 46, 2);
    put32(v, 54, 0x00ff0000);   // B G R 0 -> red
    put32(v, 58, 0x000000ff);   // blue
    // Rows are padded to a multiple of 4 bytes, so the 2-pixel bottom row fills 62 to 65 and the
    // top row starts at 66. The second byte of the bottom row stays 0, which is red.
    v[62] = 1;                  // bottom row: blue, red
    v[66] = 0;                  // top row: red, blue
    v[67] = 1;
    std::unique_ptr<grBitmap> out;
    ASSERT_EQ(grImageFile::ReadMemory(v.data(), v.size(), out), 0);
    // The fourth palette byte is 0 in the file, yet the pixels must come out with alpha 0xff.
    EXPECT_EQ(out->Row(0)[0], 0xffff0000u);
    EXPECT_EQ(out->Row(0)[1], 0xff0000ffu);
    EXPECT_EQ(out->Row(1)[0], 0xff0000ffu);
    EXPECT_EQ(out->Row(1)[1], 0xffff0000u);
}

TEST(grImageFileTest, JpegReadBackIsCloseAndOpaque)
{
    std::unique_ptr<grBitmap> b = grBitmap::Allocate(32, 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 32; ++x)
            b->Row(y)[x] = 0x80000000u | 0x406080u;
    std::string path = image_temp_path("j.jpg");
    ASSERT_EQ(grImageFile::Write(path.c_str(), *b, grImageFile::kJPEG), 0);
    std::unique_ptr<grBitmap> back;
    ASSERT_EQ(grImageFile::Read(path.c_str(), back), 0);
    ASSERT_EQ(back->width, 32);
    ASSERT_EQ(back->height, 16);
    // JPEG has no alpha, so the half-transparent input returns opaque with its colour neither
    // darkened nor blended. The tolerance of 3 allows for lossy compression.
    uint32_t p = back->Row(8)[16];
    EXPECT_EQ(p >> 24, 0xffu);
    EXPECT_NEAR(static_cast<int>((p >> 16) & 0xff), 0x40, 3);
    EXPECT_NEAR(static_cast<int>((p >> 8) & 0xff), 0x60, 3);
    EXPECT_NEAR(static_cast<int>(p & 0xff), 0x80, 3);
    std::remove(path.c_str());
}

TEST(grImageFileTest, FailedWriteLeavesOldFileWhole)
{
    std::string path = image_temp_path("keep.png");
    write_bytes(path, {'o', 'l', 'd'});
    grBitmap empty;   // no pixels: encoding fails
    EXPECT_EQ(grImageFile::Write(path.c_str(), empty, grImageFile::kPNG), -1);
    std::ifstream f(path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(s, "old");
    EXPECT_EQ(grImageFile::Write("/nonexistent-dir/x.png", empty, grImageFile::kPNG), -1);
    std::remove(path.c_str());
}

TEST(grBlendTest, SourceOverIsExact)
{
    // In the last case alpha is 128 + 128 * 127 / 255 = 191.75, stored as 0xc0. Red is 128 * 255 /
    // 191.75, about 170 (0xaa), and green is 128 * 63.75 / 191.75, about 43 (0x2b). Dividing by
    // the resulting alpha is what turns the premultiplied sum back into a plain colour.
    struct Case { uint32_t src_premul, dst, want; const char* what; } cases[] = {
        {0x00000000u, 0x12345678u, 0x12345678u, "transparent source leaves destination bit-exact"},
        {0xff102030u, 0x12345678u, 0xff102030u, "opaque source replaces"},
        {0x80400000u, 0x00000000u, 0x80800000u, "over transparent gives the plain colour"},
        {0x80000000u, 0xff00ff00u, 0xff007f00u, "half black over opaque green"},
        {0x80800000u, 0x80008000u, 0xc0aa2b00u, "half red over half green"},
    };
    for (const Case& c : cases) {
        uint32_t s = c.src_premul, d = c.dst;
        grBlendOver(reinterpret_cast<uint8_t*>(&s), 4, reinterpret_cast<uint8_t*>(&d), 4, 1, 1);
        EXPECT_EQ(d, c.want) << c.what << std::hex << " got " << d;
    }
}

TEST(grBlendTest, PremultiplyThenBlendOverTransparentKeepsOpaqueAndHalfAlpha)
{
    uint32_t plain[4] = {0xff123456u, 0x80ff0000u, 0x00abcdefu, 0x01ffffffu};
    uint32_t pm[4], out[4] = {};
    grPremultiply(reinterpret_cast<uint8_t*>(plain), 16, reinterpret_cast<uint8_t*>(pm), 16, 4, 1);
    // Alpha 0 wipes the colour, so 0x00abcdef cannot be recovered and the blend below leaves 0.
    // The 0x01ffffff pixel does survive: its channels become 1, and 1 * 255 / 1 is 255 again.
    EXPECT_EQ(pm[2], 0u);
    grBlendOver(reinterpret_cast<uint8_t*>(pm), 16, reinterpret_cast<uint8_t*>(out), 16, 4, 1);
    EXPECT_EQ(out[0], plain[0]);
    EXPECT_EQ(out[1], plain[1]);
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(out[3], plain[3]);
}

// Pictures are read only from regular files and written only over regular files (or through a
// link to one): before, reading a FIFO blocked and a save replaced a FIFO or a device node.
TEST(grImageFileTest, SpecialFilesAreRefusedBothWays)
{
    TestFolder folder;
    for (const SpecialName& n : NamesThatAreNoRegularFiles(folder)) {
        SCOPED_TRACE(n.name);
        // Opening a FIFO can block without end, so the read runs in a child with a time limit. A
        // hang then shows up as kTimedOut instead of stopping the whole test run.
        const int r = RunInChildWithin(3000, [&] {
            std::unique_ptr<grBitmap> out;
            return grImageFile::Read(n.path.c_str(), out) == -1 ? 0 : 1;
        });
        EXPECT_EQ(r, 0) << (r == kTimedOut ? "blocked" : "read");
    }
    std::unique_ptr<grBitmap> b = grBitmap::Allocate(4, 4);
    MakeNullDeviceTwin(folder.File("device"));
    for (const char* name : {"fifo", "folder", "device"}) {
        const std::string path = folder.File(name);
        const auto before = KindAndInode(path);
        if (!before.first)
            continue;   // no device node without root
        SCOPED_TRACE(name);
        EXPECT_EQ(grImageFile::Write(path.c_str(), *b, grImageFile::kPNG), -1);
        // The result alone would not reveal a node that was swapped for a new file; an unchanged
        // kind and inode does.
        EXPECT_EQ(KindAndInode(path), before);
    }
    ASSERT_EQ(grImageFile::Write(folder.File("real.png").c_str(), *b, grImageFile::kPNG), 0);
    ASSERT_EQ(::symlink("real.png", folder.File("link.png").c_str()), 0);
    const auto link = KindAndInode(folder.File("link.png"));
    EXPECT_EQ(grImageFile::Write(folder.File("link.png").c_str(), *b, grImageFile::kPNG), 0);
    // The link itself must survive: saving through it has to change real.png, not put a regular
    // file in the link's place.
    EXPECT_EQ(KindAndInode(folder.File("link.png")), link);
    std::unique_ptr<grBitmap> back;
    EXPECT_EQ(grImageFile::Read(folder.File("link.png").c_str(), back), 0);
}

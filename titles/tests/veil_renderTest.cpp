// The title render tool, end to end: a description with a colour box, a picture, three justified texts
// (shadow, outline) and a crawl is rendered to PNG; the opaque boxes in the output match the layout.
#include "grFont.h"
#include "grFontManager.h"
#include "grGrell.h"
#include "grPicture.h"
#include "yRecord.h"
#include "yXML.h"

#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the veil_render executable as a child process and checks the PNG files it writes, pixel by
// pixel. The fixture puts a description and a small logo into a temporary folder, run() starts the
// tool and hands back its exit code, and Image loads the result so that regions can be searched
// for opaque pixels. One test compares those regions with the layout, measuring the texts itself
// with the same font code. The other checks exit codes for bad files and bad arguments. The PNG
// files and the exit code are the only results taken from the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The tests depend on the order and the numbers here: the group must stay the second child and
// hold three texts. Rectangles include their right and bottom edges, so 40,300,679,459 covers 640
// x 160 pixels. The box is only partly opaque, which lets the opaque glyphs be found on top of it.
const char* kDescription = R"(<?xml version="1.0" encoding="UTF-8"?>
<title width="720" height="486">
	<colorbox rect="40,300,679,459" color="#203060C0" />
	<group rect="60,310,660,450" flow="v" gap="6">
		<text text="Jane Doe" font_family="DejaVu Sans" font_size="28" font_style="b" justification="l" color="#FFFFFF" shadow_offset="4,4" shadow_color="#000000A0" />
		<text text="Correspondent, Lisbon" font_family="DejaVu Sans" font_size="20" font_style="bo" justification="h" color="#FFFF00" />
		<text text="Live" font_family="DejaVu Sans" font_size="20" justification="r" color="#FFFFFF" shadow="1" />
	</group>
	<image url="logo.png" rect="560,40,679,119" />
	<text layer="dynamic" rect="400,462,719,485" text="Markets close higher" font_family="DejaVu Sans" font_size="14" justification="t" color="#FFFFFF" timescale="1000" duration="1000" />
</title>
)";

// Starts inside out, so the first pixel found sets all four edges through min and max. If none is
// found, right stays below left and empty() is true.
struct Box {
    long left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < left; }
};

class Image {
public:
    bool read(const std::string& path)
    {
        if (picture_.ReadFromFile(path.c_str()) != 0 || picture_.GetBounds(&w, &h) != 0)
            return false;
        void* px = nullptr;
        long stride = 0;
        if (picture_.LockPixels(&px, &stride) != 0)
            return false;
        // The pixels are copied so that they can be read after the unlock. Rows go one at a time
        // because the picture's stride may differ from the w * 4 bytes of a packed row.
        pixels.assign(size_t(w * h), 0);
        for (long y = 0; y < h; ++y)
            std::memcpy(&pixels[size_t(y * w)], static_cast<uint8_t*>(px) + y * stride, size_t(w) * 4);
        picture_.UnlockPixels();
        return true;
    }
    // Gives the pixel as 0xAARRGGBB. The position is not checked, so callers must stay inside the
    // picture.
    uint32_t at(long x, long y) const { return pixels[size_t(y * w + x)]; }
    // The box of the fully opaque pixels inside the region (inclusive edges).
    Box opaque(long x0, long y0, long x1, long y1) const
    {
        Box b;
        for (long y = y0; y <= y1; ++y)
            for (long x = x0; x <= x1; ++x)
                if ((at(x, y) >> 24) == 0xff) {
                    b.left = std::min(b.left, x);
                    b.top = std::min(b.top, y);
                    b.right = std::max(b.right, x);
                    b.bottom = std::max(b.bottom, y);
                }
        return b;
    }
    long w = 0, h = 0;
    std::vector<uint32_t> pixels;

private:
    grPicture picture_;
};

class veil_renderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Prepares this process, which parses the description and measures text itself. The child
        // does its own startup.
        grGrell::string_defines();
        // The process id keeps test processes that run at the same time out of each other's
        // folders, which TearDown deletes.
        dir = fs::path(::testing::TempDir()) / ("veil_renderTest_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "lower_third.xml") << kDescription;
        grPicture logo;
        // A 3 x 2 picture has the same proportions as its 120 x 80 target rectangle, so it fills
        // it exactly at 40 times its size.
        ASSERT_EQ(logo.Create(3, 2, 0, nullptr), 0);
        logo.DrawColor(yColor(200, 20, 20, 255), yRect(3, 2));
        ASSERT_EQ(logo.WriteToFile((dir / "logo.png").c_str()), 0);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Returns the tool's exit code, or -1 if it could not be started or did not exit normally. The
    // expected codes are 0, 1 and 2, so -1 cannot pass for one of them.
    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), VEIL_RENDER_PATH);
        // The pointers refer to the strings in args, so they are collected only after the insert,
        // which may move those strings. The list must end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawn(&pid, VEIL_RENDER_PATH, nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    fs::path dir;
};

}  // namespace

TEST_F(veil_renderTest, OpaqueBoxesFollowTheLayout)
{
    const std::string xml = (dir / "lower_third.xml").string(), png = (dir / "t0.png").string(),
                      png300 = (dir / "t300.png").string();
    ASSERT_EQ(run({xml, png}), 0);
    ASSERT_EQ(run({xml, png300, "--time", "300"}), 0);
    Image img, img300;
    ASSERT_TRUE(img.read(png));
    ASSERT_TRUE(img300.read(png300));
    ASSERT_EQ(img.w, 720);
    ASSERT_EQ(img.h, 486);

    // Transparent background; the half-transparent box exactly where it is placed.
    EXPECT_EQ(img.at(0, 0), 0u);
    // The description writes colours as RRGGBBAA while pixels are AARRGGBB, so #203060C0 is read
    // back as 0xc0203060.
    EXPECT_EQ(img.at(40, 300), 0xc0203060u);
    EXPECT_EQ(img.at(679, 459) >> 24, 0xc0u);
    EXPECT_EQ(img.at(39, 300), 0u);
    EXPECT_EQ(img.at(680, 459), 0u);

    // The picture scaled into its rectangle.
    Box logo = img.opaque(500, 0, 719, 250);
    EXPECT_EQ(logo.left, 560);
    EXPECT_EQ(logo.top, 40);
    EXPECT_EQ(logo.right, 679);
    EXPECT_EQ(logo.bottom, 119);
    EXPECT_EQ(img.at(600, 80), 0xffc81414u);

    // Texts: rows of their measured heights, 6 pixels apart, each justified in the group's width.
    yRecord description;
    // The description is parsed again here so that each text can be measured with a font built
    // from its own attributes.
    ASSERT_EQ(yXML::ParseBuffer(yXML::kAttributes, &description, kDescription, -1), 0);
    const yRecord* group = description.Child(1);
    ASSERT_NE(group, nullptr);
    grFontManager fonts;
    grPicture measure;
    long top = 310;
    const long left = 60, right = 660;
    for (unsigned long i = 0; i < 3; ++i) {
        const yRecord& element = *group->Child(i);
        grFont font(fonts, element);
        // The measurement starts from an empty rectangle at the row's top left corner, and the
        // bottom edge it returns tells where the row ends.
        yRect m(left, top, left, top);
        ASSERT_EQ(measure.CalculateStringSize(element.AsCString('text', ""), font, m), 0);
        const long rowBottom = m.bottom;
        Box b = img.opaque(40, top, 679, rowBottom);
        ASSERT_FALSE(b.empty()) << i;
        // Nothing opaque between this row and the next.
        if (i < 2) {
            // The gap covers rowBottom + 1 to rowBottom + 6. Only its middle rows are checked,
            // leaving some room for glyph edges that spill over.
            Box between = img.opaque(40, rowBottom + 2, 679, rowBottom + 4);
            EXPECT_TRUE(between.empty()) << i;
        }
        // Justification moves a different edge in each case. For 'h' the middle of the glyphs must
        // lie near (60 + 660) / 2 = 360. The tolerance of 4 allows for the space around glyphs and
        // the outline.
        switch (element.AsCString('just', "")[0]) {
        case 'l': EXPECT_NEAR(b.left, left, 4) << i; break;
        case 'h': EXPECT_NEAR((b.left + b.right) / 2.0, (left + right) / 2.0, 4) << i; break;
        case 'r': EXPECT_NEAR(b.right, right, 4) << i; break;
        default: ADD_FAILURE() << "unexpected justification";
        }
        // The bottom edge belongs to the row, so the next one starts one pixel further plus the
        // gap of 6: a bottom of 340 gives a top of 347.
        top = rowBottom + 1 + 6;
    }
    // The outlined text has an opaque black pen around its yellow glyphs.
    bool pen = false, yellow = false;
    for (uint32_t v : img.pixels) {
        pen = pen || v == 0xff000000u;
        yellow = yellow || v == 0xffffff00u;
    }
    EXPECT_TRUE(pen);
    EXPECT_TRUE(yellow);

    // The crawl: 300 time units with a period of 1000 move it 300 pixels left, nothing else.
    Box c0 = img.opaque(0, 462, 719, 485), c300 = img300.opaque(0, 462, 719, 485);
    ASSERT_FALSE(c0.empty());
    ASSERT_FALSE(c300.empty());
    EXPECT_NEAR(c0.left, 400, 3);
    // The start may be off by a few pixels, but the shift must be exact: a left edge of 400 at
    // time 0 has to be 100 at time 300.
    EXPECT_EQ(c300.left, c0.left - 300);
    EXPECT_EQ(c300.right, c0.right - 300);
    EXPECT_EQ(c300.top, c0.top);
    // Compares the first 450 rows, which hold everything but the crawl, whose rectangle starts at
    // row 462.
    EXPECT_EQ(std::vector<uint32_t>(img.pixels.begin(), img.pixels.begin() + 720 * 450),
              std::vector<uint32_t>(img300.pixels.begin(), img300.pixels.begin() + 720 * 450));
}

TEST_F(veil_renderTest, BadInputGivesAnErrorAndNoPicture)
{
    // Three ways to fail: XML that breaks off inside a tag, a title that parses but has no size,
    // and a file that is never created.
    std::ofstream(dir / "broken.xml") << "<title width=\"10\" height=\"10\"><text";
    std::ofstream(dir / "nosize.xml") << "<title><text text=\"x\" /></title>";
    for (const char* name : {"broken.xml", "nosize.xml", "missing.xml"}) {
        const std::string out = (dir / (std::string(name) + ".png")).string();
        EXPECT_EQ(run({(dir / name).string(), out}), 1) << name;
        EXPECT_FALSE(fs::exists(out)) << name;
    }
    // Wrong arguments give 2, unlike the 1 for bad input: first the output path is missing, then
    // the value of --time.
    EXPECT_EQ(run({(dir / "lower_third.xml").string()}), 2);
    EXPECT_EQ(run({(dir / "lower_third.xml").string(), "x.png", "--time"}), 2);
}

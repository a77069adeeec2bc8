// export_settings_demo run as the user runs it, headless: its snapshot of the encoder settings panel
// read back by structure (the stream list's body in the list colour, row 1's texts inked).
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "UrvoTestEnv.h"
#include "uWinUtils.h"

#ifdef EXPORT_SETTINGS_DEMO
namespace {

// Runs the program with the arguments; its exit status, -1 when it did not end normally.
int RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct Picture {
    explicit Picture(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Picture() { cairo_surface_destroy(surface); }
    bool Valid() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return cairo_image_surface_get_width(surface); }
    int Height() const { return cairo_image_surface_get_height(surface); }
    bool Is(int x, int y, nws::Colour c) const { return At(x, y) == ((uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b); }
    uint32_t At(int x, int y) const {
        const auto* row = cairo_image_surface_get_data(surface) + size_t(y) * size_t(cairo_image_surface_get_stride(surface));
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    }
    cairo_surface_t* surface;
};

}  // namespace
#endif

TEST(ExportSettingsDemoTest, StreamListShowsItsBodyAndRowTexts) {
#ifndef EXPORT_SETTINGS_DEMO
    GTEST_SKIP() << "the demo is not run in this build";
#else
    TestHome home;
    const std::string png = home.folder.File("settings.png");
    ASSERT_EQ(RunProgram({EXPORT_SETTINGS_DEMO, "--format", "Windows Media", "--preset",
                          "Windows Media broadcast 320x240 (350 kb/s)", "--panel", "settings", "--backend", "headless",
                          "--snapshot", png}),
              0);
    Picture shot(png);
    ASSERT_TRUE(shot.Valid());
    // Right of the columns, the list's body: the longest run of the list colour down that line.
    const nws::Colour back = uWinUtils::Color_List_B(), highlight = uWinUtils::Color_Highlight();
    const int x = 400;
    ASSERT_LT(x, shot.Width());
    int top = -1, length = 0;
    for (int y = 0, run = 0; y < shot.Height(); ++y) {
        run = shot.Is(x, y, back) ? run + 1 : 0;
        if (run > length) length = run, top = y - run + 1;
    }
    ASSERT_GE(length, 40) << "no list body";
    // Under the columns too, below the row.
    EXPECT_TRUE(shot.Is(150, top + length - 3, back));
    // Row 1 at the body's top, on its ground (the list colour or the highlight), with ink in its texts.
    const int edge = 305;   // inside the last column, right of its text
    const uint32_t ground = shot.At(edge, top);
    ASSERT_TRUE(shot.Is(edge, top, highlight) || shot.Is(edge, top, back));
    int bottom = top;
    while (bottom < top + 40 && shot.At(edge, bottom) == ground) ++bottom;
    ASSERT_GE(bottom - top, 12) << "row 1";
    long ink = 0;
    for (int y = top; y < bottom; ++y)
        for (int px = 40; px < edge; ++px) ink += shot.At(px, y) != ground;
    EXPECT_GT(ink, 60);
#endif
}

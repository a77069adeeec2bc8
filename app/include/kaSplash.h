// kaSplash: the start-up picture with a one-line status text. A plain nws window outside the GUI
// framework ("STATIC" popup, no caption: override-redirect under X11), 452 x 233, centred on the
// primary monitor, with a "STATIC" status strip 452 x 18 along its bottom edge. The picture is
// drawn by our own code (kPictureID); any other id has no picture and shows nothing.
//
// Threads: main thread only (the one that started nws). Without a running window system Show does
// nothing, and SetStatus and Close then do nothing either.
#pragma once
#include <cstdint>
#include <string>

namespace nws {
class Bitmap;
}

class kaSplash {
public:
    static constexpr int32_t kWidth = 452;
    static constexpr int32_t kHeight = 233;
    static constexpr int32_t kStatusHeight = 18;
    // The built-in picture.
    static constexpr long kPictureID = 103;
    // The notice line the application shows as the first status.
    static constexpr const char* kNoticeLine = "Copyright Ostrel Software";

    // Shows the splash titled title with picture picture_id; nothing when the picture is missing,
    // the window system is not running or a splash is already up.
    static void Show(const char* title, long picture_id);
    // The status becomes two blanks, then first and one blank (when given), then second (when
    // given); the splash is repainted at once.
    static void SetStatus(const char* first, const char* second);
    // Hides and destroys the splash (the status strip goes with it).
    static void Close();

    static bool IsUp();
    // The splash and status windows (0 when none) and the status text, for tests.
    static uint32_t Window();
    static uint32_t StatusWindow();
    static std::string StatusText();
    // Draws the built-in picture of picture_id into out (kWidth x kHeight): 0, or -1 for an
    // unknown id.
    static long LoadPicture(long picture_id, nws::Bitmap& out);
};

// uwTheme: the one table of colours, metrics and fonts every widget draws with. Colours and metrics
// are constants; fonts are pango descriptions by font id from the purse's font manager ("fonts.xml"),
// else DejaVu Sans at the size class's size, made once and kept for the process.
// Threads: any; the font cache is under one leaf mutex.
#pragma once
#include <cstdint>

#include "nws.h"

class uPurse;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoContext PangoContext;

namespace uwTheme {

// ---- colours ----
inline constexpr nws::Colour kFace{240, 240, 240, 255};
inline constexpr nws::Colour kBorder{173, 173, 173, 255};
inline constexpr nws::Colour kHoverFace{229, 241, 251, 255};
inline constexpr nws::Colour kHoverBorder{0, 120, 215, 255};
inline constexpr nws::Colour kPressedFace{204, 228, 247, 255};
inline constexpr nws::Colour kPressedBorder{0, 84, 153, 255};
inline constexpr nws::Colour kAccent{0, 120, 215, 255};
inline constexpr nws::Colour kFieldBack{255, 255, 255, 255};
inline constexpr nws::Colour kFieldBorder{122, 122, 122, 255};
inline constexpr nws::Colour kDisabledText{109, 109, 109, 255};
inline constexpr nws::Colour kDisabledFace{244, 244, 244, 255};
inline constexpr nws::Colour kDisabledBorder{191, 191, 191, 255};
inline constexpr nws::Colour kWhite{255, 255, 255, 255};
inline constexpr nws::Colour kText{0, 0, 0, 255};
inline constexpr nws::Colour kMeterGround{32, 32, 32, 255};
inline constexpr nws::Colour kMeterGreen{0, 200, 80, 255};
inline constexpr nws::Colour kMeterYellow{240, 200, 0, 255};
inline constexpr nws::Colour kMeterRed{230, 40, 40, 255};
// The window system's.
nws::Colour WindowBack();
nws::Colour SelectionBack();
nws::Colour SelectionText();

// ---- metrics ----
inline constexpr int32_t kHeightTiny = 16, kHeightSmall = 20, kHeightRegular = 24;
inline constexpr int32_t kTextPad = 6, kButtonPad = 12;
inline constexpr int32_t kCheck = 13;
inline constexpr int32_t kPopupArrow = 14;
inline constexpr int32_t kSliderTrack = 4, kThumbLong = 16, kThumbShort = 10;
inline constexpr int32_t kSplitterBar = 5;
inline constexpr int32_t kPart = 16;
inline constexpr int32_t kMaxTextWidth = 400;   // wrapping labels
inline constexpr uint32_t kCaretBlinkMs = 530;

// Height of a single-line widget by size class (uView::GetWidgetSize: 1 tiny, 2 small, else regular).
int32_t HeightForSize(long size_class);
// The font id of a size class.
const char* FontIDForSize(long size_class);
// The font of an id through the purse's font manager, else DejaVu Sans of the id's size. Never
// null; owned by the theme or the manager.
const PangoFontDescription* Font(uPurse& purse, const char* font_id);
// A pango context at 96 dpi for the calling thread's layouts (main thread: painting).
PangoContext* PaintContext();

}  // namespace uwTheme

// nws: the GUI's own small window system. Win32-shaped (handles, window procedures, messages, a
// main-thread loop), drawn with cairo and pango, over a headless or an X11 back-end.
//
// Threads: the thread that calls Startup owns the system. Any thread may PostMessage, Kick,
// IsMainThread, GetAsyncKeyState, EnumMonitors, CreateVideoSink, VideoSink::Present, OpenFullscreenSink, and for
// child windows CreateWindow, DestroyWindow, SetWindowPos, ShowWindow, EnableWindow, SetWindowText,
// plus InvalidateRect for any window: off the main thread those are queued and applied on the main
// thread in call order. Every other call is main-thread only: from another thread it fails (-1, 0,
// false or a null handle) with one trace line per call site; debug builds abort.
// Locks (all leaves): the posted queue, the window-operations queue, the key-state atomics, one
// swap per video sink.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoFontDescription PangoFontDescription;
class grPicture;

namespace nws {
using Hwnd = uint32_t;
using Menu = uint32_t;
using AccelTable = uint32_t;
using WndProc = intptr_t (*)(Hwnd, uint32_t msg, uintptr_t w, intptr_t l);
constexpr Hwnd kHwndMessage = 0xFFFFFFFFu;

struct Point { int32_t x = 0, y = 0; bool operator==(const Point&) const = default; };
struct Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;   // exclusive size
    bool operator==(const Rect&) const = default;
    bool Empty() const { return w <= 0 || h <= 0; }
    bool Contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + w && p.y < y + h; }
};
struct Insets { int32_t left = 0, top = 0, right = 0, bottom = 0; };
struct Colour {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Colour&) const = default;
};
struct Msg { Hwnd hwnd = 0; uint32_t msg = 0; uintptr_t w = 0; intptr_t l = 0; int64_t time_ms = 0; Point screen_pt; };
struct MinMaxInfo { int32_t min_w, min_h, max_w, max_h; };   // outer size
struct NotifyHeader { Hwnd from; uint32_t code; };
struct TooltipText { NotifyHeader hdr; Point client_pt; std::string text; Rect valid; int32_t max_width; };
struct ScrollInfo { int32_t min = 0, max = 0, page = 0, pos = 0, track_pos = 0; };
struct MonitorInfo { Rect full, work; bool primary = false; std::string name; };   // name: RandR's, "HEADLESS-<n>" headless
struct PaintStruct { Rect paint; bool erase = false; };
struct Accel { uint16_t key; bool control, shift, alt; uint16_t command_id; };

// Messages (Win32 values, so that traces read familiar).
enum : uint32_t {
    kMsgNull = 0x0000, kMsgCreate = 0x0001, kMsgDestroy = 0x0002, kMsgSize = 0x0005,
    kMsgActivate = 0x0006, kMsgSetFocus = 0x0007, kMsgKillFocus = 0x0008, kMsgPaint = 0x000F,
    kMsgClose = 0x0010, kMsgQuit = 0x0012, kMsgEraseBkgnd = 0x0014, kMsgGetMinMaxInfo = 0x0024,
    kMsgSetFont = 0x0030, kMsgNotify = 0x004E, kMsgNcDestroy = 0x0082, kMsgKeyDown = 0x0100,
    kMsgKeyUp = 0x0101, kMsgChar = 0x0102, kMsgSysKeyDown = 0x0104, kMsgSysKeyUp = 0x0105,
    kMsgCommand = 0x0111, kMsgTimer = 0x0113, kMsgHScroll = 0x0114, kMsgVScroll = 0x0115,
    kMsgInitMenuPopup = 0x0117, kMsgMenuCommand = 0x0126, kMsgCtlColorStatic = 0x0138,
    kMsgMouseMove = 0x0200, kMsgLButtonDown = 0x0201, kMsgLButtonUp = 0x0202,
    kMsgLButtonDblClk = 0x0203, kMsgRButtonDown = 0x0204, kMsgRButtonUp = 0x0205,
    kMsgRButtonDblClk = 0x0206, kMsgMButtonDown = 0x0207, kMsgMButtonUp = 0x0208,
    kMsgMouseWheel = 0x020A, kMsgSizing = 0x0214, kMsgCaptureChanged = 0x0215,
    kMsgMouseLeave = 0x02A3, kMsgSetImage = 0x0172,
    kMsgUser = 0x8000,
};
// Internal: a loop watch or a thread timer handed out by GetMessage (hwnd 0).
enum : uint32_t { kMsgWatch = 0x7F01, kMsgThreadTimer = 0x7F02 };

enum : uint32_t { kMkLButton = 1, kMkRButton = 2, kMkShift = 4, kMkControl = 8, kMkMButton = 0x10, kMkAlt = 0x20 };
enum : uint32_t { kNotifyTooltipText = 1, kNotifyCustomDraw = 2 };
enum : uint32_t {
    kSbLineUp = 0, kSbLineDown = 1, kSbPageUp = 2, kSbPageDown = 3, kSbThumbPosition = 4,
    kSbThumbTrack = 5, kSbTop = 6, kSbBottom = 7, kSbEndScroll = 8,
};
// Scroll bar control styles (low style bits of a "SCROLLBAR").
enum : uint32_t { kSbsHorz = 0, kSbsVert = 1 };

// Window styles.
enum : uint32_t {
    kWsCaption = 0x00C00000, kWsSizeFrame = 0x00040000, kWsMinimizeBox = 0x00020000,
    kWsMaximizeBox = 0x00010000, kWsPopup = 0x80000000, kWsChild = 0x40000000,
    kWsVisible = 0x10000000, kWsDisabled = 0x08000000, kWsClipChildren = 0x02000000,
    kWsClipSiblings = 0x04000000,
    kWsOverlappedWindow = kWsCaption | kWsSizeFrame | kWsMinimizeBox | kWsMaximizeBox,
};
enum : uint32_t {
    kWsExToolWindow = 0x80, kWsExTopmost = 0x08, kWsExAppWindow = 0x40000, kWsExClientEdge = 0x200,
    kWsExTransparent = 0x20, kWsExNoActivate = 0x08000000,
};
enum : uint32_t { kCsDoubleClicks = 0x8, kCsRedrawOnSize = 0x3 };
enum : int { kCursorArrow = 0, kCursorIBeam, kCursorHand, kCursorSizeWE, kCursorSizeNS, kCursorWait };

// Virtual keys (Win32 values); any other printable key is 0x100 plus its unshifted character.
// The keypad's Enter arrives as kVkReturn with kKeyExtended in the message's l; kVkKeypadEnter
// names it in accelerator tables and nws::test::KeyDown/KeyUp.
enum : uint32_t {
    kVkBack = 8, kVkTab = 9, kVkReturn = 13, kVkShift = 16, kVkControl = 17, kVkAlt = 18,
    kVkEscape = 27, kVkSpace = 32, kVkPrior = 33, kVkNext = 34, kVkEnd = 35, kVkHome = 36,
    kVkLeft = 37, kVkUp = 38, kVkRight = 39, kVkDown = 40, kVkDelete = 46, kVkF1 = 112,
    kVkF10 = 121, kVkF12 = 123, kVkKeypadEnter = 0x6C, kVkCount = 0x200,
};
enum : intptr_t { kKeyExtended = intptr_t(1) << 24 };

// System colours.
enum : int {
    kColorBtnFace = 0, kColorBtnShadow, kColorBtnHighlight, kColorWindow, kColorWindowText,
    kColorHighlight, kColorHighlightText, kColorGrayText, kColorMenu, kColorMenuText,
    kColorInfoBk, kColorInfoText, kColorBackground, kColorCount,
};

constexpr int32_t kMenuBarHeight = 22;
// A popup menu's layout: a border all round, then its items' rows (separators thinner), at least
// kMenuMinWidth wide; it opens below the point given, above it when it would not fit.
constexpr int32_t kMenuBorder = 2, kMenuItemHeight = 22, kMenuSeparatorHeight = 7, kMenuMinWidth = 120;

inline Point PointFromParam(intptr_t l) {
    uint64_t v = uint64_t(l);
    return Point{int32_t(uint32_t(v & 0xFFFFFFFFu)), int32_t(uint32_t(v >> 32))};
}
inline intptr_t ParamFromPoint(Point p) {
    return intptr_t(uint64_t(uint32_t(p.x)) | uint64_t(uint32_t(p.y)) << 32);
}
inline int32_t WheelDelta(uintptr_t w) { return int16_t(uint16_t(w >> 16)); }

// start-up and the loop
enum class BackendKind { kHeadless, kX11, kAuto };
// "--backend=headless|x11" or "--backend x11" in the arguments, else CORVANE_BACKEND, else kAuto.
BackendKind BackendFromArgs(int argc, const char* const* argv);
// Main thread; records it. kAuto: X11 when $DISPLAY opens, else headless. An explicit kX11 that cannot
// open fails (-1), never falls back. 0 when started (also when already running).
long Startup(BackendKind kind, const char* app_class);
void Shutdown();
bool IsRunning();
BackendKind RunningBackend();
bool IsMainThread();
int  GetMessage(Msg& out);                                    // 1, 0 on quit, -1 on error
bool PeekMessage(Msg& out, bool remove);
void WaitMessage();
bool TranslateMessage(const Msg& m);
intptr_t DispatchMessage(const Msg& m);
void PostQuitMessage(int code);
long PostMessage(Hwnd, uint32_t msg, uintptr_t w, intptr_t l);   // any thread
void Kick();                                                      // any thread
// Any thread. On the main thread runs fn at once (after the queued operations); elsewhere puts it on
// the operations queue, run in call order with the other queued operations, but never while the
// main thread holds a view-table lock (the rest of the queue then waits for the next round).
long RunOnMainThread(std::function<void()> fn);
intptr_t SendMessage(Hwnd, uint32_t msg, uintptr_t w, intptr_t l);
intptr_t DefWindowProc(Hwnd, uint32_t msg, uintptr_t w, intptr_t l);
intptr_t CallWindowProc(WndProc, Hwnd, uint32_t msg, uintptr_t w, intptr_t l);

// View-table locks held by this thread (the GUI_Lock operations keep it); blocking waits for the main
// thread assert that it is 0.
int& HeldViewTableLocks();

// classes and windows
class Bitmap;
struct ClassInfo {
    std::string name; WndProc proc = nullptr; uint32_t class_style = 0;
    Colour background{240, 240, 240, 255}; int cursor = kCursorArrow; std::string icon;
};
long RegisterClass(const ClassInfo&);
struct CreateParams {
    std::string class_name, title; uint32_t style = 0, ex_style = 0;
    Rect rect; Hwnd parent_or_owner = 0; intptr_t create_param = 0;
    WndProc proc = nullptr; void* user_data = nullptr;
    bool rect_in_top = false;   // a child's rect is in its top-level window's client coordinates
};
Hwnd CreateWindow(const CreateParams&);     // children: any thread (queued off the main thread)
long DestroyWindow(Hwnd);
bool IsWindow(Hwnd);
WndProc SetWindowProc(Hwnd, WndProc);
WndProc GetWindowProc(Hwnd);
WndProc GetClassProc(Hwnd);   // the procedure its class registered
void  SetUserData(Hwnd, void*);  void* GetUserData(Hwnd);
long  SetProp(Hwnd, const char* name, intptr_t); intptr_t GetProp(Hwnd, const char* name); void RemoveProp(Hwnd, const char* name);
long  SetWindowText(Hwnd, const char* utf8); std::string GetWindowText(Hwnd);
Hwnd  GetParent(Hwnd); Hwnd GetOwner(Hwnd); Hwnd GetTopLevel(Hwnd);
uint32_t GetStyle(Hwnd); uint32_t GetExStyle(Hwnd);
std::string GetClassName(Hwnd);
std::vector<Hwnd> GetChildren(Hwnd);   // back to front

// geometry, visibility, z-order
enum : uint32_t { kSwpNoMove = 1, kSwpNoSize = 2, kSwpNoZOrder = 4, kSwpNoActivate = 8,
                  kSwpTopCoords = 0x100 };   // the rect is in the top-level window's client coordinates
long SetWindowPos(Hwnd, const Rect&, uint32_t flags);
Rect GetWindowRect(Hwnd); Rect GetClientRect(Hwnd);
Rect GetChildRect(Hwnd);   // a child's rectangle in its parent's client coordinates
Point ClientToScreen(Hwnd, Point); Point ScreenToClient(Hwnd, Point);
Point MapWindowPoint(Hwnd from, Hwnd to, Point);
Insets GetFrameInsets(uint32_t style, uint32_t ex_style, bool has_menu);
enum ShowCmd { kShowHide, kShowNormal, kShowNoActivate, kShowMinimized, kShowMaximized, kShowRestore };
long ShowWindow(Hwnd, ShowCmd); bool IsWindowVisible(Hwnd);
long EnableWindow(Hwnd, bool); bool IsWindowEnabled(Hwnd);
long SetForegroundWindow(Hwnd); Hwnd GetForegroundWindow(); long BringWindowToTop(Hwnd);
std::vector<Hwnd> TopLevelWindowsInZOrder();
Hwnd WindowFromPoint(Point screen);
std::vector<MonitorInfo> EnumMonitors();   // any thread
enum MonitorDefault { kNearest, kPrimary }; MonitorInfo MonitorFromWindow(Hwnd, MonitorDefault);
void SetLiveResize(bool);
// The X window of a top-level window (0 headless), for outside tools.
unsigned long NativeWindowId(Hwnd top);

// input
long SetFocus(Hwnd); Hwnd GetFocus();
long SetCapture(Hwnd); long ReleaseCapture(); Hwnd GetCapture();
void TrackMouseLeave(Hwnd); void SetCursor(int cursor_kind); Point GetCursorPos();
int16_t GetKeyState(uint32_t vk); int16_t GetAsyncKeyState(uint32_t vk);   // async: any thread
uint32_t VkForChar(char32_t c);
using ModifierHook = void (*)(long modifiers);      // control 1, shift 2, alt 4
void SetModifierHook(ModifierHook);
long AsyncModifiers();                               // control 1, shift 2, alt 4; any thread
AccelTable CreateAcceleratorTable(const std::vector<Accel>&); void DestroyAcceleratorTable(AccelTable);
bool TranslateAccelerator(Hwnd, AccelTable, const Msg&);
int  GetDoubleClickTime(); int GetDragThreshold();

// The program's icon for every top-level window (X11: _NET_WM_ICON); at most 256x256, larger or
// invalid bitmaps clear it. The framework gives it from the resources' icon picture.
void SetAppIcon(const Bitmap& icon);

// clipboard (text)
long SetClipboardText(const char* utf8); std::string GetClipboardText();

// timers and loop sources
long SetTimer(Hwnd, uintptr_t id, uint32_t ms); long KillTimer(Hwnd, uintptr_t id);
using TimerProc = void (*)(uint32_t id, void* user);
uint32_t SetThreadTimer(uint32_t ms, TimerProc, void* user); long KillThreadTimer(uint32_t id);
int64_t NowMs();
using WatchProc = void (*)(int fd, short revents, void* user);
uint32_t AddWatch(int fd, short events, WatchProc, void* user); void RemoveWatch(uint32_t id);

// menus
Menu CreateMenu(); Menu CreatePopupMenu(); long DestroyMenu(Menu);
enum : uint32_t { kMfString = 0, kMfSeparator = 1, kMfPopup = 2, kMfGrayed = 4, kMfChecked = 8 };
long AppendMenu(Menu, uint32_t flags, uint32_t id_or_submenu, const char* text);
long SetMenuItem(Menu, int pos, const char* text, uint32_t state_flags);
long EnableMenuItem(Menu, uint32_t id, bool enabled); long CheckMenuItem(Menu, uint32_t id, bool checked);
long RemoveMenuItem(Menu, int pos); int GetMenuItemCount(Menu);
uint32_t GetMenuItemID(Menu, int pos); Menu GetSubMenu(Menu, int pos);
uint32_t GetMenuItemState(Menu, int pos); std::string GetMenuItemText(Menu, int pos);
void SetMenuData(Menu, uintptr_t); uintptr_t GetMenuData(Menu); void SetMenuNotifyByPos(Menu, bool);
long SetMenu(Hwnd top, Menu bar); Menu GetMenu(Hwnd top); long DrawMenuBar(Hwnd top);
enum : uint32_t { kTpmReturnCmd = 1, kTpmNoNotify = 2, kTpmRightButton = 4 };
uint32_t TrackPopupMenu(Menu, uint32_t flags, Point screen, Hwnd owner);

// tooltips and scroll bars
Hwnd CreateTooltip(Hwnd top);
long TooltipAddTool(Hwnd tip, Hwnd tool, bool whole_client, bool by_handle);
long TooltipRemoveTool(Hwnd tip, Hwnd tool); long TooltipResizeTool(Hwnd tip, Hwnd tool);
void TooltipSetDelays(Hwnd tip, int initial_ms, int autopop_ms, int reshow_ms); void TooltipSetMaxWidth(Hwnd tip, int px);
long SetScrollInfo(Hwnd bar, const ScrollInfo&, bool redraw); ScrollInfo GetScrollInfo(Hwnd bar);

// painting
long InvalidateRect(Hwnd, const Rect* rect, bool erase);   // any thread
long ValidateRect(Hwnd, const Rect* rect); long UpdateWindow(Hwnd);
long ScrollWindow(Hwnd, int32_t dx, int32_t dy);
Colour SysColor(int index);

// A premultiplied ARGB32 cairo image surface.
class Bitmap {
public:
    Bitmap() = default;
    Bitmap(int32_t w, int32_t h);
    Bitmap(const Bitmap&);
    Bitmap& operator=(const Bitmap&);
    Bitmap(Bitmap&&) noexcept;
    Bitmap& operator=(Bitmap&&) noexcept;
    ~Bitmap();
    bool Valid() const { return surface_ != nullptr; }
    int32_t Width() const; int32_t Height() const;
    cairo_surface_t* Surface() const { return surface_; }
    // Premultiplied ARGB of a pixel (0 outside).
    uint32_t Pixel(int32_t x, int32_t y) const;
private:
    cairo_surface_t* surface_ = nullptr;
};
// The only conversions between bitmaps and grPicture (non-premultiplied ARGB). 0 or -1. A bitmap
// already of the picture's size is written in place.
long BitmapFromPicture(grPicture& picture, Bitmap& out);
long PictureFromBitmap(const Bitmap& bitmap, grPicture& out);

enum : uint32_t {
    kDtLeft = 0, kDtCenter = 1, kDtRight = 2, kDtTop = 0, kDtVCenter = 4, kDtBottom = 8,
    kDtSingleLine = 0x20, kDtCalcRect = 0x400, kDtEndEllipsis = 0x8000,
};

class DC {
public:
    DC() = default;
    explicit DC(cairo_t* cr, Hwnd window = 0);   // takes a reference
    DC(const DC&); DC& operator=(const DC&);
    ~DC();
    static DC ForBitmap(Bitmap&);
    cairo_t* cr() { return cr_; }
    bool Valid() const { return cr_ != nullptr; }
    Hwnd Window() const { return window_; }
    void SetTextColor(Colour c) { text_ = c; }
    void SetBkColor(Colour c) { bk_ = c; }
    void SetBkMode(bool transparent) { transparent_ = transparent; }
    Colour TextColor() const { return text_; }
    Colour BkColor() const { return bk_; }
    bool BkTransparent() const { return transparent_; }
    void SelectFont(const PangoFontDescription*);
    const PangoFontDescription* Font() const { return font_; }
    void FillRect(const Rect&, Colour); void FrameRect(const Rect&, Colour); void DrawFocusRect(const Rect&);
    void Line(Point a, Point b, Colour, int width = 1);
    int  DrawText(const char* utf8, Rect& rect, uint32_t flags);   // returns the text height
    Rect MeasureText(const char* utf8, int max_width);
    void DrawBitmap(const Bitmap&, const Rect& src, const Rect& dst, double alpha, bool smooth);
    void DrawPicture(grPicture&, const Rect& dst, double alpha);   // non-premultiplied source
    void Save(); void Restore(); void ClipRect(const Rect&);
private:
    cairo_t* cr_ = nullptr;
    Hwnd window_ = 0;
    Colour text_{0, 0, 0, 255}, bk_{255, 255, 255, 255};
    bool transparent_ = false;
    const PangoFontDescription* font_ = nullptr;
};
DC& BeginPaint(Hwnd, PaintStruct&); void EndPaint(Hwnd, PaintStruct&);
DC  GetDC(Hwnd); void ReleaseDC(Hwnd, DC&);
// Fills a triangle of n rows centred in the rectangle, pointing 'v' down, '^' up, '<' left, else right:
// rows (or columns) 2n - 1, 2n - 3, ... 1 pixels long, each one pixel further in.
void DrawTriangle(DC&, const Rect&, int n, char direction, Colour);
// The default GUI font (9 points at 96 dpi).
const PangoFontDescription* DefaultFont();
// Ascent plus descent of the font in pixels.
int FontHeight(const PangoFontDescription*);
// The backing store of a top-level window after painting what is invalid (a copy).
long Snapshot(Hwnd top, Bitmap& out);

// video
class VideoSink {                                // reference counted
public:
    virtual ~VideoSink() = default;
    // Any thread; never blocks on the main thread; allocates only when the frame size changes.
    virtual long Present(const uint32_t* xrgb, int32_t w, int32_t h, int32_t stride_bytes) = 0;
    virtual void Draw(DC&, const Rect& dst) = 0;
    virtual bool LastFrame(Bitmap& out) = 0;
    struct Counters { uint64_t presented, drawn, replaced; };
    virtual Counters GetCounters() const = 0;
    virtual Hwnd Window() const = 0;
};
std::shared_ptr<VideoSink> CreateVideoSink(Hwnd);                    // any thread
std::shared_ptr<VideoSink> OpenFullscreenSink(int monitor_index);   // any thread
void CloseFullscreenSink(const std::shared_ptr<VideoSink>&);

// drag and drop
enum Effect { kEffectNone = 0, kEffectCopy = 1, kEffectMove = 2 };
struct DragPayload { std::vector<std::string> files; std::optional<std::string> record_xml, text; };
// Caps on dropped content from outside.
constexpr size_t kMaxDropFiles = 1000;
constexpr size_t kMaxDropBytes = 1 << 20;
struct DropTarget {
    virtual bool Enter(const DragPayload&, uint32_t keys, Point client, Effect& effect) = 0;
    virtual bool Over(const DragPayload&, uint32_t keys, Point client, Effect& effect) = 0;
    virtual void Leave(const DragPayload&) = 0;
    virtual bool Drop(const DragPayload&, uint32_t keys, Point client, Effect& effect) = 0;
    virtual ~DropTarget() = default;
};
long RegisterDropTarget(Hwnd top, DropTarget*); long RevokeDropTarget(Hwnd top);
DropTarget* GetDropTarget(Hwnd top);
Effect DoDragDrop(const DragPayload&, uint32_t allowed_effects, const Bitmap* image, Point hot_spot);
// Local paths of a text/uri-list (file:// URIs only, percent-decoded, at most kMaxDropFiles, input
// cut at kMaxDropBytes); other or malformed entries are skipped with a trace line.
std::vector<std::string> ParseUriList(const char* data, size_t size);

// never block without a display
struct Answer { long button = 0; std::string text; std::vector<std::string> files; Colour colour; std::string font; };
struct AnswerSource { virtual std::optional<Answer> Next(const char* kind, const char* message_key) = 0; virtual ~AnswerSource() = default; };
void SetAnswerSource(AnswerSource*); bool IsInteractive();   // false on the headless backend
// Asks the answer source; without one (or without an answer) on a non-interactive back-end gives
// nothing and writes "nws - no answer for <kind> <message key>". Dialogs call it before they wait.
std::optional<Answer> AskAnswer(const char* kind, const char* message_key, bool* must_not_wait);
// The core's message box for the framework's fallback: buttons 1 (OK only) or 2 (OK, Cancel);
// answers 1 for OK, 2 for Cancel (also the escape result).
long MessageBox(Hwnd owner, const char* text, const char* caption, int buttons, const char* message_key);
// The message box's window alone (hidden, not modal); *result receives the chosen button (may be null).
Hwnd CreateMessageBoxWindow(Hwnd owner, const char* text, const char* caption, int buttons, long* result);
}  // namespace nws

namespace nws::test {   // headless backend only
void AdvanceClock(int64_t ms); void RunUntilIdle();
void MoveMouse(Hwnd, Point); void Press(Hwnd, Point, int button, uint32_t mods); void Release(Hwnd, Point, int button, uint32_t mods);
void Click(Hwnd, Point, int button = 1, uint32_t mods = 0, int count = 1); void Wheel(Hwnd, Point, int delta);
// A click at the screen point that the server delivered to top, as one stacking windows itself does.
void ServerClick(Hwnd top, Point screen, int button = 1);
void KeyDown(uint32_t vk, uint32_t mods, const char* text = nullptr); void KeyUp(uint32_t vk, uint32_t mods); void Type(const char* utf8);
void InjectClose(Hwnd top); void InjectResize(Hwnd top, int32_t w, int32_t h); void Activate(Hwnd top);
void Hover(Hwnd, Point); std::string VisibleTooltip(Hwnd top);
struct MenuItemModel { std::string text; bool separator, grayed, checked; uint32_t id; std::vector<MenuItemModel> sub; };
std::vector<MenuItemModel> MenuBar(Hwnd top); std::vector<MenuItemModel> OpenMenu(Hwnd top, int index);
void ChooseMenu(Hwnd top, const std::vector<int>& path); void QueuePopupAnswer(std::optional<std::vector<int>> path);
void Drag(Hwnd from, Point a, Hwnd to, Point b, uint32_t mods, bool drop);
long SavePNG(Hwnd top, const char* path); Colour ReadPixel(Hwnd, int32_t x, int32_t y);
// Replaces the monitors as NWS_HEADLESS_MONITORS gives them (one of the same rectangle keeps its name);
// full-screen windows of monitors that went close.
void SetMonitors(const char* spec);
void MessageTap(std::function<void(const Msg&)>);
// The image the last drag showed (invalid when it had none) and its hot spot.
const Bitmap& LastDragImage(); Point LastDragHotSpot();
}  // namespace nws::test

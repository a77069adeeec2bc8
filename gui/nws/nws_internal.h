// Internal state of the window system core, shared by its files. Main-thread data unless marked.
#pragma once
#include "nws.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

typedef struct _cairo_region cairo_region_t;

namespace nws {
class VideoSinkImpl;

// A back-end: screens, top-level surfaces, an event source, presentation, a clock.
class Backend {
public:
    virtual ~Backend() = default;
    virtual BackendKind Kind() const = 0;
    virtual bool Interactive() const = 0;
    virtual std::vector<MonitorInfo> Monitors() = 0;
    virtual int64_t Now() = 0;
    // A clock that moves only when a test advances it: the loop never sleeps for a timer.
    virtual bool VirtualClock() const { return false; }
    virtual int Fd() { return -1; }                 // polled with the wake descriptor
    virtual void Pump() {}                          // reads pending events into the input queue
    virtual bool HasQueued() { return false; }      // events already read but not yet pumped
    virtual void Flush() {}
    virtual void SurfaceCreated(Hwnd) {}
    virtual void SurfaceDestroyed(Hwnd) {}
    virtual void SurfaceShown(Hwnd, bool) {}
    virtual void SurfaceMoved(Hwnd) {}
    virtual void SurfaceTitle(Hwnd) {}
    virtual void SurfaceHints(Hwnd) {}
    virtual void SurfaceRaised(Hwnd, bool activate) {}
    virtual void Present(Hwnd, const Rect& damage) {}
    virtual void GrabPointer(Hwnd, bool) {}
    virtual void SetCursor(int) {}
    virtual unsigned long NativeId(Hwnd) { return 0; }
    virtual long SetClipboard(const std::string&) { return -1; }
    virtual std::string Clipboard() { return {}; }
    virtual void IconChanged() {}
};
// Main thread, after a back-end's monitors changed: full-screen windows whose monitor went close.
void MonitorsChanged();
std::unique_ptr<Backend> MakeHeadless();
extern bool g_headless_real_clock;   // "--headless-clock=real": unattended headless runs
std::unique_ptr<Backend> MakeX11(std::string& error);

struct WindowClass {
    ClassInfo info;
};

struct TimerEntry { uint32_t ms; int64_t due; };

struct ScrollState { ScrollInfo info; int part = 0; int32_t drag_offset = 0; bool tracking = false; };

struct Tool { Hwnd hwnd; bool whole_client, by_handle; };
struct TooltipState {
    Hwnd top = 0;
    std::vector<Tool> tools;
    int initial = 500, autopop = 5000, reshow = 100, max_width = 300;
    std::string text;           // shown text ("" when hidden)
    Hwnd shown_for = 0;
    Rect valid;                 // screen coordinates
    Rect shown_rect;            // screen
    Hwnd window = 0;            // the popup that shows the tip
};

struct Window {
    Hwnd id = 0;
    std::string cls;
    WndProc proc = nullptr;
    uint32_t class_style = 0;
    Colour background;
    void* user = nullptr;
    std::map<std::string, intptr_t> props;
    std::string text;
    uint32_t style = 0, ex_style = 0;
    Rect rect;                 // child: parent's client coordinates; top-level: screen, outer
    Hwnd parent = 0, owner = 0;
    std::vector<Hwnd> children;   // back to front
    bool shown = false, enabled = true, message_only = false;
    bool destroying = false;
    int show_state = 0;        // 0 restored, 1 minimised, 2 maximised
    // invalid region in the window's own client coordinates
    cairo_region_t* invalid = nullptr;
    bool erase = false;
    bool painting = false;
    bool paint_begun = false;   // BeginPaint was called for the paint message being dispatched
    DC paint_dc;
    // top-level only
    cairo_surface_t* surface = nullptr;
    cairo_region_t* damage = nullptr;   // outer coordinates
    Menu menu = 0;
    Hwnd focus_child = 0;
    Hwnd tooltip = 0;
    DropTarget* drop = nullptr;
    // "STATIC"
    const PangoFontDescription* font = nullptr;
    std::shared_ptr<Bitmap> image;
    // "SCROLLBAR"
    ScrollState scroll;
    // tooltip control
    std::unique_ptr<TooltipState> tip;
    // fullscreen sink window
    std::shared_ptr<VideoSinkImpl> own_sink;
    bool track_leave = false;
    bool menu_dirty = false;
    int menu_open = -1;           // the bar item whose menu is open
    long* box_result = nullptr;   // message box: where the chosen button goes
};

struct MenuItem { std::string text; uint32_t flags = 0; uint32_t id = 0; Menu sub = 0; };
struct MenuData { bool bar = false; std::vector<MenuItem> items; uintptr_t data = 0; bool by_pos = false; };

// Raw input from a back-end or injection; routed when GetMessage takes it.
struct InputEvent {
    enum Kind { kMove, kPress, kRelease, kWheel, kKeyDown, kKeyUp, kClose, kResize, kActivate, kLeave, kConfigure } kind;
    explicit InputEvent(Kind k) : kind(k) {}
    Hwnd top = 0;
    Point screen;
    int button = 0;
    uint32_t mods = 0;
    uint32_t vk = 0;
    int32_t delta = 0;
    int32_t w = 0, h = 0;
    bool repeat = false;
    bool extended = false;      // a key down/up of the keypad's Enter
    bool server_stacked = false;   // pointer: the server found top under the pointer by its own stacking
    long async_mods = 0;        // the modifier word as the event arrived
    std::string text;
    int64_t time = 0;
};

struct Op {
    enum Kind { kCreate, kDestroy, kPos, kShow, kEnable, kText, kInvalidate, kCall } kind;
    explicit Op(Kind k) : kind(k) {}
    Hwnd hwnd = 0;
    std::unique_ptr<CreateParams> create;
    Rect rect;
    uint32_t flags = 0;
    int value = 0;
    bool has_rect = false;
    std::string text;
    std::shared_ptr<VideoSinkImpl> sink;
    std::function<void()> call;
};

struct Watch { int fd; short events; WatchProc proc; void* user; };
struct ThreadTimer { uint32_t ms; int64_t due; TimerProc proc; void* user; };

struct Core {
    std::unique_ptr<Backend> backend;
    std::string app_class;
    std::unordered_map<Hwnd, std::unique_ptr<Window>> windows;
    std::vector<Window*> by_id;   // the same windows indexed by id (ids are small and never reused)
    std::unordered_map<std::string, WindowClass> classes;
    std::vector<Hwnd> z_order;   // top-level windows, front first
    std::unordered_map<Menu, MenuData> menus;
    std::unordered_map<AccelTable, std::vector<Accel>> accels;
    std::map<std::pair<Hwnd, uintptr_t>, TimerEntry> timers;
    std::map<uint32_t, ThreadTimer> thread_timers;
    std::map<uint32_t, Watch> watches;
    std::deque<InputEvent> input;
    Hwnd active = 0, focus = 0, capture = 0, hover = 0, leave_tracked = 0;
    Point cursor;
    uint32_t buttons = 0;        // kMk button bits held
    // double clicks
    Hwnd last_press_hwnd = 0; int last_press_button = 0; int64_t last_press_time = -100000; Point last_press_pt;
    bool quit = false; int quit_code = 0;
    int send_depth = 0;
    ModifierHook modifier_hook = nullptr;
    std::function<void(const Msg&)> tap;
    AnswerSource* answers = nullptr;
    bool live_resize = true;
    std::map<Hwnd, int64_t> held_sizes;   // kMsgSize held back while live resizing is off
    std::vector<std::weak_ptr<VideoSinkImpl>> sinks;
    std::deque<std::optional<std::vector<int>>> popup_answers;
    std::vector<uint16_t> sync_keys = std::vector<uint16_t>(kVkCount, 0);
    // tooltip hover timing
    Hwnd tip_pending_top = 0; int64_t tip_due = 0; int64_t tip_hide_due = 0;
    // pending held-back size (live resize off)
    std::string clipboard;
    Bitmap app_icon;
    Bitmap last_drag_image; Point last_drag_hot;
    bool in_drag = false;
    uint32_t last_key_down = 0;   // a lone Alt opens the menu bar
};

Core& core();

// The data of menu m; null when m names no menu.
inline MenuData* menu_of(Menu m) {
    auto it = core().menus.find(m);
    return it == core().menus.end() ? nullptr : &it->second;
}
Window* Find(Hwnd);
Window* TopOf(Window*);
bool OnMain(const char* call, const char* file, int line);
void ApplyOps();
void QueueOp(Op&& op);                       // any thread
Window* WindowAtScreen(Point screen, Window** top_out);
// The deepest window of top at the point; null when top is not a shown top-level holding it.
Window* WindowAtScreenIn(Window* top, Point screen, Window** top_out);
void ActivateByClick(Window* top);
uint32_t NewId();
void CreateWindowWithId(Hwnd id, const CreateParams& p);   // main thread
void PushInput(InputEvent ev);               // main thread
void Wake();                                 // any thread
// Client origin of a window inside its top-level window's backing store.
Point OriginInStore(Window*);
int32_t MenuStrip(Window* top);
bool Visible(Window*);
// Region of the backing store (outer coordinates) a window may draw into.
cairo_region_t* VisibleRegion(Window*);
// The next window to paint (parents before children, front windows first), or 0.
Hwnd NextPaint();
void InvalidateAll(Hwnd);
void DrawMenuStrip(Window* top);
std::string MenuLabel(const std::string& text);
// The mnemonic of a menu text (the lower-case character after a single '&', 0 when none) and its
// byte offset and length in MenuLabel's text.
struct MenuMnemonicInfo {
    char32_t key = 0;
    size_t at = 0, length = 0;
};
MenuMnemonicInfo MenuMnemonic(const std::string& text);
// The mnemonic a key event types (a printable key without Ctrl), 0 for others.
char32_t MnemonicOfKey(uint32_t vk);
// Underlines the mnemonic of text drawn as one line at box (left-aligned, or centred), vertically
// centred.
void UnderlineMnemonic(DC& dc, const std::string& text, const Rect& box, bool centred, Colour colour);
// x and width of each menu-bar item in the strip.
std::vector<std::pair<int32_t, int32_t>> MenuStripItems(Window* top);
struct MenuChoice { Menu menu = 0; int pos = -1; uint32_t id = 0; int switch_to = -1; };
// The interactive menu loop on the main thread: false when cancelled. With a bar owner, moving
// onto another bar item ends it with switch_to set.
bool RunMenuLoop(Menu menu, Point screen, Hwnd owner, uint32_t flags, int parent_pos, Window* bar_top,
                 MenuChoice& out);
void OpenMenuBarItem(Window* top, int index);
// F10 routed and not taken by an accelerator: opens the active window's bar (true) instead of
// reaching a procedure.
bool DispatchMenuKey(const Msg& m);
void PresentDamage();
void InitControls();
void VideoRound();
void DropSinksOf(Hwnd);
void TooltipInput(const InputEvent&, Window* target);
void TooltipRound(int64_t now);
int64_t TooltipDeadline();
void ForgetTooltipsOf(Hwnd);
void ResizeSurface(Window* top);
void AsyncKey(uint32_t vk, bool down);
void ResetKeys();
intptr_t DispatchTo(Window*, uint32_t msg, uintptr_t w, intptr_t l);
void InputToMessages(InputEvent& ev);
bool RouteInputForDrag(InputEvent& ev);
std::optional<Msg> TakeRoutedInput();
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DestroyMenusOf(Hwnd);
int64_t Now();
int64_t MonotonicMs();
// The next raw input event for a nested loop (drag, menus): 1 with an event, 0 when none came
// within poll_ms, -1 when none can come (no display).
int TakeRawInput(InputEvent& out, int poll_ms);
// The nearest deadline of timers, held sizes and tooltips (INT64_MAX: none).
int64_t NextDeadline();

#define NWS_MAIN_ONLY(call, fail) \
    do { if (!::nws::OnMain(call, __FILE__, __LINE__)) return fail; } while (0)
}  // namespace nws

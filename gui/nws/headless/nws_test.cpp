// nws::test: input injection, the virtual clock, menus, snapshots and the message tap.
#include "../nws_internal.h"

#include "grPicture.h"

#include <cairo.h>

#include <cstring>

namespace nws {
// Defined in the headless back-end and declared by hand here, so the signatures must be kept the
// same in both places.
void HeadlessSetClock(int64_t t);
void HeadlessSetMonitors(const char* spec);
}

namespace nws::test {
namespace {

// With a window, p is relative to its client area; with 0 it is already a screen point.
Point screen_of(Hwnd h, Point p) { return h ? ClientToScreen(h, p) : p; }

Hwnd top_of(Hwnd h) {
    Window* t = TopOf(Find(h));
    return t ? t->id : 0;
}

// The screen position is worked out now, so a window that moves before the event is handled does
// not take the point with it.
void push(InputEvent::Kind kind, Hwnd h, Point p, int button = 0, uint32_t mods = 0) {
    InputEvent ev{kind};
    ev.top = top_of(h);
    ev.screen = screen_of(h, p);
    ev.button = button;
    ev.mods = mods;
    PushInput(std::move(ev));
}

void key(InputEvent::Kind kind, uint32_t vk, const char* text) {
    InputEvent ev{kind};
    // The keypad's Enter has no key code of its own in the event: it goes out as Return with the
    // extended flag set.
    ev.vk = vk == kVkKeypadEnter ? kVkReturn : vk;
    ev.extended = vk == kVkKeypadEnter;
    if (text) ev.text = text;
    PushInput(std::move(ev));
}

std::vector<MenuItemModel> model_of(Menu m, int depth) {
    std::vector<MenuItemModel> out;
    int n = GetMenuItemCount(m);
    for (int i = 0; i < n; ++i) {
        uint32_t st = GetMenuItemState(m, i);
        MenuItemModel item{GetMenuItemText(m, i), bool(st & kMfSeparator), bool(st & kMfGrayed),
                           bool(st & kMfChecked), GetMenuItemID(m, i), {}};
        // The depth limit ends the recursion for a menu that contains itself; items at depth 8 are
        // listed with an empty sub.
        if (Menu sub = GetSubMenu(m, i); sub && depth < 8) item.sub = model_of(sub, depth + 1);
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

void RunUntilIdle() {
    if (!IsMainThread()) return;
    Msg m;
    for (int guard = 0; guard < 1000000; ++guard) {
        if (!PeekMessage(m, true)) return;
        if (m.msg == kMsgQuit) {
            // The quit was taken off the queue by PeekMessage, so it is posted again for the loop
            // that has to end on it.
            PostQuitMessage(int(m.w));
            return;
        }
        TranslateMessage(m);
        DispatchMessage(m);
    }
    Trace("nws::test::RunUntilIdle - still busy after 1000000 messages");
}

void AdvanceClock(int64_t ms) {
    if (!IsMainThread() || ms < 0) return;
    Core& c = core();
    // A real clock cannot be moved: what is pending runs, but there is no wait for ms to pass.
    if (!c.backend->VirtualClock()) {
        RunUntilIdle();
        return;
    }
    // Fixed before anything runs. From 1000000 with ms 50 and timers due after 20 and 40, the
    // clock stops at 1000020 and 1000040, then ends at 1000050.
    int64_t target = c.backend->Now() + ms;
    RunUntilIdle();
    // Steps through each deadline on the way, so timers and delays fire in their order.
    for (int guard = 0; guard < 100000; ++guard) {
        int64_t next = NextDeadline();
        if (next > target) break;
        // A deadline already reached is run without setting the clock, which would otherwise go
        // backwards.
        if (next > c.backend->Now()) HeadlessSetClock(next);
        RunUntilIdle();
    }
    HeadlessSetClock(target);
    RunUntilIdle();
}

void MoveMouse(Hwnd h, Point p) { push(InputEvent::kMove, h, p); }

// The move comes first so that the pointer is at p when the button goes down; it carries the
// modifiers but no button.
void Press(Hwnd h, Point p, int button, uint32_t mods) {
    push(InputEvent::kMove, h, p, 0, mods);
    push(InputEvent::kPress, h, p, button, mods);
}

void Release(Hwnd h, Point p, int button, uint32_t mods) {
    push(InputEvent::kMove, h, p, 0, mods);
    push(InputEvent::kRelease, h, p, button, mods);
}

void Click(Hwnd h, Point p, int button, uint32_t mods, int count) {
    // A count below 1 still clicks once. No click count goes into the events: 2 is two press and
    // release pairs with no clock step between them.
    for (int i = 0; i < std::max(1, count); ++i) {
        Press(h, p, button, mods);
        push(InputEvent::kRelease, h, p, button, mods);
    }
}

void ServerClick(Hwnd top, Point screen, int button) {
    for (InputEvent::Kind kind : {InputEvent::kMove, InputEvent::kPress, InputEvent::kRelease}) {
        InputEvent ev{kind};
        // Unlike push, this takes top as given and a point already in screen coordinates.
        ev.top = top;
        ev.server_stacked = true;
        ev.screen = screen;
        ev.button = kind == InputEvent::kMove ? 0 : button;
        PushInput(std::move(ev));
    }
}

void Wheel(Hwnd h, Point p, int delta) {
    // Puts the pointer over p before the wheel turns.
    push(InputEvent::kMove, h, p);
    InputEvent ev{InputEvent::kWheel};
    ev.top = top_of(h);
    ev.screen = screen_of(h, p);
    ev.delta = delta;
    PushInput(std::move(ev));
}

void KeyDown(uint32_t vk, uint32_t mods, const char* text) {
    // Modifiers go down before the key, and one that is already down is not pressed again; the
    // high bit of the key state means down.
    if ((mods & kMkControl) && !(GetAsyncKeyState(kVkControl) & 0x8000)) key(InputEvent::kKeyDown, kVkControl, nullptr);
    if ((mods & kMkShift) && !(GetAsyncKeyState(kVkShift) & 0x8000)) key(InputEvent::kKeyDown, kVkShift, nullptr);
    if ((mods & kMkAlt) && !(GetAsyncKeyState(kVkAlt) & 0x8000)) key(InputEvent::kKeyDown, kVkAlt, nullptr);
    key(InputEvent::kKeyDown, vk, text);
}

void KeyUp(uint32_t vk, uint32_t mods) {
    // The reverse order of KeyDown. Modifiers named in mods are released even when an earlier
    // KeyDown pressed them, so pass them only with the last key of a chord.
    key(InputEvent::kKeyUp, vk, nullptr);
    if (mods & kMkAlt) key(InputEvent::kKeyUp, kVkAlt, nullptr);
    if (mods & kMkShift) key(InputEvent::kKeyUp, kVkShift, nullptr);
    if (mods & kMkControl) key(InputEvent::kKeyUp, kVkControl, nullptr);
}

void Type(const char* utf8) {
    if (!utf8) return;
    std::string s = utf8;
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        unsigned char b = s[i];
        // The lead byte gives the length of the UTF-8 sequence: 0xC3 starts two bytes, 0xE2 three.
        // If the string ends early, substr cuts the piece short instead of reading past the end.
        if (b >= 0xF0) len = 4;
        else if (b >= 0xE0) len = 3;
        else if (b >= 0xC0) len = 2;
        std::string one = s.substr(i, len);
        // A character outside ASCII has no key looked up for it; it travels only in the event's
        // text.
        uint32_t vk = VkForChar(char32_t(b < 0x80 ? b : 0));
        // Shift is pressed for capital letters alone. "A" gives Shift down, the key down with text
        // "A", the key up, Shift up; "!" comes without Shift.
        bool shift = b >= 'A' && b <= 'Z';
        KeyDown(vk, shift ? uint32_t(kMkShift) : 0u, one.c_str());
        KeyUp(vk, shift ? uint32_t(kMkShift) : 0u);
        i += len;
    }
}

void InjectClose(Hwnd top) {
    InputEvent ev{InputEvent::kClose};
    ev.top = top;
    PushInput(std::move(ev));
}

void InjectResize(Hwnd top, int32_t w, int32_t h) {
    InputEvent ev{InputEvent::kResize};
    ev.top = top;
    ev.w = w;
    ev.h = h;
    PushInput(std::move(ev));
}

void Activate(Hwnd top) {
    InputEvent ev{InputEvent::kActivate};
    ev.top = top;
    PushInput(std::move(ev));
}

void Hover(Hwnd h, Point p) { MoveMouse(h, p); }

std::string VisibleTooltip(Hwnd top) {
    Window* t = Find(top);
    if (!t) return {};
    // The id is looked up anew, so a tooltip window that has gone gives an empty string.
    Window* tip = Find(t->tooltip);
    return tip && tip->tip ? tip->tip->text : std::string();
}

// Reads the menu as it stands, without kMsgInitMenuPopup; use OpenMenu when the window has to
// refresh the item states first.
std::vector<MenuItemModel> MenuBar(Hwnd top) {
    Window* t = Find(top);
    if (!t || !t->menu) return {};
    return model_of(t->menu, 0);
}

std::vector<MenuItemModel> OpenMenu(Hwnd top, int index) {
    Window* t = Find(top);
    if (!t || !t->menu) return {};
    Menu sub = GetSubMenu(t->menu, index);
    if (!sub) return {};
    // Sent, not posted, so the window has updated the items before they are read.
    SendMessage(top, kMsgInitMenuPopup, sub, index);
    return model_of(sub, 0);
}

// The path holds one position per level: {0, 2} opens the first menu and chooses its third item. A
// step that is out of range, greyed or a separator ends the call silently.
void ChooseMenu(Hwnd top, const std::vector<int>& path) {
    Window* t = Find(top);
    if (!t || !t->menu || path.empty()) return;
    Menu cur = t->menu;
    for (size_t level = 0; level < path.size(); ++level) {
        int pos = path[level];
        uint32_t st = GetMenuItemState(cur, pos);
        if (pos < 0 || pos >= GetMenuItemCount(cur) || (st & (kMfGrayed | kMfSeparator))) return;
        Menu sub = GetSubMenu(cur, pos);
        if (level + 1 < path.size()) {
            if (!sub) return;
            SendMessage(top, kMsgInitMenuPopup, sub, pos);
            // The handler may have destroyed the window, and its menus with it.
            if (!Find(top)) return;
            cur = sub;
            continue;
        }
        // The path must end on a plain item; one that stops at a submenu chooses nothing.
        if (sub) return;
        // States may have changed in the refresh.
        if (GetMenuItemState(cur, pos) & kMfGrayed) return;
        // A menu marked by_pos reports the position and the menu handle, others the low 16 bits of
        // the item's id. Both are posted, so the command runs only when messages are next handled.
        auto it = core().menus.find(cur);
        if (it != core().menus.end() && it->second.by_pos) PostMessage(top, kMsgMenuCommand, uintptr_t(pos), intptr_t(cur));
        else PostMessage(top, kMsgCommand, GetMenuItemID(cur, pos) & 0xFFFF, 0);
    }
}

void QueuePopupAnswer(std::optional<std::vector<int>> path) { core().popup_answers.push_back(std::move(path)); }

void Drag(Hwnd from, Point a, Hwnd to, Point b, uint32_t mods, bool drop) {
    Press(from, a, 1, mods);
    Point s = screen_of(from, a);
    InputEvent ev{InputEvent::kMove};
    ev.top = top_of(from);
    // A short first move, still addressed to the source's top-level window, before the jump to the
    // target.
    ev.screen = Point{s.x + 6, s.y + 6};
    ev.mods = mods;
    PushInput(ev);
    // A key event between the moves keeps them apart (moves in a row are compressed).
    key(InputEvent::kKeyUp, 0, nullptr);
    push(InputEvent::kMove, to, b, 0, mods);
    if (drop) push(InputEvent::kRelease, to, b, 1, mods);
    else {
        // Escape comes before the release, so the button goes up after the cancel; the release is
        // still sent to keep the button from staying down.
        key(InputEvent::kKeyDown, kVkEscape, nullptr);
        key(InputEvent::kKeyUp, kVkEscape, nullptr);
        push(InputEvent::kRelease, to, b, 1, mods);
    }
}

void SetMonitors(const char* spec) {
    NWS_MAIN_ONLY("test::SetMonitors", );
    HeadlessSetMonitors(spec);
}

// -1 off the main thread, for a null path or when there is no picture; otherwise the result of the
// file write.
long SavePNG(Hwnd top, const char* path) {
    if (!IsMainThread() || !path) return -1;
    Bitmap b;
    if (Snapshot(top, b) != 0) return -1;
    grPicture pic;
    if (PictureFromBitmap(b, pic) != 0) return -1;
    return pic.WriteToFile(path);
}

Colour ReadPixel(Hwnd h, int32_t x, int32_t y) {
    if (!IsMainThread()) return Colour{};
    Window* w = Find(h);
    Window* top = TopOf(w);
    if (!w || !top || !top->surface) return Colour{};
    // Paints what is still invalid, so the pixel shows the current state.
    UpdateWindow(top->id);
    // The surface belongs to the top-level window, so a child's point is shifted: with its origin
    // at 10,20 the pixel 3,4 is read at 13,24.
    Point o = OriginInStore(w);
    int32_t sx = o.x + x, sy = o.y + y;
    if (sx < 0 || sy < 0 || sx >= cairo_image_surface_get_width(top->surface) ||
        sy >= cairo_image_surface_get_height(top->surface))
        return Colour{};
    // Cairo requires a flush before the pixels are read directly. Rows are found by the stride,
    // which may be larger than width times 4.
    cairo_surface_flush(top->surface);
    const unsigned char* row = cairo_image_surface_get_data(top->surface) + sy * cairo_image_surface_get_stride(top->surface);
    uint32_t v;
    std::memcpy(&v, row + sx * 4, 4);
    // Red is in bits 16 to 23, so 0xFF336699 gives 0x33, 0x66, 0x99. The stored alpha is ignored
    // and 255 reported.
    return Colour{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255};
}

// There is one tap: a new function replaces the earlier one.
void MessageTap(std::function<void(const Msg&)> fn) { core().tap = std::move(fn); }

// A reference into the shared core, so copy the bitmap if it must outlast the next drag.
const Bitmap& LastDragImage() { return core().last_drag_image; }
Point LastDragHotSpot() { return core().last_drag_hot; }

}  // namespace nws::test

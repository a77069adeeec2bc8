// Input: the raw input queue, routing (capture, pointer, focus), double clicks, key state, the
// modifier hook, accelerators and the default window procedure.
#include "nws_internal.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace nws {
namespace {
// Asynchronous key state: bit 15 down, bit 0 toggled; written when the back-end reads an event.
std::array<std::atomic<uint16_t>, kVkCount> g_async{};
// The newest routed key-down and the text it types. TakeRoutedInput fills both; TranslateMessage
// spends the text once, and only for the message that matches.
Msg g_last_key{};
std::string g_last_key_text;
// F10 as routed: it opens the menu bar when dispatched, so an accelerator translated first takes it.
Msg g_menu_key{};
// Messages carry no serial number, so window, message, key and time together stand for identity; l
// is left out of the comparison.
bool same_key(const Msg& a, const Msg& b) { return a.hwnd == b.hwnd && a.msg == b.msg && a.w == b.w && a.time_ms == b.time_ms; }
}  // namespace

// Clears the asynchronous state and the pending keys held here; core().sync_keys is not touched.
void ResetKeys() {
    for (auto& k : g_async) k.store(0, std::memory_order_relaxed);
    g_last_key = Msg{};
    g_last_key_text.clear();
    g_menu_key = Msg{};
}

// The toggle bit flips only on the up-to-down edge, so auto-repeat leaves it alone. From 0, down
// gives 0x8001, a repeat keeps 0x8001, up gives 0x0001, and the next down gives 0x8000. The load
// and the store are separate steps, so the update counts on one writer at a time.
void AsyncKey(uint32_t vk, bool down) {
    if (vk >= kVkCount) return;
    uint16_t v = g_async[vk].load(std::memory_order_relaxed);
    if (down && !(v & 0x8000)) v ^= 1;
    v = uint16_t(down ? (v | 0x8000) : (v & ~0x8000));
    g_async[vk].store(v, std::memory_order_relaxed);
}

// Bit 15 becomes the sign of the result, so a held key reads as negative. An out-of-range key
// reads as up.
int16_t GetAsyncKeyState(uint32_t vk) {
    return vk < kVkCount ? int16_t(g_async[vk].load(std::memory_order_relaxed)) : 0;
}

// The state as of the last key event routed by TakeRoutedInput. Events still waiting in the queue
// do not show here, though GetAsyncKeyState already counts them.
int16_t GetKeyState(uint32_t vk) {
    NWS_MAIN_ONLY("GetKeyState", 0);
    return vk < kVkCount ? int16_t(core().sync_keys[vk]) : 0;
}

// Packs the held modifiers as Ctrl 1, Shift 2, Alt 4: Ctrl and Alt together give 5. This is the
// word the modifier hook receives.
long AsyncModifiers() {
    long m = 0;
    if (GetAsyncKeyState(kVkControl) & 0x8000) m |= 1;
    if (GetAsyncKeyState(kVkShift) & 0x8000) m |= 2;
    if (GetAsyncKeyState(kVkAlt) & 0x8000) m |= 4;
    return m;
}

// Control codes 28 to 31 are the arrows, and both cases of a letter give one key: 'a' and 'A' are
// both 65. Other characters land at 0x100 plus their low byte, so ';' (0x3B) gives 0x13B;
// characters that differ only above the low byte share a value there.
uint32_t VkForChar(char32_t c) {
    switch (c) {
    case 28: return kVkLeft;
    case 29: return kVkRight;
    case 30: return kVkUp;
    case 31: return kVkDown;
    case 8: return kVkBack;
    case 9: return kVkTab;
    case 13: return kVkReturn;
    case 27: return kVkEscape;
    case 32: return kVkSpace;
    case 127: return kVkDelete;
    default: break;
    }
    if (c >= 'a' && c <= 'z') return uint32_t(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return uint32_t(c);
    return 0x100 + uint32_t(c & 0xFF);
}

// A null hook turns the notification off; it is tested before each call.
void SetModifierHook(ModifierHook hook) {
    NWS_MAIN_ONLY("SetModifierHook", );
    core().modifier_hook = hook;
}

int GetDoubleClickTime() { return 500; }
int GetDragThreshold() { return 4; }

void PushInput(InputEvent ev) {
    Core& c = core();
    ev.time = Now();
    // Runs before async_mods is taken, so a modifier's own event already counts itself: pressing
    // Shift arrives with the Shift bit set, releasing it with the bit clear.
    if (ev.kind == InputEvent::kKeyDown || ev.kind == InputEvent::kKeyUp) AsyncKey(ev.vk, ev.kind == InputEvent::kKeyDown);
    ev.async_mods = AsyncModifiers();
    if (ev.kind == InputEvent::kPress || ev.kind == InputEvent::kRelease) {
        static const uint32_t vks[] = {0, 1, 4, 2};   // left, middle, right buttons as virtual keys
        if (ev.button >= 1 && ev.button <= 3) AsyncKey(vks[ev.button], ev.kind == InputEvent::kPress);
    }
    // Moves are compressed: only the last of a run is kept.
    if (ev.kind == InputEvent::kMove && !c.input.empty() && c.input.back().kind == InputEvent::kMove) {
        // The whole event is replaced, so the newest position, time and modifiers survive. Only
        // the back of the queue is looked at: a press or key between two moves keeps both, and a
        // click is still routed after the move that led to it.
        c.input.back() = std::move(ev);
        return;
    }
    c.input.push_back(std::move(ev));
}

// Button bits that may sit in mods are dropped; the held buttons come from the caller's own count.
static uint32_t mk_flags(uint32_t mods, uint32_t buttons) {
    return (mods & (kMkShift | kMkControl | kMkAlt)) | buttons;
}

// Buttons outside 1 to 3 give no bit, so they leave the held set unchanged.
static uint32_t button_bit(int b) { return b == 1 ? uint32_t(kMkLButton) : b == 2 ? uint32_t(kMkMButton) : b == 3 ? uint32_t(kMkRButton) : 0u; }

static void note_leave(Core& c, Window* now_under) {
    if (c.leave_tracked && (!now_under || now_under->id != c.leave_tracked)) {
        Hwnd h = c.leave_tracked;
        // Cleared before posting, so one tracking request yields one leave message.
        c.leave_tracked = 0;
        PostMessage(h, kMsgMouseLeave, 0, 0);
    }
}

// kMsgSize for an interactive resize; with live resizing off it waits until the size has been
// still for 150 ms.
static std::optional<Msg> SizeMessage(Window* t, Msg m) {
    Core& c = core();
    if (!c.live_resize) {
        // Each further resize overwrites the deadline: sizes at 1000 and 1100 ms leave one entry,
        // due at 1250.
        c.held_sizes[t->id] = Now() + 150;
        return std::nullopt;
    }
    m.hwnd = t->id;
    m.msg = kMsgSize;
    m.w = uintptr_t(t->show_state);
    // The size reported excludes the menu strip: an outer height of 300 with a strip of 20 gives
    // 280. A window shorter than its strip reports 0, not a negative height.
    m.l = ParamFromPoint(Point{t->rect.w, std::max(0, t->rect.h - MenuStrip(t))});
    return m;
}

// One raw event into at most one message (others it causes are sent on the way).
std::optional<Msg> TakeRoutedInput() {
    Core& c = core();
    // The queue must not be empty; the caller checks that first.
    InputEvent ev = std::move(c.input.front());
    c.input.pop_front();
    if (c.in_drag) {
        // The drag loop reads its own events; nothing reaches here while it runs.
    }
    Msg m;
    m.time_ms = ev.time;
    m.screen_pt = ev.screen;
    switch (ev.kind) {
    case InputEvent::kClose: {
        // The window may have been destroyed while the event waited in the queue, so the id is
        // looked up again at routing time.
        if (!Find(ev.top)) return std::nullopt;
        m.hwnd = ev.top;
        m.msg = kMsgClose;
        return m;
    }
    case InputEvent::kConfigure: {
        // The server's word on a top-level window's place and size.
        Window* t = Find(ev.top);
        if (!t || t->parent) return std::nullopt;
        t->rect.x = ev.screen.x;
        t->rect.y = ev.screen.y;
        // The position is stored by now, so a pure move ends here without a size message or a
        // repaint.
        if (t->rect.w == ev.w && t->rect.h == ev.h) return std::nullopt;
        t->rect.w = std::max(0, ev.w);
        t->rect.h = std::max(0, ev.h);
        ResizeSurface(t);
        InvalidateAll(t->id);
        return SizeMessage(t, m);
    }
    case InputEvent::kActivate: {
        if (Window* t = Find(ev.top)) SetForegroundWindow(t->id);
        return std::nullopt;
    }
    case InputEvent::kResize: {
        Window* t = Find(ev.top);
        if (!t || t->parent) return std::nullopt;
        MinMaxInfo mm{0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
        // The procedure writes its limits through the pointer in l. That works because the call
        // finishes before mm goes out of scope; a posted message could not carry it.
        DispatchTo(t, kMsgGetMinMaxInfo, 0, intptr_t(&mm));
        // The procedure may have destroyed the window, so the old pointer is not used again. The
        // same holds after kMsgSizing.
        if (!(t = Find(ev.top))) return std::nullopt;
        // The limits apply before kMsgSizing: with a minimum width of 200, a request for 150 is
        // proposed as 200. std::clamp needs each minimum to be no greater than its maximum.
        Rect proposed{t->rect.x, t->rect.y, std::clamp(ev.w, mm.min_w, mm.max_w), std::clamp(ev.h, mm.min_h, mm.max_h)};
        DispatchTo(t, kMsgSizing, 8, intptr_t(&proposed));   // 8: bottom-right edge
        if (!(t = Find(ev.top))) return std::nullopt;
        Rect old = t->rect;
        // Only the size is taken from the proposal; a changed x or y is ignored. The procedure's
        // answer is not clamped to the limits again, only kept from going negative.
        t->rect.w = std::max(0, proposed.w);
        t->rect.h = std::max(0, proposed.h);
        if (old == t->rect) return std::nullopt;
        ResizeSurface(t);
        InvalidateAll(t->id);
        return SizeMessage(t, m);
    }
    case InputEvent::kLeave: {
        c.hover = 0;
        note_leave(c, nullptr);
        TooltipInput(ev, nullptr);
        return std::nullopt;
    }
    case InputEvent::kMove:
    case InputEvent::kPress:
    case InputEvent::kRelease:
    case InputEvent::kWheel: {
        c.cursor = ev.screen;
        // A click between Alt down and Alt up means Alt was not pressed alone, so its release must
        // not open the menu bar.
        if (ev.kind == InputEvent::kPress) c.last_key_down = 0;
        // The held set changes before the flags are built, so a press message includes its own
        // button and a release message no longer does.
        if (ev.kind == InputEvent::kPress) c.buttons |= button_bit(ev.button);
        if (ev.kind == InputEvent::kRelease) c.buttons &= ~button_bit(ev.button);
        Window* top = nullptr;
        // A server that stacks windows itself (a window manager, other clients raising them) knows
        // which top-level is under the pointer; the core's order may lag behind it.
        Window* under = ev.server_stacked ? WindowAtScreenIn(Find(ev.top), ev.screen, &top) : nullptr;
        // Also the fallback when the server's top-level is unknown or does not hold the point.
        if (!under) under = WindowAtScreen(ev.screen, &top);
        if (ev.kind == InputEvent::kMove || ev.kind == InputEvent::kPress) {
            c.hover = under ? under->id : 0;
            note_leave(c, under);
        }
        TooltipInput(ev, under);
        uint32_t flags = mk_flags(ev.mods, c.buttons);
        if (ev.kind == InputEvent::kWheel) {
            // The wheel follows the keyboard focus, and the window under the pointer gets it only
            // when no focus window exists. Capture plays no part.
            Window* target = Find(c.focus);
            if (!target) target = under;
            if (!target || !target->enabled) return std::nullopt;
            m.hwnd = target->id;
            m.msg = kMsgMouseWheel;
            // The delta travels as a signed 16-bit value in the high word: -120 is 0xFF88, which
            // with no flags gives 0xFF880000. Unlike the other pointer messages, l holds screen
            // coordinates here.
            m.w = uintptr_t(flags) | (uintptr_t(uint16_t(int16_t(ev.delta))) << 16);
            m.l = ParamFromPoint(ev.screen);
            return m;
        }
        // A capturing window takes the event wherever the pointer is, skipping the menu strip and
        // the enabled checks below. A capture id whose window is gone falls back to normal
        // routing.
        Window* target = Find(c.capture);
        if (!target) {
            if (!under) return std::nullopt;
            // A click on the menu strip of a window is the core's.
            Window* t = TopOf(under);
            // The strip is the top rows of the window itself: at y 100 with a strip of 20, screen
            // rows 100 to 119 count. Moves, releases and other buttons there are swallowed too.
            if (t == under && MenuStrip(t) && ev.screen.y - t->rect.y < MenuStrip(t)) {
                if (ev.kind == InputEvent::kPress && ev.button == 1 && t->enabled) {
                    ActivateByClick(t);
                    int32_t x = ev.screen.x - t->rect.x;
                    // Each place is a start and a width, with the end excluded: (10, 40) covers x
                    // 10 to 49. A press between or after the items activates the window and opens
                    // nothing.
                    auto places = MenuStripItems(t);
                    for (size_t i = 0; i < places.size(); ++i)
                        if (x >= places[i].first && x < places[i].first + places[i].second) {
                            OpenMenuBarItem(t, int(i));
                            break;
                        }
                }
                return std::nullopt;
            }
            if (!under->enabled || !TopOf(under)->enabled) {
                if (ev.kind == InputEvent::kPress && t && !t->enabled) {
                    // A click on a disabled window activates its enabled owned window (the modal one).
                    for (Hwnd z : c.z_order) {
                        Window* o = Find(z);
                        if (o && o->owner == t->id && o->shown && o->enabled) {
                            SetForegroundWindow(o->id);
                            break;
                        }
                    }
                }
                return std::nullopt;
            }
            target = under;
        }
        if (ev.kind == InputEvent::kPress) {
            Window* t = TopOf(target);
            if (t && c.active != t->id) ActivateByClick(t);
            if (!Find(target->id)) return std::nullopt;
        }
        Point client = ScreenToClient(target->id, ev.screen);
        m.hwnd = target->id;
        m.w = flags;
        m.l = ParamFromPoint(client);
        if (ev.kind == InputEvent::kMove) {
            m.msg = kMsgMouseMove;
            return m;
        }
        int b = ev.button;
        if (ev.kind == InputEvent::kRelease) {
            m.msg = b == 1 ? kMsgLButtonUp : b == 2 ? kMsgMButtonUp : kMsgRButtonUp;
            return m;
        }
        m.msg = b == 1 ? kMsgLButtonDown : b == 2 ? kMsgMButtonDown : kMsgRButtonDown;
        // All of these must hold: the class asked for double clicks, and the window and button are
        // the same, within 500 ms and 4 pixels on each axis, limits included.
        bool dbl = (target->class_style & kCsDoubleClicks) && c.last_press_hwnd == target->id &&
                   c.last_press_button == b && ev.time - c.last_press_time <= GetDoubleClickTime() &&
                   std::abs(ev.screen.x - c.last_press_pt.x) <= GetDragThreshold() &&
                   std::abs(ev.screen.y - c.last_press_pt.y) <= GetDragThreshold();
        // A second middle press stays a plain press, as there is no double-click message for it
        // here.
        if (dbl && b != 2) {
            m.msg = b == 1 ? kMsgLButtonDblClk : kMsgRButtonDblClk;
            // Forgetting the press makes a third click start afresh. Left presses at 1000, 1200
            // and 1400 ms give down, double click, down.
            c.last_press_hwnd = 0;
        } else {
            c.last_press_hwnd = target->id;
            c.last_press_button = b;
            c.last_press_time = ev.time;
            c.last_press_pt = ev.screen;
        }
        return m;
    }
    case InputEvent::kKeyDown:
    case InputEvent::kKeyUp: {
        bool down = ev.kind == InputEvent::kKeyDown;
        if (ev.vk < kVkCount) {
            uint16_t& s = c.sync_keys[ev.vk];
            bool was = s & 0x8000;
            // The synchronous state moves when the event is routed, not when it arrives, so
            // GetKeyState agrees with the message being handled.
            if (down && !was) s ^= 1;
            s = uint16_t(down ? (s | 0x8000) : (s & ~0x8000));
            // The low bit is a count of 1, and bit 30 says the key was already down. A first press
            // gives 1, a repeat 0x40000001, and so does a normal release.
            m.l = 1 | (was ? (intptr_t(1) << 30) : 0);
        }
        if (ev.extended) m.l |= kKeyExtended;
        TooltipInput(ev, nullptr);
        if ((ev.vk == kVkShift || ev.vk == kVkControl) && c.modifier_hook) c.modifier_hook(ev.async_mods);
        // Alt pressed and released alone opens the first menu of the active window's bar; F10 does
        // when it is dispatched (DispatchMenuKey), after the window's accelerators had it.
        bool lone_alt = ev.vk == kVkAlt && !down && c.last_key_down == kVkAlt;
        if (down) c.last_key_down = ev.vk;
        if (lone_alt && c.backend->Interactive()) {
            Window* top = Find(c.active);
            if (top && top->enabled && MenuStrip(top)) {
                OpenMenuBarItem(top, 0);
                return std::nullopt;
            }
        }
        // Alt and a bar menu's mnemonic opens that menu.
        if (down && (GetKeyState(kVkAlt) & 0x8000) && !(GetKeyState(kVkControl) & 0x8000)) {
            Window* top = Find(c.active);
            auto found = top && top->enabled && MenuStrip(top) ? c.menus.find(top->menu) : c.menus.end();
            MenuData* bar = found != c.menus.end() ? &found->second : nullptr;
            const char32_t typed = MnemonicOfKey(ev.vk);
            // A key without a mnemonic gives 0 and skips the loop; otherwise it would match items
            // that have none, whose key is also 0. If nothing matches, or the item is grayed, the
            // key goes on to a window as usual.
            for (size_t i = 0; typed && bar && i < bar->items.size(); ++i)
                if (!(bar->items[i].flags & kMfGrayed) && MenuMnemonic(bar->items[i].text).key == typed) {
                    c.last_key_down = ev.vk;
                    OpenMenuBarItem(top, int(i));
                    return std::nullopt;
                }
        }
        // Keys go to the focus window, or to the active one when there is no focus. A disabled
        // target or a disabled top-level loses the key, though the key state above has already
        // been updated.
        Window* target = Find(c.focus);
        if (!target) target = Find(c.active);
        if (!target || !target->enabled || !TopOf(target)->enabled) return std::nullopt;
        // Alt itself arrives as a plain key. For Alt+X, X comes as kMsgSysKeyDown; if Alt is let
        // go first, X's release comes as plain kMsgKeyUp.
        bool alt = (GetKeyState(kVkAlt) & 0x8000) && ev.vk != kVkAlt;
        m.hwnd = target->id;
        m.msg = down ? (alt ? kMsgSysKeyDown : kMsgKeyDown) : (alt ? kMsgSysKeyUp : kMsgKeyUp);
        m.w = ev.vk;
        if (down) {
            g_last_key = m;
            g_last_key_text = ev.text;
            // Any other key-down routed to a window cancels a waiting F10.
            g_menu_key = ev.vk == kVkF10 && c.backend->Interactive() ? m : Msg{};
        }
        return m;
    }
    }
    return std::nullopt;
}

// Decodes one UTF-8 character at i and moves i past it by at least one byte, so a caller's loop
// ends even on malformed text. Malformed input yields U+FFFD.
static char32_t next_code_point(const std::string& s, size_t& i) {
    unsigned char b = s[i];
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // A stray continuation byte, or a sequence cut off by the end of the string, uses up one byte.
    // The added 1 keeps the length test from rejecting a plain ASCII byte.
    if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) {
        ++i;
        return 0xFFFD;
    }
    // The shifted mask strips the length marker. For C3 A9, extra is 1 and C3 & 0x1F is 3; then (3
    // << 6) | 0x29 gives 0xE9.
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char cb = s[i + k];
        if ((cb & 0xC0) != 0x80) {
            // Stops on the offending byte without consuming it, as it may start the next
            // character.
            i += k;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cb & 0x3F);
    }
    i += extra + 1;
    return cp;
}

bool TranslateMessage(const Msg& m) {
    NWS_MAIN_ONLY("TranslateMessage", false);
    // Only the newest routed key-down has its text kept, so an older or made-up message translates
    // to nothing.
    if ((m.msg != kMsgKeyDown && m.msg != kMsgSysKeyDown) || m.hwnd != g_last_key.hwnd ||
        m.w != g_last_key.w || m.time_ms != g_last_key.time_ms || g_last_key_text.empty())
        return false;
    std::string text;
    // Taking the text empties the global, so translating the same message twice posts its
    // characters once.
    text.swap(g_last_key_text);
    for (size_t i = 0; i < text.size();) PostMessage(m.hwnd, kMsgChar, next_code_point(text, i), 1);
    return true;
}

// The entries are copied into the core, so the caller's vector may change or go away afterwards.
AccelTable CreateAcceleratorTable(const std::vector<Accel>& entries) {
    NWS_MAIN_ONLY("CreateAcceleratorTable", 0);
    AccelTable id = NewId();
    core().accels[id] = entries;
    return id;
}

void DestroyAcceleratorTable(AccelTable t) {
    NWS_MAIN_ONLY("DestroyAcceleratorTable", );
    core().accels.erase(t);
}

// The menu (and position in its parent) that holds an item of the id, searched depth first.
static bool find_item(Menu menu, uint32_t id, Menu& holder, int& holder_pos, Menu parent, int pos_in_parent, int depth) {
    auto it = core().menus.find(menu);
    // The depth limit ends the search if menus contain one another in a cycle.
    if (it == core().menus.end() || depth > 8) return false;
    const auto& items = it->second.items;
    for (size_t i = 0; i < items.size(); ++i) {
        // An item with a submenu is searched through and its own id is not compared. holder and
        // holder_pos are written only on success.
        if (items[i].sub) {
            if (find_item(items[i].sub, id, holder, holder_pos, menu, int(i), depth + 1)) return true;
        } else if (!(items[i].flags & kMfSeparator) && items[i].id == id) {
            holder = menu;
            holder_pos = pos_in_parent;
            (void)parent;
            return true;
        }
    }
    return false;
}

bool TranslateAccelerator(Hwnd h, AccelTable table, const Msg& m) {
    NWS_MAIN_ONLY("TranslateAccelerator", false);
    Core& c = core();
    if (m.msg != kMsgKeyDown && m.msg != kMsgSysKeyDown) return false;
    auto it = c.accels.find(table);
    if (it == c.accels.end()) return false;
    // The modifiers must match exactly: an entry for Ctrl+S does not answer Ctrl+Shift+S.
    bool ctrl = GetKeyState(kVkControl) & 0x8000, shift = GetKeyState(kVkShift) & 0x8000,
         alt = GetKeyState(kVkAlt) & 0x8000;
    const bool keypad_enter = m.w == kVkReturn && (m.l & kKeyExtended);
    for (const Accel& entry : it->second) {
        // Return's entries answer both Enter keys; the keypad's only its own.
        const bool key_matches = entry.key == m.w || (keypad_enter && entry.key == kVkKeypadEnter);
        if (!key_matches || entry.control != ctrl || entry.shift != shift || entry.alt != alt) continue;
        const Accel a = entry;   // the menu refresh below may replace the table
        Window* w = Find(h);
        if (!w) return false;
        Window* top = TopOf(w);
        Menu holder = 0;
        int pos = 0;
        if (top && top->menu && find_item(top->menu, a.command_id, holder, pos, 0, 0, 0)) {
            const Hwnd top_id = top->id;
            // Lets the program refresh the menu first, so the grayed test below sees the current
            // state even though the menu was not opened.
            SendMessage(top_id, kMsgInitMenuPopup, holder, pos);
            // The refresh may have built the menus again: the item is looked up afresh.
            top = Find(top_id);
            // A grayed item uses up the key without sending a command. An item that vanished in
            // the refresh does not block it, and the command is still sent.
            if (top && top->menu && find_item(top->menu, a.command_id, holder, pos, 0, 0, 0)) {
                auto mi = c.menus.find(holder);
                if (mi != c.menus.end())
                    for (auto& item : mi->second.items)
                        if (!item.sub && item.id == a.command_id && (item.flags & kMfGrayed)) return true;
            }
        }
        // The accelerator has taken this F10, so DispatchMenuKey must not open the bar for it as
        // well.
        if (same_key(m, g_menu_key)) g_menu_key = Msg{};
        // The high word is 1 for a command from an accelerator: id 40 is sent as 0x10028. Ids
        // therefore need to fit in the low 16 bits.
        SendMessage(h, kMsgCommand, uintptr_t(a.command_id) | (1u << 16), 0);
        return true;
    }
    return false;
}

bool DispatchMenuKey(const Msg& m) {
    if (m.msg != kMsgKeyDown && m.msg != kMsgSysKeyDown) return false;
    if (!same_key(m, g_menu_key)) return false;
    // Cleared before the checks, so one F10 is tried once. If the active window has no usable bar,
    // false lets the key reach the window's procedure.
    g_menu_key = Msg{};
    Window* top = Find(core().active);
    if (!top || !top->enabled || !MenuStrip(top)) return false;
    OpenMenuBarItem(top, 0);
    return true;
}

intptr_t DefWindowProc(Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    if (!IsMainThread()) return 0;
    Window* win = Find(h);
    if (!win) return 0;
    switch (msg) {
    case kMsgEraseBkgnd: {
        DC* dc = reinterpret_cast<DC*>(w);
        if (!dc) return 0;
        Rect cr = GetClientRect(h);
        dc->FillRect(cr, win->background);
        // Nonzero reports that the background was filled; without a DC the answer is 0.
        return 1;
    }
    case kMsgPaint: {
        PaintStruct ps;
        BeginPaint(h, ps);
        EndPaint(h, ps);
        return 0;
    }
    case kMsgClose:
        // Closing destroys the window by default. A procedure that wants to refuse must handle
        // kMsgClose itself and not pass it on here.
        DestroyWindow(h);
        return 0;
    case kMsgMouseWheel:
        // An unhandled wheel message climbs from child to parent until a procedure handles it or
        // the top-level window returns 0. The point in l is in screen coordinates, so it needs no
        // conversion on the way.
        if (win->parent) return SendMessage(win->parent, msg, w, l);
        return 0;
    default:
        return 0;
    }
}

}  // namespace nws

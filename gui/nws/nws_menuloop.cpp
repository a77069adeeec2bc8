// The interactive menu loop: each open menu is a popup window of ours (X11: override-redirect),
// the loop reads the raw input itself while the pointer and keyboard are taken. Main thread.
#include "nws_internal.h"


#include <algorithm>

namespace nws {
namespace {


// One open popup of the chain: the root menu sits at index 0 and each submenu follows the level it
// was opened from, so the back of the vector is the level the keyboard works on. RunMenuLoop owns
// the vector and changes it, while menu_proc reads it to find which menu a window shows and which
// row to highlight.
struct Level {
    Menu menu = 0;
    Hwnd win = 0;
    // Index of the highlighted item, or -1 for none; it may rest on a grayed item, which menu_proc
    // then paints without the highlight.
    int hot = -1;
};

// Points at a local of the running RunMenuLoop; it is null when no loop runs, and menu_proc then
// falls back to DefWindowProc.
std::vector<Level>* g_levels = nullptr;   // the open levels, for painting

int32_t item_height(const MenuItem& item) { return (item.flags & kMfSeparator) ? kMenuSeparatorHeight : kMenuItemHeight; }

// Adds up the row heights and takes the widest row. The 48 covers the 24 pixel margins on both
// sides, and a key text after a tab adds its width plus a gap of 24: label 60 and key 40 give 60 +
// 64 + 48 = 172, unless kMenuMinWidth is larger. A menu that no longer exists gets the minimum
// size.
Rect menu_size(Menu m) {
    MenuData* d = menu_of(m);
    int32_t w = kMenuMinWidth, h = 2 * kMenuBorder;
    if (!d) return Rect{0, 0, w, h};
    DC measure;
    measure.SelectFont(DefaultFont());
    for (auto& item : d->items) {
        h += item_height(item);
        std::string label = MenuLabel(item.text);
        size_t tab = item.text.find('\t');
        int32_t key_w = tab == std::string::npos ? 0 : measure.MeasureText(item.text.c_str() + tab + 1, 0).w + 24;
        w = std::max(w, measure.MeasureText(label.c_str(), 0).w + key_w + 48);
    }
    return Rect{0, 0, w, h};
}

// Takes y relative to the window's top and walks the same row heights as menu_size, item_top and
// menu_proc; the four must agree or clicks land on the wrong row. The borders give -1, but
// separators and grayed items are returned like others, so callers have to filter them.
int item_at(Menu m, int32_t y) {
    MenuData* d = menu_of(m);
    if (!d) return -1;
    int32_t top = kMenuBorder;
    for (size_t i = 0; i < d->items.size(); ++i) {
        int32_t h = item_height(d->items[i]);
        if (y >= top && y < top + h) return int(i);
        top += h;
    }
    return -1;
}

int32_t item_top(Menu m, int index) {
    MenuData* d = menu_of(m);
    int32_t top = kMenuBorder;
    for (int i = 0; d && i < index && i < int(d->items.size()); ++i) top += item_height(d->items[size_t(i)]);
    return top;
}

// Paints a menu window in full, which is why the erase message is answered with 1 and no
// background is drawn for it. A window that is not among the levels gets only its background and
// frame.
intptr_t menu_proc(Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == kMsgEraseBkgnd) return 1;
    if (msg != kMsgPaint || !g_levels) return DefWindowProc(h, msg, w, l);
    const Level* level = nullptr;
    for (auto& lv : *g_levels) if (lv.win == h) level = &lv;
    PaintStruct ps;
    DC& dc = BeginPaint(h, ps);
    Rect cr = GetClientRect(h);
    dc.FillRect(cr, SysColor(kColorMenu));
    dc.FrameRect(cr, SysColor(kColorBtnShadow));
    MenuData* d = level ? menu_of(level->menu) : nullptr;
    int32_t y = kMenuBorder;
    dc.SetBkMode(true);
    dc.SelectFont(DefaultFont());
    for (size_t i = 0; d && i < d->items.size(); ++i) {
        const MenuItem& item = d->items[i];
        int32_t ih = item_height(item);
        if (item.flags & kMfSeparator) {
            dc.Line({4, y + 3}, {cr.w - 4, y + 3}, SysColor(kColorBtnShadow));
            y += ih;
            continue;
        }
        bool hot = int(i) == level->hot && !(item.flags & kMfGrayed);
        // Every row spans the width between the borders, while the text below keeps the 24 pixel
        // margins that menu_size reserved; the check mark fits in the left margin (x 8 to 16) and
        // the submenu triangle in the right one.
        Rect row{kMenuBorder, y, cr.w - 2 * kMenuBorder, ih};
        if (hot) dc.FillRect(row, SysColor(kColorHighlight));
        Colour text = (item.flags & kMfGrayed) ? SysColor(kColorGrayText)
                      : hot                    ? SysColor(kColorHighlightText)
                                               : SysColor(kColorMenuText);
        dc.SetTextColor(text);
        if (item.flags & kMfChecked) {
            dc.Line({8, y + 11}, {11, y + 14}, text, 2);
            dc.Line({11, y + 14}, {16, y + 7}, text, 2);
        }
        std::string label = MenuLabel(item.text);
        Rect tr{24, y, cr.w - 48, ih};
        dc.DrawText(label.c_str(), tr, kDtSingleLine | kDtVCenter);
        UnderlineMnemonic(dc, item.text, tr, false, text);
        size_t tab = item.text.find('\t');
        if (tab != std::string::npos) {
            // The key text is right-aligned to x = w - 20: in a menu 172 wide, a 40 pixel key
            // starts at 24 + 128 - 40 = 112.
            Rect kr{24, y, cr.w - 44, ih};
            dc.DrawText(item.text.c_str() + tab + 1, kr, kDtSingleLine | kDtVCenter | kDtRight);
        }
        if (item.sub) DrawTriangle(dc, Rect{cr.w - 16, y, 12, ih}, 4, '>', text);
        y += ih;
    }
    EndPaint(h, ps);
    return 0;
}

Hwnd open_window(Menu m, Point at, Hwnd owner, bool above_if_needed, int32_t flip_y) {
    Rect size = menu_size(m);
    MonitorInfo mi = MonitorFromWindow(owner, kNearest);
    Rect r{at.x, at.y, size.w, size.h};
    // A menu that would cross the bottom of the work area is moved so that its bottom edge lies on
    // flip_y. With the work area ending at 1080, a menu 200 high at y 1000 with flip_y 980 goes to
    // 780.
    if (r.y + r.h > mi.work.y + mi.work.h && above_if_needed) r.y = flip_y - r.h;
    if (r.x + r.w > mi.work.x + mi.work.w) r.x = mi.work.x + mi.work.w - r.w;
    // The left and top limits come last, so a menu larger than the work area still shows its first
    // items.
    r.x = std::max(r.x, mi.work.x);
    r.y = std::max(r.y, mi.work.y);
    CreateParams p;
    p.class_name = "nws::menu";
    p.style = kWsPopup;
    // Together with kShowNoActivate this shows the popup without activating it, so the owner stays
    // the active window while the menu is open.
    p.ex_style = kWsExNoActivate | kWsExTopmost | kWsExToolWindow;
    p.rect = r;
    p.parent_or_owner = owner;
    Hwnd h = CreateWindow(p);
    if (h) ShowWindow(h, kShowNoActivate);
    return h;
}

}  // namespace

// Returns true only when an item was chosen, with its menu, position and id in out. On false,
// out.switch_to may have been set to the bar item to open next. Nothing is opened when the root
// menu is gone or a drag is running.
bool RunMenuLoop(Menu root, Point screen, Hwnd owner, uint32_t flags, int parent_pos, Window* bar_top,
                 MenuChoice& out) {
    Core& c = core();
    if (!menu_of(root) || c.in_drag) return false;
    RegisterClass(ClassInfo{"nws::menu", menu_proc, 0, SysColor(kColorMenu), kCursorArrow, ""});
    std::vector<Level> levels;
    // Kept so that a loop started from inside another one can hand painting back to the outer
    // levels at the end.
    std::vector<Level>* outer = g_levels;
    g_levels = &levels;
    auto open_level = [&](Menu m, Point at, int pos_in_parent, int32_t flip_y) {
        // The owner is told first, so changes it makes to the menu in its handler are in place
        // before open_window measures it. The handler may run arbitrary code, hence the lookup of
        // the owner by handle.
        if (Find(owner)) SendMessage(owner, kMsgInitMenuPopup, m, pos_in_parent);
        Hwnd win = open_window(m, at, owner, true, flip_y);
        if (win) levels.push_back(Level{m, win, -1});
    };
    auto close_from = [&](size_t depth) {
        // Deepest first, so each window goes together with its level and the vector keeps only the
        // levels above the cut.
        while (levels.size() > depth) {
            DestroyWindow(levels.back().win);
            levels.pop_back();
        }
    };
    auto hit = [&](Point p, size_t& depth, int& item) {
        // Searches from the deepest level up, because a submenu overlaps its parent by 2 pixels
        // and lies on top there.
        for (size_t i = levels.size(); i-- > 0;) {
            Rect r = GetWindowRect(levels[i].win);
            if (r.Contains(p)) {
                depth = i;
                item = item_at(levels[i].menu, p.y - r.y);
                return true;
            }
        }
        return false;
    };
    auto hover = [&](size_t depth, int item) {
        Level& lv = levels[depth];
        // With the same item and no deeper level open there is nothing to change, so pointer moves
        // within a row cause no repaint.
        if (lv.hot == item && levels.size() == depth + 1) return;
        if (lv.hot != item) InvalidateRect(lv.win, nullptr, false);
        lv.hot = item;
        // Submenus of the previous item go before a new one opens, which keeps the vector a single
        // chain. An item of -1 (the border) closes them as well.
        close_from(depth + 1);
        MenuData* d = menu_of(lv.menu);
        if (d && item >= 0 && item < int(d->items.size()) && d->items[size_t(item)].sub &&
            !(d->items[size_t(item)].flags & kMfGrayed)) {
            Rect r = GetWindowRect(lv.win);
            int32_t y = r.y + item_top(lv.menu, item);
            // The submenu starts 2 pixels above the row. If it has to flip, its bottom lines up
            // with the row's bottom, y + kMenuItemHeight.
            open_level(d->items[size_t(item)].sub, Point{r.x + r.w - 2, y - 2}, item, y + kMenuItemHeight);
        }
    };
    // Fills out and returns true only for an enabled item without a submenu. For everything else
    // it returns false and the loop goes on.
    auto choose = [&](size_t depth, int item) {
        MenuData* d = menu_of(levels[depth].menu);
        if (!d || item < 0 || item >= int(d->items.size())) return false;
        const MenuItem& it = d->items[size_t(item)];
        if (it.flags & (kMfGrayed | kMfSeparator)) return false;
        if (it.sub) {
            hover(depth, item);
            return false;
        }
        out.menu = levels[depth].menu;
        out.pos = item;
        out.id = it.id;
        return true;
    };
    // Under a menu bar the flip line is the top edge of the bar, so a menu opened upwards does not
    // cover the bar item.
    open_level(root, screen, parent_pos, screen.y - (bar_top ? kMenuBarHeight : 0));
    ReleaseCapture();
    c.backend->GrabPointer(0, true);
    // If the root window could not be created there is no level to work on, and the loop is
    // skipped while the cleanup below still runs.
    bool chosen = false, done = levels.empty();
    bool released_once = false;
    // The owner's window keeps painting under the menu (a selection made by the click that
    // opened it, a preview that runs on).
    const Hwnd owner_top = Find(owner) ? GetTopLevel(owner) : 0;
    while (!done) {
        if (owner_top && Find(owner_top)) UpdateWindow(owner_top);
        for (auto& lv : levels) UpdateWindow(lv.win);
        if (bar_top && Find(bar_top->id)) UpdateWindow(bar_top->id);
        PresentDamage();
        InputEvent ev{InputEvent::kLeave};
        int got = TakeRawInput(ev, 50);
        if (got < 0) break;
        // No event arrived, so go round again: painting continues even while the user does
        // nothing.
        if (got == 0) continue;
        size_t depth = 0;
        int item = -1;
        switch (ev.kind) {
        case InputEvent::kMove:
            c.cursor = ev.screen;
            if (hit(ev.screen, depth, item)) {
                hover(depth, item);
            } else if (bar_top && MenuStrip(bar_top) && ev.screen.y >= bar_top->rect.y &&
                       ev.screen.y < bar_top->rect.y + MenuStrip(bar_top)) {
                int32_t x = ev.screen.x - bar_top->rect.x;
                auto places = MenuStripItems(bar_top);
                for (size_t i = 0; i < places.size(); ++i)
                    if (x >= places[i].first && x < places[i].first + places[i].second && int(i) != parent_pos) {
                        // Moving onto another bar item ends this loop without a choice, and
                        // OpenMenuBarItem opens the neighbour's menu. The current item is left
                        // out, or its own menu would close at once.
                        out.switch_to = int(i);
                        done = true;
                    }
            }
            break;
        case InputEvent::kPress:
        case InputEvent::kRelease: {
            c.cursor = ev.screen;
            bool right_ok = (flags & kTpmRightButton) && ev.button == 3;
            // Other buttons are ignored altogether: they neither choose an item nor close the
            // menu.
            if (ev.button != 1 && !right_ok) break;
            if (hit(ev.screen, depth, item)) {
                // The release of the click that opened the menu chooses nothing.
                if (ev.kind == InputEvent::kRelease || released_once) {
                    if (choose(depth, item)) {
                        chosen = true;
                        done = true;
                    }
                }
            } else if (ev.kind == InputEvent::kPress) {
                done = true;   // a click elsewhere closes the menu
            }
            if (ev.kind == InputEvent::kRelease) released_once = true;
            break;
        }
        case InputEvent::kKeyUp:
            // The loop takes the raw key events itself, so it has to keep the shared key state up
            // to date; only the pressed bit changes, the other bits stay.
            if (ev.vk < kVkCount) c.sync_keys[ev.vk] = uint16_t(c.sync_keys[ev.vk] & ~0x8000);
            break;
        case InputEvent::kKeyDown: {
            if (ev.vk < kVkCount) c.sync_keys[ev.vk] = uint16_t(c.sync_keys[ev.vk] | 0x8000);
            Level& lv = levels.back();
            MenuData* d = menu_of(lv.menu);
            int n = d ? int(d->items.size()) : 0;
            auto step = [&](int dir) {
                for (int k = 1; k <= n; ++k) {
                    // Wraps round and tries each item at most once. Adding n * 2 keeps the sum
                    // from going negative: with 5 items, down from 4 gives (4 + 1 + 10) % 5 = 0,
                    // and up with nothing highlighted gives (5 - 1 + 10) % 5 = 4. Separators are
                    // skipped, grayed items are not.
                    int cand = ((lv.hot < 0 ? (dir > 0 ? -1 : n) : lv.hot) + dir * k + n * 2) % std::max(n, 1);
                    if (!(d->items[size_t(cand)].flags & kMfSeparator)) {
                        lv.hot = cand;
                        InvalidateRect(lv.win, nullptr, false);
                        return;
                    }
                }
            };
            // A letter picks the item it is the mnemonic of (the first enabled one).
            const char32_t typed = (ev.mods & kMkControl) ? 0 : MnemonicOfKey(ev.vk);
            int picked = -1;
            for (int k = 0; typed && d && k < n && picked < 0; ++k) {
                const MenuItem& it = d->items[size_t(k)];
                if (!(it.flags & (kMfGrayed | kMfSeparator)) && MenuMnemonic(it.text).key == typed) picked = k;
            }
            if (picked >= 0) {
                lv.hot = picked;
                InvalidateRect(lv.win, nullptr, false);
                if (choose(levels.size() - 1, picked)) {
                    chosen = true;
                    done = true;
                }
            } else if (ev.vk == kVkEscape) {
                // Escape steps back one level and ends the loop only at the root.
                if (levels.size() > 1) close_from(levels.size() - 1);
                else done = true;
            } else if (ev.vk == kVkDown && n) {
                step(1);
            } else if (ev.vk == kVkUp && n) {
                step(-1);
            } else if (ev.vk == kVkRight && lv.hot >= 0 && d->items[size_t(lv.hot)].sub) {
                hover(levels.size() - 1, lv.hot);
            } else if (ev.vk == kVkLeft && levels.size() > 1) {
                close_from(levels.size() - 1);
            } else if (ev.vk == kVkRight && bar_top && levels.size() == 1) {
                out.switch_to = parent_pos + 1;
                done = true;
            } else if (ev.vk == kVkLeft && bar_top && parent_pos > 0) {
                out.switch_to = parent_pos - 1;
                done = true;
            } else if (ev.vk == kVkReturn && lv.hot >= 0) {
                if (choose(levels.size() - 1, lv.hot)) {
                    chosen = true;
                    done = true;
                }
            }
            break;
        }
        default:
            break;
        }
    }
    close_from(0);
    c.backend->GrabPointer(0, false);
    // The levels vector dies with this call, so the pointer must leave it before returning.
    g_levels = outer;
    c.buttons = 0;
    return chosen;
}

// A click on a menu-bar item (or the keyboard moving along the bar) opens its menu under it.
void OpenMenuBarItem(Window* top, int index) {
    Hwnd h = top->id;
    // Each round opens one menu, and a switch along the bar leads to the next round; the guard
    // ends the chain after 64. Only the handle is kept between rounds, because messages handled
    // during the loop can destroy the window.
    for (int guard = 0; guard < 64 && index >= 0; ++guard) {
        Window* t = Find(h);
        MenuData* bar = t ? menu_of(t->menu) : nullptr;
        if (!bar || index >= int(bar->items.size())) return;
        Menu sub = bar->items[size_t(index)].sub;
        if (!sub || (bar->items[size_t(index)].flags & kMfGrayed)) return;
        auto places = MenuStripItems(t);
        Point at{t->rect.x + places[size_t(index)].first, t->rect.y + MenuStrip(t)};
        t->menu_open = index;
        // Marks the strip for redrawing; UpdateWindow draws it when the loop updates the bar's
        // window.
        t->menu_dirty = true;
        MenuChoice choice;
        bool chosen = RunMenuLoop(sub, at, h, 0, index, t, choice);
        if (!(t = Find(h))) return;
        t->menu_open = -1;
        t->menu_dirty = true;
        if (chosen) {
            MenuData* d = menu_of(choice.menu);
            if (d && d->by_pos) PostMessage(h, kMsgMenuCommand, uintptr_t(choice.pos), intptr_t(choice.menu));
            else PostMessage(h, kMsgCommand, choice.id & 0xFFFF, 0);
            return;
        }
        index = choice.switch_to;
        if (index >= int(bar->items.size())) index = 0;
    }
}

}  // namespace nws

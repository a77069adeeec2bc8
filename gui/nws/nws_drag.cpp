// Drag and drop: drop targets per top-level window, the in-process drag loop, URI lists.
#include "nws_internal.h"


#include <cstring>

namespace nws {

// Accepts parentless windows only. The pointer is stored and not owned, so the target has to be
// revoked before it is destroyed; registering again replaces the earlier one.
long RegisterDropTarget(Hwnd top, DropTarget* target) {
    NWS_MAIN_ONLY("RegisterDropTarget", -1);
    Window* w = Find(top);
    if (!w || w->parent || !target) return -1;
    w->drop = target;
    return 0;
}

long RevokeDropTarget(Hwnd top) {
    NWS_MAIN_ONLY("RevokeDropTarget", -1);
    Window* w = Find(top);
    if (!w || !w->drop) return -1;
    w->drop = nullptr;
    return 0;
}

DropTarget* GetDropTarget(Hwnd top) {
    NWS_MAIN_ONLY("GetDropTarget", nullptr);
    Window* w = Find(top);
    return w ? w->drop : nullptr;
}

namespace {
// With move and copy both allowed, the plain drag moves and Control makes it a copy. Control
// without copy allowed still gives a move.
Effect effect_for(uint32_t allowed, uint32_t keys) {
    if ((keys & kMkControl) && (allowed & kEffectCopy)) return kEffectCopy;
    if (allowed & kEffectMove) return kEffectMove;
    if (allowed & kEffectCopy) return kEffectCopy;
    return kEffectNone;
}

uint32_t g_event_mods = 0;   // the modifiers the last pointer event carried

// Joins the modifiers of the last pointer event with the current key state, so a key known to just
// one of the two still counts.
uint32_t key_flags(const Core& c) {
    uint32_t k = c.buttons | g_event_mods;
    if (GetAsyncKeyState(kVkControl) & 0x8000) k |= kMkControl;
    if (GetAsyncKeyState(kVkShift) & 0x8000) k |= kMkShift;
    if (GetAsyncKeyState(kVkAlt) & 0x8000) k |= kMkAlt;
    return k;
}

// The drag loop doesn't go through next_message, so nothing else would paint while it runs. The
// list is copied because painting runs window procedures, which may change z_order.
void repaint_now() {
    Core& c = core();
    for (Hwnd t : std::vector<Hwnd>(c.z_order)) UpdateWindow(t);
    PresentDamage();
}
}  // namespace

// Runs its own loop until the left button is released, Escape is pressed or input can't come any
// more, and returns the effect of the drop or kEffectNone. Target calls happen inside this call; a
// nested drag is refused.
Effect DoDragDrop(const DragPayload& payload, uint32_t allowed, const Bitmap* image, Point hot_spot) {
    NWS_MAIN_ONLY("DoDragDrop", kEffectNone);
    Core& c = core();
    if (c.in_drag) return kEffectNone;
    c.in_drag = true;
    g_event_mods = 0;
    c.last_drag_image = image ? *image : Bitmap();
    c.last_drag_hot = hot_spot;
    // The drag takes the pointer: the window that held it is told.
    ReleaseCapture();
    c.backend->GrabPointer(0, true);
    // The image follows the pointer in a window of its own where there is a screen.
    static Bitmap* shown_image = nullptr;
    Hwnd image_win = 0;
    if (image && image->Valid() && c.backend->Interactive()) {
        // The procedure captures nothing, so it reaches the bitmap through the static pointer.
        // Registering again on a later drag is harmless, as the first registration is kept.
        RegisterClass(ClassInfo{"nws::dragimage", [](Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) -> intptr_t {
            if (msg == kMsgEraseBkgnd) return 1;
            if (msg != kMsgPaint || !shown_image) return DefWindowProc(h, msg, w, l);
            PaintStruct ps;
            DC& dc = BeginPaint(h, ps);
            Rect all{0, 0, shown_image->Width(), shown_image->Height()};
            dc.FillRect(all, SysColor(kColorWindow));
            dc.DrawBitmap(*shown_image, all, all, 0.8, false);
            EndPaint(h, ps);
            return 0;
        }, 0, SysColor(kColorWindow), kCursorArrow, ""});
        // Points at the core's copy and must be set before the window is shown, or the first paint
        // would find no image.
        shown_image = &c.last_drag_image;
        CreateParams p;
        p.class_name = "nws::dragimage";
        p.style = kWsPopup;
        p.ex_style = kWsExNoActivate | kWsExTopmost | kWsExTransparent;
        // Puts the hot spot under the pointer: cursor (500, 300) and hot spot (10, 20) place the
        // corner at (490, 280).
        p.rect = Rect{c.cursor.x - hot_spot.x, c.cursor.y - hot_spot.y, image->Width(), image->Height()};
        image_win = CreateWindow(p);
        ShowWindow(image_win, kShowNoActivate);
    }
    Hwnd target_top = 0;
    Effect effect = kEffectNone;
    bool accepted = false;
    Effect result = kEffectNone;
    // Finds the target under the pointer and tells it. On a change the old target gets Leave
    // before the new one gets Enter; otherwise the same target gets Over. The last reply stays in
    // accepted and decides the drop.
    auto over = [&](bool moved) {
        Window* top = nullptr;
        WindowAtScreen(c.cursor, &top);
        // A window without a target, or a disabled one, counts as no target.
        Hwnd now = top && top->drop && top->enabled ? top->id : 0;
        uint32_t keys = key_flags(c);
        if (now != target_top) {
            if (Window* old = Find(target_top); old && old->drop) old->drop->Leave(payload);
            target_top = now;
            accepted = false;
            if (Window* t = Find(now)) {
                effect = effect_for(allowed, keys);
                accepted = t->drop->Enter(payload, keys, ScreenToClient(now, c.cursor), effect);
            }
        } else if (Window* t = Find(now)) {
            (void)moved;
            effect = effect_for(allowed, keys);
            accepted = t->drop->Over(payload, keys, ScreenToClient(now, c.cursor), effect);
        }
        repaint_now();
    };
    // Gives a target already under the pointer its Enter before the first movement.
    over(true);
    bool done = false;
    while (!done) {
        InputEvent ev{InputEvent::kLeave};
        int got = TakeRawInput(ev, 100);
        // A negative result means that no input can come, as when a headless run has used up its
        // events; the drag then ends without a drop.
        if (got < 0) break;
        if (got == 0) continue;
        if (ev.kind == InputEvent::kMove || ev.kind == InputEvent::kPress || ev.kind == InputEvent::kRelease)
            g_event_mods = ev.mods & (kMkShift | kMkControl | kMkAlt);
        switch (ev.kind) {
        case InputEvent::kMove:
            c.cursor = ev.screen;
            if (image_win) SetWindowPos(image_win, Rect{c.cursor.x - hot_spot.x, c.cursor.y - hot_spot.y, 0, 0}, kSwpNoSize);
            over(true);
            break;
        case InputEvent::kKeyDown:
        case InputEvent::kKeyUp:
            if (ev.vk == kVkEscape && ev.kind == InputEvent::kKeyDown) {
                done = true;
                break;
            }
            // Pressing or releasing a modifier can change the effect while the pointer stands
            // still, so the target is asked again.
            if (ev.vk == kVkControl || ev.vk == kVkShift || ev.vk == kVkAlt) over(false);
            break;
        case InputEvent::kRelease:
            c.cursor = ev.screen;
            if (ev.button == 1) c.buttons &= ~uint32_t(kMkLButton);
            if (ev.button == 1) {
                if (Window* t = Find(target_top); t && t->drop) {
                    uint32_t keys = key_flags(c);
                    Effect e = effect_for(allowed, keys);
                    // Drop is called only if the last Enter or Over accepted; otherwise, the
                    // target gets Leave. The mask keeps the result within what the source allowed.
                    if (accepted && t->drop->Drop(payload, keys, ScreenToClient(target_top, c.cursor), e))
                        result = Effect(e & allowed);
                    else
                        t->drop->Leave(payload);
                    // Cleared so that the code after the loop doesn't send this target a Leave as
                    // well.
                    target_top = 0;
                }
                done = true;
            }
            break;
        case InputEvent::kPress:
            if (ev.button != 1) c.buttons |= ev.button == 3 ? kMkRButton : kMkMButton;
            break;
        default:
            break;
        }
    }
    // Still set when the drag ended by Escape or for lack of input; the target must hear that it
    // is over.
    if (target_top) {
        if (Window* old = Find(target_top); old && old->drop) old->drop->Leave(payload);
    }
    c.buttons &= ~uint32_t(kMkLButton);
    // The window goes before the pointer its paint procedure reads is cleared.
    if (image_win) DestroyWindow(image_win);
    shown_image = nullptr;
    c.backend->GrabPointer(0, false);
    c.in_drag = false;
    repaint_now();
    (void)effect;
    return result;
}

static int hex(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Turns a URI list into local paths. Comments, foreign URIs and malformed lines are skipped one by
// one, so a bad entry doesn't cost the others. Both the bytes read and the number of paths are
// limited.
std::vector<std::string> ParseUriList(const char* data, size_t size) {
    std::vector<std::string> out;
    if (!data) return out;
    if (size > kMaxDropBytes) {
        Trace("nws - dropped URI list cut at %zu bytes", kMaxDropBytes);
        size = kMaxDropBytes;
    }
    size_t i = 0;
    while (i < size) {
        size_t end = i;
        while (end < size && data[end] != '\n' && data[end] != '\r' && data[end] != '\0') ++end;
        std::string line(data + i, end - i);
        // Steps over one end character. A CR LF pair therefore yields an empty line between the
        // two, which is skipped below.
        i = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (out.size() >= kMaxDropFiles) {
            Trace("nws - dropped URI list holds more than %zu files; the rest is ignored", kMaxDropFiles);
            break;
        }
        const char* rest = nullptr;
        if (line.compare(0, 8, "file:///") == 0) rest = line.c_str() + 7;
        else if (line.compare(0, 17, "file://localhost/") == 0) rest = line.c_str() + 16;
        if (!rest) {
            Trace("nws - dropped URI skipped (not a local file)");
            continue;
        }
        std::string path;
        bool bad = false;
        for (const char* p = rest; *p; ++p) {
            if (*p == '%') {
                // The second digit is looked at only if the first was valid, so a "%" at the end
                // isn't read past. "%20" gives 2 * 16 + 0 = 32, a space; "%00" is refused, as it
                // would end the path early for C functions.
                int a = p[1] ? hex(p[1]) : -1, b = a >= 0 && p[2] ? hex(p[2]) : -1;
                if (a < 0 || b < 0 || (a == 0 && b == 0)) {
                    bad = true;
                    break;
                }
                path += char(a * 16 + b);
                // Two for the digits; the loop's own step passes the percent sign.
                p += 2;
            } else {
                path += *p;
            }
        }
        if (bad || path.empty() || path[0] != '/') {
            Trace("nws - dropped URI skipped (malformed)");
            continue;
        }
        out.push_back(std::move(path));
    }
    return out;
}

}  // namespace nws

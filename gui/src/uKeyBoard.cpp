/*
 * Turns hot-key text into a key code and modifier bits, and key codes into menu labels or
 * virtual-key codes; it also asks the window system which keys are down now. Parsing goes from
 * whole-word keys to the form with modifier letters, a dash and a key, so cs-x gives kControl with
 * kShift and the key x. No state is kept between calls.
 */
#include "uKeyBoard.h"

#include "nws.h"
#include "uPatois.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// A key with no character by its name ("F1".."F12", "KP_Enter"), else 0.
long named_key(const char* k) {
    if (strcasecmp(k, "KP_Enter") == 0) return uKeyBoard::kKeypadEnter;
    if ((k[0] == 'F' || k[0] == 'f') && k[1] >= '1' && k[1] <= '9') {
        int n = k[1] - '0';
        if (k[2] >= '0' && k[2] <= '9' && !k[3]) n = n * 10 + (k[2] - '0');
        else if (k[2]) return 0;
        // F10 arrives as n = 10 and gives kF1 + 9; F13 falls through to 0.
        if (n >= 1 && n <= 12) return uKeyBoard::kF1 + n - 1;
    }
    return 0;
}

}  // namespace

long uKeyBoard::ParseHotkeyString(const char* text, long* key, long* modifiers) {
    // Tried before the length test, which would refuse a two-character name such as F5.
    if (text && !std::strchr(text, '-')) {
        if (long code = named_key(text)) {
            if (key) *key = code;
            if (modifiers) *modifiers = 0;
            return 0;
        }
    }
    if (!text || std::strlen(text) < 3) return -1;
    static const struct { const char* word; long code; } kLone[] = {
        {"esc", kEscape}, {"bks", kBackspace}, {"rtn", kReturn}};
    for (auto& lone : kLone) {
        // Only the first three letters are compared, so escape works like esc.
        if (strncasecmp(text, lone.word, 3) == 0) {
            if (key) *key = lone.code;
            if (modifiers) *modifiers = 0;
            return 0;
        }
    }
    const char* dash = std::strchr(text, '-');
    if (!dash) return -1;
    long mods = 0;
    for (const char* p = text; p < dash; ++p) {
        switch (*p) {
        case 'c': case 'C': mods |= kControl; break;
        case 's': case 'S': mods |= kShift; break;
        case 'a': case 'A': mods |= kAlt; break;
        case 'o': case 'O': mods |= kOption; break;
        default: break;
        }
    }
    const char* k = dash + 1;
    if (k[0] == '-' && k[1]) ++k;   // "--x": the key is x
    long code = 0;
    static const struct { const char* word; long code; } kNamed[] = {
        {"arl", kLeft}, {"arr", kRight}, {"aru", kUp}, {"ard", kDown}, {"bks", kBackspace}};
    size_t n = std::strlen(k);
    if (n == 1) {
        // The cast keeps bytes above 127 from turning negative.
        code = (unsigned char)k[0];
    } else {
        if (n == 3)
            for (auto& named : kNamed)
                if (strcasecmp(k, named.word) == 0) code = named.code;
        // F12 also has three characters, so a name not found in kNamed still goes on to named_key.
        if (!code) code = named_key(k);
    }
    if (!code) return -1;
    if (key) *key = code;
    if (modifiers) *modifiers = mods;
    return 0;
}

// The caller's buffer must hold 64 bytes, the limit passed to each snprintf; longer translated
// names are cut.
void uKeyBoard::KeyToMenuItemStr64(char* out, long key) {
    if (!out) return;
    if (key >= kF1 && key <= kF12) {
        std::snprintf(out, 64, "F%ld", key - kF1 + 1);
        return;
    }
    if (key == kKeypadEnter) {
        std::snprintf(out, 64, "Enter");
        return;
    }
    const char* name = nullptr;
    switch (key) {
    case kBackspace: name = "menu_item_backspace_key"; break;
    case kEscape: name = "menu_item_escape_key"; break;
    case kLeft: name = "menu_item_left_arrow_key"; break;
    case kRight: name = "menu_item_right_arrow_key"; break;
    case kUp: name = "menu_item_up_arrow_key"; break;
    case kDown: name = "menu_item_down_arrow_key"; break;
    default: break;
    }
    if (name) std::snprintf(out, 64, "%s", uPatois::Default()->Lookup(name));
    else {
        out[0] = char(key);
        out[1] = 0;
    }
}

long uKeyBoard::CodeForAscii(long key) {
    // Relies on both F-key ranges being consecutive: F5 is kF1 + 4 and becomes kVkF1 + 4.
    if (key >= kF1 && key <= kF12) return long(nws::kVkF1) + (key - kF1);
    if (key == kKeypadEnter) return long(nws::kVkKeypadEnter);
    return long(nws::VkForChar(char32_t(key)));
}

bool uKeyBoard::IsKeyDown(long virtual_key) {
    return (nws::GetAsyncKeyState(uint32_t(virtual_key)) & 0x8000) != 0;
}

long uKeyBoard::GetModifiers() { return nws::AsyncModifiers(); }

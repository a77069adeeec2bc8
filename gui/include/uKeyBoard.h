// uKeyBoard: hot-key texts, key names for menus and the modifier state.
//
// A hot-key text has at least three characters. "esc", "bks" and "rtn" (any case) at its start are
// Escape, Backspace and Return. Otherwise the letters before the first "-" are the modifiers (c
// control 1, s shift 2, a alt 4, o option 8; others ignored) and what follows is the key, less one
// more leading "-" ("--x" is x without modifiers, "c--" is Control with "-"): "arl", "arr", "aru",
// "ard" (arrows 28-31), "bks" (8) or one character. The function keys "F1".."F12" and the keypad's
// "KP_Enter" (any case) are keys too, alone or after modifiers ("c-F5").
#pragma once
#include <cstdint>

class uKeyBoard {
public:
    enum : long { kControl = 1, kShift = 2, kAlt = 4, kOption = 8 };
    enum : long { kBackspace = 8, kReturn = 13, kEscape = 27, kLeft = 28, kRight = 29, kUp = 30, kDown = 31 };
    // Keys with no character: codes above any byte.
    enum : long { kF1 = 0x170, kF12 = kF1 + 11, kKeypadEnter = 0x180 };

    // 0, or -1 (key and modifiers untouched) for a text that does not parse.
    static long ParseHotkeyString(const char* text, long* key, long* modifiers);
    // The key's name in a menu (localised for Backspace, Escape and the arrows), into 64 bytes.
    static void KeyToMenuItemStr64(char* out, long key);
    // The window system's virtual key for a key code.
    static long CodeForAscii(long key);
    // Any thread.
    static bool IsKeyDown(long virtual_key);
    // Control 1, shift 2, alt 4 now; any thread.
    static long GetModifiers();
};

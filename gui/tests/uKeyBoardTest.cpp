/*
 * Checks the conversions around a menu hot key: text to key and modifier bits, key to the text
 * shown in a menu, and key to a window-system code, plus the live modifier state. The same key
 * numbers run through all of them, with plain characters standing for themselves and arrows and
 * function keys having numbers of their own. The live state is driven by simulated key events,
 * which must be processed before it is queried.
 */
#include "uKeyBoard.h"

#include "UrvoMenuFixture.h"

#include <thread>

class uKeyBoardTest : public menutest::Fixture {};

TEST_F(uKeyBoardTest, HotKeyTextsParse) {
    struct Case {
        const char* text;
        long result, key, modifiers;
    };
    // Letters before the dash add modifier bits in any number, and the rest is one character or a
    // key name in either case. For "cs-n", c and s give control and shift, and the key is 'n'. The
    // names arl, arr, aru and ard give 28 to 31. Function keys count up from kF1, so F9 is kF1 +
    // 8; numbers outside 1 to 12, leading zeros and trailing characters are refused.
    const Case cases[] = {
        {"cs-n", 0, 'n', uKeyBoard::kControl | uKeyBoard::kShift},
        {"esc", 0, 27, 0},
        {"ESCAPE", 0, 27, 0},
        {"Bks", 0, 8, 0},
        {"rtn", 0, 13, 0},
        {"c-arl", 0, 28, uKeyBoard::kControl},
        {"a-ARD", 0, 31, uKeyBoard::kAlt},
        {"co-aru", 0, 30, uKeyBoard::kControl | uKeyBoard::kOption},
        {"s-arr", 0, 29, uKeyBoard::kShift},
        {"c-bks", 0, 8, uKeyBoard::kControl},
        {"cx-1", 0, '1', uKeyBoard::kControl},   // unknown letters are ignored
        {"--x", 0, 'x', 0},                      // a key alone: two dashes
        {"c--", 0, '-', uKeyBoard::kControl},    // the dash key itself
        {"---", 0, '-', 0},
        {"F1", 0, uKeyBoard::kF1, 0},            // keys with no character, alone
        {"F9", 0, uKeyBoard::kF1 + 8, 0},
        {"F10", 0, uKeyBoard::kF1 + 9, 0},
        {"f12", 0, uKeyBoard::kF12, 0},
        {"KP_Enter", 0, uKeyBoard::kKeypadEnter, 0},
        {"kp_enter", 0, uKeyBoard::kKeypadEnter, 0},
        {"c-F5", 0, uKeyBoard::kF1 + 4, uKeyBoard::kControl},
        {"cs-F12", 0, uKeyBoard::kF12, uKeyBoard::kControl | uKeyBoard::kShift},
        {"a-KP_Enter", 0, uKeyBoard::kKeypadEnter, uKeyBoard::kAlt},
        {"c-f", 0, 'f', uKeyBoard::kControl},    // one character stays a character
        {"F0", -1, 0, 0},
        {"F13", -1, 0, 0},
        {"F", -1, 0, 0},
        {"F1x", -1, 0, 0},
        {"F012", -1, 0, 0},
        {"c-F13", -1, 0, 0},
        {"KP_Enterx", -1, 0, 0},
        {"KP_", -1, 0, 0},
        {"cs", -1, 0, 0},                        // no dash
        {"csn", -1, 0, 0},
        {"cs-", -1, 0, 0},                       // modifiers and no key
        {"c-", -1, 0, 0},                        // too short
        {"c-xy", -1, 0, 0},                      // neither one character nor a key name
        {"", -1, 0, 0},
    };
    for (const Case& c : cases) {
        // Zero is a valid modifier result, so starting from -7 exposes a parser that reports
        // success without writing it.
        long key = -7, mods = -7;
        EXPECT_EQ(uKeyBoard::ParseHotkeyString(c.text, &key, &mods), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(key, c.key) << c.text;
            EXPECT_EQ(mods, c.modifiers) << c.text;
        } else {
            EXPECT_EQ(key, -7) << c.text;   // untouched on failure
        }
    }
    // Null text is refused with -1 before either null output pointer is written through.
    EXPECT_EQ(uKeyBoard::ParseHotkeyString(nullptr, nullptr, nullptr), -1);
}

TEST_F(uKeyBoardTest, KeyNamesAreLocalisedForNamedKeysOnly) {
    char out[64];
    uKeyBoard::KeyToMenuItemStr64(out, 28);
    EXPECT_STREQ(out, "Left");
    uKeyBoard::KeyToMenuItemStr64(out, 'n');
    EXPECT_STREQ(out, "n");
    uKeyBoard::KeyToMenuItemStr64(out, uKeyBoard::kF1 + 9);
    EXPECT_STREQ(out, "F10");
    uKeyBoard::KeyToMenuItemStr64(out, uKeyBoard::kKeypadEnter);
    EXPECT_STREQ(out, "Enter");
    // The language is loaded into the shared uPatois default, so the English names have to be
    // checked before this call.
    ASSERT_EQ(uPatois::Default()->LoadLanguage("de"), 0);
    uKeyBoard::KeyToMenuItemStr64(out, 8);
    // The literal is split because a hex escape takes in every hex digit that follows, and the c
    // of "ck" would become part of \xbc. The two escaped bytes are the UTF-8 form of u with
    // diaeresis.
    EXPECT_STREQ(out, "R\xc3\xbc" "cktaste");
    uKeyBoard::KeyToMenuItemStr64(out, 31);
    EXPECT_STREQ(out, "Ab");
}

TEST_F(uKeyBoardTest, CodesAndModifierState) {
    EXPECT_EQ(uKeyBoard::CodeForAscii(28), long(nws::kVkLeft));
    EXPECT_EQ(uKeyBoard::CodeForAscii(31), long(nws::kVkDown));
    // A letter's code is that of its capital, so 'n' maps to 'N'.
    EXPECT_EQ(uKeyBoard::CodeForAscii('n'), long('N'));
    EXPECT_EQ(uKeyBoard::CodeForAscii(27), long(nws::kVkEscape));
    EXPECT_EQ(uKeyBoard::CodeForAscii(uKeyBoard::kF1), long(nws::kVkF1));
    EXPECT_EQ(uKeyBoard::CodeForAscii(uKeyBoard::kF12), long(nws::kVkF12));
    EXPECT_EQ(uKeyBoard::CodeForAscii(uKeyBoard::kKeypadEnter), long(nws::kVkKeypadEnter));
    EXPECT_EQ(uKeyBoard::CodeForAscii(13), long(nws::kVkReturn));
    nws::Hwnd top = Top();
    nws::test::Activate(top);
    nws::test::KeyDown(nws::kVkShift, nws::kMkShift);
    // Lets the queued key event be handled before the state is read; the release below needs the
    // same.
    nws::test::RunUntilIdle();
    EXPECT_TRUE(uKeyBoard::IsKeyDown(nws::kVkShift));
    long from_thread = -1;
    // Joining at once makes the write to from_thread complete before it is compared, so the
    // captured local needs no lock.
    std::thread([&] { from_thread = uKeyBoard::GetModifiers(); }).join();   // any thread
    EXPECT_EQ(from_thread, uKeyBoard::kShift);
    nws::test::KeyUp(nws::kVkShift, 0);
    nws::test::RunUntilIdle();
    // Releasing shift clears its bit again, so the result follows the keys held now, not those
    // pressed earlier.
    EXPECT_EQ(uKeyBoard::GetModifiers(), 0);
}

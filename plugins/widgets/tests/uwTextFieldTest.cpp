// Text fields: typing, the limits and rules on what enters, selection, the clipboard, the caret.
#include "WidgetTestSupport.h"

namespace {

using uwtest::Fixture;

// One field for each rule: "f" sends a command on Return, "lim" takes three characters, "pw" hides
// its text, "num" accepts numbers, and "narrow" is too small for a long text and has to scroll.
const char* kFields =
    "<uFlow name=\"g\" direction=\"v\">"
    "<uTextField name=\"f\" min_width=\"200\" command=\"cmd_go\" />"
    "<uTextField name=\"lim\" min_width=\"200\" text_limit=\"3\" />"
    "<uTextField name=\"pw\" min_width=\"200\" password=\"true\" />"
    "<uTextField name=\"num\" min_width=\"200\" numeric=\"true\" />"
    "<uTextField name=\"narrow\" min_width=\"40\" max_width=\"40\" />"
    "</uFlow>";

}  // namespace

class uwTextFieldTest : public Fixture {
protected:
    // Focus is taken by a real click, which also places the caret, so tests that depend on its
    // position set it afterwards.
    void Focus(uwtest::WidgetWindow& w, const char* name) {
        w.Click(name);
        ASSERT_EQ(nws::GetFocus(), w.View(name)->GetHWND());
    }
    // Settles after each key, so a check or another key that follows sees the finished edit.
    void Key(uwtest::WidgetWindow& w, uint32_t vk, uint32_t mods = 0) {
        nws::test::KeyDown(vk, mods);
        nws::test::KeyUp(vk, mods);
        w.Settle();
    }
    std::string Text(uwtest::WidgetWindow& w, const char* name) { return w.View(name)->AsCString('text', ""); }
};

TEST_F(uwTextFieldTest, TypingWritesOneChangePerEditAndFocusIsReported) {
    auto& w = Open(kFields);
    Focus(w, "f");
    EXPECT_EQ(w.Changes("f"), (std::vector<std::string>{"focu=1"}));
    nws::test::Type("naïve 42");
    w.Settle();
    EXPECT_EQ(Text(w, "f"), "naïve 42");
    auto changes = w.Changes("f");
    // "naïve 42" has eight characters but nine bytes. One change per character gives 8, and the
    // third already holds the whole two-byte "ï".
    ASSERT_EQ(changes.size(), 8u);
    EXPECT_EQ(changes[2], "text=naï");
    // Return sends the field's command and leaves the text alone, so no 'text' change is reported.
    Key(w, nws::kVkReturn);
    EXPECT_EQ(w.Changes("f"), (std::vector<std::string>{"cmd.=cmd_go"}));
    Focus(w, "lim");
    EXPECT_EQ(w.Changes("f"), (std::vector<std::string>{"focu=0"}));
}

TEST_F(uwTextFieldTest, LimitCountsCharactersAndNeverCutsASequence) {
    auto& w = Open(kFields);
    Focus(w, "lim");
    // Each "ï" takes two bytes. The limit of 3 lets three characters in, six bytes, and refuses
    // the fourth as a whole.
    nws::test::Type("ïïïï");
    w.Settle();
    EXPECT_EQ(Text(w, "lim"), "ïïï");
    EXPECT_EQ(uwTextField::CharCount(Text(w, "lim")), 3);
}

TEST_F(uwTextFieldTest, SanitiseTable) {
    // Each row inserts "in" at position "at" of "current", with space for "room" characters and
    // "max_bytes" bytes. In the row capped at 3 bytes, "na" uses two and "ï" would need two more,
    // so it is left out. Some literals are split in two because a following "b" or "c" would
    // otherwise be read as part of the hex escape.
    struct Row {
        const char* in;
        bool numeric;
        const char* current;
        long at, room;
        size_t max_bytes;
        const char* out;
    } rows[] = {
        {"a\nb\r\nc", false, "", 0, 100, 1000, "a b  c"},     // line breaks become spaces
        {"a\x01" "b\x7f" "c", false, "", 0, 100, 1000, "abc"},  // control characters go
        {"naïve", false, "", 0, 3, 1000, "naï"},                // characters, not bytes
        {"naïve", false, "", 0, 100, 3, "na"},                  // a byte cap never cuts "ï"
        {"ab\xff" "cd", false, "", 0, 100, 1000, "ab"},         // stops at invalid UTF-8
        {"-12.5x.3-", true, "", 0, 100, 1000, "-12.53"},        // one leading minus, one point
        {"-5", true, "7", 1, 100, 1000, "5"},                   // a minus only at the start
        {".5", true, "1.2", 3, 100, 1000, "5"},                 // a second point refused
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(uwTextField::Sanitise(r.in, r.numeric, r.current, r.at, r.room, r.max_bytes), r.out);
    }
}

TEST_F(uwTextFieldTest, PasteIsCappedAndCleanedAndAPasswordNeverReachesTheClipboard) {
    auto& w = Open(kFields);
    Focus(w, "f");
    nws::SetClipboardText("one\ntwo\tthree\x07");
    // The line break and the tab each become a space, and the control character at the end is
    // dropped.
    Key(w, 'V', nws::kMkControl);
    EXPECT_EQ(Text(w, "f"), "one two three");
    // 100 KiB pasted: 64 KiB taken.
    nws::SetClipboardText(std::string(100 * 1024, 'x').c_str());
    // Selecting everything first makes the paste replace the 13 characters already there, so the
    // size below counts only the new text.
    Key(w, 'A', nws::kMkControl);
    Key(w, 'V', nws::kMkControl);
    EXPECT_EQ(Text(w, "f").size(), 64u * 1024u);
    // A password: typed, selected, copied and cut: the clipboard keeps what it had.
    Focus(w, "pw");
    nws::test::Type("secret");
    w.Settle();
    // Set after typing and before the copy, so any leak of the password would overwrite "before".
    nws::SetClipboardText("before");
    Key(w, 'A', nws::kMkControl);
    Key(w, 'C', nws::kMkControl);
    Key(w, 'X', nws::kMkControl);
    EXPECT_EQ(nws::GetClipboardText(), "before");
    // The cut is refused entirely: it neither fills the clipboard nor deletes the selected text.
    EXPECT_EQ(Text(w, "pw"), "secret");
}

TEST_F(uwTextFieldTest, SelectionByShiftArrowsAndDoubleClickThenCutAndPaste) {
    auto& w = Open(kFields);
    Focus(w, "f");
    nws::test::Type("hello wide world");
    w.Settle();
    auto* f = w.View<uwTextField>("f");
    Key(w, nws::kVkLeft, nws::kMkShift);
    Key(w, nws::kVkLeft, nws::kMkShift);
    // The text has 16 characters. Shift+Left moves only the caret, from 16 to 14, and the anchor
    // stays at the end, so the selection is "ld".
    EXPECT_EQ(f->Caret(), 14);
    EXPECT_EQ(f->Anchor(), 16);
    Key(w, 'X', nws::kMkControl);
    EXPECT_EQ(nws::GetClipboardText(), "ld");
    EXPECT_EQ(Text(w, "f"), "hello wide wor");
    Key(w, nws::kVkHome);
    Key(w, 'V', nws::kMkControl);
    EXPECT_EQ(Text(w, "f"), "ldhello wide wor");
    // A double click on "wide" selects the word.
    Key(w, nws::kVkEnd);
    // Character widths depend on the font, so the loop clicks from the left until the caret lands
    // strictly inside "wide". After "ldhello " the word spans 8 to 12, so 9 to 11 will do. The
    // counter is raised once more before the loop ends, hence x - 1 for the position that hit.
    int32_t x = 0;
    for (; x < 200 && !(f->Caret() > 8 && f->Caret() < 12); ++x) {
        w.Click("f", nws::Point{x, 10});
    }
    nws::test::AdvanceClock(1000);   // the next press is no double click of the last one
    w.Click("f", nws::Point{x - 1, 10}, 0, 2);
    // Taking the smaller and larger of the two leaves open at which end of the word the caret
    // stands.
    EXPECT_EQ(std::min(f->Caret(), f->Anchor()), 8);
    EXPECT_EQ(std::max(f->Caret(), f->Anchor()), 12);
}

TEST_F(uwTextFieldTest, DeletionFollowsCursorPositions) {
    auto& w = Open(kFields);
    Focus(w, "f");
    // "e" with a combining acute is one cursor position: Delete takes both code points.
    nws::SetClipboardText("e\xCC\x81x");
    Key(w, 'V', nws::kMkControl);
    Key(w, nws::kVkHome);
    // Takes three bytes at once, one for "e" and two for the accent. Removing only the first code
    // point would leave a stray accent before "x".
    Key(w, nws::kVkDelete);
    EXPECT_EQ(Text(w, "f"), "x");
    Key(w, nws::kVkEnd);
    Key(w, nws::kVkBack);
    EXPECT_EQ(Text(w, "f"), "");
}

TEST_F(uwTextFieldTest, AnApplicationWriteKeepsTheCaretOnlyWhenItEqualsTheFieldsText) {
    auto& w = Open(kFields);
    Focus(w, "f");
    nws::test::Type("abcdef");
    w.Settle();
    Key(w, nws::kVkLeft);
    Key(w, nws::kVkLeft);
    auto* f = w.View<uwTextField>("f");
    // Two steps left from the end of six characters put the caret between "d" and "e".
    EXPECT_EQ(f->Caret(), 4);
    w.sash->LockWrite();
    // Writing the text the field already has must not disturb the typing, so the "X" still goes in
    // at 4.
    f->SetCString('text', "abcdef", 1);
    w.sash->UnlockWrite();
    w.Settle();
    nws::test::Type("X");
    w.Settle();
    EXPECT_EQ(Text(w, "f"), "abcdXef");
    w.sash->LockWrite();
    // A different text drops the old caret position. The "!" that follows lands after "new", so
    // the caret is at the end of the new text.
    f->SetCString('text', "new", 0);
    w.sash->UnlockWrite();
    w.Settle();
    nws::test::Type("!");
    w.Settle();
    EXPECT_EQ(Text(w, "f"), "new!");
}

TEST_F(uwTextFieldTest, CaretBlinksOnTheWindowTimerAndTheViewScrollsToIt) {
    auto& w = Open(kFields);
    Focus(w, "narrow");
    auto* f = w.View<uwTextField>("narrow");
    nws::test::Type("a long text that does not fit");
    w.Settle();
    EXPECT_GT(f->ScrollX(), 0);
    Key(w, nws::kVkHome);
    EXPECT_EQ(f->ScrollX(), 0);
    // The caret column is drawn, then not, then again, every 530 ms.
    const int32_t cx = 6;
    auto dark = [&] { return uwtest::Pixel(f, cx, int32_t(f->Height() / 2)).r < 60; };
    // The blink may be in either phase here, so the checks only compare it with the first reading:
    // opposite after one period, equal again after two.
    const bool first = dark();
    nws::test::AdvanceClock(530);
    EXPECT_NE(dark(), first);
    nws::test::AdvanceClock(530);
    EXPECT_EQ(dark(), first);
}

TEST_F(uwTextFieldTest, JustificationPlacesTheTextAndClicksFollowIt) {
    auto& w = Open(
        "<uFlow name=\"g\" direction=\"v\">"
        "<uTextField name=\"l\" text=\"42\" min_width=\"200\" />"
        "<uTextField name=\"r\" text=\"42\" justification=\"r\" min_width=\"200\" />"
        "</uFlow>");
    // Counts the dark pixels between two columns, leaving out four rows at the top and bottom, to
    // tell whether text is drawn there.
    auto ink = [&](const char* name, int32_t from, int32_t to) {
        uwWidget* v = w.View(name);
        long n = 0;
        for (int32_t x = from; x < to; ++x)
            for (int32_t y = 4; y < v->Height() - 4; ++y) n += uwtest::Pixel(v, x, y).r < 100;
        return n;
    };
    const int32_t width = int32_t(w.View("r")->Width());
    EXPECT_GT(ink("l", 2, 40), 0);
    EXPECT_EQ(ink("l", width - 40, width - 2), 0);
    EXPECT_EQ(ink("r", 2, 40), 0);
    EXPECT_GT(ink("r", width - 40, width - 2), 0);
    // A click left of the right-justified text puts the caret before it, one at its end after it.
    w.Click("r", nws::Point{width - 60, 10});
    EXPECT_EQ(w.View<uwTextField>("r")->Caret(), 0);
    // Without the pause the second click could count as a double click and select the word instead
    // of placing the caret.
    nws::test::AdvanceClock(1000);
    w.Click("r", nws::Point{width - 4, 10});
    EXPECT_EQ(w.View<uwTextField>("r")->Caret(), 2);
}

/*
 * Runs drags between two windows on the headless back-end and checks the parser for dropped URI
 * lists. An injected drag sends a press and moves to the source window; SourceProc answers the
 * first move by calling DoDragDrop from inside its own message, and the Recorder registered on the
 * target notes what it is told meanwhile. Two globals carry the outcome from the window procedure
 * to the test, so SetUp resets them each time.
 */
#include "NwsTestWindow.h"

#include <string>

using namespace nwstest;

namespace {
// Never writes the effect argument, so the move or copy that the tests expect is not chosen here;
// a target only says yes or no through accept.
struct Recorder : nws::DropTarget {
    std::vector<std::string> calls;
    std::vector<nws::Point> points;
    nws::DragPayload seen;
    bool accept = true;
    bool Enter(const nws::DragPayload& p, uint32_t, nws::Point pt, nws::Effect&) override {
        calls.push_back("enter");
        points.push_back(pt);
        // Copied, so the payload can still be checked after the drag has ended and the source's
        // own one is gone.
        seen = p;
        return accept;
    }
    bool Over(const nws::DragPayload&, uint32_t, nws::Point pt, nws::Effect&) override {
        calls.push_back("over");
        points.push_back(pt);
        return accept;
    }
    void Leave(const nws::DragPayload&) override { calls.push_back("leave"); }
    bool Drop(const nws::DragPayload&, uint32_t, nws::Point pt, nws::Effect&) override {
        calls.push_back("drop");
        points.push_back(pt);
        return accept;
    }
};

nws::Effect g_result = nws::kEffectNone;
bool g_dragged = false;

// Starts a drag on the first move with the button held.
intptr_t SourceProc(nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == nws::kMsgLButtonDown) nws::SetCapture(h);
    // Capture shows that the press came first. The flag is set before DoDragDrop, so a later move
    // cannot start a second drag and overwrite g_result.
    if (msg == nws::kMsgMouseMove && nws::GetCapture() == h && !g_dragged) {
        g_dragged = true;
        nws::DragPayload p;
        p.files = {"/a/one.mov", "/a/two.mov"};
        p.text = "text";
        nws::Bitmap image(8, 8);
        g_result = nws::DoDragDrop(p, nws::kEffectCopy | nws::kEffectMove, &image, {20, 20});
    }
    return nws::DefWindowProc(h, msg, w, l);
}
}  // namespace

class nwsDragDropTest : public Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        nws::ClassInfo info;
        info.name = "test::source";
        info.proc = SourceProc;
        nws::RegisterClass(info);
        g_result = nws::kEffectNone;
        g_dragged = false;
        source_ = Top({0, 0, 100, 100}, true, "test::source");
        target_ = Top({200, 0, 100, 100});
        // Registered by address: the recorder has to live as long as the target can be dropped on.
        nws::RegisterDropTarget(target_, &recorder_);
        nws::test::RunUntilIdle();
    }
    nws::Hwnd source_ = 0, target_ = 0;
    Recorder recorder_;
};

TEST_F(nwsDragDropTest, ADropDeliversThePayloadAtClientPoints) {
    nws::test::Drag(source_, {10, 10}, target_, {30, 40}, 0, true);
    nws::test::RunUntilIdle();
    ASSERT_TRUE(g_dragged);
    // The source offers both copy and move; with no modifier held, move is the result.
    EXPECT_EQ(g_result, nws::kEffectMove);
    ASSERT_GE(recorder_.calls.size(), 2u);
    EXPECT_EQ(recorder_.calls.front(), "enter");
    EXPECT_EQ(recorder_.calls.back(), "drop");
    // The target stands at x 200, so a point in screen coordinates would have x 230 here.
    EXPECT_EQ(recorder_.points.back(), (nws::Point{30, 40}));
    EXPECT_EQ(recorder_.seen.files.size(), 2u);
    EXPECT_EQ(recorder_.seen.text.value_or(""), "text");
    EXPECT_EQ(nws::test::LastDragImage().Width(), 8);
    EXPECT_EQ(nws::test::LastDragHotSpot(), (nws::Point{20, 20}));
    EXPECT_EQ(nws::GetCapture(), 0u);
}

TEST_F(nwsDragDropTest, ControlCopies) {
    nws::test::Drag(source_, {10, 10}, target_, {30, 40}, nws::kMkControl, true);
    nws::test::RunUntilIdle();
    EXPECT_EQ(g_result, nws::kEffectCopy);
}

TEST_F(nwsDragDropTest, EscapeCancelsWithNoEffect) {
    nws::test::Drag(source_, {10, 10}, target_, {30, 40}, 0, false);
    nws::test::RunUntilIdle();
    ASSERT_TRUE(g_dragged);
    EXPECT_EQ(g_result, nws::kEffectNone);
    // A cancelled drag still closes the enter with a leave, so a target can drop its highlight.
    EXPECT_EQ(recorder_.calls.back(), "leave");
}

TEST_F(nwsDragDropTest, ARefusingTargetGetsNoDrop) {
    recorder_.accept = false;
    nws::test::Drag(source_, {10, 10}, target_, {30, 40}, 0, true);
    nws::test::RunUntilIdle();
    EXPECT_EQ(g_result, nws::kEffectNone);
    for (auto& c : recorder_.calls) EXPECT_NE(c, "drop");
}

TEST_F(nwsDragDropTest, WithoutInputTheDragEndsAtOnceHeadless) {
    nws::DragPayload p;
    EXPECT_EQ(nws::DoDragDrop(p, nws::kEffectCopy, nullptr, {0, 0}), nws::kEffectNone);
}

TEST_F(nwsDragDropTest, UriListsKeepLocalFilesOnly) {
    struct Case { std::string text; std::vector<std::string> files; };
    const Case cases[] = {
        {"file:///home/u/a.mov\r\nfile:///home/u/b%20c.mov\r\n", {"/home/u/a.mov", "/home/u/b c.mov"}},
        {"# comment\nfile://localhost/tmp/x\n", {"/tmp/x"}},
        {"http://example.com/a\nfile://otherhost/a\nfile:///ok\n", {"/ok"}},
        {"file:///bad%zz\nfile:///nul%00x\nfile:///fine\n", {"/fine"}},
        {"", {}},
    };
    // A bad line costs only itself: another scheme, another host, a broken escape or an encoded
    // zero byte is skipped and the lines after it still count. "b%20c.mov" comes back as "b
    // c.mov".
    for (const Case& c : cases) EXPECT_EQ(nws::ParseUriList(c.text.data(), c.text.size()), c.files) << c.text;
}

TEST_F(nwsDragDropTest, UriListsAreBounded) {
    std::string many;
    for (int i = 0; i < 1500; ++i) many += "file:///f" + std::to_string(i) + "\n";
    EXPECT_EQ(nws::ParseUriList(many.data(), many.size()).size(), nws::kMaxDropFiles);
    std::string longpath = "file:///" + std::string(5000, 'p') + "\n";
    auto files = nws::ParseUriList(longpath.data(), longpath.size());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size(), 5001u);   // never cut
    std::string huge(nws::kMaxDropBytes + 100, 'x');
    EXPECT_TRUE(nws::ParseUriList(huge.data(), huge.size()).empty());
}

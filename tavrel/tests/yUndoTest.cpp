/*
 * Exercises a pair of undo and redo stacks that hold change entries and marks, then a master that
 * steps several handlers to a mark together. Between BeginPop and EndPop, Pop takes entries from
 * one stack while passed marks and newly pushed entries go to the other, which is what makes a
 * step reversible. Describe shows a stack from the top as short texts for comparison. StackHandler
 * plays the part of a real client: it pops an entry, notes its tag and pushes it back as the
 * opposite change.
 */
#include <gtest/gtest.h>

#include <vector>

#include "yRecord.h"
#include "yUndo.h"

namespace {

// A change entry for the tests: '~var' with a tag variable.
yRecord* Change(int32_t tag)
{
    // Push takes the record over and Pop hands it back to the caller, so the tests wrap popped
    // entries in unique_ptr.
    yRecord* e = new yRecord;
    e->SetInt32('tag.', tag, 0);
    e->SetInt32(kUndoKindID, (int32_t)'~var', 0);
    return e;
}

int32_t Tag(const yRecord* e)
{
    // The result is -1 both for a null entry and for one without a tag.
    return e ? e->AsInt32('tag.', -1) : -1;
}

// Describes a stack from the top: change tags as numbers, marks as "m<id>".
std::vector<std::string> Describe(yList<yRecord*>& stack)
{
    std::vector<std::string> out;
    yListIterator<yRecord*> it(stack);
    for (it.Init(); !it.Done(); it.Next()) {
        if (yUndo::IsMarkEntry(it.Current()))
            out.push_back("m" + std::to_string(yUndo::MarkEntryID(it.Current())));
        else
            out.push_back(std::to_string(Tag(it.Current())));
    }
    return out;
}

TEST(yUndoTest, MarkTwiceLeavesTwoMarks)
{
    yUndo u;
    u.Mark(7);
    u.Mark(7);
    // The stack itself does not merge equal marks; leaving out a repeated mark is the master's
    // work.
    EXPECT_EQ((std::vector<std::string>{"m7", "m7"}), Describe(u.UndoStack()));
    // With true, marks do not count as content; with false, they do.
    EXPECT_TRUE(u.IsUndoEmpty(true));
    EXPECT_FALSE(u.IsUndoEmpty(false));
    EXPECT_TRUE(u.IsRedoEmpty(false));
}

TEST(yUndoTest, PopToMarkPassesOtherMarks)
{
    // From the top: change A, mark 5, change B, mark 3.
    yUndo u;
    u.Mark(3);
    u.Push(Change('B'));
    u.Mark(5);
    u.Push(Change('A'));
    u.BeginPop('undo', false);
    // Starts as true so that the false expected below must have been written by Pop.
    bool done = true;
    std::unique_ptr<yRecord> a(u.Pop(&done, 3));
    EXPECT_EQ('A', Tag(a.get()));
    EXPECT_FALSE(done);
    std::unique_ptr<yRecord> b(u.Pop(&done, 3));
    EXPECT_EQ('B', Tag(b.get()));
    // Mark 3 is the goal, so Pop moves it to redo and returns null. Mark 5 was moved on the way
    // from A to B, so redo reads m3, m5 from the top. A and B were not pushed back and are missing
    // there.
    EXPECT_EQ(nullptr, u.Pop(&done, 3));
    u.EndPop('undo');
    EXPECT_TRUE(u.UndoStack().IsEmpty());
    EXPECT_EQ((std::vector<std::string>{"m3", "m5"}), Describe(u.RedoStack()));
}

TEST(yUndoTest, PopSingleStepStopsAtMark)
{
    yUndo u;
    u.Push(Change(1));
    u.Mark(2);
    u.BeginPop('undo', false);
    bool done = false;
    // With id 0 a single step is asked for and any mark stops it. The next call finds the change
    // itself and reports done at once.
    EXPECT_EQ(nullptr, u.Pop(&done, 0));  // the mark moves to redo
    std::unique_ptr<yRecord> e(u.Pop(&done, 0));
    EXPECT_EQ(1, Tag(e.get()));
    EXPECT_TRUE(done);
    u.EndPop('undo');
    EXPECT_EQ((std::vector<std::string>{"m2"}), Describe(u.RedoStack()));
}

TEST(yUndoTest, PushesDuringUndoGoToRedoAndNestedStateCounts)
{
    yUndo u;
    u.Push(Change(1));
    EXPECT_FALSE(u.IsPopping());
    u.BeginPop('undo', false);
    // The calls nest: after the first EndPop the state is still undoing, so entry 3 goes to redo
    // just like entry 2.
    u.BeginPop('undo', false);
    u.Push(Change(2));
    u.EndPop('undo');
    u.Push(Change(3));
    EXPECT_TRUE(u.IsPopping());
    u.EndPop('undo');
    EXPECT_FALSE(u.IsPopping());
    u.BeginPop('redo', false);  // changes made while redoing go to the undo stack
    u.Push(Change(4));
    u.EndPop('redo');
    EXPECT_EQ((std::vector<std::string>{"4", "1"}), Describe(u.UndoStack()));
    EXPECT_EQ((std::vector<std::string>{"3", "2"}), Describe(u.RedoStack()));
}

TEST(yUndoTest, BeginPopSkipsMarkOnTop)
{
    yUndo u;
    u.Push(Change(1));
    u.Mark(4);
    EXPECT_FALSE(u.IsMarkOnTop(0));  // state 0: a pop reads the redo stack, which is empty
    // With false the mark stays on top. Id 0 matches any mark, while another id must be equal.
    u.BeginPop('undo', false);
    EXPECT_TRUE(u.IsMarkOnTop(4));
    EXPECT_TRUE(u.IsMarkOnTop(0));
    EXPECT_FALSE(u.IsMarkOnTop(5));
    u.EndPop('undo');
    // With true the mark on top moves to the other stack before the first Pop, which is why m4
    // ends up in redo.
    u.BeginPop('undo', true);
    EXPECT_FALSE(u.IsMarkOnTop(0));
    u.EndPop('undo');
    EXPECT_EQ((std::vector<std::string>{"m4"}), Describe(u.RedoStack()));
}

TEST(yUndoTest, ChangeOfWhatVariableIsNotAMark)
{
    // An entry is a mark by its kUndoKindID value alone; a change that happens to concern a
    // variable 'what' holding 'mark' must survive as a change.
    yRecord* e = new yRecord;
    e->SetInt32('what', (int32_t)'mark', 0);
    e->SetInt32(kUndoKindID, (int32_t)'~var', 0);
    yUndo u;
    u.Push(e);
    EXPECT_FALSE(u.IsUndoEmpty(true));
    u.BeginPop('undo', true);
    bool done = false;
    std::unique_ptr<yRecord> popped(u.Pop(&done, 0));
    u.EndPop('undo');
    // The same pointer comes back, so the entry is moved through the stack and not copied.
    EXPECT_EQ(e, popped.get());
}

TEST(yUndoTest, MakeEmptyDeletesOneStack)
{
    yUndo u;
    u.Push(Change(1));
    u.BeginPop('undo', false);
    // Pushed while undoing, so this entry lands in redo and both stacks hold something to empty.
    u.Push(Change(2));
    u.EndPop('undo');
    u.MakeUndoEmpty();
    EXPECT_TRUE(u.IsUndoEmpty(false));
    EXPECT_FALSE(u.IsRedoEmpty(false));
    u.MakeRedoEmpty();
    EXPECT_TRUE(u.IsRedoEmpty(false));
}

// A handler over its own stacks, applying nothing but moving entries between the stacks.
class StackHandler : public yUndoHandler {
public:
    // Without stacks Undo() returns null, which stands for a handler that has nothing to undo.
    // Such a handler must not be asked to undo or redo, because run uses undo_ unchecked.
    explicit StackHandler(bool with_stacks) : undo_(with_stacks ? new yUndo : nullptr) {}
    ~StackHandler() override { delete undo_; }
    yUndo* Undo() override { return undo_; }
    void UndoToMark(long mark_id, bool all) override { run('undo', mark_id, all); }
    void RedoToMark(long mark_id, bool all) override { run('redo', mark_id, all); }
    std::vector<bool> all_flags;
    std::vector<int32_t> applied;

private:
    void run(yUndoType direction, long mark_id, bool all)
    {
        all_flags.push_back(all);
        // When not every handler starts with the mark, one that does took no part in this step.
        undo_->BeginPop(direction, all);
        bool done = false;
        // Ends either when Pop reports the last entry of the step or when it returns null at a
        // mark or an empty stack.
        while (!done) {
            yRecord* e = undo_->Pop(&done, mark_id);
            if (!e)
                break;
            // The tag is read before Push, which gives the entry away again.
            applied.push_back(Tag(e));
            undo_->Push(e);  // the opposite entry
        }
        undo_->EndPop(direction);
    }
    yUndo* undo_;
};

TEST(yUndoMasterTest, MarkPushesOntoEveryHandlerUnlessAllHaveIt)
{
    StackHandler h1(true), h2(true), none(false);
    yUndoMaster master;
    master.AddHandler(&h1);
    master.AddHandler(&none);
    master.AddHandler(&h2);
    h1.Undo()->Mark(2);
    // h2 has no mark 2 yet, so every handler with stacks gets one and h1 ends up with two. The
    // next call finds mark 2 on top of both and adds nothing; the handler without stacks does not
    // count as lacking it.
    master.Mark(2);
    EXPECT_EQ((std::vector<std::string>{"m2", "m2"}), Describe(h1.Undo()->UndoStack()));
    EXPECT_EQ((std::vector<std::string>{"m2"}), Describe(h2.Undo()->UndoStack()));
    master.Mark(2);
    EXPECT_EQ(2u, Describe(h1.Undo()->UndoStack()).size());
    EXPECT_TRUE(master.IsUndoEmpty(true));
    EXPECT_FALSE(master.IsUndoEmpty(false));
}

TEST(yUndoMasterTest, UndoAndRedoToMarkAcrossHandlers)
{
    StackHandler h1(true), h2(true);
    yUndoMaster master;
    master.AddHandler(&h1);
    master.AddHandler(&h2);
    master.Mark(1);
    h1.Undo()->Push(Change(10));
    h2.Undo()->Push(Change(20));
    master.Mark(1);
    h1.Undo()->Push(Change(11));
    // h1 has 11 above its mark, h2 has the mark on top, so all is false. h1 undoes 11 and stops at
    // mark 1; h2 meets its mark at once and applies nothing. Both redo stacks now start with mark
    // 1.
    master.UndoToMark(1);
    EXPECT_EQ((std::vector<int32_t>{11}), h1.applied);
    EXPECT_TRUE(h2.applied.empty());
    EXPECT_EQ((std::vector<bool>{false}), h1.all_flags);  // h1 started with a change
    EXPECT_EQ((std::vector<bool>{false}), h2.all_flags);
    // This time all is true, so BeginPop skips the mark in both handlers. h1 applies 11 again, and
    // h2 has nothing left after its mark.
    master.RedoToMark(1);
    EXPECT_EQ((std::vector<int32_t>{11, 11}), h1.applied);
    EXPECT_EQ((std::vector<bool>{false, true}), h1.all_flags);  // both redo stacks start with mark 1
    EXPECT_EQ((std::vector<bool>{false, true}), h2.all_flags);
    EXPECT_TRUE(h2.applied.empty());
    EXPECT_TRUE(master.IsRedoEmpty(false));
    master.MakeUndoEmpty();
    master.MakeRedoEmpty();
    EXPECT_TRUE(master.IsUndoEmpty(false));
    EXPECT_TRUE(master.IsRedoEmpty(false));
    master.RemoveHandler(&h1);
    master.RemoveAllHandlers();
    EXPECT_TRUE(master.IsUndoEmpty(false));
}

}  // namespace

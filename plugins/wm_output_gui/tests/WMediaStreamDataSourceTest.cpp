// The grid source over the rows of a movie record: cells by column, the check box, refusals.
#include <gtest/gtest.h>

#include "WMGuiTestKit.h"
#include "WMediaEncoderGlass.h"
#include "WMediaStreamDataSource.h"
#include "foMediaRecord.h"

namespace {

// Only a video track gets a size and a frame rate, which is why rows with audio alone are expected
// to leave those cells empty. The new record is handed to Row, which adds it to its stream.
yRecord* Track(int32_t type, bool enabled, int32_t rate) {
    auto* t = new foMediaRecord(type);
    t->SetXMLTag("track");
    t->SetEnabled(enabled);
    t->SetInt32("wm_bit_rate", rate);
    if (type == kfoVideo) {
        t->SetWidth(320);
        t->SetHeight(240);
        t->SetFPS(29.97f);
    }
    return t;
}

// 'mena' is the row's own flag, the one behind the check box, and is separate from the enabled
// flag of each track. The caller adds the returned row to a movie.
yRecord* Row(std::initializer_list<yRecord*> tracks, bool enabled = true) {
    auto* row = new yRecord("stream");
    row->SetBool('mena', enabled);
    for (yRecord* t : tracks) row->AddChild(t);
    return row;
}

// Cells are read at the cursor, so the row is set first. The default "?" keeps an unanswered
// column from passing for the empty text that some cases expect.
std::string Cell(WMediaStreamDataSource& s, long row, uint32_t column) {
    EXPECT_EQ(s.Cursor_Set(row, 0), 0);
    return s.Cursor_GetString(column, "?");
}

}  // namespace

// The rate cell is higher than the plain sum of the enabled tracks: 250000 + 96024 shows as 355 k,
// and 96024 alone as 103 k. In row 3 the video is disabled, so only the 20000 of audio counts and
// gives 24 k.
TEST(WMediaStreamDataSourceTest, CellsOfEachKindOfRow) {
    yRecord movie("movie");
    movie.AddChild(Row({Track(kfoVideo, true, 250000), Track(kfoAudio, true, 96024)}));
    movie.AddChild(Row({Track(kfoAudio, true, 96024)}));
    movie.AddChild(Row({}));
    movie.AddChild(Row({Track(kfoVideo, false, 250000), Track(kfoAudio, true, 20000)}, false));
    // A child with another tag is not a row: five children give four rows, and index 4 is refused
    // below.
    movie.AddChild(new yRecord("not_a_row"));
    WMediaStreamDataSource s(&movie);
    EXPECT_EQ(s.RowCount(), 4);
    struct Case {
        long row;
        uint32_t column;
        const char* text;
    };
    for (const Case& c : {Case{0, 'bitr', "355 k"}, Case{0, 'frar', "29.97 fps"}, Case{0, 'size', "320 x 240"},
                          Case{1, 'bitr', "103 k"}, Case{1, 'frar', ""}, Case{1, 'size', ""},
                          Case{2, 'bitr', "<none>"}, Case{2, 'size', "<none>"},
                          // A disabled video track counts nothing; the row's own flag does not matter.
                          Case{3, 'bitr', "24 k"}}) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(Cell(s, c.row, c.column), c.text);
    }
    EXPECT_EQ(s.Cursor_Set(4, 0), -1);
}

TEST(WMediaStreamDataSourceTest, CheckBoxIsTheRowsFlagAndSelectionFollowsTheRows) {
    yRecord movie("movie");
    movie.AddChild(Row({Track(kfoAudio, true, 96024)}));
    movie.AddChild(Row({Track(kfoAudio, true, 96024)}, false));
    WMediaStreamDataSource s(&movie);
    ASSERT_EQ(s.Cursor_Set(1, 0), 0);
    // The default passed is the opposite of the expected value, so the answer has to come from the
    // record.
    EXPECT_FALSE(s.Cursor_GetCheckbox('mena', true));
    s.Cursor_SetCheckbox('mena', true);
    EXPECT_TRUE(movie.Child(1)->AsBool('mena', false));
    s.Select_Row(1, true);
    EXPECT_TRUE(s.Select_IsRow(1));
    EXPECT_EQ(s.SelectedRow(), 1);
    // RemoveChild hands the row back to the caller, who deletes it. The source must notice by
    // itself that its selected row no longer exists.
    delete movie.RemoveChild(1);
    EXPECT_EQ(s.SelectedRow(), -1);   // the row is gone
    s.Select_Row(7, true);
    EXPECT_EQ(s.SelectedRow(), -1);
}

TEST(WMediaStreamDataSourceTest, RefusesDragsAndOnlyCountsLocks) {
    yRecord movie("movie");
    WMediaStreamDataSource s(&movie);
    bool invalidate = false;
    u_drag_action action{};
    EXPECT_EQ(s.Drag_Enter(1, nullptr, &action, yPoint(), 0, invalidate), -1);
    EXPECT_EQ(s.Drag_Drop(1, nullptr, &action, yPoint(), 0, 0), -1);
    EXPECT_EQ(s.Drag_Begin(1, yPoint(), nullptr, nullptr, nullptr), -1);
    // One thread takes the write lock while it holds the read lock, which works only because the
    // source counts and never waits. Both kinds share one counter, hence 2.
    s.LockRead();
    s.LockWrite();
    EXPECT_EQ(s.LockCount(), 2);
    s.UnlockWrite();
    s.UnlockRead();
    EXPECT_EQ(s.LockCount(), 0);
    EXPECT_EQ(s.RowCount(), 0);
}

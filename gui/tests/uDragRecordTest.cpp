/*
 * Exercises the uDragRecord calls on bare yRecords, with no window involved. A drag record keeps
 * its content in child records, the masters, and GetContents sums up what is there as bits: 1 for
 * files, 2 for records, 4 for text. The tests fill a drag record, then read it back through the
 * calls and directly from its children.
 */
#include "uDragRecord.h"
#include "yRecord.h"

#include <gtest/gtest.h>

TEST(uDragRecordTest, ThreeFilesMakeOneFileMasterAndSetTheFileBit) {
    yRecord drag;
    for (const char* f : {"/c.mov", "/a.mov", "/b.mov"}) uDragRecord::AppendFile(drag, f);
    ASSERT_EQ(drag.ChildCount(), 1u);
    yRecord* master = drag.Child(0);
    EXPECT_EQ(master->AsUInt32('cont'), 1u);
    EXPECT_EQ(master->ChildCount(), 3u);
    EXPECT_EQ(uDragRecord::GetContents(drag), 1u);
    EXPECT_EQ(uDragRecord::GetFileCount(drag), 3);
    // Files went in as c, a, b, so the checks below tell sorted order from insertion order.
    uDragRecord::SortByName(drag);
    EXPECT_STREQ(uDragRecord::GetFile(drag, 0, nullptr), "/a.mov");
    EXPECT_STREQ(uDragRecord::GetFile(drag, 2, nullptr), "/c.mov");
    EXPECT_STREQ(uDragRecord::GetFile(drag, 3, "none"), "none");
    EXPECT_STREQ(uDragRecord::GetFile(drag, -1, "none"), "none");
}

TEST(uDragRecordTest, TextSetThenClearedLeavesNoTextAndNoBit) {
    yRecord drag;
    uDragRecord::SetText(drag, "x");
    EXPECT_EQ(uDragRecord::GetContents(drag), 4u);
    EXPECT_STREQ(uDragRecord::GetText(drag, nullptr), "x");
    uDragRecord::SetText(drag, nullptr);
    EXPECT_EQ(uDragRecord::GetContents(drag) & 4u, 0u);
    EXPECT_EQ(uDragRecord::GetText(drag, nullptr), nullptr);
    // Clearing removes the 'text' attribute but leaves the master in place.
    ASSERT_EQ(drag.ChildCount(), 1u);
    EXPECT_FALSE(drag.Child(0)->ExistsID('text'));
}

TEST(uDragRecordTest, RecordsAndFilesLiveInTheirOwnMasters) {
    yRecord drag, a, b;
    a.SetCString('name', "first");
    b.SetCString('name', "second");
    EXPECT_EQ(uDragRecord::GetRecord(drag, &a), &a);   // the default without a master
    uDragRecord::SetRecord(drag, a);
    uDragRecord::SetRecord(drag, b);
    uDragRecord::AppendFile(drag, "/f");
    uDragRecord::SetText(drag, "t");
    EXPECT_EQ(uDragRecord::GetContents(drag), 7u);
    // Three kinds of content make two masters: the text adds no third child.
    EXPECT_EQ(drag.ChildCount(), 2u);
    ASSERT_NE(uDragRecord::GetRecord(drag, nullptr), nullptr);
    EXPECT_STREQ(uDragRecord::GetRecord(drag, nullptr)->AsCString('name'), "first");
}

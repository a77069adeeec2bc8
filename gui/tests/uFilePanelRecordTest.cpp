/*
 * Checks uFilePanelRecord, the accessors for the yRecord that a file panel is asked with and
 * answers with. A request carries a purpose code and options; the answer here is a copy of it with
 * the outcome set, so whoever asked can match it by that code. File paths are appended, read by
 * index and sorted, all without opening a panel.
 */
#include <gtest/gtest.h>

#include <string>

#include "uDragRecord.h"
#include "uFilePanelRecord.h"
#include "yRecord.h"

TEST(uFilePanelRecordTest, RequestFieldsComeBackWithEitherOutcome) {
    for (uint32_t outcome : {uFilePanelRecord::kOpen, uFilePanelRecord::kSave, uFilePanelRecord::kCancel}) {
        yRecord request;
        uFilePanelRecord::SetWhat(request, 'impt');
        uFilePanelRecord::SetOptions(request, uFilePanelRecord::kMultipleSelection);
        // The copy is what carries the code and options into the answer; setting the outcome must
        // not disturb them.
        yRecord answer(request);
        uFilePanelRecord::SetType(answer, outcome);
        EXPECT_EQ(uFilePanelRecord::GetWhat(answer), uint32_t('impt'));
        EXPECT_EQ(uFilePanelRecord::GetOptions(answer), 1u);
        EXPECT_EQ(uFilePanelRecord::GetType(answer), outcome);
        // The outcome is the drag record's contents attribute.
        EXPECT_EQ(uDragRecord::GetContents(answer), outcome);
    }
    yRecord empty;
    EXPECT_EQ(uFilePanelRecord::GetWhat(empty), 0u);
    EXPECT_EQ(uFilePanelRecord::GetType(empty), 0u);
    EXPECT_EQ(uFilePanelRecord::GetFileCount(empty), 0);
}

TEST(uFilePanelRecordTest, FolderAndNameAreJoinedWithOneSlash) {
    struct Case { const char* folder; const char* name; const char* path; };
    const Case cases[] = {
        {"/home/u/Videos", "a.mov", "/home/u/Videos/a.mov"},
        {"/home/u/Videos/", "b c.mov", "/home/u/Videos/b c.mov"},
        {"/", "root.png", "/root.png"},
    };
    yRecord answer;
    // A slash is added only where the folder lacks one: "/" and "root.png" give "/root.png", not
    // "//root.png".
    for (const Case& c : cases) uFilePanelRecord::AppendFile(answer, c.folder, c.name);
    ASSERT_EQ(uFilePanelRecord::GetFileCount(answer), 3);
    for (long i = 0; i < 3; ++i) EXPECT_STREQ(uFilePanelRecord::GetFile(answer, i, nullptr), cases[i].path);
}

TEST(uFilePanelRecordTest, GetFileOutsideTheListGivesTheDefault) {
    yRecord answer;
    uFilePanelRecord::AppendFile(answer, "/a.mov");
    EXPECT_STREQ(uFilePanelRecord::GetFile(answer, 0, "none"), "/a.mov");
    for (long index : {1L, 2L, -1L, 0x7fffffffL}) EXPECT_STREQ(uFilePanelRecord::GetFile(answer, index, "none"), "none");
    EXPECT_EQ(uFilePanelRecord::GetFile(answer, 5, nullptr), nullptr);
}

TEST(uFilePanelRecordTest, SortOrdersFilesByPath) {
    yRecord answer;
    for (const char* p : {"/v/c.mov", "/v/a.mov", "/v/B.mov", "/v/b.mov"}) uFilePanelRecord::AppendFile(answer, p);
    uFilePanelRecord::Sort(answer);
    std::string order;
    for (long i = 0; i < uFilePanelRecord::GetFileCount(answer); ++i)
        order += std::string(uFilePanelRecord::GetFile(answer, i, "")) + ";";
    // The order goes by character code, not alphabet: 'B' is 66 and 'a' is 97, so B.mov comes
    // first.
    EXPECT_EQ(order, "/v/B.mov;/v/a.mov;/v/b.mov;/v/c.mov;");
}

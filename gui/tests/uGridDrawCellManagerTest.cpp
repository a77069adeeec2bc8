/*
 * Checks that uGridDrawCellManager finds drawer factories by name and keeps cell and background
 * factories apart. Names are registered first, some of them twice with a different factory, and
 * each is then asked for both as a cell and as a background.
 */
#include <gtest/gtest.h>

#include "uGridDrawCellManager.h"
#include "uPurse.h"
#include "yRecord.h"

namespace {

// The drawers belong to the grid views; factories here hand out marker addresses.
char g_marks[4];
// The results point at single characters, not at real drawers, so they may only be compared, never
// called or deleted.
uGridDrawCell* text_cell(const yRecord&, uPurse&) { return reinterpret_cast<uGridDrawCell*>(&g_marks[0]); }
uGridDrawCell* other_cell(const yRecord&, uPurse&) { return reinterpret_cast<uGridDrawCell*>(&g_marks[1]); }
uGridDrawBack* plain_back(const yRecord&, uPurse&) { return reinterpret_cast<uGridDrawBack*>(&g_marks[2]); }
uGridDrawBack* other_back(const yRecord&, uPurse&) { return reinterpret_cast<uGridDrawBack*>(&g_marks[3]); }

TEST(uGridDrawCellManagerTest, TheFirstEntryOfANameAnswersForItsKindOnly) {
    uGridDrawCellManager m;
    EXPECT_EQ(m.Register("uGridDrawCell_Text", text_cell), 0);
    EXPECT_EQ(m.Register("uGridDrawBack_Plain", plain_back), 0);
    EXPECT_EQ(m.Register("uGridDrawCell_Text", other_cell), 0);  // never reached
    EXPECT_EQ(m.Register("uGridDrawBack_Plain", other_cell), 0);   // the first entry has no cell factory
    EXPECT_EQ(m.Register("uGridDrawCell_Text", other_back), 0);
    EXPECT_EQ(m.Register(nullptr, text_cell), -1);

    uPurse purse(nullptr, &m, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(purse.GridDrawCellManager(), &m);
    yRecord description;
    struct Case {
        const char* name;
        void* cell;
        void* back;
    } cases[] = {
        {"uGridDrawCell_Text", &g_marks[0], nullptr},
        {"uGridDrawBack_Plain", nullptr, &g_marks[2]},
        {"uGridDrawCell_text", nullptr, nullptr},
        {"", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
    };
    // The search ends at the first entry with a matching name: the cell factory registered later
    // as "uGridDrawBack_Plain" is not used, and the cell request gives null. Case matters, so
    // "uGridDrawCell_text" finds nothing, and neither does an empty or null name.
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<void*>(m.NewDrawCell(c.name, description, purse)), c.cell) << (c.name ? c.name : "-");
        EXPECT_EQ(static_cast<void*>(m.NewDrawBack(c.name, description, purse)), c.back) << (c.name ? c.name : "-");
    }
}

}  // namespace

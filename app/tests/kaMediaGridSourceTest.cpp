/*
 * Drives the grid's row source directly, without a window. A test typically fills a document
 * fixture, picks what its view shows, wraps the view in a source and then checks what rows,
 * selection, menus, drags and pictures come back. The source reads the view live, so tests change
 * or re-sort assets between calls and look again. Icon tests also depend on the shared cache and
 * its worker, which they hold still with a gate when they need to count queued jobs.
 */
#include "kaMediaGridSource.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FakeTool.h"
#include "GridFixture.h"
#include "IconFixture.h"
#include "grPicture.h"
#include "kaAssetViewRef.h"
#include "kaIconCache.h"
#include "uDragRecord.h"
#include "uMenuRecord.h"
#include "yObserver.h"

namespace {

// Counts 'Rmod' messages of the asset table by record, drained on the test's thread.
struct AssetWrites : yObserver {
    // The table's messages wait in this handler until the test drains it, so counting needs no
    // lock.
    yObserverHandler handler{"asset writes"};
    yTable& table;
    // Kept across drains: a second Drain returns the running totals, not just the new messages.
    std::map<long, int> by_record;
    // Joins the handler before subscribing, so a message has somewhere to go from the first write
    // on. Record -1 stands for all records of the table; the key narrows the messages to writes of
    // that one variable.
    AssetWrites(yTable& t, uint32_t key) : table(t) {
        handler.AddObserver(this);
        table.Observe(ObserverID(), -1, key);
    }
    // Unsubscribes before leaving the handler, the reverse of the constructor, so the table holds
    // no subscription for an observer that is gone.
    ~AssetWrites() override {
        table.StopObserving(ObserverID(), -1, yTable::kAny);
        handler.RemoveObserver(ObserverID());
    }
    void HandleMessage(uint32_t what, yRecord* message, yRecord*, yRecord*) override {
        if (what == kMsgRecordChanged) ++by_record[yTable::Msg_RecordID(message)];
    }
    // ObserveOneMessage gives 0 for as long as it handled a message, so the loop ends once the
    // queue is empty. Writes made before the call are counted, later ones need another Drain.
    std::map<long, int> Drain() {
        while (handler.ObserveOneMessage() == 0) {
        }
        return by_record;
    }
};

// A source over the fixture's view that records the files it was told of.
struct TestSource : kaMediaGridSource {
    // Paths in the order they were reported, repeats included, so a test can check both order and
    // duplicates.
    std::vector<std::string> added;
    explicit TestSource(GridDocument& d) : kaMediaGridSource(nullptr, &d.Assets(), &d.Icons()) { SetView(d.view); }
    void FileAdded(const char* path) override { added.emplace_back(path); }
};

}  // namespace

// A source reports no rows in three situations: no view, a view that nothing matches, and a frozen
// source. In each of them a paint or click may still arrive, so the cursor, selection, menu and
// picture calls have to fail quietly.
TEST(kaMediaGridSourceTest, EmptyFrozenOrViewlessGridsHaveNoRows) {
    GridDocument d;
    d.ShowShots(2);
    kaMediaGridSource none(nullptr, &d.Assets(), &d.Icons());
    EXPECT_EQ(0, none.RowCount()) << "no view";
    TestSource s(d);
    EXPECT_EQ(0, s.RowCount());
    EXPECT_EQ(1, s.ColCount());
    EXPECT_EQ(1, s.Select_AllowMultiple());
    // Starts at 7 so that the 0 found in id below must have been written by the failed call.
    long row = 7, col = 7, id = 7;
    EXPECT_EQ(-1, s.Cursor_Set(0, 0));
    EXPECT_EQ(-1, s.Cursor_Get(row, col));
    s.Select_Row(0, true);
    EXPECT_FALSE(s.Select_IsRow(0));
    EXPECT_EQ(-1, s.SelectedAssetID(id));
    EXPECT_EQ(0, id);
    yRecord menu;
    EXPECT_EQ(0, s.Cursor_GetContextMenu(menu));
    EXPECT_EQ(0u, menu.ChildCount());
    // A non-null start value shows that the source clears the token even when it has no picture.
    // The caller can then pass it to Cursor_GetPictureEnd regardless.
    void* token = &token;
    EXPECT_EQ(nullptr, s.Cursor_GetPictureBegin('icon', nullptr, &token));
    EXPECT_EQ(nullptr, token);
    EXPECT_STREQ("def", s.Cursor_GetString(kkaAssetName, "def"));

    d.Shot("one");
    EXPECT_EQ(1, s.RowCount());
    // Freezing hides the rows without touching the view: the shot still matches, and row 0 can be
    // reached again after the thaw.
    s.SetFrozen(true);
    EXPECT_EQ(0, s.RowCount()) << "frozen: no rows";
    EXPECT_EQ(-1, s.Cursor_Set(0, 0));
    s.SetFrozen(false);
    EXPECT_EQ(0, s.Cursor_Set(0, 0));
    EXPECT_EQ(0, s.Cursor_Get(row, col));
    EXPECT_EQ(0, row);
    EXPECT_EQ(0, col);
    // Read and write locks share one depth count, and a write lock may be nested in a read lock on
    // the same thread.
    s.LockRead();
    s.LockWrite();
    EXPECT_EQ(2, s.LockDepth());
    s.UnlockWrite();
    s.UnlockRead();
    EXPECT_EQ(0, s.LockDepth());
}

TEST(kaMediaGridSourceTest, ViewReferenceIsSharedAndTheLastHolderDestroysTheView) {
    GridDocument d;
    kaAssetViewRef* ref = kaAssetViewRef::Create(&d.Assets());
    ASSERT_NE(nullptr, ref);
    // Copied out now, because ref no longer exists when the ID is tried again after the sources
    // are gone.
    const long view = ref->ViewID();
    EXPECT_EQ(1, ref->Count());
    {
        kaMediaGridSource a(nullptr, &d.Assets(), &d.Icons());
        kaMediaGridSource b(nullptr, &d.Assets(), &d.Icons());
        a.SetView(ref);
        b.SetView(ref);
        // One count from Create and one for each SetView.
        EXPECT_EQ(3, ref->Count());
        // Release returns what remains: 3 - 1 = 2. From here ref lives on the two sources' counts,
        // which their destructors drop at the closing brace.
        EXPECT_EQ(2, ref->Release()) << "the maker lets go first";
        yRecord criteria;
        EXPECT_EQ(0, d.Assets().SetViewCriteria(view, criteria)) << "the view lives while sources hold it";
    }
    EXPECT_EQ(-1, d.Assets().SetViewCriteria(view, yRecord())) << "the last source destroyed the view";
    EXPECT_EQ(nullptr, kaAssetViewRef::Create(nullptr));
}

// The selection by row and asset id, including a deselect of an unselected row (it used to clear
// the id and keep the row, so the next refilter dropped the selection).
TEST(kaMediaGridSourceTest, SelectionKeepsRowAndIDTogether) {
    GridDocument d;
    const long a = d.Shot("a"), b = d.Shot("b"), c = d.Shot("c");
    d.ShowShots(2);
    TestSource s(d);
    // The steps run on one source, each starting from the selection the step before it left. A
    // want_row of -1 goes with a want_id of 0 and means nothing is selected.
    const struct Step {
        long row;
        bool select;
        long want_row, want_id;
    } steps[] = {
        {1, true, 1, b},    {0, false, 1, b},   // another row deselected: nothing changes
        {1, false, -1, 0},  {2, true, 2, c},    {3, true, -1, 0},   // past the end clears
        {0, true, 0, a},    {-1, true, -1, 0},
    };
    for (const Step& st : steps) {
        s.Select_Row(st.row, st.select);
        EXPECT_EQ(st.want_row, s.SelectedRow()) << st.row << " " << st.select;
        EXPECT_EQ(st.want_id, s.SelectedID()) << st.row << " " << st.select;
    }
    // Selects b, deselects the unselected row 2, then reselects by asset ID as is done after a
    // refilter. This works only if the second call left both the row and the ID alone.
    s.Select_Row(1, true);
    s.Select_Row(2, false);
    s.ReselectAsset();
    EXPECT_TRUE(s.Select_IsRow(1)) << "a refilter keeps the selection";
    long id = 0;
    EXPECT_EQ(0, s.SelectedAssetID(id));
    EXPECT_EQ(b, id);
    yRecord record;
    ASSERT_EQ(0, s.SelectedAssetRecord(record));
    EXPECT_EQ(b, record.RecordID());
    EXPECT_STREQ("b", record.AsCString(kkaAssetName, ""));
    s.Select_DeselectAll();
    EXPECT_EQ(-1, s.SelectedAssetRecord(record));
    EXPECT_EQ(-1, s.SelectedAssetID(id));
}

TEST(kaMediaGridSourceTest, ReselectFollowsTheAssetOrClearsWhenItIsFilteredOut) {
    GridDocument d;
    const long a = d.Shot("a"), b = d.Shot("b"), c = d.Shot("c");
    for (long id : {a, b, c}) {
        yRecord v;
        // Gives a the key 10, b 9 and c 8, so sorting by the key reverses the order and moves a
        // from row 0 to row 2.
        v.SetInt32('ksNm', int32_t(10 - (id == a ? 0 : id == b ? 1 : 2)));
        d.Assets().SetAssetVariables(id, v);
    }
    d.ShowShots(2);
    TestSource s(d);
    s.Select_Row(0, true);
    ASSERT_EQ(a, s.SelectedID());
    d.Assets().SortView(d.ViewID(), 'ksNm');   // c, b, a
    // Sorting alone does not move the selection; ReselectAsset looks up the row where the selected
    // ID now stands.
    s.ReselectAsset();
    EXPECT_EQ(2, s.SelectedRow()) << "the row follows the asset";
    EXPECT_EQ(a, s.SelectedID());
    yRecord v;
    // The view shows layer 2, so layer 3 takes the asset out of it. With no row to find, the
    // reselect clears row and ID together.
    v.SetInt32(kkaAssetLayer, 3);
    d.Assets().SetAssetVariables(a, v);   // a leaves the view
    s.ReselectAsset();
    EXPECT_EQ(-1, s.SelectedRow());
    EXPECT_EQ(0, s.SelectedID());
}

TEST(kaMediaGridSourceTest, CellTextsTooltipsAndMenusByMediaType) {
    GridDocument d;
    const long file = d.MediaFile("clip one.png");
    const std::string path = d.folder.File("clip one.png");
    yRecord blank("asset");
    blank.SetCString(kkaAssetName, "Blank");
    blank.SetInt32(kkaAssetMediaType, kkaNoRenderer11);
    long blank_id = 0;
    ASSERT_EQ(0, d.Assets().AddAssetFromRecord(blank, &blank_id, nullptr, d.Assets().AssetRootID(), true));
    const long shot = d.Shot("Shot A");
    yRecord veil("asset");
    veil.SetCString(kkaAssetName, "Lower third");
    veil.SetCString(kkaAssetType, "veil");
    veil.SetInt32(kkaAssetMediaType, kkaTitle);
    long title = 0;
    ASSERT_EQ(0, d.Assets().AddAssetFromRecord(veil, &title, nullptr, d.Assets().AssetRootID(), true));
    // Everything but the colour source.
    yRecord criteria;
    // Operator 1 joins the child criteria as alternatives: an asset is shown if one of them
    // matches. Four media types therefore give the four rows expected below.
    criteria.SetInt32(kkaFilterOperator, 1);
    for (int32_t m : {kkaMediaFile, kkaNoRenderer11, kkaShot, kkaTitle}) {
        auto* c = new yRecord();
        c->SetInt32(kkaAssetMediaType, m);
        criteria.AddChild(c);
    }
    ASSERT_EQ(0, d.Assets().SetViewCriteria(d.ViewID(), criteria));
    TestSource s(d);
    ASSERT_EQ(4, s.RowCount());
    // What each kind of asset offers: text is compared only where tooltip is true, and menu lists
    // the items as "title|command".
    const struct Row {
        long id;
        bool tooltip;
        std::string text;
        std::vector<std::string> menu;
    } rows[] = {
        {file, true, path, {"open_with_finder_win|cmd_open_media_file", "reveal_in_finder_win|cmd_reveal_file"}},
        {blank_id, true, kaAssetManager::Localize("d_blank_tooltip"), {}},
        {shot, false, "", {}},
        {title, true, "Lower third", {}},
    };
    for (const Row& r : rows) {
        // Rows are looked up by ID, so the table does not depend on the order in which the view
        // lists the assets.
        const long row = d.Assets().IndexOfAsset(d.ViewID(), r.id);
        ASSERT_GE(row, 0);
        yString tip;
        EXPECT_EQ(r.tooltip, s.TooltipForCell(row, tip)) << r.id;
        if (r.tooltip) {
            EXPECT_EQ(r.text, tip.CString());
        }
        // The context menu follows the selection, not the cursor: the cursor is moved to this row
        // only after the menu has been read, and until then it is unset or on the previous row.
        s.Select_Row(row, true);
        yRecord menu;
        EXPECT_EQ(0, s.Cursor_GetContextMenu(menu));
        std::vector<std::string> items;
        uMenuRecord m(menu);
        for (unsigned long i = 0; i < menu.ChildCount(); ++i)
            items.push_back(std::string(m.Item_Title(long(i))) + "|" + m.Item_Command(long(i)));
        EXPECT_EQ(r.menu, items) << r.id;
        ASSERT_EQ(0, s.Cursor_Set(row, 0));
        yRecord copy;
        ASSERT_EQ(0, d.Assets().GetAsset(r.id, copy));
        EXPECT_STREQ(copy.AsCString(kkaAssetName, ""), s.Cursor_GetString(kkaAssetName, "x"));
    }
    yString tip;
    // The four rows are 0 to 3, so 4 is the first one past the end.
    EXPECT_FALSE(s.TooltipForCell(4, tip));
    EXPECT_FALSE(s.TooltipForCell(-1, tip));
    ASSERT_EQ(0, s.Cursor_Set(0, 0));
    EXPECT_STREQ("dflt", s.Cursor_GetString('nope', "dflt")) << "a missing variable gives the default";
    EXPECT_STREQ("", s.Cursor_GetString('nope', nullptr)) << "and a null default the empty text";
    EXPECT_EQ(7, s.Cursor_GetInt32('medt', 7));
    EXPECT_TRUE(s.Cursor_GetCheckbox('chk.', true));
}

TEST(kaMediaGridSourceTest, OpenAndRevealReachTheOpenerOnlyForMediaFiles) {
    GridDocument d;
    // Stands in for the desktop's opener and records the arguments of each run, so it has to exist
    // before the source opens anything.
    FakeTool opener(d.folder, "xdg-open");
    const long file = d.MediaFile("take.png");
    const long shot = d.Shot("a shot");
    yRecord criteria;
    // Matches either name, which puts the file and the shot in one view; only the selection then
    // differs between the refused and the accepted calls.
    criteria.SetInt32(kkaFilterOperator, 1);
    for (long id : {file, shot}) {
        auto* c = new yRecord();
        c->SetCString(kkaAssetName, id == file ? "take.png" : "a shot");
        criteria.AddChild(c);
    }
    ASSERT_EQ(0, d.Assets().SetViewCriteria(d.ViewID(), criteria));
    TestSource s(d);
    s.Select_Row(d.Assets().IndexOfAsset(d.ViewID(), shot), true);
    // Mode 1 reveals and mode 2 opens. Both are refused for a shot, which has no file to show.
    EXPECT_EQ(-1, s.OpenSelectedFile(1));
    EXPECT_EQ(-1, s.OpenSelectedFile(2));
    s.Select_Row(d.Assets().IndexOfAsset(d.ViewID(), file), true);
    // An unknown mode fails even with a media file selected.
    EXPECT_EQ(-1, s.OpenSelectedFile(3));
    EXPECT_EQ(0, s.OpenSelectedFile(1));
    // The opener runs as a process of its own. Waiting for the first run before starting the
    // second fixes their order in the record.
    auto runs = opener.WaitForRuns(1);
    EXPECT_EQ(0, s.OpenSelectedFile(2));
    runs = opener.WaitForRuns(2);
    ASSERT_EQ(2u, runs.size());
    EXPECT_EQ(std::vector<std::string>{d.folder.Path()}, runs[0]) << "reveal opens the folder";
    EXPECT_EQ(std::vector<std::string>{d.folder.File("take.png")}, runs[1]) << "open opens the file";
}

TEST(kaMediaGridSourceTest, DropAcceptanceByContentsExtensionsAndSettings) {
    GridDocument d;
    TestSource s(d);
    // The extension is given without its dot and matched without regard to case, as OLD.CRVD below
    // shows. Only a whole extension counts: neither "a.xcrvd" nor a file simply named "crvd" is
    // excluded.
    s.SetExcludedExtension("crvd");
    // enter: result, action, accept and the drag-over flag; over: result.
    const struct Case {
        const char* what;
        std::vector<std::string> files;
        bool record, enabled, reorder;
        long enter, enter_action;
        bool enter_accept, drag_over;
        long over;
    } cases[] = {
        {"one picture", {"/m/a.png"}, false, true, false, 0, 0, true, true, 0},
        {"documents only", {"/m/show.crvd", "/m/OLD.CRVD"}, false, true, false, -1, 4, false, true, 0},
        {"a document and a picture", {"/m/show.crvd", "/m/a.png"}, false, true, false, 0, 0, true, true, 0},
        {"an extension that only ends the same", {"/m/a.xcrvd"}, false, true, false, 0, 0, true, true, 0},
        {"a file named crvd", {"/m/crvd"}, false, true, false, 0, 0, true, true, 0},
        {"no files", {}, false, true, false, -1, 4, false, true, -1},
        {"a record, reordering allowed", {}, true, true, true, 0, 0, true, true, 0},
        {"a record, no reordering", {}, true, true, false, -1, 0, false, false, -1},
        {"drag and drop disabled", {"/m/a.png"}, false, false, true, -1, 0, false, false, -1},
    };
    for (const Case& c : cases) {
        yRecord drag = c.record ? grid_record_drag(5) : grid_files_drag(c.files);
        // Marks the drag as one of files although it holds none, so the case tests an empty file
        // list and not a drag without contents.
        if (!c.record && c.files.empty()) uDragRecord::SetContents(drag, uDragRecord::kFiles);
        // One source serves all the cases, so both settings are set anew each time.
        s.EnableDragDrop(c.enabled);
        s.SetCanReorder(c.reorder);
        u_drag_action action = u_drag_none;
        // Starts as the opposite of the expected answer, which proves that Drag_Enter writes it on
        // refusal as well.
        bool accept = !c.enter_accept;
        EXPECT_EQ(c.enter, s.Drag_Enter(1, &drag, &action, yPoint(3, 4), 2, accept)) << c.what;
        EXPECT_EQ(c.enter_action, long(action)) << c.what;
        EXPECT_EQ(c.enter_accept, accept) << c.what;
        EXPECT_EQ(c.drag_over, s.DragOver()) << c.what;
        yPoint pt;
        long keys = 0;
        // The point and keys of the last enter are kept even when the drag was refused.
        s.Drag_GetPoint(pt, keys);
        EXPECT_EQ(3, pt.x);
        EXPECT_EQ(2, keys);
        action = u_drag_none;
        EXPECT_EQ(c.over, s.Drag_Over(1, &drag, &action, yPoint(5, 6), 0, accept)) << c.what << " (over: extensions not counted)";
        EXPECT_EQ(0, s.Drag_Leave(1, &drag, yPoint(0, 0), 0));
        EXPECT_FALSE(s.DragOver());
    }
}

TEST(kaMediaGridSourceTest, DroppedFilesBecomeAssetsOnceAndFailuresAreSkipped) {
    GridDocument d;
    GridAlerts alerts;
    TestSource s(d);
    s.SetAlertParent(&alerts);
    const std::string a = d.Picture("a.png"), b = d.Picture("b.png");
    d.folder.WriteFile("broken.bad", "x");
    // The broken file comes second and b is carried twice, so the drop must go on past a failure
    // and meet a file that is already an asset.
    yRecord drag = grid_files_drag({b, d.folder.File("broken.bad"), a, b});
    u_drag_action action = u_drag_none;
    // The test compares a difference, so it does not depend on what a new document already holds.
    const long before = d.Assets().AssetCount(0);
    EXPECT_EQ(0, s.Drag_Drop(1, &drag, &action, yPoint(), 0, 0));
    EXPECT_EQ(1, long(action));
    EXPECT_EQ(before + 2, d.Assets().AssetCount(0)) << "two files, the second b not added again";
    EXPECT_NE(0, d.Assets().FindAssetByURL(a.c_str()));
    EXPECT_EQ(1u, alerts.shown.size()) << "the broken file's alert, the drop goes on";
    // The repeated b is reported again though no asset is added: a file already in the document
    // still counts as dropped.
    EXPECT_EQ((std::vector<std::string>{b, a, b}), s.added) << "in the order carried; b is among the assets";
    s.EnableDragDrop(false);
    EXPECT_EQ(-1, s.Drag_Drop(1, &drag, &action, yPoint(), 0, 0));
}

TEST(kaMediaGridSourceTest, DragOutCarriesTheAssetIDAndACellSizedPicture) {
    GridDocument d;
    d.Shot("a");
    const long b = d.Shot("b");
    d.ShowShots(2);
    TestSource s(d);
    yRecord* record = nullptr;
    grPicture* picture = nullptr;
    yPoint offset;
    EXPECT_EQ(-1, s.Drag_Begin(9, yPoint(10, 10), &offset, &record, &picture)) << "nothing selected";
    s.Select_Row(1, true);
    // Both edges belong to the rectangle: 100 to 199 is 100 pixels wide and 50 to 119 is 70 high,
    // the picture size expected below.
    s.SetLastClickOnCellRect(yRect(100, 50, 199, 119));
    ASSERT_EQ(0, s.Drag_Begin(9, yPoint(130, 70), &offset, &record, &picture));
    EXPECT_EQ(9, s.DragFromViewID());
    ASSERT_NE(nullptr, record);
    // The drag record wraps an inner record, and the asset ID travels in that one.
    const yRecord* inner = uDragRecord::GetRecord(*record, nullptr);
    ASSERT_NE(nullptr, inner);
    EXPECT_EQ(b, inner->AsInt32('rsid', 0));
    // The offset is the cell's corner minus the click: 100 - 130 = -30 and 50 - 70 = -20. It keeps
    // the picture under the pointer where the cell was.
    EXPECT_EQ(-30, offset.x);
    EXPECT_EQ(-20, offset.y);
    ASSERT_NE(nullptr, picture);
    long w = 0, h = 0;
    picture->GetBounds(&w, &h);
    EXPECT_EQ(100, w);
    EXPECT_EQ(70, h);
    EXPECT_EQ(0u, icon_pixel(picture, 50, 35) >> 24) << "no icon cached yet: a blank picture";
    // Ends the drag and forgets the view it came from. The record and picture are handed back here
    // and must not be used afterwards; the next Drag_Begin supplies new ones.
    EXPECT_EQ(0, s.Drag_End(9, record, picture, u_drag_copy));
    EXPECT_EQ(0, s.DragFromViewID());

    // With the icon rendered, the picture shows it at the cell's size.
    kaIconRef* icon = nullptr;
    long status = 0;
    ASSERT_EQ(0, d.Icons().GetIcon(b, &icon, &status, 1, false));
    // The cache keeps the icon, so this reference can go at once and the next drag still finds it.
    kaIconCache::ReleaseEntry(icon);
    ASSERT_EQ(0, s.Drag_Begin(9, yPoint(130, 70), &offset, &record, &picture));
    // Pixels are read as alpha, red, green and blue from the top byte down, so the checks want an
    // opaque centre with more green than red.
    const uint32_t centre = icon_pixel(picture, 50, 35);
    EXPECT_EQ(0xFFu, centre >> 24);
    EXPECT_GT((centre >> 8) & 0xFF, (centre >> 16) & 0xFF) << std::hex << centre << ": the green shot's icon";
    EXPECT_EQ(0, s.Drag_End(9, record, picture, u_drag_copy));
    s.EnableDragDrop(false);
    EXPECT_EQ(-1, s.Drag_Begin(9, yPoint(130, 70), &offset, &record, &picture));
}

TEST(kaMediaGridSourceTest, RenumberRowsMovesBlocksAndWritesOnlyChangedAssets) {
    const struct Case {
        const char* what;
        // The target is a gap in the old numbering, from 0 to the row count: the block goes before
        // the row that stands there. Moving row 3 to target 1 turns a b c d e into a d b c e.
        long target, first, count;
        long result;
        std::vector<std::string> order;
        // Assets whose index changed. In the first case d, b and c get new numbers while a and e
        // keep theirs, hence 3.
        int writes;
    } cases[] = {
        {"one row up", 1, 3, 1, 0, {"a", "d", "b", "c", "e"}, 3},
        {"one row down", 4, 1, 1, 0, {"a", "c", "d", "b", "e"}, 3},
        {"two rows to the end", 5, 0, 2, 0, {"c", "d", "e", "a", "b"}, 5},
        {"to the front", 0, 4, 1, 0, {"e", "a", "b", "c", "d"}, 5},
        {"before itself", 2, 2, 1, 0, {"a", "b", "c", "d", "e"}, 0},
        {"just after itself", 3, 2, 1, 0, {"a", "b", "c", "d", "e"}, 0},
        {"target inside the block", 2, 1, 3, -1, {"a", "b", "c", "d", "e"}, 0},
        {"block past the end", 0, 4, 2, -1, {"a", "b", "c", "d", "e"}, 0},
        {"target past the end", 6, 0, 1, -1, {"a", "b", "c", "d", "e"}, 0},
    };
    for (const Case& c : cases) {
        GridDocument d;
        std::vector<long> ids;
        for (const char* n : {"a", "b", "c", "d", "e"}) {
            ids.push_back(d.Shot(n));
            yRecord v;
            // The keys start equal to the row indices, so a write is needed only for a row that
            // really moves.
            v.SetInt32('ksNm', int32_t(ids.size() - 1));
            d.Assets().SetAssetVariables(ids.back(), v);
        }
        d.ShowShots(2, 'ksNm');
        TestSource s(d);
        // Subscribed after the setup has written its keys, so those writes are not counted.
        AssetWrites writes(d.Assets().Table(), 'ksNm');
        EXPECT_EQ(c.result, s.RenumberRows(c.target, c.first, c.count, 'ksNm')) << c.what;
        // Renumbering writes keys; the view shows the new order once it is sorted by them.
        d.Assets().SortView(d.ViewID(), 'ksNm');
        EXPECT_EQ(c.order, d.Names()) << c.what;
        int total = 0;
        for (const auto& w : writes.Drain()) total += w.second;
        EXPECT_EQ(c.writes, total) << c.what;
        for (long i = 0; i < 5; ++i)
            EXPECT_EQ(i, d.Int(d.Assets().AssetIDAtIndex(d.ViewID(), i), 'ksNm')) << c.what << ": indices 0..n-1";
    }
}

TEST(kaMediaGridSourceTest, RenumberGivesKeylessShotsTheirIndex) {
    GridDocument d;
    for (const char* n : {"a", "b", "c"}) d.Shot(n);
    d.ShowShots(2);
    TestSource s(d);
    // No shot has this key yet, so the current row order is the starting point. Moving row 2 to
    // the front gives c 0, a 1 and b 2, and the sort can then rely on every shot having a number.
    ASSERT_EQ(0, s.RenumberRows(0, 2, 1, 'ksTx'));
    d.Assets().SortView(d.ViewID(), 'ksTx');
    EXPECT_EQ((std::vector<std::string>{"c", "a", "b"}), d.Names());
}

TEST(kaMediaGridSourceTest, IconScaleStepsInHundredthsAndSizesTheSample) {
    GridDocument d;
    TestSource s(d);
    EXPECT_FLOAT_EQ(0.5f, s.IconScale());
    std::vector<int32_t> down;
    // A press changes the scale by 5 hundredths, so nine presses lead from 50 to 5 and the tenth
    // stays there.
    for (int i = 0; i < 10; ++i) down.push_back(s.StepIconScale(false));
    EXPECT_EQ((std::vector<int32_t>{45, 40, 35, 30, 25, 20, 15, 10, 5, 5}), down)
        << "eight presses give 0.10, the ninth 0.05";
    // From 5 to 200 takes 39 presses; the other 21 must not go beyond the limit.
    for (int i = 0; i < 60; ++i) s.StepIconScale(true);
    EXPECT_EQ(200, s.IconScaleHundredths()) << "stops at 2.0";
    s.SetIconScaleHundredths(50);
    // The sample column depends on the scale alone, so it needs neither a cursor row nor a token.
    grPicture* sample = s.Cursor_GetPictureBegin(kaMediaGridSource::kSampleColumn, nullptr, nullptr);
    ASSERT_NE(nullptr, sample);
    long w = 0, h = 0;
    sample->GetBounds(&w, &h);
    EXPECT_EQ(d.Icons().IconWidth() / 2, w);
    EXPECT_EQ(d.Icons().IconHeight() / 2, h);
    EXPECT_EQ(sample, s.Cursor_GetPictureBegin(kaMediaGridSource::kSampleColumn, nullptr, nullptr))
        << "kept while the size holds";
    // A new scale means a new sample, so the earlier pointer is not used after this.
    s.SetIconScaleHundredths(25);
    grPicture* smaller = s.Cursor_GetPictureBegin(kaMediaGridSource::kSampleColumn, nullptr, nullptr);
    ASSERT_NE(nullptr, smaller);
    smaller->GetBounds(&w, &h);
    EXPECT_EQ(d.Icons().IconWidth() * 25 / 100, w);
}

// A paint asks the cache only: a missing icon queues one job per asset, repaints queue nothing
// more while it waits, and the cached icon is handed out (and given back) once rendered.
TEST(kaMediaGridSourceTest, MissingIconsQueueOneJobEachAndCachedOnesAreHandedOut) {
    GridDocument d;
    for (int i = 0; i < 6; ++i) d.Shot("s" + std::to_string(i));
    d.ShowShots(2);
    TestSource s(d);
    const long renders = d.Icons().Renders();
    {
        // Holds the worker back, so queued jobs stay countable and nothing is rendered in this
        // block.
        WorkerGate gate(d.Worker());
        for (int paint = 0; paint < 3; ++paint) {
            for (long row = 0; row < 4; ++row) {
                ASSERT_EQ(0, s.Cursor_Set(row, 0));
                void* token = nullptr;
                grPicture* p = s.Cursor_GetPictureBegin('icon', nullptr, &token);
                // Called even for a missing icon: each begin is paired with an end, and the token
                // may be null.
                s.Cursor_GetPictureEnd(token);
                (void)p;
            }
            // Three paints of four rows ask twelve times, but an asset whose job is already
            // waiting is not queued again.
            EXPECT_EQ(4, d.Worker()->Waiting()) << "paint " << paint << ": one job per visible asset";
        }
        EXPECT_EQ(renders, d.Icons().Renders()) << "nothing rendered on the painting thread";
    }
    // An empty queue is not enough, since a job may have been taken and still be rendering; the
    // render count shows that all four are finished.
    ASSERT_TRUE(grid_wait_until([&] { return d.Worker()->Waiting() == 0 && d.Icons().Renders() >= renders + 4; }));
    ASSERT_EQ(0, s.Cursor_Set(0, 0));
    void* token = nullptr;
    grPicture* p = s.Cursor_GetPictureBegin('icon', nullptr, &token);
    ASSERT_NE(nullptr, p);
    ASSERT_NE(nullptr, token);
    auto* entry = static_cast<kaIconRef*>(token);
    // Read while the paint still holds its reference. The entry can be read again after the
    // release because the cache has a reference of its own.
    const int32_t held = entry->count.load();
    s.Cursor_GetPictureEnd(token);
    EXPECT_EQ(held - 1, entry->count.load()) << "the paint gives its reference back";
    s.Cursor_GetPictureEnd(nullptr);
    EXPECT_EQ(0, d.Worker()->Waiting()) << "a cached icon queues nothing";
}

// A cell's picture is whatever the cache holds for the row's asset at the paint: a replaced icon
// shows at the next paint (a paint still holding the old one keeps it whole), a row that names
// another asset shows that asset's icon, and only a row without one queues its job.
TEST(kaMediaGridSourceTest, ACellShowsTheIconTheCacheHoldsNow) {
    GridDocument d;
    const long first = d.Shot("first"), second = d.Shot("second");
    d.ShowShots(2);
    TestSource s(d);
    // Held to the end of the test, so a queued job cannot render and change the cache between the
    // steps.
    WorkerGate gate(d.Worker());
    kaIconCache* cache = d.Icons().Cache();
    // The cache is keyed by the asset's unique string, not by its ID or row.
    const auto unique = [&](long asset) {
        yRecord a;
        EXPECT_EQ(0, d.Assets().GetAsset(asset, a));
        return std::string(a.AsCString(kkaAssetUnique, ""));
    };
    // The blanks look alike, so the checks compare pointers to tell which picture was handed out.
    const auto blank = [] {
        auto* p = new grPicture();
        EXPECT_EQ(0, p->Create(48, 27, 0, nullptr));
        return p;
    };
    kaIconRef* ref = nullptr;
    grPicture* old_picture = blank();
    ASSERT_EQ(0, kaIconCache::Add(cache, old_picture, unique(first).c_str(), &ref));
    // Add hands back a counted reference. Releasing it leaves the cache as the sole holder, which
    // the count of 1 further down depends on.
    kaIconCache::ReleaseEntry(ref);
    const long renders = d.Icons().Renders();

    ASSERT_EQ(first, d.Assets().AssetIDAtIndex(d.ViewID(), 0));
    ASSERT_EQ(0, s.Cursor_Set(0, 0));
    void* held = nullptr;
    EXPECT_EQ(old_picture, s.Cursor_GetPictureBegin('icon', nullptr, &held));
    EXPECT_EQ(0, d.Worker()->Waiting()) << "a cached icon queues nothing";

    grPicture* new_picture = blank();
    // The cache drops its own reference to the old entry here, and only the paint in held keeps
    // that entry and its picture alive.
    ASSERT_EQ(0, kaIconCache::Replace(cache, new_picture, unique(first).c_str(), &ref));
    kaIconCache::ReleaseEntry(ref);
    void* token = nullptr;
    EXPECT_EQ(new_picture, s.Cursor_GetPictureBegin('icon', nullptr, &token)) << "the replaced icon shows";
    s.Cursor_GetPictureEnd(token);
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(old_picture, static_cast<kaIconRef*>(held)->picture) << "the earlier paint keeps its picture";
    EXPECT_EQ(1, static_cast<kaIconRef*>(held)->count.load()) << "held by that paint alone";
    // Gives back the last reference to the old entry, so old_picture is not touched after this.
    s.Cursor_GetPictureEnd(held);

    // The first shot leaves the layer: row 0 is the second, which has no icon yet.
    yRecord v;
    v.SetInt32(kkaAssetLayer, 3);
    ASSERT_EQ(0, d.Assets().SetAssetVariables(first, v));
    ASSERT_EQ(second, d.Assets().AssetIDAtIndex(d.ViewID(), 0));
    ASSERT_EQ(0, s.Cursor_Set(0, 0));
    token = nullptr;
    grPicture* shown = s.Cursor_GetPictureBegin('icon', nullptr, &token);
    EXPECT_NE(new_picture, shown) << "not the icon of the asset the row named before";
    s.Cursor_GetPictureEnd(token);
    EXPECT_EQ(1, d.Worker()->Waiting()) << "one job for the row without an icon";

    grPicture* second_picture = blank();
    ASSERT_EQ(0, kaIconCache::Add(cache, second_picture, unique(second).c_str(), &ref));
    kaIconCache::ReleaseEntry(ref);
    token = nullptr;
    EXPECT_EQ(second_picture, s.Cursor_GetPictureBegin('icon', nullptr, &token));
    s.Cursor_GetPictureEnd(token);
    // Still 1 and not 0: the gate keeps the earlier job waiting although the icon has since been
    // cached from here.
    EXPECT_EQ(1, d.Worker()->Waiting()) << "nothing more queued once it is cached";
    EXPECT_EQ(renders, d.Icons().Renders()) << "nothing rendered on the painting thread";

    // Without a token the reference is given back at once and no picture handed out.
    const int32_t count = [&] {
        kaIconRef* r = nullptr;
        kaIconCache::Find(cache, unique(second).c_str(), &r);
        const int32_t c = r->count.load() - 1;
        kaIconCache::ReleaseEntry(r);
        return c;
    }();
    EXPECT_EQ(nullptr, s.Cursor_GetPictureBegin('icon', nullptr, nullptr));
    kaIconRef* r = nullptr;
    ASSERT_EQ(0, kaIconCache::Find(cache, unique(second).c_str(), &r));
    EXPECT_EQ(count + 1, r->count.load()) << "no count left behind";
    kaIconCache::ReleaseEntry(r);
}

// Painting reads cells on its own thread while another thread adds, renames, moves and removes
// shots and refilters the view, and the worker renders the icons the paint asked for.
TEST(kaMediaGridSourceTest, CellsReadWhileRowsChange) {
    GridDocument d;
    std::vector<long> ids;
    for (int i = 0; i < 40; ++i) ids.push_back(d.Shot("shot " + std::to_string(i)));
    d.ShowShots(2, 'ksNm');
    TestSource s(d);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 0; round < 60; ++round) {
            const long id = ids[size_t(round) % ids.size()];
            // Sixty rounds over forty shots touch the first twenty twice. Shot 0 leaves the layer
            // in round 0 and returns in round 40, as 40 % 3 is 1.
            yRecord v;
            v.SetCString(kkaAssetName, ("renamed " + std::to_string(round)).c_str());
            v.SetInt32(kkaAssetLayer, round % 3 == 0 ? 3 : 2);   // leaves and comes back
            // Falling keys move each changed shot ahead of those changed before it, so the sort
            // keeps shifting rows under the reader.
            v.SetInt32('ksNm', 100 - round);
            d.Assets().SetAssetVariables(id, v);
            if (round % 10 == 0) {
                const long extra = d.Shot("extra " + std::to_string(round));
                d.Assets().RemoveAsset(extra);
            }
            d.Assets().SortView(d.ViewID(), 'ksNm');
        }
        done = true;
    });
    long cells = 0;
    // Goes on after the writer has finished if no cell has been read yet, so the test cannot pass
    // without having painted anything.
    while (!done.load() || cells == 0) {
        // One lock spans the row count, the cells and the reselect, as in a single paint. A row
        // that cannot be set is still skipped and not treated as an error.
        s.LockRead();
        const long rows = s.RowCount();
        for (long r = 0; r < rows && r < 12; ++r) {
            if (s.Cursor_Set(r, 0) != 0) continue;
            const char* name = s.Cursor_GetString(kkaAssetName, "");
            EXPECT_NE(nullptr, name);
            void* token = nullptr;
            s.Cursor_GetPictureBegin('icon', nullptr, &token);
            s.Cursor_GetPictureEnd(token);
            yString tip;
            s.TooltipForCell(r, tip);
            ++cells;
        }
        // With no rows this selects row 0, which is then past the end and clears the selection.
        s.Select_Row(rows ? rows / 2 : 0, true);
        s.ReselectAsset();
        s.UnlockRead();
    }
    // The writer uses the document, the ID list and the flag by reference, so it must finish
    // before they go out of scope.
    writer.join();
    EXPECT_GT(cells, 0);
    EXPECT_EQ(0, s.LockDepth());
}

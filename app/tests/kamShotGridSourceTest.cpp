/*
 * Drives the shot source directly, without a window, against a document made by the fixture. The
 * tests put shots on a layer, show that layer in the view and then call the source as a grid
 * would: selecting rows, dropping drag records or asking for the context menu. Results are read
 * back from the document side, as the names in view order and the sort keys stored on the assets,
 * and from the source's selected row and id. Those two must keep naming the same shot when the
 * order changes.
 */
#include "kamShotGridSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DocumentFixture.h"
#include "GridFixture.h"
#include "kaAssetViewRef.h"
#include "kaDocument.h"
#include "kaEventAccessor.h"
#include "uDragRecord.h"
#include "uMenuRecord.h"

namespace {

// Shots named in order on a layer, numbered in its key; the view shows that layer sorted.
std::vector<long> ordered_shots(GridDocument& d, const std::vector<std::string>& names, int32_t layer, uint32_t key) {
    std::vector<long> ids;
    for (const auto& n : names) {
        ids.push_back(d.Shot(n, layer));
        yRecord v;
        // The id is already in the list, so size - 1 numbers the shots from 0 in the order given:
        // three names get the keys 0, 1 and 2.
        v.SetInt32(key, int32_t(ids.size() - 1));
        d.Assets().SetAssetVariables(ids.back(), v);
    }
    d.ShowShots(layer, key);
    return ids;
}

bool document_modified(GridDocument& d) { return d.document->IsModified(); }

}  // namespace

TEST(kamShotGridSourceTest, BuiltForTheLayerListsWithTheirKeys) {
    GridDocument d;
    // The source holds one reference on the view for as long as it lives; the count must be back
    // at this value once the inner block has destroyed it.
    const int32_t refs = d.view->Count();
    {
        kamShotGridSource s(d.controller, d.view, nullptr);
        EXPECT_EQ(refs + 1, d.view->Count());
        EXPECT_TRUE(s.CanReorder());
        EXPECT_TRUE(s.DragDropEnabled());
        EXPECT_STREQ("crvd", s.ExcludedExtension());
        EXPECT_EQ(uint32_t('norm'), s.LayerCode());
        EXPECT_EQ(&d.Assets(), s.Assets());
        EXPECT_EQ(d.controller->IconMaker(), s.IconMaker());
    }
    EXPECT_EQ(refs, d.view->Count());
    // Each layer code has its own sort key, and a code that is not known, here 'zzzz', falls back
    // to the key of 'norm'.
    const struct {
        uint32_t code, key;
    } keys[] = {{'text', 'ksTx'}, {'over', 'ksOv'}, {'norm', 'ksNm'}, {'undr', 'ksUn'}, {'audi', 'ksAu'}, {'zzzz', 'ksNm'}};
    for (const auto& k : keys) EXPECT_EQ(k.key, kamShotGridSource::SortKeyForLayer(k.code));
}

TEST(kamShotGridSourceTest, CriteriaAppliedSortsByTheLayersKey) {
    GridDocument d;
    const long a = d.Shot("a", 5), b = d.Shot("b", 5);
    // The two keys order the shots in opposite ways: by 'ksTx' b (0) comes before a (1), by 'ksNm'
    // a comes before b. The resulting order therefore tells which key was used.
    for (auto [id, tx, nm] : {std::tuple<long, int, int>{a, 1, 0}, {b, 0, 1}}) {
        yRecord v;
        v.SetInt32('ksTx', tx);
        v.SetInt32('ksNm', nm);
        d.Assets().SetAssetVariables(id, v);
    }
    d.ShowShots(5);
    kamShotGridSource s(d.controller, d.view, nullptr);
    s.SetLayerCode('text');
    s.CriteriaApplied();
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), d.Names());
    s.SetLayerCode('norm');
    s.CriteriaApplied();
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), d.Names());
}

TEST(kamShotGridSourceTest, DroppedFilesBecomeShotsOfTheLayerBeforeTheDropRow) {
    GridDocument d;
    ASSERT_EQ(0, d.Assets().LoadResourceList(CORVANE_RSRC_DIR "/scene_list.xml", false, CORVANE_RSRC_DIR));
    const long quad = d.document->OneQuadAssetID();
    // The quad's id must be real before the drop, because the scene of each dropped picture is
    // compared with it further down.
    ASSERT_NE(0, quad);
    ordered_shots(d, {"one", "two"}, 5, 'ksTx');
    kamShotGridSource s(d.controller, d.view, nullptr);
    s.SetLayerCode('text');
    // Handed over as c, a, b, so the name order expected below cannot simply be the order of the
    // drag.
    const std::string c = d.Picture("c.png"), a = d.Picture("a.png"), b = d.Picture("b.png");
    yRecord drag = grid_files_drag({c, a, b});
    // Building the list leaves the document unmodified, so the modified state checked at the end
    // comes from the drop.
    ASSERT_FALSE(document_modified(d));
    u_drag_action action = u_drag_none;
    // The last argument is the drop row: 1 lies between "one" (row 0) and "two" (row 1). The three
    // new shots take rows 1 to 3 and push "two" to row 4.
    EXPECT_EQ(0, s.Drag_Drop(1, &drag, &action, yPoint(), 0, 1));
    EXPECT_EQ(1, long(action));
    EXPECT_EQ((std::vector<std::string>{"one", "a.png", "b.png", "c.png", "two"}), d.Names())
        << "in name order, before the drop row";
    // The keys run from 0 without gaps after the drop, so the old shots are renumbered too: "two"
    // goes from key 1 to key 4.
    for (long i = 0; i < 5; ++i) {
        const long id = d.Assets().AssetIDAtIndex(d.ViewID(), i);
        EXPECT_EQ(5, d.Int(id, kkaAssetLayer)) << "layer number of 'text'";
        EXPECT_EQ(i, d.Int(id, 'ksTx'));
        // Rows 0 and 4 are the shots that were there before; they did not come from files, so
        // their scene is not checked.
        if (i < 1 || i > 3) continue;
        // A dropped file shows on the document's flat quad scene, where a scene transition finds it.
        kaEventAccessor channel;
        ASSERT_EQ(0, FirstChannel(*d.document->FirstPlayer(), d.Int(id, 'hsid'), channel)) << i;
        EXPECT_EQ(quad, channel.SceneID()) << i;
    }
    EXPECT_TRUE(document_modified(d));
    EXPECT_EQ(1, s.SelectedRow()) << "the first new shot is selected";
    EXPECT_EQ(d.Assets().AssetIDAtIndex(d.ViewID(), 1), s.SelectedID());
}

TEST(kamShotGridSourceTest, DropAtTheEndAndFailedFiles) {
    GridDocument d;
    GridAlerts alerts;
    ordered_shots(d, {"one"}, 2, 'ksNm');
    kamShotGridSource s(d.controller, d.view, nullptr);
    s.SetAlertParent(&alerts);
    d.folder.WriteFile("broken.bad", "x");
    // The broken file comes first, so z.png can only arrive if the drop carries on after a
    // failure.
    yRecord drag = grid_files_drag({d.folder.File("broken.bad"), d.Picture("z.png")});
    u_drag_action action = u_drag_none;
    // Row 99 is far beyond the single shot in the list and is taken as the end, which puts z.png
    // in row 1.
    EXPECT_EQ(0, s.Drag_Drop(1, &drag, &action, yPoint(), 0, 99));
    EXPECT_EQ((std::vector<std::string>{"one", "z.png"}), d.Names()) << "a drop row past the end is the end";
    EXPECT_EQ(1u, alerts.shown.size()) << "the broken file's alert; the drop goes on";
    EXPECT_EQ(1, s.SelectedRow()) << "one less: the target lies after the block's start";
    EXPECT_TRUE(document_modified(d));

    GridDocument e;
    ordered_shots(e, {"one"}, 2, 'ksNm');
    kamShotGridSource t(e.controller, e.view, nullptr);
    e.folder.WriteFile("only.bad", "x");
    yRecord bad = grid_files_drag({e.folder.File("only.bad")});
    // A drop in which no file could be used still returns 0, so callers cannot tell from the
    // result whether a shot was made.
    EXPECT_EQ(0, t.Drag_Drop(1, &bad, &action, yPoint(), 0, 0));
    EXPECT_EQ(1, e.Assets().AssetCount(e.ViewID()));
    EXPECT_FALSE(document_modified(e)) << "no shot made, nothing modified";
}

TEST(kamShotGridSourceTest, DocumentFilesAreRefusedWhileDraggingOver) {
    GridDocument d;
    kamShotGridSource s(d.controller, d.view, nullptr);
    yRecord docs = grid_files_drag({"/m/show.crvd", "/m/Other.CRVD"});
    u_drag_action action = u_drag_none;
    // Starts as true, so the false expected below must have been set by the call.
    bool accept = true;
    // A drag made up of document files alone is refused with -1 and action 4. The extension is
    // compared without regard to case, as Other.CRVD shows.
    EXPECT_EQ(-1, s.Drag_Enter(1, &docs, &action, yPoint(), 0, accept));
    EXPECT_EQ(4, long(action));
    EXPECT_FALSE(accept);
    // One file that is not a document is enough for the drag to be accepted; accept is still false
    // from the refusal, so the call has to set it back to true.
    yRecord mixed = grid_files_drag({"/m/show.crvd", "/m/a.png"});
    EXPECT_EQ(0, s.Drag_Enter(1, &mixed, &action, yPoint(), 0, accept));
    EXPECT_TRUE(accept);
}

// Dragging the selected shot inside the list: (selected row, drop row) to the order and the
// selection; the moved shot stays selected wherever it lands.
TEST(kamShotGridSourceTest, DraggingTheSelectedShotReordersTheList) {
    // The drop row names a gap in the list as it was before the move, so a shot moving down ends
    // one row less than the drop row. Dragging row 0 to 3 takes a out and puts it before d: b, c,
    // a, d, with a in row 2. For row 1, the gaps 1 and 2 both leave it in place, and 40 counts as
    // the end, 4.
    const struct Case {
        const char* what;
        long selected, drop;
        std::vector<std::string> order;
        long row;
    } cases[] = {
        {"onto its own row", 1, 1, {"a", "b", "c", "d"}, 1},
        {"just below itself", 1, 2, {"a", "b", "c", "d"}, 1},
        {"from row 0 to the end", 0, 4, {"b", "c", "d", "a"}, 3},
        {"from the end to the front", 3, 0, {"d", "a", "b", "c"}, 0},
        {"down by two", 0, 3, {"b", "c", "a", "d"}, 2},
        {"past the end", 1, 40, {"a", "c", "d", "b"}, 3},
    };
    for (const Case& c : cases) {
        // Each case gets a new document, since the drop changes the order the next case would
        // start from.
        GridDocument d;
        const std::vector<long> ids = ordered_shots(d, {"a", "b", "c", "d"}, 2, 'ksNm');
        kamShotGridSource s(d.controller, d.view, nullptr);
        s.Select_Row(c.selected, true);
        // Remembered before the drop: the drag record carries this id, and the selection must
        // still report it afterwards.
        const long moved = s.SelectedID();
        yRecord drag = grid_record_drag(moved);
        u_drag_action action = u_drag_none;
        EXPECT_EQ(0, s.Drag_Drop(1, &drag, &action, yPoint(), 0, c.drop)) << c.what;
        EXPECT_EQ(c.order, d.Names()) << c.what;
        EXPECT_EQ(c.row, s.SelectedRow()) << c.what;
        EXPECT_EQ(moved, s.SelectedID()) << c.what << ": the id follows the row";
        // Unlike dropping new files, moving a shot within the list does not mark the document
        // modified.
        EXPECT_FALSE(document_modified(d)) << c.what;
    }
}

TEST(kamShotGridSourceTest, NoReorderingOnlySorts) {
    GridDocument d;
    const std::vector<long> ids = ordered_shots(d, {"a", "b", "c"}, 2, 'ksNm');
    kamShotGridSource s(d.controller, d.view, nullptr);
    yRecord v;
    // The keys become a = 9, b = 1, c = 2, while the view still shows a, b, c; sorting gives b, c,
    // a.
    v.SetInt32('ksNm', 9);
    d.Assets().SetAssetVariables(ids[0], v);   // a's key changed elsewhere; the view is not sorted yet
    s.SetCanReorder(false);
    s.Select_Row(1, true);
    yRecord drag = grid_record_drag(ids[1]);
    u_drag_action action = u_drag_none;
    // Moving b in front of the a, b, c still shown would give b, a, c, so the order expected next
    // can only come from sorting by key.
    EXPECT_EQ(0, s.Drag_Drop(1, &drag, &action, yPoint(), 0, 0));
    EXPECT_EQ((std::vector<std::string>{"b", "c", "a"}), d.Names()) << "sorted by the key, nothing renumbered";
    // The selection was made as row 1 and has to follow b to row 0.
    EXPECT_EQ(0, s.SelectedRow()) << "the selection stays on b";
    EXPECT_EQ(ids[1], s.SelectedID());
}

TEST(kamShotGridSourceTest, ContextMenuHoldsTheShotCommandsForASelectedShot) {
    GridDocument d;
    ordered_shots(d, {"a"}, 2, 'ksNm');
    kamShotGridSource s(d.controller, d.view, nullptr);
    yRecord none;
    // With nothing selected the call fails and leaves the record without children, so there is no
    // empty menu to show.
    EXPECT_EQ(-1, s.Cursor_GetContextMenu(none));
    EXPECT_EQ(0u, none.ChildCount()) << "no shot selected: no menu";
    s.Select_Row(0, true);
    yRecord menu;
    ASSERT_EQ(0, s.Cursor_GetContextMenu(menu));
    // Each entry is title|command. Separators and the layer submenu carry no command, hence
    // nothing after the bar.
    const std::vector<std::string> want = {
        "menu_EditShot|cmd_shot_edit", "menu_RenameShot|cmd_shot_rename", "menu_DuplicateShot|cmd_shot_duplicate",
        "---|",                        "menu_AddShot|cmd_shot_add",       "menu_DeleteShot|cmd_shot_delete",
        "---|",                        "menu_MoveToLayer|"};
    std::vector<std::string> got;
    uMenuRecord m(menu);
    for (unsigned long i = 0; i < menu.ChildCount(); ++i) {
        got.push_back(std::string(m.Item_Title(long(i))) + "|" + m.Item_Command(long(i)));
        EXPECT_FALSE(m.Item_Checked(long(i), true));
    }
    EXPECT_EQ(want, got);
    // Must hold before Child(7) is dereferenced; index 7 is the last entry, menu_MoveToLayer,
    // whose children form the submenu.
    ASSERT_EQ(8u, menu.ChildCount());
    yRecord& sub = *menu.Child(7);
    uMenuRecord layers(sub);
    std::vector<std::string> moves;
    for (unsigned long i = 0; i < sub.ChildCount(); ++i)
        moves.push_back(std::string(layers.Item_Title(long(i))) + "|" + layers.Item_Command(long(i)));
    EXPECT_EQ((std::vector<std::string>{"menu_TextLayer|cmd_shot_move_text", "menu_ForegroundLayer|cmd_shot_move_foreground",
                                        "menu_NormalLayer|cmd_shot_move_normal",
                                        "menu_BackgroundLayer|cmd_shot_move_background",
                                        "menu_AudioLayer|cmd_shot_move_audio"}),
              moves);
}

/*
 * Feeds one layer's shots to the media grid, in an order stored under a key that belongs to that
 * layer. The layer code picks both the sort key and the layer that dropped files land on. A drop
 * either makes shots or moves the selected one, renumbers rows under that key, sorts the view
 * again and only then settles the selection. The context menu only adds titles and command names;
 * the commands are carried out elsewhere.
 */
#include "kamShotGridSource.h"

#include <algorithm>

#include "kaAssetManager.h"
#include "kaAssetViewRef.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaShotUtils.h"
#include "kaSwitcher.h"
#include "uDragRecord.h"
#include "uMenuRecord.h"
#include "yRecord.h"

namespace {

constexpr long kAppend = 0x7FFFFFFF;

void add_item(uMenuRecord& menu, const char* title, const char* command) {
    menu.Item_Add(title, false, command, nullptr, kAppend);
}

}  // namespace

// A null controller hands the base a null asset manager and icon maker, which is why sorting and
// dropping test Assets() before they use it.
kamShotGridSource::kamShotGridSource(kaDocumentController* controller, kaAssetViewRef* view, uPurse* purse)
    : kaMediaGridSource(purse, controller ? &controller->Assets() : nullptr,
                        controller ? controller->IconMaker() : nullptr),
      controller_(controller) {
    SetCanReorder(true);
    SetExcludedExtension("crvd");
    SetView(view);
}

kamShotGridSource::~kamShotGridSource() = default;

uint32_t kamShotGridSource::SortKeyForLayer(uint32_t layer_code) {
    // An unknown code is turned into the normal layer first, and kNormal leaves the switch for the
    // final return, so a key comes back whatever the code.
    switch (kaLayerForCodeOrNormal(layer_code)) {
    case kaLayer::kTitles: return 'ksTx';
    case kaLayer::kOverlay: return 'ksOv';
    case kaLayer::kUnderlay: return 'ksUn';
    case kaLayer::kAudio: return 'ksAu';
    case kaLayer::kNormal: break;
    }
    return 'ksNm';
}

void kamShotGridSource::CriteriaApplied() {
    if (Assets() && ViewID()) Assets()->SortView(ViewID(), SortKey());
}

long kamShotGridSource::Drag_Drop(long, yRecord* drag, u_drag_action* action, const yPoint& pt, long keys,
                                  long row) {
    Drag_SetPoint(pt, keys);
    set_drag_over(false);
    if (action) *action = static_cast<u_drag_action>(kDropAction);
    kaAssetManager* assets = Assets();
    if (!assets || !controller_) return 0;
    // The flat quad scene among all the document's assets (it is no private asset).
    const long one_quad = assets->FindAssetByUniqueName("one_quad");
    // Counted before the files become shots: the new ones are taken to be the rows from this index
    // on, which lets them move as one block.
    const long old_rows = RowCount();
    long made = 0;
    if (drag && (uDragRecord::GetContents(*drag) & uDragRecord::kFiles)) {
        yRecord files(*drag);
        uDragRecord::SortByName(files);
        const long n = uDragRecord::GetFileCount(files);
        for (long i = 0; i < n; ++i) {
            const char* path = uDragRecord::GetFile(files, i, nullptr);
            if (!path) continue;
            long layer = kaDocument::LayerNumberForCode(LayerCode());
            long shot = 0;
            // Failures are reported by the shot utilities (their alert) and skipped.
            if (kaShotUtils::NewShotFromMedia(path, controller_->LivePlayer(), &shot, one_quad, AlertParent(),
                                              &layer, false) == 0 &&
                shot)
                ++made;
        }
    }
    const bool reorder = DragDropEnabled() && CanReorder() && row >= 0;
    // The row the selection lands on once the view is sorted by the new order (-1: it stays on
    // its shot).
    long landing = -1;
    if (made > 0) {
        if (kaDocument* document = controller_->Document()) document->SetModified(true);
        if (reorder) {
            // The row count is read again, now that shots were made. With 5 old rows, 3 new shots
            // and a drop before row 2, the block from row 5 moves to row 2 and landing is 2. A
            // drop at row 5 needs no move.
            const long target = std::min(row, RowCount());
            if (target != old_rows && RenumberRows(target, old_rows, made, SortKey()) == 0)
                landing = target > old_rows ? target - 1 : target;
        }
    } else if (reorder) {
        // With row 1 selected and a drop before row 4, taking the shot out shifts the rows between
        // up by one, so it lands on row 3. Row 4 dropped before row 1 lands on row 1.
        const long target = std::min(row, RowCount());
        const long selected = SelectedRow();
        if (selected >= 0 && selected < RowCount() && target != selected &&
            RenumberRows(target, selected, 1, SortKey()) == 0)
            landing = target > selected ? target - 1 : target;
    }
    if (ViewID()) assets->SortView(ViewID(), SortKey());
    if (landing >= 0) SelectRowAndID(landing);
    else ReselectAsset();
    return 0;
}

long kamShotGridSource::Cursor_GetContextMenu(yRecord& menu) {
    long id = 0;
    if (SelectedAssetID(id) != 0) return -1;
    uMenuRecord items(menu);
    add_item(items, "menu_EditShot", "cmd_shot_edit");
    add_item(items, "menu_RenameShot", "cmd_shot_rename");
    add_item(items, "menu_DuplicateShot", "cmd_shot_duplicate");
    add_item(items, "---", "");
    add_item(items, "menu_AddShot", "cmd_shot_add");
    add_item(items, "menu_DeleteShot", "cmd_shot_delete");
    add_item(items, "---", "");
    if (yRecord* move = items.Item_Add("menu_MoveToLayer", false, "", nullptr, kAppend)) {
        uMenuRecord layers(*move);
        add_item(layers, "menu_TextLayer", "cmd_shot_move_text");
        add_item(layers, "menu_ForegroundLayer", "cmd_shot_move_foreground");
        add_item(layers, "menu_NormalLayer", "cmd_shot_move_normal");
        add_item(layers, "menu_BackgroundLayer", "cmd_shot_move_background");
        add_item(layers, "menu_AudioLayer", "cmd_shot_move_audio");
    }
    return 0;
}

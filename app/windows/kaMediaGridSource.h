// kaMediaGridSource: the grid data source of the media browser grids. One column; each row is one
// asset of a view of the document's asset manager (a filtered, sorted list), drawn with the asset's
// icon and texts. It keeps one selected row and its asset id, answers tooltips and the context menu
// ("open" and "reveal" for media files), takes dropped media files as assets and lets the selected
// asset be dragged out.
//
// Threads and locks: every operation runs on the thread of the window that hosts the grid; the
// grid paints on the main thread under the view table's read lock and the hosting glass changes
// the source under its write lock, which serialises them (the lock slots only count). Cells are
// read without copying records (kaAssetManager::ReadAssetAt): Cursor_GetString reads the one
// variable under the asset table's read lock. Pictures come only from the icon cache, asked
// inside that read (kaIconMaker::FindCachedIcon), else through GetIcon mode 2; a missing or
// out-of-date icon queues one render job on the document's worker (a waiting job of the same asset
// drops the new one) and the cell draws without it. Order: view table, then the asset table (and
// through the actions the theater first, then the asset table, never under our read).
#pragma once
#include <cstdint>

#include "uGridDataSource.h"
#include "yString.h"

class grPicture;
class kaAlertParent;
class kaAssetManager;
class kaAssetViewRef;
class kaIconMaker;
class uPurse;

class kaMediaGridSource : public uGridDataSource {
public:
    // The column of the sample picture (a blank of the current icon size).
    static constexpr uint32_t kSampleColumn = 'samp';
    // Drag actions of a drop (copy) and of a refused file drag.
    static constexpr long kDropAction = 1;
    static constexpr long kRefusedFileDragAction = 4;
    // The icon scale in hundredths, and its bounds as the bigger and smaller buttons step it.
    static constexpr int32_t kDefaultIconScale = 50, kIconScaleStep = 5, kMaxIconScale = 200,
                             kMinIconScale = 5, kSmallestStepped = 10;

    // No view, nothing selected, icon scale 0.5, not frozen, no excluded extension. The purse and
    // icon maker are borrowed; either may be null (no pictures without an icon maker).
    kaMediaGridSource(uPurse* purse, kaAssetManager* assets, kaIconMaker* icons);
    // Drops the reference on the view (the view goes at 0) and deletes the sample picture.
    ~kaMediaGridSource() override;

    // ---- owner's settings ----
    // Takes one reference on view (null: none); the old one is released.
    void SetView(kaAssetViewRef* view);
    kaAssetViewRef* View() const { return view_; }
    long ViewID() const;
    kaAssetManager* Assets() const { return assets_; }
    kaIconMaker* IconMaker() const { return icons_; }
    uPurse* Purse() const { return purse_; }
    // Where AddMediaFile shows its failure alerts (none: the failure is only skipped).
    void SetAlertParent(kaAlertParent* alerts) { alerts_ = alerts; }
    kaAlertParent* AlertParent() const { return alerts_; }
    // While frozen the grid reports no rows.
    void SetFrozen(bool frozen) { frozen_ = frozen; }
    bool Frozen() const { return frozen_; }
    // Dropped files ending in "." + extension (any case) do not count as droppable.
    void SetExcludedExtension(const char* extension) { excluded_ = extension ? extension : ""; }
    const char* ExcludedExtension() const { return excluded_.CString(); }
    // The icon scale, kept in hundredths so that steps of 0.05 add up exactly.
    int32_t IconScaleHundredths() const { return icon_scale_; }
    void SetIconScaleHundredths(int32_t hundredths) { icon_scale_ = hundredths; }
    float IconScale() const { return float(icon_scale_) / 100.0f; }
    // The bigger and smaller buttons: + 0.05 up to 2.0; - 0.05, where a result below 0.1 becomes
    // 0.05. The new scale in hundredths.
    int32_t StepIconScale(bool bigger);
    long LockDepth() const { return lock_depth_; }
    bool DragOver() const { return drag_over_; }
    long SelectedRow() const { return selected_row_; }
    long SelectedID() const { return selected_id_; }

    // ---- selection ----
    // When the selected row lies in the view: out = its asset id; 0 when that id is not 0, else -1.
    long SelectedAssetID(long& out);
    // A copy of the selected row's asset record (variables, children, id). 0 or -1.
    long SelectedAssetRecord(yRecord& out);
    // The selected id's row in the view becomes the selected row; without an id, or when the asset
    // left the view, the selection is cleared.
    void ReselectAsset();
    // Makes the row at the given index the selection with its asset id (nothing selected when the
    // row is outside the view). For owners that move the selection themselves.
    void SelectRowAndID(long row);

    // ---- manual order ----
    // Gives every row of the view its index after moving count rows from first before target, as
    // the int32 asset variable key, writing only assets whose value changes. -1 (nothing written)
    // for a block outside the view, a target outside 0..rows, or a target inside the moved block.
    long RenumberRows(long target, long first, long count, uint32_t key);

    // ---- media files ----
    // For a selected media file: kind 1 opens its folder, kind 2 the file (kaShell); others nothing.
    // 0 when the shell was asked, else -1.
    long OpenSelectedFile(long kind);

    // ---- hooks ----
    // Called by the hosting glass after it applied criteria that left the view's filter as it was.
    virtual void CriteriaApplied() {}
    // The key the view's rows are sorted by when the glass refilters it (0: the table's order).
    virtual uint32_t OrderKey() const { return 0; }
    // Called for each dropped file that became an asset.
    virtual void FileAdded(const char* path) { (void)path; }

    // ---- uGridDataSource ----
    long Drag_Enter(long view_id, yRecord* drag, u_drag_action* action, const yPoint& pt, long keys,
                    bool& accept) override;
    long Drag_Over(long view_id, yRecord* drag, u_drag_action* action, const yPoint& pt, long keys,
                   bool& accept) override;
    long Drag_Leave(long view_id, yRecord* drag, const yPoint& pt, long keys) override;
    long Drag_Drop(long view_id, yRecord* drag, u_drag_action* action, const yPoint& pt, long keys,
                   long row) override;

    void LockRead() override { ++lock_depth_; }
    void UnlockRead() override { --lock_depth_; }
    void LockWrite() override { ++lock_depth_; }
    void UnlockWrite() override { --lock_depth_; }

    long RowCount() override;
    long ColCount() override { return 1; }
    bool TooltipForCell(long row, yString& out) override;
    long Select_AllowMultiple() override { return 1; }
    void Select_DeselectAll() override;
    void Select_Row(long row, bool selected) override;
    bool Select_IsRow(long row) override { return row == selected_row_; }

    long Cursor_Set(long row, long column) override;
    long Cursor_Get(long& row, long& column) override;
    long Cursor_Next(uint32_t direction) override;
    const char* Cursor_GetString(uint32_t data_id, const char* def) override;
    int32_t Cursor_GetInt32(uint32_t, int32_t def) override { return def; }
    bool Cursor_GetCheckbox(uint32_t, bool def) override { return def; }
    void Cursor_SetCheckbox(uint32_t, bool) override {}
    grPicture* Cursor_GetPictureBegin(uint32_t data_id, grPicture* def, void** token) override;
    void Cursor_GetPictureEnd(void* token) override;
    long Cursor_GetContextMenu(yRecord& menu) override;

    long Drag_Begin(long view_id, const yPoint& pt, yPoint* offset, yRecord** record, grPicture** picture) override;
    long Drag_End(long view_id, yRecord* record, grPicture* picture, u_drag_action action) override;

protected:
    // The asset id at a row of the view (0 outside it, when frozen or without a view).
    long asset_at(long row);
    // The selected row's asset id when the row lies in the view, else 0.
    long selected_asset();
    // Accepts a drag as Drag_Enter (count_extensions) or Drag_Over does.
    long accept_drag(yRecord* drag, u_drag_action* action, bool count_extensions, bool& accept);
    void set_drag_over(bool on) { drag_over_ = on; }
    bool excluded(const char* path) const;

private:
    // read(record) with the asset at a row, in place (kaAssetManager::ReadAssetAt); false, read not
    // called, where asset_at gives 0 (defined where it is used).
    template <class Read>
    bool read_row(long row, Read&& read);
    // Whether a row can name an asset: inside a view, not frozen.
    bool rows_readable(long row) const;
    kaAssetViewRef* view_ = nullptr;
    kaIconMaker* icons_;
    uPurse* purse_;
    kaAssetManager* assets_;
    kaAlertParent* alerts_ = nullptr;
    bool frozen_ = false;
    long lock_depth_ = 0;
    long cursor_row_ = -1;
    yString cursor_text_;
    long selected_row_ = -1;
    long selected_id_ = 0;
    int32_t icon_scale_ = kDefaultIconScale;
    grPicture* sample_ = nullptr;
    yString excluded_;
    bool drag_over_ = false;
};

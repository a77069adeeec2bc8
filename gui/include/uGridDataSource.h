// Grid data sources: a grid never holds data; it asks its source through a cursor (row, column).
// uGridDataSource is the abstract source with the selection, the cursor, the cell getters and the
// drag hooks; uRecordDataSource is a ready-made source over the children of one record (one row per
// child); uGridColumnRecord reads and writes the column records of list grids.
//
// Threads and locks: a grid brackets every read of cells with LockRead/UnlockRead and every change
// with LockWrite/UnlockWrite. Grids paint on the main thread under their view table's read lock and
// the owning glass changes the source under the view table's write lock; uRecordDataSource relies on
// that serialisation (its lock slots only count).
#pragma once
#include <cstdint>
#include <vector>

#include "uDragSink.h"
#include "yRecord.h"
#include "yRect.h"
#include "yString.h"

class grPicture;

class uGridDataSource : public uDragSink, public uDragSource {
public:
    // Cursor directions.
    static constexpr uint32_t kLeftRightTopDown = 'lrtd';
    static constexpr uint32_t kTopDownLeftRight = 'tdlr';

    uGridDataSource();
    ~uGridDataSource() override;

    // Drag sink (base: -1).
    long Drag_Enter(long view_id, yRecord* drag, u_drag_action* action, const yPoint& pt, long keys,
                    bool& invalidate) override;
    long Drag_Over(long view_id, yRecord* drag, u_drag_action* action, const yPoint& pt, long keys,
                   bool& invalidate) override;
    long Drag_Leave(long view_id, yRecord* drag, const yPoint& pt, long keys) override;
    long Drag_Drop(long view_id, yRecord* drag, u_drag_action* action, const yPoint& pt, long keys,
                   long extra) override;

    virtual void LockRead() = 0;
    virtual void UnlockRead() = 0;
    virtual void LockWrite() = 0;
    virtual void UnlockWrite() = 0;

    virtual long RowCount() = 0;
    virtual long ColCount() = 0;

    virtual bool TooltipForCell(long row, yString& out);
    // Walks the cells in 'lrtd' order from (0, 0) for the first whose text of data_id contains
    // pattern (bytes); the cursor is put back either way. False for a null pattern.
    virtual bool FindCellByString(uint32_t data_id, const char* pattern, long& row, long& column);

    virtual void SetOptions(unsigned long options);
    virtual unsigned long Options();

    virtual long Select_AllowMultiple();
    virtual void Select_DeselectAll() = 0;
    virtual void Select_Row(long row, bool selected) = 0;
    virtual void SetLastClickOnCellRect(const yRect& rect);
    virtual void Select_InvertRow(long row);
    virtual bool Select_IsRow(long row) = 0;
    // Setting the anchor puts the focus back on row 0.
    virtual void Select_SetAnchor(long row);
    // -1 (and row -1) while no anchor is set.
    virtual long Select_GetAnchor(long& row);
    // Deselects all, then selects every row between the anchor and row, both included, in increasing
    // order; nothing without an anchor. 0.
    virtual long Select_GrowTo(long row);
    virtual void Select_SetFocus(long row);
    virtual long Select_GetFocus(long& row);

    virtual long Cursor_Set(long row, long column) = 0;
    virtual long Cursor_Get(long& row, long& column) = 0;
    virtual long Cursor_Next(uint32_t direction) = 0;

    // The cell under the cursor (base: the default; no pictures, nothing to write).
    virtual const char* Cursor_GetString(uint32_t data_id, const char* def);
    virtual int32_t Cursor_GetInt32(uint32_t data_id, int32_t def);
    virtual bool Cursor_GetCheckbox(uint32_t data_id, bool def);
    virtual void Cursor_SetCheckbox(uint32_t data_id, bool value);
    // A picture handed out stays valid until Cursor_GetPictureEnd with the same token.
    virtual grPicture* Cursor_GetPictureBegin(uint32_t data_id, grPicture* def, void** token);
    virtual void Cursor_GetPictureEnd(void* token);
    // Fills a menu record for the cursor's cell; -1 when there is no menu.
    virtual long Cursor_GetContextMenu(yRecord& menu);

    // Drag source: the base remembers (or forgets) the view a drag started from and answers -1.
    long Drag_Begin(long view_id, const yPoint& pt, yPoint* offset, yRecord** record, grPicture** picture) override;
    long Drag_End(long view_id, yRecord* record, grPicture* picture, u_drag_action action) override;

    bool CanReorder() const { return can_reorder_; }
    void SetCanReorder(bool on) { can_reorder_ = on; }
    void EnableDragDrop(bool on) { drag_enabled_ = on; }
    bool DragDropEnabled() const { return drag_enabled_; }
    void Drag_GetPoint(yPoint& pt, long& keys) const {
        pt = drag_point_;
        keys = drag_keys_;
    }
    long DragFromViewID() const { return drag_view_id_; }
    // Where a drag over the grid is (view coordinates) and its keys, kept by the sink's owner.
    void Drag_SetPoint(const yPoint& pt, long keys) {
        drag_point_ = pt;
        drag_keys_ = keys;
    }
    const yRect& LastClickOnCellRect() const { return last_click_; }

protected:
    // Moves (row, column) one cell on in direction within rows x columns: 0, or -1 (unchanged) at the
    // last cell or for an unknown direction.
    static long Do_CursorNext(uint32_t direction, long& row, long& column, long rows, long columns);

private:
    uint32_t options_ = 0;
    bool can_reorder_ = false;
    long anchor_ = -1;
    long focus_ = 0;
    yRect last_click_;
    bool drag_enabled_ = true;
    long drag_view_id_ = 0;
    yPoint drag_point_;
    long drag_keys_ = 0;
};

// A source over the children of one record: one row per child, one column; single selection
// unless several rows are allowed.
// Texts pass through the localisation table. No lock of its own: the owner serialises access.
class uRecordDataSource : public uGridDataSource {
public:
    uRecordDataSource();
    ~uRecordDataSource() override;

    // Copies the rows record in (children included); the cursor and the selection are kept.
    void SetRecord(const yRecord& rows);
    // Copies the rows record out.
    void GetRecord(yRecord& out) const;

    void LockRead() override { ++locks_; }
    void UnlockRead() override { --locks_; }
    void LockWrite() override { ++locks_; }
    void UnlockWrite() override { --locks_; }
    long LockCount() const { return locks_; }

    long RowCount() override;
    long ColCount() override;

    void Select_DeselectAll() override;
    void Select_Row(long row, bool selected) override;
    bool Select_IsRow(long row) override;
    // Several selected rows at once (off: selecting a row deselects the others).
    void SetMultipleSelection(bool multiple) { multiple_ = multiple; }

    // -1 (and the cursor invalid) for a row below 0 or not below RowCount.
    long Cursor_Set(long row, long column) override;
    long Cursor_Get(long& row, long& column) override;
    long Cursor_Next(uint32_t direction) override;

    // The cursor row's variable as text, localised; "" for a missing row. Valid until the next call.
    const char* Cursor_GetString(uint32_t data_id, const char* def) override;
    bool Cursor_GetCheckbox(uint32_t data_id, bool def) override;
    void Cursor_SetCheckbox(uint32_t data_id, bool value) override;
    grPicture* Cursor_GetPictureBegin(uint32_t data_id, grPicture* def, void** token) override;

protected:
    // The child under the cursor, null when the cursor is invalid or its row is gone.
    yRecord* cursor_row() const;

private:
    yString text_;
    long row_ = 0;
    long column_ = 0;
    std::vector<long> selected_;   // sorted
    bool multiple_ = false;
    long locks_ = 0;
    long columns_ = 1;
    bool cursor_valid_ = false;
    yRecord rows_;
    std::vector<yRecord*> index_;   // rows_'s children in order
};

// Column records of list grids (one child of "/columns" per column): 'titl', 'wdth', 'type',
// "data_id", "draw_cell".
class uGridColumnRecord {
public:
    static constexpr uint32_t kCheckbox = 'cbox';
    static constexpr uint32_t kText = 'text';

    static void SetColumnTitle(yRecord& column, const char* title);
    static const char* GetColumnTitle(const yRecord& column, const char* def);
    static void SetColumnWidth(yRecord& column, int32_t width);
    static int32_t GetColumnWidth(const yRecord& column, int32_t def);
    static void SetColumnType(yRecord& column, uint32_t type);
    // 'cbox' and 'text' as stored; anything else (or nothing) gives def.
    static uint32_t GetColumnType(const yRecord& column, uint32_t def);
    static void SetDataID(yRecord& column, uint32_t data_id);
    static uint32_t GetDataID(const yRecord& column, uint32_t def);
    static void SetColumnDrawCell(yRecord& column, const char* name);
    static const char* GetColumnDrawCell(const yRecord& column, const char* def);
};

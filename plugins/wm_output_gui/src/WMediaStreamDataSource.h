// The list grid's source of the encoder settings panel: one row per "stream" child of the panel's
// movie record (borrowed), columns 'bitr' (total kb/s), 'frar', 'size' and the enabled check box.
// No lock of its own: the grid reads under the view table's read lock, the panel writes under its
// write lock; the lock slots only count.
#pragma once
#include <string>

#include "uGridDataSource.h"

class WMediaStreamDataSource : public uRecordDataSource {
public:
    static constexpr uint32_t kBitRate = 'bitr', kFrameRate = 'frar', kSize = 'size', kEnabled = 'mena';

    explicit WMediaStreamDataSource(yRecord* movie) : movie_(movie) {}

    long RowCount() override;
    long ColCount() override { return 4; }

    void Select_DeselectAll() override { selected_ = -1; }
    void Select_Row(long row, bool selected) override;
    bool Select_IsRow(long row) override { return row >= 0 && row == selected_; }
    // The selected row, -1 when none (or it is gone).
    long SelectedRow();

    long Cursor_Set(long row, long column) override;
    long Cursor_Get(long& row, long& column) override;
    long Cursor_Next(uint32_t direction) override;
    const char* Cursor_GetString(uint32_t data_id, const char* def) override;
    bool Cursor_GetCheckbox(uint32_t data_id, bool def) override;
    void Cursor_SetCheckbox(uint32_t data_id, bool value) override;

    // No dragging (nor dropping, as every grid source).
    long Drag_Begin(long, const yPoint&, yPoint*, yRecord**, grPicture**) override { return -1; }

    // The index-th "stream" child of the movie record, null when none.
    static yRecord* Row(yRecord& movie, long index);
    static long Rows(const yRecord& movie);
    // The 'bitr' text of a row.
    static std::string BitRateText(const yRecord& row);

private:
    yRecord* movie_;
    long row_ = 0, column_ = 0;
    long selected_ = -1;
    std::string text_;
};

#include "uGridDataSource.h"

#include "uPatois.h"

#include <algorithm>
#include <cstring>

// ---- uGridDataSource ----

uGridDataSource::uGridDataSource() = default;
uGridDataSource::~uGridDataSource() = default;

long uGridDataSource::Drag_Enter(long, yRecord*, u_drag_action*, const yPoint&, long, bool&) { return -1; }
long uGridDataSource::Drag_Over(long, yRecord*, u_drag_action*, const yPoint&, long, bool&) { return -1; }
long uGridDataSource::Drag_Leave(long, yRecord*, const yPoint&, long) { return -1; }
long uGridDataSource::Drag_Drop(long, yRecord*, u_drag_action*, const yPoint&, long, long) { return -1; }

bool uGridDataSource::TooltipForCell(long, yString&) { return false; }

bool uGridDataSource::FindCellByString(uint32_t data_id, const char* pattern, long& row, long& column) {
    if (!pattern) return false;
    long saved_row = -1, saved_column = 0;
    // An invalid cursor is put back as invalid: Cursor_Set refuses row -1.
    if (Cursor_Get(saved_row, saved_column) != 0) saved_row = -1;
    bool found = false;
    if (Cursor_Set(0, 0) == 0) {
        do {
            const char* text = Cursor_GetString(data_id, "");
            if (text && std::strstr(text, pattern)) {
                found = Cursor_Get(row, column) == 0;
                break;
            }
        } while (Cursor_Next(kLeftRightTopDown) == 0);
    }
    Cursor_Set(saved_row, saved_column);
    return found;
}

void uGridDataSource::SetOptions(unsigned long options) { options_ = uint32_t(options); }
unsigned long uGridDataSource::Options() { return options_; }

long uGridDataSource::Select_AllowMultiple() { return 1; }

void uGridDataSource::SetLastClickOnCellRect(const yRect& rect) { last_click_ = rect; }

void uGridDataSource::Select_InvertRow(long row) { Select_Row(row, !Select_IsRow(row)); }

void uGridDataSource::Select_SetAnchor(long row) {
    anchor_ = row;
    focus_ = 0;
}

long uGridDataSource::Select_GetAnchor(long& row) {
    row = anchor_ < 0 ? -1 : anchor_;
    return anchor_ < 0 ? -1 : 0;
}

long uGridDataSource::Select_GrowTo(long row) {
    if (anchor_ < 0) return 0;
    Select_DeselectAll();
    for (long r = std::min(anchor_, row), last = std::max(anchor_, row); r <= last; ++r) Select_Row(r, true);
    return 0;
}

void uGridDataSource::Select_SetFocus(long row) { focus_ = row; }

long uGridDataSource::Select_GetFocus(long& row) {
    row = focus_ < 0 ? -1 : focus_;
    return focus_ < 0 ? -1 : 0;
}

const char* uGridDataSource::Cursor_GetString(uint32_t, const char* def) { return def; }
int32_t uGridDataSource::Cursor_GetInt32(uint32_t, int32_t def) { return def; }
bool uGridDataSource::Cursor_GetCheckbox(uint32_t, bool def) { return def; }
void uGridDataSource::Cursor_SetCheckbox(uint32_t, bool) {}
grPicture* uGridDataSource::Cursor_GetPictureBegin(uint32_t, grPicture* def, void**) { return def; }
void uGridDataSource::Cursor_GetPictureEnd(void*) {}
long uGridDataSource::Cursor_GetContextMenu(yRecord&) { return -1; }

long uGridDataSource::Drag_Begin(long view_id, const yPoint&, yPoint*, yRecord**, grPicture**) {
    drag_view_id_ = view_id;
    return -1;
}

long uGridDataSource::Drag_End(long, yRecord*, grPicture*, u_drag_action) {
    drag_view_id_ = 0;
    return -1;
}

long uGridDataSource::Do_CursorNext(uint32_t direction, long& row, long& column, long rows, long columns) {
    // The minor axis advances first, then the major one wraps the minor back to 0.
    long* minor = nullptr;
    long* major = nullptr;
    long minor_count = 0, major_count = 0;
    if (direction == kLeftRightTopDown) {
        minor = &column, major = &row, minor_count = columns, major_count = rows;
    } else if (direction == kTopDownLeftRight) {
        minor = &row, major = &column, minor_count = rows, major_count = columns;
    } else {
        return -1;
    }
    if (*minor < minor_count - 1) {
        ++*minor;
        return 0;
    }
    if (*major < major_count - 1) {
        ++*major;
        *minor = 0;
        return 0;
    }
    return -1;
}

// ---- uRecordDataSource ----

uRecordDataSource::uRecordDataSource() = default;
uRecordDataSource::~uRecordDataSource() = default;

void uRecordDataSource::SetRecord(const yRecord& rows) {
    rows_.Copy(rows, true, false);
    // Rows by index: yRecord::Child walks the list, and a grid reads every shown row each paint.
    index_.clear();
    yRecordIterator it(rows_);
    for (it.Init(); it(); it.Next()) index_.push_back(it());
}

void uRecordDataSource::GetRecord(yRecord& out) const { out.Copy(rows_, true, false); }

long uRecordDataSource::RowCount() { return long(index_.size()); }
long uRecordDataSource::ColCount() { return columns_; }

void uRecordDataSource::Select_DeselectAll() { selected_.clear(); }

void uRecordDataSource::Select_Row(long row, bool selected) {
    auto at = std::lower_bound(selected_.begin(), selected_.end(), row);
    const bool is = at != selected_.end() && *at == row;
    if (!selected) {
        if (is) selected_.erase(at);
    } else if (!multiple_) {
        selected_.assign(1, row);
    } else if (!is) {
        selected_.insert(at, row);
    }
}

bool uRecordDataSource::Select_IsRow(long row) { return std::binary_search(selected_.begin(), selected_.end(), row); }

long uRecordDataSource::Cursor_Set(long row, long column) {
    if (row < 0 || row >= RowCount()) {
        cursor_valid_ = false;
        return -1;
    }
    row_ = row;
    column_ = column;
    cursor_valid_ = true;
    return 0;
}

long uRecordDataSource::Cursor_Get(long& row, long& column) {
    row = row_;
    column = column_;
    return cursor_valid_ ? 0 : -1;
}

long uRecordDataSource::Cursor_Next(uint32_t direction) {
    if (!cursor_valid_) return -1;
    return Do_CursorNext(direction, row_, column_, RowCount(), ColCount());
}

yRecord* uRecordDataSource::cursor_row() const {
    if (!cursor_valid_ || row_ < 0 || row_ >= long(index_.size())) return nullptr;
    return index_[size_t(row_)];
}

const char* uRecordDataSource::Cursor_GetString(uint32_t data_id, const char* def) {
    yRecord* row = cursor_row();
    if (!row) return "";
    const char* text = row->AsCString(data_id, def);
    if (!text) return nullptr;
    const char* shown = uPatois::Default()->Lookup(text);
    text_ = shown ? shown : text;
    return text_.CString();
}

bool uRecordDataSource::Cursor_GetCheckbox(uint32_t data_id, bool def) {
    yRecord* row = cursor_row();
    return row ? row->AsBool(data_id, def) : def;
}

void uRecordDataSource::Cursor_SetCheckbox(uint32_t data_id, bool value) {
    if (yRecord* row = cursor_row()) row->SetBool(data_id, value, 0);
}

grPicture* uRecordDataSource::Cursor_GetPictureBegin(uint32_t, grPicture*, void** token) {
    if (token) *token = nullptr;
    return nullptr;
}

// ---- uGridColumnRecord ----

void uGridColumnRecord::SetColumnTitle(yRecord& column, const char* title) { column.SetCString('titl', title, 0); }
const char* uGridColumnRecord::GetColumnTitle(const yRecord& column, const char* def) {
    return column.AsCString('titl', def);
}

void uGridColumnRecord::SetColumnWidth(yRecord& column, int32_t width) { column.SetInt32('wdth', width, 0); }
int32_t uGridColumnRecord::GetColumnWidth(const yRecord& column, int32_t def) { return column.AsInt32('wdth', def); }

void uGridColumnRecord::SetColumnType(yRecord& column, uint32_t type) { column.Set4CCCC('type', type, 0); }
uint32_t uGridColumnRecord::GetColumnType(const yRecord& column, uint32_t def) {
    uint32_t type = column.As4CCCC('type', def);
    return type == kCheckbox || type == kText ? type : def;
}

void uGridColumnRecord::SetDataID(yRecord& column, uint32_t data_id) { column.Set4CCCC("data_id", data_id, 0); }
uint32_t uGridColumnRecord::GetDataID(const yRecord& column, uint32_t def) { return column.As4CCCC("data_id", def); }

void uGridColumnRecord::SetColumnDrawCell(yRecord& column, const char* name) {
    column.SetCString("draw_cell", name, 0);
}
const char* uGridColumnRecord::GetColumnDrawCell(const yRecord& column, const char* def) {
    return column.AsCString("draw_cell", def);
}

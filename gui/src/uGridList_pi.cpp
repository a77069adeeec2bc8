/*
 * Keeps the column records of a list and one cell drawer for each column, and finds the row height
 * from the tallest drawer. Initialize supplies the manager and makes the shared background;
 * drawcell_load then brings the drawers and the height up to date and has to run before a paint
 * uses them. The checkbox methods reach the source through a column's data id, under the source's
 * own lock. The two static methods work on a view whose exact type the caller does not know.
 */
#include "uGridList_pi.h"

#include "uwGridList_XI.h"

#include "uGridDataSource.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "uPurse.h"

#include <algorithm>

uGridList_pi::uGridList_pi(uPurse& purse, const yRecord& element) : uView(purse, element) {
    if (const yRecord* columns = const_cast<yRecord&>(element).FindChildByStrVariable('xTag', "columns", false, 1, 1))
        columns_.Copy(*columns, true, false);
    SetInt32('selC', 0, 2);
}

uGridList_pi::~uGridList_pi() {
    // The drawers hold a pointer to the background, so they go before it.
    free_drawers();
    delete draw_back_;
}

void uGridList_pi::free_drawers() {
    for (uGridDrawCell* d : drawers_) delete d;
    // The emptied list no longer matches the column count, which makes the next drawcell_load
    // build new drawers.
    drawers_.clear();
}

void uGridList_pi::Initialize(uGridDrawCellManager* manager) {
    manager_ = manager;
    // The background is made once; a later call changes the manager but keeps the background that
    // drawers may already hold.
    if (manager_ && !draw_back_)
        draw_back_ = manager_->NewDrawBack(AsCString("background", "uGridDrawBack_Plain"), *this, Purse());
}

void uGridList_pi::SetDataSource(uGridDataSource* source) { source_ = source; }

void uGridList_pi::SetColumnInfo(const yRecord& columns) {
    columns_.Copy(columns, true, false);
    columns_changed();
}

// Null for a column outside the list; column_type and column_data_id turn that into text and 0.
const yRecord* uGridList_pi::Column(long column) const {
    if (column < 0 || column >= ColumnCount()) return nullptr;
    return columns_.Child(static_cast<unsigned long>(column));
}

uGridDrawCell* uGridList_pi::drawcell_for_column(long column) {
    if (column < 0 || column >= long(drawers_.size())) return nullptr;
    return drawers_[size_t(column)];
}

uint32_t uGridList_pi::column_type(long column) {
    const yRecord* c = Column(column);
    return c ? uGridColumnRecord::GetColumnType(*c, uGridColumnRecord::kText) : uGridColumnRecord::kText;
}

uint32_t uGridList_pi::column_data_id(long column) {
    const yRecord* c = Column(column);
    return c ? uGridColumnRecord::GetDataID(*c, 0) : 0;
}

// Can be called before every paint: drawers are rebuilt only when their number differs from the
// column count, and layout work follows only when the height changes.
long uGridList_pi::drawcell_load(uOSData*) {
    if (!manager_) return -1;
    long count = ColumnCount();
    if (long(drawers_.size()) != count) {
        free_drawers();
        for (long i = 0; i < count; ++i) {
            const yRecord& c = *Column(i);
            uGridDrawCell* d =
                manager_->NewDrawCell(uGridColumnRecord::GetColumnDrawCell(c, "uGridDrawCell_Text"), c, Purse());
            if (d) d->SetBackground(draw_back_);
            // A drawer that could not be made is still stored as null, so that position and column
            // number stay equal.
            drawers_.push_back(d);
        }
    }
    long tallest = 0;
    if (source_) {
        source_->LockRead();
        for (uGridDrawCell* d : drawers_) {
            long w = 0, h = 0;
            // The tallest drawer decides: heights of 18, 24 and 20 give 24. If none reports a
            // height, the old row height stays.
            if (d && d->CellSize(source_, &w, &h) == 0) tallest = std::max(tallest, h);
        }
        source_->UnlockRead();
    }
    if (tallest != 0 && tallest != row_height_) {
        row_height_ = tallest;
        set_row_height(tallest);
        // With 'RwHt' set the new height is also stored in the view and the layout is run again;
        // otherwise only set_row_height hears of it.
        if (AsBool('RwHt', false)) {
            force_row_height(tallest);
            SetInt32('hght', int32_t(tallest), 2);
            compute_min_max();
            ForceReLayout(0, 0);
        }
    }
    return 0;
}

long uGridList_pi::set_checkbox_column(long row, long column, bool value) {
    uint32_t id = column_data_id(column);
    if (id == 0 || !source_) return -1;
    // One write lock spans placing the cursor and writing, so no other writer can move the cursor
    // between the two.
    source_->LockWrite();
    long result = source_->Cursor_Set(row, column);
    if (result == 0) source_->Cursor_SetCheckbox(id, value);
    source_->UnlockWrite();
    return result;
}

// False also stands for a missing source, a column without a data id and a cell the cursor cannot
// reach.
bool uGridList_pi::get_checkbox_column(long row, long column) {
    uint32_t id = column_data_id(column);
    if (id == 0 || !source_) return false;
    source_->LockRead();
    bool value = source_->Cursor_Set(row, column) == 0 && source_->Cursor_GetCheckbox(id, false);
    source_->UnlockRead();
    return value;
}

void uGridList_pi::AttachSource(uView* view, uPurse& purse, uGridDataSource* source) {
    if (!view) return;
    void* out = nullptr;
    if (view->QueryInterface(uwGridList_XI::XID(), &out) == 0 && out) {
        auto* grid = static_cast<uwGridList_XI*>(out);
        grid->Attach(&purse, source);
        grid->Redraw();
        // QueryInterface returned a reference of its own, which has to be given back here.
        grid->Release();
    } else if (auto* grid = dynamic_cast<uGridList_pi*>(view)) {
        grid->SetDataSource(source);
    }
}

void uGridList_pi::Redraw(uView* view) {
    void* out = nullptr;
    if (!view || view->QueryInterface(uwGridList_XI::XID(), &out) != 0 || !out) return;
    auto* grid = static_cast<uwGridList_XI*>(out);
    grid->Redraw();
    grid->Release();
}

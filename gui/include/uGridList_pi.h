// uGridList_pi: a view that shows a data source's rows with columns described by column records
// (uGridColumnRecord), one cell drawer per column on one background drawer. The native widget (a
// plug-in's "uGridList") completes the pure slots and takes input.
//
// Threads and locks: under the view table's lock like every view; reads of the source inside its
// LockRead, check-box writes inside its LockWrite. The source is borrowed.
#pragma once
#include <vector>

#include "uView.h"

class uGridDataSource;
class uGridDrawBack;
class uGridDrawCell;
class uGridDrawCellManager;

class uGridList_pi : public uView {
public:
    // Copies the element's "/columns" child; 'selC' = 0.
    uGridList_pi(uPurse& purse, const yRecord& element);
    ~uGridList_pi() override;

    // Stores the registry and makes the background ("background", default "uGridDrawBack_Plain").
    void Initialize(uGridDrawCellManager* manager);
    void SetDataSource(uGridDataSource* source);
    uGridDataSource* DataSource() const { return source_; }

    // Replaces the column records with a copy and tells the widget.
    void SetColumnInfo(const yRecord& columns);
    const yRecord& Columns() const { return columns_; }
    long ColumnCount() const { return long(columns_.ChildCount()); }
    const yRecord* Column(long column) const;

    uGridDrawCell* drawcell_for_column(long column);
    // 'cbox' or 'text'.
    uint32_t column_type(long column);
    uint32_t column_data_id(long column);
    uGridDrawBack* GetDrawBack() { return draw_back_; }
    // Makes the drawers again when their count differs from the columns'; the tallest cell becomes
    // the row height (when not 0); with 'RwHt' the view takes that height and the tree is laid out
    // again. 0; -1 without a registry.
    long drawcell_load(uOSData* os);
    long RowHeight() const { return row_height_; }
    // Through the column's "data_id": nothing (-1), or false, when it has none.
    long set_checkbox_column(long row, long column, bool value);
    bool get_checkbox_column(long row, long column);

    // For windows holding a list grid view: attaches the source through the widget's
    // "uwGridList_XI" when the view answers it (drawers from the purse), else on the view alone;
    // Redraw has the widget load its drawers again and repaint. Under the view table's lock.
    static void AttachSource(uView* view, uPurse& purse, uGridDataSource* source);
    static void Redraw(uView* view);

protected:
    // The widget is told that the columns changed.
    virtual void columns_changed() = 0;
    virtual void set_row_height(long height) = 0;
    // Forcing the row height: nothing in the base.
    virtual void force_row_height(long height) {}

private:
    void free_drawers();

    uGridDataSource* source_ = nullptr;
    yRecord columns_;
    uGridDrawCellManager* manager_ = nullptr;
    std::vector<uGridDrawCell*> drawers_;
    uGridDrawBack* draw_back_ = nullptr;
    long row_height_ = 0;
};

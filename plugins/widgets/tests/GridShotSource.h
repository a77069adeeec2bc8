// A grid data source for drag and drop tests: drags its selected row as a "shot" record, takes drops
// (the dropped row's name; a copy under Control) and offers a context menu of two commands.
#pragma once
#include <string>
#include <vector>

#include "nws.h"
#include "uDragRecord.h"
#include "uGridDataSource.h"
#include "yRecord.h"

// Drag_Begin packs the selected row's name into a record and Drag_Drop unpacks it at the target.
// The dropped and ended lists keep the results in order, for a test to compare after the gesture.
class ShotSource : public uRecordDataSource {
public:
    long Drag_Begin(long view_id, const yPoint& pt, yPoint* offset, yRecord** record, grPicture** picture) override {
        uRecordDataSource::Drag_Begin(view_id, pt, offset, record, picture);
        long row = -1;
        // Stops at the first selected row, so a selection of several rows drags just the topmost.
        // With none selected, row stays -1 and the drag is refused.
        for (long r = 0; r < RowCount() && row < 0; ++r)
            if (Select_IsRow(r)) row = r;
        if (row < 0 || Cursor_Set(row, 0) != 0) return -1;
        yRecord shot("shot");
        shot.SetCString('name', Cursor_GetString('name', ""), 0);
        // Kept in a member because the caller receives a pointer to it that must outlive this
        // call. The next drag overwrites it.
        dragged_ = yRecord("drag");
        uDragRecord::SetRecord(dragged_, shot);
        *record = &dragged_;
        return 0;
    }
    long Drag_End(long view_id, yRecord* record, grPicture* picture, u_drag_action action) override {
        ended.push_back(action);
        return uRecordDataSource::Drag_End(view_id, record, picture, action);
    }
    // The keys are read afresh on entry, on each move and at the drop, so pressing Control midway
    // turns a move into a copy.
    long Drag_Enter(long, yRecord*, u_drag_action* action, const yPoint&, long keys, bool&) override {
        *action = keys & nws::kMkControl ? u_drag_copy : u_drag_move;
        return *action;
    }
    long Drag_Over(long, yRecord*, u_drag_action* action, const yPoint&, long keys, bool&) override {
        *action = keys & nws::kMkControl ? u_drag_copy : u_drag_move;
        return *action;
    }
    long Drag_Drop(long, yRecord* drag, u_drag_action*, const yPoint&, long keys, long) override {
        yRecord* shot = drag ? uDragRecord::GetRecord(*drag, nullptr) : nullptr;
        // A drop without a readable record still adds an entry, "?", so the count of drops stays
        // right.
        dropped.push_back(shot ? shot->AsCString('name', "?") : "?");
        return keys & nws::kMkControl ? 1 : 2;
    }
    long Cursor_GetContextMenu(yRecord& menu) override {
        // Clearing with_menu makes the source report failure and leave the menu untouched.
        if (!with_menu) return -1;
        for (const char* command : {"cmd_open_media_file", "cmd_reveal_file"}) {
            auto* item = new yRecord("item");
            item->SetCString('titl', command);
            item->SetCString('cmd.', command);
            menu.AddChild(item);
        }
        return 0;
    }
    bool with_menu = true;
    std::vector<std::string> dropped;
    std::vector<u_drag_action> ended;

private:
    yRecord dragged_;
};

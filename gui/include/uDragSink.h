// View-side drag interfaces (grid data sources implement them) and drag actions.
#pragma once
#include "yRect.h"

class yRecord;
class grPicture;

enum u_drag_action : long { u_drag_none = 0, u_drag_copy = 1, u_drag_move = 2 };

class uDragSink {
public:
    virtual ~uDragSink() = default;
    virtual long Drag_Enter(long view_id, yRecord* drag, u_drag_action* action, const yPoint& pt, long keys,
                            bool& invalidate) = 0;
    virtual long Drag_Over(long view_id, yRecord* drag, u_drag_action* action, const yPoint& pt, long keys,
                           bool& invalidate) = 0;
    virtual long Drag_Leave(long view_id, yRecord* drag, const yPoint& pt, long keys) = 0;
    virtual long Drag_Drop(long view_id, yRecord* drag, u_drag_action* action, const yPoint& pt, long keys,
                           long extra) = 0;
};

class uDragSource {
public:
    virtual ~uDragSource() = default;
    // Gives the drag record (and optionally a picture) for a drag from pt; offset is where the
    // press lies in the picture. The record and picture stay the source's; Drag_End gets them back.
    virtual long Drag_Begin(long view_id, const yPoint& pt, yPoint* offset, yRecord** record, grPicture** picture) = 0;
    virtual long Drag_End(long view_id, yRecord* record, grPicture* picture, u_drag_action action) = 0;
};

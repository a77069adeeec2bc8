// Drop targets of the framework's windows. uDragSinkHelper is a window's drop target: it turns a
// dropped payload into a drag record and hands the drag to uDragSinkHelper_api with client points.
// Dropped content is outside input: at most 1,000 files, 1 MiB of record XML or text, XML depth
// bounded by the reader. Main thread.
#pragma once
#include "nws.h"
#include "uDragSink.h"
#include "yRect.h"

class yRecord;

class uDragSinkHelper_api {
public:
    virtual ~uDragSinkHelper_api() = default;
    virtual long DragEnter(yRecord* drag, const yPoint& pt, u_drag_action* effect, bool& repaint) = 0;
    virtual long DragOver(yRecord* drag, long keys, const yPoint& pt, u_drag_action* effect, bool& repaint) = 0;
    virtual void DragLeave(yRecord* drag, bool& repaint) = 0;
    virtual long DragDrop(yRecord* drag, long keys, const yPoint& pt, u_drag_action* effect, bool& repaint) = 0;
};

class uDragSinkHelper : public nws::DropTarget {
public:
    uDragSinkHelper();
    ~uDragSinkHelper() override;
    // Revokes any drop target of the window and registers this one.
    long Register(uDragSinkHelper_api* api, nws::Hwnd hwnd);
    void Unregister();
    long AddRef();
    long Release();   // deletes at 0

    bool Enter(const nws::DragPayload&, uint32_t keys, nws::Point client, nws::Effect& effect) override;
    bool Over(const nws::DragPayload&, uint32_t keys, nws::Point client, nws::Effect& effect) override;
    void Leave(const nws::DragPayload&) override;
    bool Drop(const nws::DragPayload&, uint32_t keys, nws::Point client, nws::Effect& effect) override;

    // The drag record of a payload (bounded as above). 0, or -1 when nothing usable was in it.
    static long RecordFromPayload(const nws::DragPayload& payload, yRecord& out);

private:
    void repaint(bool asked, nws::Point client);
    uDragSinkHelper_api* api_ = nullptr;
    long refs_ = 1;
    yRecord* drag_ = nullptr;
    nws::Hwnd hwnd_ = 0;
    nws::Hwnd repaint_window_ = 0;
};

class uDragSourceHelper {
public:
    // Runs the drag loop with the record's content (every file, the record as XML, the text), the
    // picture (hot spot (20, 20) unless given); copy and move allowed.
    static u_drag_action DoDrag(const yRecord& drag, grPicture* picture, const yPoint* hot_spot);
    // The payload a drag record offers.
    static void PayloadFromRecord(const yRecord& drag, nws::DragPayload& out);
};

// uSashData: the shared table "windowsash", one record per sash. Sashes write their requests into
// their record (title, size limits, timers, commands, close, snapshot); the window manager's
// observer carries them out on the main thread.
//
// Threads: any thread. Setters take the table's write lock, getters its read lock, each inside
// the call. Every operation answers 0, or -1 (nothing changed) for an unknown record id.
// Lock order: a view table's lock, then this table's, then the observer queues.
#pragma once
#include <cstdint>

#include "yRect.h"
#include "yString.h"
#include "yTable.h"

class uSashData {
public:
    // Variables of a sash record.
    static constexpr uint32_t kWindowID = 'wnID', kTitle = 'titl', kMinMax = 'mima', kNoResize = 'No+-',
                              kResizeBy = 'szby', kTicker = 'TMms', kOneShot = 'ONEm', kCommand = 'cmd.',
                              kClosed = 'clos', kTriggerClose = 'tgCl', kCanClose = 'clok', kSnapshot = 'snap';
    static constexpr const char* kFilename = "filename";
    static constexpr const char* kIsWindow = "is_window";

    uSashData();
    ~uSashData();
    uSashData(const uSashData&) = delete;
    uSashData& operator=(const uSashData&) = delete;

    yTable& Table() { return table_; }

    // Every variable of every record.
    long Observe(long observer_id);
    // A new record; its record id (-1 when the table refuses it).
    long AddSash();
    long RemoveSash(long id);
    // The first record at any depth whose 'wnID' is window_id.
    long RemoveSashByWindowID(long window_id);

    long Close(long id);
    // Clears 'tgCl', then sets 'clok'.
    long CanClose(long id, bool can_close);
    long TriggerClose(long id);
    long SetWindowID(long id, long window_id);
    long GetWindowID(long id, long& window_id);
    long SetTitle(long id, const char* title);
    long GetTitle(long id, yString& title);
    long SetMinMax(long id, const yRect& min_max);
    long GetMinMax(long id, yRect& min_max);
    long SetDisableResize(long id, bool disable);
    long GetDisableResize(long id, bool& disable);
    long SetResizeByRequest(long id, const yRect& by);
    long GetResizeByRequest(long id, yRect& by);
    long SetTicker(long id, long milliseconds);
    long GetTicker(long id, long& milliseconds);
    long SetOneShotTimer(long id, long milliseconds);
    long GetOneShotTimer(long id, long& milliseconds);
    long TriggerCommand(long id, const char* command);
    // "filename", "is_window" and 'snap' under one notification.
    long TriggerSnapshot(long id, const yRect& rect, const char* filename, bool is_window);

private:
    template <class F> long write(long id, F&& change);
    template <class F> long read(long id, F&& look);

    yTable table_;
};

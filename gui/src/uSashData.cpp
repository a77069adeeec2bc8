/*
 * Keeps the state of window sashes as records in a table, so that code holding only a record ID
 * can change or read a sash. Setters pass a lambda to write and getters pass one to read; these
 * two handle locking, lookup and the 0 or -1 result. An ID comes from AddSash and stops being
 * usable once its record is removed.
 */
#include "uSashData.h"

uSashData::uSashData() : table_("windowsash", 0) {}
uSashData::~uSashData() = default;

// The change runs under the write lock. A failed lock, an unknown ID and the parentless root all
// give -1 without calling it, and the unlock happens whether or not a record was found.
template <class F> long uSashData::write(long id, F&& change) {
    if (table_.LockWrite() != 0) return -1;
    yRecord* r = table_.GetRecord(id);
    const bool known = r && r->Parent();   // the root is no sash
    if (known) change(*r);
    table_.UnlockWrite();
    return known ? 0 : -1;
}

template <class F> long uSashData::read(long id, F&& look) {
    if (table_.LockRead() != 0) return -1;
    yRecord* r = table_.GetRecord(id);
    const bool known = r && r->Parent();
    if (known) look(*r);
    table_.UnlockRead();
    return known ? 0 : -1;
}

long uSashData::Observe(long observer_id) { return table_.Observe(observer_id, -1, yTable::kAny); }

long uSashData::AddSash() {
    auto* r = new yRecord();
    long id = table_.InsertRecord(r);
    // The record belongs to the table once inserted; on a negative ID it is still ours and must be
    // freed here.
    if (id < 0) delete r;
    return id;
}

long uSashData::RemoveSash(long id) {
    // An empty read serves as an existence test, which also keeps the root from being removed.
    if (read(id, [](yRecord&) {}) != 0) return -1;
    return table_.RemoveRecord(id);
}

long uSashData::RemoveSashByWindowID(long window_id) {
    // One write lock spans search and removal, so the record found cannot change in between. At
    // most one record goes per call.
    if (table_.LockWrite() != 0) return -1;
    yRecord* root = table_.GetRecord(table_.RootID());
    yRecord* r = root ? root->FindChildByInt32Variable(kWindowID, int32_t(window_id), false, ~0ul) : nullptr;
    long result = r ? table_.RemoveRecord(r->RecordID()) : -1;
    table_.UnlockWrite();
    return result;
}

long uSashData::Close(long id) {
    return write(id, [](yRecord& r) { r.SetBool(kClosed, true, 1); });
}
long uSashData::CanClose(long id, bool can_close) {
    return write(id, [&](yRecord& r) {
        // The pending request is cleared in the same locked write that stores the answer, so a
        // reader never sees one without the other.
        r.SetBool(kTriggerClose, false);
        r.SetBool(kCanClose, can_close, 1);
    });
}
long uSashData::TriggerClose(long id) {
    return write(id, [](yRecord& r) { r.SetBool(kTriggerClose, true); });
}
long uSashData::SetWindowID(long id, long window_id) {
    return write(id, [&](yRecord& r) { r.SetInt32(kWindowID, int32_t(window_id)); });
}
long uSashData::GetWindowID(long id, long& window_id) {
    // On failure the output keeps its old value; 0 means the sash exists but has no window ID yet.
    return read(id, [&](yRecord& r) { window_id = r.AsInt32(kWindowID, 0); });
}
long uSashData::SetTitle(long id, const char* title) {
    return write(id, [&](yRecord& r) { r.SetCString(kTitle, title ? title : ""); });
}
long uSashData::GetTitle(long id, yString& title) {
    return read(id, [&](yRecord& r) { title = r.AsCString(kTitle, ""); });
}
long uSashData::SetMinMax(long id, const yRect& min_max) {
    return write(id, [&](yRecord& r) { r.SetRect(kMinMax, min_max); });
}
long uSashData::GetMinMax(long id, yRect& min_max) {
    return read(id, [&](yRecord& r) { min_max = r.AsRect(kMinMax); });
}
long uSashData::SetDisableResize(long id, bool disable) {
    return write(id, [&](yRecord& r) { r.SetBool(kNoResize, disable); });
}
long uSashData::GetDisableResize(long id, bool& disable) {
    return read(id, [&](yRecord& r) { disable = r.AsBool(kNoResize, false); });
}
long uSashData::SetResizeByRequest(long id, const yRect& by) {
    return write(id, [&](yRecord& r) { r.SetRect(kResizeBy, by, 1); });
}
long uSashData::GetResizeByRequest(long id, yRect& by) {
    return read(id, [&](yRecord& r) { by = r.AsRect(kResizeBy); });
}
long uSashData::SetTicker(long id, long milliseconds) {
    return write(id, [&](yRecord& r) { r.SetInt32(kTicker, int32_t(milliseconds), 1); });
}
long uSashData::GetTicker(long id, long& milliseconds) {
    return read(id, [&](yRecord& r) { milliseconds = r.AsInt32(kTicker, 0); });
}
long uSashData::SetOneShotTimer(long id, long milliseconds) {
    return write(id, [&](yRecord& r) { r.SetInt32(kOneShot, int32_t(milliseconds), 1); });
}
long uSashData::GetOneShotTimer(long id, long& milliseconds) {
    return read(id, [&](yRecord& r) { milliseconds = r.AsInt32(kOneShot, 0); });
}
long uSashData::TriggerCommand(long id, const char* command) {
    return write(id, [&](yRecord& r) { r.SetCString(kCommand, command ? command : "", 1); });
}
long uSashData::TriggerSnapshot(long id, const yRect& rect, const char* filename, bool is_window) {
    return write(id, [&](yRecord& r) {
        // Notifications are held back until all three values are in place, so an observer is not
        // told of a rectangle whose filename is still the previous one.
        r.SuspendNotifications();
        r.SetCString(kFilename, filename ? filename : "", 1);
        r.SetBool(kIsWindow, is_window, 1);
        r.SetRect(kSnapshot, rect, 1);
        r.ResumeNotifications();
    });
}

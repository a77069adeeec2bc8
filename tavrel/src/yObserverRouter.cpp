/*
 * Keeps a list of handlers filtered by message kind, table, record and variable, and passes a
 * message to those whose filters fit. An entry holds one reference to its handler until it is
 * removed or the router is destroyed. The list is guarded by entries_lock_, which is let go before
 * a handler is called or released, since that code may come back into the router. HandleMessage
 * therefore works on a referenced snapshot, and falls back to handle_Default when no handler
 * reports the message as handled.
 */
#include "yObserverRouter.h"

#include <algorithm>

#include "yRecord.h"
#include "yTable.h"

long yObserverRouterBase::Release()
{
    // fetch_sub returns the count before the subtraction, so the remaining count is one less. The
    // acquire-release order lets the thread that deletes see what other threads wrote before they
    // gave up their references.
    long count = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0)
        delete this;
    return count;
}

yObserverRouter::~yObserverRouter()
{
    std::vector<Entry> entries;
    {
        std::lock_guard<std::mutex> hold(entries_lock_);
        entries.swap(entries_);
    }
    for (Entry& e : entries)
        e.handler->Release();
}

bool yObserverRouter::handle_Default(uint32_t, yRecord*, yRecord*, yRecord*)
{
    return false;
}

void yObserverRouter::AddHandler(yObserverRouterBase* handler, uint32_t what, long table_id, long record_id,
                                 uint32_t variable_id)
{
    if (!handler)
        return;
    std::lock_guard<std::mutex> hold(entries_lock_);
    // There is no AddRef here: the entry takes over a reference from the caller. Equal entries are
    // not merged, so each needs a reference of its own.
    entries_.push_back(Entry{handler, what, (int32_t)table_id, (int32_t)record_id, variable_id});
}

long yObserverRouter::HandlerCount() const
{
    std::lock_guard<std::mutex> hold(entries_lock_);
    return (long)entries_.size();
}

void yObserverRouter::RemoveHandler(yObserverRouterBase* handler, uint32_t what, long table_id, long record_id,
                                    uint32_t variable_id)
{
    const Entry wanted{handler, what, (int32_t)table_id, (int32_t)record_id, variable_id};
    {
        std::lock_guard<std::mutex> hold(entries_lock_);
        // Only the first equal entry goes, and with no match nothing is released.
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return same(e, wanted); });
        if (it == entries_.end())
            return;
        entries_.erase(it);
    }
    handler->Release();
}

void yObserverRouter::RemoveHandlerByRecord(long table_id, long record_id)
{
    std::vector<yObserverRouterBase*> released;
    {
        std::lock_guard<std::mutex> hold(entries_lock_);
        auto keep = std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
            if (e.table_id == (int32_t)table_id && e.record_id == (int32_t)record_id) {
                // One push per removed entry, so a handler listed twice for the record is released
                // twice.
                released.push_back(e.handler);
                return true;
            }
            return false;
        });
        entries_.erase(keep, entries_.end());
    }
    for (yObserverRouterBase* h : released)
        h->Release();
}

void yObserverRouter::HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values)
{
    const int32_t table_id = message ? message->AsInt32(kMsgTableID, 0) : 0;
    const int32_t record_id = message ? (int32_t)yTable::Msg_RecordID(message) : 0;
    bool handled = false;
    std::vector<yObserverRouterBase*> called;
    // A handler may add or remove entries while it runs: walk a snapshot that holds a reference
    // to every handler in it, and skip entries removed meanwhile.
    std::vector<Entry> entries;
    {
        std::lock_guard<std::mutex> hold(entries_lock_);
        entries = entries_;
        for (const Entry& e : entries)
            e.handler->AddRef();
    }
    for (const Entry& e : entries) {
        if (e.what != kAny && e.what != what)
            continue;
        if (e.table_id != (int32_t)kAny && e.table_id != table_id)
            continue;
        if (e.record_id != (int32_t)kAny && e.record_id != record_id)
            continue;
        if (e.variable_id != kAny && !(new_values && new_values->ExistsID(e.variable_id)) &&
            !(old_values && old_values->ExistsID(e.variable_id)))
            continue;
        // A handler with several fitting entries is called once per message, through the first of
        // them that is still registered.
        if (std::find(called.begin(), called.end(), e.handler) != called.end())
            continue;
        {
            // The lock covers only this lookup, because the mutex is not recursive and Handle may
            // call AddHandler or RemoveHandler.
            std::lock_guard<std::mutex> hold(entries_lock_);
            if (std::find_if(entries_.begin(), entries_.end(), [&](const Entry& x) { return same(x, e); }) == entries_.end())
                continue;
        }
        called.push_back(e.handler);
        if (e.handler->Handle(what, message, new_values, old_values))
            handled = true;
    }
    for (const Entry& e : entries)
        e.handler->Release();
    if (!handled)
        handle_Default(what, message, new_values, old_values);
}

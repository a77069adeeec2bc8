// An observer that passes each message to the handler objects registered with it, chosen by the
// message's kind, table, record and variable.
//
// Threads: a router runs on its handler's delivery thread like any observer; entries are added
// and removed on that thread (or before the router is added to its handler). No lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "yObserver.h"

// A handler object registered with routers; reference counted (1 at construction).
class yObserverRouterBase {
public:
    yObserverRouterBase() = default;
    yObserverRouterBase(const yObserverRouterBase&) = delete;
    yObserverRouterBase& operator=(const yObserverRouterBase&) = delete;

    // True when the handler handled the message.
    virtual bool Handle(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) = 0;
    virtual ~yObserverRouterBase() {}

    long AddRef() { return refs_.fetch_add(1, std::memory_order_acq_rel) + 1; }
    // At 0 the object deletes itself.
    long Release();

private:
    std::atomic<int32_t> refs_{1};
};

class yObserverRouter : public yObserver {
public:
    // Wildcard for what, table, record and variable: all bits set.
    static constexpr uint32_t kAny = 0xFFFFFFFFu;

    yObserverRouter() = default;
    // Releases every entry's handler once.
    ~yObserverRouter() override;

    void HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    // Called when no handler took a message; false in the base.
    virtual bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

    // Appends an entry; the router takes over one reference the caller holds.
    void AddHandler(yObserverRouterBase* handler, uint32_t what, long table_id, long record_id, uint32_t variable_id);
    // Removes the first entry equal in all five fields and releases its handler once.
    void RemoveHandler(yObserverRouterBase* handler, uint32_t what, long table_id, long record_id, uint32_t variable_id);
    // Removes every entry with exactly that table id and record id, releasing each handler once.
    void RemoveHandlerByRecord(long table_id, long record_id);

    long HandlerCount() const;

private:
    struct Entry {
        yObserverRouterBase* handler;
        uint32_t what;
        int32_t table_id;
        int32_t record_id;
        uint32_t variable_id;
    };
    static bool same(const Entry& a, const Entry& b)
    {
        return a.handler == b.handler && a.what == b.what && a.table_id == b.table_id && a.record_id == b.record_id &&
               a.variable_id == b.variable_id;
    }
    // Leaf lock of the entries: a window registers handlers on the thread that embeds its glass while
    // its handler thread may already route messages. Never held while a handler runs.
    mutable std::mutex entries_lock_;
    std::vector<Entry> entries_;
};

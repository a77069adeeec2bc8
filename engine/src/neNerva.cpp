/*
 * Counts nested usage per thread plus the number of threads whose depth is above zero, and wraps
 * QueryInterface so that success means a non-null result.
 */
#include "neNerva.h"

#include <atomic>

#include "yTrace.h"

namespace {
thread_local long t_depth = 0;
std::atomic<long> g_threads{0};
}  // namespace

void neNerva::BeginThreadUsage() {
    // Only the outermost begin counts the thread: three nested begins add 1, not 3.
    if (t_depth++ == 0)
        g_threads.fetch_add(1, std::memory_order_relaxed);
}

void neNerva::EndThreadUsage() {
    if (t_depth <= 0) {
        yTraceNote("neNerva::EndThreadUsage -- no BeginThreadUsage on this thread\n");
        return;
    }
    if (--t_depth == 0)
        g_threads.fetch_sub(1, std::memory_order_relaxed);
}

long neNerva::ThreadUsageDepth() { return t_depth; }
long neNerva::ThreadsInUse() { return g_threads.load(std::memory_order_relaxed); }

long neNerva::QueryInterface(xIUnknown* object, const char* name, void** out) {
    if (out)
        *out = nullptr;
    if (!object || !name || !out)
        return -1;
    return object->QueryInterface(name, out) == 0 && *out ? 0 : -1;
}

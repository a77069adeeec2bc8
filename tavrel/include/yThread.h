// Threads started at one of six priorities, thread-local slots and microsecond sleeps.
//
// Thread-local slots: at most 31 reserved slots, kind 'aray' (a growable array of 32-bit integers
// per thread) or 'clas' (one yThreadTLS object per thread, owned by the slot). A thread's data is
// released by TLS_ThreadEnd, which every thread started by Factory runs at its end; threads started
// any other way (engine, library threads) have theirs released at thread exit all the same.
// Slots are never given back during the process.
#pragma once
#include <cstdint>

// The body of a thread: Main (0, null) runs once on the new thread; its result is the exit code.
class yThreadMain {
public:
    virtual ~yThreadMain() = default;
    virtual long Main(long argc, const char** argv) = 0;
};

// Base of per-thread objects kept in a class slot; deleted when their thread ends.
class yThreadTLS {
public:
    virtual ~yThreadTLS() = default;
};

class yThread {
public:
    enum : char {
        kDeleteMain = 1,     // delete the body when Main has returned
        kDeleteSelf = 2,     // the thread deletes its yThread after Main (the caller must not touch it)
        kWaitForStart = 4,   // Factory returns only once the new thread runs
    };

    // Starts a thread running main->Main (0, null). Priority 1 time-critical ... 6 lowest, anything
    // else normal (4); priorities are best effort (one the process may not set is left at normal).
    // 1 to 3 also take a round-robin real-time policy where the process may, until the thread keeps
    // a core busy (more than half of it over a quarter second).
    // The name shows in /proc/self/task/*/comm (first 15 bytes). Null when nothing was started
    // (the body then stays the caller's).
    static yThread* Factory(const char* name, yThreadMain* main, char flags, char priority);

    // Closes the handle; neither waits for nor stops the thread.
    virtual ~yThread() = default;
    // The platform id (gettid) of the started thread.
    virtual long ThreadID() = 0;
    // Blocks until the thread has ended; its exit code.
    virtual long WaitForExit() = 0;

    static void Startup();
    static void Shutdown();
    static void OSThreadInit();
    static bool IsCurrentThreadMain();
    static long CurrentThreadID();

    // Sleeps microseconds / 1000 ms; below 1000 only yields.
    static void MicroSleep(unsigned long microseconds);
    // Sleeps until the microsecond clock (CLOCK_MONOTONIC, as yTime::MicroNow) reaches micro_time.
    static void MicroSleepUntil(int64_t micro_time);
    // The microsecond clock MicroSleepUntil waits on.
    static int64_t MicroClock();

    static void TLS_Startup();
    static void TLS_Shutdown();
    // -1 when 31 slots are already reserved.
    static long TLS_ReserveInt32ArraySlot();
    static long TLS_ReserveClassSlot();
    // The calling thread's array of the slot with at least wanted entries (new entries 0).
    // 0, or -1 (array null, count 0) for a bad slot or one that is not an array slot.
    static long TLS_GetInt32Array(long slot, int32_t** array, long* count, long wanted);
    static yThreadTLS* TLS_GetClass(long slot);
    // Stores the object (the slot owns it). -1 for a bad slot; when the thread already has an
    // object there, the new one is deleted at once and -1 returned.
    static long TLS_SetClass(long slot, yThreadTLS* object);
    static void TLS_ThreadEnd();
    static void TLS_ThreadBegin() {}

protected:
    yThread() = default;
    // Plain platform slots: not recorded, not cleaned at thread end.
    static long TLS_ReserveSlot();
    static void* TLS_GetData(long slot);
    static void TLS_SetData(long slot, void* value);
};

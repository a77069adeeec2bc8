#include "yThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "yCritical.h"
#include "ySignal.h"
#include "yTrace.h"

namespace {

std::atomic<long> g_main_thread{0};

// ---- thread-local slots ----

constexpr int kMaxSlots = 31;
constexpr uint32_t kArray = 'aray';
constexpr uint32_t kClass = 'clas';

struct SlotEntry {
    uint32_t kind;
    pthread_key_t key;
};

// Per-thread block kept in a reserved slot.
struct TLSBlock {
    uint32_t kind;
    int32_t* array;
    int32_t count;
    yThreadTLS* object;
};

// Entries are written once, under the slot lock, before the reserved count is raised; readers
// check the count and then read the entry without the lock.
SlotEntry g_slots[kMaxSlots];
std::atomic<int32_t> g_reserved{0};
yCritical* g_slot_lock = nullptr;
std::once_flag g_slot_once;

void free_block(TLSBlock* block) {
    if (!block) return;
    if (block->kind == kArray) std::free(block->array);
    if (block->kind == kClass) delete block->object;
    delete block;
}

// Runs at exit of any thread whose data TLS_ThreadEnd has not already released.
extern "C" void slot_destructor(void* value) { free_block(static_cast<TLSBlock*>(value)); }

long reserve(uint32_t kind) {
    yThread::TLS_Startup();
    yAutoCritical hold(g_slot_lock);
    const int32_t n = g_reserved.load(std::memory_order_relaxed);
    if (n >= kMaxSlots) return -1;
    pthread_key_t key;
    if (pthread_key_create(&key, slot_destructor) != 0) {
        if (yTrace* t = yTrace::Default()) t->TraceNote("yThread::TLS_Reserve -- no platform slot left %ld\n", 0L);
        return -1;
    }
    g_slots[n] = SlotEntry{kind, key};
    g_reserved.store(n + 1, std::memory_order_release);
    return n;
}

const SlotEntry* slot_entry(long slot) {
    if (slot < 0 || slot >= g_reserved.load(std::memory_order_acquire)) return nullptr;
    return &g_slots[slot];
}

// ---- threads ----

class yThreadPosix final : public yThread {
public:
    yThreadPosix(const char* name, yThreadMain* main, char flags, char priority)
        : main_(main), flags_(flags), priority_(priority) {
        std::strncpy(name_, name ? name : "", sizeof name_ - 1);
        name_[sizeof name_ - 1] = 0;
    }

    ~yThreadPosix() override {
        if (has_handle_ && !joined_) pthread_detach(handle_);
    }

    long ThreadID() override {
        tid_.wait(0);
        return tid_.load();
    }

    long WaitForExit() override {
        std::lock_guard<std::mutex> hold(join_mutex_);
        if (has_handle_ && !joined_) {
            void* result = nullptr;
            pthread_join(handle_, &result);
            exit_code_ = static_cast<long>(reinterpret_cast<intptr_t>(result));
            joined_ = true;
        }
        finished_ = 1;
        return exit_code_;
    }

    static void* Entry(void* arg);

    yThreadMain* main_;
    char flags_;
    char priority_;
    uint8_t finished_ = 0;
    std::atomic<int32_t> tid_{0};
    ySignal* start_ = nullptr;
    pthread_t handle_{};
    bool has_handle_ = false;
    bool joined_ = false;
    long exit_code_ = 0;
    std::mutex join_mutex_;
    char name_[64];
};

// Nice values for priorities 1 (time-critical) .. 6 (lowest).
int nice_for(char priority) {
    static const int table[7] = {0, -15, -10, -5, 0, 5, 10};
    return (priority >= 1 && priority <= 6) ? table[static_cast<int>(priority)] : 0;
}

// Round-robin real-time priorities for 1 (time-critical) .. 3 (above normal); 0: the normal policy.
// A thread of one of these preempts normal threads at once when it wakes (a clock's tick, a frame
// to render), where nice values only weigh its share of the CPU.
int realtime_for(char priority) { return (priority >= 1 && priority <= 3) ? 4 - priority : 0; }

// Takes a real-time thread that keeps a core busy (more than half of it over a quarter second) back
// to the normal policy for good: one that cannot keep up (a slow machine, a sanitizer build) must
// not starve every normal thread of its core. Made once and never deleted (its thread may still
// wait at exit). Its watch allocates nothing (nor traces): threads that must not allocate while
// they run (a renderer's) may be watched.
class RealtimeWatch {
public:
    static RealtimeWatch& Get() {
        static RealtimeWatch* watch = new RealtimeWatch;
        return *watch;
    }

    void Add(pid_t tid) {
        clockid_t clock;
        if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return;
        std::lock_guard<std::mutex> hold(mutex_);
        entries_.push_back(Entry{tid, clock, cpu_ns(clock)});
        if (!started_) {
            started_ = true;
            std::thread watch([this] { Run(); });
            // Above every thread it watches (it runs for a moment a quarter second), set from here
            // before it first runs: at the normal policy the busy threads it is there to take back
            // (this one among them) would keep it from running at all.
            sched_param above{};
            above.sched_priority = realtime_for(1) + 1;
            pthread_setschedparam(watch.native_handle(), SCHED_FIFO, &above);
            watch.detach();
        }
        wake_.notify_one();
    }

    // From the thread itself before it ends (its CPU clock is read under the same lock).
    void Remove(pid_t tid) {
        std::lock_guard<std::mutex> hold(mutex_);
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.tid == tid; }),
                       entries_.end());
    }

private:
    static constexpr int64_t kWindowNs = 250000000;

    RealtimeWatch() { entries_.reserve(64); }

    struct Entry {
        pid_t tid;
        clockid_t clock;
        int64_t cpu;
    };

    static int64_t cpu_ns(clockid_t clock) {
        timespec ts{};
        clock_gettime(clock, &ts);
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

    void Run() {
        // Else it carries the name of the thread that started it.
        pthread_setname_np(pthread_self(), "realtime watch");
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            if (entries_.empty()) {
                wake_.wait(hold, [&] { return !entries_.empty(); });
                continue;
            }
            wake_.wait_for(hold, std::chrono::nanoseconds(kWindowNs));
            for (auto it = entries_.begin(); it != entries_.end();) {
                const int64_t now = cpu_ns(it->clock);
                if (now - it->cpu <= kWindowNs / 2) {
                    it->cpu = now;
                    ++it;
                    continue;
                }
                sched_param normal{};
                sched_setscheduler(it->tid, SCHED_OTHER, &normal);
                it = entries_.erase(it);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Entry> entries_;
    bool started_ = false;
};

// Sets the calling thread's priority; true when it runs under a real-time policy.
bool apply_priority(pid_t tid, char priority) {
    const int wanted = nice_for(priority);
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, tid);
    // Best effort: a raise the process may not make leaves the thread as it is. The nice value also
    // stands when a real-time policy is refused or taken back.
    if (errno != 0 || now != wanted) setpriority(PRIO_PROCESS, tid, wanted);
    sched_param param{};
    param.sched_priority = realtime_for(priority);
    // Threads started from this one (a codec's, say) begin at the normal policy.
    const int policy = param.sched_priority ? (SCHED_RR | SCHED_RESET_ON_FORK) : SCHED_OTHER;
    if (!param.sched_priority) {
        // Only a real-time policy that came from the starting thread is taken back; a batch or idle
        // policy that the whole process was given stays.
        const int current = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
        if (current != SCHED_RR && current != SCHED_FIFO) return false;
    }
    return sched_setscheduler(tid, policy, &param) == 0 && param.sched_priority != 0;
}

void* yThreadPosix::Entry(void* arg) {
    auto* self = static_cast<yThreadPosix*>(arg);
    ySignal* start = self->start_;
    self->start_ = nullptr;

    // The kernel keeps 15 bytes of a thread's name.
    char comm[16];
    const size_t n = strnlen(self->name_, sizeof comm - 1);
    std::memcpy(comm, self->name_, n);
    comm[n] = 0;
    if (comm[0]) pthread_setname_np(pthread_self(), comm);
    const pid_t tid = gettid();
    const bool realtime = apply_priority(tid, self->priority_);
    if (realtime) RealtimeWatch::Get().Add(tid);
    self->tid_.store(tid);
    self->tid_.notify_all();
    if (start) start->Signal();

    const long result = self->main_->Main(0, nullptr);
    if (realtime) RealtimeWatch::Get().Remove(tid);
    yThread::TLS_ThreadEnd();
    const char flags = self->flags_;
    if (flags & yThread::kDeleteMain) {
        delete self->main_;
        self->main_ = nullptr;
    }
    if (flags & yThread::kDeleteSelf) {
        self->finished_ = 1;
        pthread_detach(pthread_self());
        delete self;
    }
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

}  // namespace

yThread* yThread::Factory(const char* name, yThreadMain* main, char flags, char priority) {
    if (!main) return nullptr;
    ySignal* start = nullptr;
    if (flags & kWaitForStart) {
        start = ySignal::Factory();
        if (!start) return nullptr;
    }
    auto* thread = new (std::nothrow) yThreadPosix(name, main, flags, priority);
    if (!thread) {
        delete start;
        return nullptr;
    }
    thread->start_ = start;
    pthread_t handle;
    const int rc = pthread_create(&handle, nullptr, &yThreadPosix::Entry, thread);
    if (rc != 0) {
        if (yTrace* t = yTrace::Default())
            t->TraceNote("yThread::Factory -- cannot start thread %ld\n", static_cast<long>(rc));
        delete thread;
        delete start;
        return nullptr;
    }
    // With kDeleteSelf the thread may already be gone: it detaches itself.
    if (!(flags & kDeleteSelf)) {
        thread->handle_ = handle;
        thread->has_handle_ = true;
    }
    if (start) {
        start->Wait();
        delete start;
    }
    return thread;
}

void yThread::Startup() {
    OSThreadInit();
    TLS_Startup();
}

void yThread::Shutdown() { TLS_Shutdown(); }

void yThread::OSThreadInit() { g_main_thread.store(gettid()); }

bool yThread::IsCurrentThreadMain() {
    long main_id = g_main_thread.load();
    if (main_id == 0) main_id = getpid();  // not recorded yet: the process's first thread
    return CurrentThreadID() == main_id;
}

long yThread::CurrentThreadID() {
    // Cached: the readers-writer lock asks on every lock and unlock.
    static thread_local long t_id = 0;
    if (t_id == 0) t_id = gettid();
    return t_id;
}

int64_t yThread::MicroClock() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void yThread::MicroSleep(unsigned long microseconds) {
    const unsigned long ms = microseconds / 1000;
    if (ms == 0) {
        sched_yield();
        return;
    }
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void yThread::MicroSleepUntil(int64_t micro_time) {
    if (micro_time - MicroClock() <= 0) return;
    timespec until{static_cast<time_t>(micro_time / 1000000), static_cast<long>(micro_time % 1000000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void yThread::TLS_Startup() {
    std::call_once(g_slot_once, [] { g_slot_lock = yCritical::Factory(1); });
}

// Reservations and their platform slots stay for the life of the process (locks made before the
// foundation's boot or alive after its stop keep using them); only the caller's data is released.
void yThread::TLS_Shutdown() { TLS_ThreadEnd(); }

long yThread::TLS_ReserveInt32ArraySlot() { return reserve(kArray); }
long yThread::TLS_ReserveClassSlot() { return reserve(kClass); }

long yThread::TLS_GetInt32Array(long slot, int32_t** array, long* count, long wanted) {
    if (array) *array = nullptr;
    if (count) *count = 0;
    const SlotEntry* entry = slot_entry(slot);
    if (!entry || entry->kind != kArray || wanted > (1L << 26)) return -1;
    auto* block = static_cast<TLSBlock*>(pthread_getspecific(entry->key));
    if (!block) {
        block = new (std::nothrow) TLSBlock{kArray, nullptr, 0, nullptr};
        if (!block) return -1;
        pthread_setspecific(entry->key, block);
    }
    if (wanted > block->count) {
        const long grown_count = wanted * 2;
        auto* grown = static_cast<int32_t*>(std::calloc(grown_count, sizeof(int32_t)));
        if (!grown) return -1;
        if (block->count) std::memcpy(grown, block->array, block->count * sizeof(int32_t));
        std::free(block->array);
        block->array = grown;
        block->count = static_cast<int32_t>(grown_count);
    }
    if (array) *array = block->array;
    if (count) *count = block->count;
    return 0;
}

yThreadTLS* yThread::TLS_GetClass(long slot) {
    const SlotEntry* entry = slot_entry(slot);
    if (!entry || entry->kind != kClass) return nullptr;
    auto* block = static_cast<TLSBlock*>(pthread_getspecific(entry->key));
    return block ? block->object : nullptr;
}

long yThread::TLS_SetClass(long slot, yThreadTLS* object) {
    const SlotEntry* entry = slot_entry(slot);
    if (!entry || entry->kind != kClass) {
        delete object;  // the slot takes the object in every case
        return -1;
    }
    auto* block = static_cast<TLSBlock*>(pthread_getspecific(entry->key));
    if (block && block->object) {
        delete object;
        return -1;
    }
    if (!block) {
        block = new (std::nothrow) TLSBlock{kClass, nullptr, 0, nullptr};
        if (!block) {
            delete object;
            return -1;
        }
        pthread_setspecific(entry->key, block);
    }
    block->object = object;
    return 0;
}

void yThread::TLS_ThreadEnd() {
    // Class objects go first: their destructors may still take locks that use array slots.
    // A destructor that makes new data in a slot is met by the next pass.
    for (int pass = 0; pass < 4; ++pass) {
        bool found = false;
        const int32_t n = g_reserved.load(std::memory_order_acquire);
        for (uint32_t kind : {kClass, kArray}) {
            for (int32_t i = 0; i < n; ++i) {
                if (g_slots[i].kind != kind) continue;
                auto* block = static_cast<TLSBlock*>(pthread_getspecific(g_slots[i].key));
                if (!block) continue;
                pthread_setspecific(g_slots[i].key, nullptr);
                free_block(block);
                found = true;
            }
        }
        if (!found) break;
    }
}

long yThread::TLS_ReserveSlot() {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return -1;
    return static_cast<long>(key);
}

void* yThread::TLS_GetData(long slot) { return pthread_getspecific(static_cast<pthread_key_t>(slot)); }

void yThread::TLS_SetData(long slot, void* value) { pthread_setspecific(static_cast<pthread_key_t>(slot), value); }

// The process-wide boot registry. Its storage is plain static data, zero before any constructor
// runs, and checked by a magic word on every use: libraries register from static constructors in
// an order nobody controls.
#include "yBoot.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "yString.h"
#include "yTrace.h"

namespace {

constexpr uint32_t kMagic = 0x177aca34;

struct Entry {
    yBoot::Function start;
    yBoot::Function stop;
    uint32_t state;
    int32_t id;
    int32_t number;  // 0 until started
    const yBoot* owner;
    Entry* next;
};

struct Registry {
    Entry* first;
    Entry* last;
    int32_t next_number;
    int32_t startup_count;
    uint32_t magic;
};

Registry g_registry;  // zero-initialised: no constructor runs for it
// Entries Shutdown has taken out and not yet stopped, so that a library unloaded by another
// module's stop function can still stop its own module first.
std::vector<Entry*>* g_stopping;
pthread_mutex_t g_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
std::atomic<bool> g_exiting{false};
int32_t g_current_start;  // id of the module whose start function runs (0: none)

class Hold {
public:
    Hold() { pthread_mutex_lock(&g_lock); }
    ~Hold() { pthread_mutex_unlock(&g_lock); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

Registry& registry() {
    if (g_registry.magic != kMagic) {
        g_registry.first = nullptr;
        g_registry.last = nullptr;
        g_registry.next_number = 1;
        g_registry.startup_count = 0;
        g_registry.magic = kMagic;
    }
    return g_registry;
}

Entry* find(int32_t id) {
    for (Entry* e = registry().first; e; e = e->next)
        if (e->id == id) return e;
    return nullptr;
}

// A four-character code as text; codes with unprintable bytes in hexadecimal.
const char* code_text(int32_t code, char (&out)[12]) {
    if (yString::Set4CCCC(out, static_cast<uint32_t>(code)) != 0)
        std::snprintf(out, sizeof out, "0x%08x", static_cast<unsigned>(code));
    return out;
}

void start(Entry* e) {
    e->state = yBoot::kStarting;
    int32_t outer = g_current_start;
    g_current_start = e->id;
    if (e->start) e->start();
    g_current_start = outer;
    e->number = registry().next_number++;
    e->state = yBoot::kRunning;
}

void on_exit() { g_exiting.store(true); }

}  // namespace

yBoot::yBoot(Function startup, Function shutdown, long module_id) : module_id_(static_cast<int32_t>(module_id)) {
    Hold hold;
    Registry& r = registry();
    if (find(module_id_)) return;
    auto* e = new (std::nothrow) Entry{startup, shutdown, kRegistered, module_id_, 0, this, nullptr};
    if (!e) return;
    if (r.last) r.last->next = e;
    else r.first = e;
    r.last = e;
    registered_ = true;
    if (r.startup_count > 0) start(e);
}

yBoot::~yBoot() {
    if (!registered_ || g_exiting.load()) return;
    Hold hold;
    Registry& r = registry();
    Entry* previous = nullptr;
    for (Entry* e = r.first; e; previous = e, e = e->next) {
        if (e->owner != this) continue;
        if (previous) previous->next = e->next;
        else r.first = e->next;
        if (r.last == e) r.last = previous;
        Function stop = e->state == kRunning ? e->stop : nullptr;
        delete e;
        if (stop) stop();
        return;
    }
    if (g_stopping) {
        for (Entry* e : *g_stopping) {
            if (e->owner != this) continue;
            bool ran = e->number != 0;
            e->number = 0;  // Shutdown skips it and only frees it
            e->owner = nullptr;
            if (ran && e->stop) e->stop();
            return;
        }
    }
}

void yBoot::Startup() {
    Hold hold;
    Registry& r = registry();
    if (r.startup_count++ == 0) {
        static bool once = (std::atexit(on_exit), true);
        (void)once;
    }
    // Look again from the front after every start: a start function may register, start or drop
    // other modules.
    for (;;) {
        Entry* e = r.first;
        while (e && e->state != kRegistered) e = e->next;
        if (!e) break;
        start(e);
    }
}

void yBoot::Depends(long module_id, Function module_anchor) {
    if (module_anchor) module_anchor();
    Hold hold;
    Entry* e = find(static_cast<int32_t>(module_id));
    if (!e) return;
    if (e->state == kRegistered) {
        start(e);
    } else if (e->state == kStarting) {
        char needer[12], needed[12];
        if (yTrace* t = yTrace::Default())
            t->TraceNote("yBoot::Depends -- dependency cycle: '%s' needs '%s', which is still starting\n",
                         code_text(g_current_start, needer), code_text(e->id, needed));
    }
}

void yBoot::Shutdown() {
    Hold hold;
    Registry& r = registry();
    std::vector<Entry*> entries;
    for (Entry* e = r.first; e; e = e->next) entries.push_back(e);
    r.magic = 0;  // the next use starts an empty registry
    registry();

    std::vector<Entry*>* outer = g_stopping;
    g_stopping = &entries;
    for (;;) {
        Entry* last = nullptr;
        for (Entry* e : entries)
            if (e->number != 0 && (!last || e->number > last->number)) last = e;
        if (!last) break;
        last->number = 0;
        if (last->stop) last->stop();
    }
    g_stopping = outer;
    for (Entry* e : entries) delete e;
}

void yMemCheck_Mark() {}
void yMemCheck_CheckNow() {}
void yMemCheck_ReportFromMark() {}
void yMemCheck_ReportOnExit() {}
void yMemCheck_SetCallback(void (*)(const char*)) {}
void yrelease_startup(const char*) {}
void yrelease_shutdown() {}

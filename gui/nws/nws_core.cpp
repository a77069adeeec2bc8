// The core: windows, the posted queue, the window-operations queue, the loop, timers and watches.
// Lock order: none nests; the posted-queue mutex and the operations mutex are leaves.
#include "nws_internal.h"

#include "yTrace.h"

#include <cairo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

namespace nws {
namespace {

// Posted messages: a ring that grows only when full, so posting allocates nothing in the steady state.
struct PostQueue {
    // Guards the ring, head and count together. Push takes no lock itself, so its caller must
    // already hold this one, as PostMessage does.
    std::mutex mutex;
    std::vector<Msg> ring = std::vector<Msg>(1024);
    size_t head = 0, count = 0;
    void Push(const Msg& m) {
        if (count == ring.size()) {
            std::vector<Msg> bigger(ring.size() * 2);
            // Copies oldest first, which straightens a wrapped ring. With 1024 slots full and head
            // at 1000, ring[1000] moves to slot 0 and ring[0] to slot 24; head must then restart
            // at 0.
            for (size_t i = 0; i < count; ++i) bigger[i] = ring[(head + i) % ring.size()];
            ring.swap(bigger);
            head = 0;
        }
        // The free slot lies count places past head, wrapping at the end: with 1024 slots, head
        // 1022 and count 3, the message goes to slot 1.
        ring[(head + count) % ring.size()] = m;
        ++count;
    }
};

PostQueue g_posted;
// True while the null message posted by Kick waits in the ring. take_posted clears it on removal,
// so many kicks cost one message.
std::atomic<bool> g_kick_pending{false};
// True from the first write to the wake descriptor until the loop clears it just before it looks
// for work. Calls to Wake in between write nothing.
std::atomic<bool> g_wake_pending{false};
// -1 while nothing is running, which turns Wake into a no-op.
std::atomic<int> g_wake_fd{-1};
std::mutex g_ops_mutex;
std::deque<Op> g_ops;
// Lets ApplyOps return without taking the mutex when nothing is queued. It changes only under
// g_ops_mutex, so it can't disagree with the queue for a thread that holds the lock.
std::atomic<bool> g_ops_pending{false};
// One counter serves windows, thread timers and watches. It starts at 1 because 0 means "no
// window" or failure to the callers.
std::atomic<uint32_t> g_next_id{1};
std::atomic<std::thread::id> g_main_thread{};
std::atomic<bool> g_running{false};
Core* g_core = nullptr;
std::deque<Msg> g_ready_watches;   // main thread
// How many view table locks this thread holds. While it is above 0, ApplyOps leaves queued calls
// where they are.
thread_local int t_view_locks = 0;
}  // namespace

bool g_headless_real_clock = false;   // set by BackendFromArgs, read when the back-end starts

namespace {

std::mutex g_site_mutex;
// Call sites already traced by OnMain, so that a wrong call in a loop writes one line and doesn't
// flood the trace.
std::set<std::pair<const char*, int>> g_sites;

}  // namespace

// Dereferences without a check, so it may be called only between Startup and Shutdown.
Core& core() { return *g_core; }

// Hands out a reference, so that a caller can raise and lower the count of its own thread. The
// count must come back to 0, or queued calls stay held back.
int& HeldViewTableLocks() { return t_view_locks; }

// Text beyond 1023 characters is cut. The finished line goes out through "%s" so that a percent
// sign in it isn't read as a format again.
void Trace(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (yTrace* t = yTrace::Default()) t->Trace('note', "%s\n", line);
}

// Relaxed order is enough: the ids need to be distinct, and nothing else is published through the
// counter.
uint32_t NewId() { return g_next_id.fetch_add(1, std::memory_order_relaxed); }

// The running flag is read first. Its acquire pairs with the release in Startup, where the thread
// id was stored before the flag was raised. Once Shutdown has lowered the flag, this is false on
// the main thread too.
bool IsMainThread() {
    return g_running.load(std::memory_order_acquire) && g_main_thread.load() == std::this_thread::get_id();
}

bool IsRunning() { return g_running.load(std::memory_order_acquire); }

// Before Startup and after Shutdown the answer is a silent false. A call from a wrong thread while
// running is traced once per file and line; builds without NDEBUG then abort, the others return
// false and the caller gives up with its failure value.
bool OnMain(const char* call, const char* file, int line) {
    if (IsMainThread()) return true;
    if (!IsRunning()) return false;
    {
        std::lock_guard<std::mutex> lock(g_site_mutex);
        if (g_sites.insert({file, line}).second) Trace("nws::%s - not on the main thread", call);
    }
#ifndef NDEBUG
    std::fprintf(stderr, "nws::%s - not on the main thread\n", call);
    std::abort();
#endif
    return false;
}

void Wake() {
    int fd = g_wake_fd.load(std::memory_order_acquire);
    if (fd < 0) return;
    // The exchange picks one writer among threads that wake at the same time; the rest rely on
    // that single write to end the poll.
    if (!g_wake_pending.exchange(true, std::memory_order_acq_rel)) {
        uint64_t one = 1;
        // The result can be ignored: the descriptor is non-blocking, and a write refused because
        // the counter is full means that it is readable already.
        ssize_t n = write(fd, &one, sizeof one);
        (void)n;
    }
}

// Time comes from the back-end's clock, which may be virtual, so it must not be mixed with
// MonotonicMs. Without a core it is 0.
int64_t Now() { return g_core && g_core->backend ? g_core->backend->Now() : 0; }

int64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678901 ns give 12345 ms; the part below a millisecond is dropped.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Returns 1 with an event in out, 0 when the wait of poll_ms brought nothing, and -1 when the
// queue is empty and no display could ever fill it. A caller that loops must stop on -1, or it
// would spin. The event is raw: no routing to a window has been done.
int TakeRawInput(InputEvent& out, int poll_ms) {
    Core& c = *g_core;
    if (c.input.empty()) {
        c.backend->Pump();
        if (c.input.empty()) {
            if (!c.backend->Interactive() || c.backend->Fd() < 0) return -1;   // never wait without a display
            pollfd p{c.backend->Fd(), POLLIN, 0};
            c.backend->Flush();
            poll(&p, 1, poll_ms);
            c.backend->Pump();
            if (c.input.empty()) return 0;
        }
    }
    out = std::move(c.input.front());
    c.input.pop_front();
    return 1;
}
int64_t NowMs() { return Now(); }

// Ids index a vector directly, so the lookup is cheap enough to repeat after each call into a
// window procedure. Zero, unknown ids, freed slots and windows already marked as destroying all
// give null.
Window* Find(Hwnd h) {
    if (!g_core || h == 0 || h >= g_core->by_id.size()) return nullptr;
    Window* w = g_core->by_id[h];
    return w && !w->destroying ? w : nullptr;
}

// Climbs while the window is a child. Null goes in and comes out as null, and so does a chain in
// which some parent is already being destroyed.
Window* TopOf(Window* w) {
    while (w && (w->style & kWsChild) && w->parent) w = Find(w->parent);
    return w;
}

// The last --backend on the command line wins, and the environment is asked only if there was
// none. An unknown value falls through to kAuto and raises no error.
BackendKind BackendFromArgs(int argc, const char* const* argv) {
    const char* value = nullptr;
    for (int i = 1; i < argc && argv; ++i) {
        if (!argv[i]) continue;
        if (std::strcmp(argv[i], "--headless-clock=real") == 0) g_headless_real_clock = true;
        // 10 is the length of "--backend=", so value points at what follows the equals sign.
        if (std::strncmp(argv[i], "--backend=", 10) == 0) value = argv[i] + 10;
        else if (std::strcmp(argv[i], "--backend") == 0 && i + 1 < argc) value = argv[i + 1];
    }
    if (!value) value = std::getenv("CORVANE_BACKEND");
    if (value && std::strcmp(value, "headless") == 0) return BackendKind::kHeadless;
    if (value && std::strcmp(value, "x11") == 0) return BackendKind::kX11;
    return BackendKind::kAuto;
}

// A second call changes nothing: it gives 0 on the main thread and -1 on another. The first call
// makes its own thread the main thread.
long Startup(BackendKind kind, const char* app_class) {
    if (IsRunning()) return IsMainThread() ? 0 : -1;
    std::unique_ptr<Backend> backend;
    if (kind == BackendKind::kX11 || kind == BackendKind::kAuto) {
        std::string error;
        const char* display = std::getenv("DISPLAY");
        // An explicit request for X11 is tried even without DISPLAY and its failure is final.
        // kAuto tries only when DISPLAY has a value, and falls back to headless.
        if (kind == BackendKind::kX11 || (display && *display)) backend = MakeX11(error);
        if (!backend) {
            if (kind == BackendKind::kX11) {
                Trace("nws - X11 back-end refused: %s", error.c_str());
                return -1;
            }
            if (display && *display) Trace("nws - X11 back-end refused (%s), running headless", error.c_str());
        }
    }
    if (!backend) backend = MakeHeadless();
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return -1;
    g_core = new Core;
    g_core->backend = std::move(backend);
    g_core->app_class = app_class ? app_class : "Corvane";
    g_main_thread.store(std::this_thread::get_id());
    g_wake_fd.store(fd, std::memory_order_release);
    // Raised after the core, the thread id and the wake descriptor are in place, so a thread that
    // sees the flag also sees those three.
    g_running.store(true, std::memory_order_release);
    // These two run with the flag already up, since calls such as RegisterClass are refused before
    // it.
    ResetKeys();
    InitControls();
    return 0;
}

// Reports headless when nothing is running, so the answer alone doesn't prove that a back-end
// exists.
BackendKind RunningBackend() {
    return IsRunning() ? g_core->backend->Kind() : BackendKind::kHeadless;
}

// Windows go first, while messages can still be dispatched to their procedures; then the flag
// falls, so that new posts are refused; then the queues are emptied, and the core is deleted last.
void Shutdown() {
    if (!IsMainThread()) return;
    ApplyOps();
    // Works on a copy, because DestroyWindow erases from z_order as it goes.
    std::vector<Hwnd> tops = g_core->z_order;
    for (Hwnd h : tops) DestroyWindow(h);
    std::vector<Hwnd> rest;
    // Catches parentless and message-only windows that z_order didn't list. Their children go with
    // them, so those needn't be collected.
    for (auto& [h, w] : g_core->windows) if (!w->parent || w->message_only) rest.push_back(h);
    for (Hwnd h : rest) DestroyWindow(h);
    g_running.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(g_posted.mutex);
        g_posted.head = g_posted.count = 0;
    }
    {
        std::lock_guard<std::mutex> lock(g_ops_mutex);
        g_ops.clear();
        g_ops_pending.store(false);
    }
    g_ready_watches.clear();
    int fd = g_wake_fd.exchange(-1);
    if (fd >= 0) close(fd);
    g_kick_pending = false;
    g_wake_pending = false;
    // The cairo objects are raw pointers that the Window doesn't release, so for windows still in
    // the map it has to be done by hand before the core goes.
    for (auto& [h, w] : g_core->windows) {
        if (w->invalid) cairo_region_destroy(w->invalid);
        if (w->damage) cairo_region_destroy(w->damage);
        if (w->surface) cairo_surface_destroy(w->surface);
    }
    delete g_core;
    g_core = nullptr;
}

// ---- classes and windows ----

long RegisterClass(const ClassInfo& info) {
    NWS_MAIN_ONLY("RegisterClass", -1);
    if (info.name.empty()) return -1;
    g_core->classes.emplace(info.name, WindowClass{info});   // a second registration keeps the first
    return 0;
}

// The style bit alone doesn't make a child. With no parent, or with kHwndMessage as parent, the
// window is treated as parentless and the bit is cleared later.
static bool is_child(const CreateParams& p) {
    return (p.style & kWsChild) && p.parent_or_owner && p.parent_or_owner != kHwndMessage;
}

// The id is chosen by the caller, so that another thread can hold it before the window exists.
// Nothing is returned: after a failure Find(id) simply gives null, which is how CreateWindow
// notices.
void CreateWindowWithId(Hwnd id, const CreateParams& p) {
    Core& c = *g_core;
    auto cls = c.classes.find(p.class_name);
    if (cls == c.classes.end()) {
        Trace("nws::CreateWindow - unknown class \"%s\"", p.class_name.c_str());
        return;
    }
    bool child = is_child(p);
    Window* parent = nullptr;
    if (child) {
        // The parent may have been destroyed while the operation sat in the queue; the child is
        // then not created at all.
        parent = Find(p.parent_or_owner);
        if (!parent) return;
    }
    auto w = std::make_unique<Window>();
    w->id = id;
    w->cls = p.class_name;
    w->proc = p.proc ? p.proc : cls->second.info.proc;
    w->class_style = cls->second.info.class_style;
    w->background = cls->second.info.background;
    w->user = p.user_data;
    w->text = p.title;
    // Visibility lives in shown, not in the style. GetStyle adds the bit back, and ShowWindow at
    // the end of this function does the showing.
    w->style = p.style & ~kWsVisible;
    w->ex_style = p.ex_style;
    w->rect = p.rect;
    if (parent && p.rect_in_top) {
        Point o = OriginInStore(parent);
        Window* top = TopOf(parent);
        int32_t strip = MenuStrip(top);
        // Turns top-level coordinates into parent ones. The parent's origin counts the menu strip
        // and the given rectangle doesn't, so the strip is taken out. With origin (10, 50) and
        // strip 20, (40, 80) becomes (30, 50).
        w->rect.x -= o.x;
        w->rect.y -= o.y - strip;
    }
    if (w->rect.w < 0) w->rect.w = 0;
    if (w->rect.h < 0) w->rect.h = 0;
    w->enabled = !(p.style & kWsDisabled);
    w->invalid = cairo_region_create();
    // A message-only window gets no damage region, no surface and no back-end counterpart; it
    // exists to receive messages.
    if (p.parent_or_owner == kHwndMessage) {
        w->message_only = true;
        w->style &= ~kWsChild;
    } else if (child) {
        w->parent = parent->id;
    } else {
        w->style &= ~kWsChild;
        // An owner that no longer exists is ignored and the window is created unowned, whereas a
        // missing parent stops the creation of a child.
        if (Find(p.parent_or_owner)) w->owner = p.parent_or_owner;
        w->damage = cairo_region_create();
        // Width and height are raised to at least 1 here, though the window's own rectangle may
        // stay at 0.
        w->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(1, w->rect.w), std::max(1, w->rect.h));
    }
    Window* raw = w.get();
    c.windows.emplace(id, std::move(w));
    // At least doubles, so that growing id by id stays cheap: size 8 and id 9 give 16. Thread
    // timers and watches draw from the same ids, so slots can stay null.
    if (c.by_id.size() <= id) c.by_id.resize(std::max<size_t>(size_t(id) + 1, c.by_id.size() * 2), nullptr);
    c.by_id[id] = raw;
    if (parent) parent->children.push_back(id);
    if (!raw->message_only && !parent) {
        c.backend->SurfaceCreated(id);
    }
    // The window is already registered under its id here, so its procedure can use the handle
    // during kMsgCreate. An answer of -1 undoes the creation.
    if (raw->proc && CallWindowProc(raw->proc, id, kMsgCreate, 0, p.create_param) == -1) {
        DestroyWindow(id);
        return;
    }
    // The procedure may have destroyed its own window during kMsgCreate. From here raw may dangle,
    // so only id and p are used.
    if (!Find(id)) return;
    if (p.style & kWsVisible) ShowWindow(id, kShowNormal);
    else if (parent) { /* hidden child: nothing to draw */ }
}

// Another thread may create children only. It gets the id at once, while the window comes into
// being later on the main thread, and a failure there isn't reported back.
Hwnd CreateWindow(const CreateParams& p) {
    if (!IsRunning()) return 0;
    if (!IsMainThread()) {
        if (!is_child(p)) {
            OnMain("CreateWindow", __FILE__, __LINE__);
            return 0;
        }
        Hwnd id = NewId();
        Op op{Op::kCreate};
        op.hwnd = id;
        op.create = std::make_unique<CreateParams>(p);
        {
            std::lock_guard<std::mutex> lock(g_ops_mutex);
            // Queued before Wake, so that the loop finds the operation when it looks. Later
            // operations of this thread on the same id line up behind it.
            g_ops.push_back(std::move(op));
            g_ops_pending.store(true, std::memory_order_release);
        }
        Wake();
        return id;
    }
    // Operations queued earlier by other threads take effect first, so this window is created on
    // top of their results.
    ApplyOps();
    Hwnd id = NewId();
    CreateWindowWithId(id, p);
    // Gives 0 if the class or parent was unknown, if the procedure refused, or if the window was
    // already destroyed during its creation.
    return Find(id) ? id : 0;
}

// On the main thread fn has run when this returns. From another thread, 0 means only that it was
// queued, so whatever fn refers to must live until the loop gets to it.
long RunOnMainThread(std::function<void()> fn) {
    if (!IsRunning() || !fn) return -1;
    if (!IsMainThread()) {
        Op op{Op::kCall};
        op.call = std::move(fn);
        QueueOp(std::move(op));
        return 0;
    }
    ApplyOps();
    fn();
    return 0;
}

// The lock is released before Wake, so the woken thread doesn't run into a mutex that is still
// held.
void QueueOp(Op&& op) {
    {
        std::lock_guard<std::mutex> lock(g_ops_mutex);
        g_ops.push_back(std::move(op));
        g_ops_pending.store(true, std::memory_order_release);
    }
    Wake();
}

// Destroys nothing: it lists the tree with each parent ahead of its children. DestroyWindow walks
// the list forwards and backwards to get its two message orders.
static void destroy_tree(Window* w, std::vector<Hwnd>& order) {
    order.push_back(w->id);
    for (Hwnd ch : std::vector<Hwnd>(w->children))
        if (Window* cw = Find(ch)) destroy_tree(cw, order);
}

static void remove_posted(Hwnd) {
    // Posted messages of a dead window are dropped at dispatch.
}

// For A with child B and grandchild C, kMsgDestroy goes to A, B, C and kMsgNcDestroy to C, B, A.
// Only then are references to the windows cleared and the memory freed. From another thread the
// request is queued and 0 is returned, whether or not the window exists.
long DestroyWindow(Hwnd h) {
    if (!IsRunning()) return -1;
    if (!IsMainThread()) {
        Op op{Op::kDestroy};
        op.hwnd = h;
        QueueOp(std::move(op));
        return 0;
    }
    ApplyOps();
    Core& c = *g_core;
    Window* w = Find(h);
    if (!w) return -1;
    // Owned top-level windows go first.
    if (!w->parent) {
        // Collected first, because destroying an owned window changes the map that is being
        // walked.
        std::vector<Hwnd> owned;
        for (auto& [id, other] : c.windows)
            if (other->owner == h && !other->destroying) owned.push_back(id);
        for (Hwnd o : owned) DestroyWindow(o);
        // A procedure of an owned window may have destroyed this one in the meantime, so the old
        // pointer can't be trusted.
        w = Find(h);
        if (!w) return -1;
    }
    std::vector<Hwnd> order;
    destroy_tree(w, order);
    // Visibility, area and parent are noted before any message goes out; they are needed for the
    // parent's repaint, when w may be gone.
    bool was_visible = Visible(w);
    Rect area = w->rect;
    Hwnd parent = w->parent;
    for (Hwnd id : order)
        if (Window* d = Find(id)) DispatchTo(d, kMsgDestroy, 0, 0);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        Window* d = Find(*it);
        if (!d) continue;
        DispatchTo(d, kMsgNcDestroy, 0, 0);
        // From here Find no longer returns the window. Going from the back of the list, a parent
        // is still found while its children get their last message.
        d->destroying = true;
    }
    // Drops what still names the dead ids: timers, capture, focus, hover, activation, sinks and
    // tooltips. Otherwise a due timer, for one, would go on producing messages for a window that
    // doesn't exist.
    for (Hwnd id : order) {
        for (auto t = c.timers.begin(); t != c.timers.end();)
            t = t->first.first == id ? c.timers.erase(t) : std::next(t);
        if (c.capture == id) c.capture = 0;
        if (c.focus == id) c.focus = 0;
        if (c.hover == id) c.hover = 0;
        if (c.leave_tracked == id) c.leave_tracked = 0;
        if (c.active == id) c.active = 0;
        DropSinksOf(id);
        ForgetTooltipsOf(id);
        remove_posted(id);
    }
    if (Window* p = Find(parent)) {
        p->children.erase(std::remove(p->children.begin(), p->children.end(), h), p->children.end());
        if (p->focus_child == h) p->focus_child = 0;
        if (was_visible) {
            Rect r = area;
            InvalidateRect(parent, &r, true);
        }
    }
    auto zit = std::find(c.z_order.begin(), c.z_order.end(), h);
    if (zit != c.z_order.end()) c.z_order.erase(zit);
    if (!parent) c.backend->SurfaceDestroyed(h);
    // Any window may remember a focus child somewhere inside the destroyed tree, not just the
    // direct parent, so all of them are checked.
    for (auto& [id, other] : c.windows)
        if (other->focus_child && std::find(order.begin(), order.end(), other->focus_child) != order.end())
            other->focus_child = 0;
    for (Hwnd id : order) {
        auto it = c.windows.find(id);
        // A procedure that destroyed part of the tree itself has already freed that entry;
        // skipping it avoids a second release.
        if (it == c.windows.end()) continue;
        Window* d = it->second.get();
        if (d->invalid) cairo_region_destroy(d->invalid);
        if (d->damage) cairo_region_destroy(d->damage);
        if (d->surface) cairo_surface_destroy(d->surface);
        if (id < c.by_id.size()) c.by_id[id] = nullptr;
        c.windows.erase(it);
    }
    // If the active window was among those destroyed, the first window in z_order that is shown
    // and may be activated takes over. Where there is none, active stays 0.
    if (!parent && c.active == 0) {
        for (Hwnd t : c.z_order) {
            Window* tw = Find(t);
            if (tw && tw->shown && !(tw->ex_style & kWsExNoActivate)) {
                SetForegroundWindow(t);
                break;
            }
        }
    }
    return 0;
}

// False on any other thread, even for a window that lives.
bool IsWindow(Hwnd h) {
    if (!IsMainThread()) return false;
    ApplyOps();
    return Find(h) != nullptr;
}

// Returns the procedure in force so far, which the new one can reach through CallWindowProc. A
// null proc is accepted and leads to DefWindowProc.
WndProc SetWindowProc(Hwnd h, WndProc proc) {
    NWS_MAIN_ONLY("SetWindowProc", nullptr);
    ApplyOps();
    Window* w = Find(h);
    if (!w) return nullptr;
    WndProc old = w->proc;
    w->proc = proc;
    return old;
}

// Gives the procedure the class was registered with, whatever SetWindowProc or CreateParams put in
// its place for this window.
WndProc GetClassProc(Hwnd h) {
    NWS_MAIN_ONLY("GetClassProc", nullptr);
    Window* w = Find(h);
    if (!w) return nullptr;
    auto it = g_core->classes.find(w->cls);
    return it == g_core->classes.end() ? nullptr : it->second.info.proc;
}

WndProc GetWindowProc(Hwnd h) {
    NWS_MAIN_ONLY("GetWindowProc", nullptr);
    ApplyOps();
    Window* w = Find(h);
    return w ? w->proc : nullptr;
}

void SetUserData(Hwnd h, void* data) {
    NWS_MAIN_ONLY("SetUserData", );
    ApplyOps();
    if (Window* w = Find(h)) w->user = data;
}

void* GetUserData(Hwnd h) {
    NWS_MAIN_ONLY("GetUserData", nullptr);
    ApplyOps();
    Window* w = Find(h);
    return w ? w->user : nullptr;
}

long SetProp(Hwnd h, const char* name, intptr_t value) {
    NWS_MAIN_ONLY("SetProp", -1);
    ApplyOps();
    Window* w = Find(h);
    if (!w || !name) return -1;
    w->props[name] = value;
    return 0;
}

// A missing property and one stored as 0 look the same to the caller.
intptr_t GetProp(Hwnd h, const char* name) {
    NWS_MAIN_ONLY("GetProp", 0);
    ApplyOps();
    Window* w = Find(h);
    if (!w || !name) return 0;
    auto it = w->props.find(name);
    return it == w->props.end() ? 0 : it->second;
}

void RemoveProp(Hwnd h, const char* name) {
    NWS_MAIN_ONLY("RemoveProp", );
    ApplyOps();
    if (Window* w = Find(h); w && name) w->props.erase(name);
}

// Null counts as empty text. From another thread the text is copied into the operation, so the
// caller's buffer needn't outlive the call.
long SetWindowText(Hwnd h, const char* utf8) {
    if (!IsRunning()) return -1;
    if (!IsMainThread()) {
        Op op{Op::kText};
        op.hwnd = h;
        op.text = utf8 ? utf8 : "";
        QueueOp(std::move(op));
        return 0;
    }
    ApplyOps();
    Window* w = Find(h);
    if (!w) return -1;
    w->text = utf8 ? utf8 : "";
    // A top-level title is handed to the back-end; the text of other windows is part of their own
    // drawing, so they are invalidated.
    if (!w->parent && !w->message_only) g_core->backend->SurfaceTitle(h);
    else InvalidateRect(h, nullptr, true);
    return 0;
}

std::string GetWindowText(Hwnd h) {
    NWS_MAIN_ONLY("GetWindowText", std::string());
    ApplyOps();
    Window* w = Find(h);
    return w ? w->text : std::string();
}

Hwnd GetParent(Hwnd h) {
    NWS_MAIN_ONLY("GetParent", 0);
    ApplyOps();
    Window* w = Find(h);
    return w ? w->parent : 0;
}

Hwnd GetOwner(Hwnd h) {
    NWS_MAIN_ONLY("GetOwner", 0);
    ApplyOps();
    Window* w = Find(h);
    return w ? w->owner : 0;
}

Hwnd GetTopLevel(Hwnd h) {
    NWS_MAIN_ONLY("GetTopLevel", 0);
    ApplyOps();
    Window* w = TopOf(Find(h));
    return w ? w->id : 0;
}

uint32_t GetStyle(Hwnd h) {
    NWS_MAIN_ONLY("GetStyle", 0);
    ApplyOps();
    Window* w = Find(h);
    if (!w) return 0;
    // Visible and disabled are merged in from the live fields, so the result can differ from the
    // stored style.
    return w->style | (w->shown ? uint32_t(kWsVisible) : 0u) | (w->enabled ? 0u : uint32_t(kWsDisabled));
}

uint32_t GetExStyle(Hwnd h) {
    NWS_MAIN_ONLY("GetExStyle", 0);
    Window* w = Find(h);
    return w ? w->ex_style : 0;
}

std::string GetClassName(Hwnd h) {
    NWS_MAIN_ONLY("GetClassName", std::string());
    Window* w = Find(h);
    return w ? w->cls : std::string();
}

std::vector<Hwnd> GetChildren(Hwnd h) {
    NWS_MAIN_ONLY("GetChildren", {});
    ApplyOps();
    Window* w = Find(h);
    // The list is a copy, so the caller can create or destroy children while walking it.
    return w ? w->children : std::vector<Hwnd>();
}

// ---- the operations queue ----

// Main thread: an operation is being applied. The calls it makes come back to ApplyOps first;
// what follows it in the queue waits until it is done, unless it runs a message loop.
static bool g_applying_op = false;

// Applies what other threads queued. The public calls made by an operation come back here and
// return at once because of g_applying_op; without that, a later operation would run in the middle
// of an earlier one.
void ApplyOps() {
    if (!IsMainThread() || g_applying_op || !g_ops_pending.load(std::memory_order_acquire)) return;
    // One at a time from the front, so that a message loop run by an operation goes on with the
    // same queue in order.
    for (;;) {
        Op op{Op::kCall};
        {
            std::lock_guard<std::mutex> lock(g_ops_mutex);
            if (g_ops.empty()) {
                // Cleared under the lock and only when the queue is empty. A push after this sets
                // the flag again, so no operation is left unnoticed.
                g_ops_pending.store(false, std::memory_order_release);
                return;
            }
            // A call may take a view table this thread holds: it and what follows wait, in order.
            if (g_ops.front().kind == Op::kCall && t_view_locks > 0) return;
            op = std::move(g_ops.front());
            g_ops.pop_front();
        }
        // Lives for one round of the loop, so the flag falls before the next operation is fetched,
        // and also when an operation leaves by an exception.
        struct Applying {
            Applying() { g_applying_op = true; }
            ~Applying() { g_applying_op = false; }
        } applying;
        // The mutex is free by now, so an operation may queue others. Most cases call the same
        // public functions, which take their direct path because this is the main thread; their
        // results are dropped.
        switch (op.kind) {
        case Op::kCreate: CreateWindowWithId(op.hwnd, *op.create); break;
        case Op::kDestroy: DestroyWindow(op.hwnd); break;
        case Op::kPos: SetWindowPos(op.hwnd, op.rect, op.flags); break;
        case Op::kShow: ShowWindow(op.hwnd, ShowCmd(op.value)); break;
        case Op::kEnable: EnableWindow(op.hwnd, op.value != 0); break;
        case Op::kText: SetWindowText(op.hwnd, op.text.c_str()); break;
        case Op::kInvalidate: InvalidateRect(op.hwnd, op.has_rect ? &op.rect : nullptr, op.value != 0); break;
        case Op::kCall: op.call(); break;
        }
    }
}


// ---- messages ----

long PostMessage(Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    // Any thread may post. The handle isn't checked here: a message for a window that is dead by
    // the time it is dispatched is dropped there.
    if (!IsRunning()) return -1;
    Msg m;
    m.hwnd = h;
    m.msg = msg;
    m.w = w;
    m.l = l;
    {
        std::lock_guard<std::mutex> lock(g_posted.mutex);
        g_posted.Push(m);
    }
    Wake();
    return 0;
}

// Makes the loop turn once. Ten kicks before the loop gets to the first leave a single null
// message in the ring; the other nine only make sure that it is awake.
void Kick() {
    if (!IsRunning()) return;
    if (g_kick_pending.exchange(true)) {
        Wake();
        return;
    }
    PostMessage(0, kMsgNull, 0, 0);
}

void PostQuitMessage(int code) {
    NWS_MAIN_ONLY("PostQuitMessage", );
    // Only sets a flag. next_message looks at it ahead of the posted queue, so the quit overtakes
    // messages that were posted earlier.
    g_core->quit = true;
    g_core->quit_code = code;
}

intptr_t CallWindowProc(WndProc proc, Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    if (!proc) return DefWindowProc(h, msg, w, l);
    return proc(h, msg, w, l);
}

// Calls the window's procedure directly, counting the nesting. At depth 64 the message is dropped
// with result 0, which stops procedures that send to each other without end before the stack runs
// out.
intptr_t DispatchTo(Window* win, uint32_t msg, uintptr_t w, intptr_t l) {
    Core& c = *g_core;
    if (c.send_depth >= 64) {
        Trace("nws::SendMessage - nesting deeper than 64, message 0x%x dropped", msg);
        return 0;
    }
    ++c.send_depth;
    // Handle and procedure are copied out first; the call may free win, so it isn't touched
    // afterwards.
    Hwnd h = win->id;
    WndProc proc = win->proc;
    intptr_t r = CallWindowProc(proc, h, msg, w, l);
    --c.send_depth;
    return r;
}

// Runs the procedure before returning and bypasses the posted queue. A window that doesn't exist
// gives 0, the same as a procedure that answers 0.
intptr_t SendMessage(Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    NWS_MAIN_ONLY("SendMessage", 0);
    ApplyOps();
    Window* win = Find(h);
    if (!win) return 0;
    return DispatchTo(win, msg, w, l);
}

static bool take_posted(Msg& out, bool remove) {
    std::lock_guard<std::mutex> lock(g_posted.mutex);
    if (g_posted.count == 0) return false;
    out = g_posted.ring[g_posted.head];
    if (remove) {
        g_posted.head = (g_posted.head + 1) % g_posted.ring.size();
        --g_posted.count;
        // Once the null message is out, the next Kick has to post a new one. A peek leaves the
        // message, and therefore the flag, in place.
        if (out.hwnd == 0 && out.msg == kMsgNull) g_kick_pending.store(false);
    }
    return true;
}

// Yields at most one message: held sizes first, then window timers, then thread timers. With
// remove false nothing is rescheduled, so the same entry is found again.
static bool take_timer(Msg& out, bool remove) {
    Core& c = *g_core;
    int64_t now = Now();
    for (auto it = c.held_sizes.begin(); it != c.held_sizes.end(); ++it) {
        if (it->second > now) continue;
        Window* t = Find(it->first);
        if (!t) {
            // The erase invalidates the iterator, so the search starts over without the dead
            // window's entry.
            c.held_sizes.erase(it);
            return take_timer(out, remove);
        }
        // The size is the one the window has now, less the menu strip: 300 high with a strip of 24
        // is reported as 276, and never below 0.
        out = Msg{t->id, kMsgSize, uintptr_t(t->show_state),
                  ParamFromPoint(Point{t->rect.w, std::max(0, t->rect.h - MenuStrip(t))}), now, c.cursor};
        if (remove) c.held_sizes.erase(it);
        return true;
    }
    for (auto& [key, t] : c.timers) {
        if (t.due <= now) {
            out = Msg{key.first, kMsgTimer, key.second, 0, now, c.cursor};
            // Counted from now and not from the missed time, so a late timer doesn't pile up: 100
            // ms, due at 1000 and taken at 1350, is next due at 1450. The minimum of 1 keeps an
            // interval of 0 from being due again at once and shutting out the entries after it.
            if (remove) t.due = now + std::max<uint32_t>(t.ms, 1);
            return true;
        }
    }
    for (auto& [id, t] : c.thread_timers) {
        if (t.due <= now) {
            out = Msg{0, kMsgThreadTimer, id, 0, now, c.cursor};
            if (remove) t.due = now + std::max<uint32_t>(t.ms, 1);
            return true;
        }
    }
    return false;
}

// A message loop applies the queue even inside an operation (a modal loop run by a call).
static void loop_apply_ops() {
    // Lifts the guard for the length of this call, since a loop run inside an operation would
    // otherwise never apply what is queued behind it. The old value is put back for the operation
    // still in progress.
    const bool was = g_applying_op;
    g_applying_op = false;
    ApplyOps();
    g_applying_op = was;
}

// The order of the checks is the priority: quit, posted messages, watches, input, paint, timers. A
// steady stream of posts therefore delays painting and timers. Even a peek applies operations and
// may present damage.
static bool next_message(Msg& out, bool remove) {
    Core& c = *g_core;
    loop_apply_ops();
    VideoRound();
    if (c.quit) {
        out = Msg{0, kMsgQuit, uintptr_t(c.quit_code), 0, Now(), c.cursor};
        if (remove) c.quit = false;
        return true;
    }
    if (take_posted(out, remove)) {
        // Stamped when read, so the time tells when the message was taken and not when it was
        // posted.
        out.time_ms = Now();
        return true;
    }
    if (!g_ready_watches.empty()) {
        out = g_ready_watches.front();
        if (remove) g_ready_watches.pop_front();
        return true;
    }
    c.backend->Pump();
    loop_apply_ops();
    while (!c.input.empty()) {
        if (!remove) {
            // Peeking does not route: it only says that input waits.
            out = Msg{c.input.front().top, kMsgNull, 0, 0, Now(), c.input.front().screen};
            return true;
        }
        // An event may be routed to no message at all; the loop then tries the next one.
        if (auto m = TakeRoutedInput()) {
            out = *m;
            return true;
        }
    }
    TooltipRound(Now());
    // Reading a paint message doesn't use it up. The window is reported again until BeginPaint or
    // ValidateRect takes its invalid region away.
    if (Hwnd p = NextPaint()) {
        out = Msg{p, kMsgPaint, 0, 0, Now(), c.cursor};
        return true;
    }
    // Reached only when no window waits for a paint, so a round of repainting is complete before
    // it is presented.
    PresentDamage();
    return take_timer(out, remove);
}

// Earliest of held sizes, timers and the tooltip; INT64_MAX means that nothing is scheduled and
// the wait may be endless.
int64_t NextDeadline() {
    Core& c = *g_core;
    int64_t best = INT64_MAX;
    for (auto& [k, t] : c.held_sizes) best = std::min(best, t);
    for (auto& [k, t] : c.timers) best = std::min(best, t.due);
    for (auto& [k, t] : c.thread_timers) best = std::min(best, t.due);
    best = std::min(best, TooltipDeadline());
    return best;
}

static void wait_events(int timeout_ms) {
    Core& c = *g_core;
    std::vector<pollfd> fds;
    fds.reserve(2 + c.watches.size());
    // Slot 0 is the wake descriptor, slot 1 the back-end's if it has one, and the watches follow
    // in the order of ids.
    fds.push_back({g_wake_fd.load(), POLLIN, 0});
    int backend_fd = c.backend->Fd();
    if (backend_fd >= 0) fds.push_back({backend_fd, POLLIN, 0});
    std::vector<uint32_t> ids;
    for (auto& [id, wt] : c.watches) {
        fds.push_back({wt.fd, wt.events, 0});
        ids.push_back(id);
    }
    c.backend->Flush();
    // Events the back-end has already read no longer make its descriptor readable, so sleeping now
    // could leave them lying.
    if (c.backend->HasQueued()) timeout_ms = 0;
    int n = poll(fds.data(), fds.size(), timeout_ms);
    // A timeout and a signal end here alike; the caller goes on to look for work or returns.
    if (n <= 0) return;
    if (fds[0].revents & POLLIN) {
        uint64_t v;
        // Reading resets the counter to 0. Left set, it would make each later poll return at once.
        ssize_t r = read(fds[0].fd, &v, sizeof v);
        (void)r;
    }
    size_t first_watch = backend_fd >= 0 ? 2 : 1;
    // With a back-end descriptor the watches start at slot 2, so slot 3 belongs to ids[1]. The
    // callback isn't run here: the event is queued and DispatchMessage calls it.
    for (size_t i = first_watch; i < fds.size(); ++i)
        if (fds[i].revents)
            g_ready_watches.push_back(Msg{0, kMsgWatch, ids[i - first_watch], fds[i].revents, Now(), {}});
}

static bool has_work() {
    Msg m;
    return next_message(m, false);
}

void WaitMessage() {
    NWS_MAIN_ONLY("WaitMessage", );
    Core& c = *g_core;
    // Cleared before looking, so a post after the look writes the descriptor again.
    g_wake_pending.store(false, std::memory_order_release);
    if (has_work()) return;
    int64_t deadline = NextDeadline();
    int timeout = -1;
    if (deadline != INT64_MAX && !c.backend->VirtualClock()) {
        int64_t now = Now();
        // The sleep is capped at 60 s, so it can end with nothing to do and the caller must look
        // again. Deadline 5000 at time 4200 gives 800 ms. With a virtual clock no timeout is set,
        // since real waiting wouldn't bring the deadline nearer.
        timeout = deadline <= now ? 0 : int(std::min<int64_t>(deadline - now, 60000));
    }
    wait_events(timeout);
}

// Returns 1 for a message, 0 for quit and -1 on a wrong thread or once nothing is running. A loop
// that tests only for non-zero would go on after -1.
int GetMessage(Msg& out) {
    NWS_MAIN_ONLY("GetMessage", -1);
    for (;;) {
        // The order matters as in WaitMessage: flag down first, then the look.
        g_wake_pending.store(false, std::memory_order_release);
        if (next_message(out, true)) return out.msg == kMsgQuit ? 0 : 1;
        int64_t deadline = NextDeadline();
        int timeout = -1;
        if (deadline != INT64_MAX && !g_core->backend->VirtualClock()) {
            int64_t now = Now();
            timeout = deadline <= now ? 0 : int(std::min<int64_t>(deadline - now, 60000));
        }
        wait_events(timeout);
        if (!IsRunning()) return -1;
    }
}

bool PeekMessage(Msg& out, bool remove) {
    NWS_MAIN_ONLY("PeekMessage", false);
    const bool woken = g_wake_pending.exchange(false, std::memory_order_acq_rel);
    // Read whatever is ready without sleeping. With no descriptor but the wake one and no wake
    // since the last look the poll would find nothing: posts are read without it (a wake
    // descriptor left set only makes the next sleep return once).
    if (woken || !g_core->watches.empty() || g_core->backend->Fd() >= 0) wait_events(0);
    else g_core->backend->Flush();
    return next_message(out, remove);
}

intptr_t DispatchMessage(const Msg& m) {
    NWS_MAIN_ONLY("DispatchMessage", 0);
    Core& c = *g_core;
    // Sees each message that comes through here, even one for a dead window that is dropped below.
    if (c.tap) c.tap(m);
    if (m.hwnd == 0) {
        if (m.msg == kMsgThreadTimer) {
            // Looked up by id at the last moment, so a timer killed after its message was read
            // isn't called. Watches are treated the same way.
            auto it = c.thread_timers.find(uint32_t(m.w));
            if (it != c.thread_timers.end()) it->second.proc(uint32_t(m.w), it->second.user);
        } else if (m.msg == kMsgWatch) {
            auto it = c.watches.find(uint32_t(m.w));
            if (it != c.watches.end()) it->second.proc(it->second.fd, short(m.l), it->second.user);
        }
        return 0;
    }
    Window* w = Find(m.hwnd);
    if (!w) return 0;   // dead window: dropped
    // The timer may have been killed between reading and dispatch; its message is then dropped.
    if (m.msg == kMsgTimer && !c.timers.count({m.hwnd, m.w})) return 0;
    if (DispatchMenuKey(m)) return 0;
    if (m.msg == kMsgPaint) w->paint_begun = false;
    intptr_t r = DispatchTo(w, m.msg, m.w, m.l);
    if (m.msg == kMsgPaint) {
        // A procedure that never began the paint is validated, so that its paint messages do not
        // repeat. One that did keeps what became invalid while it painted: BeginPaint took the
        // region to paint already, and a part invalidated since (a sibling that lay over the
        // window moved when an operation queued by a window thread was applied during the
        // paint) was clipped out of that region and must be painted again.
        if (Window* again = Find(m.hwnd); again && !again->paint_begun) ValidateRect(again->id, nullptr);
    }
    return r;
}

// ---- timers and watches ----

long SetTimer(Hwnd h, uintptr_t id, uint32_t ms) {
    NWS_MAIN_ONLY("SetTimer", -1);
    ApplyOps();
    if (!Find(h)) return -1;
    // Setting the same window and id again replaces the entry and restarts the interval from now.
    g_core->timers[{h, id}] = TimerEntry{ms, Now() + ms};
    return 0;
}

long KillTimer(Hwnd h, uintptr_t id) {
    NWS_MAIN_ONLY("KillTimer", -1);
    return g_core->timers.erase({h, id}) ? 0 : -1;
}

uint32_t SetThreadTimer(uint32_t ms, TimerProc proc, void* user) {
    NWS_MAIN_ONLY("SetThreadTimer", 0);
    if (!proc) return 0;
    uint32_t id = NewId();
    g_core->thread_timers[id] = ThreadTimer{ms, Now() + ms, proc, user};
    return id;
}

long KillThreadTimer(uint32_t id) {
    NWS_MAIN_ONLY("KillThreadTimer", -1);
    return g_core->thread_timers.erase(id) ? 0 : -1;
}

// The descriptor stays the caller's: RemoveWatch forgets it but doesn't close it. 0 means failure.
uint32_t AddWatch(int fd, short events, WatchProc proc, void* user) {
    NWS_MAIN_ONLY("AddWatch", 0);
    if (fd < 0 || !proc) return 0;
    uint32_t id = NewId();
    g_core->watches[id] = Watch{fd, events, proc, user};
    return id;
}

void RemoveWatch(uint32_t id) {
    NWS_MAIN_ONLY("RemoveWatch", );
    g_core->watches.erase(id);
    // Also discards events that were already queued for this watch, so the loop doesn't hand out
    // messages that lead nowhere.
    for (auto it = g_ready_watches.begin(); it != g_ready_watches.end();)
        it = it->w == id ? g_ready_watches.erase(it) : std::next(it);
}

// ---- answers ----

void SetAnswerSource(AnswerSource* source) {
    NWS_MAIN_ONLY("SetAnswerSource", );
    // Only the pointer is kept, so the source must outlive its use here; null takes it away again.
    g_core->answers = source;
}

bool IsInteractive() { return IsRunning() && g_core->backend->Interactive(); }

// The answer source is asked first. Without an answer, must_not_wait tells the caller whether it
// may wait for a user: it is true when nothing is running or the back-end isn't interactive.
std::optional<Answer> AskAnswer(const char* kind, const char* key, bool* must_not_wait) {
    if (must_not_wait) *must_not_wait = false;
    if (!IsRunning()) {
        if (must_not_wait) *must_not_wait = true;
        return std::nullopt;
    }
    if (g_core->answers) {
        if (auto a = g_core->answers->Next(kind ? kind : "", key ? key : "")) return a;
    }
    if (!g_core->backend->Interactive()) {
        Trace("nws - no answer for %s %s", kind ? kind : "", key ? key : "");
        if (must_not_wait) *must_not_wait = true;
    }
    return std::nullopt;
}

void SetLiveResize(bool on) {
    NWS_MAIN_ONLY("SetLiveResize", );
    g_core->live_resize = on;
}

unsigned long NativeWindowId(Hwnd top) {
    NWS_MAIN_ONLY("NativeWindowId", 0);
    Window* w = Find(top);
    return w && !w->parent ? g_core->backend->NativeId(top) : 0;
}

void SetAppIcon(const Bitmap& icon) {
    NWS_MAIN_ONLY("SetAppIcon", );
    // An icon that is invalid or larger than 256 in either direction becomes an empty bitmap,
    // which also clears the previous icon.
    g_core->app_icon = icon.Valid() && icon.Width() <= 256 && icon.Height() <= 256 ? icon : Bitmap();
    g_core->backend->IconChanged();
}

long SetClipboardText(const char* utf8) {
    NWS_MAIN_ONLY("SetClipboardText", -1);
    std::string text = utf8 ? utf8 : "";
    // A copy stays here because GetClipboardText falls back on it whenever the back-end has no
    // text to give.
    g_core->clipboard = text;
    g_core->backend->SetClipboard(text);
    return 0;
}

std::string GetClipboardText() {
    NWS_MAIN_ONLY("GetClipboardText", std::string());
    std::string text = g_core->backend->Clipboard();
    return text.empty() ? g_core->clipboard : text;
}

}  // namespace nws

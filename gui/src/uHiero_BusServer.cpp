// The automation server on the session bus: connection, name, call queue, and the answers of the
// application, window, view and document objects.
//
// Lock order: a window's view table, then the view-object registry (leaf).
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "nws.h"
#include "uApp.h"
#include "uDialog_nws.h"
#include "uHieroBus.h"
#include "uView.h"
#include "uVocabulary.h"
#include "uWindow.h"
#include "yStringID.h"
#include "uWindowManager.h"
#include "yTrace.h"

using Utils = uHiero_BusUtils;
using Kind = uHiero_BusUtils::Kind;

// The functions sd-bus calls back, each handed the server as its user pointer. A call meets the
// filter first, then a find function that says whether the path names a living object, then
// method(), which only queues it. No object does its work in here, because these run inside
// sd_bus_process(); serve() does that work later.
struct uHiero_BusCallbacks {
    static int method(sd_bus_message* m, void* user, sd_bus_error*) {
        return static_cast<uHiero_BusServer*>(user)->queue_call(m);
    }

    // Before sd-bus answers anything itself (Introspect, Peer, Properties): a call from another
    // user is refused here, whatever its interface.
    static int filter(sd_bus_message* m, void* user, sd_bus_error*) {
        // Replies and signals pass through untouched: only a method call has a sender to be judged
        // and an answer to be given. Returning 0 lets sd-bus go on with the message, returning 1
        // ends its handling here.
        uint8_t type = 0;
        if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
        auto* self = static_cast<uHiero_BusServer*>(user);
        if (!self->sender_allowed(m)) {
            sd_bus_reply_method_errorf(m, Utils::kErrorAccessDenied, "Only the user running the program may call it.");
            return 1;
        }
        // Leaving, nothing is looked up: the objects may be gone already.
        if (!self->leaving_) return 0;
        // While leaving, the filter answers every allowed call itself and returns 1, so neither
        // the find functions nor the enumerators run against windows or documents that may be
        // destroyed.
        uHiero_BusServer::answer_leaving(m);
        return 1;
    }

    // Tells sd-bus whether a path below the window prefix is a window. The window and view tables
    // are both registered under that prefix, so the kind ParsePath gives is what keeps the window
    // interface off view paths and the reverse. What is stored in found becomes the user pointer
    // of method(), hence the server and not the window.
    static int find_window(sd_bus*, const char* path, const char*, void* user, void** found, sd_bus_error*) {
        auto* self = static_cast<uHiero_BusServer*>(user);
        long window_id = 0;
        uint64_t number = 0;
        if (Utils::ParsePath(path, window_id, number) != Kind::kWindow) return 0;
        // While a quit closes the windows, a call to one that went is still taken: a quit asked
        // of it joins the quit, anything else is answered as an unknown object.
        uApp* app = self->manager_.App();
        const bool quitting = app && (app->IsQuitRequested() || !app->IsRunning());
        if (!quitting && !uHiero_BusWindow::Find(self->manager_, window_id)) return 0;
        *found = self;
        return 1;
    }

    // A view must be registered under the window its path names: a number that belongs to a view
    // of another window is not found. The result may be outdated by the time the call is served,
    // so no view pointer is passed on.
    static int find_view(sd_bus*, const char* path, const char*, void* user, void** found, sd_bus_error*) {
        auto* self = static_cast<uHiero_BusServer*>(user);
        long window_id = 0;
        uint64_t number = 0;
        if (Utils::ParsePath(path, window_id, number) != Kind::kView) return 0;
        // Only a look: the call itself finds the view again under its window's lock.
        if (!uHiero_BusWindow::Find(self->manager_, window_id) || !uHiero_BusView::Find(number, window_id)) return 0;
        *found = self;
        return 1;
    }

    // Null when there is no application or it has no document source. Both callers then act as if
    // there were no documents.
    static uHiero_DocumentSource* documents(uHiero_BusServer& self) {
        uApp* app = self.manager_.App();
        return app ? app->DocumentSource() : nullptr;
    }

    static int find_document(sd_bus*, const char* path, const char*, void* user, void** found, sd_bus_error*) {
        auto* self = static_cast<uHiero_BusServer*>(user);
        long window_id = 0;
        uint64_t number = 0;
        if (Utils::ParsePath(path, window_id, number) != Kind::kDocument) return 0;
        uHiero_DocumentSource* source = documents(*self);
        yString name;
        // The name is fetched only to see whether the document exists. -2 means there is no such
        // document; another failure, such as -1 for an unknown property, still proves that it is
        // there.
        if (!source || source->Hiero_DocumentGet(long(number), "name", name) == -2) return 0;
        *found = self;
        return 1;
    }

    // Every path below the enumerator's node; sd-bus keeps those under the path introspected.
    static int to_strv(std::deque<std::string>& paths, char*** nodes) {
        // sd-bus wants a null-terminated array and frees it and its strings itself, so both come
        // from the C allocator. calloc supplies the terminator: two paths take three pointers, the
        // last one null, and no paths give an array holding just the null.
        char** out = static_cast<char**>(calloc(paths.size() + 1, sizeof(char*)));
        if (!out) return -ENOMEM;
        for (size_t i = 0; i < paths.size(); ++i) out[i] = strdup(paths[i].c_str());
        *nodes = out;
        return 0;
    }

    // The windows and their published views (introspection).
    static int enumerate_windows(sd_bus*, const char*, void* user, char*** nodes, sd_bus_error*) {
        auto* self = static_cast<uHiero_BusServer*>(user);
        std::deque<std::string> paths;
        for (long i = 0; i < self->manager_.WindowCount(); ++i)
            if (uWindow* w = self->manager_.WindowByIndex(i)) paths.push_back(Utils::WindowPath(w->WindowID()));
        // The views are added from the registry, so introspection lists only views that were
        // published, that is, handed out in an answer before, and not a window's whole tree.
        uHiero_BusView::Paths(paths);
        return to_strv(paths, nodes);
    }

    static int enumerate_documents(sd_bus*, const char*, void* user, char*** nodes, sd_bus_error*) {
        auto* self = static_cast<uHiero_BusServer*>(user);
        std::deque<std::string> paths;
        if (uHiero_DocumentSource* source = documents(*self)) {
            long id = 0;
            // Ends at the first index the source does not answer with 0. The bound of 10000 keeps
            // a source that never reports an end from holding up the main thread.
            for (long i = 0; i < 10000 && source->Hiero_DocumentByIndex(i, id) == 0; ++i)
                paths.push_back(Utils::DocumentPath(id));
        }
        return to_strv(paths, nodes);
    }
};

namespace {
using CB = uHiero_BusCallbacks;
// With this flag sd-bus passes a call on without a privilege check of its own, which leaves the
// decision to sender_allowed().
constexpr uint64_t kOpen = SD_BUS_VTABLE_UNPRIVILEGED;   // the sender's uid is checked per call

// A method listed in these tables must also be known to Utils::FindMethod under the same
// interface, or queue_call() turns it down. The result signatures go with reply(): "s" for a text,
// "o" for a path, "i" for a number. A new method needs its entry here, its entry there and its
// branch in uHiero_BusDispatch::Call.
const sd_bus_vtable kApplicationVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_ARGS("Get", SD_BUS_ARGS("s", property), SD_BUS_RESULT("s", value), CB::method, kOpen),
    SD_BUS_METHOD_WITH_ARGS("Set", SD_BUS_ARGS("s", property, "s", value), SD_BUS_RESULT("s", previous), CB::method,
                            kOpen),
    SD_BUS_METHOD_WITH_ARGS("FindWindow", SD_BUS_ARGS("s", property), SD_BUS_RESULT("o", window), CB::method, kOpen),
    SD_BUS_METHOD_WITH_ARGS("DocumentByIndex", SD_BUS_ARGS("i", index), SD_BUS_RESULT("o", document), CB::method,
                            kOpen),
    SD_BUS_METHOD_WITH_ARGS("WindowCount", SD_BUS_NO_ARGS, SD_BUS_RESULT("i", count), CB::method, kOpen),
    SD_BUS_METHOD_WITH_ARGS("WindowByIndex", SD_BUS_ARGS("i", index), SD_BUS_RESULT("o", window), CB::method, kOpen),
    SD_BUS_VTABLE_END};

// FindView answers an object path, so a caller gets a view's address only by asking; the path
// stays usable as long as the registry and the window know the view.
const sd_bus_vtable kWindowVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_ARGS("Get", SD_BUS_ARGS("s", property), SD_BUS_RESULT("s", value), CB::method, kOpen),
    SD_BUS_METHOD_WITH_ARGS("Set", SD_BUS_ARGS("s", property, "s", value), SD_BUS_RESULT("s", previous), CB::method,
                            kOpen),
    SD_BUS_METHOD_WITH_ARGS("FindView", SD_BUS_ARGS("s", property), SD_BUS_RESULT("o", view), CB::method, kOpen),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kViewVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_ARGS("Get", SD_BUS_ARGS("s", property), SD_BUS_RESULT("s", value), CB::method, kOpen),
    SD_BUS_METHOD_WITH_ARGS("Set", SD_BUS_ARGS("s", property, "s", value), SD_BUS_RESULT("s", previous), CB::method,
                            kOpen),
    SD_BUS_METHOD_WITH_ARGS("Parent", SD_BUS_NO_ARGS, SD_BUS_RESULT("o", view), CB::method, kOpen),
    SD_BUS_METHOD_WITH_ARGS("ChildByName", SD_BUS_ARGS("s", property), SD_BUS_RESULT("o", view), CB::method, kOpen),
    SD_BUS_METHOD_WITH_ARGS("ChildByIndex", SD_BUS_ARGS("i", index), SD_BUS_RESULT("o", view), CB::method, kOpen),
    SD_BUS_VTABLE_END};

// Documents are read-only on the bus: there is no Set, and so nothing here that has to wait for a
// modal loop on that account.
const sd_bus_vtable kDocumentVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_ARGS("Get", SD_BUS_ARGS("s", property), SD_BUS_RESULT("s", value), CB::method, kOpen),
    SD_BUS_VTABLE_END};

// Microseconds on the monotonic clock, so that setting the system time neither expires nor
// prolongs a waiting call. 12 s and 345678 ns give 12000345; the rest of the nanoseconds is cut
// off.
int64_t monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

using Answer = uHiero_BusDispatch::Answer;

// Sends the finished answers only. Quit and deferred answers must not come here, since the last
// branch would send them as errors; answer() sets them aside first. The error text goes through
// "%s" because it can contain a caller's own words, and a percent sign in them must not be read as
// a format.
void reply(sd_bus_message* m, const Answer& a) {
    if (a.type == Answer::kText) sd_bus_reply_method_return(m, "s", a.text.c_str());
    else if (a.type == Answer::kPath) sd_bus_reply_method_return(m, "o", a.text.c_str());
    else if (a.type == Answer::kNumber) sd_bus_reply_method_return(m, "i", a.number);
    else sd_bus_reply_method_errorf(m, a.error, "%s", a.text.c_str());
}

// Checks a text argument: a name (256 bytes) or a value (64 KiB), UTF-8. Null when it passes.
const char* check_text(const char* text, size_t limit, Answer& refusal) {
    // The length is checked before the text is scanned, so an overlong text costs no UTF-8 pass.
    // The limit itself still passes: a name of 256 bytes is taken, one of 257 is refused. The
    // returned string only signals a refusal; what the caller is told is in refusal.
    const size_t n = std::strlen(text);
    if (n > limit) {
        refusal = Answer::Error(Utils::kErrorLimitsExceeded, limit == Utils::kMaxName ? "The name is too long."
                                                                                     : "The value is too long.");
        return "refused";
    }
    if (!Utils::IsUTF8(text, n)) {
        refusal = Answer::Error(Utils::kErrorInvalidArgs, "The text is not UTF-8.");
        return "refused";
    }
    return nullptr;
}

Answer unknown_property(const char* name) {
    return Answer::Error(Utils::kErrorUnknownProperty, (std::string("Unknown property '") + (name ? name : "") + "'.").c_str());
}

// A property's value (r 0), else the unknown-property error.
Answer property_answer(long r, const yString& value, const char* name) {
    // Any result but 0 is reported as an unknown property, so use this only where a failure can
    // mean nothing else, as after the value itself was checked.
    return r == 0 ? Answer::Text(value.CString()) : unknown_property(name);
}

Answer unsuitable_value(const char* name, const char* value, const char* wanted) {
    return Answer::Error(Utils::kErrorInvalidArgs, (std::string("The value '") + value + "' does not suit the property '" +
                                                    name + "', which takes " + wanted + ".")
                                                       .c_str());
}

// ---- view attributes ----

bool is_whole(yVariableType t) {
    return t == yVarInt8 || t == yVarUInt8 || t == yVarInt16 || t == yVarUInt16 || t == yVarInt32 ||
           t == yVarUInt32 || t == yVarInt64 || t == yVarUInt64;
}

bool is_number(yVariableType t) { return is_whole(t) || t == yVarFloat || t == yVarDouble; }

// The words that complete the sentence of unsuitable_value(). Whole types must be tested before
// is_number(), which includes them, or an integer attribute would be described as taking any
// number.
const char* type_words(yVariableType t) {
    if (t == yVarBool) return "true, false, 1 or 0";
    if (is_whole(t)) return "a whole number";
    if (is_number(t)) return "a number";
    if (t == yVarRect) return "a rectangle 'left,top,right,bottom'";
    if (t == yVarPoint) return "a point 'x,y'";
    if (t == yVarFloatPoint) return "a point 'x,y'";
    if (t == yVarColor) return "a colour 'r,g,b[,a]' or '#RRGGBB[AA]'";
    return "text";
}

// Whether text reads as a value of type t, the way the attribute's text form is written.
bool suits(yVariableType t, const char* text, yVariable& parsed) {
    // SetAuto picks a type from the look of the text, and the rest compares that type with the
    // wanted one. parsed is filled in even when the answer is true for another type, so the caller
    // has to bring it to type t before storing it.
    parsed.SetAuto(0, text);
    const yVariableType p = parsed.Type();
    // A text attribute takes anything, also what SetAuto took for a number or a point. The caller
    // then stores the original characters and not the parsed value.
    if (t == yVarNone || t == yVarText) return true;
    if (t == yVarBool) {
        std::string lower(text);
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        return lower == "true" || lower == "false" || lower == "yes" || lower == "no" || lower == "1" || lower == "0";
    }
    // Whole attributes take only what was read as whole, while the fractional ones on the next
    // line take both: "3" suits a double, but a text read as a float does not suit an integer.
    if (is_whole(t)) return is_whole(p);
    if (is_number(t)) return is_whole(p) || p == yVarFloat || p == yVarDouble;
    if (t == yVarPoint) return p == yVarPoint;
    // A point with whole coordinates also suits a fractional point and is converted afterwards;
    // the other way round, fractions would be lost, so the line above refuses it.
    if (t == yVarFloatPoint) return p == yVarPoint || p == yVarFloatPoint;
    if (t == yVarRect) return p == yVarRect;
    if (t == yVarColor) {
        if (p == yVarColor) return true;
        if (p != yVarRect) return false;   // "r,g,b,a" reads as four numbers
        const yRect r = parsed.AsRect();
        // Each of the four numbers must fit a colour byte. "255,0,0,128" is read as left 255, top
        // 0, right 0, bottom 128 and passes; "256,0,0,128" is refused here, before the later cast
        // to uint8_t could turn 256 into 0.
        for (int32_t c : {r.left, r.top, r.right, r.bottom})
            if (c < 0 || c > 255) return false;
        return true;
    }
    return false;
}

Answer unknown_object(const char* path) {
    return Answer::Error(Utils::kErrorUnknownObject, (std::string("Unknown object '") + path + "'.").c_str());
}

// The window's view-table write lock for one call (the GUI lock depth counts it).
class WindowLock {
public:
    // The lock can fail, and the object exists all the same. Whoever makes one must ask Taken()
    // before touching the view table; the destructor gives back only a lock that was really taken.
    explicit WindowLock(uWindow& w) : window_(w), taken_(w.GUI_LockWrite() == 0) {}
    ~WindowLock() {
        if (taken_) window_.GUI_UnlockWrite();
    }
    bool Taken() const { return taken_; }

private:
    uWindow& window_;
    bool taken_;
};

Answer view_answer(uView* view, long window_id) {
    if (!view) return Answer::Error(Utils::kErrorNotFound, "No such view.");
    // Publish puts the view in the registry and gives the number its path carries. Call this with
    // the window's lock held: the view must not go away before it is registered, and the table
    // lock comes before the registry's in the lock order.
    return Answer::Path(Utils::ViewPath(window_id, uHiero_BusView::Publish(*view, window_id)));
}
}  // namespace

// ---- connection ----

uHiero_BusServer::uHiero_BusServer(uWindowManager& manager, sd_bus* bus) : manager_(manager), bus_(bus) {}

// The order matters: callers are answered while the connection still works, then the watches go,
// so that the loop cannot call a deleted server, then the slots, whose callbacks hold this
// pointer, and the connection last. clear_queue() is needed besides leave(), which returns early
// once the connection was dropped.
uHiero_BusServer::~uHiero_BusServer() {
    leave();
    clear_queue();
    // Watches and timers belong to the window system's loop on the main thread, so they are
    // removed only while that loop exists and from that thread.
    if (nws::IsRunning() && nws::IsMainThread()) {
        if (watch_) nws::RemoveWatch(watch_);
        if (timer_) nws::KillThreadTimer(timer_);
        if (answers_watch_) nws::RemoveWatch(answers_watch_);
    }
    for (sd_bus_slot* s : slots_) sd_bus_slot_unref(s);
    if (bus_) sd_bus_close_unref(bus_);
}

// Connects and publishes, or gives null and leaves the program running without automation. The
// address is the first non-empty one of the argument, DBUS_SESSION_BUS_ADDRESS and the socket in
// XDG_RUNTIME_DIR: with /run/user/1000 in the last, "unix:path=/run/user/1000/bus". On success the
// caller owns the server.
uHiero_BusServer* uHiero_BusServer::Open(uWindowManager& manager, const char* address, const char* name) {
    std::string where;
    if (address && *address) where = address;
    else if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) where = env;
    else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) where = std::string("unix:path=") + run + "/bus";
    if (where.empty()) {
        yTraceNote("uHiero_BusServer - no session bus: automation off\n");
        return nullptr;
    }
    // Checked before connecting, since publish() adds watches to the main thread's loop, and
    // without that loop nobody would ever read the connection.
    if (!nws::IsRunning() || !nws::IsMainThread()) {
        yTraceNote("uHiero_BusServer - not on the main thread of a running window system: automation off\n");
        return nullptr;
    }
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, where.c_str());
    // Marks the other end as a message bus and not a single peer, so that sd-bus says hello to it
    // and gets a unique name. It has to be set before the start.
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    if (r < 0) {
        yTraceNote("uHiero_BusServer - no session bus at %s (%s): automation off\n", where.c_str(), std::strerror(-r));
        if (bus) sd_bus_close_unref(bus);
        return nullptr;
    }
    // From here the server owns the connection: if publishing fails, deleting the server closes it
    // and releases the slots registered so far.
    auto* server = new uHiero_BusServer(manager, bus);
    if (server->publish(name) != 0) {
        delete server;
        return nullptr;
    }
    return server;
}

long uHiero_BusServer::Publish(uWindowManager& manager, const char* address) {
    uHiero_BusServer* server = Open(manager, address);
    if (!server) return -1;
    manager.Hiero_OSConduit()->SetServer(server);
    return 0;
}

// Registers the filter, the objects and the enumerators, then asks for the name. The name comes
// last so that a caller who finds the program by it finds the objects too. The first failure skips
// the remaining steps through r; the slots already kept are released by the destructor.
long uHiero_BusServer::publish(const char* name) {
    // Each slot is kept (and let go with the server) once its call has filled it in.
    auto keep = [this](int r, sd_bus_slot* const& slot) {
        // sd-bus writes the slot only on success, and s is used again for each registration. After
        // a failure it would still hold the previous slot, which must not be kept twice.
        if (r >= 0) slots_.push_back(slot);
        return r;
    };
    sd_bus_slot* s = nullptr;
    int r = sd_bus_add_filter(bus_, &s, CB::filter, this);
    r = keep(r, s);
    if (r >= 0) {
        r = sd_bus_add_object_vtable(bus_, &s, Utils::kRootPath, Utils::kApplicationInterface, kApplicationVtable, this);
        r = keep(r, s);
    }
    if (r >= 0) {
        // A fallback table serves every path below its prefix and asks the find function about
        // each, so windows and views need no registration as they come and go.
        r = sd_bus_add_fallback_vtable(bus_, &s, Utils::kWindowPrefix, Utils::kWindowInterface, kWindowVtable,
                                       CB::find_window, this);
        r = keep(r, s);
    }
    if (r >= 0) {
        r = sd_bus_add_fallback_vtable(bus_, &s, Utils::kWindowPrefix, Utils::kViewInterface, kViewVtable,
                                       CB::find_view, this);
        r = keep(r, s);
    }
    if (r >= 0) {
        r = sd_bus_add_fallback_vtable(bus_, &s, Utils::kDocumentPrefix, Utils::kDocumentInterface, kDocumentVtable,
                                       CB::find_document, this);
        r = keep(r, s);
    }
    if (r >= 0) {
        r = sd_bus_add_node_enumerator(bus_, &s, Utils::kWindowPrefix, CB::enumerate_windows, this);
        r = keep(r, s);
    }
    if (r >= 0) {
        r = sd_bus_add_node_enumerator(bus_, &s, Utils::kDocumentPrefix, CB::enumerate_documents, this);
        r = keep(r, s);
    }
    if (r < 0) {
        yTraceNote("uHiero_BusServer - objects not published (%s): automation off\n", std::strerror(-r));
        return -1;
    }
    // Without queuing: a name already taken leaves automation off.
    r = sd_bus_request_name(bus_, name, 0);
    if (r < 0) {
        yTraceNote("uHiero_BusServer - name %s %s: automation off\n", name,
                   r == -EEXIST ? "already taken" : std::strerror(-r));
        return -1;
    }
    // Set only once the name is owned: leave() takes an empty name_ as a sign that there is
    // nothing to release.
    name_ = name;
    update_watch();
    return 0;
}

// The string belongs to the connection and is valid only as long as it. Without a connection or a
// name it is empty, never null.
const char* uHiero_BusServer::UniqueName() const {
    const char* unique = nullptr;
    return bus_ && sd_bus_get_unique_name(bus_, &unique) >= 0 ? unique : "";
}

// Turns automation off after a lost connection. It does its work once, since on_ guards it, and
// leaves the connection and the slots to the destructor. Messages held for a quit or a deferred
// command stay in their lists and are released later without a reply.
void uHiero_BusServer::drop(const char* why) {
    if (!on_) return;
    on_ = false;
    yTraceNote("uHiero_BusServer - the session bus connection %s: automation off\n", why);
    if (watch_) nws::RemoveWatch(watch_);
    if (timer_) nws::KillThreadTimer(timer_);
    if (answers_watch_) nws::RemoveWatch(answers_watch_);
    watch_ = timer_ = answers_watch_ = 0;
    // Inside a call being served, serve() is still walking the queue further up the stack. It is
    // left alone then, and the outermost serve() clears it when it finishes.
    if (depth_ == 0) clear_queue();
}

void uHiero_BusServer::clear_queue() {
    // Each queued entry owns one reference to its message, taken in queue_call(), so entries must
    // not be dropped without this release.
    for (Call& c : queue_) sd_bus_message_unref(c.message);
    queue_.clear();
}

void uHiero_BusServer::leave() {
    // The program ends: the quits asked for are done, and a command whose outcome was to come
    // is answered that it ended first.
    QuitAnswered(true, "");
    // Both this and the quit answers come before the test of on_: even on a lost connection the
    // held messages have to be released and the open tickets forgotten.
    answer_deferred(true);
    if (!bus_ || !on_) return;
    // Set before any more messages are processed, so that the filter answers whatever is read from
    // now on and nothing new enters the queue just cleared.
    leaving_ = true;
    for (const Call& c : queue_) answer_leaving(c.message);
    clear_queue();
    // The bus answers the release after every call it routed to the name before: those are then
    // in the connection, read and answered below, and no later call reaches this program. A call
    // left unread would be told "NoReply" once the connection closes.
    if (!name_.empty()) {
        // Releasing the name waits for the bus's reply, and this timeout bounds that wait, so a
        // bus that does not respond cannot hold up the end of the program for long.
        sd_bus_set_method_call_timeout(bus_, Utils::kLeaveMicroseconds);
        const int r = sd_bus_release_name(bus_, name_.c_str());
        if (r < 0) yTraceNote("uHiero_BusServer - name %s not released (%s)\n", name_.c_str(), std::strerror(-r));
    }
    // Bounded: a caller by the unique name could keep sending.
    for (size_t n = 0; n < 4 * Utils::kMaxWaiting; ++n)
        if (sd_bus_process(bus_, nullptr) <= 0) break;
    // The replies may still be in the connection's write buffer; closing it without the flush
    // would lose them.
    sd_bus_flush(bus_);
}

// The answer to any call that arrives too late. Asking a window to quit succeeds with an empty
// text, as that is just what is happening; everything else is refused. It reads the arguments from
// the message, so it must get messages whose arguments nobody has read yet, which holds for queued
// ones because only answer() reads them.
void uHiero_BusServer::answer_leaving(sd_bus_message* m) {
    const char* member = sd_bus_message_get_member(m);
    const char* property = nullptr;
    const char* value = nullptr;
    const bool quit = Utils::KindOfInterface(sd_bus_message_get_interface(m)) == Kind::kWindow && member &&
                      std::strcmp(member, "Set") == 0 && sd_bus_message_read(m, "ss", &property, &value) >= 0 &&
                      std::strcmp(property, "execute") == 0 && std::strcmp(value, "cmd_quit") == 0;
    if (quit) sd_bus_reply_method_return(m, "s", "");
    else sd_bus_reply_method_errorf(m, Utils::kErrorRefused, "The program is ending.");
}

void uHiero_BusServer::watch_ready(int, short, void* user) { static_cast<uHiero_BusServer*>(user)->Pump(); }

void uHiero_BusServer::answers_ready(int fd, short, void* user) {
    uint64_t count = 0;
    // Empties the descriptor before pumping, or the watch would fire again at once. An outcome
    // given after this makes it readable anew, so none is missed. The loop ends when a read fails,
    // so the descriptor must be non-blocking.
    while (::read(fd, &count, sizeof count) > 0) {
    }
    static_cast<uHiero_BusServer*>(user)->Pump();
}

void uHiero_BusServer::timer_fired(uint32_t id, void* user) {
    auto* self = static_cast<uHiero_BusServer*>(user);
    // Thread timers repeat until killed, and this one is meant to fire once; Pump() sets the next
    // through update_watch(). timer_ is cleared only if it still names the timer that fired.
    nws::KillThreadTimer(id);
    if (self->timer_ == id) self->timer_ = 0;
    self->Pump();
}

// Brings the watch and the timer in line with what the connection needs now. Call it after
// anything that may have queued a reply: the connection may then want to write, and nothing would
// send the rest until the next incoming message.
void uHiero_BusServer::update_watch() {
    if (!on_) return;
    const int fd = sd_bus_get_fd(bus_);
    const int events = sd_bus_get_events(bus_);
    if (fd < 0 || events < 0) {
        drop("failed");
        return;
    }
    // The outcomes of deferred commands wake the loop from the threads that give them.
    if (!answers_watch_ && uHiero_Command::AnswerFd() >= 0)
        answers_watch_ = nws::AddWatch(uHiero_Command::AnswerFd(), POLLIN, &uHiero_BusServer::answers_ready, this);
    // Reading is always watched, and writing only when sd-bus asks for it; a permanent POLLOUT
    // would wake the loop without pause. The watch is made again only if this set changed.
    const short wanted = short(events | POLLIN);
    if (!watch_ || wanted != watch_events_) {
        if (watch_) nws::RemoveWatch(watch_);
        watch_ = nws::AddWatch(fd, wanted, &uHiero_BusServer::watch_ready, this);
        watch_events_ = wanted;
    }
    // One thread timer: sd-bus's own deadline, or a retry while calls wait for a modal loop's end.
    uint64_t deadline = UINT64_MAX;
    int64_t ms = -1;
    if (sd_bus_get_timeout(bus_, &deadline) >= 0 && deadline != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t now_us = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
        // Rounded up, so the timer does not fire just before the deadline and find nothing to do:
        // 1500 microseconds left give 2 ms. A deadline already past gives 0, which fires at once.
        ms = deadline > now_us ? int64_t((deadline - now_us + 999) / 1000) : 0;
    }
    // Also inside a call's modal loop: a call waiting past its bound is answered from here.
    if (!queue_.empty() && (ms < 0 || ms > 20)) ms = more_ && depth_ == 0 ? 0 : 20;
    if (timer_) {
        nws::KillThreadTimer(timer_);
        timer_ = 0;
    }
    if (ms >= 0) timer_ = nws::SetThreadTimer(uint32_t(ms < 0x7fffffff ? ms : 0x7fffffff), &timer_fired, this);
}

// One round: take in all that has arrived, send the outcomes of deferred commands, serve the
// queue, set the watch anew. pumping_ covers only the sd_bus_process() loop, which must not be
// entered again. It is off during serve(), so a modal loop started by a call can pump again and
// have calls that change nothing answered.
void uHiero_BusServer::Pump() {
    if (!on_ || pumping_) return;
    pumping_ = true;
    for (;;) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            pumping_ = false;
            drop(r == -ENOTCONN || r == -ECONNRESET ? "dropped" : "failed");
            return;
        }
        if (r == 0) break;
    }
    pumping_ = false;
    // Processing can end without an error and still leave the connection closed, so this is asked
    // separately, before anything is served.
    if (sd_bus_is_open(bus_) <= 0) {
        drop("dropped");
        return;
    }
    answer_deferred();
    serve();
    update_watch();
}

// ---- the queue ----

int uHiero_BusServer::queue_call(sd_bus_message* m) {
    // Runs inside sd_bus_process() and only stores the call with its own reference, which keeps
    // the message and its arguments alive. Returning 1 without a reply tells sd-bus that the call
    // is taken and the answer follows later. Permission is checked again in answer(), and the
    // arguments are read only there.
    const Kind kind = Utils::KindOfInterface(sd_bus_message_get_interface(m));
    const Utils::Method* method = Utils::FindMethod(kind, sd_bus_message_get_member(m));
    if (!method) return 0;   // sd-bus answers unknown methods itself
    // A call waits until its reply has left: answers the bus has not taken yet count too, so a
    // flood of large answers meets the bound instead of piling up in the connection.
    uint64_t unsent = 0;
    if (sd_bus_get_n_queued_write(bus_, &unsent) < 0) unsent = 0;
    // Waiting calls and unsent replies are added up: 3 queued calls and 2 replies not yet written
    // count as 5 against the bound.
    if (queue_.size() + unsent >= Utils::kMaxWaiting)
        return sd_bus_reply_method_errorf(m, Utils::kErrorLimitsExceeded, "More than %zu calls are waiting.",
                                          Utils::kMaxWaiting);
    queue_.push_back(Call{sd_bus_message_ref(m), kind, method, monotonic_us()});
    return 1;
}

void uHiero_BusServer::serve() {
    // Set and "execute" wait while a modal loop runs: one started by a call being served (nested
    // here) or an application-modal dialog; one that waited past the bound is refused. Serving
    // stops after a slice, so the bus is read again and a flood meets the queue's bound instead
    // of waiting unread.
    const int64_t start = monotonic_us();
    more_ = false;
    size_t i = 0;
    while (on_ && i < queue_.size()) {
        // A copy, because the entry is erased before the call is answered, and a modal loop
        // started by the answer may add, serve or erase others. A reference into the deque would
        // not survive that.
        const Call call = queue_[i];
        const bool waits = call.method->changes && (depth_ > 0 || uDialog_nws::ModalDepth() > 0);
        const bool expired = waits && monotonic_us() - call.queued_us > max_wait_us_;
        // A waiting call is stepped over and not waited for, so reads behind it are served first.
        // Calls are therefore not answered strictly in order: a Get sent after a Set held back by
        // a dialog sees the old value.
        if (waits && !expired) {
            ++i;
            continue;
        }
        // Taken out before it is answered, so that a nested serve() cannot serve it a second time.
        // depth_ then stays raised for as long as the answer runs, which is what makes nested
        // calls that change something wait.
        queue_.erase(queue_.begin() + long(i));
        ++depth_;
        if (expired)
            sd_bus_reply_method_errorf(call.message, Utils::kErrorLimitsExceeded,
                                       "The call waited %lld ms for a dialog or a call to end.",
                                       (long long)(max_wait_us_ / 1000));
        else
            answer(call);
        --depth_;
        sd_bus_message_unref(call.message);
        ++served_;
        i = 0;   // a nested loop may have served or queued calls meanwhile
        // Only the outermost serve() minds the slice. more_ then asks update_watch() for a timer
        // of 0 ms, so that the loop reads the bus and comes straight back to the rest.
        if (depth_ == 0 && monotonic_us() - start > Utils::kServeSliceMicroseconds) {
            more_ = !queue_.empty();
            break;
        }
    }
    if (!on_ && depth_ == 0) clear_queue();
}

// Whether the sender runs as the same user as this program. The bus is asked once for each sender
// and the result is remembered by unique name; a bus does not give such a name to another
// connection later, so it stays true. If the question fails, the sender is refused, and that is
// remembered too.
bool uHiero_BusServer::sender_allowed(sd_bus_message* m) {
    const char* sender = sd_bus_message_get_sender(m);
    if (!sender) return false;
    auto it = senders_.find(sender);
    if (it != senders_.end()) return it->second;
    sd_bus_creds* creds = nullptr;
    uid_t uid = 0;
    bool allowed = false;
    // The bus driver tells the connection's Unix user as its effective uid.
    if (sd_bus_get_name_creds(bus_, sender, SD_BUS_CREDS_EUID, &creds) >= 0 && sd_bus_creds_get_euid(creds, &uid) >= 0)
        allowed = uid == geteuid();
    sd_bus_creds_unref(creds);
    // Forgetting everyone at the limit bounds the memory, as each new connection brings a new
    // name. It costs one more question to the bus for each sender still calling.
    if (senders_.size() >= 4096) senders_.clear();
    senders_.emplace(sender, allowed);
    return allowed;
}

void uHiero_BusServer::answer(const Call& call) {
    sd_bus_message* m = call.message;
    if (!sender_allowed(m)) {
        sd_bus_reply_method_errorf(m, Utils::kErrorAccessDenied, "Only the user running the program may call it.");
        return;
    }
    // Arguments by the method's signature.
    const char* first = nullptr;
    // first and second point into the message and stay null for methods without text arguments;
    // only "ss" fills in second. They are valid as long as serve() holds its reference.
    const char* second = nullptr;
    int32_t index = 0;
    const std::string in = call.method->in;
    int r = 0;
    if (in == "s") r = sd_bus_message_read(m, "s", &first);
    else if (in == "ss") r = sd_bus_message_read(m, "ss", &first, &second);
    else if (in == "i") r = sd_bus_message_read(m, "i", &index);
    if (r < 0) {
        sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "Arguments do not match the signature.");
        return;
    }
    const Answer a = uHiero_BusDispatch::Call(manager_, call.kind, *call.method, sd_bus_message_get_path(m), first,
                                              second, index);
    // The answer is not known yet. The message gets a reference of its own because serve()
    // releases the queue's one on return; QuitAnswered() replies and releases it.
    if (a.type == Answer::kQuit) {
        quit_calls_.push_back(sd_bus_message_ref(m));
        return;
    }
    // Held in the same way, paired with the ticket under which answer_deferred() later asks for
    // the outcome.
    if (a.type == Answer::kDeferred) {
        deferred_calls_.emplace_back(a.ticket, sd_bus_message_ref(m));
        return;
    }
    reply(m, a);
}

// Replies to the held calls whose command has finished. Normally the unfinished ones stay in the
// list; with gone set, each one is settled now and its ticket forgotten, so the list ends up
// empty. Without a connection the messages are released unanswered.
void uHiero_BusServer::answer_deferred(bool gone) {
    bool sent = false;
    for (auto it = deferred_calls_.begin(); it != deferred_calls_.end();) {
        bool failed = false;
        std::string words;
        const bool answered = uHiero_Command::TakeAnswer(it->first, failed, words);
        if (!answered && !gone) {
            ++it;
            continue;
        }
        if (!answered) uHiero_Command::Forget(it->first);
        if (on_) {
            if (!answered)
                sd_bus_reply_method_errorf(it->second, Utils::kErrorFailed, "The program ended before the command was done.");
            else if (failed)
                sd_bus_reply_method_errorf(it->second, Utils::kErrorFailed, "%s", words.c_str());
            else
                sd_bus_reply_method_return(it->second, "s", "");
        }
        sd_bus_message_unref(it->second);
        it = deferred_calls_.erase(it);
        sent = true;
    }
    // New replies may need the write watch. With gone set this is left out, as leave() goes on to
    // flush the connection itself.
    if (sent && !gone) update_watch();
}

// Settles all held quit calls at once with the same outcome: an empty text if the quit went
// through, otherwise a refusal with the reason. Each call leaves the list before its reply, so
// none can be answered twice.
void uHiero_BusServer::QuitAnswered(bool ended, const char* why) {
    bool sent = false;
    while (!quit_calls_.empty()) {
        sd_bus_message* m = quit_calls_.front();
        quit_calls_.pop_front();
        if (on_) {
            if (ended) sd_bus_reply_method_return(m, "s", "");
            else sd_bus_reply_method_errorf(m, Utils::kErrorRefused, "The quit was refused: %s.", why ? why : "");
        }
        sd_bus_message_unref(m);
        sent = true;
    }
    if (sent) update_watch();
}

// ---- the objects' answers ----

uHiero_BusDispatch::Answer uHiero_BusDispatch::Call(uWindowManager& manager, Kind kind, const Utils::Method& method,
                                                    const char* path, const char* first, const char* second,
                                                    int32_t index) {
    // Turns one call into an answer without touching the bus. The texts are checked here for all
    // kinds, so the branches below can rely on bounded UTF-8. A null text, from a method that has
    // none, is passed over.
    Answer refusal;
    if ((first && check_text(first, Utils::kMaxName, refusal)) || (second && check_text(second, Utils::kMaxValue, refusal)))
        return refusal;
    long window_id = 0;
    uint64_t number = 0;
    if (!path) path = "";
    Utils::ParsePath(path, window_id, number);
    const std::string name = method.name;
    // Stands if no branch sets another answer, for instance if a method has been added to the
    // tables but not here.
    Answer a = Answer::Error(Utils::kErrorNotFound, "Nothing found.");

    switch (kind) {
    case Kind::kApplication: {
        yString value;
        if (name == "Get" || name == "Set") {
            // The application object publishes no property of its own.
            a = unknown_property(first);
        } else if (name == "FindWindow") {
            uWindow* w = nullptr;
            if (manager.Hiero_FindWindow(&w, first) == 0 && w) a = Answer::Path(Utils::WindowPath(w->WindowID()));
            else a = Answer::Error(Utils::kErrorNotFound, "No window has that title.");
        } else if (name == "WindowCount") {
            long count = 0;
            manager.Hiero_WindowCount(count);
            a = Answer::Number(int32_t(count));
        } else if (name == "WindowByIndex") {
            uWindow* w = nullptr;
            if (manager.Hiero_WindowByIndex(&w, index) == 0 && w) a = Answer::Path(Utils::WindowPath(w->WindowID()));
            else a = Answer::Error(Utils::kErrorNotFound, "No window at that index.");
        } else if (name == "DocumentByIndex") {
            uHiero_DocumentSource* source = manager.App() ? manager.App()->DocumentSource() : nullptr;
            long id = 0;
            if (source && index >= 0 && source->Hiero_DocumentByIndex(index, id) == 0 && id > 0)
                a = Answer::Path(Utils::DocumentPath(id));
            else a = Answer::Error(Utils::kErrorNotFound, "No document at that index.");
        }
        break;
    }
    case Kind::kWindow: {
        uWindow* w = uHiero_BusWindow::Find(manager, window_id);
        uApp* app = manager.App();
        // The name is tested before the strings because second is null for every method but Set.
        // This case has to come before the unknown-object answer below, which would otherwise meet
        // a quit sent to a window that the running quit has just closed.
        if (!w && app && name == "Set" && std::strcmp(first, "execute") == 0 && std::strcmp(second, "cmd_quit") == 0 &&
            (app->IsQuitRequested() || !app->IsRunning())) {
            // A quit closes its windows: a quit asked of one of them meanwhile joins the quit (the
            // application's own command) and is answered by what comes of it, or is done once the
            // application stopped.
            if (app->IsRunning()) {
                uHiero_Command::Scope automation;
                app->Cmd_Execute("cmd_quit");
            }
            // While the application still runs, the outcome is open and the call is held; once it
            // has stopped, the quit is done and the empty text says so.
            a = app->IsQuitFromAutomation() && app->IsRunning() ? Answer::Quit() : Answer::Text("");
            break;
        }
        if (!w) {
            a = unknown_object(path);
            break;
        }
        yString value;
        if (name == "Get") {
            a = property_answer(w->Hiero_Get(&value, first), value, first);
        } else if (name == "Set" && std::strcmp(first, "execute") == 0) {
            // In-process "execute" answers -1 whatever happened; the bus tells whether it was handled,
            // and for a quit it asked (one it started, or one under way it joined), what came of it.
            uApp* app = manager.App();
            // The count before and after the command shows whether this very command asked for a
            // quit: 3 before and 4 after means it did. Looking only at whether a quit is under way
            // would also hold the answer of an unrelated command.
            const unsigned long asks = app ? app->QuitAsks() : 0;
            yString refused;
            bool failed = false;
            uint64_t deferred = 0;
            // A command can close the window it was sent to, so w is not used again after this
            // line; the answer is made from the results and the application alone.
            const bool handled = w->Hiero_Execute(second, &refused, &failed, &deferred);
            const bool quit_asked = app && app->QuitAsks() != asks;
            // The order of these cases counts. A stated reason comes first, since a command may be
            // handled and still be refused or fail; then a deferred outcome, then a quit, and only
            // what is left is reported as done.
            if (handled && !refused.IsEmpty())
                a = Answer::Error(failed ? Utils::kErrorFailed : Utils::kErrorRefused, refused.CString());
            else if (handled && deferred)
                a = Answer::Deferred(deferred);
            else if (handled && quit_asked && app->IsQuitFromAutomation() && app->IsRunning()) a = Answer::Quit();
            else if (handled) a = Answer::Text("");
            else a = Answer::Error(Utils::kErrorNotHandled, "Nobody handled the command.");
        } else if (name == "Set") {
            yString previous;
            // Read before the change, for two uses: it shows whether the property exists, which
            // tells an unknown name from a bad value, and it is the previous value that Set
            // answers.
            const bool known = w->Hiero_Get(&previous, first) == 0;
            if (!known) a = unknown_property(first);
            else if (w->Hiero_Set(&value, first, second) != 0)
                a = unsuitable_value(first, second, std::strcmp(first, "title") == 0 ? "text" : "a whole number");
            else if (std::strcmp(first, "width") == 0 || std::strcmp(first, "height") == 0)
                // A size answers the size applied: the value clamped to the window's limits and screen.
                a = w->Hiero_Get(&value, first) == 0 ? Answer::Text(value.CString()) : Answer::Text(previous.CString());
            else a = Answer::Text(previous.CString());
        } else if (name == "FindView") {
            WindowLock lock(*w);
            uView* v = nullptr;
            // The lock is held until the answer is made, so the view found cannot be deleted
            // before view_answer() has registered it.
            if (lock.Taken() && w->Hiero_FindView(&v, first) == 0) a = view_answer(v, window_id);
            else a = Answer::Error(Utils::kErrorNotFound, "No view has that name.");
        }
        break;
    }
    case Kind::kView: {
        uWindow* w = uHiero_BusWindow::Find(manager, window_id);
        if (!w) {
            a = unknown_object(path);
            break;
        }
        WindowLock lock(*w);
        // The registry is searched only under the window's lock, which then keeps the view in
        // place for the rest of the branch. A view that went after find_view() accepted the path
        // is caught here.
        uView* v = lock.Taken() ? uHiero_BusView::Find(number, window_id) : nullptr;
        if (!v) {   // deleted meanwhile on its glass's thread
            a = unknown_object(path);
            break;
        }
        yString value;
        uView* other = nullptr;
        // A view's properties are the attributes it holds and those of the view vocabulary; a
        // name never registered is looked up without registering it.
        const uint32_t id = first ? uint32_t(yStringID::Default()->IDForString(first, true)) : 0;
        const yVariable* held = id ? v->Variable(id) : nullptr;
        const bool vocabulary = id && uIsVocabulary(id);
        const bool known = held || vocabulary;
        yVariable parsed;
        if ((name == "Get" || name == "Set") && !known) {
            a = unknown_property(first);
        } else if (name == "Get") {
            v->Hiero_Get(&value, first);
            a = Answer::Text(value.CString());
        } else if (name == "Set" && vocabulary) {
            // The type views read the attribute as, whatever the view holds now.
            if (!uView::ReadAttribute(id, second, parsed)) a = unsuitable_value(first, second, uView::AttributeTypeWords(id));
            else a = property_answer(v->Hiero_Set(&value, first, second), value, first);
        } else if (name == "Set") {
            // An attribute outside the vocabulary keeps the type of the value the view holds.
            const yVariableType type = held->Type();
            // The type was copied out of the held value first, as held points at what the view
            // stores and VariablePutOne() below may replace it.
            if (!suits(type, second, parsed)) {
                a = unsuitable_value(first, second, type_words(type));
            } else {
                // Stored in that type, so that the next value is read the same way.
                if (type == yVarColor && parsed.Type() == yVarRect) {
                    const yRect r = parsed.AsRect();
                    parsed.SetColor(id, yColor(uint8_t(r.left), uint8_t(r.top), uint8_t(r.right), uint8_t(r.bottom)));
                } else if (type == yVarText) {
                    // Puts back the caller's own characters: "007" for a text attribute must stay
                    // "007", whatever SetAuto made of it.
                    parsed.SetCString(id, second);
                } else if (parsed.Type() != type) {
                    parsed.Convert(type);
                }
                // suits() parsed the text under the identifier 0, so the value has to be given the
                // attribute's own before the view can file it.
                parsed.SetVariableID(id);
                // The old value is fetched before the new one is stored, because Set answers the
                // previous value.
                v->Hiero_Get(&value, first);
                v->VariablePutOne(parsed);
                a = Answer::Text(value.CString());
            }
        } else if (name == "Parent") {
            // other stays null if there is no such view, as for the topmost one, and view_answer()
            // turns that into a not-found error. The same goes for the two child lookups below.
            v->Hiero_Parent(&other);
            a = view_answer(other, window_id);
        } else if (name == "ChildByName") {
            v->Hiero_ChildByName(&other, first);
            a = view_answer(other, window_id);
        } else if (name == "ChildByIndex") {
            v->Hiero_ChildByIndex(&other, index);
            a = view_answer(other, window_id);
        }
        break;
    }
    case Kind::kDocument: {
        uHiero_DocumentSource* source = manager.App() ? manager.App()->DocumentSource() : nullptr;
        yString value;
        // A missing source counts as a missing document. 0 is a value, -1 an unknown property of
        // an existing document, and anything else an unknown document, the same reading of -2 as
        // in find_document().
        const long r2 = source ? source->Hiero_DocumentGet(long(number), first, value) : -2;
        if (r2 == 0) a = Answer::Text(value.CString());
        else if (r2 == -1) a = unknown_property(first);
        else a = unknown_object(path);
        break;
    }
    default:
        break;
    }
    // The last check for text from every kind of object. Values come from the program's own data
    // and may be of any size or encoding, while a D-Bus string must be UTF-8; a clear error
    // replaces a reply that could not be sent. The length is counted in bytes, not characters.
    if (a.type == Answer::kText && a.text.size() > Utils::kMaxAnswer) {
        a = Answer::Error(Utils::kErrorLimitsExceeded,
                          ("The answer is longer than " + std::to_string(Utils::kMaxAnswer) + " bytes.").c_str());
    } else if (a.type == Answer::kText && !Utils::IsUTF8(a.text.data(), a.text.size())) {
        a = Answer::Error(Utils::kErrorInvalidArgs, "The answer is not UTF-8 text.");
    }
    return a;
}

// ---- remote access ----

long uHiero_RemoteAccess_linux::Run(uHiero_UrvoApp*) { return 0; }

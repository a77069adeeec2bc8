// Automation over the user's session bus (sd-bus): the application, its windows, their views and
// the program's documents as bus objects with the methods of the automation interfaces.
//
//   name       "com.ostrel.Corvane"
//   objects    /com/ostrel/Corvane                        com.ostrel.Corvane.Application
//              /com/ostrel/Corvane/window/<id>            com.ostrel.Corvane.Window
//              /com/ostrel/Corvane/window/<id>/view/<n>   com.ostrel.Corvane.View
//              /com/ostrel/Corvane/document/<n>           com.ostrel.Corvane.Document
//
// Threads: the connection belongs to the main thread; its descriptor is a loop watch of the
// window system. sd-bus's callbacks only queue a call; the loop serves the queue after sd-bus's
// processing returns, so a call that runs a modal loop never re-enters it. While a modal loop
// runs (an application-modal dialog, or a call being served) only Get and navigation are served;
// Set and "execute" wait for its end.
// Locks: the view-object registry's lock is a leaf, taken inside a window's view-table lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

#include "uHiero.h"
#include "yString.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;
class uView;
class uWindow;
class uWindowManager;

// Names, object paths, limits, error names and the method tables.
class uHiero_BusUtils {
public:
    static constexpr const char* kBusName = "com.ostrel.Corvane";
    static constexpr const char* kRootPath = "/com/ostrel/Corvane";
    static constexpr const char* kWindowPrefix = "/com/ostrel/Corvane/window";
    static constexpr const char* kDocumentPrefix = "/com/ostrel/Corvane/document";
    static constexpr const char* kApplicationInterface = "com.ostrel.Corvane.Application";
    static constexpr const char* kWindowInterface = "com.ostrel.Corvane.Window";
    static constexpr const char* kViewInterface = "com.ostrel.Corvane.View";
    static constexpr const char* kDocumentInterface = "com.ostrel.Corvane.Document";

    static constexpr const char* kErrorNotFound = "com.ostrel.Corvane.Error.NotFound";
    static constexpr const char* kErrorUnknownProperty = "com.ostrel.Corvane.Error.UnknownProperty";
    static constexpr const char* kErrorNotHandled = "com.ostrel.Corvane.Error.NotHandled";
    static constexpr const char* kErrorRefused = "com.ostrel.Corvane.Error.Refused";
    // A command that was handled and failed (uHiero_Command::Fail), with its words.
    static constexpr const char* kErrorFailed = "com.ostrel.Corvane.Error.Failed";
    static constexpr const char* kErrorLimitsExceeded = "com.ostrel.Corvane.Error.LimitsExceeded";
    static constexpr const char* kErrorInvalidArgs = "com.ostrel.Corvane.Error.InvalidArgs";
    static constexpr const char* kErrorUnknownObject = "org.freedesktop.DBus.Error.UnknownObject";
    static constexpr const char* kErrorAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

    static constexpr size_t kMaxName = 256;              // property and view names, titles searched
    static constexpr size_t kMaxValue = 64 * 1024;       // a value set
    static constexpr size_t kMaxAnswer = 1024 * 1024;    // a value answered
    static constexpr size_t kMaxWaiting = 256;           // calls queued
    static constexpr int64_t kMaxWaitMicroseconds = 10000000;   // a call waiting for a modal loop's end
    static constexpr int64_t kServeSliceMicroseconds = 20000;   // serving before the bus is read again
    static constexpr uint64_t kLeaveMicroseconds = 5000000;      // the bus's answer to the name's release

    // A method as shown to other programs: D-Bus signatures of its arguments and answer; "changes"
    // methods wait while a modal loop runs.
    struct Method {
        const char* name;
        const char* in;
        const char* out;
        bool changes;
    };
    enum class Kind { kNone, kApplication, kWindow, kView, kDocument };
    // The methods of an object kind; count set.
    static const Method* Methods(Kind kind, size_t& count);
    static const Method* FindMethod(Kind kind, const char* name);
    // The kind of object an interface name serves; kNone for others.
    static Kind KindOfInterface(const char* interface);

    static std::string WindowPath(long window_id);
    static std::string ViewPath(long window_id, uint64_t number);
    static std::string DocumentPath(long document_id);
    // The kind of object a path names with its numbers; kNone for anything else (no leading zeros,
    // numbers above 0).
    static Kind ParsePath(const char* path, long& window_id, uint64_t& number);

    static bool IsUTF8(const char* text, size_t length);
    // A well-known bus name by the bus's rules: 2+ elements of [A-Za-z0-9_-], none starting with
    // a digit, at most 255 bytes.
    static bool IsValidBusName(const char* name);
};

// A call below the bus: the object's path, the method and its arguments as read from the message,
// answered from the manager's objects (the server reads the arguments and sends the answer). Names
// and values past their limits or not UTF-8 are refused, as is a text answer past 1 MiB or not
// UTF-8. Main thread.
class uHiero_BusDispatch {
public:
    // Text, an object path, a number, or an error's name and message.
    struct Answer {
        // kQuit: the call started a quit; the server answers it once the quit is answered.
        // kDeferred: the command's outcome comes later (number: no; see ticket).
        enum Type { kText, kPath, kNumber, kError, kQuit, kDeferred } type = kError;
        std::string text;   // text, path, or the error's message
        const char* error = uHiero_BusUtils::kErrorNotFound;
        int32_t number = 0;
        uint64_t ticket = 0;   // kDeferred: uHiero_Command's ticket

        static Answer Text(const char* t) { return Answer{kText, t ? t : "", nullptr, 0}; }
        static Answer Path(std::string p) { return Answer{kPath, std::move(p), nullptr, 0}; }
        static Answer Number(int32_t n) { return Answer{kNumber, "", nullptr, n}; }
        static Answer Error(const char* name, const char* message) { return Answer{kError, message, name, 0}; }
        static Answer Quit() { return Answer{kQuit, "", nullptr, 0}; }
        static Answer Deferred(uint64_t t) { return Answer{kDeferred, "", nullptr, 0, t}; }
    };
    // first and second: the text arguments the method takes (null past them); index: its number.
    static Answer Call(uWindowManager& manager, uHiero_BusUtils::Kind kind, const uHiero_BusUtils::Method& method,
                       const char* path, const char* first, const char* second, int32_t index);
};

// The view objects: a number per view, kept in the view's conduit (asked twice, the same path),
// mapped to the view in a process-wide registry under a leaf lock. A view deleted on its glass's
// thread drops its mapping at once (its conduit's destructor), so a later call finds nothing.
class uHiero_BusView {
public:
    // The view's number, made on first use. The caller holds the view's window's view-table lock.
    static uint64_t Publish(uView& view, long window_id);
    // The view with that number in that window, or null. The caller holds the window's view-table
    // lock, so the view answered stays alive while it is held.
    static uView* Find(uint64_t number, long window_id);
    static void Drop(uint64_t number);
    // Every published view's path (introspection).
    static void Paths(std::deque<std::string>& out);
    static size_t Count();
};

// The window objects: served on the main thread, the window found again by its id.
class uHiero_BusWindow {
public:
    // The window with the id, or null (gone).
    static uWindow* Find(uWindowManager& manager, long window_id);
};

class uHiero_BusServer {
public:
    // Opens the user's session bus (address: given, else $DBUS_SESSION_BUS_ADDRESS, else
    // "unix:path=$XDG_RUNTIME_DIR/bus"; never the system bus, never autolaunch), requests the name
    // without queuing and publishes the objects on the manager. Main thread, window system
    // running. Null with one trace line when there is no bus or the name is taken.
    static uHiero_BusServer* Open(uWindowManager& manager, const char* address = nullptr,
                                  const char* name = uHiero_BusUtils::kBusName);
    // Open, kept in the manager's conduit (which closes it with the manager): 0, or -1 (automation
    // stays off; the program runs).
    static long Publish(uWindowManager& manager, const char* address = nullptr);
    // Closing the server leaves the bus only once every call it took is answered: the waiting
    // quits as done; then the name is let go and each call still queued, or sent to the name
    // before its release, is answered at once, a quit ("execute" of "cmd_quit") with the empty
    // text (it ends with the program), any other call kErrorRefused ("The program is ending.").
    ~uHiero_BusServer();
    uHiero_BusServer(const uHiero_BusServer&) = delete;
    uHiero_BusServer& operator=(const uHiero_BusServer&) = delete;

    // False once the connection dropped (one trace line; the program runs on).
    bool IsOn() const { return on_; }
    const char* UniqueName() const;
    size_t Waiting() const { return queue_.size(); }
    // Test seam: how long a Set or "execute" may wait for a modal loop's end before it is
    // answered LimitsExceeded (kMaxWaitMicroseconds).
    void SetMaxWait(int64_t microseconds) { max_wait_us_ = microseconds; }
    uint64_t Served() const { return served_; }
    // Processes the connection and serves the queue (the watch calls it). Main thread.
    void Pump();
    // The quit that "execute" calls started was answered: ended, they get the empty text (also
    // when the server closes first); refused, kErrorRefused saying why. Main thread.
    void QuitAnswered(bool ended, const char* why);

private:
    struct Call {
        sd_bus_message* message;
        uHiero_BusUtils::Kind kind;
        const uHiero_BusUtils::Method* method;
        int64_t queued_us;   // monotonic
    };
    uHiero_BusServer(uWindowManager& manager, sd_bus* bus);
    long publish(const char* name);
    friend struct uHiero_BusCallbacks;
    int queue_call(sd_bus_message* m);
    void serve();
    void answer(const Call& call);
    // The sender's uid is ours: served. Cached per unique name (they are never reused).
    bool sender_allowed(sd_bus_message* m);
    void update_watch();
    void drop(const char* why);
    // Lets go of every queued call unanswered.
    void clear_queue();
    // Answers every call it took and lets go of the name (the destructor).
    void leave();
    // A call that comes while the server leaves the bus.
    static void answer_leaving(sd_bus_message* m);
    static void watch_ready(int fd, short revents, void* user);
    static void timer_fired(uint32_t id, void* user);
    static void answers_ready(int fd, short revents, void* user);

    uWindowManager& manager_;
    sd_bus* bus_;
    std::deque<sd_bus_slot*> slots_;
    std::deque<Call> queue_;
    std::deque<sd_bus_message*> quit_calls_;   // waiting for their quit's answer
    // "execute" calls whose command answers later (uHiero_Command::Defer), with their tickets.
    std::deque<std::pair<uint64_t, sd_bus_message*>> deferred_calls_;
    // Answers the deferred calls whose outcome came; gone: every one, as the program ends.
    void answer_deferred(bool gone = false);
    std::unordered_map<std::string, bool> senders_;
    std::string name_;      // the name requested, once the bus gave it
    bool leaving_ = false;  // every call is answered as the program ends
    uint32_t watch_ = 0;
    short watch_events_ = 0;
    uint32_t timer_ = 0;
    uint32_t answers_watch_ = 0;   // uHiero_Command::AnswerFd
    int depth_ = 0;       // calls being served (a modal loop may run inside one)
    bool on_ = true;
    bool pumping_ = false;
    uint64_t served_ = 0;
    int64_t max_wait_us_ = uHiero_BusUtils::kMaxWaitMicroseconds;
    bool more_ = false;   // a serving slice ended with calls left to serve
};

// Remote access (from other machines) stays off.
class uHiero_RemoteAccess_linux {
public:
    // 0: nothing is offered.
    static long Run(uHiero_UrvoApp* app);
};

// Registration of the automation server with the session bus: an activation file, so that a call
// to the name starts the program.
class uOLE_Helper {
public:
    // Writes "$XDG_DATA_HOME/dbus-1/services/<name>.service" ("[D-BUS Service]", Name, Exec = the
    // program from /proc/self/exe, quoted by the bus's rules) only when it differs. 0 when written
    // or unchanged; -1 for a name the bus refuses, an unreadable program path or a failed write.
    // app and version are not part of the file (a bus name has no version).
    static long SystemRegister(const char* name, const char* app, const char* version);
    // The same with the program path given (tests).
    static long SystemRegisterProgram(const char* name, const char* program);
    // The file's path for a name (empty for a refused name).
    static std::string ServiceFile(const char* name);
};

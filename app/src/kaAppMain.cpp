#include "kaAppMain.h"

#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kaApp.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaWindowMakers.h"
#include "nws.h"
#include "uDialog_nws.h"
#include "uHandOver.h"
#include "uResources.h"
#include "uWindow.h"
#include "uWindowSnapshot.h"
#include "../tools/ProgramFolder.h"
#include "uWindowManager.h"
#include "yBoot.h"
#include "yCmdLine.h"
#include "yRecord.h"
#include "yTrace.h"

#ifndef CORVANE_SOURCE_REVISION
#define CORVANE_SOURCE_REVISION ""
#endif

int kaParseOptions(int argc, const char* const* argv, kaAppOptions& out, std::string& error) {
    auto value = [&](int& i, std::string& into) {
        if (i + 1 >= argc) {
            error = std::string(argv[i]) + " needs a value";
            return false;
        }
        into = argv[++i];
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        if (a == "--backend" || a == "--answers") {
            if (!value(i, v)) return 2;
            // One argument each, so no value is read as a document path.
            out.gui.push_back(a + "=" + v);
            if (a == "--backend") out.backend_given = true;
        } else if (a.rfind("--backend=", 0) == 0 || a.rfind("--answers=", 0) == 0 || a.rfind("--headless-clock=", 0) == 0) {
            out.gui.push_back(a);
            if (a.rfind("--backend=", 0) == 0) out.backend_given = true;
        } else if (a == "--snapshot") {
            if (!value(i, out.snapshot)) return 2;
        } else if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--quit-after-start") {
            out.quit_after_start = true;
        } else if (a == "--resources") {
            if (!value(i, out.resources)) return 2;
        } else if (a == "--plugins") {
            if (!value(i, out.plugins)) return 2;
        } else if (a == "-m" || a == "-f") {
            if (!value(i, v)) return 2;
            out.rest.push_back(a);
            out.rest.push_back(v);
        } else if (a == "-t") {
            out.rest.push_back(a);
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return 2;
        } else {
            out.rest.push_back(a);
        }
    }
    return 0;
}

std::string kaMachineLockFolder() {
    const char* e = std::getenv("CORVANE_MACHINE_LOCK_DIR");
    return e && *e ? std::string(e) : std::string(P_tmpdir);
}

namespace {

constexpr char kMachineLockPrefix[] = "corvane-machine.";
constexpr char kMachineLockSuffix[] = ".lock";

// Whether another process holds a lock on the file (asks without taking anything, so a copy
// starting at the same moment reads no false holder).
bool machine_lock_held(int f) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(f, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// The uid a lock file's name gives ("corvane-machine.<uid>.lock"), or -1.
long long machine_lock_uid(const char* name) {
    const size_t p = sizeof kMachineLockPrefix - 1, s = sizeof kMachineLockSuffix - 1;
    const size_t n = std::strlen(name);
    if (n <= p + s || n > p + s + 10 || std::strncmp(name, kMachineLockPrefix, p) != 0 ||
        std::strcmp(name + n - s, kMachineLockSuffix) != 0)
        return -1;
    long long uid = 0;
    for (size_t i = p; i < n - s; ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        uid = uid * 10 + (name[i] - '0');
    }
    return uid;
}

// Opens a lock file without following links: a regular file owned by uid, else -1.
int open_machine_lock(int dir, const char* name, uid_t uid, bool create) {
    const int f = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0444);
    if (f < 0) return -1;
    struct stat st;
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) {
        ::close(f);
        return -1;
    }
    return f;
}

}  // namespace

kaMachineCopies kaMachineLockTake(const char* folder, int* fd) {
    *fd = -1;
    kaMachineCopies found;
    const std::string dir_path = folder ? folder : kaMachineLockFolder();
    const int dir = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return found;
    const uid_t me = ::getuid();
    // Other users' copies: the files of other uids that someone holds.
    if (DIR* list = ::fdopendir(::dup(dir))) {
        while (const dirent* e = ::readdir(list)) {
            const long long uid = machine_lock_uid(e->d_name);
            if (uid < 0 || uid == (long long)me || found.other_user) continue;
            const int f = open_machine_lock(dir, e->d_name, uid_t(uid), false);
            if (f < 0) continue;
            found.other_user = machine_lock_held(f);
            ::close(f);
        }
        ::closedir(list);
    }
    // Our own file: held by another process means our own copy on another display or session.
    const std::string mine = kMachineLockPrefix + std::to_string(me) + kMachineLockSuffix;
    const int f = open_machine_lock(dir, mine.c_str(), me, true);
    ::close(dir);
    if (f < 0) return found;   // unusable: counts as no other copy
    found.same_user = machine_lock_held(f);
    // Held shared for the process's life: every copy holds its user's file so.
    struct flock hold {};
    hold.l_type = F_RDLCK;
    hold.l_whence = SEEK_SET;
    if (fcntl(f, F_SETLK, &hold) != 0) {
        ::close(f);
        return found;
    }
    *fd = f;
    return found;
}

namespace {

// The program's application: after start-up, with --snapshot or --quit-after-start, waits until
// nothing is left to do, writes the main window's backing store and quits.
void stop_without_asking(const char* cause);

class ProgramApp : public kaApp {
public:
    std::string snapshot;
    bool quit_after_start = false;
    int result = 0;

    // Nobody answers a headless run's questions: a quit automation asked for ends it as SIGTERM
    // does once its questions refused it.
    bool Quit_Refused(yString& why) override {
        if (IsQuitFromAutomation() && uDialog_nws::IsUnattended()) {
            yTraceNote("corvane - the quit automation asked for was refused: the application ends without asking\n");
            stop_without_asking("quit over automation");
            return true;
        }
        return kaApp::Quit_Refused(why);
    }

    void Scripting_Startup() override {
        if (IsRunning() && (!snapshot.empty() || quit_after_start)) nws::SetThreadTimer(0, &ProgramApp::idle_tick, this);
    }

private:
    static void idle_tick(uint32_t timer, void* user) {
        nws::KillThreadTimer(timer);
        auto* self = static_cast<ProgramApp*>(user);
        nws::Msg m;
        const bool busy = nws::PeekMessage(m, false) || (self->WindowManager() && self->WindowManager()->MainHandler().QueuedCount() > 0);
        if ((busy || ++self->rounds_ < 3) && self->rounds_ < 500) {
            ++self->rounds_;
            nws::SetThreadTimer(0, &ProgramApp::idle_tick, self);
            return;
        }
        if (!self->snapshot.empty()) self->write_snapshot();
        // --snapshot alone keeps running (a test compares the screen with it).
        if (self->quit_after_start) self->Cmd_Execute("cmd_quit");
    }
    void write_snapshot() {
        long id = Documents().empty() ? 0 : Documents().front()->MainWindowID();
        uWindow* w = WindowManager() ? WindowManager()->WindowByID(id) : nullptr;
        if (uWriteWindowPNG(w, snapshot.c_str()) != 0) {
            std::fprintf(stderr, "corvane: %s not written\n", snapshot.c_str());
            result = 1;
        }
    }
    int rounds_ = 0;
};

std::atomic<ProgramApp*> g_app{nullptr};

// A signal's quit is asked as "cmd_quit" asks it; a quit refused or not done within this bound (or
// a second signal) ends the application without asking, and the process ends at the latest
// kForcedExit later.
constexpr int kShutdownBoundSeconds = 5;
constexpr int kForcedExitSeconds = 3;

// Ends the loop without asking any window (the documents' outputs finish as they close); what is
// unsaved is named on stderr after the cause.
void stop_without_asking(const char* cause) {
    ProgramApp* app = g_app.load();
    if (!app) return;
    for (kaDocumentController* c : app->Documents()) {
        kaDocument* d = c ? c->Document() : nullptr;
        if (!d || !d->IsModified()) continue;
        yString name;
        d->DisplayName(name);
        std::fprintf(stderr, "corvane: %s: the changes to \"%s\" were not saved\n", cause, name.CString());
    }
    app->StopRunning();
    nws::PostQuitMessage(0);
}

// SIGINT and SIGTERM quit as "cmd_quit" does, on the main thread, within the shut-down bound.
void signal_thread(sigset_t set, std::atomic<bool>* done) {
    int first = 0;
    for (;;) {
        int sig = 0;
        if (!first) {
            if (sigwait(&set, &sig) != 0) continue;
            if (done->load()) return;
            first = sig;
            nws::RunOnMainThread([] {
                if (ProgramApp* app = g_app.load()) app->Cmd_Execute("cmd_quit");
            });
            continue;
        }
        const timespec bound{kShutdownBoundSeconds, 0};
        sig = sigtimedwait(&set, nullptr, &bound);
        if (done->load()) return;
        if (sig < 0 && errno == EINTR) continue;
        yTraceNote("corvane - %s: the application ends without asking\n",
                   sig > 0 ? "a second signal" : "the quit was refused or did not end in time");
        nws::RunOnMainThread([first] { stop_without_asking(("ended by signal " + std::to_string(first)).c_str()); });
        const timespec forced{kForcedExitSeconds, 0};
        while (!done->load()) {
            if (sigtimedwait(&set, nullptr, &forced) < 0 && errno == EAGAIN) break;
        }
        if (done->load()) return;
        std::fprintf(stderr, "corvane: the main thread did not end after signal %d; exiting\n", first);
        std::_Exit(128 + first);
    }
}

}  // namespace

int kaAppMain(int argc, char** argv) {
    // Each thread that allocates would get a heap of its own; the encoders of every recording
    // start new threads, whose heaps keep what they held after the recording ends. A few heaps
    // shared by all threads are reused instead (before any thread starts).
    mallopt(M_ARENA_MAX, 2);
    // A write past the file size limit (ulimit -f) fails with EFBIG, as any write failure does:
    // that output stops with its file whole and says so; the signal would end every output and
    // the live program at once.
    signal(SIGXFSZ, SIG_IGN);
    kaAppOptions options;
    std::string error;
    static const char kUsage[] =
        "usage: corvane [--backend headless|x11] [--answers FILE] [--snapshot FILE] "
        "[--quit-after-start] [--resources DIR] [--plugins DIR] [-m FOLDER] [-f FILE] [-t] [FILE...]\n";
    static const char kOptions[] =
        "  FILE...             open these documents (.crvd); with none, the document opened last or a new one\n"
        "  -m FOLDER           a new document with one shot for each file of FOLDER (documents named are not opened)\n"
        "  -f FILE             open the document FILE\n"
        "  -t                  open the tutorial document (none ships: an alert says so)\n"
        "  --backend NAME      x11 (the display of $DISPLAY) or headless (no window on screen); by default x11\n"
        "                      when $DISPLAY is set, else headless\n"
        "  --answers FILE      answer the program's alerts and panels from FILE (an <answers> list, for scripts)\n"
        "  --snapshot FILE     write the main window as a PNG picture to FILE once started; the program runs on\n"
        "  --quit-after-start  quit once started (with --snapshot: after the picture is written)\n"
        "  --resources DIR     read the program's resources (menus, presets, pictures) from DIR\n"
        "  --plugins DIR       load the plug-ins from DIR\n"
        "  -h, --help          print this help and exit\n"
        "A copy started while another runs for you hands its command line to that copy and exits.\n";
    if (kaParseOptions(argc, argv, options, error) != 0) {
        std::fprintf(stderr, "corvane: %s\n%s(corvane --help explains each option)\n", error.c_str(), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kOptions, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Without a backend named: the display when $DISPLAY is set (failing loudly when it does not
    // open), else headless on the real clock.
    if (!options.backend_given) {
        const char* display = std::getenv("DISPLAY");
        options.gui.push_back(display && *display ? "--backend=x11" : "--backend=headless");
    }
    bool clock_given = false;
    for (const std::string& g : options.gui) clock_given |= g.rfind("--headless-clock=", 0) == 0;
    if (!clock_given) options.gui.push_back("--headless-clock=real");

    const std::string folder = ProgramFolder();
    std::string rsrc = options.resources;
    if (rsrc.empty()) rsrc = ResourceFolderOf(folder);
    const std::string plugins = options.plugins.empty() ? folder + "/urvo_plugins" : options.plugins;

    // Signals go to one thread, blocked in every other (set before any thread starts).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // One copy per user: the lock is taken before the application exists and held until the
    // window manager listens.
    auto* hand_over = new uHandOver(nullptr);
    const long instance = hand_over->Acquire();
    yBoot::Startup();
    int code = 0;
    if (instance == 1) {
        delete hand_over;
        { ProgramApp shown; }   // its splash shows briefly
        std::vector<std::string> args{argv[0]};
        for (const std::string& a : options.rest) {
            if (a[0] != '-' && a[0] != '/') {
                char cwd[PATH_MAX];
                args.push_back(getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + a : a);
            } else {
                args.push_back(a);
            }
        }
        std::vector<const char*> av;
        for (const std::string& a : args) av.push_back(a.c_str());
        uint32_t reply = 0;
        std::string why;
        const long sent = uHandOver::SendCommandLine(int(av.size()), av.data(), &reply, nullptr, &why);
        yTraceNote("Need to send to other app: '%s'\n", uHandOver::JoinCommandLine(int(av.size()), av.data()).c_str());
        if (sent == 0 && reply == uHandOver::kHandled) {
            // Said on standard error: this copy shows nothing of its own.
            std::fprintf(stderr, "corvane: Corvane is already running for you; the command line was handed to that copy, "
                                 "which %s and raises its window (on the display it runs on)\n",
                         options.rest.empty() ? "opens nothing new" : "opens what it names");
            code = 0;
        } else if (sent == 0 && reply == uHandOver::kRefused) {
            std::fprintf(stderr, "corvane: the running copy refused the command line (too long)\n");
            code = 1;
        } else {
            std::fprintf(stderr, "corvane: the running copy did not take the command line: %s\n",
                         sent == 0 ? "it answered what this copy does not know" : why.c_str());
            code = 1;
        }
        yBoot::Shutdown();
        return code;
    }
    if (instance < 0) yTraceNote("corvane - no single-instance lock; running without it\n");
    // This copy runs alone, but a copy started later cannot reach it: said now, as the other
    // start-up problems are.
    if (std::string why; instance == 0 && !hand_over->SocketPathFits(&why))
        std::fprintf(stderr, "corvane: a copy started later cannot hand its command line to this one: %s\n",
                     why.c_str());
    int machine_fd = -1;   // held for the process's life
    const kaMachineCopies copies = kaMachineLockTake(nullptr, &machine_fd);

    // The window system first, so the splash shows while the application starts; a display that
    // does not open is an error, never a silent headless run.
    {
        std::vector<const char*> av{argv[0]};
        for (const std::string& g : options.gui) av.push_back(g.c_str());
        if (nws::Startup(nws::BackendFromArgs(int(av.size()), av.data()), "Corvane") != 0) {
            const char* display = std::getenv("DISPLAY");
            std::fprintf(stderr, "corvane: the display %s cannot be opened\n", display && *display ? display : "(none)");
            delete hand_over;
            yBoot::Shutdown();
            return 1;
        }
    }
    // Headless, nobody answers a window's question: it takes its escape answer (an answers file
    // still answers first).
    uDialog_nws::SetUnattended(!nws::IsInteractive());
    std::atomic<bool> done{false};
    std::thread signal_waiter(signal_thread, signals, &done);
    {
        ProgramApp app;
        g_app = &app;
        app.snapshot = options.snapshot;
        app.quit_after_start = options.quit_after_start;
        app.Version_SetCurrentVersionString(kaApp::kVersion, CORVANE_SOURCE_REVISION);
        yTraceNote("Bundle version : %s (%s)\n", app.Version_Current(), app.Version_SVNRevision());
        app.Resources().SetBasePaths(rsrc.c_str(), plugins.c_str());
        app.SetAppName("Corvane");
        // Either way the capture devices stay with the other copy; the alert says whose it is.
        app.SetOtherUserUsingApplication(copies.other_user || copies.same_user);
        app.SetOtherCopyIsOwn(copies.same_user && !copies.other_user);
        if (instance == 0) app.SetPendingHandOver(hand_over);
        else delete hand_over;
        std::vector<const char*> av{argv[0]};
        for (const std::string& g : options.gui) av.push_back(g.c_str());
        for (const std::string& r : options.rest) av.push_back(r.c_str());
        yRecord line;
        yCmdLine::Parse(line, long(av.size()), av.data(), true);
        const long r = app.Run(false, &line);
        code = r != 0 ? 1 : app.result;
        g_app = nullptr;
    }
    done = true;
    pthread_kill(signal_waiter.native_handle(), SIGTERM);
    signal_waiter.join();
    nws::Shutdown();
    yBoot::Shutdown();
    return code;
}

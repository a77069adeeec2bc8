// The program as a process: one copy per user, the hand-over of a second copy's command line, and
// its refusals. Part of the application's suite (its fixture gives the home and runtime folders
// the children inherit).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AppFixture.h"
#include "BusTestSupport.h"
#include "QTTestMedia.h"
#include "DocumentWriter.h"
#include "TestFolder.h"
#include "uHandOver.h"
#include "yFileStream.h"

namespace {

struct Child {
    pid_t pid = -1;
    std::string err_file;
};

// Starts the program in folder with args; its standard error goes to err_file.
Child start(const std::string& folder, const std::vector<std::string>& args, const std::string& err_file) {
    Child c;
    c.err_file = err_file;
    c.pid = ::fork();
    if (c.pid == 0) {
        if (::chdir(folder.c_str()) != 0) _exit(127);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) ::dup2(err, 2);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        std::vector<const char*> argv{CORVANE_PATH};
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        ::execv(CORVANE_PATH, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    return c;
}

// The exit code, or -1 when it did not end within seconds (it is then killed).
int wait_for(const Child& c, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t r = ::waitpid(c.pid, &status, WNOHANG);
        if (r == c.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, &status, 0);
    return -1;
}

bool wait_until(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Whether the program holds its name on the bus client is connected to.
bool program_named(sd_bus* client) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* r = nullptr;
    int owned = 0;
    if (sd_bus_call_method(client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &e, &r, "s", "com.ostrel.Corvane") >= 0)
        sd_bus_message_read(r, "b", &owned);
    sd_bus_error_free(&e);
    sd_bus_message_unref(r);
    return owned != 0;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string temp_folder() {
    yString t;
    yFileStream::GetTemporaryDirectory(t);
    std::string s = t.CString();
    if (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The first copy is ready for a hand-over once its loop is idle (the snapshot is written then) and
// its deferred 3D check, which holds the loop for a moment (long under a sanitizer), has run.
::testing::AssertionResult settled(const std::string& snapshot, const std::string& tmp) {
    const std::string trace = tmp + "/ostrel_trace_log.txt";
    if (!wait_until([&] { return exists(snapshot); }, 60)) return ::testing::AssertionFailure() << "no snapshot";
    if (!wait_until([&] { return ReadWholeFile(trace).find("3D live:") != std::string::npos; }, 60))
        return ::testing::AssertionFailure() << "no 3D check in " << trace;
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(kaAppTest, ASecondCopyHandsItsRelativePathToTheRunningOne) {
    Home().Mkdir("elsewhere");
    Home().folder.WriteFile("elsewhere/show.crvd", "");   // opened by path; its content does not matter here
    const std::string tmp = temp_folder();
    const std::string sock = tmp + "/" + uHandOver::kSocketName;
    Child first = start(Home().folder.Path(), {"--backend", "headless", "--snapshot", "ready.png"},
                        Home().folder.File("first.err"));
    ASSERT_TRUE(settled(Home().folder.File("ready.png"), tmp)) << ReadWholeFile(first.err_file);
    ASSERT_TRUE(exists(sock));
    Child second = start(Home().folder.File("elsewhere"), {"--backend", "headless", "show.crvd"},
                         Home().folder.File("second.err"));
    EXPECT_EQ(0, wait_for(second, 60)) << ReadWholeFile(second.err_file);
    // The second copy shows nothing of its own: it says on standard error where its line went.
    EXPECT_NE(std::string::npos, ReadWholeFile(second.err_file).find("already running for you; the command line was handed"))
        << ReadWholeFile(second.err_file);
    // The running copy was asked to open the absolute path: its alert about the file names it.
    const std::string wanted = Home().folder.File("elsewhere/show.crvd");
    EXPECT_TRUE(wait_until([&] { return ReadWholeFile(first.err_file).find(wanted) != std::string::npos; }, 60))
        << ReadWholeFile(first.err_file);
    // SIGTERM quits as the menu does: exit 0, lock and socket gone.
    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(0, wait_for(first, 60)) << ReadWholeFile(first.err_file);
    EXPECT_FALSE(exists(sock));
}

// Headless, an alert nobody can answer (here the missing media of the document opened) stops no
// quit: SIGTERM and SIGINT end the program with 0.
TEST_F(kaAppTest, ASignalEndsTheProgramWhateverAlertIsOpen) {
    crvd_write::Document doc;
    crvd_write::AddMediaShot(doc, "m1", Home().folder.File("gone/clip.mov"), "Clip");
    Home().folder.WriteFile("missing.crvd", crvd_write::Write(doc));
    const std::string tmp = temp_folder();
    const std::string trace = tmp + "/ostrel_trace_log.txt";
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ::unlink(Home().folder.File("ready.png").c_str());
        ::unlink(trace.c_str());
        Child c = start(Home().folder.Path(), {"--backend", "headless", "--snapshot", "ready.png", "missing.crvd"},
                        Home().folder.File("program.err"));
        ASSERT_TRUE(settled(Home().folder.File("ready.png"), tmp)) << ReadWholeFile(c.err_file);
        EXPECT_TRUE(wait_until([&] { return ReadWholeFile(trace).find("app_missing_media") != std::string::npos; }, 60));
        ::kill(c.pid, sig);
        EXPECT_EQ(0, wait_for(c, 30)) << ReadWholeFile(c.err_file);
    }
}

// Headless, a quit automation asks for while a recording runs ends the program as SIGTERM does:
// the call is answered once the quit is done, the program exits 0 and the recording is whole.
TEST_F(kaAppTest, AHeadlessQuitOverAutomationEndsTheRunningRecording) {
    bustest::Daemon daemon;
    ASSERT_TRUE(daemon.Running()) << "dbus-daemon did not start";
    const std::string doc = Home().folder.File("show.crvd"), media = Home().folder.File("media");
    {
        FILE* p = popen((std::string(CRVD_TOOL_PATH) + " show " + doc + " " + media + " 2>&1").c_str(), "r");
        ASSERT_NE(nullptr, p);
        char buf[4096];
        while (std::fread(buf, 1, sizeof buf, p) > 0) {
        }
        ASSERT_EQ(0, pclose(p));
    }
    const char* old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved_bus = old_bus ? old_bus : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", daemon.Address().c_str(), 1);
    Child c = start(Home().folder.Path(), {"--backend", "headless", doc}, Home().folder.File("program.err"));
    if (old_bus) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    sd_bus* client = bustest::Connect(daemon.Address());
    ASSERT_NE(nullptr, client);
    // Asked for before the program holds its name, the bus would start another copy.
    ASSERT_TRUE(wait_until([&] { return program_named(client); }, 60)) << ReadWholeFile(c.err_file);
    std::string window;
    EXPECT_TRUE(wait_until([&] {
        window = bustest::Call(client, "/com/ostrel/Corvane", "com.ostrel.Corvane.Application", "FindWindow", "s", "")
                     .text;
        return window.rfind("/com/ostrel/Corvane/window/", 0) == 0;
    }, 60)) << ReadWholeFile(c.err_file);
    const auto execute = [&](const char* command) {
        return bustest::Call(client, window, "com.ostrel.Corvane.Window", "Set", "ss", "execute", command);
    };
    const bustest::Reply record = execute("cmd_save_to_disk_toggle");
    EXPECT_TRUE(record.Ok()) << record.error << ": " << record.text;
    const std::string movie = media + "/show.mov";
    EXPECT_TRUE(wait_until([&] {
        struct stat st;
        return ::stat(movie.c_str(), &st) == 0 && st.st_size > 4096;
    }, 60)) << ReadWholeFile(c.err_file);
    const bustest::Reply quit = execute("cmd_quit");
    EXPECT_TRUE(quit.Ok()) << quit.error << ": " << quit.text;
    EXPECT_EQ(0, wait_for(c, 60)) << ReadWholeFile(c.err_file);
    sd_bus_close_unref(client);
    EXPECT_GT(std::atoi(Probe(movie, "v:0", "stream=nb_read_frames", true).c_str()), 0);
}

// Under a file size limit (ulimit -f) a recording that reaches it stops with its file readable and
// says why; the program goes on (the signal of the limit would end it, exit 153). A start that
// fails over automation is answered with the failure in words.
TEST_F(kaAppTest, AFileSizeLimitEndsOnlyTheRecordingAndAFailedStartIsAnsweredInWords) {
    bustest::Daemon daemon;
    ASSERT_TRUE(daemon.Running()) << "dbus-daemon did not start";
    const std::string doc = Home().folder.File("show.crvd"), media = Home().folder.File("media");
    {
        FILE* p = popen((std::string(CRVD_TOOL_PATH) + " show " + doc + " " + media + " 2>&1").c_str(), "r");
        ASSERT_NE(nullptr, p);
        char buf[4096];
        while (std::fread(buf, 1, sizeof buf, p) > 0) {
        }
        ASSERT_EQ(0, pclose(p));
    }
    const std::string tmp = temp_folder();
    const std::string trace = tmp + "/ostrel_trace_log.txt";
    ::unlink(trace.c_str());
    constexpr rlim_t kLimit = 48 * 1024;
    const char* old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved_bus = old_bus ? old_bus : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", daemon.Address().c_str(), 1);
    // The child inherits the limit; SIGXFSZ caught here is the default again once it execs.
    struct rlimit old_limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old_limit));
    struct sigaction caught = {}, old_action;
    caught.sa_handler = [](int) {};
    sigaction(SIGXFSZ, &caught, &old_action);
    struct rlimit limit = old_limit;
    limit.rlim_cur = kLimit;
    setrlimit(RLIMIT_FSIZE, &limit);
    Child c = start(Home().folder.Path(), {"--backend", "headless", doc}, Home().folder.File("program.err"));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);
    if (old_bus) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    sd_bus* client = bustest::Connect(daemon.Address());
    ASSERT_NE(nullptr, client);
    // Asked for before the program holds its name, the bus would start another copy.
    ASSERT_TRUE(wait_until([&] { return program_named(client); }, 60)) << ReadWholeFile(c.err_file);
    std::string window;
    const auto find_window = [&] {
        window = bustest::Call(client, "/com/ostrel/Corvane", "com.ostrel.Corvane.Application", "FindWindow", "s", "")
                     .text;
        return window.rfind("/com/ostrel/Corvane/window/", 0) == 0;
    };
    EXPECT_TRUE(wait_until(find_window, 60)) << ReadWholeFile(c.err_file);
    const auto execute = [&](const char* command) {
        return bustest::Call(client, window, "com.ostrel.Corvane.Window", "Set", "ss", "execute", command);
    };
    const bustest::Reply record = execute("cmd_save_to_disk_toggle");
    EXPECT_TRUE(record.Ok()) << record.error << ": " << record.text;
    // The QuickTime file reaches the limit: its recording ends, told in the trace, the program runs on.
    const std::string movie = media + "/show.mov";
    int ended = 0;  // the program's wait status, once it ended
    EXPECT_TRUE(wait_until([&] {
        if (::waitpid(c.pid, &ended, WNOHANG) == c.pid) return true;
        ended = 0;
        return ReadWholeFile(trace).find("QTWriteMovie: recording of " + movie + " ended in") != std::string::npos;
    }, 120)) << ReadWholeFile(c.err_file);
    if (ended) sd_bus_close_unref(client);
    ASSERT_EQ(0, ended) << "the program ended: "
                        << (WIFSIGNALED(ended) ? "signal " + std::to_string(WTERMSIG(ended))
                                               : "exit " + std::to_string(WEXITSTATUS(ended)))
                        << "\n" << ReadWholeFile(c.err_file);
    EXPECT_NE(std::string::npos, ReadWholeFile(trace).find(std::strerror(EFBIG)));
    EXPECT_TRUE(wait_until(find_window, 60)) << ReadWholeFile(c.err_file);
    // Once the session ended, a start into a folder that is gone fails: the call says so, in words.
    EXPECT_TRUE(wait_until([&] {
        return ReadWholeFile(trace).find("outputs closed") != std::string::npos;
    }, 60));
    ASSERT_EQ(0, ::rename(media.c_str(), (media + " away").c_str()));
    bustest::Reply failed;
    // While the other file (Windows Media) still records the toggle is a stop: it is given again.
    EXPECT_TRUE(wait_until([&] {
        failed = execute("cmd_save_to_disk_toggle");
        return failed.text.find("could not be created") != std::string::npos;
    }, 60)) << failed.error << ": " << failed.text;
    EXPECT_EQ("com.ostrel.Corvane.Error.Failed", failed.error) << failed.text;
    EXPECT_NE(std::string::npos, failed.text.find("could not be created")) << failed.text;
    EXPECT_NE(std::string::npos, failed.text.find(media)) << failed.text;
    ASSERT_EQ(0, ::rename((media + " away").c_str(), media.c_str()));
    const bustest::Reply quit = execute("cmd_quit");
    EXPECT_TRUE(quit.Ok()) << quit.error << ": " << quit.text;
    EXPECT_EQ(0, wait_for(c, 60)) << ReadWholeFile(c.err_file);
    sd_bus_close_unref(client);
    struct stat st;
    ASSERT_EQ(0, ::stat(movie.c_str(), &st));
    EXPECT_LE(rlim_t(st.st_size), kLimit);
    EXPECT_GT(std::atoi(Probe(movie, "v:0", "stream=nb_read_frames", true).c_str()), 0);
}

TEST_F(kaAppTest, AHandOverRefusedOrUnansweredExitsOne) {
    const std::string tmp = temp_folder();
    // Refused: a command line over 1024 bytes.
    Child first = start(Home().folder.Path(), {"--backend", "headless", "--snapshot", "ready.png"},
                        Home().folder.File("first.err"));
    ASSERT_TRUE(settled(Home().folder.File("ready.png"), tmp)) << ReadWholeFile(first.err_file);
    ASSERT_TRUE(exists(tmp + "/" + uHandOver::kSocketName));
    const std::string long_name(1025, 'x');
    Child second = start(Home().folder.Path(), {"--backend", "headless", "/" + long_name}, Home().folder.File("second.err"));
    EXPECT_EQ(1, wait_for(second, 60));
    EXPECT_NE(std::string::npos, ReadWholeFile(second.err_file).find("refused")) << ReadWholeFile(second.err_file);
    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(0, wait_for(first, 60));

    // No answer: a process holds the lock without listening.
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t holder = ::fork();
    if (holder == 0) {
        uHandOver lock(nullptr);
        const char c = lock.Acquire() == 0 ? 1 : 0;
        if (::write(ready[1], &c, 1) != 1) _exit(1);
        ::pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(1, ::read(ready[0], &c, 1));
    ASSERT_EQ(1, c);
    const auto started = std::chrono::steady_clock::now();
    Child third = start(Home().folder.Path(), {"--backend", "headless", "x.crvd"}, Home().folder.File("third.err"));
    EXPECT_EQ(1, wait_for(third, 60));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_NE("", ReadWholeFile(third.err_file));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// A runtime folder so long that the hand-over socket's path does not fit a socket's address: the
// first copy runs without the socket and says so on standard error, and a second copy, which cannot
// hand its command line over, says why.
TEST_F(kaAppTest, AHandOverSocketPathTooLongIsToldByBothCopies) {
    const std::string runtime = Home().folder.File("run/" + std::string(110, 'r'));
    ASSERT_EQ(0, ::mkdir(runtime.c_str(), 0700));
    Home().env.Set("XDG_RUNTIME_DIR", runtime);
    const std::string sock = runtime + "/" + uHandOver::kSocketName;
    ASSERT_GT(sock.size(), uHandOver::kMaxSocketPath);
    const std::string too_long = "the hand-over socket's path " + sock + " is " + std::to_string(sock.size()) +
                                 " bytes long, over the 107 a socket's path can have";
    Child first = start(Home().folder.Path(), {"--backend", "headless", "--snapshot", "ready.png"},
                        Home().folder.File("first.err"));
    ASSERT_TRUE(settled(Home().folder.File("ready.png"), runtime)) << ReadWholeFile(first.err_file);
    EXPECT_FALSE(exists(sock));
    EXPECT_NE(std::string::npos,
              ReadWholeFile(first.err_file).find("corvane: a copy started later cannot hand its command line to this one: " +
                                                 too_long))
        << ReadWholeFile(first.err_file);
    Child second = start(Home().folder.Path(), {"--backend", "headless", "x.crvd"}, Home().folder.File("second.err"));
    EXPECT_EQ(1, wait_for(second, 60));
    EXPECT_NE(std::string::npos,
              ReadWholeFile(second.err_file).find("corvane: the running copy did not take the command line: " + too_long))
        << ReadWholeFile(second.err_file);
    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(0, wait_for(first, 60)) << ReadWholeFile(first.err_file);
}

// --help explains every option in a line of its own.
TEST_F(kaAppTest, TheHelpExplainsEachOption) {
    const std::string out_file = Home().folder.File("help.out");
    const std::string command = std::string(CORVANE_PATH) + " --help > " + out_file;
    ASSERT_EQ(0, std::system(command.c_str()));
    const std::string text = ReadWholeFile(out_file);
    for (const char* option : {"-m FOLDER", "-f FILE", "-t ", "--answers FILE", "--snapshot FILE", "--resources DIR",
                               "--plugins DIR", "--backend NAME", "--quit-after-start"}) {
        EXPECT_NE(std::string::npos, text.find("\n  " + std::string(option))) << option << " has no line in\n" << text;
    }
}

// SIGTERM at many points of the start-up (counted from the moment the hand-over socket appears)
// and of a hand-over (the first copy stopped while a second copy hands it a document, then
// continued and signalled): the quit waits for a main window being opened, and every run ends
// with 0. A quit run inside the window's showing deleted the window and its document under it.
TEST_F(kaAppTest, SIGTERMWhileAMainWindowOpensEndsTheProgramWithZero) {
#if defined(__SANITIZE_THREAD__)
    // A thread-checked start-up takes longer than the program's own shut-down bound (a quit not
    // done in 5 s ends it without asking, the process 3 s later with 128 + the signal); the quit's
    // threads are checked in process by AQuitWhileAMainWindowOpensWaitsForTheOpening.
    GTEST_SKIP() << "the program's shut-down bound is shorter than a thread-checked start-up";
#endif
    crvd_write::Document doc;
    crvd_write::AddMediaShot(doc, "m1", Home().folder.File("gone/clip.mov"), "Clip");
    Home().folder.WriteFile("handed.crvd", crvd_write::Write(doc));
    const std::string tmp = temp_folder();
    const std::string sock = tmp + "/" + uHandOver::kSocketName;
    struct Case {
        bool hand_over;
        int delay_ms;   // after the socket appears, or after the first copy is continued
    } const cases[] = {{false, 0}, {false, 5}, {false, 20}, {false, 80}, {true, 0}, {true, 10}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.hand_over ? "hand-over" : "start-up") + ", " + std::to_string(k.delay_ms) + " ms");
        ::unlink(sock.c_str());
        ::unlink(Home().folder.File("ready.png").c_str());
        ::unlink((tmp + "/ostrel_trace_log.txt").c_str());
        const auto sleep_ms = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
        if (!k.hand_over) {
            Child c = start(Home().folder.Path(), {"--backend", "headless", "handed.crvd"}, Home().folder.File("program.err"));
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!exists(sock) && std::chrono::steady_clock::now() < end) sleep_ms(1);
            ASSERT_TRUE(exists(sock)) << ReadWholeFile(c.err_file);
            sleep_ms(k.delay_ms);
            ::kill(c.pid, SIGTERM);
            EXPECT_EQ(0, wait_for(c, 60)) << ReadWholeFile(c.err_file);
            continue;
        }
        Child first = start(Home().folder.Path(), {"--backend", "headless", "--snapshot", "ready.png"},
                            Home().folder.File("first.err"));
        ASSERT_TRUE(settled(Home().folder.File("ready.png"), tmp)) << ReadWholeFile(first.err_file);
        ::kill(first.pid, SIGSTOP);
        Child second = start(Home().folder.Path(), {"--backend", "headless", "handed.crvd"}, Home().folder.File("second.err"));
        // The second copy's line waits in the socket until the first goes on.
        sleep_ms(300);
        ::kill(first.pid, SIGCONT);
        sleep_ms(k.delay_ms);
        ::kill(first.pid, SIGTERM);
        EXPECT_EQ(0, wait_for(first, 60)) << ReadWholeFile(first.err_file);
        wait_for(second, 60);   // handed over or not taken: either way it ends
    }
}

/*
 * Checks how uOLE_Helper writes D-Bus service files and whether a bus daemon can start a program
 * from one. Each test first builds a DataHome, because the path of the service file follows
 * XDG_DATA_HOME, and then looks at return codes and at what is on disk. The last test goes
 * further: it registers a real helper, starts a daemon that reads the same folder and calls the
 * registered name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "BusTestSupport.h"
#include "TestFolder.h"
#include "uHieroBus.h"

namespace {

// XDG_DATA_HOME pointed at a folder of the test's own for its life.
class DataHome {
public:
    DataHome() {
        const char* old = std::getenv("XDG_DATA_HOME");
        had_ = old != nullptr;
        // Copied into a string, because the pointer from getenv may go stale once setenv changes
        // the variable.
        if (old) old_ = old;
        setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
    }
    ~DataHome() {
        if (had_) setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    TestFolder folder;

private:
    // Kept apart from old_, since a variable set to nothing and one not set at all both leave old_
    // empty but are restored differently.
    bool had_ = false;
    std::string old_;
};

// A failed stat leaves the zeroed struct, so a missing file reads as inode 0.
struct stat StatOf(const std::string& path) {
    struct stat st{};
    stat(path.c_str(), &st);
    return st;
}

}  // namespace

TEST(uOLEHelperTest, WrittenOnceASecondCallWritesNothing) {
    DataHome home;
    const char* name = "com.ostrel.Corvane";
    ASSERT_EQ(uOLE_Helper::SystemRegisterProgram(name, "/opt/corvane/bin/corvane"), 0);
    const std::string file = uOLE_Helper::ServiceFile(name);
    EXPECT_EQ(file, home.folder.Path() + "/dbus-1/services/com.ostrel.Corvane.service");
    EXPECT_EQ(ReadWholeFile(file), "[D-BUS Service]\nName=com.ostrel.Corvane\nExec='/opt/corvane/bin/corvane'\n");
    // Replacing the file would change its inode and writing into it would show in the modification
    // time, so the two are compared together.
    const struct stat before = StatOf(file);
    EXPECT_EQ(uOLE_Helper::SystemRegisterProgram(name, "/opt/corvane/bin/corvane"), 0);
    const struct stat after = StatOf(file);
    EXPECT_EQ(before.st_ino, after.st_ino);   // not replaced
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    // Another program path is written over it; the running program registers itself.
    EXPECT_EQ(uOLE_Helper::SystemRegister(name, "Corvane", "1.0"), 0);
    char self[4096];
    // readlink adds no terminator, so one byte of the buffer is held back for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    EXPECT_NE(ReadWholeFile(file).find(std::string("Exec='") + self + "'\n"), std::string::npos);
}

TEST(uOLEHelperTest, ProgramPathsAreQuotedByTheBusRules) {
    DataHome home;
    struct Case {
        const char* program;
        const char* exec;   // empty: refused
    };
    // The path goes into single quotes, within which '$' and double quotes need no escape. A
    // single quote closes the quoting, adds an escaped quote and opens it again, so it's becomes
    // it'\''s. A relative path or one with a line break gives -1.
    const Case cases[] = {
        {"/opt/with blank/corvane", "Exec='/opt/with blank/corvane'"},
        {"/opt/it's/corvane", "Exec='/opt/it'\\''s/corvane'"},
        {"/opt/$HOME/\"x\"", "Exec='/opt/$HOME/\"x\"'"},
        {"relative/corvane", ""},
        {"/opt/new\nline", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const long r = uOLE_Helper::SystemRegisterProgram("com.ostrel.Quoting", c.program);
        EXPECT_EQ(r, *c.exec ? 0 : -1);
        // For a refused path only the result is checked, as the file an earlier case wrote under
        // the same name is still there.
        if (*c.exec) {
            EXPECT_NE(ReadWholeFile(uOLE_Helper::ServiceFile("com.ostrel.Quoting")).find(c.exec), std::string::npos);
        }
    }
}

TEST(uOLEHelperTest, NamesTheBusRefusesWriteNothing) {
    DataHome home;
    // A bus name needs at least two elements parted by dots, none of them empty or starting with a
    // digit. The name also becomes a file name, so a slash in it would lead to another folder.
    for (const char* bad : {"", "corvane", "com..ostrel", "com.1ostrel", "../../etc.x", "com/ostrel.x", "com.ostrel.",
                            ".com.ostrel", "com.ostrel.Corvane\n"}) {
        EXPECT_EQ(uOLE_Helper::SystemRegisterProgram(bad, "/opt/corvane"), -1) << bad;
        EXPECT_TRUE(uOLE_Helper::ServiceFile(bad).empty()) << bad;
    }
    EXPECT_EQ(uOLE_Helper::SystemRegisterProgram(nullptr, "/opt/corvane"), -1);
    struct stat st{};
    EXPECT_NE(stat((home.folder.Path() + "/dbus-1").c_str(), &st), 0);   // nothing made
}

TEST(uOLEHelperTest, ACallToTheNameStartsTheRegisteredProgram) {
    DataHome home;
    // The helper copied under a path with a blank, as a program may be installed.
    const std::string folder = home.folder.Path() + "/with blank";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string program = folder + "/urvo bus helper";
    {
        std::ifstream in(URVO_BUS_HELPER, std::ios::binary);
        std::ofstream out(program, std::ios::binary);
        out << in.rdbuf();
    }
    // The streams closed at the end of the block above, so the copy is complete and no longer open
    // for writing, which would keep it from being run. A file made by ofstream has no execute bit,
    // hence the chmod.
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    const char* name = "com.ostrel.CorvaneActivation";
    ASSERT_EQ(uOLE_Helper::SystemRegisterProgram(name, program.c_str()), 0);

    // The daemon reads the services of $XDG_DATA_HOME (set above) at its start.
    bustest::Daemon daemon("", {std::string("URVO_HELPER_NAME=") + name});
    ASSERT_TRUE(daemon.Running());
    sd_bus* client = bustest::Connect(daemon.Address());
    ASSERT_NE(client, nullptr);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Nobody owns the name yet, so the daemon has to start the program from the Exec line before
    // it can deliver the Ping. A result of 0 or more therefore shows that the path with its blanks
    // came through the quoting whole.
    const int r = sd_bus_call_method(client, name, "/", "org.freedesktop.DBus.Peer", "Ping", &error, &reply, "");
    EXPECT_GE(r, 0) << (error.name ? error.name : "") << " " << (error.message ? error.message : "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_close_unref(client);
}

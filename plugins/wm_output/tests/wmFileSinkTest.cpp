// The file sink when a write fails: a recording cut short by the file size limit or a full disk
// is finished as far as the disk allows, and reads back as a movie of what it holds, to ffprobe and
// to the program's own reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TestFolder.h"
#include "WMTestKit.h"
#include "wmAsf.h"

namespace {

constexpr int kNoTmpfs = 99;  // the child could not make a file system of its own

bool WriteSmall(const char* path, const char* text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text, std::strlen(text)) == ssize_t(std::strlen(text));
    ::close(fd);
    return ok;
}

// A tmpfs (options "size=...") on `folder`, seen by this (forked, single-threaded) process alone:
// a mount namespace of its own, in a user namespace of its own where the system asks for one.
bool OwnTmpfs(const char* folder, const char* options) {
    if (::unshare(CLONE_NEWNS) != 0) {
        char uid_map[64], gid_map[64];
        std::snprintf(uid_map, sizeof uid_map, "0 %u 1", unsigned(::getuid()));
        std::snprintf(gid_map, sizeof gid_map, "0 %u 1", unsigned(::getgid()));
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteSmall("/proc/self/setgroups", "deny") ||
            !WriteSmall("/proc/self/uid_map", uid_map) || !WriteSmall("/proc/self/gid_map", gid_map))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
}

// Runs command through the shell in a child whose file size limit is `limit` bytes (0: none) or
// whose `full_folder` is a small file system of its own: the child's exit status, kNoTmpfs when it
// could not make it, -1 when it did not exit.
int RunLimited(const std::string& command, rlim_t limit, const std::string& full_folder) {
    const char* options = "size=1m";  // the room the writer asks for at the start
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (limit) {
            rlimit l{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &l) != 0) _exit(126);
        }
        if (!full_folder.empty() && !OwnTmpfs(full_folder.c_str(), options)) _exit(kNoTmpfs);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string Record(const std::string& path, const char* seconds) {
    return std::string("'") + ASF_RECORD_PATH + "' --preset '" + ASF_RECORD_PRESET + "' --seconds " + seconds + " '" +
           path + "'";
}

}  // namespace

// asf_record meets the file size limit or a full disk a few seconds into a long recording, or the
// limit when the finish writes the index: the file it leaves is whole packets under a header that
// tells them (sizes, packet count, duration), with no index, and reads as a movie of that length.
TEST(wmFileSinkTest, AWriteThatFailsLeavesAMovieOfTheWholePacketsWritten) {
    TestFolder folder;
    struct Case {
        const char* name;
        const char* seconds;
        rlim_t limit;     // RLIMIT_FSIZE (0 with at_index: found below)
        bool at_index;    // the limit a little past the packets of a whole recording
        bool full_disk;   // a 1 MiB file system of the recording's own
        const char* told;
    } const cases[] = {
        {"file size limit", "60", 300 * 1024, false, false, "the file reached the file size limit"},
        {"file size limit at the index", "5", 0, true, false, "the file reached the file size limit"},
        {"full disk", "60", 0, false, true, "the disk is full"},
    };
    std::string not_run;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rlim_t limit = c.limit;
        if (c.at_index) {
            // The same recording whole (the encoders give the same bytes for the same pictures).
            const std::string whole = folder.File("whole.wmv");
            ASSERT_EQ(std::system((Record(whole, c.seconds) + " >/dev/null 2>&1").c_str()), 0);
            wmAsfLayout layout;
            uint64_t size = 0;
            ASSERT_TRUE(wmtest::AsfLayout(whole, layout, size));
            ASSERT_EQ(wmtest::AsfTopObjects(whole).size(), 3u) << "an index after the data";
            limit = layout.data_at + layout.declared_data_size + 30;
        }
        const std::string where = folder.File(c.name);
        ASSERT_EQ(::mkdir(where.c_str(), 0755), 0);
        const std::string recording = where + "/take.wmv", kept = where + ".wmv";
        // Copied out of the small file system before it goes with the child.
        const std::string command = Record(recording, c.seconds) + " >/dev/null 2>'" + folder.File("told") +
                                    "'; s=$?; cp '" + recording + "' '" + kept + "'; exit $s";
        const int status = RunLimited(command, limit, c.full_disk ? where : std::string());
        if (status == kNoTmpfs) {
            not_run += std::string(c.name) + " (no file system of its own can be made here) ";
            continue;
        }
        const std::string told = folder.ReadFile("told");
        EXPECT_EQ(status, 1) << told;
        EXPECT_NE(told.find(c.told), std::string::npos) << told;

        // Whole packets under a header that was finished for them, and no index.
        wmAsfLayout layout;
        uint64_t size = 0;
        ASSERT_TRUE(wmtest::AsfLayout(kept, layout, size));
        EXPECT_GT(size, 100u * 1024) << "the recording did not get far";
        EXPECT_EQ((size - layout.packets_at) % layout.packet_size, 0u) << size;
        EXPECT_TRUE(wmAsfHeaderFinished(layout, size))
            << "declared " << layout.declared_file_size << " bytes, " << layout.declared_packets << " packets";
        EXPECT_EQ(layout.declared_packets, (size - layout.packets_at) / layout.packet_size);
        EXPECT_EQ(wmtest::AsfTopObjects(kept).size(), 2u) << "the header and data objects alone";

        // ffprobe: every packet decodes, and the length is the header's, within a second of the
        // last picture written.
        const double written = wmtest::LastVideoPacketTime(kept);
        EXPECT_GT(written, 3.0);
        EXPECT_EQ(wmtest::Run("ffmpeg -v error -i '" + kept + "' -f null - 2>&1"), "");
        const std::string probed =
            wmtest::Run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + kept + "'");
        EXPECT_NEAR(std::atof(probed.c_str()), written, 1.0) << probed;

        // The program: a movie with its video track, as long as what was written.
        const wmtest::ReadBack read = wmtest::ReadAsMovie(kept);
        ASSERT_TRUE(read.opened);
        EXPECT_EQ(read.videos, 1);
        EXPECT_NEAR(read.track_seconds, written, 1.0) << "a video track without a length is a still";
        EXPECT_NEAR(read.stream_seconds, written, 1.0);
    }
    if (!not_run.empty()) GTEST_SKIP() << "not run: " << not_run;
}

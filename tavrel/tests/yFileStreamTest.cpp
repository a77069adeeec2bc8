/*
 * Runs yFileStream against real files: open modes, seeking, buffering, whole-file reads, the
 * private temporary folder, and the refusal of links and special files. A stream is built from a
 * path, an ability number and an append flag, which together pick the open mode: 2 writes and
 * empties, 5 reads, 7 updates an existing file or, with the flag, appends and creates. Open, Read,
 * Write, Seek and Close return 0 or a negative code. The temporary folder is steered through
 * environment variables shared by the whole process, so those tests must not run in parallel
 * threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "SpecialFiles.h"
#include "TestFolder.h"
#include "yBuffer.h"
#include "yFileStream.h"
#include "yMemoryStream.h"
#include "yString.h"

namespace {
// Points the private temporary folder at a folder of the test while it lives.
class ScopedEnv {
public:
    // A null value unsets the variable for the scope. The old text is copied, because a later
    // setenv may invalidate the pointer that getenv returned.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    // Keeps a variable that was unset apart from one set to empty text, so that the destructor
    // restores the right state.
    bool had_ = false;
};
}  // namespace

TEST(yFileStreamTest, WriteReadSeekRoundTrip) {
    TestFolder folder;
    std::string path = folder.File("f.bin");
    yFileStream out(path.c_str(), 2, false);
    ASSERT_EQ(out.Open(), 0);
    unsigned long written = 0;
    // The length 0xFFFFFFFF makes Write measure the text itself; the 11 bytes leave out the
    // terminating zero.
    EXPECT_EQ(out.Write("hello world", 0xFFFFFFFF, &written), 0);
    EXPECT_EQ(written, 11u);
    // Closing pushes buffered bytes out to the file, so that the second stream can read them.
    EXPECT_EQ(out.Close(), 0);
    EXPECT_EQ(out.Close(), 0);  // closing twice is harmless

    yFileStream in(path.c_str(), 5, false);
    ASSERT_EQ(in.Open(), 0);
    EXPECT_STREQ(in.Name(), path.c_str());
    char buf[32] = {};
    unsigned long got = 0;
    EXPECT_EQ(in.Read(buf, 5, &got), 0);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(in.Seek(0, 1), 0);  // mode 1: end plus offset
    EXPECT_EQ(in.Position(), 11u);
    EXPECT_EQ(in.Seek(-5, 1), 0);
    EXPECT_EQ(in.Position(), 6u);
    // Mode 2 moves from the current position: 6 - 2 = 4.
    EXPECT_EQ(in.Seek(-2, 2), 0);
    EXPECT_EQ(in.Position(), 4u);
    // Modes 0, 1 and 2 are used above and below; 3 is refused.
    EXPECT_EQ(in.Seek(5, 3), -1);
    EXPECT_EQ(in.Seek(0, 0), 0);
    // Taking all 11 bytes is still a success. The end is reported only when a read asks for more
    // than is left.
    EXPECT_EQ(in.Read(buf, 11, &got), 0);  // ends exactly at the end
    EXPECT_EQ(in.Read(buf, 4, &got), -12);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(in.Seek(8, 0), 0);
    // From position 8 only 3 of the 11 bytes are left. They are delivered along with the negative
    // code, so a caller has to look at the count even when Read does not return 0.
    EXPECT_EQ(in.Read(buf, 10, &got), -12);  // reaches the end during this read
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buf, 3), "rld");
    unsigned long size = 0;
    EXPECT_EQ(in.StreamSize(&size), 0);
    EXPECT_EQ(size, 11u);
}

TEST(yFileStreamTest, OpenModesByAbilityAndAppend) {
    TestFolder folder;
    std::string path = folder.File("m");
    yFileStream rw(path.c_str(), 7, false);
    EXPECT_EQ(rw.Open(), -1);  // rb+ needs an existing file
    EXPECT_FALSE(yFileStream::Exists(path.c_str()));
    yFileStream bad(path.c_str(), 1, false);
    EXPECT_EQ(bad.Open(), -1);  // no mode for ability 1
    // A refused open must not leave an empty file behind.
    EXPECT_FALSE(yFileStream::Exists(path.c_str()));

    yFileStream app(path.c_str(), 7, true);
    ASSERT_EQ(app.Open(), 0);  // a+ creates
    EXPECT_EQ(app.Write("ab", 2, nullptr), 0);
    EXPECT_EQ(app.Close(), 0);
    // A closed stream can be opened again, and in append mode the earlier "ab" survives.
    ASSERT_EQ(app.Open(), 0);
    EXPECT_EQ(app.Write("cd", 2, nullptr), 0);  // appends
    EXPECT_EQ(app.Close(), 0);
    EXPECT_EQ(folder.ReadFile("m"), "abcd");

    ASSERT_EQ(rw.Open(), 0);
    EXPECT_EQ(rw.Seek(1, 0), 0);
    // Overwrites the one byte at position 1 and keeps the rest: "abcd" becomes "aXcd".
    EXPECT_EQ(rw.Write("X", 1, nullptr), 0);
    EXPECT_EQ(rw.Close(), 0);
    EXPECT_EQ(folder.ReadFile("m"), "aXcd");

    yFileStream trunc(path.c_str(), 2, false);
    ASSERT_EQ(trunc.Open(), 0);  // wb empties
    EXPECT_EQ(trunc.Close(), 0);
    EXPECT_EQ(yFileStream::FileSize(path.c_str()), 0);

    // On Linux fopen can open a directory for reading and fail only at the first read, so Open has
    // to check the kind of file itself.
    yFileStream dir(folder.Path().c_str(), 5, false);
    EXPECT_EQ(dir.Open(), -1);  // a directory is no file
}

// A full disk must show up as an error, from the write itself when unbuffered and from Close or
// Flush when the bytes were buffered.
TEST(yFileStreamTest, FullDiskIsReported) {
    // Writes to /dev/full fail as if the disk had no space left; the test is skipped on systems
    // without a writable one.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    {
        yFileStream f("/dev/full", 2, false);
        ASSERT_EQ(f.Open(), 0);
        EXPECT_EQ(f.Write("data", 4, nullptr), 0);  // sits in the buffer
        // Close is the last chance to report bytes that never reached the disk. If it returned 0
        // here, lost data would look saved.
        EXPECT_EQ(f.Close(), -1);
    }
    {
        yFileStream f("/dev/full", 2, false);
        ASSERT_EQ(f.Open(), 0);
        EXPECT_EQ(f.Write("data", 4, nullptr), 0);
        EXPECT_EQ(f.Flush(), -1);
        // The failed Flush does not settle the matter: Close has to report failure as well.
        EXPECT_EQ(f.Close(), -1);
    }
    {
        yFileStream f("/dev/full", 2, false);
        // Turned off before Open, so that even the first small write goes to the device and
        // returns the error itself.
        f.DoBuffering(false);
        ASSERT_EQ(f.Open(), 0);
        unsigned long written = 99;
        EXPECT_EQ(f.Write("data", 4, &written), -1);
        EXPECT_EQ(f.Close(), -1);
    }
    {
        // Large writes bypass the buffer and fail at once.
        std::string big(1 << 20, 'x');
        yFileStream f("/dev/full", 2, false);
        ASSERT_EQ(f.Open(), 0);
        EXPECT_EQ(f.Write(big.data(), big.size(), nullptr), -1);
        EXPECT_EQ(f.Close(), -1);
    }
}

TEST(yFileStreamTest, ReadAllAndReadEntireFile) {
    TestFolder folder;
    folder.WriteFile("data", "0123456789");
    folder.WriteFile("empty", "");
    std::string path = folder.File("data");

    yFileStream in(path.c_str(), 5, false);
    ASSERT_EQ(in.Open(), 0);
    char buf[4];
    // Moves the position to 4, so a ReadAll that began at the current place would miss "0123".
    in.Read(buf, 4, nullptr);
    char* data = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(in.ReadAll(&data, &size), 0);  // from the start, whatever the position
    EXPECT_EQ(std::string(data, size), "0123456789");
    // Memory handed out by this ReadAll is the caller's to give back through FreeReadAll.
    in.FreeReadAll(data);
    yBuffer buffer;
    ASSERT_EQ(in.ReadAll(&buffer), 0);
    EXPECT_EQ(std::string(static_cast<char*>(buffer.Data()), buffer.Size()), "0123456789");

    yFileStream wo(folder.File("w").c_str(), 2, false);
    ASSERT_EQ(wo.Open(), 0);
    EXPECT_EQ(wo.ReadAll(&data, &size), -1);  // no read ability
    // data still held the pointer freed above. A failed ReadAll clears both outputs, so a caller
    // cannot use or free the old block again.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(wo.ReadAll(&buffer), -1);
    // The buffer form is emptied on failure too, unlike ReadEntireFile below, which leaves the
    // buffer as it was when the file is missing.
    EXPECT_EQ(buffer.Size(), 0u);

    // Filled beforehand to show that a failed read keeps the old bytes, while a successful one
    // replaces them, even with nothing for an empty file.
    yBuffer whole(4, 0);
    std::memcpy(whole.Data(), "keep", 4);
    EXPECT_EQ(yFileStream::ReadEntireFile(folder.File("missing").c_str(), whole), -1);
    EXPECT_EQ(std::string(static_cast<char*>(whole.Data()), whole.Size()), "keep");
    // A null path has its own code, distinct from the -1 of a file that cannot be opened.
    EXPECT_EQ(yFileStream::ReadEntireFile(nullptr, whole), -22);
    EXPECT_EQ(yFileStream::ReadEntireFile(path.c_str(), whole), 0);
    EXPECT_EQ(std::string(static_cast<char*>(whole.Data()), whole.Size()), "0123456789");
    EXPECT_EQ(yFileStream::ReadEntireFile(folder.File("empty").c_str(), whole), 0);
    EXPECT_EQ(whole.Size(), 0u);
}

TEST(yFileStreamTest, ExactCopyToFileIsRefused) {
    TestFolder folder;
    yFileStream f(folder.File("c").c_str(), 7, true);
    ASSERT_EQ(f.Open(), 0);
    yMemoryStream mem(16);
    mem.Write("abc", 3, nullptr);
    EXPECT_EQ(yStream::ExactCopy(f, mem, 512), -1);  // files lack ability 8
}

TEST(yFileStreamTest, StaticQueries) {
    TestFolder folder;
    folder.WriteFile("f", "12345");
    std::string f = folder.File("f");
    EXPECT_TRUE(yFileStream::Exists(f.c_str()));
    EXPECT_FALSE(yFileStream::Exists(folder.Path().c_str()));  // directories are no files
    EXPECT_FALSE(yFileStream::Exists(folder.File("missing").c_str()));
    EXPECT_FALSE(yFileStream::Exists(nullptr));
    EXPECT_EQ(yFileStream::FileSize(f.c_str()), 5);
    // Zero is returned for a missing file and a directory as well as for an empty file, so use
    // Exists to tell them apart.
    EXPECT_EQ(yFileStream::FileSize(folder.File("missing").c_str()), 0);
    EXPECT_EQ(yFileStream::FileSize(folder.Path().c_str()), 0);
    EXPECT_GT(yFileStream::LastModificationTime(f.c_str()), 1500000000);
    EXPECT_EQ(yFileStream::LastModificationTime(folder.File("missing").c_str()), 0);
    EXPECT_EQ(yFileStream::RemoveFile(f.c_str()), 0);
    EXPECT_EQ(yFileStream::RemoveFile(f.c_str()), -1);
    FILE* opened = yFileStream::os_fopen(folder.File("o").c_str(), "wb");
    ASSERT_NE(opened, nullptr);
    // os_fopen hands back a bare FILE that the caller must close.
    std::fclose(opened);
}

// Recordings pass 2 GiB: sizes and positions are 64-bit. A sparse file costs no disk space.
TEST(yFileStreamTest, SizesPast4GiB) {
    TestFolder folder;
    std::string path = folder.File("big");
    // Widened before the shift, which would overflow an int. The value is 5368709127; cut to 32
    // bits it would read 1073741831, so a narrow type anywhere on the way shows up.
    const int64_t size = (int64_t(5) << 30) + 7;
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        // Growing a file with truncate writes no data; the gap reads as zeros.
        if (truncate(path.c_str(), size) != 0) GTEST_SKIP() << "no sparse files here";
    }
    EXPECT_EQ(yFileStream::FileSize(path.c_str()), size);
    yFileStream in(path.c_str(), 5, false);
    ASSERT_EQ(in.Open(), 0);
    EXPECT_EQ(in.Seek(0, 1), 0);
    // The cast keeps the whole value only where unsigned long has 64 bits.
    EXPECT_EQ(in.Position(), static_cast<unsigned long>(size));
    EXPECT_EQ(in.Seek(-7, 1), 0);
    EXPECT_EQ(in.Position(), static_cast<unsigned long>(size - 7));
}

TEST(yFileStreamTest, TemporaryFolderIsPrivate) {
    TestFolder folder;
    std::string runtime = folder.File("run");
    // Mode 0700 matters: the same folder is turned down further on, once others can enter it.
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    yString dir;
    {
        ScopedEnv env("XDG_RUNTIME_DIR", runtime.c_str());
        yFileStream::GetTemporaryDirectory(dir);
        // The result ends in a separator, so a file name can be appended directly.
        EXPECT_EQ(std::string(dir.CString()), runtime + "/");
    }
    // A runtime folder open to others is not used; TMPDIR + "/ostrel-<uid>" is made 0700 instead.
    ASSERT_EQ(chmod(runtime.c_str(), 0755), 0);
    // The user id in the name keeps users who share one TMPDIR apart.
    std::string expected = folder.Path() + "/ostrel-" + std::to_string(getuid()) + "/";
    {
        ScopedEnv env("XDG_RUNTIME_DIR", runtime.c_str());
        ScopedEnv tmp("TMPDIR", folder.Path().c_str());
        yFileStream::GetTemporaryDirectory(dir);
        EXPECT_EQ(std::string(dir.CString()), expected);
        struct stat st;
        ASSERT_EQ(lstat(expected.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A link planted at that name is not followed: a fresh private folder is made instead.
    TestFolder other;
    std::string planted = other.Path() + "/ostrel-" + std::to_string(getuid());
    ASSERT_EQ(symlink(runtime.c_str(), planted.c_str()), 0);
    {
        // Unset, so that the choice falls through to TMPDIR, where the link waits.
        ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
        ScopedEnv tmp("TMPDIR", other.Path().c_str());
        yFileStream::GetTemporaryDirectory(dir);
        std::string got = dir.CString();
        EXPECT_NE(got, planted + "/");
        EXPECT_NE(got, runtime + "/");
        EXPECT_EQ(got.back(), '/');
        struct stat st;
        ASSERT_EQ(lstat(got.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Removed by hand, because the test does not fix where the fresh folder is made.
        rmdir(got.c_str());
    }
}

TEST(yFileStreamTest, CreateTemporaryFileMakesFreshPrivateFiles) {
    TestFolder folder;
    // Only a folder closed to others is accepted as the runtime folder, so the mode is set
    // explicitly.
    ASSERT_EQ(chmod(folder.Path().c_str(), 0700), 0);
    ScopedEnv env("XDG_RUNTIME_DIR", folder.Path().c_str());
    struct Case {
        const char* pattern;
        const char* prefix;
    } cases[] = {{"clip_%ld.mov", "clip_"}, {"no_number", "ostrel_temporary_file_"},
                 {nullptr, "ostrel_temporary_file_"}, {"../escape_%ld", "ostrel_temporary_file_"}};
    // A pattern is used only if it has a place for the number and stays inside the folder. Without
    // "%ld", with null or with "../" the default name is used instead. Two calls with one pattern
    // must still give different files.
    for (const auto& c : cases) {
        yString a, b;
        ASSERT_EQ(yFileStream::CreateTemporaryFile(a, c.pattern), 0);
        ASSERT_EQ(yFileStream::CreateTemporaryFile(b, c.pattern), 0);
        std::string pa = a.CString(), pb = b.CString();
        EXPECT_NE(pa, pb);
        // rfind with position 0 can match only at the start, which makes this a test for a prefix.
        EXPECT_EQ(pa.rfind(folder.Path() + "/" + c.prefix, 0), 0u) << pa;
        struct stat st;
        ASSERT_EQ(lstat(pa.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The file already exists, empty, when the call returns, so its name is taken from then
        // on.
        EXPECT_EQ(st.st_size, 0);
    }
}

// Inside the temporary folder a link at a file's name is never followed.
TEST(yFileStreamTest, LinksInTemporaryFolderAreNotFollowed) {
    TestFolder folder;
    ASSERT_EQ(chmod(folder.Path().c_str(), 0700), 0);
    TestFolder elsewhere;
    elsewhere.WriteFile("target", "precious");
    ASSERT_EQ(symlink(elsewhere.File("target").c_str(), folder.File("log").c_str()), 0);
    ScopedEnv env("XDG_RUNTIME_DIR", folder.Path().c_str());
    // Ability 2 empties a file on opening, so the refusal has to come before that or "precious"
    // would be lost. FollowLinks is not called here: lying in the temporary folder is enough to
    // turn links away.
    yFileStream f(folder.File("log").c_str(), 2, false);
    EXPECT_EQ(f.Open(), -1);
    yFileStream g(elsewhere.File("target").c_str(), 5, false);
    // Outside the temporary folder the same refusal is asked for by hand; it concerns links only,
    // so a regular file still opens.
    g.FollowLinks(false);
    EXPECT_EQ(g.Open(), 0);  // a plain file opens as before
    EXPECT_EQ(elsewhere.ReadFile("target"), "precious");
}

// A reader named a FIFO, a folder or a device (or a link to one) refuses at once: before, opening a
// FIFO blocked until a writer came.
TEST(yFileStreamTest, ReadersRefuseWhatIsNoRegularFileAtOnce) {
    TestFolder folder;
    for (const SpecialName& n : NamesThatAreNoRegularFiles(folder)) {
        SCOPED_TRACE(n.name);
        // Runs in a child process with a time limit, so that an open that blocks on a FIFO fails
        // this check rather than hanging the whole test run.
        int r = RunInChildWithin(3000, [&] {
            yBuffer bytes;
            yFileStream read(n.path.c_str(), 5);
            yFileStream update(n.path.c_str(), 7);
            int fd = yFileStream::OpenRegular(n.path.c_str());
            // Each check that goes wrong sets its own bit, so the result names the culprits: 10 is
            // 2 + 8, meaning the read stream opened and OpenRegular either succeeded or failed
            // without setting errno. Zero means that all five refused.
            return (yFileStream::ReadEntireFile(n.path.c_str(), bytes) != 0 ? 0 : 1) | (read.Open() != 0 ? 0 : 2) |
                   (update.Open() != 0 ? 0 : 4) | (fd < 0 && errno != 0 ? 0 : 8) |
                   (!yFileStream::Exists(n.path.c_str()) ? 0 : 16);
        });
        EXPECT_EQ(r, 0) << (r == kTimedOut ? "blocked" : "a reader took it");
    }
    // Regular files, also through a link, still open; without following links the link is refused.
    folder.WriteFile("plain", "text");
    ASSERT_EQ(::symlink(folder.File("plain").c_str(), folder.File("link").c_str()), 0);
    for (const char* name : {"plain", "link"}) {
        yBuffer bytes;
        ASSERT_EQ(yFileStream::ReadEntireFile(folder.File(name).c_str(), bytes), 0) << name;
        EXPECT_EQ(std::string(static_cast<const char*>(bytes.Data()), bytes.Size()), "text");
        int fd = yFileStream::OpenRegular(folder.File(name).c_str());
        ASSERT_GE(fd, 0);
        // If the open uses O_NONBLOCK to avoid waiting on a FIFO, the flag must be gone again
        // before the descriptor is handed over.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // a plain blocking descriptor
        ::close(fd);
    }
    // Cleared so that a value left by an earlier call cannot pass for this result.
    errno = 0;
    EXPECT_EQ(yFileStream::OpenRegular(folder.File("link").c_str(), false, false), -1);
    EXPECT_EQ(errno, ELOOP);
    // The entries "folder" and "fifo" come from NamesThatAreNoRegularFiles above, so these checks
    // depend on that call. The errno values let a caller tell a directory, another special file
    // and a missing name apart.
    EXPECT_EQ(yFileStream::OpenRegular(folder.File("folder").c_str()), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(yFileStream::OpenRegular(folder.File("fifo").c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(yFileStream::OpenRegular(folder.File("missing").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    // Takes the file type bits of a mode and gives words, article included, that fit into a
    // message.
    EXPECT_STREQ(yFileStream::KindName(S_IFIFO), "a FIFO");
}

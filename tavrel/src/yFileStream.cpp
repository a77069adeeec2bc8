/*
 * Wraps a C FILE* for reading and writing, and adds path-based helpers for whole-file reads, file
 * checks and temporary files. Open picks a mode from the ability and append_, gets a descriptor
 * itself so it can control links and permissions, and only then wraps it in file_; Read, Write,
 * Seek and ReadAll fail until that has worked. Write failures are remembered in write_failed_ and
 * reported again by Close, so a writer must check the result of Close too. Temporary paths come
 * from a per-user folder, for which open_with_mode applies stricter rules.
 */
#include "yFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "yBuffer.h"
#include "yIDGenerator.h"
#include "yString.h"
#include "yTrace.h"

namespace {

char* dup_text(const char* text) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    char* p = static_cast<char*>(std::malloc(n + 1));
    if (p) std::memcpy(p, text, n + 1);
    return p;
}

// A folder we can trust: a real directory (no link), owned by us, closed to group and others.
bool is_private_dir(const char* path) {
    struct stat st;
    return path && path[0] == '/' && lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

// base + "/ostrel-<uid>": made 0700, or taken over when it is ours (and then closed to others).
bool make_private_dir(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // The owner check and the chmod both act on this one descriptor, so they concern the same
    // folder even if the name is changed meanwhile.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
    if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, 0700) == 0;
    close(fd);
    return ok;
}

// Tries the runtime folder, then a folder named by user id under TMPDIR or /tmp, then a random
// one. The result ends in "/" or is empty when none could be made; for user 1000 it may be
// "/tmp/ostrel-1000/".
std::string temporary_directory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && is_private_dir(runtime)) {
        std::string dir = runtime;
        if (dir.back() != '/') dir += '/';
        return dir;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string dir = base + "/ostrel-" + std::to_string(static_cast<unsigned long>(getuid()));
    if (make_private_dir(dir)) return dir + '/';

    // The name is taken by someone else: a fresh folder of our own for the rest of the run.
    static std::mutex lock;
    static std::string fallback;
    std::lock_guard<std::mutex> guard(lock);
    // The folder is made once and reused by later calls, but replaced if it has vanished or been
    // opened to others.
    if (fallback.empty() || !is_private_dir(fallback.c_str())) {
        std::string pattern = dir + "-XXXXXX";
        if (mkdtemp(pattern.data())) fallback = pattern;
    }
    return fallback.empty() ? std::string() : fallback + '/';
}

bool in_temporary_directory(const char* path) {
    // dir ends in "/", so the prefix test does not match a neighbour such as
    // "/tmp/ostrel-1000x/f". The call may create the folder.
    std::string dir = temporary_directory();
    return !dir.empty() && path && std::strncmp(path, dir.c_str(), dir.size()) == 0;
}

}  // namespace

yFileStream::yFileStream() : yStream(7) { path_ = dup_text(""); }

yFileStream::yFileStream(const char* path, unsigned char ability, bool append) : yStream(ability), append_(append) {
    path_ = dup_text(path);
}

yFileStream::~yFileStream() {
    Close();
    std::free(path_);
}

void yFileStream::SetPath(const char* path) {
    // Copied before the free, because path may be what Name returned.
    char* copy = dup_text(path);
    std::free(path_);
    path_ = copy;
}

void yFileStream::SetAbility(unsigned char ability) { set_ability(ability); }

void yFileStream::DoBuffering(bool on) {
    // Pending bytes are written out before buffering goes off; a failure here has no return value,
    // so it is kept for Close. On an open stream the switch then works through the fflush in
    // Write, as setvbuf is called only at open.
    if (!on && buffering_ && file_ && std::fflush(file_) != 0) write_failed_ = true;
    buffering_ = on;
}

void yFileStream::FollowLinks(bool follow) { follow_links_ = follow; }

const char* yFileStream::Name() { return path_ ? path_ : ""; }

long yFileStream::Open() {
    Close();
    // Ability 2 truncates or creates, 5 reads an existing file and 7 updates an existing one. With
    // append_ all three use "a+", which creates the file if needed and writes at its end. Other
    // abilities fail.
    const char* mode = nullptr;
    unsigned char ability = Ability();
    if (append_ && (ability == 2 || ability == 5 || ability == 7))
        mode = "a+";
    else if (ability == 2)
        mode = "wb";
    else if (ability == 5)
        mode = "rb";
    else if (ability == 7)
        mode = "rb+";
    if (!mode) return -1;
    return open_with_mode(mode);
}

long yFileStream::open_with_mode(const char* mode) {
    if (!path_ || !*path_) return -1;
    int flags = O_CLOEXEC;
    if (std::strcmp(mode, "wb") == 0)
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
    else if (std::strcmp(mode, "rb") == 0)
        flags |= O_RDONLY;
    else if (std::strcmp(mode, "rb+") == 0)
        flags |= O_RDWR;
    else
        flags |= O_RDWR | O_CREAT | O_APPEND;
    // Files in the temporary folder, or with links not followed, are refused when the last path
    // part is a link, and are created for the owner only.
    bool private_file = !follow_links_ || in_temporary_directory(path_);
    if (private_file) flags |= O_NOFOLLOW;
    // What is read must be a regular file: a FIFO or a device would block or never end.
    int fd = (flags & O_CREAT) ? ::open(path_, flags, private_file ? 0600 : 0666)
                               : OpenRegular(path_, (flags & O_ACCMODE) == O_RDWR, !private_file);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    file_ = fdopen(fd, mode);
    if (!file_) {
        ::close(fd);
        return -1;
    }
    // setvbuf must come before the first read or write on the stream.
    if (!buffering_) setvbuf(file_, nullptr, _IONBF, 0);
    write_failed_ = false;
    return 0;
}

long yFileStream::Close() {
    if (!file_) return 0;
    // Asked before fclose, which ends the stream. write_failed_ is needed as well, because Read
    // clears the stream's error flag.
    bool failed = write_failed_ || std::ferror(file_);
    if (std::fclose(file_) != 0) failed = true;
    file_ = nullptr;
    write_failed_ = false;
    return failed ? -1 : 0;
}

long yFileStream::Read(char* data, unsigned long size, unsigned long* got) {
    if (got) *got = 0;
    if (!file_ || (!data && size)) return -1;
    size_t n = size ? std::fread(data, 1, size, file_) : 0;
    if (got) *got = n;
    // A short read without an error means the end of the file: asking for 10 bytes with 4 left
    // sets got to 4 and returns -12.
    if (n < size) {
        if (std::ferror(file_)) {
            std::clearerr(file_);
            return -1;
        }
        return -12;
    }
    return 0;
}

long yFileStream::Write(const char* data, unsigned long size, unsigned long* written) {
    if (written) *written = 0;
    // This size stands for null-terminated text, whose length is measured here.
    if (size == 0xFFFFFFFFul) size = data ? std::strlen(data) : 0;
    if (!file_ || (!data && size)) return -1;
    size_t n = size ? std::fwrite(data, 1, size, file_) : 0;
    if (written) *written = n;
    if (n < size) {
        write_failed_ = true;
        return -1;
    }
    if (!buffering_ && std::fflush(file_) != 0) {
        write_failed_ = true;
        return -1;
    }
    return 0;
}

// Mode 1 is the end and 2 the current position, the other way round from the Linux values of
// SEEK_CUR and SEEK_END, so mode cannot be passed on directly.
long yFileStream::Seek(long offset, uint8_t mode) {
    if (!file_) return -1;
    int whence;
    switch (mode) {
        case 0: whence = SEEK_SET; break;
        case 1: whence = SEEK_END; break;
        case 2: whence = SEEK_CUR; break;
        default: return -1;
    }
    return fseeko(file_, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

unsigned long yFileStream::Position() {
    if (!file_) return 0;
    off_t pos = ftello(file_);
    return pos < 0 ? 0 : static_cast<unsigned long>(pos);
}

long yFileStream::Flush() {
    if (!file_) return 0;
    if (std::fflush(file_) != 0) {
        write_failed_ = true;
        return -1;
    }
    return 0;
}

long yFileStream::ReadAll(char** data, unsigned long* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (!data || !size || !(Ability() & 1) || !file_) return -1;
    struct stat st;
    // Flushed first, so that the size includes bytes still in the stream's buffer.
    if (std::fflush(file_) != 0 || fstat(fileno(file_), &st) != 0 || st.st_size < 0) return -1;
    size_t total = static_cast<size_t>(st.st_size);
    if (fseeko(file_, 0, SEEK_SET) != 0) return -1;
    if (total == 0) return 0;  // an empty file: null and 0
    char* block = static_cast<char*>(std::malloc(total));
    if (!block) return -1;
    if (std::fread(block, 1, total, file_) != total) {
        std::clearerr(file_);
        std::free(block);
        return -1;
    }
    *data = block;
    *size = total;
    return 0;
}

// After a failed read or resize out is left empty, not with its former content.
long yFileStream::ReadAll(yBuffer* out) {
    if (!out) return -1;
    char* data = nullptr;
    unsigned long size = 0;
    if (ReadAll(&data, &size) != 0) {
        out->MakeEmpty();
        return -1;
    }
    if (size == 0) {
        out->MakeEmpty();
    } else if (out->ResizeTo(size, 0) != 0) {
        FreeReadAll(data);
        out->MakeEmpty();
        return -1;
    } else {
        std::memcpy(out->Data(), data, size);
    }
    FreeReadAll(data);
    return 0;
}

// Ability 5 gives plain reading and passes ReadAll's check for bit 0. On failure out is not
// touched.
long yFileStream::ReadEntireFile(const char* path, yBuffer& out) {
    if (!path) return -22;
    yFileStream file(path, 5, false);
    long err = file.Open();
    if (err != 0) return err;
    char* data = nullptr;
    unsigned long size = 0;
    err = file.ReadAll(&data, &size);
    if (err == 0) out.SetData(data, size, true);  // the buffer takes the block (null: empty)
    file.Close();
    return err;
}

bool yFileStream::Exists(const char* path) {
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, R_OK) == 0;
}

const char* yFileStream::KindName(unsigned int mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return "a regular file";
        case S_IFDIR: return "a folder";
        case S_IFIFO: return "a FIFO";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        case S_IFLNK: return "a symbolic link";
        default: return "no regular file";
    }
}

// Returns a blocking descriptor that the caller must close, or -1 with errno set. The type is
// checked twice, by name before the open and on the descriptor after it.
int yFileStream::OpenRegular(const char* path, bool read_write, bool follow) {
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    const int nofollow = follow ? 0 : O_NOFOLLOW;
    // Look first through a path-only descriptor, which opens nothing behind the name.
    int probe = ::open(path, O_PATH | O_CLOEXEC | nofollow);
    if (probe < 0) return -1;
    struct stat before;
    int err = fstat(probe, &before) == 0 ? 0 : errno;
    ::close(probe);
    if (err != 0) {
        errno = err;
        return -1;
    }
    if (!S_ISREG(before.st_mode)) {
        yTraceNote("yFileStream -- %s is %s, not a regular file; not opened\n", path, KindName(before.st_mode));
        // A link shows up here only when follow is false: O_PATH with O_NOFOLLOW opens the link
        // itself instead of failing.
        errno = S_ISDIR(before.st_mode) ? EISDIR : S_ISLNK(before.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    // Non-blocking, so a name swapped for a FIFO in between cannot hold the open; what is found
    // behind the descriptor must still be a regular file (a save may have renamed a new one in).
    int fd = ::open(path, (read_write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | nofollow);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        yTraceNote("yFileStream -- %s changed while it was opened; not opened\n", path);
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK was wanted for the open alone, so it is cleared before the descriptor is handed
    // out.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// 0 stands for an empty file as well as for one that is missing or not regular.
int64_t yFileStream::FileSize(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<int64_t>(st.st_size);
}

long yFileStream::RemoveFile(const char* path) {
    if (!path || !*path) return -1;
    return unlink(path) == 0 ? 0 : -1;
}

int64_t yFileStream::LastModificationTime(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_mtime);
}

void yFileStream::GetTemporaryDirectory(yString& out) {
    std::string dir = temporary_directory();
    out.SetString(dir.c_str(), dir.size());
}

long yFileStream::CreateTemporaryFile(yString& out, const char* pattern) {
    // The pattern names a file inside the folder: "%ld" is its only conversion, and no separator.
    std::string pat = (pattern && std::strstr(pattern, "%ld") && !std::strchr(pattern, '/')) ? pattern
                                                                                              : "ostrel_temporary_file_%ld";
    size_t at = pat.find("%ld");
    std::string dir = temporary_directory();
    if (dir.empty()) return -1;
    // Ids start from 1 in each process, so names left by earlier runs are stepped over, up to
    // 10001 tries.
    for (int tries = 0; tries < 10001; ++tries) {
        unsigned long id = yIDGenerator::Generate('t');
        // "log%ld.txt" with id 12 gives "log12.txt"; at + 3 skips the three characters of "%ld".
        std::string path = dir + pat.substr(0, at) + std::to_string(id) + pat.substr(at + 3);
        // O_EXCL makes the open fail on an existing name, so the file is new and belongs to this
        // call.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            out.SetString(path.c_str(), path.size());
            return 0;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

FILE* yFileStream::os_fopen(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    std::string m = mode;
    m += 'e';  // close-on-exec
    return std::fopen(path, m.c_str());
}

/*
 * Saves a file by writing a temporary file beside the target and renaming it over the target at
 * the end, so the target holds the old content until the new one is complete. Open settles the
 * target and creates the temporary file, Write gathers bytes in a buffer that drain empties, and
 * Commit syncs, carries over owner and mode, and renames. Without a successful Commit, Abort
 * deletes the temporary file; the destructor, Close and the next Open run it. Once failed_ is set,
 * Write, Flush and Commit refuse until Open is called again.
 */
#include "ySaveStream.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "yFileStream.h"
#include "yIDGenerator.h"
#include "yTrace.h"

ySaveStream::ySaveStream(const char* path) : yStream(kCanWrite), path_(path ? path : "") {}

ySaveStream::~ySaveStream() { Abort(); }

namespace {

// A file the user may not write is not replaced, although the rename in its folder could do it.
// Root is held to the owner's write bit, as editors hold it: a 0444 file stays read-only for root.
bool may_write(const char* path, const struct stat& st, std::string* why) {
    bool ok;
    // AT_EACCESS asks about the effective user, the identity geteuid tests as well; a plain access
    // call would ask about the real one.
    if (::geteuid() == 0) ok = (st.st_mode & S_IWUSR) != 0;
    else ok = ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
    if (ok) return true;
    yTraceNote("ySaveStream -- %s is read-only for this user; not saved\n", path);
    if (why) *why = "it is read-only";
    // Set last because Open copies errno into error_ after the refusal comes back through
    // SaveTarget, and the trace call may change it.
    errno = EACCES;
    return false;
}

}  // namespace

// Finds the file that a save of path would replace: path itself when it is new or regular, or the
// file a symbolic link leads to. Returns 0 with target filled, or -1 with errno set, a reason in
// why if wanted, and target unchanged.
long ySaveStream::SaveTarget(const char* path, std::string& target, std::string* why) {
    if (!path || !*path) {
        if (why) *why = "no file named";
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (::lstat(path, &st) != 0) {
        if (errno != ENOENT) {
            if (why) *why = std::strerror(errno);
            return -1;
        }
        target = path;  // a new file (its folder must exist)
        return 0;
    }
    if (S_ISREG(st.st_mode)) {
        if (!may_write(path, st, why)) return -1;
        target = path;
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        // A rename onto the link's own name would replace the link, so the save has to aim at the
        // resolved file.
        char* real = ::realpath(path, nullptr);
        if (!real) {
            int err = errno;
            yTraceNote("ySaveStream -- %s is a link to nothing (errno %d); not saved\n", path, err);
            if (why) *why = "it is a link to nothing";
            errno = err;
            return -1;
        }
        std::string resolved = real;
        std::free(real);
        if (::stat(resolved.c_str(), &st) != 0) {
            int err = errno;
            yTraceNote("ySaveStream -- %s cannot be read (errno %d); not saved\n", path, err);
            if (why) *why = std::strerror(err);
            errno = err;
            return -1;
        }
        // If this fails, st already describes the far end of the link, so the refusal below names
        // that kind and not "link".
        if (S_ISREG(st.st_mode)) {
            if (!may_write(resolved.c_str(), st, why)) return -1;
            target = resolved;
            return 0;
        }
    }
    yTraceNote("ySaveStream -- %s is %s, not a regular file; not saved\n", path, yFileStream::KindName(st.st_mode));
    if (why) *why = std::string("it is ") + yFileStream::KindName(st.st_mode) + ", not a regular file";
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
}

std::string ySaveStream::RefusalText(const char* path) {
    std::string target, why;
    return SaveTarget(path, target, &why) == 0 ? std::string() : why;
}

long ySaveStream::Open() {
    Abort();
    failed_ = false;
    error_ = 0;
    position_ = 0;
    used_ = 0;
    if (path_.empty() || path_.back() == '/') return -1;
    if (SaveTarget(path_.c_str(), target_) != 0) {
        failed_ = true;
        error_ = errno;
        return -1;
    }
    // For target a.txt, process 412 and number 7 the name is a.txt.tmp412.7. O_EXCL makes a name
    // already in use fail with EEXIST, which asks for another number; other errors end the loop at
    // once.
    for (int tries = 0; tries < 100; ++tries) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".tmp%ld.%lu", static_cast<long>(getpid()),
                      yIDGenerator::Generate('s'));
        std::string candidate = target_ + suffix;
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temp_path_ = candidate;
            buffer_.resize(kBufferSize);
            return 0;
        }
        if (errno != EEXIST) break;
    }
    error_ = errno;
    yTraceNote("ySaveStream::Open -- cannot create a file beside %s (errno %d)\n", path_.c_str(), error_);
    failed_ = true;
    return -1;
}

long ySaveStream::Close() {
    Abort();
    return 0;
}

long ySaveStream::ReadAll(char** data, unsigned long* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    return -1;
}

long ySaveStream::Read(char* data, unsigned long size, unsigned long* got) {
    if (got) *got = 0;
    return -1;
}

// Writes out the whole buffer, going on after short writes and signals. On failure used_ stays as
// it was, but failed_ keeps the same bytes from being written twice.
long ySaveStream::drain() {
    unsigned long done = 0;
    while (done < used_) {
        ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            yTraceNote("ySaveStream -- write to %s failed (errno %d)\n", temp_path_.c_str(), error_);
            failed_ = true;
            return -1;
        }
        done += static_cast<unsigned long>(n);
    }
    used_ = 0;
    return 0;
}

long ySaveStream::Write(const char* data, unsigned long size, unsigned long* written) {
    if (written) *written = 0;
    if (fd_ < 0 || failed_) return -1;
    // Both all-ones values, in full and in 32-bit width, mean "up to the terminating zero".
    if (size == ~0UL || size == 0xFFFFFFFFUL) size = data ? std::strlen(data) : 0;
    if (size && !data) return -22;
    unsigned long done = 0;
    while (done < size) {
        // Drains when room is needed, so a Write that exactly fills the buffer leaves it full for
        // the next Write, Flush or Commit. The count in written therefore means accepted bytes,
        // not bytes on disk.
        if (used_ == kBufferSize && drain() != 0) break;
        unsigned long n = size - done < kBufferSize - used_ ? size - done : kBufferSize - used_;
        std::memcpy(buffer_.data() + used_, data + done, n);
        used_ += n;
        done += n;
    }
    position_ += done;
    if (written) *written = done;
    return done == size ? 0 : -1;
}

long ySaveStream::Flush() {
    if (fd_ < 0 || failed_) return -1;
    return drain();
}

long ySaveStream::Commit() {
    if (fd_ < 0 || failed_ || drain() != 0) {
        Abort();
        return -1;
    }
    // The target is checked again: what stands there may have changed since Open.
    std::string target;
    if (SaveTarget(path_.c_str(), target) != 0 || target != target_) {
        yTraceNote("ySaveStream::Commit -- %s changed while it was saved; not replaced\n", path_.c_str());
        Abort();
        failed_ = true;
        return -1;
    }
    struct stat old;
    // A new target skips this and keeps the mode it got from Open. The mode is set after the owner
    // because changing the owner can clear the set-id bits.
    if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // The replacement keeps the old file's owner (root saving a user's file) and mode; a user
        // who may write another's file cannot give it away, and keeps at least its group.
        if (::fchown(fd_, old.st_uid, old.st_gid) != 0 && ::fchown(fd_, uid_t(-1), old.st_gid) != 0)
            yTraceNote("ySaveStream::Commit -- %s now belongs to this user (errno %d)\n", path_.c_str(), errno);
        ::fchmod(fd_, old.st_mode & 07777);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    bool ok = ::fsync(fd_) == 0;
    if (!ok) error_ = errno;
    if (::close(fd_) != 0 && ok) {
        ok = false;
        error_ = errno;
    }
    // Cleared even when close failed, so that Abort does not close a number that may since belong
    // to another file.
    fd_ = -1;
    if (ok && ::rename(temp_path_.c_str(), target_.c_str()) != 0) {
        ok = false;
        error_ = errno;
    }
    if (!ok) {
        yTraceNote("ySaveStream::Commit -- cannot replace %s (errno %d)\n", path_.c_str(), error_);
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
        failed_ = true;
        return -1;
    }
    temp_path_.clear();
    // Make the rename itself durable.
    size_t slash = target_.find_last_of('/');
    // The folder is "." for a.txt, "/" for /a.txt and "/d" for /d/a.txt. The file is already
    // replaced here, so failing to open or sync the folder does not change the result.
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

// May run repeatedly, since each resource is forgotten as it is released. It leaves failed_ and
// error_ alone, so the cause of a failure outlives the cleanup.
void ySaveStream::Abort() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
    }
    used_ = 0;
}

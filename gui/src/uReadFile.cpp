/*
 * Reads whole files into memory under a size limit, parses them as XML, and saves bytes only when
 * they differ from what is on disk. urvo_read_file is the base: urvo_parse_file hands its bytes to
 * the XML reader, and urvo_save_if_changed uses it to fetch the old contents for comparison. No
 * state is kept between calls. The caller's buffer is replaced only at the end of a read, so a
 * call that fails leaves it as it was.
 */
#include "uReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "yBuffer.h"
#include "yDirectory.h"
#include "yFileStream.h"
#include "yRecord.h"
#include "ySaveStream.h"
#include "yTrace.h"
#include "yXML.h"

long urvo_read_file(const char* path, unsigned long max, yBuffer& out) {
    if (!path) return -1;
    // Only a regular file: a FIFO, a device or a folder is refused at once, never opened.
    int fd = yFileStream::OpenRegular(path);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    if (static_cast<unsigned long>(st.st_size) > max) {
        ::close(fd);
        yTraceNote("urvo_read_file -- %s is larger than %lu bytes; not read\n", path, max);
        return -2;
    }
    // Read at most max + 1 bytes, so a file that grew since fstat is still caught.
    yBuffer data(static_cast<unsigned long>(st.st_size) + 1);
    if (!data.Data()) {
        ::close(fd);
        return -1;
    }
    unsigned long got = 0;
    char* p = static_cast<char*>(data.Data());
    for (;;) {
        // The buffer starts one byte larger than the reported size, so an unchanged file ends with
        // a zero read and needs no growth. Otherwise it grows by 4096 up to max + 1: with max
        // 10000 and a reported size of 100, the sizes are 101, 4197, 8293 and 10001.
        if (got == data.Size()) {
            if (got > max) break;
            if (data.ResizeTo(got + 4096 > max + 1 ? max + 1 : got + 4096, yBuffer::kKeepContents) != 0) break;
            p = static_cast<char*>(data.Data());
        }
        ssize_t n = ::read(fd, p + got, data.Size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return -1;
        }
        if (n == 0) break;
        got += static_cast<unsigned long>(n);
    }
    ::close(fd);
    if (got > max) {
        yTraceNote("urvo_read_file -- %s grew beyond %lu bytes; not read\n", path, max);
        return -2;
    }
    data.ResizeTo(got, yBuffer::kKeepContents);
    out = std::move(data);
    return 0;
}

std::string urvo_file_problem(const char* path) {
    if (!path || !*path) return "no file named";
    struct stat st;
    if (::stat(path, &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return std::string("it is ") + yFileStream::KindName(st.st_mode) + ", not a regular file";
    if (::access(path, R_OK) != 0) return std::strerror(errno);
    return std::string();
}

long urvo_parse_file(const char* path, unsigned long options, yRecord& into) {
    yBuffer bytes;
    long err = urvo_read_file(path, kUrvoMaxFileSize, bytes);
    if (err != 0) return err;
    if (bytes.Size() == 0) return -1;
    return yXML::ParseBuffer(options, &into, static_cast<const char*>(bytes.Data()), static_cast<long>(bytes.Size()));
}

namespace {
// Every missing folder of an absolute path.
long make_folders(const std::string& path) {
    // The search starts at 1 to skip the leading slash. For "/a/b" the first pass makes "/a"; the
    // next finds no slash, so substr takes the whole path, and the loop ends after making it.
    for (size_t i = path.find('/', 1);; i = path.find('/', i + 1)) {
        if (yDirectory::MakeSureExists(path.substr(0, i).c_str()) != 0) return -1;
        if (i == std::string::npos) return 0;
    }
}
}  // namespace

long urvo_save_if_changed(const std::string& path, const std::string& bytes) {
    yBuffer old;
    // The new size serves as the read limit, so a longer old file is turned down by its size alone
    // and counts as different.
    if (urvo_read_file(path.c_str(), bytes.size(), old) == 0 && old.Size() == bytes.size() &&
        (bytes.empty() || std::memcmp(old.Data(), bytes.data(), bytes.size()) == 0))
        return 0;
    ySaveStream out(path.c_str());
    unsigned long written = 0;
    if (make_folders(path.substr(0, path.rfind('/'))) != 0 || out.Open() != 0 ||
        out.Write(bytes.data(), bytes.size(), &written) != 0 || out.Commit() != 0) {
        yTraceNote("urvo_save_if_changed -- cannot write %s\n", path.c_str());
        return -1;
    }
    return 1;
}

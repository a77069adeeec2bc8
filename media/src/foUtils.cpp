/*
 * Turns times, failure keys and error codes into text for people, and finds where an open file now
 * lies. The functions keep no state between calls. ConvertTime builds its text in the caller's
 * string, the two lookup functions return string literals that need no freeing, and
 * FileWhereabouts asks the system about a descriptor.
 */
#include "foUtils.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "yString.h"

namespace {
void append(yString& out, const char* format, long value, const char* word) {
    yString part;
    part.sprintf(format, value, word);
    out += part;
}
}  // namespace

void foUtils::ConvertTime(int64_t microseconds, yString& out, fo_time_type type,
                          const fo_localized_time_strings* words) {
    if (!out.Preallocate(25)) return;
    // For 3725000000 microseconds s is 3725, m is 62 and h is 1, leaving mm at 2 and ss at 5: the
    // hours form prints 01:02:05 and the minutes form 02:05, without the hour.
    const int64_t s = microseconds / 1000000;
    const int64_t m = s / 60;
    const int64_t h = m / 60;
    const int64_t mm = m - 60 * h;
    const int64_t ss = s - 60 * m;

    if (type == fo_time_hours) {
        out.sprintf("%02ld:%02ld:%02ld", long(h), long(mm), long(ss));
        return;
    }
    if (type == fo_time_minutes) {
        out.sprintf("%02ld:%02ld", long(mm), long(ss));
        return;
    }
    // A unit that is zero or lacks either of its words is left out below; for 0 microseconds
    // nothing is appended.
    if (type != fo_time_words || !words) return;
    if (h != 0 && words->hours && words->hour) {
        append(out, "%ld %s ", long(h), h == 1 ? words->hour : words->hours);
        out += mm == 0 ? " " : ", ";
    }
    if (mm != 0 && words->minutes && words->minute) {
        append(out, "%ld %s", long(mm), mm == 1 ? words->minute : words->minutes);
        out += ss == 0 ? " " : ", ";
    }
    if (ss != 0 && words->seconds && words->second) {
        append(out, "%ld %s", long(ss), ss == 1 ? words->second : words->seconds);
    }
}

const char* foUtils::OutputFailureWords(const char* key) {
    if (!key) return nullptr;
    if (std::strcmp(key, "output_disk_full") == 0) return "the disk is full";
    if (std::strcmp(key, "output_file_size_limit") == 0) return "the file reached the file size limit";
    if (std::strcmp(key, "output_file_removed") == 0) return "the file or its folder was removed while it recorded";
    if (std::strcmp(key, "output_file_moved") == 0)
        return "the file or its folder was moved or renamed while it recorded";
    if (std::strcmp(key, "output_file_write_failed") == 0) return "the file could not be written";
    // Null tells the caller that the key is not one of these.
    return nullptr;
}

// Returns -1 if the descriptor cannot be examined, 0 if no directory entry names the file any
// more, and 1 otherwise. With 1, path may still be empty, when no name could be confirmed.
int foUtils::FileWhereabouts(int fd, std::string& path) {
    path.clear();
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
    if (st.st_nlink == 0) return 0;
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::vector<char> name(PATH_MAX + 1);
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink(link, name.data(), name.size() - 1);
    if (length > 0 && name[0] == '/') {
        // Only a name that leads to this very file: the system's text of a name it cannot follow
        // any more says nothing.
        const std::string found(name.data(), size_t(length));
        struct stat there;
        // Device and inode together identify a file; a different file now at the old name fails
        // this test and path stays empty.
        if (::stat(found.c_str(), &there) == 0 && there.st_dev == st.st_dev && there.st_ino == st.st_ino) path = found;
    }
    return 1;
}

// Codes outside the list, including positive ones, get the general text, so the result is never
// null.
const char* foUtils::OutputErrorMeaning(long code) {
    switch (code) {
    case 0: return "no error";
    case -14: return "the server did not answer in time";
    case -19: return "the server's name was not found";
    case -20: return "the server cannot be reached";
    case -21: return "the server refused the connection";
    case -22: return "the writer refused a sample or its format";
    case -36: return "the file could not be written";
    case -1001: return "the file could not be created";
    case -1002: return "no packetizer for a codec of the preset";
    case -1006: return "the file could not be created: access denied";
    case -1101: return "the server's precondition failed";
    case -1102: return "the server refused the user name or password";
    case -1107: return "the server's answer or a setting of the output is not understood";
    case -1108: return "the server refused the stream";
    case -1110: return "the server forbids this stream";
    case -1201: return "the server denied access";
    case -1202: return "the server closed the connection or is unavailable";
    case -1203: return "the server's name is not valid";
    case -1204: return "the server took nothing for too long";
    case -1205: return "the server does not take pushed streams";
    case -1206: return "the push cannot connect to the server";
    case -1207: return "the server was not found";
    default: return "the writer failed";
    }
}

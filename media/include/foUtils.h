// Media helpers: the text form of a time span, what an output's error code means. All static,
// thread-safe.
#pragma once
#include <cstdint>
#include <string>

class yString;

class foUtils {
public:
    enum fo_time_type : int32_t {
        fo_time_hours = 1,   // "%02ld:%02ld:%02ld"
        fo_time_minutes = 2, // "%02ld:%02ld", hours not shown
        fo_time_words = 3,   // "1 hour , 2 minutes, 5 seconds"
    };

    // Words of type 3; a part whose singular or plural is null is left out.
    struct fo_localized_time_strings {
        const char* hours;
        const char* hour;
        const char* minutes;
        const char* minute;
        const char* seconds;
        const char* second;
    };

    // The text of a span of microseconds; any other type leaves out empty.
    static void ConvertTime(int64_t microseconds, yString& out, fo_time_type type,
                            const fo_localized_time_strings* words);

    // What an output's code means, in plain words for a tool's message (the windows show the
    // localised texts): "the server refused the connection" for -21; a generic text for codes of
    // no output failure.
    static const char* OutputErrorMeaning(long code);
    // What a writer's failure key (the info record's "output:failure") means, in words for a tool's
    // message: "the disk is full" for "output_disk_full"; null for a key not known here.
    static const char* OutputFailureWords(const char* key);

    // Where the file open on fd is now. 1: a folder still holds it (where it was, or moved or
    // renamed since): path gets its place as the system names it now, or "" when that cannot be
    // read. 0: no folder holds it any more (it or its folder was removed); -1: fd tells nothing.
    static int FileWhereabouts(int fd, std::string& path);
};

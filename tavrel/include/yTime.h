// Calendar seconds, the microsecond clock and local date and time texts. All static; thread-safe.
#pragma once
#include <cstdint>

class yString;

class yTime {
public:
    // Seconds since 1970-01-01 UTC.
    static int64_t SecondsSince1970();
    // Microseconds of CLOCK_MONOTONIC: never goes back, zero is arbitrary. The clocks of the system
    // and yThread::MicroSleepUntil run on it.
    static int64_t MicroNow();

    // Local calendar date of seconds is today / the day before today.
    static bool IsToday(int64_t seconds);
    static bool IsYesterday(int64_t seconds);

    // Local date in the user's short date format (LC_TIME of the environment, "%x"); style unused.
    static const char* AsDateString(yString& out, int64_t seconds, long style = 0);
    // Local time of day in the user's time format without seconds; style unused.
    static const char* AsTimeString(yString& out, int64_t seconds, long style = 0);
    // today / yesterday word, else the date and ", "; then the time text. The words carry their own
    // trailing blank when one is wanted.
    static const char* AsStringRelativeToNow(yString& out, int64_t seconds, long style, const char* today,
                                             const char* yesterday);
};

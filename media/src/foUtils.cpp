#include "foUtils.h"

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

/*
 * Turns seconds since 1970 into local dates and short clock times in the user's LC_TIME format,
 * and tells whether a moment falls today or yesterday. The text functions share local_tm and
 * format_into, write into the caller's yString and return its CString(). MicroNow stands apart: it
 * reads a monotonic clock, so its values measure intervals and must not be passed as seconds since
 * 1970.
 */
#include "yTime.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstring>
#include <string>

#include "yString.h"
#include "yThread.h"

namespace {

// The user's LC_TIME from the environment, without touching the process-wide locale.
locale_t user_time_locale() {
    // Built once on first use and kept, so later changes to the environment are not seen. It is
    // null if even "C" cannot be made, hence the null tests where it is used.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

bool local_tm(int64_t seconds, struct tm& out) {
    time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

bool same_date(const struct tm& a, const struct tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

// Time format of the locale with the seconds field taken out.
std::string time_format_without_seconds(locale_t loc) {
    std::string fmt = loc ? nl_langinfo_l(T_FMT, loc) : "%H:%M:%S";
    if (fmt.empty()) fmt = "%H:%M:%S";
    // Expand the combined conversions first.
    for (size_t p; (p = fmt.find("%T")) != std::string::npos;) fmt.replace(p, 2, "%H:%M:%S");
    for (size_t p; (p = fmt.find("%r")) != std::string::npos;) fmt.replace(p, 2, "%I:%M:%S %p");
    // Drop the seconds with the separator in front of them.
    size_t p = fmt.find("%S");
    if (p != std::string::npos) {
        size_t start = p;
        // The separator goes only if it is a literal: "%H:%M:%S" becomes "%H:%M", while in "%M%S"
        // the M belongs to a conversion and stays.
        if (start > 0 && fmt[start - 1] != '%' && !(start > 1 && fmt[start - 2] == '%')) --start;
        fmt.erase(start, p + 2 - start);
    }
    return fmt;
}

const char* format_into(yString& out, int64_t seconds, const char* fmt) {
    struct tm tmv;
    char text[128];
    // Stays 0 when the time cannot be converted; strftime also returns 0 when the text does not
    // fit, so either failure gives an empty string.
    size_t n = 0;
    if (local_tm(seconds, tmv)) {
        locale_t loc = user_time_locale();
        n = loc ? strftime_l(text, sizeof text - 1, fmt, &tmv, loc) : strftime(text, sizeof text - 1, fmt, &tmv);
    }
    text[n] = 0;
    out.SetString(text, n);
    return out.CString();
}

}  // namespace

int64_t yTime::SecondsSince1970() { return static_cast<int64_t>(time(nullptr)); }

int64_t yTime::MicroNow() { return yThread::MicroClock(); }

bool yTime::IsToday(int64_t seconds) {
    struct tm now, then;
    return local_tm(SecondsSince1970(), now) && local_tm(seconds, then) && same_date(now, then);
}

bool yTime::IsYesterday(int64_t seconds) {
    struct tm now, then;
    if (!local_tm(SecondsSince1970(), now) || !local_tm(seconds, then)) return false;
    // Noon of the previous day, normalised by mktime (month and year ends, DST changes).
    struct tm y = now;
    y.tm_mday -= 1;
    y.tm_hour = 12;
    y.tm_min = y.tm_sec = 0;
    // -1 makes mktime work out daylight saving for that day instead of keeping today's setting.
    y.tm_isdst = -1;
    if (mktime(&y) == static_cast<time_t>(-1)) return false;
    return same_date(y, then);
}

const char* yTime::AsDateString(yString& out, int64_t seconds, long) { return format_into(out, seconds, "%x"); }

const char* yTime::AsTimeString(yString& out, int64_t seconds, long) {
    std::string fmt = time_format_without_seconds(user_time_locale());
    return format_into(out, seconds, fmt.c_str());
}

const char* yTime::AsStringRelativeToNow(yString& out, int64_t seconds, long style, const char* today,
                                         const char* yesterday) {
    std::string text;
    yString part;
    if (IsToday(seconds)) {
        text = today ? today : "";
    } else if (IsYesterday(seconds)) {
        text = yesterday ? yesterday : "";
    } else {
        text = AsDateString(part, seconds, style);
        text += ", ";
    }
    // The today and yesterday words get no separator, unlike the date above, so the caller's
    // strings must bring their own.
    text += AsTimeString(part, seconds, style);
    out.SetString(text.c_str(), text.size());
    return out.CString();
}

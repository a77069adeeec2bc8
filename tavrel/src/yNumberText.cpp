/*
 * Converts numbers to text and back through the "C" locale, so the decimal point stays a dot.
 * Formatting raises the precision until the text parses back to the same value. Scanning returns
 * the place where the number ended, which the list scanners use to step from one value to the
 * next.
 */
#include "yNumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale.h>
#include <stdlib.h>

namespace ynum {
namespace {

// strtod in the "C" locale: the program's own locale never changes how numbers read.
locale_t c_locale() {
    // Created once on first use, with thread-safe initialisation, and kept for the life of the
    // process.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

// The unnamed pointer carries no data; its type lets the templates choose between the double and
// the float parser.
double parse(const char* p, char** end, double*) { return strtod_l(p, end, c_locale()); }
float parse(const char* p, char** end, float*) { return strtof_l(p, end, c_locale()); }

// out needs 32 bytes: to_chars may fill 31 and the terminator follows. max_precision is the digit
// count that is enough for the type, 17 for double and 9 for float.
template <class T>
int format_shortest(char* out, T value, int max_precision) {
    // "%g" gives "-0", which reads back as the integer 0: keep the sign with a dot.
    if (value == 0 && std::signbit(value)) {
        std::memcpy(out, "-0.0", 5);
        return 4;
    }
    char tmp[64];
    // Count the significant digits of the shortest round-trip form.
    auto r = std::to_chars(tmp, tmp + sizeof(tmp), value, std::chars_format::scientific);
    int digits = 0;
    for (char* p = tmp; p < r.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            ++digits;
    // 0.1 has one significant digit and is raised to 6, the precision "%g" uses by default; 1/3 as
    // a double starts at 16. Starting at the shortest count spares the parse attempts that must
    // fail.
    if (digits < 6)
        digits = 6;
    for (int precision = digits;; ++precision) {
        r = std::to_chars(out, out + 31, value, std::chars_format::general, precision);
        *r.ptr = 0;
        // Infinity and NaN stop at the first text; NaN never compares equal to itself, so the
        // comparison below could not end the loop for it.
        if (precision >= max_precision || !std::isfinite(value))
            break;
        char* end = nullptr;
        T back = parse(out, &end, static_cast<T*>(nullptr));
        if (end == r.ptr && back == value)
            break;
    }
    return int(r.ptr - out);
}

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    return p;
}

// Sign and magnitude of a decimal integer; saturates the magnitude.
const char* scan_magnitude(const char* text, bool* negative, uint64_t* magnitude, bool* overflow) {
    if (!text)
        return nullptr;
    const char* p = skip_blanks(text);
    *negative = false;
    if (*p == '+' || *p == '-')
        *negative = *p++ == '-';
    // A sign with no digit behind it is no number. The callers test for null before they use the
    // magnitude, which is not set on this path.
    if (*p < '0' || *p > '9')
        return nullptr;
    uint64_t v = 0;
    *overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned d = unsigned(*p - '0');
        // Tested before multiplying, so v never wraps. At v = 1844674407370955161 a digit 5 still
        // fits and gives the largest value, while a digit 6 saturates. The loop goes on through
        // the remaining digits so that the returned pointer lies behind the whole number.
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) {
            *overflow = true;
            v = std::numeric_limits<uint64_t>::max();
        } else if (!*overflow) {
            v = v * 10 + d;
        }
    }
    *magnitude = v;
    return p;
}

template <class T>
const char* scan_float(const char* text, T* out) {
    if (!text)
        return nullptr;
    char* end = nullptr;
    T v = parse(text, &end, static_cast<T*>(nullptr));
    // strtod leaves end at the start when nothing converts, and *out is then left untouched. A
    // value out of range is accepted as strtod gives it, so "1e999" reads as infinity.
    if (end == text)
        return nullptr;
    *out = v;
    return end;
}

}  // namespace

int FormatDouble(char* out, double value) { return format_shortest(out, value, 17); }
int FormatFloat(char* out, float value) { return format_shortest(out, value, 9); }

const char* ScanInt64(const char* text, int64_t* out) {
    bool neg, overflow;
    uint64_t m;
    const char* p = scan_magnitude(text, &neg, &m, &overflow);
    if (!p)
        return nullptr;
    // The negative side reaches one further: magnitude 2^63 is exactly the minimum. Negating in
    // unsigned arithmetic avoids signed overflow, so 5 becomes 0 - 5, which converts to -5.
    if (neg)
        *out = m > uint64_t(1) << 63 ? std::numeric_limits<int64_t>::min() : int64_t(0 - m);
    else
        *out = m > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(m);
    return p;
}

const char* ScanUInt64(const char* text, uint64_t* out) {
    bool neg, overflow;
    uint64_t m;
    const char* p = scan_magnitude(text, &neg, &m, &overflow);
    if (!p)
        return nullptr;
    *out = neg ? 0 - m : m;
    return p;
}

const char* ScanDouble(const char* text, double* out) { return scan_float(text, out); }
const char* ScanFloat(const char* text, float* out) { return scan_float(text, out); }

namespace {

// Comma-separated values, no blanks; stops at the first one that does not scan.
template <typename T, const char* (*Scan)(const char*, T*)>
int scan_list(const char* text, T* out, int count) {
    // "1,2,x" with count 3 returns 2 and leaves the third element alone. The comma must follow the
    // number directly, but Scan skips blanks in front of the next one, so "1, 2" gives two values
    // and "1 ,2" gives one.
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (*p != ',')
                return i;
            ++p;
        }
        p = Scan(p, &out[i]);
        if (!p)
            return i;
    }
    return count;
}

}  // namespace

int ScanInt64List(const char* text, int64_t* out, int count) { return scan_list<int64_t, ScanInt64>(text, out, count); }
int ScanFloatList(const char* text, float* out, int count) { return scan_list<float, ScanFloat>(text, out, count); }

uint64_t TruncBits(double value) {
    if (std::isnan(value))
        return 0;
    // The range tests come before the casts because converting a double that does not fit is
    // undefined. -1.5 passes them all and becomes -1, with all 64 bits set.
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    if (value >= 9223372036854775808.0)
        return uint64_t(value);
    if (value <= -9223372036854775808.0)
        return uint64_t(std::numeric_limits<int64_t>::min());
    return uint64_t(int64_t(value));
}

}  // namespace ynum

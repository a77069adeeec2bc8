// Checked formatting of localised texts.
#include "kaLocalizedFormat.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "uPatois.h"

namespace {

// Skips at most three digits; false when more follow.
bool skip_number(const char*& p) {
    // Bounds width and precision at 999: "120" passes, while "1200" fails on its fourth digit. No
    // digits at all is also accepted.
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        if (++n > 3) return false;
        ++p;
    }
    return true;
}

// Appends one conversion, however long it comes out.
template <class T>
void append(std::string& out, const char* conversion, T value) {
    // The first call only measures. For "%s" with "abc" it gives 3, so the string grows by 4 to
    // fit the terminator and is then cut back to 3. An empty or failed conversion appends nothing.
    const int n = std::snprintf(nullptr, 0, conversion, value);
    if (n <= 0) return;
    const size_t at = out.size();
    out.resize(at + size_t(n) + 1);
    std::snprintf(&out[at], size_t(n) + 1, conversion, value);
    out.resize(at + size_t(n));
}

}  // namespace

// Formats only if the conversions in the format match the arguments in number, order and kind; on
// any mismatch the key is returned in place of partly formatted text. This keeps a faulty
// translation from making snprintf read an argument of the wrong type. A null format means the key
// itself is the format.
yString kaFormatChecked(const char* format, const char* key, std::initializer_list<kaFormatArg> args) {
    if (!key) key = "";
    if (!format) format = key;
    const kaFormatArg* next = args.begin();
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        // %[-0 +#]*[width][.precision][l]conversion
        const char* spec = p++;
        while (*p && std::strchr("-0 +#", *p)) ++p;
        if (!skip_number(p)) return yString(key);
        if (*p == '.') {
            ++p;
            if (!skip_number(p)) return yString(key);
        }
        // Marks the end before any 'l', so that the length can be set from the argument: "%5d" and
        // "%5ld" both become "%5ld", and "%.2lf" becomes "%.2f".
        const char* body_end = p;
        const bool is_long = *p == 'l';
        if (is_long) ++p;
        const char conv = *p;
        // The end of the format must be caught before the strchr tests, because strchr also finds
        // the terminating zero. A '*' width ends up as the conversion character and is refused
        // below.
        if (!conv || next == args.end()) return yString(key);
        kaFormatArg::Kind kind;
        if (std::strchr("di", conv)) kind = kaFormatArg::kInteger;
        else if (std::strchr("fFgGeE", conv)) kind = kaFormatArg::kDouble;
        else if (conv == 's' && !is_long) kind = kaFormatArg::kText;
        else return yString(key);
        if (next->kind != kind) return yString(key);
        // The checked conversion: flags, width and precision as written, the length the argument
        // is passed with.
        std::string one(spec, size_t(body_end - spec));
        if (kind == kaFormatArg::kInteger) one += 'l';
        one += conv;
        switch (kind) {
        case kaFormatArg::kInteger:
            append(out, one.c_str(), next->integer);
            break;
        case kaFormatArg::kDouble:
            append(out, one.c_str(), next->real);
            break;
        case kaFormatArg::kText:
            append(out, one.c_str(), next->text ? next->text : "");
            break;
        }
        ++next;
    }
    // Leftover arguments count as a mismatch too, so a translation may not drop a placeholder.
    if (next != args.end()) return yString(key);
    return yString(out.c_str());
}

yString kaFormatLocalized(fo_localizer localizer, const char* key, std::initializer_list<kaFormatArg> args) {
    // Without a localizer or a key, or when the lookup gives null, kaFormatChecked falls back to
    // the key as format.
    const char* format = localizer && key ? localizer(key) : nullptr;
    return kaFormatChecked(format, key, args);
}

// Gives the key back when there is no translation table or no entry, and an empty string for a
// null key, so the result is never null.
const char* kaLocalized(const char* key) {
    if (!key) return "";
    uPatois* p = uPatois::Default();
    const char* t = p ? p->Lookup(key) : nullptr;
    return t ? t : key;
}

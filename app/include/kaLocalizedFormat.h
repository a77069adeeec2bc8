// Localised texts with arguments, checked: the translation's conversions must be exactly the
// arguments' kinds in order, else the text is the key itself, so a malformed translation never
// reaches printf. Accepted conversions: %d %i (integers, with or without 'l'), %s (texts), %f %F
// %g %G %e %E (doubles, 'l' allowed), each with the flags "-0 +#", a width and a precision of at
// most three digits; "%%" is a percent sign. Anything else ('*', '$', other lengths) gives the key.
// Thread-safe: a pure function of its arguments (and of the localizer's answer).
#pragma once
#include <initializer_list>

#include "foMovie.h"
#include "yString.h"

struct kaFormatArg {
    enum Kind { kInteger, kDouble, kText };
    Kind kind = kInteger;
    long integer = 0;
    double real = 0;
    const char* text = nullptr;

    static kaFormatArg Integer(long v) {
        kaFormatArg a;
        a.integer = v;
        return a;
    }
    static kaFormatArg Double(double v) {
        kaFormatArg a;
        a.kind = kDouble;
        a.real = v;
        return a;
    }
    static kaFormatArg Text(const char* s) {
        kaFormatArg a;
        a.kind = kText;
        a.text = s;
        return a;
    }
};

// The default patois's text of key; the key itself when there is no text or no patois, "" for a
// null key.
const char* kaLocalized(const char* key);

// The localised text of key (the key itself when the localizer is null or has no text) formatted
// with args; the key when the conversions do not match.
yString kaFormatLocalized(fo_localizer localizer, const char* key, std::initializer_list<kaFormatArg> args);
// The same with the format given.
yString kaFormatChecked(const char* format, const char* key, std::initializer_list<kaFormatArg> args);

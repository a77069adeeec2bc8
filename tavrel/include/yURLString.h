// URL texts built from a base and path parts, and the splitting of a URL into its components.
// One thread uses a yURLString at a time; Get may run on any thread.
#pragma once
#include "yString.h"

class yURLString {
public:
    yURLString();
    // The text becomes base (null = empty) with each non-null part appended in turn: leading '/' of
    // the part are skipped while more than one character remains, a '/' goes between text and part
    // unless the text ends with one, and every trailing '/' of the result is removed.
    yURLString(const char* base, const char* part1 = nullptr, const char* part2 = nullptr,
               const char* part3 = nullptr);
    yURLString(const yURLString& other);
    yURLString& operator=(const yURLString& other);
    ~yURLString();

    // As the constructor; returns the text.
    const char* Set(const char* base, const char* part1 = nullptr, const char* part2 = nullptr,
                    const char* part3 = nullptr);
    const char* CString() const { return text_ ? text_ : ""; }
    long Length() const { return length_; }

    // Splits scheme://user:password@host:port/path; every output may be null. The path comes
    // without its first '/' and keeps any query and fragment; port is the URL's port, else the
    // default port of a known scheme (ftp, gopher, http, https), else -1. -22 for a null url; -1
    // for a URL without a scheme or a host, with a port that is not a number from 1 to 65535, or
    // with a control character or blank.
    static long Get(const char* url, yString* scheme, yString* host, yString* path, long* port,
                    yString* user, yString* password);

private:
    void append(const char* part);

    char* text_ = nullptr;
    long length_ = 0;
};

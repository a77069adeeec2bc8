// The pull server's request parser (exported for the fuzz target and tests).
#pragma once
#include <cstddef>
#include <string>

#include "wmrt.h"

struct wmHttpRequest {
    std::string method;  // "GET" or "HEAD"
    std::string path;
    bool mmsh = false;      // carries MMS-over-HTTP pragmas
    bool play = false;      // "xPlayStrm=1": the stream, not the header alone
    int headers = 0;
};

inline constexpr size_t kWmHttpMaxRequest = 8192;
inline constexpr int kWmHttpMaxHeaders = 64;

// Parses a request head (up to and including the blank line; lines end in CRLF or a bare LF).
// 1: complete and valid; 0: more bytes needed (no blank line yet, within the size bound, and what
// came so far can still begin a valid request); -1: malformed, too large or bound to be so
// (binary, a TLS hello, a method not served): answer 400.
WMRT_API int wmParseHttpRequest(const char* data, size_t size, wmHttpRequest& out);

// Any bytes through the pull server's request parser: no crash; a request it takes has a bounded
// head, a method it serves and a path of printable characters starting with '/'.
#include <cstddef>
#include <cstdint>

#include "wmHttp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmHttpRequest request;
    int r = wmParseHttpRequest(reinterpret_cast<const char*>(data), size, request);
    if (r < -1 || r > 1) __builtin_trap();
    if (r != 1) return 0;
    if (request.method != "GET" && request.method != "HEAD") __builtin_trap();
    if (request.path.empty() || request.path[0] != '/' || request.path.size() > 1024) __builtin_trap();
    for (char c : request.path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) __builtin_trap();
    if (request.headers > kWmHttpMaxHeaders || (request.play && !request.mmsh)) __builtin_trap();
    return 0;
}

// Any text through yURLString::Get: no crash; a URL that splits has a host, a port in range and
// no control characters in its parts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "yURLString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    yString scheme, host, path, user, password;
    long port = 0;
    if (yURLString::Get(text.c_str(), &scheme, &host, &path, &port, &user, &password) != 0) return 0;
    if (host.IsEmpty() || port == 0 || port < -1 || port > 65535) __builtin_trap();
    for (const yString* part : {&scheme, &host, &path, &user, &password})
        for (const char* c = part->CString(); c && *c; ++c)
            if (static_cast<unsigned char>(*c) < 0x20) __builtin_trap();
    // Appending the parts again never leaves a trailing slash.
    yURLString url(text.c_str(), path.CString(), host.CString());
    if (url.Length() > 0 && url.CString()[url.Length() - 1] == '/') __builtin_trap();
    return 0;
}

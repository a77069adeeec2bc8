#include "wmHttp.h"

#include <cstring>

namespace {

bool token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("!#$%&'*+-.^_`|~", c);
}

bool iequals_prefix(const std::string& line, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (line.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

}  // namespace

int wmParseHttpRequest(const char* data, size_t size, wmHttpRequest& out) {
    out = wmHttpRequest();
    if (!data) return -1;
    size_t limit = size < kWmHttpMaxRequest ? size : kWmHttpMaxRequest;
    std::string head(data, limit);
    size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) return size >= kWmHttpMaxRequest ? -1 : 0;
    head.resize(end + 2);
    // Request line: METHOD SP path SP HTTP/1.x
    size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) return -1;
    out.method = line.substr(0, sp1);
    out.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string version = line.substr(sp2 + 1);
    if (out.method != "GET" && out.method != "HEAD") return -1;
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return -1;
    if (out.path.empty() || out.path[0] != '/' || out.path.size() > 1024) return -1;
    for (char c : out.path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return -1;
    // Header lines: name ":" value, printable.
    size_t at = eol + 2;
    while (at < head.size()) {
        size_t next = head.find("\r\n", at);
        std::string h = head.substr(at, next - at);
        at = next + 2;
        if (++out.headers > kWmHttpMaxHeaders) return -1;
        size_t colon = h.find(':');
        if (colon == 0 || colon == std::string::npos) return -1;
        for (size_t i = 0; i < colon; ++i)
            if (!token_char(h[i])) return -1;
        for (size_t i = colon + 1; i < h.size(); ++i) {
            auto c = static_cast<unsigned char>(h[i]);
            if ((c < 0x20 && c != '\t') || c == 0x7F) return -1;
        }
        if (iequals_prefix(h, "pragma:")) {
            // A plain "Pragma: no-cache" is not MMS-over-HTTP.
            for (const char* word : {"xClientGUID", "xPlayStrm", "request-context", "stream-switch"})
                if (h.find(word) != std::string::npos) out.mmsh = true;
            if (h.find("xPlayStrm=1") != std::string::npos) out.play = true;
        }
    }
    return 1;
}

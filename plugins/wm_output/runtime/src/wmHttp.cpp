#include "wmHttp.h"

#include <cstring>
#include <string_view>

namespace {

bool token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("!#$%&'*+-.^_`|~", c);
}

bool iequals_prefix(std::string_view line, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (line.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool path_char(char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7F; }

// Whether text can begin one of the words.
bool begins_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (text.size() <= w.size() && w.substr(0, text.size()) == text) return true;
    return false;
}

// Whether a request line not yet ended can still become a valid one (so a TLS hello, binary or a
// method we do not serve is refused at once).
bool request_line_may_come(std::string_view line) {
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return begins_one_of(line, {"GET", "HEAD"});
    std::string_view method = line.substr(0, sp1);
    if (method != "GET" && method != "HEAD") return false;
    std::string_view rest = line.substr(sp1 + 1);
    size_t sp2 = rest.find(' ');
    std::string_view path = rest.substr(0, sp2);
    if ((!path.empty() && path[0] != '/') || path.size() > 1024) return false;
    for (char c : path)
        if (!path_char(c)) return false;
    if (sp2 == std::string_view::npos) return true;
    return begins_one_of(rest.substr(sp2 + 1), {"HTTP/1.0", "HTTP/1.1"});
}

// Whether a header line not yet ended can still become a valid one.
bool header_line_may_come(std::string_view line) {
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    for (char c : name)
        if (!token_char(c)) return false;
    if (colon == 0) return false;
    if (colon == std::string_view::npos) return true;
    for (size_t i = colon + 1; i < line.size(); ++i) {
        auto c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

int request_line(std::string_view line, wmHttpRequest& out) {
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? std::string_view::npos : line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return -1;
    out.method = std::string(line.substr(0, sp1));
    out.path = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view version = line.substr(sp2 + 1);
    if (out.method != "GET" && out.method != "HEAD") return -1;
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return -1;
    if (out.path.empty() || out.path[0] != '/' || out.path.size() > 1024) return -1;
    for (char c : out.path)
        if (!path_char(c)) return -1;
    return 0;
}

int header_line(std::string_view h, wmHttpRequest& out) {
    if (++out.headers > kWmHttpMaxHeaders) return -1;
    size_t colon = h.find(':');
    if (colon == 0 || colon == std::string_view::npos) return -1;
    for (size_t i = 0; i < colon; ++i)
        if (!token_char(h[i])) return -1;
    for (size_t i = colon + 1; i < h.size(); ++i) {
        auto c = static_cast<unsigned char>(h[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return -1;
    }
    if (iequals_prefix(h, "pragma:")) {
        // A plain "Pragma: no-cache" is not MMS-over-HTTP.
        for (const char* word : {"xClientGUID", "xPlayStrm", "request-context", "stream-switch"})
            if (h.find(word) != std::string_view::npos) out.mmsh = true;
        if (h.find("xPlayStrm=1") != std::string_view::npos) out.play = true;
    }
    return 0;
}

}  // namespace

// Lines end in CRLF or a bare LF (as HTTP lets a server accept); a CR anywhere else is refused.
// Each line is checked as soon as it is whole, and the line still coming as far as it goes.
int wmParseHttpRequest(const char* data, size_t size, wmHttpRequest& out) {
    out = wmHttpRequest();
    if (!data) return -1;
    size_t limit = size < kWmHttpMaxRequest ? size : kWmHttpMaxRequest;
    std::string_view text(data, limit);
    size_t at = 0;
    bool first = true;
    for (;;) {
        size_t lf = text.find('\n', at);
        std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
        bool whole = lf != std::string_view::npos;
        // A CR ends a line (on a line still coming, its LF may follow).
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos) return -1;
        if (!whole) {
            bool may = first ? request_line_may_come(line) : header_line_may_come(line);
            return may && size < kWmHttpMaxRequest ? 0 : -1;
        }
        at = lf + 1;
        if (first) {
            if (request_line(line, out) < 0) return -1;
            first = false;
        } else if (line.empty()) {
            return 1;
        } else if (header_line(line, out) < 0) {
            return -1;
        }
    }
}

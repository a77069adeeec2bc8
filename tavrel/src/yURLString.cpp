/*
 * Joins a base and up to three parts into one URL text on the heap, and splits a URL into its
 * fields. Set copies the base and then calls append for each non-null part, and append settles the
 * slashes at the join. text_ is a malloc block owned by one object, and length_ tracks its length
 * without the terminator. Get works on its arguments alone and reads neither field.
 */
#include "yURLString.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The block comes from malloc because append grows it with realloc and the destructor releases it
// with free. Returns null when allocation fails.
char* copy_text(const char* text, size_t length) {
    auto* block = static_cast<char*>(std::malloc(length + 1));
    if (!block) return nullptr;
    std::memcpy(block, text, length);
    block[length] = 0;
    return block;
}

bool is_scheme_char(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    if (first) return false;
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

long default_port(const std::string& scheme) {
    static const struct {
        const char* name;
        long port;
    } kKnown[] = {{"http", 80}, {"https", 443}, {"ftp", 21}, {"gopher", 70}};
    for (const auto& k : kKnown)
        if (strcasecmp(scheme.c_str(), k.name) == 0) return k.port;
    return 0;
}

void put(yString* out, const std::string& text) {
    if (out) out->SetString(text.c_str(), text.size());
}

}  // namespace

yURLString::yURLString() = default;

yURLString::yURLString(const char* base, const char* part1, const char* part2, const char* part3) {
    Set(base, part1, part2, part3);
}

yURLString::yURLString(const yURLString& other) {
    if (other.text_) {
        text_ = copy_text(other.text_, static_cast<size_t>(other.length_));
        length_ = text_ ? other.length_ : 0;
    }
}

yURLString& yURLString::operator=(const yURLString& other) {
    if (this == &other) return *this;
    // The new copy is made before the old block is freed. If the allocation fails, the object ends
    // up empty with length 0.
    char* text = other.text_ ? copy_text(other.text_, static_cast<size_t>(other.length_)) : nullptr;
    std::free(text_);
    text_ = text;
    length_ = text ? other.length_ : 0;
    return *this;
}

yURLString::~yURLString() { std::free(text_); }

const char* yURLString::Set(const char* base, const char* part1, const char* part2, const char* part3) {
    std::free(text_);
    length_ = 0;
    text_ = copy_text(base ? base : "", base ? std::strlen(base) : 0);
    if (text_) length_ = static_cast<long>(std::strlen(text_));
    for (const char* part : {part1, part2, part3})
        if (part) append(part);
    return CString();
}

void yURLString::append(const char* part) {
    if (!text_) return;
    size_t n = std::strlen(part);
    // Leading slashes go, but the last character is kept: "//a" becomes "a", while "/" stays and
    // is removed by the trailing trim below.
    while (n > 1 && *part == '/') {
        ++part;
        --n;
    }
    // An empty text counts as lacking a slash, so an empty base with part "a" gives "/a".
    bool slash = length_ == 0 || text_[length_ - 1] != '/';
    size_t length = static_cast<size_t>(length_) + (slash ? 1 : 0) + n;
    auto* block = static_cast<char*>(std::realloc(text_, length + 1));
    // A failed realloc leaves the old block valid, so the text simply stays without this part.
    if (!block) return;
    text_ = block;
    char* at = text_ + length_;
    if (slash) *at++ = '/';
    std::memcpy(at, part, n);
    while (length > 0 && text_[length - 1] == '/') --length;
    text_[length] = 0;
    length_ = static_cast<long>(length);
}

long yURLString::Get(const char* url, yString* scheme, yString* host, yString* path, long* port, yString* user,
                     yString* password) {
    if (!url) return -22;
    for (const char* c = url; *c; ++c)
        if (static_cast<unsigned char>(*c) <= ' ' || *c == 0x7f) return -1;

    const char* p = url;
    if (!is_scheme_char(*p, true)) return -1;
    while (is_scheme_char(*p, false)) ++p;
    if (std::strncmp(p, "://", 3) != 0) return -1;
    std::string the_scheme(url, static_cast<size_t>(p - url));
    p += 3;

    // The authority runs up to the path, query or fragment.
    const char* end = p + std::strcspn(p, "/?#");
    std::string authority(p, static_cast<size_t>(end - p));
    std::string the_user, the_password;
    // The last '@' ends the user information, so a password may itself contain '@'. The first ':'
    // splits it, so "u:a:b" gives password "a:b".
    if (size_t at = authority.rfind('@'); at != std::string::npos) {
        std::string info = authority.substr(0, at);
        authority.erase(0, at + 1);
        size_t colon = info.find(':');
        the_user = info.substr(0, colon);
        if (colon != std::string::npos) the_password = info.substr(colon + 1);
    }

    std::string the_host, port_text;
    // A bracketed host may contain colons: "[::1]:81" gives host "::1" and port 81, without the
    // brackets.
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return -1;
        the_host = authority.substr(1, close - 1);
        std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return -1;
            port_text = rest.substr(1);
        }
    } else {
        size_t colon = authority.find(':');
        the_host = authority.substr(0, colon);
        if (colon != std::string::npos) port_text = authority.substr(colon + 1);
    }
    if (the_host.empty()) return -1;

    long the_port = default_port(the_scheme);
    if (!port_text.empty()) {
        // The five-digit limit keeps strtol from overflowing. An empty port, as in "h:", never
        // gets here and keeps the scheme's default.
        if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) return -1;
        the_port = std::strtol(port_text.c_str(), nullptr, 10);
        if (the_port < 1 || the_port > 65535) return -1;
    }

    std::string the_path(end);
    if (!the_path.empty() && the_path[0] == '/') the_path.erase(0, 1);

    put(scheme, the_scheme);
    put(host, the_host);
    put(path, the_path);
    put(user, the_user);
    put(password, the_password);
    // With no port in the URL and a scheme missing from the table, the caller receives -1.
    if (port) *port = the_port == 0 ? -1 : the_port;
    return 0;
}

/*
 * Stores one path as a malloc'd, null-terminated text_ with its byte count in length_, and edits
 * it in place or swaps in a new block. Constructors and assignments go through assign, which
 * copies the text and drops one trailing separator. The Go and Strip methods change the object
 * itself, so a pointer they return holds only until the next change. Backslashes count as
 * separators only after ConvertStringToLocalPathStyle has turned them into slashes.
 */
#include "yFSPath.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "yString.h"

namespace {
const char kSep = '/';

// Length 0 still yields a block holding the terminator, so an empty path has a real text_ too.
char* copy_text(const char* text, long length) {
    char* p = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!p) throw std::bad_alloc();
    if (length > 0) std::memcpy(p, text, static_cast<size_t>(length));
    p[length] = 0;
    return p;
}
}  // namespace

yFSPath::yFSPath(const char* text) : text_(nullptr), length_(0) { assign(text, -1); }
yFSPath::yFSPath(const yString& text) : text_(nullptr), length_(0) { assign(text.CString(), -1); }
yFSPath::yFSPath(const yFSPath& other) : text_(nullptr), length_(0) { assign(other.text_, other.length_); }

yFSPath& yFSPath::operator=(const char* text) {
    assign(text, -1);
    return *this;
}
yFSPath& yFSPath::operator=(const yString& text) {
    assign(text.CString(), -1);
    return *this;
}
yFSPath& yFSPath::operator=(const yFSPath& other) {
    if (this != &other) assign(other.text_, other.length_);
    return *this;
}

yFSPath::~yFSPath() {
    std::free(text_);
}

void yFSPath::assign(const char* text, long length) {
    if (!text) text = "";
    if (length < 0) length = static_cast<long>(std::strlen(text));
    char* copy = copy_text(text, length);  // copy first: text may point into our own block
    std::free(text_);
    text_ = copy;
    length_ = length;
    StripTrailingDirectory();
}

void yFSPath::StripTrailingDirectory() {
    // "/" stays the root: dropping its separator would leave a path nothing can open.
    if (length_ > 1 && text_[length_ - 1] == kSep) text_[--length_] = 0;
}

const char* yFSPath::DirectoryString() { return "/"; }

// "a/b" becomes "a", "/a" becomes "/", and a path with no separator becomes empty, as does "/"
// itself.
const char* yFSPath::GoParent() {
    const char* last = std::strrchr(text_, kSep);
    if (!last) {
        text_[0] = 0;
        length_ = 0;
    } else if (last == text_ && length_ > 1) {
        length_ = 1;  // "/a" -> "/"
        text_[1] = 0;
    } else {
        length_ = static_cast<long>(last - text_);
        text_[length_] = 0;
    }
    return text_;
}

const char* yFSPath::GoChild(const char* name) {
    if (!name) name = "";
    long name_length = static_cast<long>(std::strlen(name));
    // One leading separator of name is dropped: "/usr" with "/lib" gives "/usr/lib".
    if (name_length >= 2 && name[0] == kSep) {
        ++name;
        --name_length;
    }
    bool at_root = (length_ == 1 && text_[0] == kSep);
    // At the root no separator is added: "/" with "a" needs 1 + 0 + 1 = 2 bytes, while "/a" with
    // "b" needs 2 + 1 + 1 = 4.
    long total = length_ + (at_root ? 0 : 1) + name_length;
    char* joined = static_cast<char*>(std::malloc(static_cast<size_t>(total) + 1));
    if (!joined) throw std::bad_alloc();
    std::memcpy(joined, text_, static_cast<size_t>(length_));
    long at = length_;
    if (!at_root) joined[at++] = kSep;
    std::memcpy(joined + at, name, static_cast<size_t>(name_length));
    joined[total] = 0;
    // Freed only after both copies, as name may point into text_.
    std::free(text_);
    text_ = joined;
    length_ = total;
    StripTrailingDirectory();
    return text_;
}

const char* yFSPath::StripFileExtension() {
    // The search runs back from the end and stops at a separator, so "/x.d/file" is unchanged,
    // "a.tar.gz" becomes "a.tar" and ".rc" becomes empty.
    for (long i = length_ - 1; i >= 0; --i) {
        if (text_[i] == kSep) break;
        if (text_[i] == '.') {
            text_[i] = 0;
            length_ = i;
            break;
        }
    }
    return text_;
}

const char* yFSPath::GetLeaf() const {
    const char* last = std::strrchr(text_, kSep);
    return last ? last + 1 : text_;
}

const char* yFSPath::GetExtension() const { return GetExtension(text_, length_); }

// Returns a pointer into text, just past the last dot of the leaf, so it lives no longer than
// text. A negative length means text is null-terminated.
const char* yFSPath::GetExtension(const char* text, long length) {
    if (!text) return "";
    if (length < 0) length = static_cast<long>(std::strlen(text));
    for (long i = length - 1; i >= 0; --i) {
        if (text[i] == kSep) break;
        if (text[i] == '.') return text + i + 1;
    }
    // No dot within length: the empty text (text + length may still be inside a longer text).
    return "";
}

bool yFSPath::HasExtension(const char* path, const char* extension) {
    if (!path || !extension) return false;
    const char* ext = GetExtension(path, -1);
    return std::strcmp(ext, extension) == 0;
}

const char* yFSPath::ConvertStringToLocalPathStyle(char* text, long length) {
    if (!text) return text;
    for (long i = 0; length < 0 ? text[i] != 0 : i < length; ++i)
        if (text[i] == '\\') text[i] = kSep;
    return text;
}

const char* yFSPath::ConvertStringToLocalPathStyle() {
    if (length_ > 0) ConvertStringToLocalPathStyle(text_, length_);
    StripTrailingDirectory();
    return text_;
}

// Cuts the path to its root: "//srv/sh/d" becomes "//srv/sh/", "/a/b" becomes "/" and "C:\x"
// becomes "C:/". A relative path stays as it is. The trailing separator is kept, since
// StripTrailingDirectory is not called here.
const char* yFSPath::GoPathVolumeRoot() {
    long cut = -1;        // keep this many bytes
    bool append = false;  // then add one separator
    if (length_ >= 3 && text_[0] == kSep && text_[1] == kSep) {
        // //server/share/...: cut after the separator that ends the share name.
        const char* server_end = std::strchr(text_ + 2, kSep);
        const char* share_end = server_end ? std::strchr(server_end + 1, kSep) : nullptr;
        if (share_end) {
            cut = static_cast<long>(share_end - text_) + 1;
        } else {
            // No separator ends the share name, so the whole text is kept and one is added:
            // "//srv/sh" becomes "//srv/sh/".
            cut = length_;
            append = true;
        }
    } else if (length_ >= 1 && text_[0] == kSep) {
        cut = 1;
    } else if (length_ >= 3 && text_[1] == ':') {
        cut = 3;
        text_[2] = kSep;
    }
    if (cut < 0) return text_;
    if (append) {
        char* grown = static_cast<char*>(std::malloc(static_cast<size_t>(cut) + 2));
        if (!grown) throw std::bad_alloc();
        std::memcpy(grown, text_, static_cast<size_t>(cut));
        grown[cut] = kSep;
        grown[cut + 1] = 0;
        std::free(text_);
        text_ = grown;
        length_ = cut + 1;
    } else {
        text_[cut] = 0;
        length_ = cut;
    }
    return text_;
}

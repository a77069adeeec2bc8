/*
 * Keeps text as one malloc block ending in zero, with a null text_ standing for an empty string
 * without a block. Methods that grow or replace the text build a complete new block and hand it to
 * adopt, which frees the old one last, so their input may point into the string itself. The length
 * is not stored but measured, so shortening is just a zero written into the block. Running out of
 * memory aborts the process. The static helpers convert between text forms in buffers the caller
 * owns.
 */
#include "yString.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>

#include "yBabel.h"
#include "yChecksum16.h"

namespace {
const char kEmpty[1] = "";
const char kFormatError[] = "<Internal Error: sprintf format not understood>";

// Takes the smaller of length and the distance to the zero: "abc" gives 3 for length 10 and 2 for
// length 2. With an explicit length the text needs no terminator, as nothing past it is read.
size_t bounded_length(const char* text, unsigned long length) {
    if (!text) return 0;
    return length == yString::kAll ? std::strlen(text) : strnlen(text, length);
}

// A new block holding n bytes of text and a zero.
char* make_block(const char* text, size_t n) {
    char* block = static_cast<char*>(std::malloc(n + 1));
    if (!block) std::abort();  // strings assume memory
    if (n) std::memcpy(block, text, n);
    block[n] = 0;
    return block;
}
}  // namespace

// Null text gets no block, while "" gets a one-byte block; CString returns an empty string for
// both.
yString::yString(const char* text, unsigned long length) {
    size_t n = bounded_length(text, length);
    if (text) text_ = make_block(text, n);
}

yString::yString(const yString& other) {
    if (other.text_) text_ = make_block(other.text_, std::strlen(other.text_));
}

yString::yString(yString&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}

yString::~yString() { std::free(text_); }

// Takes ownership of block, which must come from malloc or be null. Whatever is needed from the
// old text has to be copied before this call.
void yString::adopt(char* block) {
    std::free(text_);
    text_ = block;
}

yString& yString::operator=(const yString& other) {
    if (this != &other) SetString(other.text_);
    return *this;
}

yString& yString::operator=(yString&& other) noexcept {
    if (this != &other) adopt(std::exchange(other.text_, nullptr));
    return *this;
}

yString& yString::operator=(const char* text) {
    SetString(text);
    return *this;
}

const char* yString::CString() const { return text_ ? text_ : kEmpty; }

const char* yString::SetString(const char* text, unsigned long length) {
    // Setting the string to its own whole text changes nothing. A shorter length goes on to the
    // copy: "hello" set from itself with length 2 becomes "he".
    if (text == text_ && (length == kAll || !text_ || length >= std::strlen(text_))) return CString();
    if (!text) {
        adopt(nullptr);
    } else {
        adopt(make_block(text, bounded_length(text, length)));  // copies before the old block goes
    }
    return CString();
}

unsigned long yString::Length() const { return text_ ? std::strlen(text_) : 0; }

// The old block lives until adopt, so a string can be added to itself: "ab" becomes "abab".
void yString::AddToEnd(const char* text, unsigned long length) {
    size_t add = bounded_length(text, length);
    if (!text || !add) return;
    size_t have = Length();
    char* block = static_cast<char*>(std::malloc(have + add + 1));
    if (!block) std::abort();
    if (have) std::memcpy(block, text_, have);
    std::memcpy(block + have, text, add);
    block[have + add] = 0;
    adopt(block);
}

yString& yString::operator+=(const yString& other) {
    AddToEnd(other.text_);
    return *this;
}

yString& yString::operator+=(const char* text) {
    AddToEnd(text);
    return *this;
}

yString& yString::operator+=(char c) {
    if (c) AddToEnd(&c, 1);
    return *this;
}

void yString::Prepend(const char* text, unsigned long length) {
    size_t add = bounded_length(text, length);
    if (!text || !add) return;
    size_t have = Length();
    char* block = static_cast<char*>(std::malloc(have + add + 1));
    if (!block) std::abort();
    std::memcpy(block, text, add);
    if (have) std::memcpy(block + add, text_, have);
    block[have + add] = 0;
    adopt(block);
}

char yString::operator[](unsigned long i) const {
    if (!text_) return 0;
    // The index just past the last character reads the terminating zero; larger ones also give 0
    // but do not touch the block.
    return i <= std::strlen(text_) ? text_[i] : 0;
}

int yString::strcasecmp(const char* a, const char* b) {
    return ::strcasecmp(a ? a : kEmpty, b ? b : kEmpty);
}

uint16_t yString::Checksum() const { return text_ ? yChecksum16(text_, std::strlen(text_)) : 0; }

long yString::ReplaceChar(char from, char to) {
    if (!text_ || !from) return 0;
    long count = 0;
    // The scan continues behind a character it has just set to 0: replacing ',' by 0 in "a,b,c"
    // returns 2, though only "a" is still visible.
    for (char* p = text_; *p; ++p) {
        if (*p == from) {
            *p = to;
            ++count;
        }
    }
    // A replacement by 0 shortens the text; that is the caller's intent.
    return count;
}

// Works from left to right and does not search the inserted text again: "aa" to "b" in "aaa" gives
// "ba" and a count of 1.
long yString::ReplaceString(const char* from, const char* to) {
    if (IsEmpty() || !from || !*from) return 0;
    if (!to) to = kEmpty;
    size_t from_len = std::strlen(from), to_len = std::strlen(to);
    if (!std::strstr(text_, from)) return 0;
    // Build the result in a new block: a longer replacement grows the text.
    yString out;
    long count = 0;
    const char* p = text_;
    for (const char* hit; (hit = std::strstr(p, from)) != nullptr; p = hit + from_len) {
        out.AddToEnd(p, static_cast<unsigned long>(hit - p));
        out.AddToEnd(to, to_len);
        ++count;
    }
    out.AddToEnd(p);
    // When everything was removed, out has no block; an empty one is made so that text_ stays
    // non-null.
    if (out.IsEmpty()) {
        adopt(make_block(kEmpty, 0));
    } else {
        adopt(std::exchange(out.text_, nullptr));
    }
    return count;
}

// Counts from 1: for n = 2 and '.', "a.b.c" gives the address of the second dot.
const char* yString::FindNthChar(long n, char c) const {
    if (!text_ || n < 1 || !c) return nullptr;
    for (const char* p = text_; *p; ++p)
        if (*p == c && --n == 0) return p;
    return nullptr;
}

yString& yString::Truncate(unsigned long length) {
    if (text_ && std::strlen(text_) > length) text_[length] = 0;
    return *this;
}

// Cuts at the last occurrence, not the first: "a/b/c" at "/" becomes "a/b". Stepping by one
// character also finds overlapping matches, so "aaa" at "aa" becomes "a".
yString& yString::TruncateAt(const char* text) {
    if (IsEmpty() || !text || !*text) return *this;
    char* last = nullptr;
    for (char* p = std::strstr(text_, text); p; p = std::strstr(p + 1, text)) last = p;
    if (last) *last = 0;
    return *this;
}

// Keeps what precedes the first separator and gives the remainder to rest: "key=a=b" at "=" leaves
// "key" and "a=b". Without a match this string stays whole and rest is emptied. Passing the string
// itself as rest just keeps the head.
yString& yString::SplitAtFirst(yString* rest, const char* separator) {
    const char* hit = (!IsEmpty() && separator && *separator) ? std::strstr(text_, separator) : nullptr;
    if (!hit) {
        if (rest && rest != this) rest->SetString(nullptr);
        return *this;
    }
    size_t head = static_cast<size_t>(hit - text_);
    if (rest && rest != this) rest->SetString(hit + std::strlen(separator));
    text_[head] = 0;
    return *this;
}

// Drops the old text and returns room for length characters plus a zero. The last byte is preset
// to zero, so a caller that fills exactly length bytes has a terminated string.
char* yString::Preallocate(long length) {
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    char* block = static_cast<char*>(std::malloc(n + 1));
    if (!block) std::abort();
    block[0] = 0;
    block[n] = 0;
    adopt(block);
    return text_;
}

char* yString::sprintf(const char* format, ...) {
    if (!format || !*format) {
        adopt(nullptr);
        return nullptr;
    }
    // Looks only at the character right after each '%': "%5d" passes because of the 5, while
    // "%-5d" or "%u" replaces the text with the error message.
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        char c = p[1];
        if (c == '%' || c == '.' || (c >= '0' && c <= '9') || c == 'c' || c == 'd' || c == 'h' ||
            c == 'l' || c == 'x' || c == 'g' || c == 's') {
            ++p;
            continue;
        }
        adopt(make_block(kFormatError, sizeof kFormatError - 1));
        return text_;
    }
    va_list ap, ap2;
    va_start(ap, format);
    // The measuring pass uses up ap, so the writing pass needs its own copy. Arguments may point
    // into the old text, which is freed only by the final adopt.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    if (n < 0) {
        va_end(ap2);
        va_end(ap);
        adopt(nullptr);
        return nullptr;
    }
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (!block) std::abort();
    std::vsnprintf(block, static_cast<size_t>(n) + 1, format, ap2);
    va_end(ap2);
    va_end(ap);
    adopt(block);
    return text_;
}

// Turns \n and \t, with the letter in either case, into the real characters; other backslashes are
// copied as they stand. The result never outgrows the input, so n + 1 bytes are enough.
long yString::FromCEscapes(const char* text, unsigned long length) {
    size_t n = bounded_length(text, length);
    if (!text) {
        adopt(nullptr);
        return 0;
    }
    char* block = static_cast<char*>(std::malloc(n + 1));
    if (!block) std::abort();
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < n) {
            char e = text[i + 1];
            if (e == 'n' || e == 'N') {
                block[o++] = '\n';
                ++i;
                continue;
            }
            if (e == 't' || e == 'T') {
                block[o++] = '\t';
                ++i;
                continue;
            }
        }
        block[o++] = c;
    }
    block[o] = 0;
    adopt(block);
    return 0;
}

long yString::FromCEscapes(const yString& text) { return FromCEscapes(text.text_); }

long yString::ToCEscapes(const char* text, unsigned long length) {
    size_t n = bounded_length(text, length);
    if (!text) {
        adopt(nullptr);
        return 0;
    }
    // In the worst case each character is a tab or newline and doubles; "a", tab, "b" takes four
    // characters.
    char* block = static_cast<char*>(std::malloc(2 * n + 1));
    if (!block) std::abort();
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '\t' || c == '\n') {
            block[o++] = '\\';
            block[o++] = c == '\t' ? 't' : 'n';
        } else {
            block[o++] = c;
        }
    }
    block[o] = 0;
    adopt(block);
    return 0;
}

long yString::ToCEscapes(const yString& text) { return ToCEscapes(text.text_); }

// Reads a leading number and ignores what follows: "12abc" gives 12, and text without a number
// gives 0. Where long has 64 bits, 3000000000 is held to 2147483647.
long yString::AsInt32() const {
    long value = 0;
    if (IsEmpty() || std::sscanf(text_, "%ld", &value) != 1) return 0;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return value;
}

// Bases other than 10 and 16 leave the string empty.
const char* yString::SetUInt32(uint32_t value, long base) {
    if (base == 10) {
        sprintf("%lu", static_cast<unsigned long>(value));
    } else if (base == 16) {
        sprintf("%lx", static_cast<unsigned long>(value));
    } else {
        adopt(nullptr);
    }
    return CString();
}

long yString::Get4CCCC(uint32_t* out) const { return Get4CCCC(out, text_); }

// Packs up to four characters, the first into the highest byte: "ABCD" gives 0x41424344. Shorter
// text leaves the low bytes zero, so "AB" gives 0x41420000.
long yString::Get4CCCC(uint32_t* out, const char* text) {
    if (!out) return 0;
    uint32_t code = 0;
    if (text) {
        for (int i = 0; i < 4 && text[i]; ++i)
            code |= static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << (24 - 8 * i);
    }
    *out = code;
    return 0;
}

// Needs five bytes in out. All four characters are written even when one lies outside 32 to 126
// and the result is -1, as with 0x41420000; the member version then empties the string instead.
long yString::Set4CCCC(char* out, uint32_t code) {
    long err = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned char b = static_cast<unsigned char>(code >> (24 - 8 * i));
        if (b < 32 || b > 126) err = -1;
        out[i] = static_cast<char>(b);
    }
    out[4] = 0;
    return err;
}

long yString::Set4CCCC(uint32_t code) {
    char text[5];
    if (Set4CCCC(text, code) != 0) {
        adopt(nullptr);
        return -1;
    }
    SetString(text);
    return 0;
}

// Works in place: 3,a,b,c becomes a,b,c,0. The text moves down over the count byte and the zero
// takes the last character's old place, so the buffer needs no extra room.
char* yString::p2cstr(unsigned char* length_prefixed) {
    if (!length_prefixed) return nullptr;
    unsigned n = length_prefixed[0];
    std::memmove(length_prefixed, length_prefixed + 1, n);
    length_prefixed[n] = 0;
    return reinterpret_cast<char*>(length_prefixed);
}

unsigned char* yString::c2pstr(char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    // One count byte can state at most 255, so longer text is cut. The shifted text and its count
    // fit where the text and its zero were.
    if (n > 255) n = 255;
    std::memmove(text + 1, text, n);
    text[0] = static_cast<char>(n);
    return reinterpret_cast<unsigned char*>(text);
}

// Needs room for the counted characters and a zero, at most 256 bytes. The count is read first and
// memmove allows overlap, so out may be the input buffer.
char* yString::p2cstrcpy(char* out, const unsigned char* length_prefixed) {
    if (!out) return nullptr;
    unsigned n = length_prefixed ? length_prefixed[0] : 0;
    if (n) std::memmove(out, length_prefixed + 1, n);
    out[n] = 0;
    return out;
}

unsigned char* yString::c2pstrcpy(unsigned char* out, const char* text) {
    if (!out) return nullptr;
    size_t n = text ? strnlen(text, 255) : 0;
    if (n) std::memmove(out + 1, text, n);
    out[0] = static_cast<unsigned char>(n);
    return out;
}

const char* yString::FromPascal(const unsigned char* length_prefixed) {
    // Null empties the string. Otherwise the count is an upper limit, and a zero among the counted
    // characters ends the text earlier.
    if (!length_prefixed) return SetString(nullptr);
    return SetString(reinterpret_cast<const char*>(length_prefixed + 1), length_prefixed[0]);
}

const char* yString::SetWideStr(const char16_t* wide, long length) {
    yBabel::ConvertWideToUTF8(*this, wide, length);
    return CString();
}

char* yString::LRTrim(char* out, const char* text, long out_size, const char* trim) {
    if (!out || out_size < 1) return out;
    out[0] = 0;
    if (!text) return out;
    if (!trim) trim = kEmpty;
    // The test for c is needed because strchr also finds the terminating zero of trim.
    auto trimmed = [trim](char c) { return c && std::strchr(trim, c) != nullptr; };
    const char* b = text;
    while (*b && trimmed(*b)) ++b;
    const char* e = b + std::strlen(b);
    while (e > b && trimmed(e[-1])) --e;
    size_t n = static_cast<size_t>(e - b);
    // Trimming comes before cutting to size: "  abcdef " without its spaces and with out_size 4
    // gives "abc".
    if (n > static_cast<size_t>(out_size - 1)) n = static_cast<size_t>(out_size - 1);
    std::memmove(out, b, n);
    out[n] = 0;
    return out;
}

// Compares through CString, so a string without a block equals one holding "".
bool operator==(const yString& a, const yString& b) { return std::strcmp(a.CString(), b.CString()) == 0; }
bool operator==(const yString& a, const char* b) { return std::strcmp(a.CString(), b ? b : "") == 0; }

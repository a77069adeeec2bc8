// Encodings are fixed tables of ours (yBabelTables.h): 'iso1' maps bytes to U+0000..U+00FF,
// 'macr' and 'wnL1' map their upper halves through the tables, 'utf8' is decoded and encoded
// here (malformed bytes become U+FFFD, lone surrogates too). No iconv and no locale switching.
#include "yBabel.h"

#include <cstring>
#include <vector>

#include "yBabelTables.h"
#include "yString.h"

namespace {
constexpr char16_t kReplacement = 0xFFFD;

bool known(uint32_t id) {
    return id == yBabel::kUTF8 || id == yBabel::kISOLatin1 || id == yBabel::kMacRoman ||
           id == yBabel::kWinLatin1;
}

// Decodes n bytes of UTF-8 into out (room for n units); returns the units written.
size_t utf8_to_utf16(const unsigned char* s, size_t n, char16_t* out) {
    // Room for n units is enough because no sequence yields more units than it has bytes: four
    // bytes give at most two.
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        unsigned c = s[i];
        unsigned need = 0;
        // min is the smallest code point that needs the sequence's length. A smaller result is an
        // overlong form and is refused, as with C0 80, which would decode to zero.
        uint32_t cp = 0, min = 0;
        if (c < 0x80) {
            out[o++] = static_cast<char16_t>(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            need = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            need = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            need = 3, cp = c & 0x07, min = 0x10000;
        } else {
            out[o++] = kReplacement;
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j <= need && i + j < n && (s[i + j] & 0xC0) == 0x80; ++j) cp = (cp << 6) | (s[i + j] & 0x3F);
        // A loop that stopped early leaves j <= need. For E2 82 41 it stops at 41 with j = 2, so
        // two bytes become one U+FFFD and 41 is then decoded as A.
        if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out[o++] = kReplacement;
            i += j;  // the lead byte and the continuation bytes taken so far
            continue;
        }
        i += j;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
            // give DE00.
            cp -= 0x10000;
            out[o++] = static_cast<char16_t>(0xD800 | (cp >> 10));
            out[o++] = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            out[o++] = static_cast<char16_t>(cp);
        }
    }
    return o;
}

// Decodes n bytes of an 8-bit encoding; returns the units written (n).
size_t decode(uint32_t from, const unsigned char* s, size_t n, char16_t* out) {
    if (from == yBabel::kUTF8) return utf8_to_utf16(s, n, out);
    // A null table means Latin-1, where byte and code point have the same value.
    const uint16_t* high = from == yBabel::kMacRoman ? kMacRomanHigh : from == yBabel::kWinLatin1 ? kWinLatin1High : nullptr;
    for (size_t i = 0; i < n; ++i) out[i] = (s[i] < 0x80 || !high) ? s[i] : high[s[i] - 0x80];
    return n;
}

// Next code point of UTF-16 text; lone surrogates give U+FFFD.
uint32_t next_code_point(const char16_t* w, size_t n, size_t& i) {
    // The caller guarantees i < n. i moves on by one unit, or by two when a high surrogate is
    // directly followed by a low one.
    uint32_t u = w[i++];
    if (u >= 0xD800 && u <= 0xDBFF && i < n && w[i] >= 0xDC00 && w[i] <= 0xDFFF)
        return 0x10000 + ((u - 0xD800) << 10) + (w[i++] - 0xDC00);
    if (u >= 0xD800 && u <= 0xDFFF) return kReplacement;
    return u;
}


// Expects a code point without surrogates, which next_code_point ensures. U+20AC, for instance,
// takes the three-byte branch and becomes E2 82 AC.
void put_utf8(uint32_t cp, std::vector<char>& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Encodes UTF-16 into the target encoding; sets lossy when a character had no equivalent.
void encode(uint32_t to, const char16_t* w, size_t n, char replacement, std::vector<char>& out, bool& lossy) {
    const uint16_t* high = to == yBabel::kMacRoman ? kMacRomanHigh : to == yBabel::kWinLatin1 ? kWinLatin1High : nullptr;
    for (size_t i = 0; i < n;) {
        uint32_t cp = next_code_point(w, n, i);
        if (to == yBabel::kUTF8) {
            put_utf8(cp, out);
            continue;
        }
        if (cp < 0x80 || (!high && cp < 0x100)) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        int found = -1;
        // Reverse lookup by scanning the upper half of the table. Its values have 16 bits, so a
        // code point above U+FFFF cannot be in it.
        if (high && cp < 0x10000)
            for (int b = 0; b < 128 && found < 0; ++b)
                if (high[b] == cp) found = b + 0x80;
        if (found >= 0) {
            out.push_back(static_cast<char>(found));
        } else {
            // One replacement stands for a whole code point, so a surrogate pair yields one byte,
            // not two.
            lossy = true;
            out.push_back(replacement);
        }
    }
}

// A length of zero or more is only an upper limit, since counting stops at the first zero unit; a
// negative one means the text runs to its terminator.
size_t wide_length(const char16_t* w, long length) {
    if (!w) return 0;
    if (length >= 0) {
        size_t n = 0;
        while (n < static_cast<size_t>(length) && w[n]) ++n;
        return n;
    }
    size_t n = 0;
    while (w[n]) ++n;
    return n;
}

std::vector<char16_t> to_wide(const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    // The spare unit keeps the vector from being empty for empty text. The resize then cuts it to
    // the units written, so no terminator follows and callers must use size().
    std::vector<char16_t> w(n + 1, 0);
    w.resize(utf8_to_utf16(reinterpret_cast<const unsigned char*>(text ? text : ""), n, w.data()));
    return w;
}

// Simple case folding: ASCII, Latin-1, Latin Extended-A pairs, basic Greek and Cyrillic.
char16_t fold(char16_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0xC0) return c;
    if (c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x100 && c <= 0x137 && !(c & 1)) return c + 1;
    // U+0138 and U+0149 have no partner, so capitals change from even to odd code points after the
    // first and back to even after the second.
    if (c >= 0x139 && c <= 0x148 && (c & 1)) return c + 1;
    if (c >= 0x14A && c <= 0x177 && !(c & 1)) return c + 1;
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E && (c & 1)) return c + 1;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    // These capitals lie 80 below their small letters, not 32: U+0401 becomes U+0451.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// Compares up to n units like wcsncmp; a's and b's ends count as 0.
long compare_units(const char16_t* a, size_t a_len, const char16_t* b, size_t b_len, size_t n, bool ignore_case) {
    for (size_t i = 0; i < n; ++i) {
        char16_t x = i < a_len ? a[i] : 0, y = i < b_len ? b[i] : 0;
        if (ignore_case) x = fold(x), y = fold(y);
        if (x != y) return x < y ? -1 : 1;
        // Both units are equal here, so a zero means that both texts have ended.
        if (!x) return 0;
    }
    return 0;
}
}  // namespace

// Returns 0 when every character was converted, -17 when out was written with replacements, -22
// without out, and -1 otherwise. On -1 out keeps its old content.
long yBabel::Convert(yString* out, uint32_t to, const char* text, long length, uint32_t from,
                     const char* default_char) {
    if (!out) return -22;
    size_t n = !text ? 0 : length < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(length));
    if (to == from) {
        // Equal encodings are copied without decoding, so malformed bytes pass unchanged. Text
        // that already is out's own buffer is left alone.
        if (out->CString() != text) out->SetString(text, n);
        return 0;
    }
    if (!known(from) || !known(to)) return -1;
    std::vector<char16_t> wide(n + 1, 0);
    size_t units = decode(from, reinterpret_cast<const unsigned char*>(text ? text : ""), n, wide.data());
    std::vector<char> bytes;
    bytes.reserve(to == kUTF8 ? units * 3 : units);
    bool lossy = false;
    // An empty default_char still permits replacement and means '?'; only a null one turns a lost
    // character into a failure.
    char replacement = default_char && *default_char ? *default_char : '?';
    encode(to, wide.data(), units, replacement, bytes, lossy);
    if (lossy && !default_char) return -1;
    // Between different encodings, empty text counts as a failure, whereas the equal-encoding path
    // above accepts it.
    if (bytes.empty()) return -1;
    // The result was built in bytes first, so text may point into out, whose buffer is touched
    // only now.
    char* block = out->Preallocate(static_cast<long>(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    return lossy ? -17 : 0;
}

long yBabel::ConvertToWide(yBuffer& out, const char* text, long length, uint32_t from) {
    if (!known(from)) return -1;
    size_t n = !text ? 0 : length < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(length));
    if (out.ResizeTo(2 * n + 2, 0) != 0) return -1;
    // Zeroing the whole block supplies the terminator wherever decoding ends. A two-byte UTF-8
    // letter gets 6 bytes: one unit, then two zero units.
    std::memset(out.Data(), 0, 2 * n + 2);
    decode(from, reinterpret_cast<const unsigned char*>(text ? text : ""), n, static_cast<char16_t*>(out.Data()));
    return 0;
}

long yBabel::ConvertWideToUTF8(yString& out, const char16_t* wide, long length) {
    size_t n = wide_length(wide, length);
    std::vector<char> bytes;
    bool lossy = false;
    encode(kUTF8, wide, n, '?', bytes, lossy);
    if (bytes.empty()) return -1;
    char* block = out.Preallocate(static_cast<long>(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    return 0;
}

// Returns 0 for equal, or for found with kContains. Without flags it compares bytes; otherwise
// both texts are decoded and compared by UTF-16 unit, which orders characters above U+FFFF before
// U+E000..U+FFFF.
long yBabel::Compare(const char* a, const char* b, uint32_t flags) {
    if (!a) a = "";
    if (!b) b = "";
    if (!(flags & (kIgnoreCase | kUnicode))) {
        if (flags & kContains) return std::strstr(a, b) ? 0 : 1;
        int r = std::strcmp(a, b);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    bool ignore_case = (flags & kIgnoreCase) != 0;
    std::vector<char16_t> wa = to_wide(a), wb = to_wide(b);
    if (flags & kContains) {
        long r = 1;
        for (size_t i = 0; i < wa.size(); ++i) {
            // Tries b at each unit of a. When no position fits, the result is that of the last
            // try, so just zero or nonzero has a meaning.
            r = compare_units(wa.data() + i, wa.size() - i, wb.data(), wb.size(), wb.size(), ignore_case);
            if (r == 0) return 0;
        }
        return r;
    }
    // One unit past the longer text lets the comparison reach the end of both.
    return compare_units(wa.data(), wa.size(), wb.data(), wb.size(), (wa.size() > wb.size() ? wa.size() : wb.size()) + 1,
                         ignore_case);
}

// Counts the bytes that do not continue a UTF-8 sequence, so a letter plus a combining mark counts
// as two. Unlike in Convert, a negative length gives 0.
unsigned long yBabel::CountGlyphs(const char* text, long length) {
    if (!text || length < 1) return 0;
    unsigned long count = 0;
    for (long i = 0; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
    return count;
}

yWideStr::yWideStr(const char* utf8) {
    buffer_ = new yBuffer();
    if (yBabel::ConvertToWide(*buffer_, utf8, -1, yBabel::kUTF8) != 0) buffer_->MakeEmpty();
}

yWideStr::~yWideStr() { delete buffer_; }

char16_t* yWideStr::WString() {
    // All empty results share this one unit, so callers must not write to it.
    static char16_t empty[1] = {0};
    return buffer_ && buffer_->Data() ? static_cast<char16_t*>(buffer_->Data()) : empty;
}

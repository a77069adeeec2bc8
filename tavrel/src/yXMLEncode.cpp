// Escaping of texts for XML (text nodes and attribute values) and HTML.
#include <cstdio>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "yString.h"
#include "yXML.h"

namespace {

// Counts the needed length and writes while it stays below the given size.
struct Sink {
    char* out;
    unsigned long size;
    unsigned long count = 0;

    void put(char c) {
        if (out && count + 1 < size) out[count] = c;
        ++count;
    }
    void put(const char* text, unsigned long length) {
        if (out && count + length < size) {
            std::memcpy(out + count, text, length);
            count += length;
            return;
        }
        for (unsigned long i = 0; i < length; ++i) put(text[i]);
    }
    void entity(const char* name) {
        put('&');
        put(name, std::strlen(name));
        put(';');
    }
    // Zero-terminates, reports the needed length; -1 when it did not fit.
    long finish(unsigned long* size_out) {
        bool fits = count < size;
        if (out && size) out[fits ? count : size - 1] = 0;
        *size_out = count;
        return out && !fits ? -1 : 0;
    }
};

const char* basic_entity(unsigned char c) {
    switch (c) {
        case '&': return "amp";
        case '<': return "lt";
        case '>': return "gt";
        case '"': return "quot";
        case '\'': return "apos";
        default: return nullptr;
    }
}

// Bytes written for U+FFFD in place of a byte that starts no valid UTF-8 sequence.
const char kReplacementUtf8[] = "\xEF\xBF\xBD";

// CR LF, LF CR, CR and LF are each one line break: what follows it.
const unsigned char* after_line_break(const unsigned char* p) {
    unsigned char other = *p == '\r' ? '\n' : '\r';
    return p + (p[1] == other ? 2 : 1);
}

// Printable ASCII that needs no entity: copied through in runs.
struct PlainTable {
    bool is[256] = {};
    constexpr PlainTable() {
        for (int c = 32; c < 0x80; ++c) is[c] = c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
    }
};
constexpr PlainTable kPlain;
inline bool plain(unsigned char c) { return kPlain.is[c]; }

// Copies the run of plain characters at p (end: the text's terminating zero); what follows it.
// Sixteen bytes at a time where SSE2 is there: a signed compare below ' ' catches control bytes
// and bytes above 0x7F at once.
const unsigned char* put_plain_run(Sink& sink, const unsigned char* p, const unsigned char* end) {
    const unsigned char* start = p;
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
    const __m128i quot = _mm_set1_epi8('"'), apos = _mm_set1_epi8('\'');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                                                 _mm_or_si128(_mm_cmpeq_epi8(v, gt),
                                                              _mm_or_si128(_mm_cmpeq_epi8(v, quot),
                                                                           _mm_cmpeq_epi8(v, apos)))));
        if (int mask = _mm_movemask_epi8(stop)) {
            p += __builtin_ctz(static_cast<unsigned>(mask));
            sink.put(reinterpret_cast<const char*>(start), static_cast<unsigned long>(p - start));
            return p;
        }
        p += 16;
    }
#else
    (void)end;
#endif
    while (plain(*p)) ++p;
    sink.put(reinterpret_cast<const char*>(start), static_cast<unsigned long>(p - start));
    return p;
}

// Copies one UTF-8 character; a byte that starts no valid sequence becomes U+FFFD, since XML
// readers refuse malformed UTF-8 and one such byte would make the whole file unreadable.
const unsigned char* put_character(Sink& sink, const unsigned char* p) {
    if (unsigned long n = yXML::ValidUTF8Length(p)) {
        sink.put(reinterpret_cast<const char*>(p), n);
        return p + n;
    }
    sink.put(kReplacementUtf8, 3);
    return p + 1;
}

}  // namespace

unsigned long yXML::ValidUTF8Length(const unsigned char* p) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        if (p[1] < lo || p[1] > hi || !cont(p[2])) return 0;
        if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return 0;  // U+FFFE, U+FFFF
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        if (p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) return 0;
        return 4;
    }
    return 0;
}

long yXML::EncodeString(const char* text, char* out, unsigned long* size, long* bad_line) {
    if (!size) return -22;
    Sink sink{out, out ? *size : 0};
    long result = 0;
    long lines = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    const unsigned char* end = p + std::strlen(reinterpret_cast<const char*>(p));
    while (*p) {
        unsigned char c = *p;
        if (plain(c)) {
            p = put_plain_run(sink, p, end);
        } else if (const char* name = basic_entity(c)) {
            sink.entity(name);
            ++p;
        } else if (c == '\r' || c == '\n') {
            p = after_line_break(p);
            sink.put('\n');
            ++lines;
        } else if (c < 32 && c != '\t') {
            sink.put(' ');
            if (result == 0 && bad_line) *bad_line = lines;
            result = -16;
            ++p;
        } else {
            p = put_character(sink, p);
        }
    }
    if (sink.finish(size) != 0) return -1;
    return result;
}

long yXML::EncodeAttribute(const char* text, char* out, unsigned long* size) {
    if (!size) return -22;
    Sink sink{out, out ? *size : 0};
    long result = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    const unsigned char* end = p + std::strlen(reinterpret_cast<const char*>(p));
    while (*p) {
        unsigned char c = *p;
        if (plain(c)) {
            p = put_plain_run(sink, p, end);
        } else if (const char* name = basic_entity(c)) {
            sink.entity(name);
            ++p;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            // A reader turns literal line breaks and tabs of an attribute into blanks; references
            // bring them back as they were.
            sink.put(c == '\n' ? "&#10;" : c == '\r' ? "&#13;" : "&#9;", c == '\t' ? 4 : 5);
            ++p;
        } else if (c < 32) {
            sink.put(' ');  // XML 1.0 cannot carry it, not even as a reference
            result = -16;
            ++p;
        } else {
            p = put_character(sink, p);
        }
    }
    if (sink.finish(size) != 0) return -1;
    return result;
}

long yXML::EncodeString(const char* text, yString* out, long* bad_line) {
    if (!out) return -22;
    if (!text || !*text) return 0;
    unsigned long needed = 0;
    long measured = EncodeString(text, nullptr, &needed, bad_line);
    char* block = out->Preallocate(static_cast<long>(needed));
    if (!block) return -1;
    unsigned long size = needed + 1;
    EncodeString(text, block, &size, nullptr);
    return measured;
}

long yXML::EncodeString(const yString& text, yString* out, long* bad_line) {
    if (&text == out) {
        yString copy(text);
        return EncodeString(copy.CString(), out, bad_line);
    }
    return EncodeString(text.CString(), out, bad_line);
}

namespace {
struct Latin1Name {
    unsigned char second;  // second byte after 0xC3
    const char* name;
};
const Latin1Name kLatin1Names[] = {
    {0x84, "Auml"},   {0x87, "Ccedil"}, {0x88, "Egrave"}, {0x89, "Eacute"}, {0x96, "Ouml"},
    {0x9C, "Uuml"},   {0x9F, "szlig"},  {0xA0, "agrave"}, {0xA1, "aacute"}, {0xA2, "acirc"},
    {0xA4, "auml"},   {0xA7, "ccedil"}, {0xA8, "egrave"}, {0xA9, "eacute"}, {0xAA, "ecirc"},
    {0xAB, "euml"},   {0xAC, "igrave"}, {0xAD, "iacute"}, {0xAE, "icirc"},  {0xAF, "iuml"},
    {0xB1, "ntilde"}, {0xB2, "ograve"}, {0xB3, "oacute"}, {0xB4, "ocirc"},  {0xB6, "ouml"},
    {0xB9, "ugrave"}, {0xBA, "uacute"}, {0xBB, "ucirc"},  {0xBC, "uuml"},
};
}  // namespace

long yXML::EncodeStringHTML(const char* text, char* out, unsigned long* size) {
    if (!size) return -22;
    Sink sink{out, out ? *size : 0};
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    const unsigned char* end = p + std::strlen(reinterpret_cast<const char*>(p));
    char number[16];
    auto numeric = [&](unsigned value) {
        std::snprintf(number, sizeof number, "#%hd", static_cast<short>(value));
        sink.entity(number);
    };
    while (*p) {
        unsigned char c = *p;
        if (plain(c)) {
            p = put_plain_run(sink, p, end);
        } else if (const char* name = basic_entity(c)) {
            sink.entity(name);
            ++p;
        } else if (c == '\r' || c == '\n') {
            p = after_line_break(p);
            sink.put('\n');
        } else if (c >= 32 && c <= 126) {
            sink.put(static_cast<char>(c));
            ++p;
        } else if (c == 0xC2 && p[1]) {
            if (p[1] == 0xA1) sink.entity("iexcl");
            else if (p[1] == 0xBF) sink.entity("iquest");
            else sink.put("???", 3);
            p += 2;
        } else if (c == 0xC3 && p[1]) {
            const char* name = nullptr;
            for (const Latin1Name& n : kLatin1Names)
                if (n.second == p[1]) name = n.name;
            if (name) sink.entity(name);
            else numeric(p[1] | 0xC0);
            p += 2;
        } else {
            numeric(c);
            ++p;
        }
    }
    return sink.finish(size);
}

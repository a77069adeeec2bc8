// yString: the one text type of the system, a heap-allocated zero-terminated 8-bit string
// holding UTF-8 by convention. One field: the owned block, or null. Null and "" are both
// empty and every reader treats them alike. No spare capacity: each lengthening allocates a
// block of exactly the new length plus one. No locks: one thread uses a string at a time.
// Length arguments are byte counts; yString::kAll (all bits set) means up to the zero byte,
// and a given length never reads past a zero byte.
#pragma once
#include <cstdint>

class yString {
public:
    static constexpr unsigned long kAll = ~0UL;

    yString() = default;
    yString(const char* text, unsigned long length = kAll);
    yString(const yString& other);
    yString(yString&& other) noexcept;
    ~yString();
    yString& operator=(const yString& other);
    yString& operator=(yString&& other) noexcept;
    yString& operator=(const char* text);

    // The text; a shared "" (never null) when empty.
    const char* CString() const;
    // The raw block (null when empty).
    char* PreallocatedBuffer() { return text_; }
    const char* SetString(const char* text, unsigned long length = kAll);

    unsigned long Length() const;
    bool IsEmpty() const { return !text_ || !text_[0]; }

    void AddToEnd(const char* text, unsigned long length = kAll);
    yString& operator+=(const yString& other);
    yString& operator+=(const char* text);
    yString& operator+=(char c);  // a zero byte appends nothing
    void Prepend(const char* text, unsigned long length = kAll);

    // The byte at i; the terminating 0 at the length; 0 beyond it or when empty.
    char operator[](unsigned long i) const;

    static int strcasecmp(const char* a, const char* b);

    uint16_t Checksum() const;
    long ReplaceChar(char from, char to);
    // Replaces every occurrence, scanning on after each replacement; the count.
    long ReplaceString(const char* from, const char* to);
    // The n-th (from 1) occurrence of c, or null.
    const char* FindNthChar(long n, char c) const;
    yString& Truncate(unsigned long length);
    // Cuts at the last occurrence of text.
    yString& TruncateAt(const char* text);
    // Keeps what precedes the first separator; rest gets what follows (empty when none).
    yString& SplitAtFirst(yString* rest, const char* separator);
    // A block of length+1 bytes, first and last 0, for the caller to fill.
    char* Preallocate(long length);

    // printf formatting after a check of the conversions: after each '%' only '%', '.', a digit,
    // 'c', 'd', 'h', 'l', 'x', 'g' and 's' are accepted; anything else gives the text
    // "<Internal Error: sprintf format not understood>". The output is never cut short.
    char* sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Backslash-n/N becomes a line feed, backslash-t/T a tab; other backslashes stay. 0.
    long FromCEscapes(const char* text, unsigned long length = kAll);
    long FromCEscapes(const yString& text);
    // Tab becomes backslash-t, line feed backslash-n; nothing else is escaped. 0.
    long ToCEscapes(const char* text, unsigned long length = kAll);
    long ToCEscapes(const yString& text);

    // Signed decimal (leading blanks allowed), clamped to the int32 range; 0 when not a number.
    long AsInt32() const;
    // Base 10 or 16 (lower case, no prefix); any other base gives an empty text.
    const char* SetUInt32(uint32_t value, long base = 10);

    // The first four bytes as a code, first byte most significant, missing bytes 0. Always 0.
    long Get4CCCC(uint32_t* out) const;
    static long Get4CCCC(uint32_t* out, const char* text);
    // Writes the four bytes and a zero into out (five bytes); -1 when one is outside 32..126.
    static long Set4CCCC(char* out, uint32_t code);
    // The text becomes the four characters (0), or empty when one is not printable (-1).
    long Set4CCCC(uint32_t code);

    static char* p2cstr(unsigned char* length_prefixed);
    static unsigned char* c2pstr(char* text);  // cuts at 255 bytes
    static char* p2cstrcpy(char* out, const unsigned char* length_prefixed);
    static unsigned char* c2pstrcpy(unsigned char* out, const char* text);  // cuts at 255 bytes
    const char* FromPascal(const unsigned char* length_prefixed);

    // UTF-16 (length -1: up to the zero) to UTF-8; the text is unchanged when nothing converts.
    const char* SetWideStr(const char16_t* wide, long length = -1);

    // Copies text into out (at most out_size-1 bytes, zero-terminated) without the leading and
    // trailing bytes found in trim.
    static char* LRTrim(char* out, const char* text, long out_size, const char* trim);

private:
    void adopt(char* block);
    char* text_ = nullptr;
};

bool operator==(const yString& a, const yString& b);
bool operator==(const yString& a, const char* b);
inline bool operator!=(const yString& a, const yString& b) { return !(a == b); }
inline bool operator!=(const yString& a, const char* b) { return !(a == b); }

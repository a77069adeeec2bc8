// yBabel: conversions between the system's 8-bit encodings and UTF-16, text comparison and
// UTF-8 character counts. yWideStr: a short-lived UTF-16 copy of a UTF-8 text.
// Encodings (four-character ids): 'utf8' UTF-8, 'iso1' ISO 8859-1, 'macr' Mac Roman,
// 'wnL1' Windows Latin 1 (code page 1252). All conversions are our own fixed tables: no iconv,
// no locale state, so every conversion is safe on any thread.
#pragma once
#include <cstdint>

#include "yBuffer.h"

class yString;

class yBabel {
public:
    enum : uint32_t { kUTF8 = 'utf8', kISOLatin1 = 'iso1', kMacRoman = 'macr', kWinLatin1 = 'wnL1' };
    enum : uint32_t { kContains = 1, kIgnoreCase = 16, kUnicode = 0x100 };

    // text (length -1: up to the zero) from one encoding to another through UTF-16.
    // 0; -1 for an unknown encoding, an empty result, or an unrepresentable character when
    // default_char is null; -17 when default_char[0] replaced a character (text still converted).
    static long Convert(yString* out, uint32_t to, const char* text, long length, uint32_t from,
                        const char* default_char);
    // out becomes 2 x length + 2 zeroed bytes holding the zero-terminated UTF-16 text.
    static long ConvertToWide(yBuffer& out, const char* text, long length, uint32_t from);
    // UTF-16 (length -1: up to the zero) to UTF-8; -1 (out unchanged) when no bytes result.
    static long ConvertWideToUTF8(yString& out, const char16_t* wide, long length);
    // Flags: kContains asks whether a contains b (0 when it does, non-zero otherwise);
    // kIgnoreCase / kUnicode compare as UTF-16 (case-blind with kIgnoreCase); else bytes (-1, 0, 1).
    static long Compare(const char* a, const char* b, uint32_t flags);
    // Bytes among length whose top two bits are not 10; 0 when length is below 1.
    static unsigned long CountGlyphs(const char* text, long length);
};

class yWideStr {
public:
    explicit yWideStr(const char* utf8);
    yWideStr(const yWideStr&) = delete;
    yWideStr& operator=(const yWideStr&) = delete;
    ~yWideStr();
    // The zero-terminated UTF-16 text (a static empty text when conversion failed).
    char16_t* WString();

private:
    yBuffer* buffer_ = nullptr;
};

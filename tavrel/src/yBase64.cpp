/*
 * Converts bytes to Base64 text and back, using buffers the caller sizes with the matching length
 * function. Encoding pads the last group with '='. Decoding reads up to the first character
 * outside the alphabet, so padding, a line break or the terminator ends it. Both write a
 * terminating zero, but only the encoder counts it in its result.
 */
#include "yBase64.h"

#include <cstdint>

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, 64 for everything else.
struct DecodeTable {
    uint8_t value[256];
    constexpr DecodeTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = 64;
        for (int i = 0; i < 64; ++i) value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    }
};
constexpr DecodeTable kDecode;

int leading_alphabet(const char* text) {
    int n = 0;
    // The cast below keeps bytes from 0x80 up from becoming negative indexes.
    if (!text) return 0;
    while (kDecode.value[static_cast<uint8_t>(text[n])] < 64) ++n;
    return n;
}
}  // namespace

int Base64encode_len(int length) {
    if (length < 0) length = 0;
    // Four characters for each group of three bytes begun, plus the terminator: 4 bytes need 9.
    return ((length + 2) / 3) * 4 + 1;
}

int Base64encode(char* out, const char* data, int length) {
    if (!out) return 0;
    if (!data || length < 0) length = 0;
    const auto* in = reinterpret_cast<const uint8_t*>(data);
    char* p = out;
    int i = 0;
    for (; i + 2 < length; i += 3) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
    }
    if (i < length) {
        // One byte left, such as 'M' (0x4D), gives TQ==; two, such as "Ma", give TWE=.
        uint32_t v = uint32_t(in[i]) << 16;
        if (i + 1 < length) v |= uint32_t(in[i + 1]) << 8;
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = (i + 1 < length) ? kAlphabet[(v >> 6) & 63] : '=';
        *p++ = '=';
    }
    *p++ = 0;
    return static_cast<int>(p - out);
}

int Base64decode_len(const char* text) {
    int n = leading_alphabet(text);
    // An upper bound: TWE= has three alphabet characters and gets 4, though it decodes to two
    // bytes and a terminator.
    return ((n + 3) / 4) * 3 + 1;
}

int Base64decode(char* out, const char* text) {
    if (!out) return 0;
    int n = leading_alphabet(text);
    const auto* in = reinterpret_cast<const uint8_t*>(text);
    uint8_t* p = reinterpret_cast<uint8_t*>(out);
    int i = 0;
    for (; i + 3 < n; i += 4) {
        uint32_t v = (uint32_t(kDecode.value[in[i]]) << 18) | (uint32_t(kDecode.value[in[i + 1]]) << 12) |
                     (uint32_t(kDecode.value[in[i + 2]]) << 6) | kDecode.value[in[i + 3]];
        *p++ = uint8_t(v >> 16);
        *p++ = uint8_t(v >> 8);
        *p++ = uint8_t(v);
    }
    int rest = n - i;  // 0..3 characters left; a single one carries no whole byte
    if (rest >= 2) {
        // TQ leaves 19 and 16, so v is 0x4D0000 and its top byte is 'M'.
        uint32_t v = (uint32_t(kDecode.value[in[i]]) << 18) | (uint32_t(kDecode.value[in[i + 1]]) << 12);
        if (rest == 3) v |= uint32_t(kDecode.value[in[i + 2]]) << 6;
        *p++ = uint8_t(v >> 16);
        if (rest == 3) *p++ = uint8_t(v >> 8);
    }
    *p = 0;
    return static_cast<int>(p - reinterpret_cast<uint8_t*>(out));
}

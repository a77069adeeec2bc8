// MD5 after RFC 1321: initial state, 64-byte blocks, the bit count kept as two 32-bit words, padding
// with 0x80 then zeros to 56 mod 64, then the little-endian bit count.
#include "yMD5.h"

#include <cstdint>
#include <cstring>

namespace {

struct Md5Context {
    uint32_t state[4];
    uint32_t count[2];  // bit count, low word first
    uint8_t buffer[64];
};

// n must stay between 1 and 31, since a shift by 32 is undefined; the values in kShift run from 4
// to 23.
constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-round shift amounts and the sine-derived constants of the RFC.
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Mixes one block into the running state. The words are put together byte by byte, low byte first,
// so the result does not depend on the machine's byte order and the block needs no alignment.
void transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[i * 4]) | (uint32_t(block[i * 4 + 1]) << 8) | (uint32_t(block[i * 4 + 2]) << 16) |
               (uint32_t(block[i * 4 + 3]) << 24);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int k;
        if (i < 16) {
            // Each bit of b selects the bit of c (1) or of d (0); the second round does the same
            // with d as the selector.
            f = (b & c) | (~b & d);
            k = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // The rounds read the words in different orders: here i = 16 gives 81 & 15 = 1 and i =
            // 17 gives 86 & 15 = 6.
            k = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            k = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            k = (7 * i) & 15;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kT[i] + x[k], kShift[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5_init(Md5Context& ctx) {
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.count[0] = ctx.count[1] = 0;
}

// Takes input in pieces of any length; what does not fill a block waits in the buffer for the next
// call. The fill level is not stored but derived from the bit count.
void md5_update(Md5Context& ctx, const uint8_t* input, uint32_t length) {
    uint32_t index = (ctx.count[0] >> 3) & 0x3F;
    uint32_t old = ctx.count[0];
    ctx.count[0] += length << 3;
    // A sum smaller than before means the low word wrapped, so one is carried. The shift by 3 also
    // drops the top three bits of length, which the next line adds to the high word.
    if (ctx.count[0] < old) ctx.count[1]++;
    ctx.count[1] += length >> 29;
    uint32_t part = 64 - index;
    uint32_t i = 0;
    // With 60 bytes waiting and 10 arriving, part is 4: those complete the block, and the other 6
    // go to the start of the buffer.
    if (length >= part) {
        std::memcpy(&ctx.buffer[index], input, part);
        transform(ctx.state, ctx.buffer);
        for (i = part; i + 63 < length; i += 64) transform(ctx.state, &input[i]);
        index = 0;
    }
    std::memcpy(&ctx.buffer[index], &input[i], length - i);
}

void md5_final(Md5Context& ctx, uint8_t digest[16]) {
    // The count must be saved before padding, because md5_update counts the padding bytes too.
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = uint8_t(ctx.count[0] >> (8 * i));
        bits[i + 4] = uint8_t(ctx.count[1] >> (8 * i));
    }
    static const uint8_t kPadding[64] = {0x80};
    uint32_t index = (ctx.count[0] >> 3) & 0x3f;
    // Three waiting bytes get 53 of padding, 60 get 60 (reaching 120); the eight count bytes then
    // end exactly on a block boundary.
    uint32_t pad = (index < 56) ? (56 - index) : (120 - index);
    md5_update(ctx, kPadding, pad);
    md5_update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[i * 4 + j] = uint8_t(ctx.state[i] >> (8 * j));
}

}  // namespace

// out must hold 33 bytes: 32 lower-case hex digits and the terminator. Null data is refused with
// -22 even when length is 0.
long md5_make_hash_return_hex(const char* data, unsigned int length, char* out) {
    if (!data || !out) return -22;
    Md5Context ctx;
    md5_init(ctx);
    md5_update(ctx, reinterpret_cast<const uint8_t*>(data), length);
    uint8_t digest[16];
    md5_final(ctx, digest);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[i * 2] = kHex[digest[i] >> 4];
        out[i * 2 + 1] = kHex[digest[i] & 15];
    }
    out[32] = 0;
    return 0;
}

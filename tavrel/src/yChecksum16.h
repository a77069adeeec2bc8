// XOR of little-endian 16-bit words, shared by yString::Checksum and yBuffer::Checksum.
#pragma once
#include <cstddef>
#include <cstdint>

inline uint16_t yChecksum16(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) sum ^= static_cast<uint16_t>(p[i] | (p[i + 1] << 8));
    return sum;
}

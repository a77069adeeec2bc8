// Test fixture: an object read from memory, freed with the fixture.
#pragma once
#include <cstdint>
#include <vector>

#include "lwObject.h"

struct Read {
    object_file* f = nullptr;
    uint32_t code = 0;
    long pos = -1;
    explicit Read(const std::vector<uint8_t>& bytes) { f = read_object_memory(bytes.data(), bytes.size(), &code, &pos); }
    ~Read() { free_object_file(f); }
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
};

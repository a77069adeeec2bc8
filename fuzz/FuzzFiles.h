// Files the fuzz targets hand their input to.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A private folder for the run, "/tmp/fuzz_<name>_XXXXXX"; aborts when none can be made.
inline std::string FuzzFolder(const char* name) {
    std::string pattern = std::string("/tmp/fuzz_") + name + "_XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// Writes the bytes as the whole file; aborts when it cannot be opened.
inline void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// Files the fuzz targets hand their input to.
#pragma once
#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_files {
inline std::vector<std::string>& folders() {
    static std::vector<std::string> made;
    return made;
}
inline void remove_folders() {
    for (const std::string& folder : folders())
        nftw(folder.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    folders().clear();
}
}  // namespace fuzz_files

// A private folder for the run, "<TMPDIR or /tmp>/fuzz_<name>_XXXXXX", removed with everything in
// it when the process exits normally (a crash leaves it for the reproduction); aborts when none
// can be made.
inline std::string FuzzFolder(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/fuzz_" + name + "_XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    if (fuzz_files::folders().empty()) std::atexit(fuzz_files::remove_folders);
    fuzz_files::folders().push_back(pattern);
    return pattern;
}

// Writes the bytes as the whole file; aborts when it cannot be opened.
inline void FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

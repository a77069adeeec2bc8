// A private folder for one test, removed with everything in it afterwards.
#pragma once
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

// A whole file's bytes; empty when it cannot be opened.
inline std::string ReadWholeFile(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

class TestFolder {
public:
    TestFolder() {
        const char* tmp = std::getenv("TMPDIR");
        // A relative or empty TMPDIR is ignored in favour of /tmp. mkdtemp overwrites the X's in
        // place, so pattern holds the real path afterwards.
        std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/corvane-test-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TestFolder() {
        // FTW_DEPTH visits contents before their folder, because remove needs a folder to be
        // empty. FTW_PHYS keeps links from being followed, so a link is removed and its target
        // stays.
        nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    // A copy would remove the same folder in its own destructor, while the other object still uses
    // it.
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Replaces an existing file. Any subfolder in name must already exist, or the open fails and
    // this throws.
    void WriteFile(const std::string& name, const std::string& content) const {
        FILE* f = std::fopen(File(name).c_str(), "wb");
        if (!f) throw std::runtime_error("fopen " + name);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    std::string ReadFile(const std::string& name) const { return ReadWholeFile(File(name)); }

private:
    std::string path_;
};

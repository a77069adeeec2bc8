// Linux directory listing: the whole listing is read at Open and sorted by name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "yDirectory.h"
#include "yString.h"

namespace {

// Keeps the listing in memory between Open and Close, so NextEntry walks a snapshot and does not
// see later changes on disk. position_ is the next entry to hand out.
class yDirectoryLinux final : public yDirectory {
public:
    ~yDirectoryLinux() override { Close(); }

    long Create(const char* path) override {
        if (!path || !*path) return -1;
        return mkdir(path, 0777) == 0 ? 0 : -1;
    }

    long Remove(const char* path) override {
        if (!path || !*path) return -1;
        return rmdir(path) == 0 ? 0 : -1;
    }

    long Open(const char* path) override {
        Close();
        path_ = path ? path : "";
        more_ = false;
        if (path_.empty()) return -1;
        DIR* dir = opendir(path_.c_str());
        if (!dir) return -1;
        int fd = dirfd(dir);
        // Nothing is filtered out, so "." and ".." are listed as directories where readdir
        // supplies them.
        while (struct dirent* e = readdir(dir)) {
            Entry entry{e->d_name, false};
            if (e->d_type == DT_DIR) {
                entry.is_directory = true;
            } else if (e->d_type == DT_UNKNOWN) {
                // Some file systems report no type, so the entry is looked up relative to the open
                // directory. A link to a directory does not count as one, which matches the DT_DIR
                // case.
                struct stat st;
                entry.is_directory = fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            entries_.push_back(std::move(entry));
        }
        closedir(dir);
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        position_ = 0;
        more_ = !entries_.empty();
        open_ = true;
        return 0;
    }

    long Rewind() override {
        // Open assigns path_ again, so it gets a separate copy instead of a pointer into that same
        // string.
        std::string path = path_;
        Close();
        return Open(path.c_str());
    }

    long NextEntry(yString& name, bool* is_directory, bool full_path) override {
        if (!open_ || !more_ || position_ >= entries_.size()) return -1;
        const Entry& e = entries_[position_++];
        if (full_path) {
            // With path "/tmp" entry "a" gives "/tmp/a"; with "/" it gives "/a", not "//a".
            std::string full = path_;
            if (full.empty() || full.back() != '/') full += '/';
            full += e.name;
            name.SetString(full.c_str(), full.size());
        } else {
            name.SetString(e.name.c_str(), e.name.size());
        }
        if (is_directory) *is_directory = e.is_directory;
        more_ = position_ < entries_.size();
        return 0;
    }

    long Close() override {
        // path_ is kept, so Rewind also works on a closed directory.
        entries_.clear();
        position_ = 0;
        open_ = false;
        return 0;
    }

private:
    struct Entry {
        std::string name;
        bool is_directory;
    };
    std::vector<Entry> entries_;
    size_t position_ = 0;
    bool more_ = true;
    bool open_ = false;
    std::string path_;
};

}  // namespace

// The caller owns the object; null means memory ran out.
yDirectory* yDirectory::Factory() { return new (std::nothrow) yDirectoryLinux(); }

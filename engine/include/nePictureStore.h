// nePictureStore: the decoded still pictures of the process, one per file, shared by every holder.
//
// A picture file is decoded once however many renderers name it: Acquire hands out the picture
// already held for the same file (same path, device, inode, size and modification time), or
// decodes it. A picture nobody holds any more stays in a bounded idle cache (least recently
// released first out), so that a renderer woken again, a duplicate or an icon of the same file
// does not decode it again; past the budget the oldest idle pictures are freed.
//
// Threads: any thread; one lock over the table, never held while a file is decoded (two threads
// asking for the same new file may both decode it; the first one stored is kept and shared).
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Straight ARGB words, rows packed; source is the path it was read from.
struct nePicturePixels {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> argb;
    std::string source;
    size_t Bytes() const { return argb.size() * 4; }
};

class nePictureStore {
public:
    // The process's store.
    static nePictureStore& Shared();

    static constexpr size_t kDefaultIdleBudget = size_t(64) << 20;

    nePictureStore() = default;
    nePictureStore(const nePictureStore&) = delete;
    nePictureStore& operator=(const nePictureStore&) = delete;

    // The decoded picture of the file at path, or null when it cannot be read as a picture.
    std::shared_ptr<const nePicturePixels> Acquire(const char* path);
    // Gives a holder's picture back (the pointer is reset); the last holder's goes to the idle cache.
    void Release(std::shared_ptr<const nePicturePixels>& picture);

    // Bytes kept for pictures nobody holds; 0 frees them all now.
    void SetIdleBudget(size_t bytes);
    size_t IdleBytes() const;
    // Files decoded so far (a read that failed counts too).
    long Decodes() const;

private:
    struct Identity {
        uint64_t device = 0, inode = 0;
        int64_t size = -1, mtime_ns = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Entry {
        Identity identity;
        std::weak_ptr<const nePicturePixels> live;
        std::shared_ptr<const nePicturePixels> idle;   // set while in the idle list
        std::list<std::string>::iterator idle_at;
    };
    static bool identify(const char* path, Identity* out);
    void make_idle(Entry& e, const std::string& path);
    void drop_idle(Entry& e);
    void trim();

    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> idle_order_;   // oldest first
    size_t idle_bytes_ = 0;
    size_t budget_ = kDefaultIdleBudget;
    long decodes_ = 0;
};

/*
 * Hands out decoded pictures by path, reusing one while its file is unchanged and it is either
 * held by somebody or kept idle. Acquire looks the path up, decodes outside the lock when it must
 * and remembers the result by weak pointer; Release turns the last holder's reference into a
 * strong idle one. trim then drops the longest idle pictures until the rest fit budget_.
 * make_idle, drop_idle and trim expect the caller to hold lock_.
 */
#include "nePictureStore.h"

#include <sys/stat.h>

#include <cstring>

#include "grPicture.h"

nePictureStore& nePictureStore::Shared() {
    static nePictureStore* store = new nePictureStore();   // never destroyed: renderers may outlive statics
    return *store;
}

bool nePictureStore::identify(const char* path, Identity* out) {
    struct stat st;
    if (!path || !*path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out->device = uint64_t(st.st_dev);
    out->inode = uint64_t(st.st_ino);
    out->size = int64_t(st.st_size);
    // Whole nanoseconds, so 2 s and 5 ns give 2000000005 and two writes within one second can
    // still differ.
    out->mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

namespace {

std::shared_ptr<nePicturePixels> decode(const char* path) {
    grPicture pic;
    long w = 0, h = 0;
    // The limit on the width keeps a row of w * 4 bytes within an int32_t.
    if (pic.ReadFromFile(path) != 0 || pic.GetBounds(&w, &h) != 0 || w < 1 || h < 1 || w > INT32_MAX / 4 ||
        h > INT32_MAX / 4)
        return nullptr;
    void* p = nullptr;
    long stride = 0;
    if (pic.LockPixels(&p, &stride) != 0) return nullptr;
    auto out = std::make_shared<nePicturePixels>();
    out->width = int32_t(w);
    out->height = int32_t(h);
    out->source = path;
    out->argb.resize(size_t(w) * size_t(h));
    // Source rows are stride bytes apart and may be padded; argb is packed, so they are copied one
    // by one.
    for (long y = 0; y < h; ++y)
        std::memcpy(&out->argb[size_t(y) * size_t(w)], static_cast<uint8_t*>(p) + y * stride, size_t(w) * 4);
    pic.UnlockPixels();
    return out;
}

}  // namespace

std::shared_ptr<const nePicturePixels> nePictureStore::Acquire(const char* path) {
    Identity id;
    // The identity is read before decoding. If the file is replaced in between, the stored
    // identity no longer matches and the next Acquire decodes again.
    if (!identify(path, &id)) return nullptr;
    const std::string key(path);
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            Entry& e = it->second;
            if (e.identity == id) {
                if (e.idle) {
                    // The local copy keeps the pixels alive while drop_idle clears the entry's
                    // only strong reference.
                    std::shared_ptr<const nePicturePixels> p = e.idle;
                    drop_idle(e);
                    return p;
                }
                if (auto p = e.live.lock()) return p;
            } else {
                // The file changed: its holders keep the old picture, new ones get the new file.
                drop_idle(e);
                entries_.erase(it);
            }
        }
    }
    // Decoding runs without lock_ so that other paths aren't held up; two threads may therefore
    // decode the same file, and the entry is checked again afterwards.
    std::shared_ptr<const nePicturePixels> made = decode(path);
    std::lock_guard<std::mutex> g(lock_);
    ++decodes_;
    if (!made) return nullptr;
    Entry& e = entries_[key];
    if (e.identity == id) {
        if (e.idle) {
            std::shared_ptr<const nePicturePixels> p = e.idle;
            drop_idle(e);
            return p;
        }
        if (auto p = e.live.lock()) return p;   // another thread stored it first
    }
    drop_idle(e);
    e.identity = id;
    e.live = made;
    return made;
}

void nePictureStore::Release(std::shared_ptr<const nePicturePixels>& picture) {
    if (!picture) return;
    std::lock_guard<std::mutex> g(lock_);
    // Only the caller holds it (nobody gains a holder but through this lock): keep it idle.
    if (picture.use_count() == 1) {
        auto it = entries_.find(picture->source);
        // A picture from before a file change no longer matches its entry's live pointer, so it is
        // freed and not kept idle.
        if (it != entries_.end() && it->second.live.lock().get() == picture.get() && !it->second.idle) {
            Entry& e = it->second;
            e.idle = std::move(picture);
            make_idle(e, it->first);
            // trim may erase this very entry if the picture alone exceeds the budget, so e must
            // not be used after it.
            trim();
        }
    }
    picture.reset();
}

void nePictureStore::make_idle(Entry& e, const std::string& path) {
    idle_bytes_ += e.idle->Bytes();
    e.idle_at = idle_order_.insert(idle_order_.end(), path);
}

// A path is in idle_order_ exactly while its entry has idle set; the byte count, list and pointer
// change together to keep that true.
void nePictureStore::drop_idle(Entry& e) {
    if (!e.idle) return;
    idle_bytes_ -= e.idle->Bytes();
    idle_order_.erase(e.idle_at);
    e.idle.reset();
}

void nePictureStore::trim() {
    // With a budget of 100 and idle pictures of 60 and then 50 bytes, the 60 goes and 50 remain; a
    // total equal to the budget stays.
    while (idle_bytes_ > budget_ && !idle_order_.empty()) {
        auto it = entries_.find(idle_order_.front());
        if (it == entries_.end()) {
            idle_order_.pop_front();
            continue;
        }
        drop_idle(it->second);
        if (it->second.live.expired()) entries_.erase(it);
    }
}

void nePictureStore::SetIdleBudget(size_t bytes) {
    std::lock_guard<std::mutex> g(lock_);
    budget_ = bytes;
    trim();
}

size_t nePictureStore::IdleBytes() const {
    std::lock_guard<std::mutex> g(lock_);
    return idle_bytes_;
}

long nePictureStore::Decodes() const {
    std::lock_guard<std::mutex> g(lock_);
    return decodes_;
}

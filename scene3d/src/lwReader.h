// Input primitives of the LightWave readers over bytes held in memory.
// Each reader keeps its own position and error state. After an error (short read, bad count,
// failed allocation) every primitive returns 0 or null without reading.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lwObject.h"

class lwReader {
public:
    lwReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool failed() const { return failed_; }
    void fail() { failed_ = true; }
    size_t pos() const { return pos_; }
    size_t size() const { return size_; }
    size_t remaining() const { return size_ - pos_; }
    const uint8_t* here() const { return data_ + pos_; }

    // Reads end at `end` (a sub-chunk's end) until restored; running into it counts as a short
    // sub-chunk rather than a short file. Gives the previous end.
    size_t limit(size_t end) {
        const size_t old = size_;
        if (end < size_) size_ = end;
        return old;
    }
    void restore_limit(size_t old) { size_ = old; }
    bool short_sub() const { return short_sub_; }
    // Fails for a broken structure (a sub-chunk header or size past its record): no level skips it.
    void break_bounds() {
        failed_ = true;
        short_sub_ = false;
    }
    // Back to a good state at `pos` after a short sub-chunk.
    void recover(size_t pos) {
        failed_ = false;
        short_sub_ = false;
        pos_ = pos;
    }

    // Skips n bytes; running past the end fails and leaves the position at the end.
    void skip(int64_t n) {
        if (failed_) return;
        if (n < 0) { failed_ = true; return; }
        if (uint64_t(n) > remaining()) { ran_out(); return; }
        pos_ += size_t(n);
    }

    uint32_t u1() { const uint8_t* p = take(1); return p ? p[0] : 0; }
    uint32_t u2() { const uint8_t* p = take(2); return p ? (uint32_t(p[0]) << 8) | p[1] : 0; }
    int32_t i2() { return int16_t(u2()); }
    uint32_t u4() {
        const uint8_t* p = take(4);
        return p ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3] : 0;
    }
    float f4() {
        uint32_t bits = u4();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // Index: 0xFF first byte announces a four-byte form holding a 24-bit value.
    int32_t vx() {
        if (failed_) return 0;
        if (remaining() >= 1 && data_[pos_] == 0xFF) {
            const uint8_t* p = take(4);
            return p ? int32_t((uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]) : 0;
        }
        return int32_t(u2());
    }
    // NUL-terminated string padded to even length; an empty string gives null.
    char* s0() {
        if (failed_) return nullptr;
        const void* nul = std::memchr(data_ + pos_, 0, remaining());
        if (!nul) { ran_out(); return nullptr; }
        size_t len = size_t(static_cast<const uint8_t*>(nul) - (data_ + pos_));
        size_t used = len + 1;
        used += used & 1;
        if (used > remaining()) { ran_out(); return nullptr; }
        char* s = nullptr;
        if (len > 0) {
            s = static_cast<char*>(std::malloc(len + 1));
            if (!s) { failed_ = true; return nullptr; }
            std::memcpy(s, data_ + pos_, len + 1);
        }
        pos_ += used;
        return s;
    }
    // A copy of n raw bytes (null for n == 0).
    void* bytes(int64_t n) {
        if (failed_) return nullptr;
        if (n < 0) { failed_ = true; return nullptr; }
        if (n == 0) return nullptr;
        const uint8_t* p = take(size_t(n));
        if (!p) return nullptr;
        void* b = std::malloc(size_t(n));
        if (!b) { failed_ = true; return nullptr; }
        std::memcpy(b, p, size_t(n));
        return b;
    }
    // Four raw bytes when available, else null with the position at the end.
    const uint8_t* take(size_t n) {
        if (failed_) return nullptr;
        if (n > remaining()) { ran_out(); return nullptr; }
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }

private:
    void ran_out() {
        if (size_ < end_) short_sub_ = true;
        pos_ = size_;
        failed_ = true;
    }

    const uint8_t* data_;
    size_t size_;
    size_t end_ = size_;         // the data's own end
    size_t pos_ = 0;
    bool failed_ = false;
    bool short_sub_ = false;     // ran into a sub-chunk's end
};

// Traces a sub-chunk skipped because its fields run past its end.
void lw_short_subchunk(uint32_t id, size_t body, int64_t size);

// Walks the sub-chunks (ID4, U2 size, padded to even) of a record that spans `total` bytes from
// the current position. For each one calls handle(id, size, body start); bytes left unread are skipped, an
// overrun fails. Returns false on any failure, and when the last sub-chunk ends beyond `total`
// unless `at_least` (the texture body, whose bound is a lower one; its owner checks the end).
template <class Handler>
bool lw_subchunks(lwReader& r, int64_t total, Handler&& handle, bool at_least = false) {
    const size_t start = r.pos();
    while (!r.failed() && int64_t(r.pos() - start) < total) {
        uint32_t id = r.u4();
        int64_t sz = r.u2();
        if (r.failed()) { r.break_bounds(); return false; }
        sz += sz & 1;
        const size_t body = r.pos();
        if (uint64_t(sz) > r.remaining()) { r.skip(sz); r.break_bounds(); return false; }
        // The handler reads inside the sub-chunk only. One whose fields run past its end is
        // skipped (traced) when it lies inside its record; past the record, the record fails.
        const size_t outer = r.limit(body + size_t(sz));
        const bool handled = handle(id, sz, body);
        r.restore_limit(outer);
        if (r.short_sub() && (at_least || int64_t(body + size_t(sz) - start) <= total)) {
            r.recover(body + size_t(sz));
            lw_short_subchunk(id, body, sz);
            continue;
        }
        if (!handled || r.failed()) return false;
        int64_t used = int64_t(r.pos() - body);
        if (used > sz) return false;
        r.skip(sz - used);
    }
    if (!r.failed() && (at_least || int64_t(r.pos() - start) <= total)) return true;
    r.break_bounds();
    return false;
}

// Reads a record of `size` bytes from the current position into `item`: head() reads the fields
// before its sub-chunks, handle those (as lw_subchunks). A null item (out of memory) fails the
// reader; a failed record is freed with free_one. Gives the item, or null.
template <class T, class Head, class Handler>
T* lw_record(lwReader& r, int64_t size, T* item, void (*free_one)(T*), Head&& head, Handler&& handle) {
    const size_t start = r.pos();
    if (!item) { r.fail(); return nullptr; }
    head();
    if (r.failed() || !lw_subchunks(r, size - int64_t(r.pos() - start), handle)) {
        free_one(item);
        return nullptr;
    }
    return item;
}

// Bytes left in the current sub-chunk whose body started at `body`.
inline int64_t lw_rest(const lwReader& r, size_t body, int64_t sz) { return sz - int64_t(r.pos() - body); }

// Replaces an owned string.
inline void lw_set(char*& dst, char* s) { std::free(dst); dst = s; }

char* lw_strdup(const char* s);
char* lw_strndup(const void* bytes, int64_t n);   // bytes as a NUL-terminated string, null if n <= 0

// Chunk readers of the object reader (the position is at the chunk body, size is rounded to even).
object_envelope* read_envelope(lwReader& r, int64_t size);
object_clip* read_clip(lwReader& r, int64_t size);
object_surface* read_surface(lwReader& r, int64_t size);
// Last clip and envelope of the object being read, which LWOB surfaces append to.
struct lwObjectTails {
    object_clip* clip = nullptr;
    object_envelope* env = nullptr;
};
object_surface* read_lwob_surface(lwReader& r, int64_t size, object_file* object, lwObjectTails& tails);
surface_texture* read_texture_block(lwReader& r, int64_t size, uint32_t type);
object_plugin* read_shader_block(lwReader& r, int64_t size);
// A filter or channel plug-in sub-chunk (name, flags, the rest as data) that starts at `body`.
object_plugin* read_filter(lwReader& r, int64_t sz, size_t body);

// Appends to a doubly linked list whose last item the caller keeps in `tail`.
template <class T>
void lw_append(T*& head, T*& tail, T* item) {
    item->next = nullptr;
    item->prev = tail;
    if (tail) tail->next = item; else head = item;
    tail = item;
}

// Appends a freshly read item and counts it; false (nothing added) for a null item.
template <class T>
bool lw_append_counted(T*& head, T*& tail, int32_t& count, T* item) {
    if (!item) return false;
    lw_append(head, tail, item);
    count++;
    return true;
}

// Frees a list from `head` on; `free_one` frees one item and leaves its `next` alone.
template <class T, class Free>
void lw_free_list(T* head, Free free_one) {
    while (head) {
        T* n = head->next;
        free_one(head);
        head = n;
    }
}

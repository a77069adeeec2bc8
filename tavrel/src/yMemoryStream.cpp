/*
 * Two byte streams over memory share the same seek rules. One stores its bytes in equally sized
 * malloc'ed blocks and grows on writing, or reads a caller's buffer as one single block; the other
 * works inside a caller's buffer and never grows. In the block stream a position is turned into a
 * block and an offset by dividing by block_size_. Reading at the end gives -12 in both, and
 * ReadAll(char**) hands out a malloc'ed copy.
 */
#include "yMemoryStream.h"

#include <cstdlib>
#include <cstring>

#include "yBuffer.h"

namespace {
// The seek rules shared by both memory streams. The position never passes the size: a
// negative offset from the end stays at the end, so no write can leave a gap of unset bytes.
long seek_in(unsigned long size, unsigned long& position, long offset, uint8_t mode) {
    switch (mode) {
    case yStream::kSeekStart:
        // Clamped at both ends: with size 100, offset 150 gives 100 and offset -5 gives 0.
        position = offset < 0 ? 0 : static_cast<unsigned long>(offset) < size ? static_cast<unsigned long>(offset) : size;
        return 0;
    case yStream::kSeekEnd:
        // A positive offset counts back from the end: with size 100, offset 30 gives position 70
        // and offset 150 gives 0.
        if (offset < 0) position = size;
        else position = static_cast<unsigned long>(offset) < size ? size - static_cast<unsigned long>(offset) : 0;
        return 0;
    case yStream::kSeekCurrent: {
        long target = static_cast<long>(position) + offset;
        if (target > 0 && static_cast<unsigned long>(target) < size) position = static_cast<unsigned long>(target);
        return 0;
    }
    default:
        return -1;
    }
}

// A size of all ones, in 32 bits or in the full width of long, asks Write to measure the data with
// strlen.
bool is_text_length(unsigned long size) { return size == 0xFFFFFFFFUL || size == ~0UL; }
}  // namespace

// ---- yMemoryStream

yMemoryStream::yMemoryStream(unsigned long block_size)
    : yStream(kCanRead | kCanWrite | kReadable | kCanTruncate), block_size_(block_size ? block_size : 4096) {}

yMemoryStream::~yMemoryStream() { free_blocks(); }

// A read-only buffer belongs to the caller, so its pointer is only dropped from the list and not
// freed.
void yMemoryStream::free_blocks() {
    if (owns_blocks_)
        for (char* b : blocks_) std::free(b);
    blocks_.clear();
}

// Close has to run while owns_blocks_ still describes the old blocks, or they would leak. Making
// block_size_ equal to size puts every position in block 0. A size of 0 leaves no block, and the
// readers return on the empty size before they divide. The caller keeps the buffer alive while the
// stream reads it.
long yMemoryStream::SetReadOnlyBuffer(char* data, unsigned long size) {
    Close();
    owns_blocks_ = false;
    closed_ = false;
    block_size_ = size;
    if (size) blocks_.push_back(data);
    size_ = size;
    position_ = 0;
    set_ability(kCanRead | kReadable);
    return 0;
}

// size_ and position_ keep their values, so the methods that touch blocks test closed_ first.
long yMemoryStream::Close() {
    free_blocks();
    closed_ = true;
    return 0;
}

// Blocks past the cut stay allocated and are filled again by later writes.
long yMemoryStream::Truncate() {
    if (position_ < size_) size_ = position_;
    return 0;
}

// The caller guarantees that from + count is within size_. With 4096-byte blocks, 200 bytes from
// position 4000 are copied as 96 from block 0 and 104 from block 1.
void yMemoryStream::copy_out(char* to, unsigned long from, unsigned long count) const {
    while (count) {
        unsigned long block = from / block_size_, offset = from % block_size_;
        unsigned long n = block_size_ - offset < count ? block_size_ - offset : count;
        std::memcpy(to, blocks_[block] + offset, n);
        to += n, from += n, count -= n;
    }
}

long yMemoryStream::Read(char* data, unsigned long size, unsigned long* got) {
    if (got) *got = 0;
    if (closed_ || position_ >= size_) return -12;
    if (!data && size) return -22;
    // A request for more than is left succeeds with a short count in got; the next call then
    // returns -12.
    unsigned long n = size_ - position_ < size ? size_ - position_ : size;
    copy_out(data, position_, n);
    position_ += n;
    if (got) *got = n;
    return 0;
}

long yMemoryStream::Write(const char* data, unsigned long size, unsigned long* written) {
    if (written) *written = 0;
    if (closed_ || !(Ability() & kCanWrite)) return -1;
    if (is_text_length(size)) size = data ? std::strlen(data) : 0;
    if (!data && size) return -22;
    unsigned long end = position_ + size;
    // All blocks are obtained before the first byte is copied. With 4096-byte blocks an end of
    // 5000 needs two. Blocks gained before a failed malloc stay listed and serve a later write.
    while (blocks_.size() * block_size_ < end) {
        char* block = static_cast<char*>(std::malloc(block_size_));
        if (!block) return -1;  // nothing written yet; the stream is unchanged
        blocks_.push_back(block);
    }
    unsigned long at = position_;
    const char* from = data;
    for (unsigned long left = size; left;) {
        unsigned long block = at / block_size_, offset = at % block_size_;
        unsigned long n = block_size_ - offset < left ? block_size_ - offset : left;
        std::memcpy(blocks_[block] + offset, from, n);
        at += n, from += n, left -= n;
    }
    position_ = end;
    // Overwriting bytes in the middle leaves the size alone; just a write past the old end raises
    // it.
    if (position_ > size_) size_ = position_;
    if (written) *written = size;
    return 0;
}

long yMemoryStream::Seek(long offset, uint8_t mode) { return seek_in(size_, position_, offset, mode); }

long yMemoryStream::StreamSize(unsigned long* size) {
    if (size) *size = size_;
    return 0;
}

// The copy starts at byte 0 whatever the position is, and the position then moves to the end. The
// caller releases the block with free. An empty stream succeeds with a null pointer and size 0.
long yMemoryStream::ReadAll(char** data, unsigned long* size) {
    if (!data) return -22;
    *data = nullptr;
    if (size) *size = 0;
    if (closed_) return -12;
    if (size_ == 0) return 0;
    char* block = static_cast<char*>(std::malloc(size_));
    if (!block) return -1;
    copy_out(block, 0, size_);
    *data = block;
    if (size) *size = size_;
    position_ = size_;
    return 0;
}

long yMemoryStream::ReadAll(yBuffer* out) {
    if (!out) return -22;
    // The buffer is emptied so that a caller who ignores the -12 finds no old contents in it.
    if (closed_) {
        out->MakeEmpty();
        return -12;
    }
    if (size_ == 0) {
        out->MakeEmpty();
        return 0;
    }
    if (out->ResizeTo(size_, 0) != 0) return -1;
    copy_out(static_cast<char*>(out->Data()), 0, size_);
    position_ = size_;
    return 0;
}

void yMemoryStream::DEBUG_Print() {}  // prints nothing

// ---- yMemPtrStream

yMemPtrStream::yMemPtrStream(char* data, unsigned long size)
    : yStream(kCanRead | kCanWrite | kReadable), data_(data), size_(data ? size : 0) {}

long yMemPtrStream::Read(char* data, unsigned long size, unsigned long* got) {
    if (got) *got = 0;
    if (position_ >= size_) return -12;
    if (!data && size) return -22;
    unsigned long n = size_ - position_ < size ? size_ - position_ : size;
    std::memcpy(data, data_ + position_, n);
    position_ += n;
    if (got) *got = n;
    return 0;
}

long yMemPtrStream::Write(const char* data, unsigned long size, unsigned long* written) {
    if (written) *written = 0;
    if (is_text_length(size)) size = data ? std::strlen(data) : 0;
    if (!data && size) return -22;
    // Seeks and writes keep position_ at or below size_, so this subtraction cannot wrap. With a
    // 10-byte buffer at position 8, writing 5 bytes stores 2, sets written to 2 and returns -1.
    unsigned long room = size_ - position_;
    unsigned long n = size < room ? size : room;
    if (n) std::memcpy(data_ + position_, data, n);
    position_ += n;
    if (written) *written = n;
    return n == size ? 0 : -1;  // the bytes that did not fit are an error, not silence
}

long yMemPtrStream::Seek(long offset, uint8_t mode) { return seek_in(size_, position_, offset, mode); }

long yMemPtrStream::StreamSize(unsigned long* size) {
    if (size) *size = size_;
    return 0;
}

// Unlike the block stream's version, this leaves the read position where it was.
long yMemPtrStream::ReadAll(char** data, unsigned long* size) {
    if (!data) return -22;
    *data = nullptr;
    if (size) *size = 0;
    if (size_ == 0) return 0;
    char* block = static_cast<char*>(std::malloc(size_));
    if (!block) return -1;
    std::memcpy(block, data_, size_);
    *data = block;
    if (size) *size = size_;
    return 0;
}

long yMemPtrStream::ReadAll(yBuffer* out) {
    if (!out) return -22;
    out->SetData(data_, size_, false);
    return 0;
}

// Memory streams: yMemoryStream (growable, a chain of equal-sized blocks) and yMemPtrStream
// (over a caller's fixed memory). Not locked: one thread uses a stream at a time.
#pragma once
#include <vector>

#include "yStream.h"

class yMemoryStream : public yStream {
public:
    explicit yMemoryStream(unsigned long block_size = 4096);  // 0 means 4096
    ~yMemoryStream() override;
    using yStream::operator=;

    // Closes the stream and reads the given bytes (not owned); ability 5.
    long SetReadOnlyBuffer(char* data, unsigned long size);

    unsigned long OptimalBufferSize() override { return block_size_; }
    // Frees the blocks; reads then report the end (-12), writes fail (-1).
    long Close() override;
    long Truncate() override;
    long ReadAll(yBuffer* out) override;
    long ReadAll(char** data, unsigned long* size) override;
    long Read(char* data, unsigned long size, unsigned long* got) override;
    // size 0xFFFFFFFF (or all bits set) writes the zero-terminated text.
    long Write(const char* data, unsigned long size, unsigned long* written) override;
    long Seek(long offset, uint8_t mode) override;
    unsigned long Position() override { return position_; }
    long StreamSize(unsigned long* size) override;
    void DEBUG_Print();

private:
    void free_blocks();
    void copy_out(char* to, unsigned long from, unsigned long count) const;

    unsigned long block_size_;
    std::vector<char*> blocks_;
    bool owns_blocks_ = true;
    bool closed_ = false;
    unsigned long size_ = 0;
    unsigned long position_ = 0;
};

class yMemPtrStream : public yStream {
public:
    yMemPtrStream(char* data, unsigned long size);
    using yStream::operator=;

    unsigned long OptimalBufferSize() override { return size_; }
    long ReadAll(yBuffer* out) override;  // a borrowed view of the data
    long ReadAll(char** data, unsigned long* size) override;  // a copy; position unchanged
    long Read(char* data, unsigned long size, unsigned long* got) override;
    // Writes what fits; -1 when not everything fitted (written tells how much did).
    long Write(const char* data, unsigned long size, unsigned long* written) override;
    long Seek(long offset, uint8_t mode) override;
    unsigned long Position() override { return position_; }
    long StreamSize(unsigned long* size) override;

private:
    char* data_;
    unsigned long size_;
    unsigned long position_ = 0;
};

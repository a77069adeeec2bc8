// The muxer's output: bytes gather in memory and reach the file only in whole pieces (the movie
// header, a complete fragment, the trailer), each by one Commit. A failed commit cuts the file back
// to the end of the last whole piece, so that a full disk or a size limit never leaves a torn
// fragment after the playable ones. Used under the movie's mux lock only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
struct AVIOContext;
}

class QTFileSink {
public:
    explicit QTFileSink(int fd) : fd_(fd) {}
    // An FFmpeg write context over the sink (the caller frees it and its buffer).
    AVIOContext* MakeContext();
    // Writes what gathered since the last commit. 0, or an FFmpeg error after cutting the file back.
    int Commit(AVIOContext* context);
    // Bytes in the file after the last commit.
    int64_t Committed() const { return committed_; }

    // FFmpeg's callbacks.
    int Write(const uint8_t* data, int size);
    int64_t Seek(int64_t offset, int whence);

private:
    int fd_;
    std::vector<uint8_t> staged_;  // file bytes from committed_ on
    size_t cursor_ = 0;            // write position within staged_
    int64_t committed_ = 0;
};

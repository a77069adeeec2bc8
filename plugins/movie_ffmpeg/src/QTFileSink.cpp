/*
 * Gathers a muxer's output in memory and moves it to a file descriptor piece by piece. FFmpeg
 * writes and seeks through callbacks that act on staged_, whose first byte belongs at file offset
 * committed_; Commit writes it out and advances committed_, after which Seek refuses to go back to
 * those bytes. The context holds a raw pointer to the sink, so the sink must outlive it.
 */
#include "QTFileSink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {
constexpr int kBufferSize = 64 * 1024;

int write_packet(void* opaque, uint8_t* buf, int size) { return static_cast<QTFileSink*>(opaque)->Write(buf, size); }
int64_t seek(void* opaque, int64_t offset, int whence) { return static_cast<QTFileSink*>(opaque)->Seek(offset, whence); }
}  // namespace

AVIOContext* QTFileSink::MakeContext() {
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    if (!buffer) return nullptr;
    AVIOContext* context = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, write_packet, seek);
    // The context takes over the buffer only on success.
    if (!context) av_free(buffer);
    return context;
}

int QTFileSink::Write(const uint8_t* data, int size) {
    if (size < 0) return AVERROR(EINVAL);
    // Grows only past the end: with 100 bytes staged and cursor_ at 40, writing 20 replaces bytes
    // 40 to 59 and the size stays 100.
    if (cursor_ + static_cast<size_t>(size) > staged_.size()) staged_.resize(cursor_ + static_cast<size_t>(size));
    std::memcpy(staged_.data() + cursor_, data, static_cast<size_t>(size));
    cursor_ += static_cast<size_t>(size);
    return size;
}

int64_t QTFileSink::Seek(int64_t offset, int whence) {
    const int64_t end = committed_ + static_cast<int64_t>(staged_.size());
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return end;
        case SEEK_SET: break;
        case SEEK_CUR: offset += committed_ + static_cast<int64_t>(cursor_); break;
        case SEEK_END: offset += end; break;
        default: return AVERROR(EINVAL);
    }
    // What is in the file is final: only the piece being gathered may be rewritten.
    if (offset < committed_) return AVERROR(ENOSYS);
    // With committed_ at 1000, offset 1150 gives cursor_ 150; if fewer bytes are staged, the gap
    // is filled with zeros.
    cursor_ = static_cast<size_t>(offset - committed_);
    if (cursor_ > staged_.size()) staged_.resize(cursor_);
    return offset;
}

int QTFileSink::Commit(AVIOContext* context) {
    // Passes bytes still in the context's own buffer on to Write, so it must come before the loop.
    avio_flush(context);
    if (context->error < 0) return context->error;
    size_t done = 0;
    while (done < staged_.size()) {
        ssize_t n = ::write(fd_, staged_.data() + done, staged_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = n < 0 ? AVERROR(errno) : AVERROR(EIO);
            // A torn piece would hide the whole pieces before it from readers: cut it off.
            if (ftruncate(fd_, committed_) == 0) lseek(fd_, committed_, SEEK_SET);
            return error;
        }
        done += static_cast<size_t>(n);
    }
    committed_ += static_cast<int64_t>(staged_.size());
    staged_.clear();
    cursor_ = 0;
    return 0;
}

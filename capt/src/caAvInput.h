// Opens and closes an FFmpeg demuxer that reads through a callback (no file, no seeking).
#pragma once

#include <cstdint>

#include "foFFmpegLog.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

inline void caAvInputClose(AVFormatContext*& fmt, AVIOContext*& io) {
    if (fmt) avformat_close_input(&fmt);
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

// Makes `io` (a buffer of buffer_bytes fed by read) and `fmt` (the demuxer named format, probing at
// most probe_bytes when positive); 0, or -1 with both left null.
inline long caAvInputOpen(AVFormatContext*& fmt, AVIOContext*& io, int buffer_bytes, void* opaque,
                          int (*read)(void*, uint8_t*, int), const char* format, int64_t probe_bytes = 0) {
    foRouteFFmpegLog();
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(buffer_bytes));
    if (!buffer) return -1;
    io = avio_alloc_context(buffer, buffer_bytes, 0, opaque, read, nullptr, nullptr);
    if (!io) {
        av_free(buffer);
        return -1;
    }
    io->seekable = 0;
    fmt = avformat_alloc_context();
    if (!fmt) {
        caAvInputClose(fmt, io);
        return -1;
    }
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (probe_bytes > 0) fmt->probesize = probe_bytes;
    if (avformat_open_input(&fmt, nullptr, av_find_input_format(format), nullptr) < 0) {
        fmt = nullptr;  // freed by avformat_open_input
        caAvInputClose(fmt, io);
        return -1;
    }
    return 0;
}

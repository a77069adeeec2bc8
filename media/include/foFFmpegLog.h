// FFmpeg's log through the trace: a library that decodes or muxes with FFmpeg calls
// foRouteFFmpegLog() before its first FFmpeg call. Warnings and errors go to the trace log as
// "FFmpeg: ..." lines (no more than av_log_set_level lets through), at most kfoFFmpegLogLinesPerSecond a second (the rest are counted and the
// count written once the second is over); nothing reaches the standard error. Hostile streams make
// decoders complain on every frame: unbounded, that filled disks.
// The callback lives in the module that routes: a plug-in that does is kept loaded until the process
// ends, so FFmpeg never calls into unmapped code after the plug-in is unloaded.
// Include only where FFmpeg's headers are on the include path. Threads: any.
#pragma once
#include <dlfcn.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "yTime.h"
#include "yTrace.h"

inline constexpr long kfoFFmpegLogLinesPerSecond = 20;

namespace fo_ffmpeg_log {

inline void to_trace(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING || level > av_log_get_level()) return;
    char line[512];
    int prefix = 1;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, format, copy, line, sizeof line, &prefix);
    va_end(copy);
    static std::mutex lock;
    static int64_t second = -1;
    static long written = 0, dropped = 0;
    const int64_t now = yTime::MicroNow() / 1000000;
    std::lock_guard<std::mutex> hold(lock);
    if (now != second) {
        if (dropped) yTraceNote("FFmpeg: %ld more messages in that second not written\n", dropped);
        second = now;
        written = dropped = 0;
    }
    if (++written > kfoFFmpegLogLinesPerSecond) {
        ++dropped;
        return;
    }
    const size_t n = std::strlen(line);
    yTraceNote("FFmpeg: %s%s", line, n && line[n - 1] == '\n' ? "" : "\n");
}

}  // namespace fo_ffmpeg_log

inline void foRouteFFmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&fo_ffmpeg_log::to_trace), &info) && info.dli_fname)
            if (void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(self);
        av_log_set_callback(fo_ffmpeg_log::to_trace);
    });
}

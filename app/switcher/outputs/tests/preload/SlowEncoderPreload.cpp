// Loaded with LD_PRELOAD into a recording tool: stands in front of FFmpeg's avcodec_send_frame so
// that every video picture takes 80 ms more to encode, an encoder that cannot keep 30 frames a
// second on any machine.
#include <dlfcn.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/macros.h>
}

namespace {
using Send = int (*)(AVCodecContext*, const AVFrame*);

// The library's own function: FFmpeg comes with the plug-in that loads it, after this one.
Send RealSend() {
    if (void* next = dlsym(RTLD_NEXT, "avcodec_send_frame")) return reinterpret_cast<Send>(next);
    void* library = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_LAZY | RTLD_NOLOAD);
    return library ? reinterpret_cast<Send>(dlsym(library, "avcodec_send_frame")) : nullptr;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int avcodec_send_frame(AVCodecContext* ctx, const AVFrame* frame) {
    static const Send real = RealSend();
    if (!real) return AVERROR(ENOSYS);
    if (frame && ctx && ctx->codec_type == AVMEDIA_TYPE_VIDEO) usleep(80000);
    return real(ctx, frame);
}

/*
 * Moves the packets of several streams onto one timeline that starts at zero: Begin sets the start
 * condition, and Take drops packets until it is met, returning 0 for a drop, 1 for a packet put in
 * out, or a negative FFmpeg error.
 */
#include "wmInternal.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace {
constexpr AVRational kRetime100ns = {1, 10000000};
}

void wmRetime::Begin(const std::vector<wmSinkStream>& streams, bool at_key, int64_t after) {
    in_.clear();
    has_video_ = false;
    for (const wmSinkStream& s : streams) {
        in_.push_back({s.time_base, s.video, s.video});
        has_video_ |= s.video;
    }
    waiting_ = at_key;
    after_ = after;
    base_ = 0;
}

int wmRetime::Take(int stream, const AVPacket* packet, AVRational to, AVPacket* out) {
    if (stream < 0 || size_t(stream) >= in_.size()) return 0;
    In& in = in_[size_t(stream)];
    bool key = packet->flags & AV_PKT_FLAG_KEY;
    if (waiting_) {
        if ((has_video_ && !in.video) || !key) return 0;
        int64_t at = av_rescale_q(packet->pts, in.time_base, kRetime100ns);
        if (at <= after_) return 0;  // a sample queued before the output joined
        base_ = at;
        waiting_ = false;
    }
    if (in.need_key) {
        if (!key) return 0;
        in.need_key = false;
    }
    // With a base of 25,000,000 (2.5 s) and a millisecond target the offset is 2500: a packet at
    // 2540 leaves at 40, one at 2490 would turn negative and is dropped.
    int64_t offset = av_rescale_q(base_, kRetime100ns, to);
    int64_t pts = av_rescale_q(packet->pts, in.time_base, to) - offset;
    if (pts < 0) return 0;
    if (int e = wmCopyPacket(out, packet); e < 0) return e;
    out->stream_index = stream;
    out->pts = pts;
    out->dts = packet->dts == AV_NOPTS_VALUE ? pts : av_rescale_q(packet->dts, in.time_base, to) - offset;
    // FFmpeg's muxers refuse a decode time later than the presentation time.
    if (out->dts > pts) out->dts = pts;
    out->duration = av_rescale_q(packet->duration, in.time_base, to);
    return 1;
}

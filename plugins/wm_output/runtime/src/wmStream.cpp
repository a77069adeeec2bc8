#include "wmStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
constexpr AVRational k100ns = {1, 10000000};
constexpr int kIOBuffer = 64 * 1024;

// A little-endian field of 0, 1, 2 or 4 bytes (its size code 0..3); false past the end.
bool field(const uint8_t* p, size_t n, size_t& at, int code, uint32_t* value) {
    static const int kSize[4] = {0, 1, 2, 4};
    int size = kSize[code & 3];
    if (at + size_t(size) > n) return false;
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= uint32_t(p[at + size_t(i)]) << (8 * i);
    at += size_t(size);
    if (value) *value = v;
    return true;
}

// Whether an ASF data packet holds the first payload of a key frame of a video stream (stream
// numbers are index + 1). With hide, the video payloads before it in the packet are given stream
// number 127 (not in the header), so that a client starting here does not decode them.
bool holds_key_start(uint8_t* p, size_t n, const std::vector<bool>& video, bool hide = false) {
    size_t at = 0;
    if (n < 1) return false;
    if (p[0] & 0x80) at = 1 + (p[0] & 0x0F);  // error correction data
    if (at + 2 > n) return false;
    uint8_t length_flags = p[at], property_flags = p[at + 1];
    at += 2;
    if (!field(p, n, at, length_flags >> 5, nullptr) || !field(p, n, at, length_flags >> 1, nullptr) ||
        !field(p, n, at, length_flags >> 3, nullptr))
        return false;
    at += 6;  // send time, duration
    int count = 1, payload_length_code = 0;
    bool multiple = length_flags & 1;
    if (multiple) {
        if (at >= n) return false;
        count = p[at] & 0x3F;
        payload_length_code = p[at] >> 6;
        ++at;
    }
    for (int i = 0; i < count && at < n; ++i) {
        size_t stream_at = at;
        uint8_t stream = p[at++];
        uint32_t offset = 0, replicated = 0, length = 0;
        if (!field(p, n, at, property_flags >> 4, nullptr) || !field(p, n, at, property_flags >> 2, &offset) ||
            !field(p, n, at, property_flags, &replicated))
            return false;
        at += replicated;
        if (multiple && !field(p, n, at, payload_length_code, &length)) return false;
        size_t number = stream & 0x7F;
        if ((stream & 0x80) && offset == 0 && replicated != 1 && number >= 1 && number <= video.size() &&
            video[number - 1])
            return true;
        if (hide && number >= 1 && number <= video.size() && video[number - 1]) p[stream_at] = 0x7F;
        if (!multiple) break;
        at += length;
    }
    return false;
}
}  // namespace

int64_t wmNowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void wmChunkHead(uint8_t out[12], char type, uint32_t seq, size_t payload) {
    uint16_t length = uint16_t(payload + 8);
    out[0] = '$';
    out[1] = uint8_t(type);
    out[2] = uint8_t(length);
    out[3] = uint8_t(length >> 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(seq >> (8 * i));
    out[8] = 0;
    out[9] = type == 'H' ? 0x0C : 0;
    out[10] = uint8_t(length);
    out[11] = uint8_t(length >> 8);
}

// ---- the muxer

wmStreamMux::~wmStreamMux() {
    if (fmt_) {
        if (fmt_->pb) {
            av_freep(&fmt_->pb->buffer);
            avio_context_free(&fmt_->pb);
        }
        avformat_free_context(fmt_);
    }
    av_packet_free(&packet_);
}

wm_result wmStreamMux::Begin(const std::vector<wmSinkStream>& streams, const std::map<std::string, std::string>& metadata,
                             int64_t after) {
    if (fmt_) return WM_E_INVALID_REQUEST;
    if (avformat_alloc_output_context2(&fmt_, nullptr, "asf_stream", nullptr) < 0 || !fmt_) return WM_E_OUTOFMEMORY;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIOBuffer));
    if (!buffer) return WM_E_OUTOFMEMORY;
    fmt_->pb = avio_alloc_context(buffer, kIOBuffer, 1, this, nullptr, &wmStreamMux::write_cb, nullptr);
    if (!fmt_->pb) {
        av_free(buffer);
        return WM_E_OUTOFMEMORY;
    }
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    for (const wmSinkStream& s : streams) {
        AVStream* st = avformat_new_stream(fmt_, nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, s.params) < 0) return WM_E_OUTOFMEMORY;
        st->codecpar->codec_tag = 0;
        st->time_base = AVRational{1, 1000};
        time_bases_.push_back(s.time_base);
        video_.push_back(s.video);
        has_video_ |= s.video;
    }
    for (const auto& [key, value] : metadata) av_dict_set(&fmt_->metadata, key.c_str(), value.c_str(), 0);
    packet_ = av_packet_alloc();
    if (!packet_) return WM_E_OUTOFMEMORY;
    if (avformat_write_header(fmt_, nullptr) < 0) return WM_E_FAIL;
    avio_flush(fmt_->pb);
    after_ = after;
    waiting_ = true;
    return WM_S_OK;
}

void wmStreamMux::Packet(int stream, const AVPacket* packet) {
    if (!fmt_ || !packet_ || stream < 0 || size_t(stream) >= video_.size()) return;
    bool key = packet->flags & AV_PKT_FLAG_KEY;
    bool video = video_[stream];
    if (waiting_) {
        if ((has_video_ && !video) || !key) return;
        int64_t at = av_rescale_q(packet->pts, time_bases_[stream], k100ns);
        if (at <= after_) return;
        base_ = at;
        waiting_ = false;
    }
    AVStream* st = fmt_->streams[stream];
    int64_t offset = av_rescale_q(base_, k100ns, st->time_base);
    int64_t pts = av_rescale_q(packet->pts, time_bases_[stream], st->time_base) - offset;
    if (pts < 0) return;
    if (av_packet_ref(packet_, packet) < 0) return;
    packet_->stream_index = stream;
    packet_->pts = packet_->dts = pts;
    packet_->duration = av_rescale_q(packet->duration, time_bases_[stream], st->time_base);
    av_interleaved_write_frame(fmt_, packet_);
    av_packet_unref(packet_);
    avio_flush(fmt_->pb);
}

void wmStreamMux::End() {
    if (!fmt_) return;
    av_write_trailer(fmt_);
    avio_flush(fmt_->pb);
    if (fmt_->pb) {
        av_freep(&fmt_->pb->buffer);
        avio_context_free(&fmt_->pb);
    }
    avformat_free_context(fmt_);
    fmt_ = nullptr;
}

int wmStreamMux::write_cb(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<wmStreamMux*>(opaque);
    self->pending_.insert(self->pending_.end(), buffer, buffer + size);
    self->parse();
    return size;
}

void wmStreamMux::parse() {
    for (;;) {
        size_t left = pending_.size() - pending_at_;
        if (left < 4) break;
        const uint8_t* p = pending_.data() + pending_at_;
        size_t length = size_t(p[2] | (p[3] << 8));
        size_t head = p[1] == 'E' || p[1] == 'C' ? 8 : 12;  // $E and $C carry 4 bytes after the size
        if (p[0] != '$' || length + 4 < head) {  // not our framing: drop what is held
            pending_.clear();
            pending_at_ = 0;
            return;
        }
        size_t total = length + 4;
        if (left < total) break;
        if (p[1] == 'H') {
            header_.assign(p + 12, p + total);
            if (on_header_) on_header_(header_.data(), header_.size());
        } else if (p[1] == 'D') {
            // Clients start at a packet holding the start of a video key frame (any packet without
            // video), in a copy without the video payloads that come before it.
            uint8_t* data = pending_.data() + pending_at_ + 12;
            const uint8_t* start = nullptr;
            if (!has_video_) {
                start = data;
            } else if (holds_key_start(data, total - 12, video_)) {
                start_.assign(data, data + total - 12);
                holds_key_start(start_.data(), start_.size(), video_, true);
                start = start_.data();
            }
            if (on_packet_) on_packet_(data, total - 12, start);
        }
        pending_at_ += total;
    }
    // Keep the buffer's capacity: compact instead of reallocating.
    if (pending_at_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + long(pending_at_));
        pending_at_ = 0;
    }
}

// ---- the ring

void wmPacketRing::SetHeader(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    header_.assign(data, data + size);
}

void wmPacketRing::Put(const uint8_t* data, size_t size, const uint8_t* start) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = slots_[head_.load() % slots_.size()];
    s.bytes.assign(data, data + size);
    s.key = start != nullptr;
    if (start) s.start.assign(start, start + size);
    s.arrived = wmNowMillis();
    head_.store(head_.load() + 1);
}

bool wmPacketRing::NextKey(uint64_t seq, uint64_t* key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t head = head_.load();
    uint64_t first = head > slots_.size() ? head - slots_.size() : 0;
    for (uint64_t s = std::max(seq, first); s < head; ++s)
        if (slots_[s % slots_.size()].key) {
            *key = s;
            return true;
        }
    return false;
}

bool wmPacketRing::Copy(uint64_t seq, std::vector<uint8_t>& out, int64_t* arrived, bool as_start) const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t head = head_.load();
    if (seq >= head || head - seq > slots_.size()) return false;
    const Slot& s = slots_[seq % slots_.size()];
    const std::vector<uint8_t>& bytes = as_start && s.key ? s.start : s.bytes;
    out.assign(bytes.begin(), bytes.end());
    if (arrived) *arrived = s.arrived;
    return true;
}

int64_t wmPacketRing::Arrived(uint64_t seq) const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t head = head_.load();
    if (seq >= head) return 0;
    if (head - seq > slots_.size()) return -1;
    return slots_[seq % slots_.size()].arrived;
}

bool wmPacketRing::Header(std::vector<uint8_t>& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (header_.empty()) return false;
    out = header_;
    return true;
}

#include "wmStream.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr AVRational k100ns = {1, 10000000};
constexpr int kIOBuffer = 64 * 1024;
}  // namespace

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
    // The key frame starts in the data packet being filled now.
    if (key && (video || !has_video_)) key_next_ = true;
    av_write_frame(fmt_, packet_);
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
            if (on_packet_) on_packet_(p + 12, total - 12, key_next_);
            key_next_ = false;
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

void wmPacketRing::Put(const uint8_t* data, size_t size, bool key) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = slots_[head_.load() % slots_.size()];
    s.bytes.assign(data, data + size);
    s.key = key;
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

bool wmPacketRing::Copy(uint64_t seq, std::vector<uint8_t>& out, bool* key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t head = head_.load();
    if (seq >= head || head - seq > slots_.size()) return false;
    const Slot& s = slots_[seq % slots_.size()];
    out.assign(s.bytes.begin(), s.bytes.end());
    if (key) *key = s.key;
    return true;
}

bool wmPacketRing::Header(std::vector<uint8_t>& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (header_.empty()) return false;
    out = header_;
    return true;
}

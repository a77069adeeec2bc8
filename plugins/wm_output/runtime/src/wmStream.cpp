/*
 * Turns encoded packets into a live ASF stream and keeps the latest part of it for readers. The
 * muxer runs FFmpeg's asf_stream format into memory, cuts the output back into its '$' chunks and
 * passes the header and data packets to callbacks, along with a form a new client can start at.
 * Those callbacks run inside Begin, Packet and End, so they must be set before Begin or the header
 * goes by unseen. The ring stores packets under rising sequence numbers and overwrites the oldest;
 * its lock lets readers on other threads copy them out.
 */
#include "wmStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
constexpr int kMuxIOBuffer = 64 * 1024;

// A stream number of 0 or beyond the declared streams counts as not video, which also keeps the
// index in range.
bool is_video(const wmAsfPayload& payload, const std::vector<bool>& video) {
    return payload.stream >= 1 && payload.stream <= video.size() && video[payload.stream - 1];
}

// The payload holding the first piece of a video key frame (stream numbers are index + 1), or -1.
int key_start(const wmAsfPacket& packet, const std::vector<bool>& video) {
    for (size_t i = 0; i < packet.payloads.size(); ++i) {
        const wmAsfPayload& payload = packet.payloads[i];
        // A replicated length of 1 marks a compressed ASF payload, whose offset field holds a
        // presentation time, so a 0 there does not mean a first piece.
        if (payload.key && payload.offset == 0 && payload.replicated != 1 && is_video(payload, video)) return int(i);
    }
    return -1;
}

// The form of a packet that a client starts at: the video payloads before the key frame's first
// piece (the end of frames it cannot decode) are left out and the packet is padded back to its
// size, so every payload names a declared stream. The packet itself when nothing is left out,
// else the rewritten form in out; null when it cannot be rewritten.
const uint8_t* start_form(const uint8_t* p, size_t n, const wmAsfPacket& packet, size_t key,
                          const std::vector<bool>& video, std::vector<uint8_t>& out) {
    size_t dropped = 0;
    for (size_t i = 0; i < key; ++i) dropped += is_video(packet.payloads[i], video);
    if (dropped == 0) return p;
    if (!packet.multiple) return nullptr;  // one payload: nothing comes before the key frame
    static const size_t kSize[4] = {0, 1, 2, 4};
    // The optional error correction block has its top bit set and its data length in the low four
    // bits: 0x82 means 1 + 2 = 3 bytes to step over.
    size_t ec = p[0] & 0x80 ? 1 + (p[0] & 0x0F) : 0;
    uint8_t length_flags = p[ec];
    size_t length_bytes = kSize[(length_flags >> 5) & 3], sequence_bytes = kSize[(length_flags >> 1) & 3],
           padding_bytes = kSize[(length_flags >> 3) & 3];
    out.clear();
    out.insert(out.end(), p, p + ec);
    out.push_back(uint8_t((length_flags & ~0x18) | 0x10));  // a 16-bit padding length
    out.push_back(p[ec + 1]);
    size_t at = ec + 2;
    out.insert(out.end(), p + at, p + at + length_bytes + sequence_bytes);  // packet length, sequence
    // The old padding length is skipped, not copied, because the two zero bytes pushed next take
    // its place and are filled in once the new size is known.
    at += length_bytes + sequence_bytes + padding_bytes;
    size_t padding_at = out.size();
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), p + at, p + at + 6);  // send time, duration
    // The top two bits keep the payload length type and the low six hold the count: 0x83 with one
    // payload dropped becomes 0x82.
    out.push_back(uint8_t((p[packet.header_size - 1] & 0xC0) | (packet.payloads.size() - dropped)));
    for (size_t i = 0; i < packet.payloads.size(); ++i) {
        const wmAsfPayload& payload = packet.payloads[i];
        if (i < key && is_video(payload, video)) continue;
        out.insert(out.end(), p + payload.at, p + payload.at + payload.size);
    }
    // The padding length field may have grown to two bytes, so the result can exceed the fixed
    // packet size; the packet is then not offered as a start.
    if (out.size() > n) return nullptr;
    size_t padding = n - out.size();
    out[padding_at] = uint8_t(padding);
    out[padding_at + 1] = uint8_t(padding >> 8);
    out.resize(n, 0);
    return out.data();
}
}  // namespace

// The steady clock ignores changes of the system time, so differences between two readings stay
// valid; a single value is no time of day.
int64_t wmNowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The length counts the 8 bytes after the first four plus the payload: 1000 gives 1008, stored as
// F0 03. A payload must stay within 65527 bytes to fit the 16 bits.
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
            // The I/O buffer is freed through pb because FFmpeg may have replaced the one
            // allocated in Begin, and avio_context_free does not free it.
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
    auto* buffer = static_cast<uint8_t*>(av_malloc(kMuxIOBuffer));
    if (!buffer) return WM_E_OUTOFMEMORY;
    fmt_->pb = avio_alloc_context(buffer, kMuxIOBuffer, 1, this, nullptr, &wmStreamMux::write_cb, nullptr);
    if (!fmt_->pb) {
        av_free(buffer);
        return WM_E_OUTOFMEMORY;
    }
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    for (const wmSinkStream& s : streams) {
        AVStream* st = avformat_new_stream(fmt_, nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, s.params) < 0) return WM_E_OUTOFMEMORY;
        // A zero tag lets the ASF muxer choose its own instead of inheriting one from another
        // container.
        st->codecpar->codec_tag = 0;
        st->time_base = AVRational{1, 1000};
        video_.push_back(s.video);
        has_video_ |= s.video;
    }
    for (const auto& [key, value] : metadata) av_dict_set(&fmt_->metadata, key.c_str(), value.c_str(), 0);
    packet_ = av_packet_alloc();
    if (!packet_) return WM_E_OUTOFMEMORY;
    if (int e = avformat_write_header(fmt_, nullptr); e < 0) return wmResultFromAVError(e);
    // Pushes the header through write_cb and parse now, so on_header_ has run before Begin
    // returns.
    avio_flush(fmt_->pb);
    retime_.Begin(streams, true, after);
    return WM_S_OK;
}

// The first failure sticks: later calls return it without muxing. A packet that the retiming drops
// still counts as success.
wm_result wmStreamMux::Packet(int stream, const AVPacket* packet) {
    if (WM_FAILED(error_) || !fmt_ || !packet_) return error_;
    if (stream < 0 || size_t(stream) >= fmt_->nb_streams) return WM_S_OK;
    int r = retime_.Take(stream, packet, fmt_->streams[stream]->time_base, packet_);
    if (r > 0) r = av_interleaved_write_frame(fmt_, packet_);
    // Needed on each path: the muxer takes over the reference when it accepts a packet, but a
    // dropped one may leave data behind.
    av_packet_unref(packet_);
    if (r < 0) {
        error_ = wmResultFromAVError(r);
        return error_;
    }
    // Without this flush a packet would wait until the 64 KB buffer filled, adding delay to a live
    // stream.
    avio_flush(fmt_->pb);
    return WM_S_OK;
}

wm_result wmStreamMux::End() {
    if (!fmt_) return error_;
    // The trailer can release packets still held for interleaving, so on_packet_ may run here; an
    // earlier error is kept over a trailer error.
    if (int e = av_write_trailer(fmt_); e < 0 && !WM_FAILED(error_)) error_ = wmResultFromAVError(e);
    avio_flush(fmt_->pb);
    if (fmt_->pb) {
        av_freep(&fmt_->pb->buffer);
        avio_context_free(&fmt_->pb);
    }
    avformat_free_context(fmt_);
    fmt_ = nullptr;
    return error_;
}

int wmStreamMux::write_cb(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<wmStreamMux*>(opaque);
    self->pending_.insert(self->pending_.end(), buffer, buffer + size);
    self->parse();
    return size;
}

// FFmpeg's writes need not match chunk borders. Complete chunks are handled in order, and an
// incomplete tail stays in pending_ for the next write. Types other than H and D are stepped over.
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
            // video), in its start form.
            uint8_t* data = pending_.data() + pending_at_ + 12;
            const uint8_t* start = nullptr;
            if (!has_video_) {
                start = data;
            } else if (wmAsfParsePacket(data, total - 12, parsed_)) {
                int key = key_start(parsed_, video_);
                if (key >= 0) start = start_form(data, total - 12, parsed_, size_t(key), video_, start_);
            }
            // The pointers lead into pending_ or start_, which later chunks overwrite, so the
            // callback must copy what it keeps. A null start means that no client can begin at
            // this packet.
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
    // With 1024 slots, sequence number 1030 lands in slot 6 and replaces packet 6.
    Slot& s = slots_[head_.load() % slots_.size()];
    s.bytes.assign(data, data + size);
    s.key = start != nullptr;
    // The start form has the same size as the packet. Without one the slot's old start bytes
    // remain, but key is false, so Copy does not use them.
    if (start) s.start.assign(start, start + size);
    s.arrived = wmNowMillis();
    head_.store(head_.load() + 1);
}

bool wmPacketRing::NextKey(uint64_t seq, uint64_t* key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t head = head_.load();
    // The oldest packet still held: with head 1500 and 1024 slots it is 476, so a search from 100
    // begins at 476.
    uint64_t first = head > slots_.size() ? head - slots_.size() : 0;
    for (uint64_t s = std::max(seq, first); s < head; ++s)
        if (slots_[s % slots_.size()].key) {
            *key = s;
            return true;
        }
    return false;
}

// False means either not yet written or already overwritten; out is then left alone. as_start has
// an effect only on key packets, others come back as muxed.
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

// Tells the two misses apart: 0 for a packet still to come, -1 for one already overwritten.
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

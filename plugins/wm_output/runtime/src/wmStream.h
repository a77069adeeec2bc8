// Streaming: the writer's one streaming ASF muxer (FFmpeg's asf_stream) feeds every network and
// push sink with the ASF header and fixed-size data packets; each sink keeps the packets in a
// bounded ring of its own from which its clients read.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "wmAsf.h"
#include "wmInternal.h"

extern "C" {
#include <libavformat/avformat.h>
}

// The writer's side of a streaming sink (network or push). Called under the writer's sink lock,
// never blocking: the sinks copy and signal their own threads.
class wmStreamSink {
public:
    virtual ~wmStreamSink() = default;
    // The stream's ASF header (up to and including the data object's head).
    virtual void StreamHeader(const uint8_t* header, size_t size) = 0;
    // One data packet of size bytes; start: null, or (size bytes) the form a client starting at
    // this packet gets: a video key frame starts in it (or there is no video); the video pieces
    // before the key frame are left out of that form and it is padded to the same size.
    virtual void StreamPacket(const uint8_t* data, size_t size, const uint8_t* start) = 0;
    // Writing ended, or the sink left the writer.
    virtual void StreamEnd() = 0;
    // The streaming muxer failed (result): the stream ends there for this sink, which reports it.
    virtual void StreamFailed(wm_result result) = 0;
};

// The streaming muxer: starts at the first video key frame after it began and hands its output,
// cut at the MMS-over-HTTP chunk marks ($H header, $D packets), to a callback.
class wmStreamMux {
public:
    using OnHeader = std::function<void(const uint8_t*, size_t)>;
    // A packet, and for one where clients may start, the form they start with (else null).
    using OnPacket = std::function<void(const uint8_t*, size_t, const uint8_t*)>;
    wmStreamMux(OnHeader on_header, OnPacket on_packet) : on_header_(std::move(on_header)), on_packet_(std::move(on_packet)) {}
    ~wmStreamMux();
    // after: 100-ns writer time; packets of samples queued before it are left out.
    wm_result Begin(const std::vector<wmSinkStream>& streams, const std::map<std::string, std::string>& metadata,
                    int64_t after);
    // The first failure stops the muxer: it and every later call answer it.
    wm_result Packet(int stream, const AVPacket* packet);
    wm_result Error() const { return error_; }
    // Flushes what the muxer still holds: its failure, or that of an earlier call.
    wm_result End();
    // The header, once written (empty before).
    const std::vector<uint8_t>& HeaderBytes() const { return header_; }

private:
    static int write_cb(void* opaque, uint8_t* buffer, int size);
    void parse();

    OnHeader on_header_;
    OnPacket on_packet_;
    AVFormatContext* fmt_ = nullptr;
    AVPacket* packet_ = nullptr;
    wmRetime retime_;
    wm_result error_ = WM_S_OK;
    std::vector<bool> video_;
    bool has_video_ = false;
    std::vector<uint8_t> pending_;  // muxer output not yet cut into chunks
    size_t pending_at_ = 0;
    std::vector<uint8_t> header_;
    std::vector<uint8_t> start_;
    wmAsfPacket parsed_;  // the packet being cut
};

// A bounded ring of data packets with the stream header, filled by the writer and read by one
// or more consumers (by sequence number). Slots keep their buffers: no allocation once warm.
class wmPacketRing {
public:
    explicit wmPacketRing(size_t slots) : slots_(slots) {}
    void SetHeader(const uint8_t* data, size_t size);
    void Put(const uint8_t* data, size_t size, const uint8_t* start);
    // Sequence of the next packet written.
    uint64_t Head() const { return head_.load(); }
    // The first key packet at or after seq, when written: true and its sequence.
    bool NextKey(uint64_t seq, uint64_t* key) const;
    // A copy of packet seq (its start form with as_start) into out (resized) and when it arrived
    // (steady clock, ms): false when it is not (or no longer) held.
    bool Copy(uint64_t seq, std::vector<uint8_t>& out, int64_t* arrived = nullptr, bool as_start = false) const;
    bool Header(std::vector<uint8_t>& out) const;
    // When packet seq arrived (steady clock, ms); 0 when not written yet, -1 when no longer held.
    int64_t Arrived(uint64_t seq) const;
    size_t Capacity() const { return slots_.size(); }

private:
    struct Slot {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> start;
        bool key = false;
        int64_t arrived = 0;
    };
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<uint8_t> header_;
    std::atomic<uint64_t> head_{0};
};

int64_t wmNowMillis();

// MMS-over-HTTP chunk head: type ('$H', '$D', '$E'), sequence number, payload size.
void wmChunkHead(uint8_t out[12], char type, uint32_t seq, size_t payload);

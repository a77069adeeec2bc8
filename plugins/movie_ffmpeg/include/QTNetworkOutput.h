// One streaming output of a writing movie: RTP muxers (FFmpeg's) over the movie's encoders, the
// session description, the RTSP control connection for announced broadcasts (transports 1 and 2)
// and a sender thread ("qt net") fed through a bounded queue.
//
// The encoding threads hand each encoded packet to Push, which copies it into the queue and never
// waits; the queue holds at most 2 s or 8 MiB. When it is full, video is dropped up to the next
// key frame and audio packet by packet, counted and traced once per burst. A new or resumed output
// starts at a video key frame. The sender alone writes to the network: a peer that closes or resets
// the connection fails the output with -1202, one that takes nothing for the time-out with -1204;
// the movie's file output is not touched by either.
//
// Sockets: transport 1 sends RTP and RTCP interleaved ('$', channel, length) on the RTSP connection;
// 2 over UDP to the ports the server's SETUP answer names; 3 and 4 over UDP to the configured
// address or groups, RTCP on the next port. Transports 3 and 4 open their sockets in Start.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QTRTSPClient.h"
#include "QTSessionDescription.h"

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
}

class yRecord;
class yThread;

class QTNetworkOutput {
public:
    static constexpr int64_t kQueueMicros = 2'000'000;
    static constexpr size_t kQueueBytes = 8u << 20;

    explicit QTNetworkOutput(const QTNetworkTarget& target);
    ~QTNetworkOutput();
    QTNetworkOutput(const QTNetworkOutput&) = delete;
    QTNetworkOutput& operator=(const QTNetworkOutput&) = delete;

    // RTP muxers over the open encoders (movie stream order) and the session description; title
    // from the annotations ('mMTi'). 0, -1002 when FFmpeg has no packetizer for a codec, -1.
    long Prepare(const std::vector<const AVCodecContext*>& encoders, const yRecord* annotations);
    const std::string& SessionDescription() const { return sdp_; }
    // Transports 1 and 2: connect, OPTIONS, ANNOUNCE, SETUP per stream, RECORD. The client's codes;
    // for -1108 the result record gets 'rtsp:error_code' and 'rtsp:error_message'. Others: 0.
    // cancel, when given, gives the connection up (kfoOutputCancelled) once set from another thread.
    long Announce(yRecord* result, std::shared_ptr<const std::atomic<bool>> cancel = nullptr);
    // Opens the sockets of transports 3 and 4 and starts the sender. 0 or -1.
    long Start();
    bool Started() {
        std::lock_guard<std::mutex> hold(lock_);
        return thread_ != nullptr;
    }
    // Any encoding thread: queues a copy of the packet of that stream (times in its encoder's time
    // base). Never waits.
    void Push(int stream, const AVPacket* packet, bool key);
    // Disabled: nothing is sent (the RTSP session is kept alive); enabled again: from a key frame.
    void SetPaused(bool paused);
    // 0, -1202 or -1204 once sending failed (until the output is closed).
    long Failure() const { return failure_.load(std::memory_order_acquire); }
    // Once Failure is not 0: the status and reason of the server's refusal that ended the session
    // (0 and "" when the connection failed instead).
    int FailureStatus() const { return Failure() ? failure_status_ : 0; }
    std::string FailureReason() const { return Failure() ? failure_reason_ : std::string(); }
    // Stops the sender; for announced outputs TEARDOWN, waiting at most 1 s for the answer.
    void Close();

    int64_t Dropped() const { return dropped_.load(); }
    int64_t Sent() const { return sent_.load(); }
    int Transport() const { return target_.transport; }
    const QTNetworkTarget& Target() const { return target_; }

    // The muxers' write callback (sender thread).
    int Emit(int stream, const uint8_t* data, int size);

private:
    struct Stream;
    struct Queued {
        AVPacket* packet;
        int stream;
        int64_t micros;  // when it was queued
    };
    void run();
    void fail(long code, const char* what);
    void fail_by_server(long result);
    long flush_interleaved(int64_t* last_progress_us);
    long open_udp(bool bind_pair);
    void clear_queue();

    QTNetworkTarget target_;
    std::vector<std::unique_ptr<Stream>> streams_;
    std::string sdp_;
    std::unique_ptr<QTRTSPClient> client_;
    bool has_video_ = false;

    std::mutex lock_;
    std::condition_variable signal_;
    std::deque<Queued> queue_;
    size_t queued_bytes_ = 0;
    bool stopping_ = false;
    bool paused_ = false;
    bool wait_key_ = true;        // start (or resume) at a video key frame
    bool drop_to_key_ = false;    // video dropped until the next key frame
    int64_t burst_ = 0;           // packets dropped in the current burst
    yThread* thread_ = nullptr;

    std::atomic<long> failure_{0};
    // Written by the sender before it sets failure_.
    int failure_status_ = 0;
    std::string failure_reason_;
    std::atomic<int64_t> dropped_{0}, sent_{0};

    // Sender thread only.
    std::string out_;  // interleaved bytes not yet taken by the socket
};

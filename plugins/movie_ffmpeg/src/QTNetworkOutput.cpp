/*
 * Sends encoded packets to a network receiver as RTP, over an RTSP connection (transports 1 and 2)
 * or straight to UDP ports (3 and 4). The order is Prepare, which builds one RTP muxer per encoder
 * and the session description, then Announce, Start, Push from the encoding threads, and Close.
 * Push copies packets into a bounded queue under lock_; the sender thread in run() takes them out
 * and feeds the muxers, whose output comes back through Emit as finished RTP or RTCP packets. Emit
 * sends a datagram or appends to out_, which flush_interleaved writes to the RTSP socket. The
 * first failure is kept in failure_ and stops further sending.
 */
#include "QTNetworkOutput.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/random_seed.h>
}

#include "QTThreadBody.h"
#include "yRecord.h"
#include "yThread.h"
#include "yTrace.h"

namespace {

// Leaves room for the IP and UDP headers inside a 1500 byte Ethernet frame: 1400 + 8 + 40 for IPv6
// is 1448, so datagrams need no fragmentation there.
constexpr int kPacketSize = 1400;

// What a muxer's write callback gets as its opaque pointer: it leads from the C callback back to
// the output and tells which stream the bytes belong to.
struct Channel {
    QTNetworkOutput* output;
    int stream;
};

int channel_write_packet(void* opaque, uint8_t* buf, int size) {
    auto* channel = static_cast<Channel*>(opaque);
    return channel->output->Emit(channel->stream, buf, size);
}

// The datagram addresses of address:port (flags added to AI_NUMERICSERV), or null; the caller
// frees them.
addrinfo* udp_address(const std::string& address, int port, int flags) {
    addrinfo hints{};
    // Either address family is accepted; the sockets are then created to match the family that was
    // found.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0) return nullptr;
    return found;
}

// A connected UDP socket to address:port; -1 on failure. ttl >= 0 sets the multicast hop limit.
int udp_to(const std::string& address, int port, int ttl) {
    addrinfo* found = udp_address(address, port, 0);
    if (!found) return -1;
    int fd = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The two families take these options in different types: IPv4 multicast wants single bytes,
    // IPv6 wants ints. Loopback is turned on so that receivers on this same machine get the stream
    // too.
    if (fd >= 0 && ttl >= 0) {
        if (found->ai_family == AF_INET) {
            unsigned char hops = static_cast<unsigned char>(ttl), loop = 1;
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops);
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        } else {
            int hops = ttl, loop = 1;
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop);
        }
    }
    // Connecting a UDP socket sends nothing; it fixes the peer, so Emit can use send() without an
    // address. Only the first address found is tried.
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

// Tells RTCP from RTP by the second byte, which holds the packet type in RTCP (200 to 204 here)
// and marker bit plus payload type in RTP. Prepare numbers payloads from 96, so stream 0 shows 96,
// or 224 with the marker, and neither falls into the RTCP range.
bool is_rtcp(const uint8_t* data, int size) { return size >= 2 && data[1] >= 200 && data[1] <= 204; }

// "name=a-b" inside a Transport header: a and b (b = a + 1 when absent). False without it.
bool transport_pair(const std::string& header, const char* name, int* a, int* b) {
    const std::string key = std::string(name) + "=";
    size_t at = 0;
    while ((at = header.find(key, at)) != std::string::npos) {
        // The name must start a parameter: at the beginning of the header or after a semicolon or
        // space. A match inside a longer name is skipped and the search goes on behind it.
        if (at == 0 || header[at - 1] == ';' || header[at - 1] == ' ') break;
        at += key.size();
    }
    if (at == std::string::npos) return false;
    const char* p = header.c_str() + at + key.size();
    char* end = nullptr;
    long first = std::strtol(p, &end, 10);
    if (end == p || first < 0 || first > 65535) return false;
    // "server_port=6970-6975" gives 6970 and 6975, while plain "server_port=6970" gives 6970 and
    // 6971, as RTCP by custom takes the port after RTP.
    long second = first + 1;
    if (*end == '-') {
        const char* q = end + 1;
        second = std::strtol(q, &end, 10);
        if (end == q || second < 0 || second > 65535) return false;
    }
    *a = static_cast<int>(first);
    *b = static_cast<int>(second);
    return true;
}

}  // namespace

// One encoder's path to the network: its RTP muxer, the sockets or channel numbers its packets
// leave by, and the clock its packets arrive in. It owns the muxer and both descriptors.
struct QTNetworkOutput::Stream {
    AVFormatContext* muxer = nullptr;
    // The encoder's time base, kept here because writing the header may give the muxer's stream
    // another one; run() rescales from this to that.
    AVRational codec_base{1, 1};
    bool video = false;
    Channel channel{};
    int rtp_fd = -1, rtcp_fd = -1;
    // The even port of the local pair, set for transport 2 only; RTCP uses local_port + 1.
    int local_port = 0;
    // Channel numbers for transport 1. They start as the numbers asked for, and the server's
    // answer may replace them.
    int rtp_channel = 0, rtcp_channel = 1;
    bool header = false;  // the muxer's header is written: its trailer frees its buffer

    ~Stream() {
        if (muxer) {
            // The I/O buffer is freed through pb, not through the pointer first allocated, since
            // libavformat may have replaced it. It has to go before the context that points to it.
            if (muxer->pb) av_freep(&muxer->pb->buffer);
            avio_context_free(&muxer->pb);
            avformat_free_context(muxer);
        }
        if (rtp_fd >= 0) ::close(rtp_fd);
        if (rtcp_fd >= 0) ::close(rtcp_fd);
    }
};

QTNetworkOutput::QTNetworkOutput(const QTNetworkTarget& target) : target_(target) {}

QTNetworkOutput::~QTNetworkOutput() {
    // The sender thread uses target_ and the streams, so it must have ended before either goes
    // away.
    Close();
    target_.Wipe();
}

// Builds a muxer per encoder, in the order given; that index is the stream number Push and Emit
// use later. A failure returns at once: the stream in hand frees itself, and those already
// finished stay in streams_.
long QTNetworkOutput::Prepare(const std::vector<const AVCodecContext*>& encoders, const yRecord* annotations) {
    if (encoders.empty()) return -1;
    for (size_t i = 0; i < encoders.size(); ++i) {
        const AVCodecContext* codec = encoders[i];
        auto stream = std::make_unique<Stream>();
        stream->video = codec->codec_type == AVMEDIA_TYPE_VIDEO;
        stream->codec_base = codec->time_base;
        // The muxer keeps a pointer to this member. That holds while streams_ grows, because the
        // vector moves the unique_ptr and not the Stream it points to.
        stream->channel = Channel{this, static_cast<int>(i)};
        // Streams ask for channel pairs without overlap: 0 and 1 for the first, 2 and 3 for the
        // second.
        stream->rtp_channel = static_cast<int>(2 * i);
        stream->rtcp_channel = static_cast<int>(2 * i + 1);
        if (stream->video) has_video_ = true;
        if (avformat_alloc_output_context2(&stream->muxer, nullptr, "rtp", nullptr) < 0 || !stream->muxer) return -1002;
        AVStream* st = avformat_new_stream(stream->muxer, nullptr);
        if (!st || avcodec_parameters_from_context(st->codecpar, codec) < 0) return -1;
        st->time_base = codec->time_base;
        std::string url;
        if (target_.transport == 3 || target_.transport == 4) {
            const std::string& address = stream->video ? target_.video_address : target_.audio_address;
            const int port = stream->video ? target_.video_port : target_.audio_port;
            // An IPv6 address contains colons itself, so it is put in brackets to keep it apart
            // from the port.
            const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
            url = "rtp://" + host + ":" + std::to_string(port);
            if (target_.transport == 4) url += "?ttl=" + std::to_string(target_.ttl);
        } else {
            // With RTSP the ports are not known until Setup, so the URL is only a placeholder.
            // Bytes leave through the custom pb below in either case.
            url = "rtp://127.0.0.1";
        }
        stream->muxer->url = av_strdup(url.c_str());
        auto* buffer = static_cast<uint8_t*>(av_malloc(kPacketSize * 2));
        if (!buffer) return -1;
        stream->muxer->pb = avio_alloc_context(buffer, kPacketSize * 2, 1, &stream->channel, nullptr, channel_write_packet, nullptr);
        if (!stream->muxer->pb) {
            // Without a context nothing owns the buffer yet, so it is freed by hand here;
            // afterwards the Stream destructor takes care of it.
            av_free(buffer);
            return -1;
        }
        // The RTP muxer sizes its packets by this value, and it must be set before the header is
        // written, when the muxer reads it.
        stream->muxer->pb->max_packet_size = kPacketSize;
        AVDictionary* options = nullptr;
        // Payload types from 96 up are the dynamic range, whose meaning the session description
        // gives: the first stream gets 96, the second 97.
        av_dict_set_int(&options, "payload_type", 96 + static_cast<int>(i), 0);
        const int header = avformat_write_header(stream->muxer, &options);
        av_dict_free(&options);
        if (header < 0) {
            yTrace::Default()->Trace(1, "QTNetworkOutput: no RTP packetizer for %s\n", avcodec_get_name(codec->codec_id));
            return -1002;
        }
        stream->header = true;
        streams_.push_back(std::move(stream));
    }
    // The description is made last because it needs every muxer with its header written.
    std::vector<AVFormatContext*> muxers;
    for (auto& s : streams_) muxers.push_back(s->muxer);
    const bool announce = target_.transport == 1 || target_.transport == 2;
    if (QTSessionDescription::Make(muxers, announce, target_.host, annotations ? annotations->AsCString('mMTi') : nullptr,
                                   sdp_) != 0)
        return -1002;
    return 0;
}

// Opens an RTP and an RTCP socket for each stream. Without bind_pair they are connected straight
// to the target's port and port + 1. With it they are only bound locally, and Announce connects
// them once the server has named its ports.
long QTNetworkOutput::open_udp(bool bind_pair) {
    if (!bind_pair) {
        for (auto& s : streams_) {
            const std::string& address = s->video ? target_.video_address : target_.audio_address;
            const int port = s->video ? target_.video_port : target_.audio_port;
            const int ttl = target_.transport == 4 ? target_.ttl : -1;
            s->rtp_fd = udp_to(address, port, ttl);
            s->rtcp_fd = udp_to(address, port + 1, ttl);
            if (s->rtp_fd < 0 || s->rtcp_fd < 0) return -1;
        }
        return 0;
    }
    // Transport 2: a local even/odd pair per stream, of the server's address family.
    const bool v6 = client_ && client_->PeerAddress().find(':') != std::string::npos;
    for (auto& s : streams_) {
        // Each attempt draws a fresh random pair, and a pair counts only if both binds succeed.
        // After 64 misses the stream gives up.
        for (int attempt = 0; attempt < 64 && s->rtp_fd < 0; ++attempt) {
            // Yields an even port from 20000 to 59998, so RTP has the even port and RTCP the odd
            // one above it. A draw of 7, for example, gives 20014 and 20015.
            const int port = 20000 + 2 * static_cast<int>(av_get_random_seed() % 20000);
            int fds[2] = {-1, -1};
            for (int k = 0; k < 2; ++k) {
                fds[k] = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (fds[k] < 0) break;
                int result;
                if (v6) {
                    sockaddr_in6 a{};
                    a.sin6_family = AF_INET6;
                    a.sin6_port = htons(static_cast<uint16_t>(port + k));
                    a.sin6_addr = in6addr_any;
                    result = bind(fds[k], reinterpret_cast<sockaddr*>(&a), sizeof a);
                } else {
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_port = htons(static_cast<uint16_t>(port + k));
                    a.sin_addr.s_addr = htonl(INADDR_ANY);
                    result = bind(fds[k], reinterpret_cast<sockaddr*>(&a), sizeof a);
                }
                if (result != 0) {
                    ::close(fds[k]);
                    // The slot is reset so the cleanup below does not close the same descriptor
                    // twice.
                    fds[k] = -1;
                    break;
                }
            }
            if (fds[0] >= 0 && fds[1] >= 0) {
                s->rtp_fd = fds[0];
                s->rtcp_fd = fds[1];
                s->local_port = port;
            } else {
                if (fds[0] >= 0) ::close(fds[0]);
                if (fds[1] >= 0) ::close(fds[1]);
            }
        }
        if (s->rtp_fd < 0) return -1;
    }
    return 0;
}

// Runs the whole RTSP handshake: connect, OPTIONS, ANNOUNCE, one SETUP per stream, RECORD. Needs
// sdp_ from Prepare. Transports 3 and 4 have no server to talk to and return 0 at once. Once code
// is not 0 the later steps are skipped, and the connection is closed at the end.
long QTNetworkOutput::Announce(yRecord* result, std::shared_ptr<const std::atomic<bool>> cancel) {
    if (target_.transport != 1 && target_.transport != 2) return 0;
    QTRTSPClient::Settings settings;
    settings.host = target_.host;
    settings.port = target_.rtsp_port;
    settings.url = target_.url;
    settings.user = target_.user;
    settings.password = target_.password;
    settings.timeout_ms = target_.timeout_ms;
    settings.cancel = std::move(cancel);
    client_ = std::make_unique<QTRTSPClient>(settings);
    // The client has taken its own copy of the settings, so the password in this local one is
    // overwritten before it goes out of scope.
    explicit_bzero(&settings.password[0], settings.password.size());
    long code = client_->Connect();
    if (code == 0) code = client_->Options();
    // A server may refuse OPTIONS without a session: only the announce decides.
    if (code == -1108) code = 0;
    if (code == 0) code = client_->Announce(sdp_);
    // The local ports must be bound before SETUP, whose request names them. They also need the
    // connection, since the server's address decides between IPv4 and IPv6.
    if (code == 0 && target_.transport == 2 && open_udp(true) != 0) code = -1;
    for (size_t i = 0; code == 0 && i < streams_.size(); ++i) {
        Stream& s = *streams_[i];
        std::string asked, answer;
        if (target_.transport == 1)
            asked = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(s.rtp_channel) + "-" +
                    std::to_string(s.rtcp_channel) + ";mode=record";
        else
            asked = "RTP/AVP/UDP;unicast;client_port=" + std::to_string(s.local_port) + "-" +
                    std::to_string(s.local_port + 1) + ";mode=record";
        code = client_->Setup(static_cast<int>(i), asked, &answer);
        if (code != 0) break;
        int a = 0, b = 0;
        if (target_.transport == 1) {
            // The server may choose other channels than those asked for. When it names none, the
            // requested numbers stay in force.
            if (transport_pair(answer, "interleaved", &a, &b)) {
                // A channel number travels in a single byte of the frame head, so 255 is the
                // highest that fits.
                if (a > 255 || b > 255) code = -1107;
                s.rtp_channel = a;
                s.rtcp_channel = b;
            }
        } else {
            // Unlike the channels, server ports have no usable default: without them there is
            // nowhere to send.
            if (!transport_pair(answer, "server_port", &a, &b) || a < 1 || b < 1) {
                code = -1107;
                break;
            }
            // Server ports, at the address the control connection reached.
            for (int k = 0; k < 2; ++k) {
                const int fd = k == 0 ? s.rtp_fd : s.rtcp_fd;
                // PeerAddress() is already numeric, so AI_NUMERICHOST keeps this from becoming
                // another name lookup.
                addrinfo* found = udp_address(client_->PeerAddress(), k == 0 ? a : b, AI_NUMERICHOST);
                if (!found || ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) code = -20;
                if (found) freeaddrinfo(found);
            }
        }
    }
    // RECORD comes after every stream is set up; from here on the server expects media.
    if (code == 0) code = client_->Record();
    if (code != 0) {
        // The server's own answer, whenever it refused (a 403 or 401 as much as any other).
        if (result && client_->LastStatus() >= 300 && (code == -1101 || code == -1102 || code == -1108 || code == -1110)) {
            result->SetInt32("rtsp:error_code", client_->LastStatus());
            result->SetCString("rtsp:error_message", client_->LastReason().c_str());
        }
        yTrace::Default()->Trace(1, "QTNetworkOutput: announcing to %s failed: %ld\n", target_.url.c_str(), code);
        client_->Close();
    }
    return code;
}

long QTNetworkOutput::Start() {
    // A second Start while the thread runs changes nothing.
    if (thread_) return 0;
    if ((target_.transport == 3 || target_.transport == 4) && open_udp(false) != 0) {
        yTrace::Default()->Trace(1, "QTNetworkOutput: cannot open the RTP sockets\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set before the thread exists, as run() leaves as soon as it sees stopping_. With video
        // in the movie, sending also has to begin at a key frame.
        stopping_ = false;
        wait_key_ = has_video_;
    }
    yThread* thread = QTStartThread("qt net", this, &QTNetworkOutput::run, 3);
    if (!thread) return -1;
    // Encoding threads may already push (a movie that is writing): they see the sender here.
    std::lock_guard<std::mutex> hold(lock_);
    thread_ = thread;
    return 0;
}

// Expects lock_ to be held by the caller. Frees the packets and sets the byte count back, as the
// two must agree.
void QTNetworkOutput::clear_queue() {
    for (Queued& q : queue_) av_packet_free(&q.packet);
    queue_.clear();
    queued_bytes_ = 0;
}

// Called by the encoding threads and never waits for the network: a packet is either queued or
// dropped. The caller keeps its packet.
void QTNetworkOutput::Push(int stream, const AVPacket* packet, bool key) {
    if (stream < 0 || static_cast<size_t>(stream) >= streams_.size() || !packet) return;
    const Stream& s = *streams_[static_cast<size_t>(stream)];
    // Packets come in real time: how long the oldest has waited tells how much the queue holds,
    // whatever each encoder's own delay.
    const int64_t micros = yThread::MicroClock();
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_ || paused_ || !thread_ || failure_.load(std::memory_order_relaxed)) return;
    // Until the first video key frame everything is dropped, audio too, so that both media start
    // together and the receiver can decode from the first picture.
    if (wait_key_) {
        if (!(s.video && key)) return;
        wait_key_ = false;
    }
    const size_t size = static_cast<size_t>(packet->size);
    // Full means too many bytes or too old a head of the queue. Age is measured on arrival times
    // and not on timestamps, which may carry a different encoder delay per stream.
    const bool full = queued_bytes_ + size > kQueueBytes ||
                      (!queue_.empty() && micros - queue_.front().micros > kQueueMicros);
    // Once a video packet is lost, the following ones refer to a picture the receiver lacks, so
    // video is dropped up to the next key frame that fits. Audio packets stand alone and go on as
    // soon as there is room.
    if (full || (s.video && drop_to_key_ && !key)) {
        if (s.video) drop_to_key_ = true;
        dropped_.fetch_add(1);
        if (burst_++ == 0) yTrace::Default()->Trace(1, "QTNetworkOutput: %s is not keeping up; dropping\n",
                                                    target_.url.empty() ? "the destination" : target_.url.c_str());
        return;
    }
    if (s.video && key) drop_to_key_ = false;
    // A run of drops is logged twice: at its first packet, and here with its length when a packet
    // gets through again.
    if (burst_ > 0) {
        yTrace::Default()->Trace(1, "QTNetworkOutput: %lld packets dropped\n", static_cast<long long>(burst_));
        burst_ = 0;
    }
    // A copy of its own: the encoder's buffer goes back to the encoder as soon as it likes.
    AVPacket* copy = av_packet_alloc();
    if (!copy || av_new_packet(copy, packet->size) < 0 || av_packet_copy_props(copy, packet) < 0) {
        av_packet_free(&copy);
        return;
    }
    if (packet->size > 0) std::memcpy(copy->data, packet->data, static_cast<size_t>(packet->size));
    queue_.push_back(Queued{copy, stream, micros});
    queued_bytes_ += size;
    // One thread waits on the signal, so waking one is enough.
    signal_.notify_one();
}

void QTNetworkOutput::SetPaused(bool paused) {
    std::lock_guard<std::mutex> hold(lock_);
    // Repeating the present state must not empty the queue or force another wait for a key frame.
    if (paused == paused_) return;
    paused_ = paused;
    // What was queued before the change is stale. After a resume, video starts again at a key
    // frame, as it does after Start.
    clear_queue();
    if (!paused) wait_key_ = has_video_;
}

void QTNetworkOutput::fail(long code, const char* what) {
    long expected = 0;
    // Only the first failure is stored and logged: the exchange succeeds just while the code is
    // still 0.
    if (failure_.compare_exchange_strong(expected, code))
        yTrace::Default()->Trace(1, "QTNetworkOutput: sending to %s ended: %s (%ld)\n",
                                 target_.url.empty() ? "the destination" : target_.url.c_str(), what, code);
}

// Receives one finished packet from a muxer, on the sender thread or in Close after that thread
// has ended; that is why out_ needs no lock. It reports the full size even when a datagram was
// lost, so the muxer does not take the loss for an I/O error.
int QTNetworkOutput::Emit(int stream, const uint8_t* data, int size) {
    if (size <= 0) return size;
    Stream& s = *streams_[static_cast<size_t>(stream)];
    const bool rtcp = is_rtcp(data, size);
    if (target_.transport == 1) {
        if (size > 0xFFFF) return size;
        // The interleaved frame head of RTSP: a dollar sign, the channel, then the length with its
        // high byte first. A packet of 1400 bytes has the length bytes 0x05 and 0x78.
        const char head[4] = {'$', static_cast<char>(rtcp ? s.rtcp_channel : s.rtp_channel),
                              static_cast<char>((size >> 8) & 0xFF), static_cast<char>(size & 0xFF)};
        out_.append(head, 4);
        out_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
        return size;
    }
    const int fd = rtcp ? s.rtcp_fd : s.rtp_fd;
    // Datagrams: a receiver not (yet) listening or a full socket buffer loses this packet only.
    if (fd >= 0) ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    return size;
}

// The server refused the stream (its answer is kept for the report) or closed the connection (-1202).
// The output ends as a lost server does: the caller closes it and the file writes on.
void QTNetworkOutput::fail_by_server(long result) {
    // A server that answers and hangs up at once may be seen hanging up first, by a write: the
    // answer it left unread is what it said.
    if (result == -1202 && client_) result = client_->PollReplies();
    if (result == 0 || result == -1202 || !client_) {
        fail(-1202, "the connection was closed");
        return;
    }
    // The server's words are stored before fail() sets the code, so they are in place once the
    // failure can be seen.
    failure_status_ = client_->LastStatus();
    failure_reason_ = client_->LastReason();
    char what[320];
    std::snprintf(what, sizeof what, "the server answered %d %s", failure_status_, failure_reason_.c_str());
    fail(-1202, what);
}

// Writes out_ to the RTSP socket as far as it goes: 0 when finished or when stopping, -1204 when
// the receiver took nothing for the whole time-out, -1202 when the connection is lost.
// last_progress_us moves with each byte accepted, so a slow receiver is not mistaken for a stalled
// one.
long QTNetworkOutput::flush_interleaved(int64_t* last_progress_us) {
    const int fd = client_ ? client_->Socket() : -1;
    if (fd < 0) return -1202;
    size_t done = 0;
    long result = 0;
    while (done < out_.size()) {
        ssize_t n = ::send(fd, out_.data() + done, out_.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            *last_progress_us = yThread::MicroClock();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int64_t stalled = yThread::MicroClock() - *last_progress_us;
            if (stalled >= int64_t(target_.timeout_ms) * 1000) {
                result = -1204;
                break;
            }
            {
                std::lock_guard<std::mutex> hold(lock_);
                // Stopping ends the wait with 0 and leaves the remainder in out_. During Close
                // this flag is already set, so the last flush sends what the socket takes and
                // gives up at the first full buffer.
                if (stopping_) break;
            }
            pollfd p{fd, POLLOUT, 0};
            // Short waits let the loop notice stopping_ and the time-out while the socket stays
            // full.
            poll(&p, 1, 50);
            continue;
        }
        result = -1202;
        break;
    }
    // Only sent bytes are removed. The rest may begin in the middle of a frame and must go out
    // before anything else, or the server loses the framing.
    out_.erase(0, done);
    return result;
}

// Body of the sender thread. It swaps the whole queue out under the lock and works on it unlocked,
// so pushing threads never wait for a send.
void QTNetworkOutput::run() {
    const bool announced = client_ != nullptr;
    // Half the session time-out in microseconds: with 60 seconds a keep-alive goes out about every
    // 30.
    const int64_t keepalive_us = announced ? int64_t(client_->SessionTimeout()) * 500'000 : 0;
    int64_t next_keepalive = yThread::MicroClock() + keepalive_us;
    int64_t last_progress = yThread::MicroClock();
    std::deque<Queued> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            // The wait ends after 50 ms even without packets, so the server's replies and the
            // keep-alive get their turn while nothing is being encoded.
            signal_.wait_for(hold, std::chrono::milliseconds(50), [&] { return !queue_.empty() || stopping_; });
            if (stopping_) break;
            batch.swap(queue_);
            queued_bytes_ = 0;
        }
        // After a failure the thread keeps emptying the queue until Close stops it.
        if (failure_.load()) {
            for (Queued& q : batch) av_packet_free(&q.packet);
            batch.clear();
            continue;
        }
        for (Queued& q : batch) {
            Stream& s = *streams_[static_cast<size_t>(q.stream)];
            AVStream* st = s.muxer->streams[0];
            if (!failure_.load()) {
                // Each muxer holds a single stream, so the index is 0 whatever number the packet
                // had at the encoder.
                q.packet->stream_index = 0;
                // With nothing left to send the stall clock starts afresh; otherwise an idle
                // stretch would count as the receiver's delay.
                if (out_.empty()) last_progress = yThread::MicroClock();
                av_packet_rescale_ts(q.packet, s.codec_base, st->time_base);
                if (av_write_frame(s.muxer, q.packet) >= 0) sent_.fetch_add(1);
                if (target_.transport == 1 && !out_.empty()) {
                    long result = flush_interleaved(&last_progress);
                    if (result == -1204) fail(result, "the receiver stopped taking data");
                    else if (result != 0) fail_by_server(result);
                }
            }
            av_packet_free(&q.packet);
        }
        batch.clear();
        if (announced && !failure_.load()) {
            long result = client_->PollReplies();
            // The keep-alive shares the connection with the media, so it waits until out_ is empty
            // and cannot land inside a frame that is half sent.
            if (result == 0 && yThread::MicroClock() >= next_keepalive && out_.empty()) {
                result = client_->SendKeepAlive();
                next_keepalive = yThread::MicroClock() + keepalive_us;
            }
            if (result != 0) fail_by_server(result);
        }
    }
    for (Queued& q : batch) av_packet_free(&q.packet);
}

// Stops the thread, ends the muxers, sends what is left and closes the session, in that order. It
// can be called again: each step finds its work already done.
void QTNetworkOutput::Close() {
    yThread* thread;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        // Taking the pointer under the lock makes Push drop packets from now on. The wait for the
        // thread happens outside the lock, because run() needs it to see stopping_.
        thread = thread_;
        thread_ = nullptr;
    }
    if (thread) {
        signal_.notify_all();
        thread->WaitForExit();
        delete thread;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        clear_queue();
    }
    // The muxers end (the sender is gone): what they still send goes out with the rest.
    for (auto& stream : streams_) {
        if (!stream->header) continue;
        // Cleared first so that a further Close does not write a second trailer, which would work
        // on state the first one freed.
        stream->header = false;
        av_write_trailer(stream->muxer);
    }
    if (client_ && target_.transport == 1 && !out_.empty() && !failure_.load()) {
        int64_t progress = yThread::MicroClock();
        flush_interleaved(&progress);
    }
    out_.clear();
    if (client_) {
        // A polite TEARDOWN, with up to a second for its answer, is tried only on a connection
        // that has not failed.
        if (!failure_.load() && client_->Socket() >= 0) client_->Teardown(1000);
        client_->Close();
    }
}

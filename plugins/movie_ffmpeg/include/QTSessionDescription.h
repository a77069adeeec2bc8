// Where a streaming output goes (QTNetworkTarget, checked from its output record) and the session
// description (SDP) of its RTP streams (QTSessionDescription, through FFmpeg's av_sdp_create).
//
// Transports: 1 RTSP announce, RTP interleaved on the RTSP connection; 2 RTSP announce, RTP over
// UDP to the server's ports; 3 unicast RTP to 'mURL' at 'mVdP' / 'mAdP'; 4 multicast RTP to the
// groups 'mVMA' / 'mAMA' with TTL 'mAMT'. RTCP goes to the port after each RTP port.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foOutputAccessor.h"

extern "C" {
struct AVFormatContext;
}

class yRecord;

// Longest RTSP URL we send or refer to.
inline constexpr size_t kQTMaxURLLength = 4096;

struct QTNetworkTarget {
    int transport = 0;
    // 1/2: the RTSP server's host (no brackets) and port; the URL "rtsp://host[:port]/path".
    std::string host;
    int rtsp_port = 554;
    std::string url;
    // 1/2: credentials, wiped when the target goes.
    std::string user, password;
    int timeout_ms = 10000;
    // 3/4: destination of each stream kind (3: the host of 'mURL' for both).
    std::string video_address, audio_address;
    int video_port = 5434, audio_port = 5432;
    int ttl = 15;

    QTNetworkTarget() = default;
    QTNetworkTarget(const QTNetworkTarget&) = default;
    QTNetworkTarget& operator=(const QTNetworkTarget&) = default;
    ~QTNetworkTarget();
    void Wipe();

    // Reads and checks a streaming output. 0, or -1107 for a setting that cannot be used (the
    // reason in *why when given): an 'mURL' with user information or of another scheme than
    // rtsp, a URL over 4 KiB or with control characters, a transport outside 1-4, ports outside
    // 1-65534 (RTCP takes the next), video and audio port pairs that overlap on one address, groups
    // outside 224.0.0.0/4 (or in 224.0.0.0/24) or ff00::/8, a TTL outside 0-255.
    static long FromOutput(const foOutputAccessor& output, QTNetworkTarget& out, std::string* why = nullptr);

    // "rtsp://" + the 'mURL' (its own "rtsp://" not doubled, slashes between parts single) + "/" +
    // location. 0, or -1107 for user information, another scheme, controls or a URL over 4 KiB.
    static long StreamURL(const char* url, const char* location, std::string& out);
};

// The session description text of RTP muxers (one per stream, "rtp" format, header written).
class QTSessionDescription {
public:
    // For transports 1/2 (announce): one description of all streams, ports 0 and a control
    // "streamid=N" each, the connection address of the server. For 3/4: each muxer's own address
    // and port (its url "rtp://addr:port[?ttl=N]"). title: the annotation 'mMTi' (controls
    // removed, at most 255 bytes), or none. 0, or -1 when FFmpeg cannot describe a stream.
    static long Make(const std::vector<AVFormatContext*>& muxers, bool announce, const std::string& server_host,
                     const char* title, std::string& out);
    // Text with control characters removed and cut at max bytes (a whole UTF-8 sequence).
    static std::string Clean(const char* text, size_t max);
};

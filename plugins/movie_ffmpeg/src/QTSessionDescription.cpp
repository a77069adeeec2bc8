/*
 * Turns output settings into a checked network destination, and muxers into the SDP text that
 * describes their streams. FromOutput branches on the transport: 1 and 2 lead to an RTSP server
 * URL with credentials, 3 to a single address for video and audio, 4 to multicast groups; 3 and 4
 * then share the port checks. Its refusals return -1107, with a reason if the caller passes a
 * string for it. Make is separate from that path and takes the server host as a plain argument.
 */
#include "QTSessionDescription.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

long refuse(std::string* why, const char* text) {
    if (why) *why = text;
    return -1107;
}

bool has_controls(const std::string& text) {
    // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative and
    // pass for values below 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// "host", "host:port", "[v6]" or "[v6]:port" -> host and port (-1 when none). False when malformed.
bool split_authority(const std::string& authority, std::string& host, int& port) {
    port = -1;
    std::string rest;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
    } else {
        // Cutting at the first colon means an IPv6 address without brackets is refused: a::1
        // leaves ::1 as the rest, and its second character is no digit.
        size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) rest = authority.substr(colon);
    }
    if (host.empty()) return false;
    if (!rest.empty()) {
        // At most a colon and five digits get through, so atoi cannot overflow before the range
        // check.
        if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
        for (size_t i = 1; i < rest.size(); ++i)
            if (rest[i] < '0' || rest[i] > '9') return false;
        port = std::atoi(rest.c_str() + 1);
        if (port < 1 || port > 65535) return false;
    }
    return true;
}

bool ipv4_multicast(const std::string& address, bool* link_local) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    uint32_t v = ntohl(a.s_addr);
    *link_local = (v & 0xFFFFFF00u) == 0xE0000000u;
    return (v & 0xF0000000u) == 0xE0000000u;
}

bool ipv6_multicast(const std::string& address) {
    in6_addr a{};
    return inet_pton(AF_INET6, address.c_str(), &a) == 1 && a.s6_addr[0] == 0xff;
}

bool port_ok(int port) { return port >= 1 && port <= 65534; }

}  // namespace

QTNetworkTarget::~QTNetworkTarget() { Wipe(); }

void QTNetworkTarget::Wipe() {
    // A compiler may drop a plain memset on memory that is not read again, but not explicit_bzero.
    // It has to run before clear, which sets the size to 0.
    if (!password.empty()) explicit_bzero(&password[0], password.size());
    password.clear();
}

long QTNetworkTarget::StreamURL(const char* url, const char* location, std::string& out) {
    std::string base = url ? url : "";
    if (base.size() >= 7 && strncasecmp(base.c_str(), "rtsp://", 7) == 0) base.erase(0, 7);
    else if (base.find("://") != std::string::npos) return -1107;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string loc = location ? location : "";
    size_t lead = loc.find_first_not_of('/');
    loc = lead == std::string::npos ? std::string() : loc.substr(lead);
    std::string authority = base.substr(0, base.find('/'));
    // Only the part before the first slash is tested, so an @ in the path is allowed.
    if (authority.empty() || authority.find('@') != std::string::npos) return -1107;
    out = "rtsp://" + base;
    if (!loc.empty()) out += "/" + loc;
    // out is already assigned at this point, so after a failure it may hold the refused text.
    if (out.size() > kQTMaxURLLength || has_controls(out) || out.find(' ') != std::string::npos) return -1107;
    return 0;
}

long QTNetworkTarget::FromOutput(const foOutputAccessor& output, QTNetworkTarget& out, std::string* why) {
    // Starting from a fresh target keeps fields of an earlier use from carrying over.
    out = QTNetworkTarget();
    out.transport = output.StreamingTransport();
    const int32_t timeout = output.MilliTimeout();
    out.timeout_ms = timeout > 0 ? timeout : 10000;
    const char* url = output.URL();
    switch (out.transport) {
        case 1:
        case 2: {
            if (StreamURL(url, output.LocationOnServer(), out.url) != 0)
                return refuse(why, "the URL must be an rtsp:// address without user information");
            std::string rest = out.url.substr(7);
            if (!split_authority(rest.substr(0, rest.find('/')), out.host, out.rtsp_port))
                return refuse(why, "the server address cannot be read");
            // 554 is the standard RTSP port.
            if (out.rtsp_port < 0) out.rtsp_port = 554;
            if (output.Username()) out.user = output.Username();
            if (output.Password()) out.password = output.Password();
            // Basic authentication joins name and password with a colon, so a colon in the name
            // would shift the split.
            if (has_controls(out.user) || out.user.find(':') != std::string::npos || out.user.size() > 255)
                return refuse(why, "the user name cannot be sent");
            // RTSP agrees its media ports with the server during session setup, so the data port
            // checks below do not apply.
            return 0;
        }
        case 3: {
            std::string address = url ? url : "";
            if (address.find("://") != std::string::npos || address.find('@') != std::string::npos)
                return refuse(why, "the destination must be a plain address");
            int port = -1;
            in6_addr v6{};
            // A bare IPv6 literal is tried first because split_authority would cut it at a colon.
            // Otherwise a host name, an IPv4 address or a bracketed IPv6 address will do, but
            // without a port, since the ports are read from their own settings below.
            if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) out.video_address = address;
            else if (!split_authority(address, out.video_address, port) || port >= 0 || has_controls(address) ||
                     address.find('/') != std::string::npos)
                return refuse(why, "the destination address cannot be read");
            out.audio_address = out.video_address;
            break;
        }
        case 4: {
            out.video_address = output.MulticastVideoAddress() ? output.MulticastVideoAddress() : "";
            out.audio_address = output.MulticastAudioAddress() ? output.MulticastAudioAddress() : "";
            for (const std::string* group : {&out.video_address, &out.audio_address}) {
                bool link_local = false;
                // A missing group address is an empty string here; it parses as neither family and
                // is refused.
                if (ipv4_multicast(*group, &link_local)) {
                    if (link_local) return refuse(why, "224.0.0.0/24 is kept for the local network's own use");
                } else if (!ipv6_multicast(*group)) {
                    return refuse(why, "a group must be a multicast address");
                }
            }
            out.ttl = output.MulticastTTL();
            if (out.ttl < 0 || out.ttl > 255) return refuse(why, "the TTL must be 0 to 255");
            break;
        }
        default:
            return refuse(why, "unknown transport");
    }
    out.video_port = output.VideoDataPort();
    out.audio_port = output.AudioDataPort();
    if (!port_ok(out.video_port) || !port_ok(out.audio_port))
        return refuse(why, "ports must be 1 to 65534 (RTCP takes the next)");
    // Each stream takes its port and the next one. On one address 5004 and 5005 collide at 5005,
    // while 5004 and 5006 fit.
    if (out.video_address == out.audio_address && std::abs(out.video_port - out.audio_port) < 2)
        return refuse(why, "the video and audio port pairs overlap");
    return 0;
}

std::string QTSessionDescription::Clean(const char* text, size_t max) {
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f) continue;
        out += static_cast<char>(c);
    }
    if (out.size() > max) {
        // out[cut] is the first byte to be dropped; while it is a UTF-8 continuation byte, the cut
        // would split a character. With max 3, the bytes 61 62 C3 A9 move the cut from 3 to 2 and
        // leave 61 62.
        size_t cut = max;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

long QTSessionDescription::Make(const std::vector<AVFormatContext*>& muxers, bool announce,
                                const std::string& server_host, const char* title, std::string& out) {
    out.clear();
    if (muxers.empty()) return -1;
    const std::string name = Clean(title, 255);
    std::vector<char> buffer(64 * 1024);
    int result;
    if (announce) {
        // One context holding every stream: ports 0 and a control per stream, the server's address.
        AVFormatContext* all = avformat_alloc_context();
        if (!all) return -1;
        bool ok = true;
        for (AVFormatContext* muxer : muxers) {
            AVStream* st = avformat_new_stream(all, nullptr);
            // Each muxer must already have a stream, and only its first is described. A failure
            // just clears ok and the loop goes on, so the context is freed in one place.
            if (!st || avcodec_parameters_copy(st->codecpar, muxer->streams[0]->codecpar) < 0) ok = false;
            if (st) st->time_base = muxer->streams[0]->time_base;
        }
        // split_authority strips the brackets from an IPv6 host, and the URL needs them back.
        std::string host = server_host.find(':') != std::string::npos ? "[" + server_host + "]" : server_host;
        all->url = av_strdup(("rtsp://" + host).c_str());
        if (!name.empty()) av_dict_set(&all->metadata, "title", name.c_str(), 0);
        result = ok ? av_sdp_create(&all, 1, buffer.data(), static_cast<int>(buffer.size())) : -1;
        avformat_free_context(all);
    } else {
        std::vector<AVFormatContext*> list(muxers);
        AVDictionary* saved = nullptr;
        // av_sdp_create takes the session name from the first context's title, so the caller's
        // muxer is changed for this one call. The copy is made beforehand to undo that.
        av_dict_copy(&saved, list[0]->metadata, 0);
        if (!name.empty()) av_dict_set(&list[0]->metadata, "title", name.c_str(), 0);
        result = av_sdp_create(list.data(), static_cast<int>(list.size()), buffer.data(),
                               static_cast<int>(buffer.size()));
        // The changed dictionary is freed before the copy takes its place. The muxer then owns
        // saved, so it must not be freed here.
        av_dict_free(&list[0]->metadata);
        list[0]->metadata = saved;
    }
    if (result < 0) return -1;
    out = buffer.data();
    return out.empty() ? -1 : 0;
}

// RTSP replies from a hostile server, as the broadcast's control connection takes them: the bytes
// arrive in pieces (the first byte picks the piece size), replies are taken one after another
// with interleaved frames between them; every limit must hold and nothing may overrun or hang.
// Seeds: fuzz/corpus/qtmovie_rtspreply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QTRTSPClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size -= 1;
    QTRTSPReplyParser parser;
    size_t taken = 0;
    int replies = 0;
    while (taken < size && replies < 1000) {
        const size_t n = size - taken < piece ? size - taken : piece;
        QTRTSPReplyParser::Result state = parser.Feed(bytes + taken, n);
        taken += n;
        while (state == QTRTSPReplyParser::kDone) {
            const QTRTSPReply& reply = parser.Reply();
            if (reply.status < 100 || reply.status > 599 || reply.reason.size() > 255 ||
                reply.headers.size() > QTRTSPReplyParser::kMaxHeaders || reply.body.size() > QTRTSPReplyParser::kMaxBody)
                __builtin_trap();
            (void)QTRTSPClient::StatusCode(reply.status);
            (void)reply.Header("WWW-Authenticate");
            ++replies;
            parser.Next();
            state = parser.Resume();
        }
        if (state == QTRTSPReplyParser::kError) break;
        if (parser.Held() > QTRTSPReplyParser::kMaxHead + QTRTSPReplyParser::kMaxBody + 65536 + 4) __builtin_trap();
    }
    return 0;
}

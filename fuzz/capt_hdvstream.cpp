// The live HDV path on hostile transport streams: the input is cut into runs (two length bytes
// each, in units of 4 bytes, so whole runs of 64 packets occur), pulled by caHDVDemux as a camera
// hands them out; pictures decoded by mpeg2video and scaled, sound decoded.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "caAVDecoder.h"
#include "caHDVDemux.h"

namespace {

struct Runs {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    static int Read(void* self_ptr, const uint8_t** out, size_t* n) {
        auto* self = static_cast<Runs*>(self_ptr);
        if (self->at + 2 > self->size) return -1;
        size_t len = ((size_t)self->data[self->at] << 8 | self->data[self->at + 1]) * 4;
        self->at += 2;
        if (len > self->size - self->at) len = self->size - self->at;
        *out = self->data + self->at;
        *n = len;
        self->at += len;
        return 1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static caAVDecoder* decoder = [] {
        auto* d = new caAVDecoder;
        d->Open(caAVDecoder::kMPEG2, 0);
        return d;
    }();
    Runs runs{data, size};
    caHDVDemux demux(&Runs::Read, &runs);
    std::vector<uint8_t> bgra(160 * 90 * 4);
    for (int guard = 0; guard < 10000; ++guard) {
        caHDVPacket p;
        const long r = demux.Next(p);
        if (r == 0) break;
        if (r < 0 || !p.isVideo) continue;
        int w = 0, h = 0;
        if (decoder->Decode(p.video, p.videoBytes, p.time, w, h) == 0) decoder->ToBGRA(bgra.data(), 160 * 4, 160, 90);
    }
    return 0;
}

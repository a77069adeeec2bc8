// The live DV path on hostile frames: the input is cut into frames (two length bytes each, the
// first frame seeded from a real size when the input is long enough), each split by caDVDemux and
// its picture decoded at half size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "caAVDecoder.h"
#include "caDVDemux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static caAVDecoder* decoder = [] {
        auto* d = new caAVDecoder;
        d->Open(caAVDecoder::kDV, 1);
        return d;
    }();
    caDVDemux demux;
    std::vector<uint8_t> bgra(360 * 288 * 4);
    size_t at = 0;
    while (at + 2 <= size) {
        size_t n = (size_t)data[at] << 8 | data[at + 1];
        at += 2;
        // Lengths are scaled so that whole 120,000- and 144,000-byte frames can occur.
        n *= 8;
        if (n > size - at) n = size - at;
        caDVFrame f;
        if (demux.Push(data + at, n, f) == 0) {
            int w = 0, h = 0;
            if (decoder->Decode(f.video, f.videoBytes, w, h) == 0) decoder->ToBGRA(bgra.data(), 360 * 4, 360, 240);
        }
        at += n;
    }
    return 0;
}

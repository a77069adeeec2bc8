// Opening and reading a movie from arbitrary bytes: every track is read a little, seeked and read
// again; it must fail cleanly, never overrun, over-allocate or hang.
// Seeds: fuzz/qtmovie_seeds.sh DIR writes small movies of each kind the tests use into DIR.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QTInput.h"
#include "QTReadMovie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    foMovie* movie = nullptr;
    if (QTReadMovie::OpenInput(QTInput::FromMemory(data, size), &movie) != 0) return 0;
    static std::vector<uint8_t> buffer(64 * 48 * 4 + 8192);
    for (long i = 0; i < movie->TrackCount() && i < 4; ++i) {
        foStream* stream = nullptr;
        if (movie->CreateReadStream(i, &stream) != 0) continue;
        // Small output formats keep each run short.
        foMediaRecord format(stream->TrackFormat()->Type());
        format.SetWidth(64);
        format.SetHeight(48);
        format.SetSampleRate(8000);
        format.SetChannels(1);
        stream->SetFormat(format);
        unsigned long got = 0;
        for (int n = 0; n < 6; ++n)
            if (stream->ReadSample(buffer.data(), buffer.size(), &got, 0) != 0) break;
        stream->SeekToTime(stream->Duration() / 2);
        stream->ReadSample(buffer.data(), buffer.size(), &got, 0);
        stream->SeekToTime(0);
        stream->ReadSample(buffer.data(), buffer.size(), &got, 0);
        stream->Release();
    }
    movie->Release();
    return 0;
}

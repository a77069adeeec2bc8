// Opening and reading a movie from arbitrary bytes, as a file by its path (so the retry of a
// recording cut inside a fragment, the box walk and the cut are reached): every track is read a
// little, seeked and read again; it must fail cleanly, never overrun, over-allocate or hang.
// Seeds: fuzz/corpus/qtmovie_openread (made by fuzz/qtmovie_seeds.sh DIR).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "QTReadMovie.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = FuzzFolder("qtmovie_openread") + "/movie.mov";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzWriteFile(g_path, data, size);
    foMovie* movie = nullptr;
    if (QTReadMovie::Open(g_path.c_str(), &movie) != 0) return 0;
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

// Opening a document of still pictures: N assets that name one 1920 x 1080 PNG added to an asset
// manager as a document's load adds them (each asset makes its picture renderer), against the open
// of one such asset. Counters: the heap the open leaves in use (MB), the ratios of heap and time to
// the one-still open and what each further asset adds. Goal: within 1.2x of one still plus the
// icons (made later, on top of this); the decoded picture is held once, whatever N.
// Every open starts cold: the picture store's idle cache is emptied between rounds.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "TestFolder.h"
#include "grPicture.h"
#include "kaAssetManager.h"
#include "nePictureStore.h"
#include "neRendererFactory.h"
#include "yRecord.h"

namespace {

size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A 1920 x 1080 picture of gradients (so that it does not compress to nothing).
struct StillFile {
    TestFolder dir;
    std::string path = dir.File("still.png");
    StillFile() {
        grPicture p;
        void* bits = nullptr;
        long stride = 0;
        if (p.Create(1920, 1080, 0, nullptr) != 0 || p.LockPixels(&bits, &stride) != 0) return;
        for (long y = 0; y < 1080; ++y)
            for (long x = 0; x < 1920; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) + y * stride)[x] =
                    0xFF000000u | uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 | uint32_t((x + y) & 255);
        p.UnlockPixels();
        p.WriteToFile(path.c_str());
    }
};

StillFile& still() {
    static StillFile file;
    return file;
}

struct OpenResult {
    double seconds = 0;
    size_t heap = 0;
};

// One cold open of n still assets; what it leaves in use is measured before the manager goes.
OpenResult open_stills(long n) {
    nePictureStore::Shared().SetIdleBudget(0);
    nePictureStore::Shared().SetIdleBudget(nePictureStore::kDefaultIdleBudget);
    OpenResult r;
    neRendererFactory factory;
    auto assets = std::make_unique<kaAssetManager>(&factory);
    const size_t before = heap_in_use();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
        yRecord d("asset");
        d.SetInt32('medt', 1);
        d.SetCString('type', "movie");
        d.SetCString('url.', still().path.c_str());
        d.SetCString('name', ("Still " + std::to_string(i)).c_str());
        long id = 0;
        if (assets->InsertAsset(d, &id) != 0) return {};
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t after = heap_in_use();
    r.heap = after > before ? after - before : 0;
    return r;
}

// The one-still open, best of five.
const OpenResult& one_still() {
    static const OpenResult best = [] {
        OpenResult b{1e9, SIZE_MAX};
        for (int i = 0; i < 5; ++i) {
            const OpenResult r = open_stills(1);
            b.seconds = std::min(b.seconds, r.seconds);
            b.heap = std::min(b.heap, r.heap);
        }
        return b;
    }();
    return best;
}

void BM_OpenStills(benchmark::State& state) {
    const long n = state.range(0);
    const OpenResult& one = one_still();
    if (one.heap == 0) {
        state.SkipWithError("the still did not open");
        return;
    }
    double seconds = 0;
    size_t heap = 0;
    for (auto _ : state) {
        const OpenResult r = open_stills(n);
        if (r.heap == 0) {
            state.SkipWithError("the stills did not open");
            return;
        }
        seconds += r.seconds;
        heap = std::max(heap, r.heap);
    }
    const double mean = seconds / double(state.iterations());
    state.counters["heap_MB"] = double(heap) / 1048576.0;
    state.counters["heap_vs_one"] = double(heap) / double(one.heap);
    // What each further asset adds (its records and renderer, no picture).
    state.counters["extra_KB_per_asset"] = n > 1 ? (double(heap) - double(one.heap)) / double(n - 1) / 1024.0 : 0.0;
    state.counters["time_vs_one"] = mean / one.seconds;
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_OpenStills)->Arg(1)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

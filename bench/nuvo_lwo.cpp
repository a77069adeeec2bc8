// Reading a generated LightWave object of 100,000 polygons (goal: under 200 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "../scene3d/tests/lwo_write.h"
#include "lwObject.h"

// Times parsing one generated object from a file and from memory. Both routes build the bytes
// before the timed loop and free each parsed object inside it, so freeing counts too. The file's
// name carries the process id, which keeps concurrent runs apart.
static void BM_ReadObject100kPolygons(benchmark::State& state) {
    std::vector<uint8_t> bytes = lwo_write::write_lwo2(lwo_write::grid(100000));
    std::string path = "/tmp/nuvo_bench_" + std::to_string(getpid()) + ".lwo";
    lwo_write::save(path, bytes);
    for (auto _ : state) {
        object_file* o = read_object_file(path.c_str(), nullptr, nullptr);
        if (!o || o->layer->polygon.count != 100000) state.SkipWithError("read failed");
        free_object_file(o);
    }
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadObject100kPolygons)->Unit(benchmark::kMillisecond);

// Reports time without a byte rate, and checks for a null result but not the polygon count.
static void BM_ReadObjectMemory100kPolygons(benchmark::State& state) {
    std::vector<uint8_t> bytes = lwo_write::write_lwo2(lwo_write::grid(100000));
    for (auto _ : state) {
        object_file* o = read_object_memory(bytes.data(), bytes.size(), nullptr, nullptr);
        if (!o) state.SkipWithError("read failed");
        free_object_file(o);
    }
}
BENCHMARK(BM_ReadObjectMemory100kPolygons)->Unit(benchmark::kMillisecond);

// Loading and filtering a generated 2 MB GUI description, beside the foundation's XML reader parsing
// the same bytes alone (the baseline). Goal: Load within 1.5x of the baseline.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "uPhoenix.h"
#include "uUrv.h"
#include "yRecord.h"
#include "yString.h"
#include "yXML.h"

namespace {

// Windows, view trees and menus, a tenth of them filtered away, until the text reaches 2 MB.
const std::string& description() {
    // The lambda runs once, on the first call; both benchmarks then share the same text, and
    // building it is never timed.
    static const std::string text = [] {
        std::string s = "<app menu_bar=\"main_menu\" keymap=\"main_keys\">\n<gui>\n";
        // The size is tested before each tree, so the last one is written whole and may carry the
        // text past the limit of 2,097,152 - 64 = 2,097,088 bytes.
        for (int i = 0; s.size() < (2u << 20) - 64; ++i) {
            // Trees 0, 10, 20 get only_for_os and trees 5, 15, 25 get remove_for_os; the other
            // eight in ten carry no filter.
            const char* filter = i % 10 == 0 ? " only_for_os=\"win\"" : i % 10 == 5 ? " remove_for_os=\"release\"" : "";
            s += "<uView name=\"tree" + std::to_string(i) + "\"" + filter + " direction=\"v\" gap=\"4\">\n";
            for (int j = 0; j < 6; ++j)
                s += "\t<uButton name=\"b" + std::to_string(j) + "\" command=\"cmd_" + std::to_string(j) +
                     "\" pin=\"lt\" width=\"80\" height=\"24\" tip=\"tip_" + std::to_string(j) + "\" />\n";
            s += "</uView>\n";
        }
        s += "</gui>\n</app>\n";
        return s;
    }();
    return text;
}

std::string description_file() {
    static const std::string path = [] {
        // A writable array, since mkstemp replaces the X's in place with the name it chose.
        char name[] = "/tmp/urvo_bench_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) std::abort();
        const std::string& text = description();
        // A short write aborts too, as a cut-off file would no longer match the text the baseline
        // parses.
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
        close(fd);
        std::atexit([] { unlink(description_file().c_str()); });
        return std::string(name);
    }();
    return path;
}

void XMLParseBaseline(benchmark::State& state) {
    uUrv::RegisterVocabulary();
    const std::string& text = description();
    for (auto _ : state) {
        // A new root per iteration keeps children from piling up, and puts its destruction inside
        // the timed part.
        yRecord root;
        if (yXML::ParseBuffer(yXML::kAttributes | yXML::kText | yXML::kTrimText, &root, text.data(),
                              static_cast<long>(text.size())) != 0)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root.ChildCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(XMLParseBaseline)->Unit(benchmark::kMillisecond);

void PhoenixLoadAndFilter(benchmark::State& state) {
    uPhoenix store;
    yString path(description_file().c_str());
    for (auto _ : state) {
        if (store.Load(path, "corvane") != 0) state.SkipWithError("load failed");
        // Timed along with Load, much as the baseline's time includes destroying its root.
        store.MakeTreesEmpty();
    }
    // Uses the same byte count as XMLParseBaseline, so the ratio of the two rates is the ratio of
    // the times.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(description().size()));
}
BENCHMARK(PhoenixLoadAndFilter)->Unit(benchmark::kMillisecond);

}  // namespace

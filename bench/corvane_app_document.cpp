// Opening and saving documents of 1,000, 10,000 and 100,000 shots (each with two assets: its movie
// file and its shot asset), with cheap test renderers (a format only, made without opening
// anything): the whole read into a fresh document (parse, assets, shots bound back to their
// tracks) against expat's raw parse of the same bytes, and the save of the opened document into
// memory. Goals: 1,000 shots open under 200 ms; every step linear, so 100,000 shots cost at most
// 120 times 1,000 (items_per_second of the sizes within 20 % of each other).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../app/tests/DocumentWriter.h"
#include "ExpatBaseline.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "neRenderer.h"
#include "neRendererFactory.h"
#include "yMemoryStream.h"

namespace {

class FormatRenderer : public neRenderer {
public:
    explicit FormatRenderer(int32_t type) : neRenderer('Hbfm'), type_(type) {
        format_.SetType(type);
        if (type == kfoVideo) {
            format_.SetWidth(1280);
            format_.SetHeight(720);
        }
    }
    neRenderer* Duplicate() override { return new FormatRenderer(type_); }

private:
    int32_t type_;
};

// A video and an audio track for every "movie".
class MovieMold : public neXIFactoryMold, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long CreateRenderer(const yRecord& s, std::vector<neRenderer*>* list, neBufferGroup*, const yRecord*, bool* taken,
                        void*) override {
        if (std::string(s.AsCString('type', "")) != "movie") return -1;
        if (taken) *taken = true;
        list->push_back(new FormatRenderer(kfoVideo));
        list->push_back(new FormatRenderer(kfoAudio));
        return 0;
    }
    void ResetTypeEnumeration() override {}
    long NextRendererType(yRecord&) override { return -1; }
};

struct Stage {
    explicit Stage(long shots) {
        mold = new MovieMold();
        factory.InstallRenderer(mold);
        crvd_write::Document d;
        for (long i = 0; i < shots; ++i)
            crvd_write::AddMediaShot(d, "clip" + std::to_string(i), "/media/clip" + std::to_string(i) + ".mov",
                                     "Clip " + std::to_string(i));
        // Through a document once, so that the bytes are what the program writes.
        auto doc = Document();
        yMemoryStream in;
        std::string text = crvd_write::Write(d);
        in.SetReadOnlyBuffer(text.data(), text.size());
        if (doc->LoadStream(in, false, nullptr) != 0) std::abort();
        bytes = Save(*doc);
    }
    ~Stage() { mold->Release(); }
    std::unique_ptr<kaDocument> Document() {
        auto doc = std::make_unique<kaDocument>();
        doc->Init(nullptr, &factory, 1.5f);
        return doc;
    }
    static std::string Save(kaDocument& doc) {
        yMemoryStream out;
        if (doc.SaveToStream(out) != 0) std::abort();
        return crvd_write::Bytes(out);
    }

    neRendererFactory factory;
    MovieMold* mold;
    std::string bytes;
};

// One stage per size, made on first use.
Stage& stage(long shots) {
    static std::map<long, std::unique_ptr<Stage>> stages;
    auto& s = stages[shots];
    if (!s) s = std::make_unique<Stage>(shots);
    return *s;
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
}

void BM_ExpatParseOnlyDocument(benchmark::State& state) {
    const std::string& text = stage(state.range(0)).bytes;
    for (auto _ : state)
        if (!ExpatParseOnly(text)) state.SkipWithError("parse");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExpatParseOnlyDocument)->Apply(sizes);

void BM_OpenDocument(benchmark::State& state) {
    Stage& s = stage(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = s.Document();
        std::string copy = s.bytes;
        yMemoryStream in;
        in.SetReadOnlyBuffer(copy.data(), copy.size());
        state.ResumeTiming();
        if (doc->LoadStream(in, false, nullptr) != 0) state.SkipWithError("load");
        state.PauseTiming();   // closing the document is not part of opening it
        doc.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenDocument)->Apply(sizes);

void BM_SaveDocument(benchmark::State& state) {
    Stage& s = stage(state.range(0));
    auto doc = s.Document();
    yMemoryStream in;
    std::string copy = s.bytes;
    in.SetReadOnlyBuffer(copy.data(), copy.size());
    if (doc->LoadStream(in, false, nullptr) != 0) {
        state.SkipWithError("load");
        return;
    }
    // One stream for every save, emptied each time: its blocks are written over, so the figure is
    // the document's work rather than the kernel's first touch of a fresh buffer of the file's size.
    // One save before the timing makes the blocks: the largest document is timed once or twice.
    yMemoryStream out(1 << 16);
    if (doc->SaveToStream(out) != 0) {
        state.SkipWithError("save");
        return;
    }
    for (auto _ : state) {
        out.Rewind();
        out.Truncate();
        if (doc->SaveToStream(out) != 0) state.SkipWithError("save");
        benchmark::DoNotOptimize(out.Position());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveDocument)->Apply(sizes);

}  // namespace

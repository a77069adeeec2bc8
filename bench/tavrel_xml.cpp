// XML reading and writing rates over a generated 5 MB document: expat's own parse rate of the
// bytes (no-op handlers) next to the parse-and-build rate of yXML, and the writer's rate.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <string>

#include "yBuffer.h"
#include "yMemoryStream.h"
#include "yRecord.h"
#include "yXML.h"

namespace {

// Shots with typed attributes, nested layers and some mixed text, until the text passes 5 MB.
const std::string& document_text() {
    static std::string text = [] {
        yRecord doc("document");
        doc.SetInt32("version", 4);
        yRecord* shots = new yRecord("shots");
        doc.AddChild(shots);
        std::string out;
        for (int i = 0; i < 20000; ++i) {
            yRecord* shot = new yRecord("shot");
            char name[32];
            std::snprintf(name, sizeof name, "shot_%d", i);
            shot->SetCString("name", name);
            shot->SetInt32("layer", i % 5);
            shot->SetFloat("scale", 1.25f + static_cast<float>(i % 7));
            shot->SetRect("frame", yRect(0, 0, 640 + i % 3, 480));
            shot->SetCString("path", "/media/some folder/clip & more.mov");
            for (int k = 0; k < 2; ++k) {
                yRecord* layer = new yRecord("layer");
                layer->SetInt32("kind", k);
                layer->SetPoint("position", yPoint{k * 10, i % 100});
                shot->AddChild(layer);
            }
            yRecord* note = new yRecord("note");
            yXML::AddTextChild(*note, "Tom & Jerry <live> at 8", -1);
            shot->AddChild(note);
            shots->AddChild(shot);
        }
        yBuffer b;
        yXML::RecordToBuffer(&b, doc, 15, false, true);
        out.assign(static_cast<const char*>(b.Data()), b.Size());
        return out;
    }();
    return text;
}

void XMLCALL no_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL no_end(void*, const XML_Char*) {}
void XMLCALL no_text(void*, const XML_Char*, int) {}

void BM_ExpatParseOnly(benchmark::State& state) {
    const std::string& text = document_text();
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetElementHandler(p, no_start, no_end);
        XML_SetCharacterDataHandler(p, no_text);
        if (XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) state.SkipWithError("parse");
        XML_ParserFree(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpatParseOnly)->Unit(benchmark::kMillisecond);

void BM_ParseAndBuild(benchmark::State& state) {
    const std::string& text = document_text();
    for (auto _ : state) {
        auto* r = new yRecord;
        if (yXML::ParseBuffer(11, r, text.data(), static_cast<long>(text.size())) != 0) state.SkipWithError("parse");
        benchmark::DoNotOptimize(r->ChildCount());
        state.PauseTiming();  // the tree's deletion is not part of the figure
        delete r;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndBuild)->Unit(benchmark::kMillisecond);

void BM_Write(benchmark::State& state) {
    const std::string& text = document_text();
    yRecord r;
    yXML::ParseBuffer(11, &r, text.data(), static_cast<long>(text.size()));
    uint64_t bytes = 0;
    for (auto _ : state) {
        yMemoryStream s(65536);
        if (yXML::WriteStream(15, &r, &s, "\n", 0) != 0) state.SkipWithError("write");
        bytes += s.Position();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

}  // namespace

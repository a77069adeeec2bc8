// XML reading and writing rates over two generated documents (argument 0: 5 MB of shots with
// nested layers and text; 1: a show of 1,000 shots, each with five layers, their channels and
// sources and a title): expat's own parse rate of the bytes (no-op handlers) next to the
// parse-and-build rate of yXML, the writer's rate, and the time to open the show from a file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ExpatBaseline.h"
#include "yBuffer.h"
#include "yMemoryStream.h"
#include "yRecord.h"
#include "yXML.h"

namespace {

// Shots with typed attributes, nested layers and some mixed text, until the text passes 5 MB.
const std::string& document_text() {
    // Built on the first call and kept until the program ends, so the generating cost is paid once
    // and callers can hold the returned reference.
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
            // The remainders make the values vary from shot to shot yet stay the same on every
            // run. Shot 7 gets layer 2, scale 1.25 and 641 as the third frame value.
            shot->SetInt32("layer", i % 5);
            shot->SetFloat("scale", 1.25f + static_cast<float>(i % 7));
            shot->SetRect("frame", yRect(0, 0, 640 + i % 3, 480));
            // The ampersand here and the angle brackets in the note below are markup characters in
            // XML, so the text exercises escaping as well as plain copying.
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
        // Copies by pointer and length while b is still alive; the buffer needs no terminating
        // zero.
        out.assign(static_cast<const char*>(b.Data()), b.Size());
        return out;
    }();
    return text;
}

// A show of 1,000 shots: every shot has a layer of each of the five kinds with its channels and
// source, and a title with its text.
const std::string& show_text() {
    static std::string text = [] {
        static const char* const kLayers[] = {"audio", "underlay", "normal", "overlay", "titles"};
        yRecord doc("document");
        doc.SetInt32("version", 4);
        doc.SetCString("name", "Evening show");
        doc.SetInt32("width", 1920);
        doc.SetInt32("height", 1080);
        doc.SetDouble("frame_rate", 29.97);
        yRecord* shots = new yRecord("shots");
        doc.AddChild(shots);
        for (int i = 0; i < 1000; ++i) {
            // Scratch space for the formatted strings of one shot. Inside this loop the name text
            // means this array and hides the static string being initialised.
            char text[96];
            yRecord* shot = new yRecord("shot");
            std::snprintf(text, sizeof text, "Shot %04d", i);
            shot->SetCString("name", text);
            // The first number is i in hex, which makes each value distinct. For i = 10, i * 7919
            // is 79190, so the result is 5f0c000a-1d2e-4b7a-9c11-000000013556.
            std::snprintf(text, sizeof text, "5f0c%04x-1d2e-4b7a-9c11-%012x", i, i * 7919);
            shot->SetCString("uuid", text);
            shot->SetInt32("duration", 3000 + i % 900);
            shot->SetColor("label_color", yColor(i % 255, 128, 64, 255));
            // True for shots 0, 3, 6 and so on.
            shot->SetBool("loop", i % 3 == 0);
            shot->SetInt32("transition", i % 4);
            for (int l = 0; l < 5; ++l) {
                yRecord* layer = new yRecord("layer");
                layer->SetCString("kind", kLayers[l]);
                layer->SetInt32("index", l);
                // Steps through 1.0, 0.875 and 0.75, then starts again, so layers 3 and 4 get 1.0
                // and 0.875.
                layer->SetFloat("opacity", 1.0f - 0.125f * static_cast<float>(l % 3));
                // Each layer is a little smaller than the one before: layer 0 uses 1920 and 1080,
                // layer 4 uses 1856 and 1044.
                layer->SetRect("frame", yRect(0, 0, 1920 - l * 16, 1080 - l * 9));
                layer->SetPoint("position", yPoint{l * 10, i % 100});
                layer->SetBool("enabled", true);
                // The pair differs in number, volume and pan: channel 1 has volume 0.75 and pan
                // -1, channel 2 has about 0.8 and pan 1.
                for (int c = 0; c < 2; ++c) {
                    yRecord* channel = new yRecord("channel");
                    channel->SetInt32("number", c + 1);
                    channel->SetFloat("volume", 0.75f + 0.05f * static_cast<float>(c));
                    channel->SetFloat("pan", c == 0 ? -1.0f : 1.0f);
                    channel->SetBool("mute", false);
                    layer->AddChild(channel);
                }
                yRecord* source = new yRecord("source");
                std::snprintf(text, sizeof text, "/media/show/%s/clip %04d.mov", kLayers[l], i);
                source->SetCString("path", text);
                source->SetInt32("type", l + 1);
                // The LL suffix makes the product 64-bit, matching SetInt64. The distance from in
                // to out is always 90090: shot 10 runs from 10010 to 100100.
                source->SetInt64("in", 1001LL * i);
                source->SetInt64("out", 1001LL * i + 90090);
                source->SetDouble("speed", 1.0);
                layer->AddChild(source);
                shot->AddChild(layer);
            }
            yRecord* title = new yRecord("title");
            title->SetCString("font", "DejaVu Sans");
            title->SetInt32("size", 48);
            title->SetColor("color", yColor(255, 255, 255, 255));
            std::snprintf(text, sizeof text, "Lower third %d: guest & host <live>", i);
            yXML::AddTextChild(*title, text, -1);
            shot->AddChild(title);
            shots->AddChild(shot);
        }
        yBuffer b;
        yXML::RecordToBuffer(&b, doc, 15, false, true);
        return std::string(static_cast<const char*>(b.Data()), b.Size());
    }();
    return text;
}

// Maps the benchmark argument to a document: 0 picks the shots with mixed text, any other value
// the show.
const std::string& text_for(const benchmark::State& state) {
    return state.range(0) == 0 ? document_text() : show_text();
}

void BM_ExpatParseOnly(benchmark::State& state) {
    // Fetched before the loop, so building the document on first use is not timed.
    const std::string& text = text_for(state);
    for (auto _ : state)
        if (!ExpatParseOnly(text)) state.SkipWithError("parse");
    // Each iteration reads the whole text once, so bytes are iterations times its size, which the
    // library reports as a rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpatParseOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ParseAndBuild(benchmark::State& state) {
    const std::string& text = text_for(state);
    for (auto _ : state) {
        // A new record for each pass, so the tree is built from empty every time instead of
        // growing.
        auto* r = new yRecord;
        if (yXML::ParseBuffer(11, r, text.data(), static_cast<long>(text.size())) != 0) state.SkipWithError("parse");
        benchmark::DoNotOptimize(r->ChildCount());
        delete r;   // freeing the tree counts: expat's baseline keeps nothing to free
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Opening the show: the file read, parsed and built.
void BM_OpenShow(benchmark::State& state) {
    const std::string& text = show_text();
    // A writable array, not a pointer to a literal, because mkstemp writes the chosen name over
    // the X characters.
    char path[] = "/tmp/corvane-bench-show-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        state.SkipWithError("temporary file");
        return;
    }
    // The descriptor served only to fill the file; the loop hands ParseFile the path.
    close(fd);
    for (auto _ : state) {
        auto* r = new yRecord;
        if (yXML::ParseFile(11, r, path) != 0) state.SkipWithError("parse");
        benchmark::DoNotOptimize(r->ChildCount());
        state.PauseTiming();  // closing the show is not part of opening it
        delete r;
        state.ResumeTiming();
    }
    // Removed only after the loop, since each iteration parses the file again.
    unlink(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OpenShow)->Unit(benchmark::kMillisecond);

void BM_Write(benchmark::State& state) {
    const std::string& text = text_for(state);
    // Filled once before the loop and written again in every iteration, so parsing stays out of
    // the measured time.
    yRecord r;
    yXML::ParseBuffer(11, &r, text.data(), static_cast<long>(text.size()));
    uint64_t bytes = 0;
    for (auto _ : state) {
        // A fresh stream for each pass, so the position read after writing counts that pass alone.
        // Setting up and freeing the stream is part of the measured time.
        yMemoryStream s(65536);
        if (yXML::WriteStream(15, &r, &s, "\n", 0) != 0) state.SkipWithError("write");
        // Counts what was really written, since the output need not be as long as the text that
        // was parsed.
        bytes += s.Position();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

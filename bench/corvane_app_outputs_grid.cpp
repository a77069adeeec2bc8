// Reading every cell of the outputs grid (50 outputs, four columns) as a repaint does, beside the
// same number of rows of plain text in a record source: after the first paint the bit-rate and
// destination cells come from the source's cache, so a repaint makes no movie and asks no plug-in.
// The ratio of the two is the figure.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "TestFolder.h"
#include "foFiles.h"
#include "foOutputAccessor.h"
#include "jigManager.h"
#include "kaExportPresetTable.h"
#include "kaOutputsGlass.h"
#include "uGridDataSource.h"
#include "yRecord.h"

namespace {

constexpr int kRows = 50;

long paint(uGridDataSource& source, const uint32_t* ids, long columns) {
    long bytes = 0;
    source.LockRead();
    for (long r = 0; r < source.RowCount(); ++r)
        for (long c = 0; c < columns; ++c)
            if (source.Cursor_Set(r, c) == 0) bytes += long(std::string(source.Cursor_GetString(ids[c], "")).size());
    source.UnlockRead();
    return bytes;
}

void BM_OutputsGridRepaint(benchmark::State& state) {
    jigManager manager;
    manager.LoadFromPath(CORVANE_TEST_PLUGIN_DIR);
    foFiles::LoadAddons(manager);
    TestFolder dir;
    dir.WriteFile("p.xml",
                  "<preset_list version=\"1\"><preset name=\"W1\" type=\"encoder\"><movie format=\"Writer\">"
                  "<track type=\"1986618479\" fo_enabled=\"1\" /></movie></preset></preset_list>\n");
    kaExportPresetTable table;
    table.Parse(dir.File("p.xml").c_str());
    yRecord list("output_list");
    for (int i = 0; i < kRows; ++i) {
        auto* r = new yRecord("output");
        foOutputAccessor a(r);
        a.SetOutputType(fo_output_streaming);
        a.SetPresetName("W1");
        a.SetURL(("rtsp.example/stream" + std::to_string(i)).c_str());
        a.SetOutputEnabled(true);
        list.AddChild(r);
    }
    kaOutputListSource source(&list, &table);
    const uint32_t ids[4] = {kaOutputColumnEnabled, kaOutputColumnPreset, kaOutputColumnBitRate, kaOutputColumnDestination};
    paint(source, ids, 4);
    const long asked = source.PluginQuestions();
    for (auto _ : state) benchmark::DoNotOptimize(paint(source, ids, 4));
    if (source.PluginQuestions() != asked) state.SkipWithError("a repaint asked the plug-ins");
    foFiles::LoadAddons(nullptr);
}
BENCHMARK(BM_OutputsGridRepaint);

void BM_PlainTextGridRepaint(benchmark::State& state) {
    yRecord rows;
    for (int i = 0; i < kRows; ++i) {
        auto* r = new yRecord();
        r->SetCString('pres', "W1");
        r->SetCString('bitR', "unknown");
        r->SetCString('sdp ', ("rtsp.example/stream" + std::to_string(i)).c_str());
        rows.AddChild(r);
    }
    uRecordDataSource source;
    source.SetRecord(rows);
    const uint32_t ids[4] = {'enab', 'pres', 'bitR', 'sdp '};
    for (auto _ : state)
        for (uint32_t id : ids) {
            long bytes = 0;
            for (long r = 0; r < source.RowCount(); ++r)
                if (source.Cursor_Set(r, 0) == 0) bytes += long(std::string(source.Cursor_GetString(id, "")).size());
            benchmark::DoNotOptimize(bytes);
        }
}
BENCHMARK(BM_PlainTextGridRepaint);

}  // namespace

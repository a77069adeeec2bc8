// grVeil::BuildToBuffer per frame: a lower third with a colour box, a picture and three texts
// (one with shadow, one outlined), at SD and full-HD sizes. One thread.
#include "grFontManager.h"
#include "grGrell.h"
#include "grPicture.h"
#include "grPictureProvider.h"
#include "grVeil.h"
#include "yRecord.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Returns a newly allocated record that the caller hands to AddChild; nothing in this file deletes
// it.
yRecord* text(const char* s, long size, const char* style, const char* just)
{
    yRecord* t = new yRecord("text");
    t->SetCString('text', s);
    t->SetCString('FFam', "DejaVu Sans");
    t->SetInt32('FSiz', int32_t(size));
    t->SetCString('FSty', style);
    t->SetCString('just', just);
    t->SetColor('colr', yColor(255, 255, 255, 255));
    return t;
}

// Lower third scaled to the frame: box over the bottom quarter, logo at its right, three texts.
yRecord lower_third(long w, long h)
{
    // The layout is written for a height of 486. At 1080 the factor is about 2.22, so px(330)
    // becomes 733 after truncation. The side margins come from the width instead: w / 18 is 40 at
    // 720 and 106 at 1920.
    const double k = h / 486.0;
    auto px = [k](double v) { return long(v * k); };
    yRecord d("title");
    d.SetInt32('wdth', int32_t(w));
    d.SetInt32('hght', int32_t(h));
    yRecord* box = new yRecord("colorbox");
    box->SetRect('rect', yRect(w / 18, px(330), w - w / 18, px(450)));
    box->SetColor('colr', yColor(20, 40, 110, 200));
    d.AddChild(box);
    yRecord* logo = new yRecord("image");
    logo->SetCString('url.', "logo.png");
    // Measured from the right margin, so the logo stays inside the box at both sizes: x runs from
    // 580 to 670 at 720 x 486, and from 1592 to 1792 at 1920 x 1080.
    logo->SetRect('rect', yRect(w - w / 18 - px(100), px(340), w - w / 18 - px(10), px(440)));
    d.AddChild(logo);
    yRecord* group = new yRecord("group");
    // The right edge stops 20 layout units before the logo: 560 against 580 at 720 x 486.
    group->SetRect('rect', yRect(w / 18 + px(16), px(338), w - w / 18 - px(120), px(446)));
    group->SetCString('flow', "v");
    // The gap and the shadow offset below are fixed numbers that do not pass through px, so they
    // are the same at both frame sizes.
    group->SetInt32('gap.', 4);
    yRecord* name = text("Jane Doe", px(26), "b", "l");
    name->SetPoint('shdO', yPoint(3, 3));
    name->SetColor('shdC', yColor(0, 0, 0, 160));
    group->AddChild(name);
    group->AddChild(text("Correspondent, Lisbon", px(18), "bo", "l"));
    group->AddChild(text("Live from the harbour", px(14), "", "l"));
    d.AddChild(group);
    return d;
}

void build(benchmark::State& state, long w, long h)
{
    grGrell::string_defines();
    namespace fs = std::filesystem;
    // Both sizes use this same folder in one process; each run creates it and removes it again at
    // the end.
    const fs::path dir = fs::temp_directory_path() / ("grell_veil_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        // The inner scope destroys the source picture before timing. It is written under the name
        // that the layout's image record refers to, in the folder given to the provider.
        grPicture logo;
        logo.Create(256, 256, 0, nullptr);
        logo.DrawColor(yColor(230, 230, 230, 255), yRect(256, 256));
        logo.DrawColor(yColor(200, 30, 30, 255), yRect(32, 32, 223, 223));
        logo.WriteToFile((dir / "logo.png").c_str());
    }
    grPathPictureProvider provider(dir.c_str());
    // Declared before the veil that receives it, so it is destroyed after the veil.
    grFontManager fonts;
    grVeil veil(fonts, lower_third(w, h));
    // One 32-bit value per pixel with no padding, which is why the build call passes w * 4 as the
    // row length in bytes.
    std::vector<uint32_t> frame(size_t(w * h));
    const yColor clear(0, 0, 0, 0);
    int64_t t = 0;
    for (auto _ : state) {
        // The time argument goes up by one per pass, so no two builds get the same value.
        if (veil.BuildToBuffer(frame.data(), yRect(w, h), w * 4, &provider, 3, t++, &clear) != 0)
            state.SkipWithError("build failed");
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations());
    // The folder stays until the loop has ended because the provider is bound to it during the
    // builds.
    fs::remove_all(dir);
}

void BM_BuildToBuffer_LowerThird_720x486(benchmark::State& state) { build(state, 720, 486); }
void BM_BuildToBuffer_LowerThird_1920x1080(benchmark::State& state) { build(state, 1920, 1080); }

}  // namespace

BENCHMARK(BM_BuildToBuffer_LowerThird_720x486)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildToBuffer_LowerThird_1920x1080)->Unit(benchmark::kMillisecond);

// The layer list's grid ("kam_gridflow" as the shipped description draws its cells) over the media
// grid source, scrolled one row per frame in a 1280x800 headless window over 5,000 shots of a
// document (every icon cached, or none: then every visible cell asks the cache and, with a held
// worker, queues its icon job), beside the same grid over a bare record source of 5,000 rows with
// one shared picture (BM_MediaGridBareScrollFrame/1; /0 draws no pictures). The frame period at 60 Hz is 16.7 ms.
// A search keystroke over 5,000 shots (criteria to filter, refilter in the layer's order only on
// change, reselect, grid reload, and with arg 1 the repaint) beside setting the same filters alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "AssetRecords.h"
#include "GridTestSupport.h"
#include "grPicture.h"
#include "kaAssetManager.h"
#include "kaAssetViewRef.h"
#include "kaDocument.h"
#include "kaEventAccessor.h"
#include "kaIconCache.h"
#include "kaIconMaker.h"
#include "kaMediaGridSource.h"
#include "kaMediaSearchCriteria.h"
#include "kamShotGridSource.h"
#include "kamState.h"
#include "kaSceneList.h"
#include "kaShotUtils.h"
#include "kaWorkerThread.h"
#include "nePlatform.h"
#include "neRendererFactory.h"
#include "uGridDataSource.h"
#include "uwidgets_flow_scroll.h"
#include "yRecord.h"
#include "yString.h"
#include "yXML.h"

namespace {

constexpr int32_t kGridWidth = 1280, kGridHeight = 800;
constexpr long kGridShots = 5000;

// The cells as the layer list's shipped grid draws them.
uwidgetsbench::FlowGridCell layer_list_cell() {
    uwidgetsbench::FlowGridCell c;
    c.draw_cell = "uGridDrawCell_Pict";
    c.border = 8;
    c.name = "kam_gridflow";
    return c;
}

std::atomic<int> g_worker_open{1};
void hold_worker(uintptr_t, uint32_t) {
    while (!g_worker_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A document of shots of one colour on the normal layer, its icon maker and a view of the shots.
struct ShotDocument {
    neRendererFactory factory;
    neBufferGroup* group = nullptr;
    kaDocument document;
    kaIconMaker icons;
    kaWorkerThread* worker = nullptr;
    kaAssetViewRef* view = nullptr;

    // ordered: each shot has the normal layer's order key, last made first.
    ShotDocument(long shots, bool with_worker, bool cached, bool ordered = false) {
        nePlatform::CreateVideoBufferGroup(&group, 0);
        document.Init(group, &factory, 1.5f);
        icons.Setup(document.Assets(), {}, group, document.FirstPlayer(), document.SceneList());
        if (with_worker) {
            worker = new kaWorkerThread();
            g_worker_open = 0;
            kaWorkerThread::Enqueue(worker, hold_worker, 0, 0, true);
            icons.SetWorkerThread(worker);
        }
        kaAssetManager& assets = *document.Assets();
        yRecord c = ColourAssetRecord(0xFF20A040u);
        c.SetCString('runi', "bench_colour");
        long colour = 0;
        assets.AddAssetFromRecord(c, &colour, nullptr, assets.AssetRootID(), true);
        char name[32];
        for (long i = 0; i < shots; ++i) {
            kaEventAccessor s;
            kaShotUtils::NewShotEventWithSource(s, *document.FirstPlayer(), colour, 0, 1);
            long asset = 0;
            std::snprintf(name, sizeof name, "shot %05ld", i);
            kaShotUtils::CreateShotAsset(assets, name, name, s.EventID(), nullptr, false, &asset);
            s.SetSourceID(int32_t(asset));
            if (cached) {
                // An icon in the cache under the shot's unique name, as a finished render leaves it.
                yRecord a;
                assets.GetAsset(asset, a);
                kaIconRef* ref = nullptr;
                kaIconCache::Add(icons.Cache(), gridtest::SolidPicture(48, 27, 0xFF285AA0u).release(),
                                 a.AsCString(kkaAssetUnique, ""), &ref);
                kaIconCache::ReleaseEntry(ref);
            }
            yRecord v;
            v.SetInt32(kkaAssetLayer, 2);
            if (ordered) v.SetInt32(kamShotGridSource::SortKeyForLayer('norm'), int32_t(shots - i));
            assets.SetAssetVariables(asset, v);
        }
        view = kaAssetViewRef::Create(&assets);
        yRecord criteria;
        criteria.SetInt32(kkaAssetMediaType, kkaShot);
        assets.SetViewCriteria(view->ViewID(), criteria);
    }
    ~ShotDocument() {
        view->Release();
        g_worker_open = 1;
        if (worker) {
            worker->Stop();
            icons.SetWorkerThread(nullptr);
            delete worker;
        }
    }
};

// Rows of names and one shared picture of the icon size at the default scale; without pictures
// the cells keep that size and draw their background only.
class BareSource : public uwidgetsbench::SharedPictureSource {
public:
    BareSource(long rows, bool pictures) : SharedPictureSource(48, 27), pictures_(pictures) {
        yRecord r;
        char text[32];
        for (long i = 0; i < rows; ++i) {
            auto* c = new yRecord;
            std::snprintf(text, sizeof text, "shot %05ld", i);
            c->SetCString('name', text, 0);
            r.AddChild(c);
        }
        SetRecord(r);
    }
    grPicture* Cursor_GetPictureBegin(uint32_t id, grPicture* def, void** token) override {
        if (!pictures_ && id != 'samp') {
            if (token) *token = nullptr;
            return nullptr;
        }
        return SharedPictureSource::Cursor_GetPictureBegin(id, def, token);
    }

private:
    bool pictures_;
};

void scroll_frames(benchmark::State& state, uGridDataSource& source) {
    uwidgetsbench::ScrollFlowGridFrames(state, source, kGridWidth, kGridHeight, layer_list_cell());
}

// Arg 0: no icon cached, no worker (a missing icon only looks in the cache); 1: no icon cached, a
// held worker queues the jobs; 2: every icon cached.
void BM_MediaGridScrollFrame(benchmark::State& state) {
    ShotDocument doc(kGridShots, state.range(0) == 1, state.range(0) == 2);
    kaMediaGridSource source(nullptr, doc.document.Assets(), &doc.icons);
    source.SetView(doc.view);
    scroll_frames(state, source);
    state.counters["queued"] = doc.worker ? double(doc.worker->Waiting()) : 0.0;
}
BENCHMARK(BM_MediaGridScrollFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Arg 1: every cell draws the shared picture (the baseline of the cached scroll); 0: no cell draws
// a picture, which shows what drawing the pictures costs either grid.
void BM_MediaGridBareScrollFrame(benchmark::State& state) {
    BareSource source(kGridShots, state.range(0) != 0);
    scroll_frames(state, source);
}
BENCHMARK(BM_MediaGridBareScrollFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The layer list's search criteria for the normal layer with the given search text, with its
// popup from the shipped "filters.xml" as the actions layer reads it.
yRecord layer_criteria(const char* text) {
    yRecord file, popup;
    if (yXML::ParseFile(yXML::kAttributes, &file, CORVANE_RSRC_DIR "/filters.xml") == 0) {
        yXML::StripTags(file, true);
        if (const yRecord* found = yXML::LocateTag(static_cast<const yRecord&>(file), kkaAssetName, "shot_normal"))
            popup.Copy(*found, true, false);
    }
    yRecord criteria;
    SetCriteriaPopupData(criteria, popup);
    SetLayerShotsBase(criteria, 2);
    criteria.SetCString(kkaCriteriaSearchText, text);
    return criteria;
}

// Typing alternately narrows ("shot 01": 1,000 shots) and widens ("shot 0": all) the list.
const char* const kSearchTexts[] = {"shot 01", "shot 0"};

// One keystroke in the search field of a shown layer list; first arg 1 adds the grid's repaint,
// second arg 1 gives the shots order keys (as after a reorder), 0 none (sorted by id).
void BM_MediaGridSearchKeystroke(benchmark::State& state) {
    ShotDocument doc(kGridShots, false, true, state.range(1) != 0);
    kaAssetManager& assets = *doc.document.Assets();
    kaMediaGridSource source(nullptr, &assets, &doc.icons);
    source.SetView(doc.view);
    uwidgetsbench::FlowGridWindow grid(source, kGridWidth, kGridHeight, layer_list_cell());
    yRecord criteria = layer_criteria(kSearchTexts[1]);
    const uint32_t order = kamShotGridSource::SortKeyForLayer('norm');
    long n = 0, rows = 0;
    for (auto _ : state) {
        criteria.SetCString(kkaCriteriaSearchText, kSearchTexts[n++ % 2]);
        yRecord menu, filter, current;
        yString description;
        CriteriaPopupMenu(&criteria, menu);
        BuildSearchCriteria(&criteria, filter, description);
        assets.GetViewCriteria(doc.view->ViewID(), current);
        current.RemoveID(kkaFilterChanged);
        // As the glass: a changed filter refilters in the layer's order, an unchanged one sorts.
        if (!yXML::AreRecordsEqualUsingXMLBuffers(current, filter)) assets.SetViewCriteria(doc.view->ViewID(), filter, order);
        else assets.SortView(doc.view->ViewID(), order);
        grid.win.GUI_LockWrite();
        source.ReselectAsset();
        grid.win.GUI_UnlockWrite();
        grid.Reload();
        if (state.range(0)) grid.Paint();
        rows += assets.AssetCount(doc.view->ViewID());
    }
    state.counters["rows"] = double(rows) / double(n ? n : 1);
}
BENCHMARK(BM_MediaGridSearchKeystroke)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

// The same two filters set on the view alone (arg: order keys as above).
void BM_MediaGridSetViewCriteria(benchmark::State& state) {
    ShotDocument doc(kGridShots, false, true, state.range(0) != 0);
    kaAssetManager& assets = *doc.document.Assets();
    yRecord filters[2];
    for (int i = 0; i < 2; ++i) {
        yString description;
        const yRecord criteria = layer_criteria(kSearchTexts[i]);
        BuildSearchCriteria(&criteria, filters[i], description);
    }
    long n = 0, rows = 0;
    for (auto _ : state) {
        assets.SetViewCriteria(doc.view->ViewID(), filters[n++ % 2]);
        rows += assets.AssetCount(doc.view->ViewID());
    }
    state.counters["rows"] = double(rows) / double(n ? n : 1);
}
BENCHMARK(BM_MediaGridSetViewCriteria)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

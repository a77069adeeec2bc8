// A document opened as the application opens it (document, icon maker, controller with its worker)
// for the media grid tests, with a view of its assets in a shared reference, helpers that make
// shots quickly (one colour source for many shots) or from picture files, and a job that holds
// the worker so that queued icon jobs can be counted.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AssetFixture.h"
#include "AssetRecords.h"
#include "TestFolder.h"
#include "TickerStage.h"
#include "kaAssetManager.h"
#include "kaAssetViewRef.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEventAccessor.h"
#include "kaIconMaker.h"
#include "kaSceneList.h"
#include "kaShotUtils.h"
#include "kaWorkerThread.h"
#include "uDragRecord.h"
#include "neRendererFactory.h"
#include "uUrv.h"
#include "yCriticalRW.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yString.h"
#include "yTable.h"

#ifndef CORVANE_RSRC_DIR
#define CORVANE_RSRC_DIR "rsrc"
#endif

struct GridServices : kaGUIServices, kaAppServices, kaPreferencesHolder {
    yObserverHandler main{"main"};
    yRecord prefs;
    long ShowAlert(const char*, const char*) override { return 1; }
    yObserverHandler* MainHandler() override { return &main; }
    yRecord& Preferences() override { return prefs; }
    long ResourcePath(const char* name, yString& out) override {
        out = (std::string(CORVANE_RSRC_DIR) + "/" + name).c_str();
        return 0;
    }
};

// Media-error alerts, recorded.
struct GridAlerts : kaAlertParent {
    std::vector<std::string> shown;
    void ShowMediaAlert(const char* message, const char*) override { shown.emplace_back(message ? message : ""); }
};

// Holds the document's worker: jobs queued meanwhile wait until Release (or the destructor).
struct WorkerGate {
    static std::atomic<int>& open() {
        static std::atomic<int> o{1};
        return o;
    }
    static std::atomic<int>& held() {
        static std::atomic<int> h{0};
        return h;
    }
    static void hold_job(uintptr_t, uint32_t) {
        held() = 1;
        while (!open().load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held() = 0;
    }
    explicit WorkerGate(kaWorkerThread* worker) {
        open() = 0;
        kaWorkerThread::Enqueue(worker, hold_job, 0, 0, true);
        for (int i = 0; i < 2000 && !held().load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void Release() { open() = 1; }
    ~WorkerGate() { Release(); }
};

// A drag of files, and a drag of an asset record.
inline yRecord grid_files_drag(const std::vector<std::string>& files) {
    yRecord drag;
    for (const auto& f : files) uDragRecord::AppendFile(drag, f.c_str());
    return drag;
}

inline yRecord grid_record_drag(long asset) {
    yRecord drag, inner;
    inner.SetInt32('rsid', int32_t(asset));
    uDragRecord::SetRecord(drag, inner);
    return drag;
}

inline bool grid_wait_until(const std::function<bool()>& done, int ms = 10000) {
    for (int i = 0; i < ms / 2 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

struct GridDocument {
    TestFolder folder;
    TestMold* mold = nullptr;
    neRendererFactory factory;
    OffscreenVideo video;
    kaClockSet* clocks = nullptr;
    GridServices services;
    kaDocument* document = nullptr;
    kaDocumentController* controller = nullptr;
    kaAssetViewRef* view = nullptr;
    long colour = 0;   // the colour source of quick shots
    int shots = 0;

    GridDocument() {
        // The view attribute names ("checked", "current") as the framework's start registers them,
        // before any resource file is read.
        uUrv::RegisterVocabulary();
        mold = new TestMold();
        factory.InstallRenderer(mold);
        clocks = new kaClockSet(video.group, nullptr, 0);
        document = new kaDocument();
        EXPECT_EQ(0, document->Init(video.group, &factory, 1.5f));
        auto* icons = two_picture_icons(folder, document, video.group);
        controller = new kaDocumentController(&services, document, clocks, &services, &services, icons);
        view = kaAssetViewRef::Create(document->Assets());
        yRecord c = ColourAssetRecord(0xFF20A040u);
        c.SetCString('runi', "grid_colour");
        EXPECT_EQ(0, Assets().AddAssetFromRecord(c, &colour, nullptr, Assets().AssetRootID(), true));
    }
    ~GridDocument() {
        if (view) view->Release();
        controller->Teardown();
        delete controller;
        delete clocks;
        mold->Release();
    }

    kaAssetManager& Assets() { return *document->Assets(); }
    kaIconMaker& Icons() { return *controller->IconMaker(); }
    kaWorkerThread* Worker() { return controller->Worker(); }
    long ViewID() const { return view->ViewID(); }

    // A shot of the colour source on a layer number ('hcly'), named name; its asset id.
    long Shot(const std::string& name, int32_t layer = 2) {
        kaEventAccessor s;
        EXPECT_EQ(0, kaShotUtils::NewShotEventWithSource(s, *document->FirstPlayer(), colour, 0, 1));
        long asset = 0;
        EXPECT_EQ(0, kaShotUtils::CreateShotAsset(Assets(), name.c_str(), ("grid_shot_" + std::to_string(++shots)).c_str(),
                                                  s.EventID(), nullptr, false, &asset));
        s.SetSourceID(int32_t(asset));
        yRecord v;
        v.SetInt32(kkaAssetLayer, layer);
        Assets().SetAssetVariables(asset, v);
        return asset;
    }
    // A picture file of one colour in the folder; its path.
    std::string Picture(const std::string& name, uint32_t argb = 0xFF3366CCu) {
        const std::string p = folder.File(name);
        write_picture(p, 32, 18, argb);
        return p;
    }
    // A media file asset of a picture; its asset id.
    long MediaFile(const std::string& name) {
        long id = 0;
        EXPECT_EQ(0, Assets().AddMediaFile(Picture(name).c_str(), nullptr, nullptr, &id));
        return id;
    }
    // The view shows the shots of a layer number, sorted by key when one is given.
    void ShowShots(int32_t layer, uint32_t key = 0) {
        yRecord criteria;
        auto* shots = new yRecord();
        shots->SetInt32(kkaAssetMediaType, kkaShot);
        criteria.AddChild(shots);
        auto* on = new yRecord();
        on->SetInt32(kkaAssetLayer, layer);
        criteria.AddChild(on);
        ASSERT_EQ(0, Assets().SetViewCriteria(ViewID(), criteria));
        if (key) Assets().SortView(ViewID(), key);
    }
    // The view shows everything whose media type is medt.
    void ShowMediaType(int32_t medt) {
        yRecord criteria;
        criteria.SetInt32(kkaAssetMediaType, medt);
        ASSERT_EQ(0, Assets().SetViewCriteria(ViewID(), criteria));
    }
    std::string NameAt(long row) {
        yRecord a;
        if (Assets().GetAsset(Assets().AssetIDAtIndex(ViewID(), row), a) != 0) return "?";
        return a.AsCString(kkaAssetName, "");
    }
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (long i = 0, n = Assets().AssetCount(ViewID()); i < n; ++i) out.push_back(NameAt(i));
        return out;
    }
    int32_t Int(long asset, uint32_t key, int32_t def = -1) {
        yRecord a;
        if (Assets().GetAsset(asset, a) != 0 || !a.ExistsID(key)) return def;
        return a.AsInt32(key, def);
    }
};

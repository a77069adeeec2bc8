// Test renderers, a test mold (capture devices that come and go, audio and movie files) and a
// document-like fixture: factory, asset manager, theater and player.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestFolder.h"
#include "grFontManager.h"
#include "grPicture.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaIconMaker.h"
#include "kaSceneList.h"
#include "kaTheaterPlayer.h"
#include "kaVeilRenderer.h"
#include "neBuffer.h"
#include "neRenderer.h"
#include "neRendererFactory.h"
#include "neRendererList.h"
#include "neTheater.h"
#include "yRecord.h"

// Counters shared by every test renderer.
struct TestRendererCounts {
    std::atomic<long> alive{0};
    std::atomic<long> made{0};
    std::atomic<long> quality_changes{0};
    std::atomic<long> descriptions{0};
};
inline TestRendererCounts& test_counts() {
    static TestRendererCounts c;
    return c;
}

// A renderer that only has a format (video w x h, or audio), can be duplicated, and counts.
class TestRenderer : public neRenderer {
public:
    TestRenderer(int32_t type, int32_t w, int32_t h, int64_t duration = 30000, bool alpha = false)
        : neRenderer('Htst'), type_(type), w_(w), h_(h), duration_(duration), alpha_(alpha) {
        format_.SetType(type);
        if (type == kfoVideo) {
            format_.SetWidth(w);
            format_.SetHeight(h);
            format_.SetColourSpace(alpha ? kneStraightARGB : knePremultipliedARGB);
        }
        ++test_counts().alive;
        ++test_counts().made;
    }
    int64_t Duration() override { return duration_; }
    int64_t Timescale() override { return 1000; }
    neRenderer* Duplicate() override { return new TestRenderer(type_, w_, h_, duration_, alpha_); }
    long ChangeQuality(const yRecord&) override {
        ++test_counts().quality_changes;
        return 0;
    }
    bool SetDescription(const yRecord& d) override {
        std::lock_guard<std::mutex> g(m_);
        description_.Copy(d, true, false);
        ++test_counts().descriptions;
        return true;
    }
    std::string DescriptionText(uint32_t key) {
        std::lock_guard<std::mutex> g(m_);
        return description_.AsCString(key, "");
    }
    void Sleep() override { awake_ = false; }
    void Wake() override { awake_ = true; }
    bool Awake() const { return awake_; }

protected:
    ~TestRenderer() override { --test_counts().alive; }

private:
    int32_t type_, w_, h_;
    int64_t duration_;
    bool alpha_;
    std::atomic<bool> awake_{true};
    std::mutex m_;
    yRecord description_;
};

// Makes renderers for 'type' "capture" ('capk': "video", "audio", else both), files ending ".wav"
// (one audio track), ".mov" (video 640 x 360 and audio) and titles ('type' "veil": one straight
// 200 x 50 picture), each after delay_ms; takes ".bad" files and makes nothing. Offers the
// capture descriptions that are plugged in.
class TestMold : public neXIFactoryMold, public neXIOfferedAssets, public xCUnknown {
public:
    long QueryInterface(const char* name, void** out) override { return Concrete_QueryInterface(name, out); }
    long AddRef() override { return Concrete_AddRef(); }
    long Release() override { return Concrete_Release(); }
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, neXIOfferedAssets::XID()))
            return GetInterface(static_cast<neXIOfferedAssets*>(this), out);
        if (CompareInterfaceName(name, neXIFactoryMold::XID()))
            return GetInterface(static_cast<neXIFactoryMold*>(this), out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }

    long CreateRenderer(const yRecord& s, std::vector<neRenderer*>* list, neBufferGroup*, const yRecord*,
                        bool* taken, void*) override {
        const char* type = s.AsCString('type', "");
        const char* url = s.AsCString('url.', "");
        const size_t n = std::strlen(url);
        const bool wav = n > 4 && !std::strcmp(url + n - 4, ".wav");
        const bool mov = n > 4 && !std::strcmp(url + n - 4, ".mov");
        const bool capture = !std::strcmp(type, "capture");
        if (n > 4 && !std::strcmp(url + n - 4, ".bad")) {
            if (taken) *taken = true;   // taken, but nothing can be made of it
            return -1007;
        }
        const bool veil = !std::strcmp(type, "veil");
        if (!wav && !mov && !capture && !veil) return -1;
        if (taken) *taken = true;
        if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        if (on_create) on_create();
        ++creations;
        if (veil) {
            list->push_back(new TestRenderer(kfoVideo, 200, 50, 0, true));
            return 0;
        }
        if (capture) {
            if (!plugged(s.AsCString('runi', ""))) return -1;
            const std::string k = s.AsCString('capk', "");
            if (k != "audio") list->push_back(new TestRenderer(kfoVideo, 720, 480));
            if (k != "video") list->push_back(new TestRenderer(kfoAudio, 0, 0));
        } else if (wav) {
            list->push_back(new TestRenderer(kfoAudio, 0, 0));
        } else {
            list->push_back(new TestRenderer(kfoVideo, 640, 360));
            list->push_back(new TestRenderer(kfoAudio, 0, 0));
        }
        return 0;
    }
    void ResetTypeEnumeration() override {}
    long NextRendererType(yRecord&) override { return -1; }

    long RefreshDescriptions() override {
        ++refreshes;
        return 0;
    }
    long OfferedDescriptions(yRecord& out) override {
        std::lock_guard<std::mutex> g(m_);
        long n = 0;
        for (auto& d : devices_) {
            if (!d.second) continue;
            auto* r = new yRecord("asset");
            r->Copy(d.first, false, false);
            out.AddChild(r);
            ++n;
        }
        return n;
    }

    // A capture device: unique name, name, kind ("video", "audio", "both").
    void AddDevice(const char* unique, const char* name, const char* kind) {
        yRecord d("asset");
        d.SetCString('type', "capture");
        d.SetCString('runi', unique);
        d.SetCString('name', name);
        d.SetCString('url.', (std::string("capture://") + unique).c_str());
        d.SetCString('capk', kind);
        std::lock_guard<std::mutex> g(m_);
        devices_.emplace_back(d, true);
    }
    void Plug(const char* unique, bool in) {
        std::lock_guard<std::mutex> g(m_);
        for (auto& d : devices_)
            if (!std::strcmp(d.first.AsCString('runi', ""), unique)) d.second = in;
    }
    bool plugged(const char* unique) {
        std::lock_guard<std::mutex> g(m_);
        for (auto& d : devices_)
            if (!std::strcmp(d.first.AsCString('runi', ""), unique)) return d.second;
        return true;   // descriptions read from documents
    }

    std::atomic<long> creations{0};
    std::atomic<long> refreshes{0};
    int delay_ms = 0;
    std::function<void()> on_create;   // runs on the creating thread

private:
    std::mutex m_;
    std::vector<std::pair<yRecord, bool>> devices_;
};

// Writes a w x h PNG (or JPEG by extension) of one colour.
inline void write_picture(const std::string& path, long w, long h, uint32_t argb) {
    grPicture p;
    ASSERT_EQ(0, p.Create(w, h, 0, nullptr));
    void* px = nullptr;
    long stride = 0;
    ASSERT_EQ(0, p.LockPixels(&px, &stride));
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(px) + y * stride)[x] = argb;
    p.UnlockPixels();
    ASSERT_EQ(0, p.WriteToFile(path.c_str()));
}

// An icon maker over a document's assets with two pictures written into folder: "A.png" red and
// "B.png" blue.
inline kaIconMaker* two_picture_icons(TestFolder& folder, kaDocument* document, neBufferGroup* group) {
    auto* icons = new kaIconMaker();
    const std::string a = folder.File("A.png"), b = folder.File("B.png");
    write_picture(a, 32, 18, 0xFFFF0000u);
    write_picture(b, 32, 18, 0xFF0000FFu);
    EXPECT_EQ(0, icons->Setup(document->Assets(), {a, b}, group, document->FirstPlayer(), document->SceneList()));
    return icons;
}

// Factory with the test mold, asset manager, theater and player over them.
class AssetDocument {
public:
    explicit AssetDocument(float aspect = 1.5f) {
        mold = new TestMold();
        factory.InstallRenderer(mold);
        assets = new kaAssetManager(&factory);
        player = new kaTheaterPlayer(*assets, theater, nullptr, aspect);
    }
    ~AssetDocument() {
        delete player;
        delete assets;
        mold->Release();
    }
    // The application's title mold, so titles and title templates get their renderers.
    void InstallTitleMold() {
        auto* veils = new kaVeilRendererFactory(picture_folders, &fonts);
        factory.InstallRenderer(veils);
        veils->Release();
    }
    // A media file in the folder ("a.png" is a picture, "*.wav" audio, "*.mov" video + audio).
    std::string Media(const std::string& name) {
        const std::string p = folder.File(name);
        if (name.size() > 4 && (name.substr(name.size() - 4) == ".png" || name.substr(name.size() - 4) == ".jpg"))
            write_picture(p, 32, 16, 0xff3366cc);
        else
            folder.WriteFile(name, "data");
        return p;
    }

    TestFolder folder;
    grFontManager fonts;
    yList<const char*> picture_folders;
    neRendererFactory factory;
    TestMold* mold;
    neTheater theater;
    kaAssetManager* assets;
    kaTheaterPlayer* player;
};

// Documents for the tests: a test document type (records its upgrade steps, can make its save
// stream fail part-way), a stage with the test renderers and a private user data folder, and a
// builder of a document with media, title, capture, chroma-key and filter shots.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AssetFixture.h"
#include "DocumentWriter.h"
#include "FailingStream.h"
#include "TestFolder.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaDocumentArchive.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "neEventAccessor.h"
#include "neFilterAccessor.h"
#include "neKeys.h"
#include "neRendererFactory.h"
#include "neTheater.h"
#include "yCriticalRW.h"
#include "yMemoryStream.h"
#include "yRecord.h"
#include "yStream.h"


// The program's document with its virtual steps recorded.
class TestDocument : public kaDocument {
public:
    long Upgrade1To2(yRecord& root) override {
        steps.push_back("1to2");
        return kaDocument::Upgrade1To2(root);
    }
    long Upgrade2To3(yRecord& root) override {
        steps.push_back("2to3");
        return kaDocument::Upgrade2To3(root);
    }
    long Upgrade3To4(yRecord& root) override {
        steps.push_back("3to4");
        return kaDocument::Upgrade3To4(root);
    }
    long ReadAppState(kaDocumentArchive& archive) override {
        steps.push_back("read");
        return kaDocument::ReadAppState(archive);
    }

    std::vector<std::string> steps;
    long fail_after = -1;   // >= 0: the save stream fails after that many bytes

protected:
    long WriteFileStream(yStream& file) override {
        if (fail_after < 0) return kaDocument::WriteFileStream(file);
        FailingStream failing(file, static_cast<unsigned long>(fail_after));
        return SaveToStream(failing);
    }
};

// Factory with the test mold, a private user data folder (the password key), documents over them.
class DocumentStage {
public:
    DocumentStage() {
        const char* old = std::getenv("XDG_DATA_HOME");
        had_old_ = old != nullptr;
        if (old) old_ = old;
        setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        mold = new TestMold();
        factory.InstallRenderer(mold);
        kaAssetManager::SetMachineID("corvane");
        kaAssetManager::SetWallClock(&DocumentStage::clock);
        ticks() = 1700000000000000;
    }
    ~DocumentStage() {
        mold->Release();
        kaAssetManager::SetWallClock(nullptr);
        if (had_old_) setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    DocumentStage(const DocumentStage&) = delete;
    DocumentStage& operator=(const DocumentStage&) = delete;

    // A new document as the application makes one: Init and the built-in transitions.
    std::unique_ptr<TestDocument> NewDocument() {
        auto d = std::make_unique<TestDocument>();
        EXPECT_EQ(0, d->Init(nullptr, &factory, 1.5f));
        d->FirstPlayer()->EnsureDefaultTransitions();
        return d;
    }
    std::string Save(hDocument& doc) {
        yMemoryStream out;
        EXPECT_EQ(0, doc.SaveToStream(out));
        return crvd_write::Bytes(out);
    }
    static long Load(hDocument& doc, const std::string& bytes, bool allow_upgrade = false, long* version = nullptr) {
        yMemoryStream in;
        std::string copy = bytes;
        in.SetReadOnlyBuffer(copy.data(), copy.size());
        return doc.LoadStream(in, allow_upgrade, version);
    }
    // A media file in the folder ("*.mov" video and audio, "*.wav" audio).
    std::string Media(const std::string& name) {
        folder.WriteFile(name, "data");
        return folder.File(name);
    }

    // Shots of the document by their assets' unique names, in archive order.
    static std::vector<std::string> ShotNames(hDocument& doc) {
        std::vector<std::string> out;
        neTheater& t = *doc.Theater();
        std::vector<int32_t> shots;
        t.GetEventChildren(t.ArchiveContainer(), shots);
        for (int32_t shot : shots) {
            long asset = 0;
            doc.Assets()->AssetIDForShot(shot, &asset);
            yRecord a;
            out.push_back(doc.Assets()->GetAsset(asset, a) == 0 ? a.AsCString('runi', "") : "?");
        }
        return out;
    }

    TestFolder folder;
    neRendererFactory factory;
    TestMold* mold;

private:
    static int64_t& ticks() {
        static int64_t t = 0;
        return t;
    }
    static int64_t clock() { return ticks() += 1000; }
    TestFolder data_;
    bool had_old_ = false;
    std::string old_;
};

// The channel of a shot's first layer.
inline long FirstChannel(kaTheaterPlayer& player, int32_t shot_event, kaEventAccessor& channel) {
    kaEventAccessor shot, layer;
    if (player.EventByID(shot_event, shot) != 0) return -1;
    const int32_t layer_id = player.Theater().GetEventChildByEventType(shot_event, kneTypeLayer, 0);
    if (!layer_id || layer.Set(layer_id, &player.Theater()) != 0) return -1;
    const int32_t channel_id = player.Theater().GetEventChildByEventType(layer_id, kneTypeContainer, 0);
    return channel_id ? channel.Set(channel_id, &player.Theater()) : -1;
}

inline int32_t ShotEventOf(hDocument& doc, const char* unique) {
    yRecord a;
    const long id = doc.Assets()->FindAssetByUniqueName(unique);
    if (!id || doc.Assets()->GetAsset(id, a) != 0) return 0;
    return a.AsInt32('hsid', 0);
}

// What the rich document holds, by unique names.
struct RichDocument {
    std::string media_shot, title_shot, capture_shot, title;
    int32_t configuration = 0;
};

// Media, title (two lines and a tab), capture, two channels keyed by one chroma key
// configuration, a filter with an image parameter and a border on the title's layer.
inline RichDocument BuildRichDocument(DocumentStage& stage, TestDocument& doc) {
    RichDocument out;
    kaTheaterPlayer& player = *doc.FirstPlayer();
    kaAssetManager& assets = *doc.Assets();
    long shot_asset = 0, layer = 0;
    EXPECT_EQ(0, kaShotUtils::NewShotFromMedia(stage.Media("clip.mov").c_str(), player, &shot_asset, 0, nullptr,
                                               &layer, true));
    yRecord a;
    assets.GetAsset(shot_asset, a);
    out.media_shot = a.AsCString('runi', "");

    long title = 0;
    EXPECT_EQ(0, assets.AddTitleAsset("Lower third", nullptr, &title));
    yRecord t;
    assets.GetAsset(title, t);
    out.title = t.AsCString('runi', "");
    EXPECT_EQ(0, kaShotUtils::NewSourceShot(assets, t, player, title, 0, 5));
    out.title_shot = out.title + "_shot";
    kaEventAccessor title_channel;
    EXPECT_EQ(0, FirstChannel(player, ShotEventOf(doc, out.title_shot.c_str()), title_channel));
    yRecord veil("veil_graphic");
    yRecord* line = new yRecord("text");
    line->SetCString('text', "Evening news\n\tat nine & \"later\"");
    line->SetInt32('txID', 1);
    veil.AddChild(line);
    EXPECT_EQ(0, title_channel.SetVeilRecord(&veil));

    stage.mold->AddDevice("cam", "Camera", "video");
    yRecord errors;
    assets.AddFactoryAssets(errors);
    EXPECT_EQ(0, kaShotUtils::NewCaptureShots(assets, assets.FindAssetByUniqueName("cam"), player, 0));
    out.capture_shot = "cam_shot";

    // One configuration keys the media and the capture shot.
    neTheater& theater = player.Theater();
    {
        yAutoCriticalWrite lock(&theater.Lock());
        yRecord* configurations = theater.GetRecord(player.ChromaKeyConfiguration());
        auto* c = new yRecord();
        c->SetFloat(kneCKCb, 0.25f);
        c->SetFloat(kneCKCr, -0.5f);
        c->SetBool(kneCKActive, true);
        configurations->AddChild(c);
        out.configuration = c->RecordID();
    }
    for (const std::string* s : {&out.media_shot, &out.capture_shot}) {
        kaEventAccessor channel;
        EXPECT_EQ(0, FirstChannel(player, ShotEventOf(doc, s->c_str()), channel));
        channel.SetInt32(kneChromaKeyID, out.configuration);
    }

    // A filter below the title's layer, whose image is the media file; a border on the layer.
    {
        const int32_t shot = ShotEventOf(doc, out.title_shot.c_str());
        const int32_t layer_id = theater.GetEventChildByEventType(shot, kneTypeLayer, 0);
        int32_t filter = 0;
        EXPECT_EQ(0, theater.AddEvent(kneTypeChromaKey, layer_id, &filter));
        kaEventAccessor f;
        f.Set(filter, &theater);
        f.SetUniqueID("neCoreImageFilterRenderer");
        yRecord list;
        list.SetInt32(kneFilterSelected, 0);
        neFilterAccessor fa(neFilterAccessor::AddFilter(&list, "Blend", "CIBlend"));
        fa.Param_AddFloat("inputAmount", 0.5f);
        fa.Param_AddImageID("inputImage", int32_t(assets.FindAssetByURL(stage.folder.File("clip.mov").c_str())));
        EXPECT_EQ(0, f.SetFilterListRecord(&list));
        kaEventAccessor l;
        l.Set(layer_id, &theater);
        l.SetInt32(kneBorder, int32_t(title));
    }
    // Saved state with more than one value per record.
    doc.SetVolume(0.75f);
    doc.SetTransitionDuration(1250000);
    yRecord advanced("advanced");
    advanced.SetCString('musr', "operator");
    advanced.SetInt32('mOyp', 2);
    doc.SetAdvancedOutput(advanced);
    {
        yAutoCriticalWrite lock(&doc.Table().Lock());
        yRecord* kam = doc.Table().GetRecord(doc.KamStateRecord());
        auto* layer = new yRecord();
        layer->Set4CCCC('cont', 'over');
        layer->SetInt32("columns", 4);
        layer->SetCString("sort", "name");
        kam->AddChild(layer);
    }
    return out;
}

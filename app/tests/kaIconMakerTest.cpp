#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AssetRecords.h"
#include "ckChromaKey.h"
#include "IconFixture.h"
#include "kaEventUtils.h"
#include "kaPlayerRendererList.h"
#include "kaWorkerThread.h"
#include "neChromaKeyAccessor.h"
#include "ne3DStage.h"
#include "neKeys.h"
#include "neNerva.h"
#include "nePlatform.h"
#include "neSnapshotMaker.h"
#include "yThread.h"

namespace {
struct Request {
    kaIconRef* ref = nullptr;
    long status = 0;
    long result = 0;
    ~Request() { kaIconCache::ReleaseEntry(ref); }
};

void ask(IconDocument& d, long asset, Request& r, long mode, bool rerender) {
    kaIconCache::ReleaseEntry(r.ref);
    r.ref = nullptr;
    r.result = d.maker.GetIcon(asset, &r.ref, &r.status, mode, rerender);
}

long audio_capture(IconDocument& d) {
    yRecord c("asset");
    c.SetCString('type', "capture");
    c.SetCString('capk', "audio");
    c.SetCString('runi', "mic");
    c.SetCString('name', "Mic");
    long id = 0;
    EXPECT_EQ(0, d.doc.assets->AddAssetFromRecord(c, &id, nullptr, d.doc.assets->AssetRootID(), true));
    return id;
}

// A matte whose luminance rises from left (black) to right (white).
long ramp_matte(IconDocument& d) {
    const std::string path = d.doc.folder.File("ramp.png");
    grPicture p;
    EXPECT_EQ(0, p.Create(64, 36, 0, nullptr));
    void* px = nullptr;
    long stride = 0;
    p.LockPixels(&px, &stride);
    for (long y = 0; y < 36; ++y)
        for (long x = 0; x < 64; ++x) {
            const uint32_t g = uint32_t(x * 255 / 63);
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(px) + y * stride)[x] = 0xFF000000u | g << 16 | g << 8 | g;
        }
    p.UnlockPixels();
    EXPECT_EQ(0, p.WriteToFile(path.c_str()));
    long id = 0;
    EXPECT_EQ(0, d.doc.assets->AddAssetFromRecord(MatteAssetRecord("ramp", path.c_str(), "ramp_matte"), &id, nullptr,
                                                  d.doc.assets->AssetRootID(), true));
    return id;
}
}  // namespace

TEST(kaIconMakerTest, SetupMakesTheStageAndTheSamples) {
    IconDocument d;
    kaAssetManager& a = *d.doc.assets;
    EXPECT_EQ(0, a.FindAssetByUniqueName("A_transition")) << "private";
    EXPECT_NE(0, a.AssetIDByUniqueName("A_transition"));
    EXPECT_NE(0, a.AssetIDByUniqueName("B_transition"));
    EXPECT_EQ(3u, a.PrivatePictures().size());
    ASSERT_NE(nullptr, d.maker.StageTheater());
    ASSERT_NE(&d.doc.theater, d.maker.StageTheater());
    neTheater& t = *d.maker.StageTheater();
    const int32_t aux = d.maker.StageContainer(), take = d.maker.StageTake();
    ASSERT_NE(0, aux);
    yAutoCriticalRead lock(&t.Lock());
    EXPECT_EQ(3, t.CountEventChildren(aux));
    EXPECT_EQ(kneTypeContainer, t.GetEvent(t.GetEventChild(aux, 0))->AsInt32(kneEventType));
    EXPECT_EQ(kneTypeContainer, t.GetEvent(t.GetEventChild(aux, 1))->AsInt32(kneEventType));
    const yRecord* te = t.GetEvent(take);
    ASSERT_NE(nullptr, te);
    EXPECT_EQ(kneTypeTransition, te->AsInt32(kneEventType));
    EXPECT_EQ(2, te->AsInt32(kneActionFlags));
    EXPECT_EQ(1000000, te->AsInt64(kneActionDuration));
    std::vector<int32_t> assoc;
    t.AssociatedEvents(take, assoc);
    EXPECT_EQ((std::vector<int32_t>{t.GetEventChild(aux, 0), t.GetEventChild(aux, 1)}), assoc);
    EXPECT_EQ(-1, d.maker.Setup(d.doc.assets, {}, d.group, d.doc.player, nullptr)) << "once";
}

// The stage is in a theater of its own: the document's theater never holds it, during the maker's
// life or after, whatever was rendered.
TEST(kaIconMakerTest, StageLeavesTheDocumentTheaterAlone) {
    AssetDocument doc;
    const unsigned long before = doc.theater.Table().TotalRecordCount();
    {
        kaIconMaker maker;
        ASSERT_EQ(0, maker.Setup(doc.assets, {}, nullptr, doc.player, nullptr));
        const int32_t aux = maker.StageContainer();
        ASSERT_NE(0, aux);
        {
            yAutoCriticalRead lock(&maker.StageTheater()->Lock());
            EXPECT_NE(nullptr, maker.StageTheater()->GetEvent(aux));
        }
        EXPECT_EQ(before, doc.theater.Table().TotalRecordCount());
    }
    EXPECT_EQ(before, doc.theater.Table().TotalRecordCount());
}

// Mode 2 reports what is there without rendering.
TEST(kaIconMakerTest, ModeTwoStatuses) {
    IconDocument d;
    kaAssetManager& a = *d.doc.assets;
    long wav = 0, mov = 0;
    ASSERT_EQ(0, a.AddMediaFile(d.doc.Media("tone.wav").c_str(), nullptr, nullptr, &wav));
    ASSERT_EQ(0, a.AddMediaFile(d.doc.Media("clip.mov").c_str(), nullptr, nullptr, &mov));
    long blank = 0, blank_event = 0, audio_shot = 0;
    ASSERT_EQ(0, kaShotUtils::NewBlankShot(*d.doc.player, a, &blank, &blank_event, nullptr, true, false));
    ASSERT_EQ(0, kaShotUtils::NewShotFromMedia(d.doc.Media("voice.wav").c_str(), *d.doc.player, &audio_shot, 0,
                                               nullptr, nullptr, false));
    const long video_shot = d.ColourShot(kIconRed);
    const struct {
        const char* what;
        long asset;
        long status;
        grPicture* picture;
    } cases[] = {
        {"audio-only file", wav, kkaIconAudio, d.maker.AudioPicture()},
        {"file with video", mov, kkaIconNotReady, nullptr},
        {"audio capture", audio_capture(d), kkaIconAudio, d.maker.AudioPicture()},
        {"shot without sources", blank, kkaIconEmpty, d.maker.EmptyPicture()},
        {"shot of a sound", audio_shot, kkaIconAudio, d.maker.AudioPicture()},
        {"shot with video", video_shot, kkaIconNotReady, nullptr},
        {"colour", d.Colour(kIconRed), kkaIconNotReady, nullptr},
    };
    for (const auto& c : cases) {
        Request r;
        ask(d, c.asset, r, 2, false);
        EXPECT_EQ(0, r.result) << c.what;
        EXPECT_EQ(c.status, r.status) << c.what;
        EXPECT_EQ(c.picture, r.ref ? r.ref->picture : nullptr) << c.what;
    }
    EXPECT_EQ(0, d.maker.Renders()) << "mode 2 never renders";

    Request r;
    EXPECT_EQ(-1, d.maker.GetIcon(video_shot, nullptr, &r.status, 1, false));
    ask(d, 987654, r, 2, false);
    EXPECT_EQ(-1, r.result);
    EXPECT_EQ(nullptr, r.ref);
}

TEST(kaIconMakerTest, CachedTypeElevenIsNeverRenderedAgain) {
    IconDocument d;
    const long plain = d.Colour(kIconGreen);
    const long fixed = d.Colour(kIconGreen);
    Request r;
    ask(d, fixed, r, 1, false);
    ASSERT_EQ(0, r.result);
    ASSERT_EQ(kkaIconRendered, r.status);
    yRecord v;
    v.SetInt32('medt', 11);
    d.doc.assets->SetAssetVariables(fixed, v);
    ask(d, plain, r, 1, false);
    ASSERT_EQ(kkaIconRendered, r.status);
    const long renders = d.maker.Renders();
    grPicture* cached = nullptr;
    ask(d, fixed, r, 1, true);
    cached = r.ref ? r.ref->picture : nullptr;
    EXPECT_EQ(kkaIconRendered, r.status);
    EXPECT_NE(nullptr, cached);
    ask(d, fixed, r, 2, true);
    EXPECT_EQ(kkaIconRendered, r.status);
    EXPECT_EQ(renders, d.maker.Renders());
    // Any other type renders again on request, into a fresh picture that takes the cached one's
    // place; a view holding the old one keeps it whole.
    Request old;
    ask(d, plain, old, 1, false);
    ask(d, plain, r, 1, true);
    EXPECT_EQ(renders + 1, d.maker.Renders());
    EXPECT_NE(old.ref->picture, r.ref->picture);
    EXPECT_EQ(1, old.ref->count.load()) << "the cache let go of the old picture";
    EXPECT_TRUE(near_colour(kIconGreen, icon_pixel(old.ref->picture, 48, 27)));
    Request now;
    ask(d, plain, now, 2, false);
    EXPECT_EQ(r.ref, now.ref) << "the new picture is the cached one";
    EXPECT_EQ(2, d.maker.Cache()->Count());
}

// A cached icon is found from the asset's record in place (inside the table's read) as mode 2
// finds it, with one more count; mode 2 without a record copy still hands a shot with video its
// background scene's cached icon (status 3). Nothing renders.
TEST(kaIconMakerTest, CachedIconsAreFoundInPlaceAsModeTwoFindsThem) {
    IconDocument d;
    kaAssetManager& a = *d.doc.assets;
    const long cached = d.Colour(kIconRed), uncached = d.Colour(kIconBlue);
    Request rendered;
    ask(d, cached, rendered, 1, false);
    ASSERT_EQ(kkaIconRendered, rendered.status);
    ASSERT_NE(nullptr, rendered.ref);
    const int32_t held = rendered.ref->count.load();
    const long renders = d.maker.Renders();
    const struct {
        const char* what;
        long asset;
        kaIconRef* ref;
        long status;
    } cases[] = {{"cached", cached, rendered.ref, kkaIconRendered}, {"not cached", uncached, nullptr, kkaIconNotReady}};
    for (const auto& c : cases) {
        kaIconRef* found = nullptr;
        ASSERT_EQ(0, a.ReadAsset(c.asset, [&](const yRecord& r) { found = d.maker.FindCachedIcon(r); })) << c.what;
        EXPECT_EQ(c.ref, found) << c.what;
        if (found) {
            EXPECT_EQ(held + 1, found->count.load()) << c.what << ": one count for the finder";
        }
        kaIconCache::ReleaseEntry(found);
        Request r;
        ask(d, c.asset, r, 2, false);
        EXPECT_EQ(c.status, r.status) << c.what;
        EXPECT_EQ(c.ref, r.ref) << c.what;
    }
    yRecord nameless;
    ASSERT_EQ(0, a.GetAsset(cached, nameless));
    nameless.RemoveID(kkaAssetUnique);
    EXPECT_EQ(nullptr, d.maker.FindCachedIcon(nameless)) << "no unique name, no cached icon";

    int32_t event = 0;
    const long shot = d.ColourShot(kIconGreen, &event);
    {
        kaEventAccessor s, layer;
        ASSERT_EQ(0, s.Set(event, &d.doc.theater));
        ASSERT_EQ(0, kaEventUtils::FindOrAddLayer(s, layer, 1, true));
        layer.SetSceneID(int32_t(cached));
    }
    Request r;
    ask(d, shot, r, 2, false);
    EXPECT_EQ(kkaIconNotReady, r.status);
    EXPECT_EQ(rendered.ref, r.ref) << "the background scene's cached icon";
    EXPECT_EQ(renders, d.maker.Renders()) << "mode 2 never renders";
    kaIconCache::ReleaseEntry(r.ref);
    r.ref = nullptr;
    EXPECT_EQ(held, rendered.ref->count.load()) << "every count given back";
}

// Assets without a unique name get icons of their own, never one shared cache entry.
TEST(kaIconMakerTest, AssetsWithoutUniqueNamesAreNotCached) {
    IconDocument d;
    long ids[2] = {};
    const uint32_t colours[2] = {kIconRed, kIconBlue};
    for (int i = 0; i < 2; ++i) {
        yRecord c("asset");
        c.SetCString('type', "color");
        c.SetColor('colr', yColor(uint8_t(colours[i] >> 16), uint8_t(colours[i] >> 8), uint8_t(colours[i]), 255));
        ASSERT_EQ(0, d.doc.assets->AddAssetFromRecord(c, &ids[i], nullptr, d.doc.assets->AssetRootID(), true));
    }
    for (int i = 0; i < 2; ++i) {
        Request r;
        ask(d, ids[i], r, 1, false);
        ASSERT_EQ(kkaIconRendered, r.status);
        EXPECT_TRUE(near_colour(colours[i], icon_pixel(r.ref->picture, 48, 27)));
    }
    EXPECT_EQ(0, d.maker.Cache()->Count());
}

TEST(kaIconMakerTest, RenderedIconsHaveTheSnapshotSizeAndTellTheAssetTable) {
    IconDocument d;
    const long colour = d.Colour(kIconGreen);
    yRecord before;
    d.doc.assets->GetAsset(colour, before);
    Request r;
    ask(d, colour, r, 1, false);
    ASSERT_EQ(kkaIconRendered, r.status);
    long w = 0, h = 0;
    r.ref->picture->GetBounds(&w, &h);
    EXPECT_EQ(d.maker.Snapshots()->IconWidth(), w);
    EXPECT_EQ(d.maker.Snapshots()->IconHeight(), h);
    EXPECT_TRUE(near_colour(kIconGreen, icon_pixel(r.ref->picture, w / 2, h / 2)));
    yRecord after;
    d.doc.assets->GetAsset(colour, after);
    EXPECT_TRUE(after.ExistsID('icSt'));
}

// The built-in chroma key filter has no track and draws on the picture under it: it gets an icon
// of the snapshot size like every other asset, not the sound placeholder.
TEST(kaIconMakerTest, TheChromaKeyFilterIsRenderedNotTakenForSound) {
    UseSoftwareGL();
    IconDocument d(false);
    ASSERT_EQ(0, d.SetupWithScenes());
    const long filter = d.doc.assets->FindAssetByUniqueName("chroma key");
    ASSERT_NE(0, filter);
    Request r;
    ask(d, filter, r, 1, false);
    EXPECT_EQ(0, r.result);
    ASSERT_EQ(kkaIconRendered, r.status);
    ASSERT_NE(nullptr, r.ref);
    EXPECT_NE(d.maker.AudioPicture(), r.ref->picture);
    long w = 0, h = 0;
    r.ref->picture->GetBounds(&w, &h);
    EXPECT_EQ(d.maker.Snapshots()->IconWidth(), w);
    EXPECT_EQ(d.maker.Snapshots()->IconHeight(), h);
}

// The chroma key filter's icon shows the filter at work on the shipped sample pictures: B's pale
// disc stays, its blue is keyed away and A shows through; never one flat colour, every pixel opaque.
TEST(kaIconMakerTest, TheChromaKeyFilterIconShowsAKeyedPictureOverAnother) {
    UseSoftwareGL();
    IconDocument d(false);
    ASSERT_EQ(0, d.doc.assets->LoadResourceList(CORVANE_RSRC_DIR "/scene_list.xml", false, CORVANE_RSRC_DIR));
    d.scenes = std::make_unique<kaSceneList>(*d.doc.assets, d.group);
    const std::string rsrc = CORVANE_RSRC_DIR;
    ASSERT_EQ(0, d.maker.Setup(d.doc.assets, {rsrc + "/A.jpg", rsrc + "/B.jpg", rsrc + "/C.jpg"}, d.group, d.doc.player,
                               d.scenes.get()));
    const long filter = d.doc.assets->FindAssetByUniqueName("chroma key");
    ASSERT_NE(0, filter);
    Request r;
    ask(d, filter, r, 1, false);
    ASSERT_EQ(0, r.result);
    ASSERT_EQ(kkaIconRendered, r.status);
    ASSERT_NE(nullptr, r.ref);
    const int32_t w = d.maker.IconWidth(), h = d.maker.IconHeight();
    const uint32_t disc = 0xFFDCEBFFu, a_top = 0xFFFB7A29u, b_top = 0xFF133FA8u;
    const uint32_t middle = icon_pixel(r.ref->picture, w / 2, h / 2);
    const uint32_t corner = icon_pixel(r.ref->picture, 2, 2);
    EXPECT_TRUE(near_colour(disc, middle, 40)) << std::hex << middle;
    EXPECT_TRUE(near_colour(a_top, corner, 40)) << std::hex << corner;
    EXPECT_FALSE(near_colour(b_top, corner, 40)) << std::hex << corner;
    for (int32_t y = 0; y < h; y += 5)
        for (int32_t x = 0; x < w; x += 5) ASSERT_EQ(0xFFu, icon_pixel(r.ref->picture, x, y) >> 24) << x << "," << y;
}

// The stage's renderers go when an icon is done, and binding an asset to the stage leaves none in
// the player's list: each picture asset's icon held decoded copies of its picture (the stage's for
// 9 s, the player's for good), so making the icons of 500 pictures peaked at 2.1 GB.
TEST(kaIconMakerTest, IconRenderersGoWhenTheIconIsDone) {
    IconDocument d;
    const std::string file = d.Picture("still.png", kIconBlue);
    std::vector<long> pictures;
    for (int i = 0; i < 12; ++i) {
        yRecord p("asset");
        p.SetCString('type', "file");
        p.SetCString('url.', file.c_str());
        p.SetCString('runi', ("picture_" + std::to_string(i)).c_str());
        long id = 0;
        ASSERT_EQ(0, d.doc.assets->AddAssetFromRecord(p, &id, nullptr, d.doc.assets->AssetRootID(), true));
        pictures.push_back(id);
    }
    const long matte = ramp_matte(d);
    int32_t event = 0;
    const long shot = d.ColourShot(kIconRed, &event);
    pictures.push_back(matte);
    pictures.push_back(shot);
    const long rendered = d.maker.Renders();
    const long player_renderers = d.doc.player->RendererList()->Count();
    for (long id : pictures) {
        Request r;
        ask(d, id, r, 1, true);
        ASSERT_EQ(kkaIconRendered, r.status) << id;
        EXPECT_EQ(0, d.maker.StageRenderers()) << "renderers left on the stage after the icon of " << id;
    }
    long sound = 0;
    ASSERT_EQ(0, d.doc.assets->AddMediaFile(d.doc.Media("tone.wav").c_str(), nullptr, nullptr, &sound));
    Request audio;
    ask(d, sound, audio, 1, true);
    EXPECT_EQ(kkaIconAudio, audio.status);
    EXPECT_EQ(0, d.maker.StageRenderers()) << "an icon that ends before its pass leaves none either";
    EXPECT_EQ(player_renderers, d.doc.player->RendererList()->Count()) << "the stage binds into its own list";
    EXPECT_EQ(rendered + long(pictures.size()), d.maker.Renders());
    Request again;
    ask(d, pictures[0], again, 1, true);
    EXPECT_TRUE(near_colour(kIconBlue, icon_pixel(again.ref->picture, d.maker.IconWidth() / 2, d.maker.IconHeight() / 2)))
        << "made again when needed";
}

namespace {
// The icon's pixels that differ from a snapshot of the shot's event on the document's theater;
// -1 when the snapshot fails. The snapshot's middle pixel goes to *middle.
long differs_from_snapshot(IconDocument& d, const Request& r, int32_t event, uint32_t* middle) {
    const int32_t w = d.maker.IconWidth(), h = d.maker.IconHeight();
    std::vector<uint32_t> snapshot(size_t(w) * h);
    kaPlayerRendererList list(*d.doc.assets, true);
    neSnapshotMaker maker(d.group, nullptr, 0);
    const long err = maker.RenderTheater(&d.doc.theater, &list, w, h, snapshot.data(), event, nullptr);
    list.RemoveAndDeleteAll();
    if (err != 0) return -1;
    *middle = snapshot[size_t(h / 2) * w + w / 2];
    long differing = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) differing += icon_pixel(r.ref->picture, x, y) != snapshot[size_t(y) * w + x];
    return differing;
}
}  // namespace

TEST(kaIconMakerTest, ShotIconEqualsItsSnapshot) {
    IconDocument d;
    int32_t event = 0;
    const long shot = d.ColourShot(kIconBlue, &event);
    Request r;
    ask(d, shot, r, 1, true);
    ASSERT_EQ(0, r.result);
    ASSERT_EQ(kkaIconRendered, r.status);
    uint32_t middle = 0;
    EXPECT_EQ(0, differs_from_snapshot(d, r, event, &middle));
    EXPECT_TRUE(near_colour(kIconBlue, middle));
}

namespace {
// The channel holding the shot's first source.
int32_t first_channel(neTheater& t, int32_t shot) {
    int32_t channel = 0;
    yAutoCriticalRead lock(&t.Lock());
    t.WalkEvents(
        shot,
        [](yRecord& e, long, void* c) -> bool {
            if (e.AsInt32(kneEventType, 0) != kneTypeSource || !e.Parent()) return true;
            *static_cast<int32_t*>(c) = e.Parent()->RecordID();
            return false;
        },
        &channel, false);
    return channel;
}

// Keys the shot's first channel with a new active configuration of the default (green) key.
void key_shot(neTheater& t, int32_t shot) {
    neChromaKeyAccessor key;
    ASSERT_EQ(0, key.Create(&t, "keyed"));
    ckParameters p;
    ckChromaKey::Param_Defaults(p);
    p.active = true;
    ASSERT_EQ(0, key.SetParameters(p));
    const int32_t channel = first_channel(t, shot);
    ASSERT_NE(0, channel);
    int32_t k = 0;
    ASSERT_EQ(0, t.AddEvent(kneTypeChromaKey, channel, &k, 0, -10000000));
    yAutoCriticalWrite lock(&t.Lock());
    t.GetEvent(k)->SetInt32(kneChromaKeyID, key.ConfigID());
}
}  // namespace

// A shot is drawn from a copy in the stage's theater: the icon is still the shot's own picture,
// keyed by the configuration the document names, and the copy leaves nothing behind.
TEST(kaIconMakerTest, ShotIconsFromTheStageCopyEqualTheirSnapshots) {
    const struct {
        const char* what;
        uint32_t colour;
        bool keyed;
        bool shows_colour;
    } cases[] = {
        {"plain blue", kIconBlue, false, true},
        {"green keyed away", kIconGreen, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IconDocument d;
        int32_t event = 0;
        const long shot = d.ColourShot(c.colour, &event);
        if (c.keyed) key_shot(d.doc.theater, event);
        const unsigned long stage_records = d.maker.StageTheater()->Table().TotalRecordCount();
        const unsigned long document_records = d.doc.theater.Table().TotalRecordCount();
        Request r;
        ask(d, shot, r, 1, true);
        ASSERT_EQ(0, r.result);
        ASSERT_EQ(kkaIconRendered, r.status);
        uint32_t middle = 0;
        EXPECT_EQ(0, differs_from_snapshot(d, r, event, &middle));
        const int32_t w = d.maker.IconWidth(), h = d.maker.IconHeight();
        EXPECT_EQ(c.shows_colour, near_colour(c.colour, icon_pixel(r.ref->picture, w / 2, h / 2)));
        EXPECT_EQ(stage_records, d.maker.StageTheater()->Table().TotalRecordCount()) << "the copy is gone";
        EXPECT_EQ(document_records, d.doc.theater.Table().TotalRecordCount());
    }
}

namespace {
// Counts the passes of its renderers and those made while any thread held the theater's lock.
struct LockProbe {
    neTheater* theater = nullptr;
    std::atomic<long> passes{0};
    std::atomic<long> under_lock{0};
};

class ProbeRenderer : public TestRenderer {
public:
    explicit ProbeRenderer(LockProbe& probe) : TestRenderer(kfoVideo, 64, 36), probe_(probe) {}
    neRenderer* Duplicate() override { return new ProbeRenderer(probe_); }
    long RenderToBuffer(const neRenderPlug*, long, const neRenderSettings&) override {
        ++probe_.passes;
        if (probe_.theater->Lock().ReaderCount() || probe_.theater->Lock().WriterCount()) ++probe_.under_lock;
        return -1;
    }

private:
    LockProbe& probe_;
};

// Makes a ProbeRenderer for files ending ".probe"; leaves every other description to the next mold.
class ProbeMold : public TestMold {
public:
    explicit ProbeMold(LockProbe& probe) : probe_(probe) {}
    long CreateRenderer(const yRecord& s, std::vector<neRenderer*>* list, neBufferGroup*, const yRecord*, bool* taken,
                        void*) override {
        const std::string url = s.AsCString('url.', "");
        if (url.size() < 6 || url.compare(url.size() - 6, 6, ".probe") != 0) return -1;
        if (taken) *taken = true;
        list->push_back(new ProbeRenderer(probe_));
        return 0;
    }

private:
    LockProbe& probe_;
};
}  // namespace

// The fault: a shot's icon pass ran on the document's theater under its read lock (sources drawn,
// keyed and halved inside it), so a window thread's write waited for it and the live ticker's read
// waited behind that write. The pass now never holds the document theater's lock.
TEST(kaIconMakerTest, ShotPassesHoldNoDocumentTheaterLock) {
    IconDocument d;
    LockProbe probe;
    probe.theater = &d.doc.theater;
    auto* mold = new ProbeMold(probe);
    d.doc.factory.InstallRenderer(mold);
    mold->Release();
    long shot = 0;
    ASSERT_EQ(0, kaShotUtils::NewShotFromMedia(d.doc.Media("camera.probe").c_str(), *d.doc.player, &shot, 0, nullptr,
                                               nullptr, false));
    probe.passes = 0;
    Request r;
    ask(d, shot, r, 1, true);
    EXPECT_EQ(0, r.result);
    EXPECT_GT(probe.passes.load(), 0) << "the shot's source was drawn";
    EXPECT_EQ(0, probe.under_lock.load());
}

// The fault: a re-render drew into the cached picture while a view could be drawing it. A view
// holding the old icon now keeps it whole and unchanged; the next request gets the new one.
TEST(kaIconMakerTest, ReRenderingLeavesAHeldIconWhole) {
    IconDocument d;
    const long red = d.Colour(kIconRed), blue = d.Colour(kIconBlue);
    kaEventAccessor s;
    ASSERT_EQ(0, kaShotUtils::NewShotEventWithSource(s, *d.doc.player, red, 0, 2));
    long shot = 0;
    ASSERT_EQ(0, kaShotUtils::CreateShotAsset(*d.doc.assets, "shot", "rebound", s.EventID(), nullptr, false, &shot));
    s.SetSourceID(int32_t(shot));
    kaShotUtils::RefreshShotTrackCounts(*d.doc.assets, shot, s);
    Request held;
    ask(d, shot, held, 1, false);
    ASSERT_EQ(kkaIconRendered, held.status);
    const int32_t w = d.maker.IconWidth(), h = d.maker.IconHeight();
    std::vector<uint32_t> before;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) before.push_back(icon_pixel(held.ref->picture, x, y));
    ASSERT_TRUE(near_colour(kIconRed, before[size_t(h / 2) * w + w / 2]));

    kaShotUtils::RebindAllSources(*d.doc.player, red, blue);
    Request again;
    ask(d, shot, again, 1, true);
    ASSERT_EQ(kkaIconRendered, again.status);
    EXPECT_TRUE(near_colour(kIconBlue, icon_pixel(again.ref->picture, w / 2, h / 2)));
    long changed = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) changed += icon_pixel(held.ref->picture, x, y) != before[size_t(y) * w + x];
    EXPECT_EQ(0, changed) << "the held icon was drawn over";
    Request now;
    ask(d, shot, now, 2, false);
    EXPECT_EQ(again.ref, now.ref);
}

TEST(kaIconMakerTest, TitleIconHasInk) {
    IconDocument d;
    d.doc.InstallTitleMold();
    ASSERT_EQ(0, d.doc.assets->LoadResourceList(CORVANE_RSRC_DIR "/veil_templates.xml", false, nullptr));
    const long title = d.doc.assets->FindAssetByUniqueName("veil_template_full_screen");
    ASSERT_NE(0, title);
    Request r;
    ask(d, title, r, 1, false);
    ASSERT_EQ(0, r.result);
    ASSERT_EQ(kkaIconRendered, r.status);
    long ink = 0;
    for (long y = 0; y < d.maker.IconHeight(); ++y)
        for (long x = 0; x < d.maker.IconWidth(); ++x) ink += (icon_pixel(r.ref->picture, x, y) & 0xFFFFFF) != 0;
    EXPECT_GT(ink, d.maker.IconWidth() * d.maker.IconHeight() / 2) << "the full-screen box";
}

TEST(kaIconMakerTest, TransitionIconsShowTheSamples) {
    IconDocument d;
    const long matte = ramp_matte(d);
    const int32_t w = d.maker.IconWidth(), h = d.maker.IconHeight();
    Request r;
    ask(d, matte, r, 1, false);
    ASSERT_EQ(0, r.result);
    ASSERT_EQ(kkaIconRendered, r.status);
    // At 0.5 the dark half of the matte has gone over to B, the light half still shows A.
    const uint32_t left = icon_pixel(r.ref->picture, w / 8, h / 2), right = icon_pixel(r.ref->picture, w - w / 8, h / 2);
    EXPECT_TRUE(near_colour(kIconBlue, left)) << std::hex << left;
    EXPECT_TRUE(near_colour(kIconRed, right)) << std::hex << right;
    // The built-in cut shows A alone, the smooth fade both at once.
    ask(d, d.doc.player->CutAsset(), r, 1, false);
    ASSERT_EQ(kkaIconRendered, r.status);
    EXPECT_TRUE(near_colour(kIconRed, icon_pixel(r.ref->picture, w / 8, h / 2)));
    EXPECT_TRUE(near_colour(kIconRed, icon_pixel(r.ref->picture, w - w / 8, h / 2)));
    ask(d, d.doc.player->SmoothAsset(), r, 1, false);
    ASSERT_EQ(kkaIconRendered, r.status);
    EXPECT_TRUE(near_colour(0xFF800080u, icon_pixel(r.ref->picture, w / 2, h / 2), 40));
    // A wipe transition asset at 0.5 splits left and right too.
    yRecord wipe("asset");
    wipe.SetCString('name', "wipe");
    wipe.SetInt32('medt', 12);
    wipe.SetCString('trty', "wipe");
    long wipe_id = 0;
    ASSERT_EQ(0, d.doc.assets->AddAssetFromRecord(wipe, &wipe_id, nullptr, d.doc.assets->AssetRootID(), true));
    ask(d, wipe_id, r, 1, false);
    ASSERT_EQ(kkaIconRendered, r.status);
    EXPECT_TRUE(near_colour(kIconBlue, icon_pixel(r.ref->picture, w / 8, h / 2)));
    EXPECT_TRUE(near_colour(kIconRed, icon_pixel(r.ref->picture, w - w / 8, h / 2)));
}

// A scene asset's icon shows the sample pictures on its screens, one per input the scene list
// counts: two screens side by side, or the flat quad filled with the first sample.
TEST(kaIconMakerTest, SceneIconsShowTheirScreens) {
    UseSoftwareGL();
    IconDocument d(false);
    ASSERT_EQ(0, d.SetupWithScenes());
    ASSERT_TRUE(nePlatform::Is3DLive(d.group));
    const int32_t w = d.maker.IconWidth(), h = d.maker.IconHeight();
    const struct {
        const char* scene;
        long inputs;
        uint32_t left, right, top;   // top 0: not looked at
    } cases[] = {
        {"two_screens", 2, kIconRed, kIconBlue, 0xFF000000u},
        {"one_quad", 1, kIconRed, kIconRed, 0},
    };
    for (const auto& c : cases) {
        const long scene = d.doc.assets->FindAssetByUniqueName(c.scene);
        ASSERT_NE(0, scene) << c.scene;
        yRecord asset;
        ASSERT_EQ(0, d.doc.assets->GetAsset(scene, asset));
        EXPECT_EQ(c.inputs, asset.AsInt32('#inp', 0)) << c.scene;
        Request r;
        ask(d, scene, r, 1, false);
        ASSERT_EQ(0, r.result) << c.scene;
        ASSERT_EQ(kkaIconRendered, r.status) << c.scene;
        const uint32_t left = icon_pixel(r.ref->picture, w / 4, h / 2);
        const uint32_t right = icon_pixel(r.ref->picture, 3 * w / 4, h / 2);
        const uint32_t top = icon_pixel(r.ref->picture, w / 2, h / 16);
        EXPECT_TRUE(near_colour(c.left, left)) << c.scene << std::hex << " " << left;
        EXPECT_TRUE(near_colour(c.right, right)) << c.scene << std::hex << " " << right;
        if (c.top) {
            EXPECT_TRUE(near_colour(c.top, top)) << c.scene << ": around the screens" << std::hex << " " << top;
        }
    }
}

// The fault: a request that lost the race to cache a new icon got success without an icon.
TEST(kaIconMakerTest, EveryRacingRequestGetsTheCachedIcon) {
    IconDocument d;
    const long colour = d.Colour(kIconRed);
    constexpr int kThreads = 4;
    kaIconRef* refs[kThreads] = {};
    long statuses[kThreads] = {};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            neNerva::BeginThreadUsage();
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            d.maker.GetIcon(colour, &refs[i], &statuses[i], 1, false);
            neNerva::EndThreadUsage();
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(kkaIconRendered, statuses[i]);
        ASSERT_NE(nullptr, refs[i]) << i;
        EXPECT_EQ(refs[0]->picture, refs[i]->picture);
    }
    EXPECT_EQ(1, d.maker.Cache()->Count());
    for (kaIconRef* r : refs) kaIconCache::ReleaseEntry(r);
}

TEST(kaIconMakerTest, IconJobsForOneAssetQueueOnceWhileWaiting) {
    IconDocument d;
    const long a = d.Colour(kIconRed), b = d.Colour(kIconBlue);
    kaWorkerThread worker;
    EXPECT_EQ(-1, d.maker.QueueIconJob(a)) << "no worker yet";
    d.maker.SetWorkerThread(&worker);
    EXPECT_EQ(-1, d.maker.QueueIconJob(0));
    // A job that holds the worker until the queue is filled.
    std::atomic<bool> go{false}, held{false};
    static std::atomic<bool>*gate, *running;
    gate = &go;
    running = &held;
    worker.Enqueue(
        [](uintptr_t, uint32_t) {
            running->store(true);
            while (!gate->load()) std::this_thread::yield();
        },
        0, 0, false);
    while (!held.load()) std::this_thread::yield();
    EXPECT_EQ(0, d.maker.QueueIconJob(a));
    EXPECT_EQ(0, d.maker.QueueIconJob(a));
    EXPECT_EQ(0, d.maker.QueueIconJob(b));
    EXPECT_EQ(0, d.maker.QueueIconJob(a));
    EXPECT_EQ(2, worker.Waiting());
    go = true;
    while (worker.Waiting() > 0 || d.maker.Renders() < 2) std::this_thread::yield();
    worker.Stop();
    EXPECT_EQ(2, d.maker.Renders());
    EXPECT_EQ(2, d.maker.Cache()->Count());
}

// The tool writes every asset's icon of a new document as a PNG of the icon size.
TEST(kaIconMakerTest, ToolWritesIconsAsPictures) {
    TestFolder folder;
    const std::string doc = folder.File("show.crvd"), out = folder.File("icons");
    ASSERT_EQ(0, std::system(("'" CRVD_TOOL_PATH "' new '" + doc + "' >/dev/null").c_str()));
    ASSERT_EQ(0, std::system(("mkdir '" + out + "'").c_str()));
    ASSERT_EQ(0, std::system(("'" CRVD_TOOL_PATH "' icons '" + doc + "' '" + out + "' '" CORVANE_RSRC_DIR "' >/dev/null").c_str()));
    for (const char* name : {"matte_iris.png", "_-_SMOOTH_--.png"}) {
        grPicture p;
        ASSERT_EQ(0, p.ReadFromFile((out + "/" + name).c_str())) << name;
        long w = 0, h = 0;
        p.GetBounds(&w, &h);
        EXPECT_EQ(neSnapshotMaker::kIconWidth, w);
        EXPECT_EQ(neSnapshotMaker::kIconHeight, h);
    }
    EXPECT_NE(0, std::system(("'" CRVD_TOOL_PATH "' icons '" + folder.File("none.crvd") + "' '" + out + "' 2>/dev/null").c_str()));
}

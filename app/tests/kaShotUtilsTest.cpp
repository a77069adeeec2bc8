/*
 * Checks how shots are made from nothing, from capture devices and from media files, how they are
 * deleted and bound to other sources, and how titles are scaled and placed. A shot has two halves
 * that must agree: an asset whose 'hsid' holds an event id, and that event in the theater, whose
 * source id leads back to the asset. Most checks therefore look at both the asset manager and the
 * event tree. The last test runs the command line tool as a process of its own and searches its
 * printed output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <set>
#include <string>

#include "AssetFixture.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaShotUtils.h"
#include "neKeys.h"
#include "nePositionSettings.h"
#include "ToneWav.h"

namespace {
// The two names differ so that a test can tell which key was asked for. Any other key gives
// nullptr.
const char* shot_localizer(const char* key) {
    if (!std::strcmp(key, "special_blank_shot")) return "Blank";
    if (!std::strcmp(key, "new_shot_name")) return "New shot";
    return nullptr;
}

yRecord asset_of(AssetDocument& doc, long id) {
    yRecord a;
    // The result code is dropped, so a failed lookup shows only in the fields of the returned
    // record.
    doc.assets->GetAsset(id, a);
    return a;
}

// The kind of the shot's first layer (from its z-order).
int32_t first_layer_kind(AssetDocument& doc, long shot_asset) {
    kaEventAccessor shot, layer;
    // A shot without an event or without a layer gives 0, a kind that no case below expects.
    if (shot.Set(asset_of(doc, shot_asset).AsInt32('hsid'), &doc.theater) != 0) return 0;
    if (kaEventUtils::LayerAt(shot, layer, 0) != 0) return 0;
    return kaEventUtils::LayerKindForZOrder(layer.ZOrder());
}
}  // namespace

TEST(kaShotUtilsTest, BlankShotsAndDeletion) {
    kaAssetManager::SetLocalizer(shot_localizer);
    AssetDocument doc;
    long id = 0, event = 0, layer = 1;
    // The last two arguments make the shot blank and private. This one is blank and public; the
    // second shot below is the reverse, so it gets the other name and has no index in the list.
    ASSERT_EQ(0, kaShotUtils::NewBlankShot(*doc.player, *doc.assets, &id, &event, &layer, true, false));
    yRecord a = asset_of(doc, id);
    EXPECT_EQ(1, a.AsInt32('hcly'));
    EXPECT_TRUE(a.AsBool('hBSh'));
    EXPECT_STREQ("Blank", a.AsCString('name'));
    EXPECT_EQ(9, a.AsInt32('medt'));
    EXPECT_STREQ("shot", a.AsCString('type'));
    EXPECT_EQ(event, a.AsInt32('hsid'));
    // Compares the last five characters, because a shot's unique name must end in "_shot".
    EXPECT_EQ("_shot", std::string(a.AsCString('runi', "")).substr(std::strlen(a.AsCString('runi', "")) - 5));
    EXPECT_TRUE(kaShotUtils::IsBlankShot(*doc.assets, id));
    kaEventAccessor shot;
    ASSERT_EQ(0, doc.player->EventByID(int32_t(event), shot));
    EXPECT_EQ(id, shot.SourceID());
    long found = 0;
    doc.assets->AssetIDForShot(event, &found);
    EXPECT_EQ(id, found);

    long plain = 0, plain_event = 0;
    ASSERT_EQ(0, kaShotUtils::NewBlankShot(*doc.player, *doc.assets, &plain, &plain_event, nullptr, false, true));
    EXPECT_STREQ("New shot", asset_of(doc, plain).AsCString('name'));
    EXPECT_FALSE(kaShotUtils::IsBlankShot(*doc.assets, plain));
    EXPECT_EQ(-1, doc.assets->IndexOfAsset(0, plain)) << "private";
    kaAssetManager::SetLocalizer(nullptr);

    // Without 'hsid' nothing is deleted.
    yRecord v;
    // v holds nothing but 'hsid', so this cuts the asset's link to its event. The refused deletion
    // must then leave both halves in place.
    v.SetInt32('hsid', 0);
    doc.assets->SetAssetVariables(plain, v);
    EXPECT_EQ(-1, kaShotUtils::DeleteShot(plain, *doc.assets, *doc.player));
    EXPECT_EQ(0, doc.player->EventByID(int32_t(plain_event), shot));
    EXPECT_EQ(0, doc.assets->GetAsset(plain, v));
    EXPECT_EQ(-1, kaShotUtils::DeleteShot(123456, *doc.assets, *doc.player));
    // With it, the event and the asset go.
    ASSERT_EQ(0, kaShotUtils::DeleteShot(id, *doc.assets, *doc.player));
    EXPECT_EQ(-1, doc.player->EventByID(int32_t(event), shot));
    EXPECT_EQ(-1, doc.assets->GetAsset(id, v));
}

TEST(kaShotUtilsTest, ShotsOfCaptureDevicesAndMediaFiles) {
    AssetDocument doc;
    doc.mold->AddDevice("cam", "Camera", "both");
    doc.mold->AddDevice("mic", "Mic", "audio");
    yRecord errors;
    doc.assets->AddFactoryAssets(errors);
    // Assets that are no capture devices make no shots and do not fail: the two devices and the two
    // built-in transitions count.
    EXPECT_EQ(4, kaShotUtils::NewShotsForCaptureAssets(*doc.assets, *doc.player, 0, 0));
    // Naming one asset limits the call to it. The mic already has a shot from the call above, so
    // this adds a second one, which is why three assets are named "Mic" below.
    EXPECT_EQ(1, kaShotUtils::NewShotsForCaptureAssets(*doc.assets, *doc.player, 0, doc.assets->FindAssetByUniqueName("mic")));
    struct Case {
        const char* unique;
        int32_t kind, layer, video, audio;
    } shots[] = {{"cam_shot", 1, 2, 1, 1}, {"cam_audio_shot_shot", 4, 4, 1, 1}, {"mic_shot", 4, 4, 0, 1}};
    // The camera appears twice: its sound shot has a first layer of kind 4, like the mic's, but
    // still carries 'mvid' 1.
    for (const auto& c : shots) {
        const long id = doc.assets->FindAssetByUniqueName(c.unique);
        ASSERT_NE(0, id) << c.unique;
        yRecord a = asset_of(doc, id);
        EXPECT_EQ(c.kind, first_layer_kind(doc, id)) << c.unique;
        EXPECT_EQ(c.layer, a.AsInt32('hcly')) << c.unique;
        EXPECT_EQ(c.video, a.AsInt32('mvid')) << c.unique;
        EXPECT_EQ(c.audio, a.AsInt32('maut')) << c.unique;
    }
    long mic_shots = 0;
    for (long i = 0; i < doc.assets->AssetCount(0); ++i) {
        yRecord a = asset_of(doc, doc.assets->AssetIDAtIndex(0, i));
        if (std::string(a.AsCString('name', "")) == "Mic") ++mic_shots;
        if (std::string(a.AsCString('runi', "")) == "mic_shot") {
            EXPECT_EQ(9, a.AsInt32('medt'));
        }
    }
    EXPECT_EQ(3, mic_shots) << "the device and its two shots";
    EXPECT_EQ(1u, doc.assets->FindAssetByUniqueName("mic_shot") ? 1u : 0u);
    EXPECT_STREQ("Camera Audio", asset_of(doc, doc.assets->FindAssetByUniqueName("cam_audio_shot_shot")).AsCString('name'));

    // kind is read from the event's first layer, derived from the asset's 'hcly'. The two can
    // differ: clip.mov has a layer of kind 1 and 'hcly' 2.
    struct Media {
        const char* file;
        int32_t kind, derived;
    } media[] = {{"sound.wav", 4, 4}, {"clip.mov", 1, 2}, {"still.png", 1, 2}, {"logo.png", 1, 1}};
    // An opaque picture is plain video (normal); only one with transparency is a track with alpha
    // (overlay).
    write_picture(doc.folder.File("logo.png"), 32, 16, 0x803366cc);
    for (const auto& c : media) {
        long shot = 0;
        const std::string path = std::string(c.file) == "logo.png" ? doc.folder.File(c.file) : doc.Media(c.file);
        ASSERT_EQ(0, kaShotUtils::NewShotFromMedia(path.c_str(), *doc.player, &shot, 0, nullptr, nullptr, true))
            << c.file;
        EXPECT_EQ(c.kind, first_layer_kind(doc, shot)) << c.file;
        EXPECT_EQ(c.derived, asset_of(doc, shot).AsInt32('hcly')) << c.file;
        EXPECT_STREQ(c.file, asset_of(doc, shot).AsCString('name')) << c.file;
    }
    // The same file gives 4 in the table above when no layer is passed, so a 3 can only come from
    // given.
    long given = 3, shot = 0;
    ASSERT_EQ(0, kaShotUtils::NewShotFromMedia(doc.Media("sound.wav").c_str(), *doc.player, &shot, 0, nullptr, &given,
                                               true));
    EXPECT_EQ(3, asset_of(doc, shot).AsInt32('hcly')) << "a given layer wins";

    // A file that cannot be opened leaves nothing behind.
    const long assets = doc.assets->AssetCount(0);
    const long events = doc.theater.CountEventChildren(doc.theater.ArchiveContainer());
    EXPECT_NE(0, kaShotUtils::NewShotFromMedia(doc.Media("broken.bad").c_str(), *doc.player, &shot, 0, nullptr,
                                               nullptr, true));
    EXPECT_EQ(assets, doc.assets->AssetCount(0));
    EXPECT_EQ(events, doc.theater.CountEventChildren(doc.theater.ArchiveContainer()));
}

TEST(kaShotUtilsTest, TenThousandShotsGetDistinctNamesAndBindBack) {
    AssetDocument doc;
    // The machine id is set on the class and not on this document, so it is cleared again at the
    // end of the test.
    kaAssetManager::SetMachineID("host");
    std::set<std::string> names;
    std::vector<std::pair<long, long>> made;
    // The shots are made in a tight loop, so names told apart only by a coarse clock would
    // collide.
    for (int i = 0; i < 10000; ++i) {
        long id = 0, event = 0;
        ASSERT_EQ(0, kaShotUtils::NewBlankShot(*doc.player, *doc.assets, &id, &event, nullptr, false, false));
        made.emplace_back(id, event);
    }
    for (const auto& m : made) {
        yRecord a = asset_of(doc, m.first);
        const std::string u = a.AsCString('runi', "");
        // insert() gives false in second when the name is already in the set, so each duplicate is
        // reported with its text.
        EXPECT_TRUE(names.insert(u).second) << u;
        EXPECT_EQ(m.first, doc.assets->FindAssetByUniqueName(u.c_str()));
        ASSERT_EQ(0, doc.assets->SetShotIDByUniqueName(u.c_str(), m.second));
        EXPECT_EQ(m.second, asset_of(doc, m.first).AsInt32('hsid'));
    }
    kaAssetManager::SetMachineID("");
}

TEST(kaShotUtilsTest, TitlesPlacedAtTheirDefaultCorners) {
    AssetDocument doc;
    struct Case {
        const char* pos;
        float sx, sy;   // sign of the centre: -1 left/top (y grows downward)
    } cases[] = {{"tl", -1, -1}, {"tr", 1, -1}, {"bl", -1, 1}, {"br", 1, 1}, {nullptr, -1, 1}};
    for (const Case& c : cases) {
        kaEventAccessor shot, layer, channel;
        doc.player->NewShotEvent(shot, false);
        kaEventUtils::FindOrAddLayer(shot, layer, 5, true);
        kaEventUtils::FindOrAddChannel(layer, channel, 1, true);
        yRecord title("veil_graphic");
        // The nullptr case leaves 'dPos' out and expects the same signs as "bl", the bottom left
        // corner.
        if (c.pos) title.SetCString('dPos', c.pos);
        title.SetInt32('wdth', 300);
        title.SetInt32('hght', 100);
        ASSERT_EQ(0, kaShotUtils::PlaceVeilAtDefault(title, channel, 1.5f, 0.5f));
        nePositionSettings ps;
        channel.AssignToPositionSettings(ps);
        const yFloatPoint centre = ps.ActualCentre(), size = ps.ActualSize();
        const char* what = c.pos ? c.pos : "default";
        // The frame's edges lie at 0.5 either side of its middle. Multiplying by the sign folds
        // left and right into one check: a centre at -0.4 with a width of 0.2 gives 0.4 + 0.1 =
        // 0.5.
        EXPECT_NEAR(0.5f, c.sx * centre.x + size.x / 2, 1e-4) << what << ": touches its side";
        EXPECT_NEAR(0.5f, c.sy * centre.y + size.y / 2, 1e-4) << what << ": touches its top or bottom";
        EXPECT_FLOAT_EQ(0.5f, ps.UserScale().x) << what;
    }
    kaEventAccessor none;
    yRecord title;
    // This accessor was never set to an event, so there is no channel to place the title in.
    EXPECT_EQ(-1, kaShotUtils::PlaceVeilAtDefault(title, none, 1.5f, 1.0f));
}

TEST(kaShotUtilsTest, VeilScaleKeepsATitlesShareOfTheFrame) {
    // The expected values take the frame as 720 high and 720 times the aspect wide: 1280 at 16:9
    // and 1080 at 1.5. The larger of the title's two shares counts: 300 by 100 at 1.5 has 300 /
    // 1080 in width against 100 / 720 in height, so the width decides. The result stops at 1: at
    // 4:3 a width of 1280 would be 1280 / 960, yet 1 is expected.
    struct Case {
        int32_t w, h;
        float aspect, scale;
    } cases[] = {
        {900, 120, 16.0f / 9.0f, 900.0f / 1280.0f},    // the lower third: 900 of 1280 wide
        {1280, 720, 16.0f / 9.0f, 1.0f},               // full screen fills a 16:9 frame
        {1280, 720, 4.0f / 3.0f, 1.0f},                // ... and is fitted inside a 4:3 one
        {1280, 64, 16.0f / 9.0f, 1.0f},                // the crawl spans the width
        {300, 100, 1.5f, 300.0f / 1080.0f},            // wider than the frame's shape: by width
        {100, 300, 1.5f, 300.0f / 720.0f / 1.0f},      // taller: by height
        {0, 120, 1.5f, 1.0f},                          // no size
    };
    for (const Case& c : cases) {
        yRecord title("veil_graphic");
        // A width of 0 is left out of the record, so that case covers a missing 'wdth'. It expects
        // 1 and not 0, which would make the title vanish.
        if (c.w) title.SetInt32('wdth', c.w);
        title.SetInt32('hght', c.h);
        EXPECT_NEAR(c.scale, kaShotUtils::VeilScale(title, c.aspect), 1e-5) << c.w << "x" << c.h << " at " << c.aspect;
    }
}

TEST(kaShotUtilsTest, RebindDurationsAndFrameSize) {
    AssetDocument doc;
    long shot = 0;
    ASSERT_EQ(0, kaShotUtils::NewShotFromMedia(doc.Media("clip.mov").c_str(), *doc.player, &shot, 0, nullptr,
                                               nullptr, false));
    kaEventAccessor event, layer, channel;
    event.Set(asset_of(doc, shot).AsInt32('hsid'), &doc.theater);
    kaEventUtils::LayerAt(event, layer, 0);
    kaEventUtils::ChannelAt(layer, channel, 0);
    long w = 0, h = 0;
    ASSERT_TRUE(kaShotUtils::SourceFrameSize(*doc.player, channel, &w, &h));
    EXPECT_EQ(640, w);
    EXPECT_EQ(360, h);
    int64_t video = 0, audio = 0;
    kaShotUtils::LongestSourceDurations(channel, *doc.player->RendererList(), &video, &audio);
    EXPECT_EQ(30000000, video);
    EXPECT_EQ(30000000, audio);

    // The channel's source is the media file's asset, not the shot's asset held in shot. This is
    // the id that the rebinding has to look for.
    const long clip = channel.SourceID();
    long other = 0;
    ASSERT_EQ(0, doc.assets->AddMediaFile(doc.Media("other.mov").c_str(), nullptr, nullptr, &other));
    // Read before the rebinding, to show below that the event's timestamp rises by exactly one,
    // although the channel and its source both change.
    const int32_t stamp = event.Timestamp();
    kaShotUtils::RebindAllSources(*doc.player, clip, other);
    EXPECT_EQ(other, channel.SourceID());
    kaEventAccessor source;
    // The file is named at two levels: the channel holds the asset's id, and the source below it
    // the id of a track. Both have to move, or the channel would name the new file while its
    // source still pointed at a track of the old one.
    kaEventUtils::SourceAt(channel, 0, source);
    EXPECT_EQ(doc.assets->TrackID(other, 0), source.SourceID());
    EXPECT_EQ(stamp + 1, event.Timestamp());
}

// The tool makes a shot of each file and prints the asset table and the shot trees.
TEST(kaShotUtilsTest, ToolPrintsAssetsAndShots) {
    TestFolder folder;
    write_picture(folder.File("a.png"), 16, 16, 0x8000ff00);
    WriteToneWav(folder.File("b.wav"), 0, 8000, 1);
    // popen passes on standard output alone, so 2>&1 adds the tool's error messages to the text
    // that a failed check prints.
    const std::string cmd = std::string(KA_ASSETS_PATH) + " --media " + folder.File("a.png") + " " +
                            folder.File("b.wav") + " --list " + CORVANE_RSRC_DIR + "/matte_list.xml 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The output was read to its end first, since a tool blocked on a full pipe would never exit.
    // pclose gives the wait status, which is 0 only after a normal exit with code 0.
    EXPECT_EQ(0, pclose(p)) << out;
    EXPECT_NE(std::string::npos, out.find("name=\"a.png\" unique_id=")) << out;
    EXPECT_NE(std::string::npos, out.find("created_for_layer=\"1\"")) << "the picture with transparency: overlay";
    EXPECT_NE(std::string::npos, out.find("created_for_layer=\"4\"")) << "the sound: audio";
    EXPECT_NE(std::string::npos, out.find("audio_tracks=\"1\"")) << out;
    EXPECT_NE(std::string::npos, out.find("matte_clock")) << out;
    EXPECT_NE(std::string::npos, out.find("<!-- shots -->")) << out;
    size_t shots = 0;
    // Each search starts one character past the last match, so every shot is counted once. Two
    // files make two shots, and the mattes from --list must add none.
    for (size_t at = out.find("type=\"shot\""); at != std::string::npos; at = out.find("type=\"shot\"", at + 1)) ++shots;
    EXPECT_EQ(2u, shots);
}

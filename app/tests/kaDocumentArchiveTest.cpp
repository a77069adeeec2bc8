#include "kaDocumentArchive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "DocumentFixture.h"
#include "foOutputAccessor.h"
#include "yFileStream.h"
#include "yXML.h"

namespace {

std::string golden_path() { return APP_TEST_DATA_DIR "/empty_document.crvd"; }

std::string attribute(const std::string& xml, const std::string& element_start, const std::string& name) {
    const size_t at = xml.find(element_start);
    if (at == std::string::npos) return "<no element>";
    const size_t end = xml.find('>', at);
    const std::string key = " " + name + "=\"";
    const size_t k = xml.find(key, at);
    if (k == std::string::npos || k > end) return "<none>";
    const size_t v = k + key.size();
    return xml.substr(v, xml.find('"', v) - v);
}

yRecord asset_named(hDocument& doc, const char* unique) {
    yRecord a;
    doc.Assets()->GetAsset(doc.Assets()->FindAssetByUniqueName(unique), a);
    return a;
}

// Made unique names hold the process's clock: numbered by first appearance instead.
std::string numbered_names(const std::string& text) {
    static const std::regex made("(corvane|veil_title_)([0-9]+)");
    std::map<std::string, int> numbers;
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), made), end; it != end; ++it) {
        out.append(last, (*it)[0].first);
        const int n = numbers.emplace((*it)[2].str(), int(numbers.size()) + 1).first->second;
        out += (*it)[1].str() + "#" + std::to_string(n);
        last = (*it)[0].second;
    }
    out.append(last, text.cend());
    return out;
}

std::string asset_named_by_id(hDocument& doc, long id) {
    yRecord a;
    doc.Assets()->GetAsset(id, a);
    return a.AsCString('runi', "");
}

}  // namespace

TEST(kaDocumentArchiveTest, NewEmptyDocumentMatchesTheGoldenFile) {
    DocumentStage stage;
    auto doc = stage.NewDocument();
    const std::string bytes = stage.Save(*doc);
    if (const char* to = std::getenv("CORVANE_WRITE_GOLDEN")) {
        FILE* f = std::fopen(to, "wb");
        if (f) std::fwrite(bytes.data(), 1, bytes.size(), f), std::fclose(f);
    }
    const std::string golden = ReadWholeFile(golden_path());
    ASSERT_FALSE(golden.empty()) << golden_path();
    EXPECT_EQ(golden, bytes);
    // The layout: no declaration, tabs, " />", version 4 and this system.
    EXPECT_EQ(0u, bytes.find("<document version=\"4\" os=\"linux\">\n"));
    EXPECT_NE(std::string::npos, bytes.find("\n\t<open_windows />\n"));
    EXPECT_NE(std::string::npos, bytes.find("\n\t<xml_tag />\n")) << "no chroma key configurations";
    EXPECT_EQ(std::string::npos, bytes.find("<?xml"));

    // Read back: the same file, and no second copy of the built-in transitions.
    auto again = stage.NewDocument();
    ASSERT_EQ(0, DocumentStage::Load(*again, bytes));
    EXPECT_EQ(bytes, stage.Save(*again));
    EXPECT_EQ(doc->Assets()->AssetCount(0), again->Assets()->AssetCount(0));
}

TEST(kaDocumentArchiveTest, RichDocumentResavesByteIdentical) {
    DocumentStage stage;
    auto doc = stage.NewDocument();
    const RichDocument rich = BuildRichDocument(stage, *doc);
    // A shot on the flat quad: its channel has a scene of its own. The writer's scene assets sit at
    // other ids than the reader's (an asset came and went first), so a raw id would be stale.
    {
        yRecord spacer("asset");
        spacer.SetCString('type', "color");
        spacer.SetCString('runi', "spacer");
        long id = 0;
        ASSERT_EQ(0, doc->Assets()->AddAssetFromRecord(spacer, &id, nullptr, doc->Assets()->AssetRootID(), true));
        ASSERT_EQ(0, doc->Assets()->RemoveAsset(id));
    }
    const char* scene_list = CORVANE_RSRC_DIR "/scene_list.xml";
    ASSERT_EQ(0, doc->Assets()->LoadResourceList(scene_list, false, CORVANE_RSRC_DIR));
    long quad_shot = 0;
    ASSERT_EQ(0, kaShotUtils::NewShotFromMedia(stage.Media("quad.mov").c_str(), *doc->FirstPlayer(), &quad_shot,
                                               doc->OneQuadAssetID(), nullptr, nullptr, false));
    yRecord quad_asset;
    doc->Assets()->GetAsset(quad_shot, quad_asset);
    const std::string quad_name = quad_asset.AsCString('runi', "");
    const std::string first = stage.Save(*doc);
    ASSERT_NE(std::string::npos, first.find("Evening news&#10;&#9;at nine &amp; &quot;later&quot;")) << first;
    const std::string by_name = "scene_id=\"one_quad\"";
    ASSERT_NE(std::string::npos, first.find(by_name)) << "the channel's scene by name";
    EXPECT_EQ(std::string::npos, first.find("scene_id=\"" + std::to_string(doc->OneQuadAssetID()) + "\""));

    auto again = stage.NewDocument();
    ASSERT_EQ(0, again->Assets()->LoadResourceList(scene_list, false, CORVANE_RSRC_DIR));
    ASSERT_NE(doc->OneQuadAssetID(), again->OneQuadAssetID());
    ASSERT_EQ(0, DocumentStage::Load(*again, first));
    EXPECT_EQ(first, stage.Save(*again));
    {
        kaEventAccessor channel;
        ASSERT_EQ(0, FirstChannel(*again->FirstPlayer(), ShotEventOf(*again, quad_name.c_str()), channel));
        EXPECT_EQ(again->OneQuadAssetID(), channel.SceneID()) << "bound to this run's asset";
    }
    // Older files held the channel's scene as a raw id of their run: any number that names no
    // asset becomes the flat quad. A name that names no asset is dropped.
    const struct {
        const char* what;
        std::string scene;
        bool quad;
    } olds[] = {
        {"a raw id of another run", std::to_string(doc->OneQuadAssetID()), true},
        {"an id naming nothing", "987654", true},
        {"an unknown scene name", "gone_scene", false},
    };
    for (const auto& o : olds) {
        std::string old = first;
        old.replace(old.find(by_name), by_name.size(), "scene_id=\"" + o.scene + "\"");
        auto read = stage.NewDocument();
        ASSERT_EQ(0, read->Assets()->LoadResourceList(scene_list, false, CORVANE_RSRC_DIR));
        ASSERT_EQ(0, DocumentStage::Load(*read, old)) << o.what;
        kaEventAccessor channel;
        ASSERT_EQ(0, FirstChannel(*read->FirstPlayer(), ShotEventOf(*read, quad_name.c_str()), channel));
        EXPECT_EQ(o.quad ? read->OneQuadAssetID() : 0, channel.SceneID()) << o.what;
        EXPECT_EQ(o.quad, channel.ExistsID(kneSceneID)) << o.what;
        if (o.quad) {
            EXPECT_EQ(first, stage.Save(*read)) << o.what;
        }
    }
    EXPECT_EQ(DocumentStage::ShotNames(*doc), DocumentStage::ShotNames(*again));
    EXPECT_EQ(doc->Assets()->AssetCount(0), again->Assets()->AssetCount(0));

    // Ids are this run's again: sources bound to tracks, the filter's image to the clip, the
    // border to the title, both keyed channels to one new configuration.
    kaAssetManager& assets = *again->Assets();
    kaTheaterPlayer& player = *again->FirstPlayer();
    neTheater& theater = player.Theater();
    const long clip = assets.FindAssetByURL(stage.folder.File("clip.mov").c_str());
    ASSERT_NE(0, clip);
    kaEventAccessor media, capture, title;
    ASSERT_EQ(0, FirstChannel(player, ShotEventOf(*again, rich.media_shot.c_str()), media));
    ASSERT_EQ(0, FirstChannel(player, ShotEventOf(*again, rich.capture_shot.c_str()), capture));
    ASSERT_EQ(0, FirstChannel(player, ShotEventOf(*again, rich.title_shot.c_str()), title));
    EXPECT_EQ(clip, media.SourceID());
    const int32_t video = theater.GetEventChildByEventType(media.EventID(), kneTypeSource, 0);
    kaEventAccessor source;
    ASSERT_EQ(0, source.Set(video, &theater));
    EXPECT_EQ(assets.TrackID(clip, 0), source.SourceID());
    const int32_t key = media.AsInt32(kneChromaKeyID, 0);
    EXPECT_NE(0, key);
    EXPECT_EQ(key, capture.AsInt32(kneChromaKeyID, 0)) << "still one configuration";
    {
        yAutoCriticalRead lock(&theater.Lock());
        const yRecord* c = theater.GetRecord(key);
        ASSERT_NE(nullptr, c);
        EXPECT_FLOAT_EQ(-0.5f, c->AsFloat(kneCKCr, 0));
    }
    const int32_t layer = theater.GetEventChildByEventType(ShotEventOf(*again, rich.title_shot.c_str()), kneTypeLayer);
    kaEventAccessor l;
    ASSERT_EQ(0, l.Set(layer, &theater));
    EXPECT_EQ(assets.FindAssetByUniqueName(rich.title.c_str()), l.AsInt32(kneBorder, 0));
    kaEventAccessor filter;
    ASSERT_EQ(0, filter.Set(theater.GetEventChildByEventType(layer, kneTypeChromaKey), &theater));
    yAutoCriticalRead lock(&theater.Lock());
    neFilterAccessor fa(filter.GetFilterListRecord()->Child(0));
    int32_t image = 0;
    ASSERT_EQ(0, fa.Param_GetImageID(fa.Param_Index("inputImage"), &image));
    EXPECT_EQ(clip, image);
    yRecord veil;
    title.GetVeilRecord(veil);
    ASSERT_EQ(1u, veil.ChildCount());
    EXPECT_STREQ("Evening news\n\tat nine & \"later\"", veil.Child(0)->AsCString('text', ""));
}

// Byte for byte what the writer has always written for the rich document (its media folder
// written as "@MEDIA@", made names numbered by first use): every element, asset, configuration and shot, with one asset and its
// shot left out as not saved.
TEST(kaDocumentArchiveTest, RichDocumentMatchesTheGoldenFile) {
    DocumentStage stage;
    auto doc = stage.NewDocument();
    const RichDocument rich = BuildRichDocument(stage, *doc);
    long hidden = 0;
    ASSERT_EQ(0, kaShotUtils::NewShotFromMedia(stage.Media("hidden.mov").c_str(), *doc->FirstPlayer(), &hidden, 0,
                                               nullptr, nullptr, true));
    yRecord dont_save;
    dont_save.SetBool('hdot', true);
    ASSERT_EQ(0, doc->Assets()->SetAssetVariables(hidden, dont_save));
    const std::string hidden_shot = asset_named_by_id(*doc, hidden);
    ASSERT_FALSE(hidden_shot.empty());
    std::string bytes = stage.Save(*doc);
    const std::string folder = stage.folder.Path();
    for (size_t at = bytes.find(folder); at != std::string::npos; at = bytes.find(folder, at))
        bytes.replace(at, folder.size(), "@MEDIA@");
    bytes = numbered_names(bytes);
    if (const char* to = std::getenv("CORVANE_WRITE_RICH_GOLDEN")) {
        FILE* f = std::fopen(to, "wb");
        if (f) std::fwrite(bytes.data(), 1, bytes.size(), f), std::fclose(f);
    }
    const std::string golden = ReadWholeFile(APP_TEST_DATA_DIR "/rich_document.crvd");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(golden, bytes);
    EXPECT_NE(std::string::npos, bytes.find(rich.capture_shot));
    EXPECT_EQ(std::string::npos, bytes.find(hidden_shot));
}

TEST(kaDocumentArchiveTest, ReadingTable) {
    DocumentStage stage;
    const std::string clip = stage.Media("clip.mov");
    struct Case {
        const char* what;
        crvd_write::Document file;
        long result;
        // What must hold afterwards.
        std::function<void(TestDocument&)> check;
    };
    using crvd_write::AddMediaShot;
    std::vector<Case> cases;
    {
        Case c{"names that look like numbers stay as written", {}, 0, nullptr};
        const char* names[] = {"007", "1.50", "+1", "#FFAA00", "1,5"};
        for (int i = 0; i < 5; ++i)
            AddMediaShot(c.file, std::to_string(12345 + i), clip, names[i]);
        c.check = [](TestDocument& doc) {
            EXPECT_STREQ("007", asset_named(doc, "12345_media").AsCString('name', ""));
            EXPECT_STREQ("1.50", asset_named(doc, "12346_media").AsCString('name', ""));
            EXPECT_STREQ("+1", asset_named(doc, "12347_media").AsCString('name', ""));
            EXPECT_STREQ("#FFAA00", asset_named(doc, "12348_media").AsCString('name', ""));
            EXPECT_STREQ("1,5", asset_named(doc, "12349_media").AsCString('name', ""));
            EXPECT_EQ(yVarText, asset_named(doc, "12345_media").VariableTypeByID('runi'));
            EXPECT_EQ(5u, DocumentStage::ShotNames(doc).size());
        };
        cases.push_back(c);
    }
    {
        Case c{"a windows file: separators turned and the media found beside the document", {}, 0, nullptr};
        c.file.os = "windows";
        c.file.original = "C:\\Shows\\Evening\\show.crvd";
        AddMediaShot(c.file, "w", "C:\\Shows\\Evening\\clip.mov", "W");
        c.check = [&stage](TestDocument& doc) {
            EXPECT_STREQ(stage.folder.File("clip.mov").c_str(), asset_named(doc, "w_media").AsCString('url.', ""));
            EXPECT_FALSE(asset_named(doc, "w_media").AsBool('hunl', false));
        };
        cases.push_back(c);
    }
    {
        Case c{"media that is gone becomes an unlinked asset keeping its path", {}, 0, nullptr};
        c.file.original = "/elsewhere/show.crvd";
        AddMediaShot(c.file, "g", "/showreel/gone.mov", "G");
        c.check = [](TestDocument& doc) {
            EXPECT_STREQ("/showreel/gone.mov", asset_named(doc, "g_media").AsCString('url.', ""));
            EXPECT_TRUE(asset_named(doc, "g_media").AsBool('hunl', false));
        };
        cases.push_back(c);
    }
    {
        Case c{"a crafted link and association to events outside the file are dropped", {}, 0, nullptr};
        AddMediaShot(c.file, "l", clip, "L");
        c.file.shots[0].link = 1;   // the theater's root
        c.file.shots[0].associated = "1,2,3";
        c.file.assets[0].texts = {{"shot_id", "1"}};   // the media asset claims the root as its shot
        c.check = [](TestDocument& doc) {
            EXPECT_FALSE(asset_named(doc, "l_media").ExistsID('hsid'));
            EXPECT_EQ(ShotEventOf(doc, "l_shot"), asset_named(doc, "l_shot").AsInt32('hsid', 0));
            neTheater& t = *doc.Theater();
            yAutoCriticalRead lock(&t.Lock());
            long links = 0;
            t.WalkEvents(
                t.ArchiveContainer(),
                [](yRecord& r, long, void* n) {
                    if (r.ExistsID(kneLinkedTo) || r.ExistsID(kneAssociated)) ++*static_cast<long*>(n);
                    return true;
                },
                &links, false);
            EXPECT_EQ(0, links);
        };
        cases.push_back(c);
    }
    {
        Case c{"a chroma key id that no configuration has is removed", {}, 0, nullptr};
        AddMediaShot(c.file, "k", clip, "K");
        c.file.shots[0].chroma_key = 99;
        c.file.chroma_keys = {7};
        c.check = [](TestDocument& doc) {
            kaEventAccessor channel;
            ASSERT_EQ(0, FirstChannel(*doc.FirstPlayer(), ShotEventOf(doc, "k_shot"), channel));
            EXPECT_FALSE(channel.ExistsID(kneChromaKeyID));
        };
        cases.push_back(c);
    }
    {
        Case c{"a shot whose asset is unknown binds to 0", {}, 0, nullptr};
        c.file.shots.push_back({"nobody", "nothing", {'vido'}, 2, 0, 0, ""});
        c.check = [](TestDocument& doc) {
            neTheater& t = *doc.Theater();
            kaEventAccessor shot;
            ASSERT_EQ(0, shot.Set(t.GetEventChild(t.ArchiveContainer(), 0), &t));
            EXPECT_EQ(0, shot.SourceID());
        };
        cases.push_back(c);
    }
    Case v5{"version 5 is newer than understood", {}, -11201, nullptr};
    v5.file.version = 5;
    cases.push_back(v5);
    Case none{"no version is refused, not upgraded from nothing", {}, -11201, nullptr};
    none.file.version = -1;
    cases.push_back(none);
    Case zero{"version 0 is refused", {}, -11201, nullptr};
    zero.file.version = 0;
    cases.push_back(zero);
    Case v3{"version 3 without permission", {}, -11202, nullptr};
    v3.file.version = 3;
    cases.push_back(v3);
    Case no_assets{"no assets", {}, -1, nullptr};
    no_assets.file.with_assets = false;
    cases.push_back(no_assets);
    Case no_shots{"no shots", {}, -1, nullptr};
    no_shots.file.with_shots = false;
    cases.push_back(no_shots);

    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        stage.folder.WriteFile("show.crvd", crvd_write::Write(c.file));
        auto doc = stage.NewDocument();
        EXPECT_EQ(c.result, doc->Load(stage.folder.File("show.crvd").c_str(), false, nullptr));
        if (c.check) c.check(*doc);
    }
}

TEST(kaDocumentArchiveTest, OutsideInputIsBounded) {
    DocumentStage stage;
    // Larger than the cap: refused before parsing.
    {
        std::string big = "<document version=\"4\"><assets />";
        big.append(kaDocumentArchive::kMaxFileSize, ' ');
        big += "<shots /></document>";
        auto doc = stage.NewDocument();
        EXPECT_EQ(-1, DocumentStage::Load(*doc, big));
    }
    // More new attribute names than one read may register.
    {
        std::string many = "<document version=\"4\"><assets><asset runi=\"x\" medt=\"6\"";
        for (unsigned long i = 0; i <= yXML::kMaxNewNames; ++i) many += " crvd_fresh_name_" + std::to_string(i) + "=\"1\"";
        many += " /></assets><shots /></document>";
        auto doc = stage.NewDocument();
        const long before = doc->Assets()->AssetCount(0);
        EXPECT_NE(0, DocumentStage::Load(*doc, many));
        EXPECT_EQ(before, doc->Assets()->AssetCount(0)) << "nothing of it read";
    }
    // Nesting deeper than a reader accepts: refused, no shot enters the theater.
    {
        std::string deep = "<document version=\"4\"><assets /><shots><shot event_type=\"2\" />";
        for (int i = 0; i < 300; ++i) deep += "<event event_type=\"2\">";
        for (int i = 0; i < 300; ++i) deep += "</event>";
        deep += "</shots></document>";
        auto doc = stage.NewDocument();
        EXPECT_EQ(-1, DocumentStage::Load(*doc, deep));
        EXPECT_EQ(0, doc->Theater()->CountEventChildren(doc->Theater()->ArchiveContainer()));
    }
}

// Reading and writing visit each list's children in turn. Reaching them by position walked the
// list from one end each time: 8,000 assets took 0.34 s to open, 64,000 took 77 s.
TEST(kaDocumentArchiveTest, ReadingAndWritingWalkNoListByPosition) {
    DocumentStage stage;
    constexpr long kShots = 2000;
    const std::string movie = stage.Media("clip.mov");
    crvd_write::Document d;
    for (long i = 0; i < kShots; ++i)
        crvd_write::AddMediaShot(d, "clip" + std::to_string(i), movie, "Clip " + std::to_string(i));
    auto doc = stage.NewDocument();
    const uint64_t start = yRecord::ChildSteps();
    ASSERT_EQ(0, DocumentStage::Load(*doc, crvd_write::Write(d)));
    const uint64_t read = yRecord::ChildSteps() - start;
    const std::string saved = stage.Save(*doc);
    const uint64_t written = yRecord::ChildSteps() - start - read;
    // Today a few steps in all; before, millions (about a quarter of the list's length squared
    // for each loop over it).
    EXPECT_LT(read, uint64_t(kShots)) << "links followed by position while reading";
    EXPECT_LT(written, uint64_t(kShots)) << "links followed by position while writing";
    EXPECT_EQ(kShots, doc->Theater()->CountEventChildren(doc->Theater()->ArchiveContainer()));
    const std::vector<std::string> shots = DocumentStage::ShotNames(*doc);
    ASSERT_EQ(size_t(kShots), shots.size());
    EXPECT_EQ("clip0_shot", shots.front());
    EXPECT_EQ("clip1999_shot", shots.back());
    EXPECT_NE(std::string::npos, saved.find("\"clip1999_media\""));
}

TEST(kaDocumentArchiveTest, DontSaveAssetsAndTheirShotsAreNotWritten) {
    DocumentStage stage;
    auto doc = stage.NewDocument();
    const RichDocument rich = BuildRichDocument(stage, *doc);
    const long shot = doc->Assets()->FindAssetByUniqueName(rich.media_shot.c_str());
    yRecord v;
    v.SetBool('hdot', true);
    ASSERT_EQ(0, doc->Assets()->SetAssetVariables(shot, v));
    const std::string bytes = stage.Save(*doc);
    EXPECT_EQ(std::string::npos, bytes.find(rich.media_shot)) << "neither the asset nor its shot";
    EXPECT_NE(std::string::npos, bytes.find(rich.title_shot));
    // Nothing only this run understands: no shot ids, icon states or timestamps of shots.
    EXPECT_EQ(std::string::npos, bytes.find(" hsid=")) << bytes;
    EXPECT_EQ("<none>", attribute(bytes, "<shot ", "timestamp"));
    EXPECT_EQ("<none>", attribute(bytes, "<shot ", "source_id"));
}

TEST(kaDocumentArchiveTest, RelocationMatchesWholePathComponents) {
    struct Case {
        const char* path;
        const char* original;
        const char* current;
        bool foreign;
        const char* want;   // null: no relocation
    } cases[] = {
        {"/show/media/a.mov", "/show/doc.crvd", "/new/doc.crvd", false, "/new/media/a.mov"},
        {"/showreel/a.mov", "/show/doc.crvd", "/new/doc.crvd", false, nullptr},
        {"/show/a.mov", "/show/doc.crvd", "/new/place/doc.crvd", false, "/new/place/a.mov"},
        {"/other/a.mov", "/show/doc.crvd", "/new/doc.crvd", false, nullptr},
        {"C:/Shows/media/a.mov", "C:\\Shows\\doc.crvd", "/home/u/doc.crvd", true, "/home/u/media/a.mov"},
        {"/show/a.mov", "", "/new/doc.crvd", false, nullptr},
        {"/show/", "/show/doc.crvd", "/new/doc.crvd", false, nullptr},
    };
    for (const Case& c : cases) {
        yString out;
        const bool moved = kaDocumentArchive::Relocate(c.path, c.original, c.current, c.foreign, out);
        EXPECT_EQ(c.want != nullptr, moved) << c.path << " from " << c.original;
        if (c.want && moved) {
            EXPECT_STREQ(c.want, out.CString()) << c.path;
        }
    }
}

TEST(kaDocumentArchiveTest, ElementsAreFoundDepthFirstAndCopiedWhole) {
    DocumentStage stage;
    auto doc = stage.NewDocument();
    kaDocumentArchive archive(*doc->Assets(), *doc->FirstPlayer());
    yRecord state;
    state.SetInt32('valu', 3);
    state.AddChild(new yRecord("inner"));
    archive.AddElement("volume", state);
    yRecord into;
    EXPECT_EQ(0, archive.FindElement("volume", into));
    EXPECT_EQ(3, into.AsInt32('valu', 0));
    EXPECT_EQ(1u, into.ChildCount());
    EXPECT_EQ(0, archive.FindElement("inner", into));
    EXPECT_EQ(-1, archive.FindElement("missing", into));
}

// The assets are written one at a time; the list is indented only while no asset written holds a
// text (written as that text, as the XML writer writes a text node), wherever in the list it stands.
TEST(kaDocumentArchiveTest, AssetsAreIndentedUnlessOneHoldsAText) {
    DocumentStage stage;
    crvd_write::Document d;
    for (int i = 0; i < 3; ++i)
        crvd_write::AddMediaShot(d, "clip" + std::to_string(i), stage.Media("clip.mov"), "Clip " + std::to_string(i));
    const std::vector<std::string> uniques = {"clip0_media", "clip0_shot", "clip1_media",
                                              "clip1_shot",  "clip2_media", "clip2_shot"};
    for (const char* holder : {"", "clip0_media", "clip1_shot", "clip2_shot"}) {
        SCOPED_TRACE(*holder ? holder : "no text");
        auto doc = stage.NewDocument();
        ASSERT_EQ(0, DocumentStage::Load(*doc, crvd_write::Write(d)));
        if (*holder) {
            yRecord text;
            text.SetCString('xTxt', "a note");
            ASSERT_EQ(0, doc->Assets()->SetAssetVariables(doc->Assets()->FindAssetByUniqueName(holder), text));
        }
        const std::string bytes = stage.Save(*doc);
        const size_t begin = bytes.find("<assets");
        const size_t end = bytes.find("</assets>");
        ASSERT_NE(std::string::npos, begin);
        ASSERT_NE(std::string::npos, end);
        const std::string list = bytes.substr(begin, end - begin);
        size_t written = 0, indented = 0;
        for (size_t at = list.find("<asset "); at != std::string::npos; at = list.find("<asset ", at + 1)) {
            ++written;
            if (list.compare(at - 3, 3, "\n\t\t") == 0) ++indented;
        }
        EXPECT_EQ(uniques.size() - (*holder ? 1 : 0), written) << list;
        EXPECT_EQ(*holder ? 0u : uniques.size(), indented) << list;
        EXPECT_EQ(*holder ? 1u : 0u, list.find("a note") != std::string::npos ? 1u : 0u) << list;

        auto again = stage.NewDocument();
        ASSERT_EQ(0, DocumentStage::Load(*again, bytes));
        for (const std::string& unique : uniques)
            if (unique != holder) {
                EXPECT_NE(0, again->Assets()->FindAssetByUniqueName(unique.c_str())) << unique;
            }
    }
}

namespace {
// The document's text with inner inside its first asset (written without children).
std::string in_first_asset(std::string text, const std::string& inner) {
    const size_t end = text.find("/>", text.find("<asset "));
    return text.replace(end, 2, ">" + inner + "</asset>");
}
}  // namespace

// An element of the document's own found below a shot or an asset is not read as the document's,
// one beside the lists is; nor is a shot list below an asset read as the document's shots.
TEST(kaDocumentArchiveTest, DocumentElementsAreNotReadFromInsideShotsOrAssets) {
    DocumentStage stage;
    crvd_write::Document d;
    crvd_write::AddMediaShot(d, "clip", stage.Media("clip.mov"), "Clip");
    const std::string plain = crvd_write::Write(d);
    const std::string elements = "<output preset=\"found\"><settings mode=\"1\" /></output>";
    struct Case {
        const char* where;
        std::string text;
        bool read;
    } cases[] = {
        {"inside a shot", std::string(plain).insert(plain.find("</shot>"), elements), false},
        {"inside an asset", in_first_asset(plain, elements), false},
        {"an empty shot list inside an asset", in_first_asset(plain, "<shots />"), false},
        {"after the shots", std::string(plain).insert(plain.find("</document>"), elements), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_NE(plain, c.text);
        auto doc = stage.NewDocument();
        ASSERT_EQ(0, DocumentStage::Load(*doc, c.text));
        EXPECT_EQ(std::vector<std::string>{"clip_shot"}, DocumentStage::ShotNames(*doc));
        EXPECT_EQ(c.read ? "found" : "", std::string(doc->PresetName().CString()));
        EXPECT_EQ(c.read, !doc->LegacyOutputRecord().IsEmpty());
    }
}

// Text the reader keeps as nodes (between the assets or the shots, inside an asset, a shot or a
// channel) is dropped as each element is read: the document saves as the one without it.
TEST(kaDocumentArchiveTest, StrayTextInTheListsIsDropped) {
    DocumentStage stage;
    crvd_write::Document d;
    crvd_write::AddMediaShot(d, "one", stage.Media("clip.mov"), "One");
    crvd_write::AddMediaShot(d, "two", stage.Media("clip.mov"), "Two");
    const std::string plain = crvd_write::Write(d);
    auto clean = stage.NewDocument();
    ASSERT_EQ(0, DocumentStage::Load(*clean, plain));
    const std::string expected = stage.Save(*clean);
    const auto after = [&plain](const std::string& start, const std::string& text) {
        std::string out = plain;
        return out.insert(out.find('>', out.find(start)) + 1, text);
    };
    struct Case {
        const char* where;
        std::string text;
    } cases[] = {
        {"between the assets", after("<assets", "stray words")},
        {"inside an asset", in_first_asset(plain, "stray words")},
        {"between the shots", after("</shot>", "stray words")},
        {"inside a shot", after("<shot ", "stray words")},
        {"inside a channel", after("<event event_type=\"2\"", "stray words")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_NE(plain, c.text);
        auto doc = stage.NewDocument();
        ASSERT_EQ(0, DocumentStage::Load(*doc, c.text));
        EXPECT_EQ(expected, stage.Save(*doc));
    }
}

// A record written without a name loses "xml_tag" again and a sealed password is opened, wherever
// the record is read: beside the lists, on an asset, deep inside a shot, or in a shot list that is
// not the document's own element.
TEST(kaDocumentArchiveTest, RecordsAreReadyWhereverTheyAreRead) {
    DocumentStage stage;
    crvd_write::Document d;
    crvd_write::AddMediaShot(d, "clip", stage.Media("clip.mov"), "Clip");
    const std::string plain = crvd_write::Write(d);
    yRecord sealed;
    sealed.SetCString(foOutputAccessor::kPassword, "s3cr3t");
    ASSERT_EQ(0, foOutputAccessor::ProtectPasswords(sealed));
    char name[16];
    const std::string seal = std::string(yXML::NameForID(foOutputAccessor::kSealedPassword, name)) + "=\"" +
                             sealed.AsCString(foOutputAccessor::kSealedPassword, "") + "\"";
    const std::string marked = "<xml_tag mark=\"1\" " + seal + " />";
    // The first record with 'mark' below the theater's archive, null when none.
    const auto marked_in_theater = [](TestDocument& doc, yRecord& out) {
        neTheater& t = *doc.Theater();
        yAutoCriticalRead lock(&t.Lock());
        const yRecord* found = nullptr;
        t.WalkEvents(
            t.ArchiveContainer(),
            [](yRecord& r, long, void* f) {
                if (r.ExistsName("mark") && !*static_cast<const yRecord**>(f)) *static_cast<const yRecord**>(f) = &r;
                return true;
            },
            &found, true);
        if (found) out.Copy(*found, false, false);
        return found != nullptr;
    };
    const auto in_shot_ready = [&](TestDocument& doc) {
        yRecord r;
        ASSERT_TRUE(marked_in_theater(doc, r));
        EXPECT_EQ(nullptr, r.XMLTag(nullptr));
        EXPECT_STREQ("s3cr3t", r.AsCString(foOutputAccessor::kPassword, ""));
        EXPECT_FALSE(r.ExistsID(foOutputAccessor::kSealedPassword));
    };
    const std::string with_mark = std::string(plain).insert(plain.find("</event>"), marked);
    // The shot list moved into another element of the document.
    std::string moved = with_mark;
    {
        const size_t begin = moved.find("<shots");
        const size_t end = moved.find("</shots>") + 8;
        const std::string shots = moved.substr(begin, end - begin);
        moved.erase(begin, end - begin);
        moved.replace(moved.find("<open_windows />"), 16, "<open_windows>" + shots + "</open_windows>");
    }
    struct Case {
        const char* where;
        std::string text;
        std::function<void(TestDocument&)> check;
    } cases[] = {
        {"inside a channel", with_mark, in_shot_ready},
        {"inside a channel of a shot list held by another element", moved, in_shot_ready},
        {"on an asset", std::string(plain).insert(plain.find("<asset ") + 7, seal + " "),
         [&](TestDocument& doc) {
             const yRecord a = asset_named(doc, "clip_media");
             EXPECT_STREQ("s3cr3t", a.AsCString(foOutputAccessor::kPassword, ""));
             EXPECT_FALSE(a.ExistsID(foOutputAccessor::kSealedPassword));
         }},
        {"beside the lists", std::string(plain).insert(plain.find("<assets"), "<output>" + marked + "</output>"),
         [&](TestDocument& doc) {
             const yRecord& output = doc.LegacyOutputRecord();
             EXPECT_EQ(nullptr, output.XMLTag(nullptr));
             EXPECT_STREQ("s3cr3t", output.AsCString(foOutputAccessor::kPassword, ""));
         }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_NE(plain, c.text);
        auto doc = stage.NewDocument();
        ASSERT_EQ(0, DocumentStage::Load(*doc, c.text));
        c.check(*doc);
    }
}

// A channel keyed as the chroma key panel keys it: the channel and its "chroma key" child both name
// the configuration. Read back, the child (the engine keys by the child's id) names the channel's
// new configuration and is bound to the document's chroma key filter.
TEST(kaDocumentArchiveTest, AKeyedChannelReadBackKeysWithItsConfiguration) {
    DocumentStage stage;
    const char* scene_list = CORVANE_RSRC_DIR "/scene_list.xml";
    auto doc = stage.NewDocument();
    ASSERT_EQ(0, doc->Assets()->LoadResourceList(scene_list, false, CORVANE_RSRC_DIR));
    const RichDocument rich = BuildRichDocument(stage, *doc);
    neTheater& theater = *doc->Theater();
    {
        kaEventAccessor channel;
        ASSERT_EQ(0, FirstChannel(*doc->FirstPlayer(), ShotEventOf(*doc, rich.media_shot.c_str()), channel));
        yAutoCriticalWrite lock(&theater.Lock());
        int32_t key = 0;
        ASSERT_EQ(0, theater.AddEvent(kneTypeChromaKey, channel.EventID(), &key));
        kaEventAccessor k;
        ASSERT_EQ(0, k.Set(key, &theater));
        k.SetUniqueID("chroma key");
        k.SetInt32(kneChromaKeyID, rich.configuration);
    }
    // A configuration before it in the reader's theater, so that ids differ between the runs.
    auto again = stage.NewDocument();
    ASSERT_EQ(0, again->Assets()->LoadResourceList(scene_list, false, CORVANE_RSRC_DIR));
    {
        neTheater& t = *again->Theater();
        yAutoCriticalWrite lock(&t.Lock());
        t.GetRecord(again->FirstPlayer()->ChromaKeyConfiguration())->AddChild(new yRecord());
    }
    ASSERT_EQ(0, DocumentStage::Load(*again, stage.Save(*doc)));
    neTheater& t = *again->Theater();
    kaEventAccessor channel;
    ASSERT_EQ(0, FirstChannel(*again->FirstPlayer(), ShotEventOf(*again, rich.media_shot.c_str()), channel));
    yAutoCriticalRead lock(&t.Lock());
    const int32_t configuration = channel.AsInt32(kneChromaKeyID, 0);
    ASSERT_NE(0, configuration);
    const yRecord* c = t.GetRecord(configuration);
    ASSERT_NE(nullptr, c);
    EXPECT_TRUE(c->AsBool(kneCKActive, false));
    const yRecord* key = t.GetRecord(t.GetEventChildByEventTypeAndUniqueID(channel.EventID(), kneTypeChromaKey, "chroma key"));
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(configuration, key->AsInt32(kneChromaKeyID, 0)) << "the key names another record";
    kaAssetManager& assets = *again->Assets();
    EXPECT_EQ(assets.TrackID(assets.FindAssetByUniqueName("chroma key"), 0), key->AsInt32(kneSourceID, 0));
}

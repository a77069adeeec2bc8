#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AssetFixture.h"
#include "grFontManager.h"
#include "kaAssetManager.h"
#include "kaVeilRenderer.h"
#include "neBuiltinRenderers.h"
#include "uPatois.h"
#include "yStringID.h"
#include "yXML.h"

namespace {
const char* test_localizer(const char* key) {
    static const char* const table[][2] = {
        {"scene_flat", "Flat rectangle"}, {"tpl_lower", "Lower third"}, {"tpl_text", "Your text here"}};
    for (auto& e : table)
        if (!std::strcmp(key, e[0])) return e[1];
    return nullptr;
}

struct MediaAlerts : kaAlertParent {
    std::vector<std::pair<std::string, std::string>> shown;
    void ShowMediaAlert(const char* m, const char* s) override { shown.emplace_back(m, s); }
};

class LocalizerScope {
public:
    LocalizerScope() { kaAssetManager::SetLocalizer(test_localizer); }
    ~LocalizerScope() { kaAssetManager::SetLocalizer(nullptr); }
};
}  // namespace

TEST(kaAssetKindsTest, ErrorCodesChooseTheAlertKeys) {
    struct Case {
        long error;
        const char* message;
        const char* second;
    } cases[] = {
        {-1251, "unable_to_open_mpeg", "unable_to_open_mpeg_sub"},
        {-1007, "unable_to_open_vid_codec", "unable_to_open_vid_codec_sub"},
        {-1008, "unable_to_open_vid_codec", "unable_to_open_no_divx_codec_sub"},
        {-1, "unable_to_open_media", "unable_to_open_media_sub"},
        {-28, "unable_to_open_media", "unable_to_open_media_sub"},
    };
    for (const Case& c : cases) {
        const char* m = nullptr;
        const char* s = nullptr;
        kaAssetManager::AlertKeysForError(c.error, &m, &s);
        EXPECT_STREQ(c.message, m) << c.error;
        EXPECT_STREQ(c.second, s) << c.error;
    }
    // A file the mold takes but cannot open: its code chooses the alert, which goes to the parent;
    // nothing is added.
    AssetDocument doc;
    MediaAlerts alerts;
    const long before = doc.assets->AssetCount(0);
    long id = 0;
    EXPECT_EQ(-1007, doc.assets->AddMediaFile(doc.Media("x.bad").c_str(), nullptr, &alerts, &id));
    ASSERT_EQ(1u, alerts.shown.size());
    EXPECT_EQ("unable_to_open_vid_codec", alerts.shown[0].first);
    EXPECT_EQ(before, doc.assets->AssetCount(0));
    EXPECT_EQ(-1007, doc.assets->AddMediaFile(doc.Media("y.bad").c_str(), nullptr, nullptr, &id)) << "no parent";
}

TEST(kaAssetKindsTest, ResourceListFixtures) {
    LocalizerScope loc;
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    doc.InstallTitleMold();
    const std::string mattes = doc.folder.File("mattes");
    ASSERT_EQ(0, mkdir(mattes.c_str(), 0700));
    write_picture(mattes + "/circle.png", 8, 8, 0xff808080);
    doc.folder.WriteFile("mattes.xml",
                         "<matte_list>\n"
                         "<matte name=\"Circle\" url=\"circle.png\" unique_id=\"matte_circle\" media-type=\"6\" "
                         "type=\"matte\" lazy_tracks=\"1\"/>\n"
                         "<matte name=\"Absent\" url=\"absent.png\" unique_id=\"matte_absent\" media-type=\"6\"/>\n"
                         "<other name=\"skipped\" unique_id=\"skipped\"/>\n"
                         "</matte_list>\n");
    ASSERT_EQ(0, m.LoadResourceList(doc.folder.File("mattes.xml").c_str(), false, mattes.c_str()));
    yRecord a;
    ASSERT_EQ(0, m.GetAsset(m.FindAssetByUniqueName("matte_circle"), a));
    EXPECT_EQ(mattes + "/circle.png", a.AsCString('url.', "")) << "a relative url is looked for in the folder";
    EXPECT_EQ(mattes + "/circle.png", a.AsCString('rpth', ""));
    EXPECT_TRUE(a.AsBool('hdot'));
    EXPECT_EQ(6, a.AsInt32('medt'));
    EXPECT_EQ(1, m.TrackCount(a.RecordID())) << "its lazy track";
    neRenderer* r = nullptr;
    ASSERT_EQ(0, m.PlaybackRenderer(a.RecordID(), &r, 0, false)) << "made on first use";
    EXPECT_EQ(uint32_t(kneRendererMatte), r->TypeCode());
    r->Destroy();
    ASSERT_EQ(0, m.GetAsset(m.FindAssetByUniqueName("matte_absent"), a));
    EXPECT_FALSE(a.ExistsID('rpth')) << "not found: no resolved path";
    EXPECT_EQ(0, m.FindAssetByUniqueName("skipped"));

    doc.folder.WriteFile("templates.xml",
                         "<templates>\n"
                         "<scene name=\"scene_flat\" unique_id=\"one_quad\" media-type=\"5\" type=\"scene\"/>\n"
                         "<veil_graphic name=\"tpl_lower\" unique_id=\"tpl_1\" dPos=\"bl\">\n"
                         "  <text text=\"tpl_text\" name=\"untranslated_key\"/>\n"
                         "</veil_graphic>\n"
                         "</templates>\n");
    ASSERT_EQ(0, m.LoadResourceList(doc.folder.File("templates.xml").c_str(), true, nullptr));
    const long scene = m.AssetIDByUniqueName("one_quad");
    ASSERT_NE(0, scene) << "private list";
    EXPECT_EQ(0, m.FindAssetByUniqueName("one_quad"));
    m.GetAsset(scene, a);
    EXPECT_STREQ("Flat rectangle", a.AsCString('name'));
    const long tpl = m.AssetIDByUniqueName("tpl_1");
    ASSERT_NE(0, tpl);
    m.GetAsset(tpl, a);
    EXPECT_STREQ("Lower third", a.AsCString('name'));
    EXPECT_EQ(8, a.AsInt32('medt'));
    EXPECT_STREQ("veil", a.AsCString('type'));
    EXPECT_EQ(1, a.AsInt32('hvtc'));

    // Broken lists add nothing and say so.
    const long count = m.AssetCount(0);
    doc.folder.WriteFile("broken.xml", "<matte_list><matte name=\"x\" url=\"y.png\" unique_id=\"broken\"></mat");
    EXPECT_EQ(-1, m.LoadResourceList(doc.folder.File("broken.xml").c_str(), false, nullptr));
    EXPECT_EQ(-1, m.LoadResourceList(doc.folder.File("missing.xml").c_str(), false, nullptr));
    EXPECT_EQ(0, m.FindAssetByUniqueName("broken"));
    EXPECT_EQ(count, m.AssetCount(0));
}

TEST(kaAssetKindsTest, TitlesNamedAndPrivateAssets) {
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    doc.InstallTitleMold();

    long title = 0, title2 = 0;
    ASSERT_EQ(0, m.AddTitleAsset("Lower third", nullptr, &title));
    ASSERT_EQ(0, m.AddTitleAsset("Another", nullptr, &title2));
    yRecord a, b;
    m.GetAsset(title, a);
    m.GetAsset(title2, b);
    EXPECT_EQ(7, a.AsInt32('medt'));
    EXPECT_STREQ("veil", a.AsCString('type'));
    EXPECT_EQ(1, a.AsInt32('hvtc'));
    EXPECT_EQ(0u, std::string(a.AsCString('runi', "")).find("veil_title_"));
    EXPECT_STRNE(a.AsCString('runi'), b.AsCString('runi'));
    EXPECT_EQ(1, m.TrackCount(title)) << "the title renderer";

    long named = 0;
    ASSERT_EQ(0, m.AddNamedAsset("my_matte", "My matte", nullptr, &named));
    m.GetAsset(named, a);
    EXPECT_EQ(6, a.AsInt32('medt'));
    EXPECT_EQ(named, m.FindAssetByUniqueName("my_matte"));
    EXPECT_EQ(0, m.TrackCount(named)) << "no renderer for media type 6";

    long file = 0;
    EXPECT_EQ(-1, m.AddFileAsset(nullptr, "x", 0, &file));
    EXPECT_EQ(-1, m.AddFileAsset("x", nullptr, 0, &file));
    ASSERT_EQ(0, m.AddFileAsset("private_checkerboard_png", doc.Media("checkerboard.png").c_str(), 0, &file));
    EXPECT_EQ(file, m.AssetIDByUniqueName("private_checkerboard_png"));
    EXPECT_EQ(-1, m.IndexOfAsset(0, file)) << "private assets are not listed";

    EXPECT_EQ(-1, m.AddPrivatePictures({doc.Media("noicon.png"), doc.folder.File("absent.png")}));
    EXPECT_EQ(1u, m.PrivatePictures().size());
    EXPECT_EQ(0, m.AddPrivatePictures({doc.Media("audio_icon.png")}));
    EXPECT_EQ(2u, m.PrivatePictures().size());
}

TEST(kaAssetKindsTest, CaptureSettingsReachEveryVideoCaptureTrack) {
    AssetDocument doc;
    doc.mold->AddDevice("cam", "Camera", "both");
    doc.mold->AddDevice("mic", "Mic", "audio");
    doc.mold->AddDevice("vid", "Video", "video");
    yRecord errors;
    ASSERT_EQ(3, doc.assets->AddFactoryAssets(errors));
    const long before = test_counts().quality_changes;
    const long alive = test_counts().alive;
    yRecord settings;
    settings.SetInt32('caQU', 2);
    doc.assets->ApplyCaptureSettings(settings);
    EXPECT_EQ(before + 3, test_counts().quality_changes) << "two tracks of the camera, one of the video device";
    EXPECT_EQ(alive, test_counts().alive) << "the copies are released";
}

TEST(kaAssetKindsTest, VersionThreeCaptureElementsTakeTodaysUniqueNames) {
    AssetDocument doc;
    doc.mold->AddDevice("cam-now", "Camera", "both");
    yRecord errors;
    ASSERT_EQ(1, doc.assets->AddFactoryAssets(errors));
    const std::string url = "capture://cam-now";
    struct Case {
        const char* what;
        const char* name;
        const char* url;
        const char* guid_old;   // on the element
        const char* guid_now;   // on today's asset
        bool renamed;
    } cases[] = {
        {"no guid on either side", "Camera", url.c_str(), nullptr, nullptr, true},
        {"guid only on the element", "Camera", url.c_str(), "{1}", nullptr, true},
        {"same guid", "Camera", url.c_str(), "{1}", "{1}", true},
        {"other guid", "Camera", url.c_str(), "{1}", "{2}", false},
        {"other name", "Camera 2", url.c_str(), nullptr, nullptr, false},
        {"other url", "Camera", "capture://else", nullptr, nullptr, false},
    };
    const long cam = doc.assets->FindAssetByUniqueName("cam-now");
    for (const Case& c : cases) {
        yRecord v;
        v.SetCString(yStringID::ID("guid"), c.guid_now ? c.guid_now : "");
        doc.assets->SetAssetVariables(cam, v);
        if (!c.guid_now) {
            doc.assets->Table().LockWrite();
            doc.assets->Table().GetRecord(cam)->RemoveID(yStringID::ID("guid"));
            doc.assets->Table().UnlockWrite();
        }
        std::string text = std::string("<document version=\"3\"><assets><asset type=\"capture\" name=\"") + c.name +
                           "\" url=\"" + c.url + "\" unique_id=\"old-cam\"" +
                           (c.guid_old ? std::string(" guid=\"") + c.guid_old + "\"" : std::string()) +
                           "/><asset type=\"file\" unique_id=\"old-cam-file\"/></assets>"
                           "<shots><shot><layer><channel unique_id=\"old-cam\"/></layer></shot>"
                           "<shot unique_id=\"other\"/></shots></document>";
        yRecord root;
        ASSERT_EQ(0, yXML::ParseBuffer(yXML::kAttributes, &root, text.c_str(), long(text.size())));
        ASSERT_EQ(0, kaAssetManager::UpgradeCaptureAssets(root, *doc.assets)) << c.what;
        const yRecord* element = yXML::LocateTag(root, 'runi', c.renamed ? "cam-now" : "old-cam");
        EXPECT_NE(nullptr, element) << c.what;
        long renamed = 0;
        root.DoForEach(
            [](yRecord& r, void* n) -> bool {
                if (!std::strcmp(r.AsCString('runi', ""), "cam-now")) ++*static_cast<long*>(n);
                return true;
            },
            &renamed, 'vvvv');
        EXPECT_EQ(c.renamed ? 2 : 0, renamed) << c.what << ": the element and the shot's channel";
        EXPECT_NE(nullptr, yXML::LocateTag(root, 'runi', "other")) << c.what;
    }
    yRecord empty;
    EXPECT_EQ(-1, kaAssetManager::UpgradeCaptureAssets(empty, *doc.assets));
}

// The lists every document loads, as delivered in rsrc/.
// Names and texts of scenes and title templates are localisation keys: each shipped one has its
// English text, so no key reaches the operator as a name or a title's default text.
TEST(kaAssetKindsTest, DeliveredListsHaveEnglishForEveryNameAndText) {
    uPatois::Startup();
    uPatois::Default()->Initialize("Corvane", CORVANE_RSRC_DIR "/patois");
    ASSERT_EQ(0, uPatois::Default()->LoadLanguage("en"));
    struct Keys {
        std::vector<std::string> all;
    } keys;
    const std::string rsrc = CORVANE_RSRC_DIR;
    for (const char* list : {"scene_list.xml", "veil_templates.xml", "veil_private.xml"}) {
        yRecord root;
        ASSERT_EQ(0, yXML::ParseFile(yXML::kAttributes, &root, (rsrc + "/" + list).c_str())) << list;
        const size_t before = keys.all.size();
        root.DoForEach(
            [](yRecord& r, void* c) -> bool {
                for (const char* attribute : {"name", "text"})
                    if (const char* v = r.AsCString(uint32_t(yStringID::ID(attribute)), nullptr); v && *v)
                        static_cast<Keys*>(c)->all.push_back(v);
                return true;
            },
            &keys, 'vvvv');
        EXPECT_LT(before, keys.all.size()) << list;
    }
    for (const std::string& k : keys.all) EXPECT_NE(k, uPatois::Default()->Lookup(k.c_str())) << k << " has no English text";
    uPatois::Shutdown();
}

TEST(kaAssetKindsTest, DeliveredResourceListsLoad) {
    AssetDocument doc;
    kaAssetManager& m = *doc.assets;
    doc.InstallTitleMold();
    const std::string rsrc = CORVANE_RSRC_DIR;
    ASSERT_EQ(0, m.LoadResourceList((rsrc + "/matte_list.xml").c_str(), false, (rsrc + "/mattes").c_str()));
    ASSERT_EQ(0, m.LoadResourceList((rsrc + "/veil_templates.xml").c_str(), false, nullptr));
    ASSERT_EQ(0, m.LoadResourceList((rsrc + "/veil_private.xml").c_str(), true, nullptr));
    m.AddSearchFolder(rsrc.c_str());
    ASSERT_EQ(0, m.LoadResourceList((rsrc + "/scene_list.xml").c_str(), false, nullptr));
    for (const char* scene : {"one_quad", "two_screens", "slide_transition"}) {
        yRecord a;
        ASSERT_EQ(0, m.GetAsset(m.FindAssetByUniqueName(scene), a)) << scene;
        EXPECT_EQ(rsrc + "/3d/" + scene + ".lws", a.AsCString('rpth', "")) << scene << ": found in a search folder";
    }
    // The chroma key of every document: the panel finds it by its unique name and media type, and
    // grabs frames through its renderer.
    {
        yRecord a;
        const long key = m.FindAssetByUniqueName("chroma key");
        ASSERT_EQ(0, m.GetAsset(key, a)) << "no chroma key asset";
        EXPECT_EQ(13, a.AsInt32('medt', 0));
        EXPECT_TRUE(a.AsBool(kkaAssetDontSave, false)) << "made by the lists, never saved";
        neRenderer* r = nullptr;
        ASSERT_EQ(0, m.PlaybackRenderer(key, &r, 0, false));
        auto* filter = dynamic_cast<neFilterRenderer*>(r);
        EXPECT_TRUE(filter && filter->IsChromaKey()) << "its renderer keys";
        r->Destroy();
    }
    for (const char* matte : {"matte_wipe_left", "matte_wipe_down", "matte_iris", "matte_diamond", "matte_clock"}) {
        const long id = m.FindAssetByUniqueName(matte);
        ASSERT_NE(0, id) << matte;
        neRenderer* r = nullptr;
        ASSERT_EQ(0, m.PlaybackRenderer(id, &r, 0, false)) << matte;
        foMediaRecord f;
        r->GetFormat(f);
        EXPECT_EQ(320, f.Width()) << matte << ": the picture was read";
        r->Destroy();
    }
    struct Template {
        const char* unique;
        int32_t w, h;
    } templates[] = {{"veil_template_lower_third", 900, 120},
                     {"veil_template_full_screen", 1280, 720},
                     {"veil_template_crawl", 1280, 64}};
    for (const auto& t : templates) {
        const long id = m.FindAssetByUniqueName(t.unique);
        ASSERT_NE(0, id) << t.unique;
        foMediaRecord f;
        ASSERT_EQ(0, m.TrackMediaRecord(m.TrackID(id, 0), f)) << t.unique;
        EXPECT_EQ(t.w, f.Width()) << t.unique;
        EXPECT_EQ(t.h, f.Height()) << t.unique;
    }
    EXPECT_NE(0, m.AssetIDByUniqueName("veil_private_default"));
    for (const char* picture : {"missing.jpg", "checkerboard.png", "noicon.png", "audio_icon.png"}) {
        grPicture p;
        long w = 0, h = 0;
        EXPECT_EQ(0, p.ReadFromFile((rsrc + "/" + picture).c_str())) << picture;
        EXPECT_EQ(0, p.GetBounds(&w, &h));
        EXPECT_GT(w, 0) << picture;
    }
}

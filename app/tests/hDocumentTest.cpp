#include "hDocument.h"

#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DocumentFixture.h"
#include "QTTestMedia.h"
#include "SpecialFiles.h"
#include "foOutputAccessor.h"

namespace {

// An older document: a media shot and a capture device's shot whose unique name the device no
// longer has (version 3 re-keys it by name and url).
std::string older_document(long version, const std::string& clip) {
    crvd_write::Document d;
    d.version = version;
    crvd_write::AddMediaShot(d, "m", clip, "Clip");
    d.assets.push_back({"cam_old", "Camera", "capture", "capture://cam", 4, {{"capk", "video"}}});
    d.assets.push_back({"cam_old_shot", "Camera", "shot", "", 9, {}});
    d.shots.push_back({"cam_old_shot", "cam_old", {'vido'}, 1, 0, 0, ""});
    return crvd_write::Write(d);
}

// The document tool's exit status with what it printed (standard error too); -1 when it could not
// be started.
int run_crvd_tool(const std::string& args, std::string& out) {
    FILE* p = popen((std::string(CRVD_TOOL_PATH) + " " + args + " 2>&1").c_str(), "r");
    if (!p) return -1;
    out.clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return pclose(p);
}

}  // namespace

TEST(hDocumentTest, OlderVersionsUpgradeStepByStepWhenAllowed) {
    DocumentStage stage;
    const std::string clip = stage.Media("clip.mov");
    struct Case {
        long version;
        std::vector<std::string> steps;
    } cases[] = {{1, {"1to2", "2to3", "3to4", "read"}}, {2, {"2to3", "3to4", "read"}}, {3, {"3to4", "read"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string path = stage.folder.File("v" + std::to_string(c.version) + ".crvd");
        stage.folder.WriteFile("v" + std::to_string(c.version) + ".crvd", older_document(c.version, clip));
        const std::string before = ReadWholeFile(path);

        // Without permission: -11202 and nothing read.
        auto refused = stage.NewDocument();
        const long assets_before = refused->Assets()->AssetCount(0);
        long version = -5;
        EXPECT_EQ(-11202, refused->Load(path.c_str(), false, &version));
        EXPECT_EQ(0, version);
        EXPECT_EQ(assets_before, refused->Assets()->AssetCount(0));
        EXPECT_TRUE(refused->steps.empty());
        EXPECT_FALSE(refused->IsLoaded());

        stage.mold->AddDevice("cam", "Camera", "video");
        auto doc = stage.NewDocument();
        yRecord errors;
        doc->Assets()->AddFactoryAssets(errors);
        ASSERT_EQ(0, doc->Load(path.c_str(), true, &version));
        EXPECT_EQ(c.version, version);
        EXPECT_EQ(c.steps, doc->steps);
        EXPECT_TRUE(doc->IsModified());
        EXPECT_EQ(before, ReadWholeFile(path)) << "loading writes nothing";
        // The old capture name now names the device that is plugged in.
        EXPECT_EQ(0, doc->Assets()->FindAssetByUniqueName("cam_old"));
        kaEventAccessor channel;
        ASSERT_EQ(0, FirstChannel(*doc->FirstPlayer(), ShotEventOf(*doc, "cam_old_shot"), channel));
        EXPECT_EQ(doc->Assets()->FindAssetByUniqueName("cam"), channel.SourceID());

        ASSERT_EQ(0, doc->Save());
        EXPECT_FALSE(doc->IsModified());
        const std::string saved = ReadWholeFile(path);
        EXPECT_EQ(0u, saved.find("<document version=\"4\" os=\"linux\" original_document_path=\"" + path + "\">"));
    }
}

TEST(hDocumentTest, NewerVersionIsRefused) {
    DocumentStage stage;
    crvd_write::Document d;
    d.version = 5;
    stage.folder.WriteFile("v5.crvd", crvd_write::Write(d));
    auto doc = stage.NewDocument();
    long version = 0;
    EXPECT_EQ(-11201, doc->Load(stage.folder.File("v5.crvd").c_str(), true, &version));
    EXPECT_TRUE(doc->steps.empty());
    EXPECT_NE(0, doc->Load(stage.folder.File("none.crvd").c_str(), true, &version)) << "no such file";
}

TEST(hDocumentTest, FailedSaveKeepsTheOldFileAndTheModifiedMark) {
    DocumentStage stage;
    auto doc = stage.NewDocument();
    BuildRichDocument(stage, *doc);
    EXPECT_EQ(-1, doc->Save()) << "no path yet";
    const std::string path = stage.folder.File("show.crvd");
    doc->SetFilePath(path.c_str());
    ASSERT_EQ(0, doc->Save());
    const std::string old = ReadWholeFile(path);
    ASSERT_GT(old.size(), 2000u);

    doc->SetVolume(0.25f);
    doc->SetModified(true);
    for (long cut : {0l, 1l, 100l, 1500l, long(old.size()) - 1}) {
        doc->fail_after = cut;
        EXPECT_EQ(-1, doc->Save()) << cut;
        EXPECT_EQ(old, ReadWholeFile(path)) << cut;
        EXPECT_TRUE(doc->IsModified()) << cut;
    }
    // Nothing left beside it: the clip and the document only.
    long entries = 0;
    if (DIR* d = opendir(stage.folder.Path().c_str())) {
        while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(2, entries);
    doc->fail_after = -1;
    ASSERT_EQ(0, doc->Save());
    EXPECT_FALSE(doc->IsModified());
    EXPECT_NE(old, ReadWholeFile(path));
}

TEST(hDocumentTest, PasswordsAreNeverSavedInTheClear) {
    DocumentStage stage;
    auto doc = stage.NewDocument();
    const char* secret = "s3cr3t-pa55";
    yRecord output;
    output.SetInt32(foOutputAccessor::kOutputType, fo_output_streaming);
    output.SetCString(foOutputAccessor::kUsername, "operator");
    output.SetCString(foOutputAccessor::kPassword, secret);
    yRecord advanced;
    advanced.AddChild(new yRecord(output));
    doc->SetAdvancedOutput(advanced);
    doc->LegacyOutputRecord().Copy(output, true, false);
    doc->SetPresetName("007");
    const std::string path = stage.folder.File("show.crvd");
    doc->SetFilePath(path.c_str());
    ASSERT_EQ(0, doc->Save());
    const std::string bytes = ReadWholeFile(path);
    EXPECT_EQ(std::string::npos, bytes.find(secret));
    EXPECT_NE(std::string::npos, bytes.find("output_password_sealed"));
    EXPECT_NE(std::string::npos, bytes.find("<output preset=\"007\">"));

    auto again = stage.NewDocument();
    ASSERT_EQ(0, again->Load(path.c_str(), false, nullptr));
    yRecord back;
    again->GetAdvancedOutput(back);
    ASSERT_EQ(1u, back.ChildCount());
    EXPECT_STREQ(secret, back.Child(0)->AsCString(foOutputAccessor::kPassword, ""));
    EXPECT_STREQ(secret, again->LegacyOutputRecord().AsCString(foOutputAccessor::kPassword, ""));
    EXPECT_STREQ("007", again->PresetName().CString());

    // A file of an older program with the password in the clear still reads.
    crvd_write::Document legacy;
    std::string text = crvd_write::Write(legacy);
    text.insert(text.find("\t<open_windows"), std::string("\t<output preset=\"p\">\n\t\t<settings output_password=\"") +
                                                 secret + "\" />\n\t</output>\n");
    auto old = stage.NewDocument();
    ASSERT_EQ(0, DocumentStage::Load(*old, text));
    EXPECT_STREQ(secret, old->LegacyOutputRecord().AsCString(foOutputAccessor::kPassword, ""));
}

TEST(hDocumentTest, DisplayNamesAndExtensions) {
    DocumentStage stage;
    auto first = stage.NewDocument();
    auto second = stage.NewDocument();
    yString a, b, a_again;
    first->DisplayName(a);
    second->DisplayName(b);
    first->DisplayName(a_again);
    EXPECT_EQ(std::string(a.CString()), std::string(a_again.CString())) << "a document keeps its number";
    const long na = std::stol(std::string(a.CString()).substr(std::string(a.CString()).rfind(' ') + 1));
    const long nb = std::stol(std::string(b.CString()).substr(std::string(b.CString()).rfind(' ') + 1));
    EXPECT_EQ(na + 1, nb);
    EXPECT_EQ(0u, std::string(a.CString()).find("document_untitled "));

    first->SetFilePath("/shows/Evening news.crvd");
    first->DisplayName(a);
    EXPECT_STREQ("Evening news", a.CString());
    first->SetDisplayName("Named");
    first->DisplayName(a);
    EXPECT_STREQ("Named", a.CString());

    struct Case {
        const char* path;
        const char* extension;
        bool appended;
        const char* out;
    } cases[] = {
        {"/s/show.crvd", nullptr, false, "/s/show.crvd"},
        {"/s/show", nullptr, true, "/s/show.crvd"},
        {"/s/show.CRVD", nullptr, true, "/s/show.CRVD.crvd"},
        {"/s/show.xml", "xml", false, "/s/show.xml"},
        {"/s/show.crvd", "xml", true, "/s/show.crvd.xml"},
    };
    for (const Case& c : cases) {
        yString out;
        EXPECT_EQ(c.appended, first->PathWithExtension(c.path, out, c.extension)) << c.path;
        EXPECT_STREQ(c.out, out.CString()) << c.path;
    }
}

// The tool makes an empty document, shows an older one and upgrades it beside the original.
TEST(hDocumentTest, ToolMakesShowsAndUpgradesDocuments) {
    TestFolder folder;
    std::string out;
    EXPECT_EQ(0, run_crvd_tool("new " + folder.File("empty"), out)) << out;
    EXPECT_EQ(0u, ReadWholeFile(folder.File("empty.crvd")).find("<document version=\"4\" os=\"linux\""));

    crvd_write::Document d;
    d.version = 2;
    crvd_write::AddMediaShot(d, "m", "/media/clip.mov", "Clip");
    folder.WriteFile("old.crvd", crvd_write::Write(d));
    EXPECT_EQ(0, run_crvd_tool("info " + folder.File("old.crvd"), out)) << out;
    EXPECT_NE(std::string::npos, out.find("version: 2 (upgraded when saved)")) << out;
    EXPECT_NE(std::string::npos, out.find("m_shot")) << out;
    EXPECT_EQ(0, run_crvd_tool("upgrade " + folder.File("old.crvd") + " " + folder.File("new.crvd"), out)) << out;
    EXPECT_EQ(0u, ReadWholeFile(folder.File("new.crvd")).find("<document version=\"4\""));
    EXPECT_EQ(0u, ReadWholeFile(folder.File("old.crvd")).find("<document version=\"2\""));
    EXPECT_NE(std::string::npos, ReadWholeFile(folder.File("new.crvd")).find("unique_id=\"m_media\""));

    d.version = 5;
    folder.WriteFile("new5.crvd", crvd_write::Write(d));
    EXPECT_NE(0, run_crvd_tool("info " + folder.File("new5.crvd"), out));
    EXPECT_NE(std::string::npos, out.find("-11201")) << out;
    EXPECT_NE(0, run_crvd_tool("frobnicate", out));
    EXPECT_NE(std::string::npos, out.find("usage")) << out;
    // Upgrading onto a FIFO is refused with the reason, and the FIFO stays one.
    ASSERT_EQ(::mkfifo(folder.File("out.fifo").c_str(), 0600), 0);
    const auto fifo = KindAndInode(folder.File("out.fifo"));
    EXPECT_NE(0, run_crvd_tool("upgrade " + folder.File("old.crvd") + " " + folder.File("out.fifo"), out));
    EXPECT_NE(std::string::npos, out.find("it is a FIFO, not a regular file")) << out;
    EXPECT_EQ(KindAndInode(folder.File("out.fifo")), fifo);
}

// A refused file is told with its cause; a file whose root element is not a document's (an HTML
// page named .crvd) is not a document, not one of a newer version.
TEST(hDocumentTest, ToolSaysWhyADocumentIsRefused) {
    TestFolder folder;
    folder.WriteFile("page.crvd", "<html><head><title>Show</title></head><body><p>Hello</p></body></html>\n");
    folder.WriteFile("loose.crvd", "<!DOCTYPE html>\n<html><body><p>Hello<br></body></html>\n");
    folder.WriteFile("text.crvd", "just some words\n");
    folder.WriteFile("cut.crvd", "<document version=\"4\" os=\"linux\">\n\t<assets>\n\t\t<asset name=\"A\"");
    folder.WriteFile("unversioned.crvd", "<document os=\"linux\"></document>\n");
    ASSERT_EQ(::mkfifo(folder.File("pipe.crvd").c_str(), 0600), 0);
    struct Case {
        std::string file;
        const char* told;
    };
    const Case cases[] = {
        {folder.File("page.crvd"), "not a Corvane document: its root element is <html>, not a document's (-11203)"},
        {folder.File("loose.crvd"), "not a Corvane document: its root element is <html>, not a document's (-11203)"},
        {folder.File("text.crvd"), "the document cannot be read: it is no well-formed XML (syntax error at line 1"},
        {folder.File("cut.crvd"), "the document cannot be read: it is no well-formed XML (unclosed token at line 3"},
        {folder.File("unversioned.crvd"), "the document's version is not one this program reads: it has no version (-11201)"},
        {folder.File("pipe.crvd"), "the document cannot be read: it is no regular file (-1)"},
        {folder.File("missing.crvd"), "the document cannot be read: No such file or directory (-1)"},
        {folder.Path(), "the document cannot be read: it is a folder (-1)"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_NE(0, run_crvd_tool("info " + c.file, out)) << c.file;
        EXPECT_NE(std::string::npos, out.find("crvd_tool: " + c.file + ": " + c.told)) << out;
    }
}

// A save that the system refuses (here a file size limit, as a full disk would) says why in the
// system's words, and the old file stays.
TEST(hDocumentTest, ToolSaysWhyASaveFailed) {
    TestFolder folder;
    crvd_write::Document d;
    d.version = 2;
    crvd_write::AddMediaShot(d, "m", "/media/clip.mov", "Clip");
    folder.WriteFile("old.crvd", crvd_write::Write(d));
    const std::string old = folder.ReadFile("old.crvd");
    struct Case {
        const char* name;
        std::string args;
    };
    const Case cases[] = {
        {"upgrade in place", "upgrade " + folder.File("old.crvd")},
        {"upgrade beside", "upgrade " + folder.File("old.crvd") + " " + folder.File("new.crvd")},
    };
    for (const Case& c : cases) {
        // At most 512 bytes a file, and the signal ignored so that the write fails instead.
        FILE* p = popen(("ulimit -f 1; trap '' XFSZ; " + std::string(CRVD_TOOL_PATH) + " " + c.args + " 2>&1").c_str(), "r");
        ASSERT_NE(nullptr, p);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        EXPECT_NE(0, pclose(p)) << c.name << ": " << out;
        EXPECT_NE(std::string::npos, out.find("cannot be written (" + std::string(std::strerror(EFBIG)) + ")"))
            << c.name << ": " << out;
    }
    EXPECT_EQ(old, folder.ReadFile("old.crvd"));
}

// "show": the shots on their layers with what their media hold, the three outputs enabled (one
// Windows Media preset for the file and the pull stream, so one run), a two-second clip the
// Windows Media reader plays and ffprobe reads; bad arguments write nothing.
TEST(hDocumentTest, ToolWritesTheShow) {
    TestFolder folder;
    std::string out;
    const std::string file = folder.File("show.crvd"), media = folder.File("media");
    ASSERT_EQ(0, run_crvd_tool("show " + file + " " + media, out)) << out;
    const size_t at = out.find("broadcast: http://127.0.0.1:");
    ASSERT_NE(std::string::npos, at) << out;
    const int port = std::atoi(out.c_str() + at + std::strlen("broadcast: http://127.0.0.1:"));
    EXPECT_GT(port, 0) << out;

    DocumentStage stage;
    auto doc = stage.NewDocument();
    ASSERT_EQ(0, doc->Load(file.c_str(), false, nullptr));
    // Name, layer, then the video, still, title and audio track counts.
    std::vector<std::string> shots;
    for (const std::string& unique : DocumentStage::ShotNames(*doc)) {
        yRecord a;
        ASSERT_EQ(0, doc->Assets()->GetAsset(doc->Assets()->FindAssetByUniqueName(unique.c_str()), a)) << unique;
        char line[160];
        std::snprintf(line, sizeof line, "%s %d %d%d%d%d", a.AsCString(kkaAssetName, ""), a.AsInt32(kkaAssetLayer, 0),
                      a.AsInt32(kkaAssetVideoTracks, 0), a.AsInt32(kkaAssetStillTracks, 0),
                      a.AsInt32(kkaAssetVeilTracks, 0), a.AsInt32(kkaAssetAudioTracks, 0));
        shots.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{"red.png 2 0100", "green.png 2 0100", "blue.png 2 0100", "clip.wmv 2 1001",
                                        "Show title 5 0110"}),
              shots);

    yRecord outputs;
    doc->GetAdvancedOutput(outputs);
    struct Output {
        int32_t kind;
        std::string url, preset;
        int32_t action, port;
    } const want[] = {
        {fo_output_archive, media + "/show.mov", "QuickTime NTSC 4:3 (720x480)", 0, 0},
        {fo_output_archive, media + "/show.wmv", "Windows Media broadcast 320x240 (350 kb/s)", 0, 0},
        {fo_output_streaming, "127.0.0.1", "Windows Media broadcast 320x240 (350 kb/s)", 4, port},
    };
    ASSERT_EQ(std::size(want), outputs.ChildCount());
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].url);
        foOutputAccessor o(outputs.Child(i));
        EXPECT_EQ(want[i].kind, o.OutputType());
        EXPECT_EQ(want[i].url, o.URL());
        EXPECT_EQ(want[i].preset, o.PresetName());
        EXPECT_TRUE(o.OutputEnabled());
        if (want[i].kind == fo_output_streaming) {
            EXPECT_EQ(want[i].action, o.StreamingAction());
            EXPECT_EQ(want[i].port, o.GetAsfoutPullPort());
        }
    }
    const std::string clip = media + "/clip.wmv";
    EXPECT_EQ("wmv2", Probe(clip, "v:0", "stream=codec_name"));
    EXPECT_EQ("wmav2", Probe(clip, "a:0", "stream=codec_name"));
    EXPECT_NEAR(2.0, std::atof(Probe(clip, "v:0", "stream=duration").c_str()), 0.1);

    // A folder that is a file, a missing folder argument: nothing written.
    folder.WriteFile("plain", "x");
    for (const std::string& args : {"show " + folder.File("a.crvd") + " " + folder.File("plain"),
                                    "show " + folder.File("b.crvd")}) {
        SCOPED_TRACE(args);
        EXPECT_NE(0, run_crvd_tool(args, out));
    }
    EXPECT_NE(0, ::access(folder.File("a.crvd").c_str(), F_OK));
    EXPECT_NE(0, ::access(folder.File("b.crvd").c_str(), F_OK));
}

// The whole of "info" on a document with linked and missing media, a capture, a shot without an
// asset and a chroma key, as it has always been printed (the test folder written as "@DIR@").
TEST(hDocumentTest, ToolInfoPrintsTheGoldenText) {
    TestFolder folder;
    folder.WriteFile("here.mov", "data");
    crvd_write::Document d;
    crvd_write::AddMediaShot(d, "here", folder.File("here.mov"), "Here");
    crvd_write::AddMediaShot(d, "gone", folder.File("gone.mov"), "Gone & \"away\"");
    d.assets.push_back({"cam_old", "Camera", "capture", "capture://cam", 4, {{"capk", "video"}}});
    d.shots.push_back({"", "cam_old", {'vido'}, 1, 7, 0, ""});
    d.chroma_keys = {7};
    folder.WriteFile("show.crvd", crvd_write::Write(d));
    std::string out;
    EXPECT_EQ(0, run_crvd_tool("info " + folder.File("show.crvd"), out)) << out;
    const std::string dir = folder.Path();
    for (size_t at = out.find(dir); at != std::string::npos; at = out.find(dir, at)) out.replace(at, dir.size(), "@DIR@");
    if (const char* to = std::getenv("CORVANE_WRITE_INFO_GOLDEN")) {
        FILE* f = std::fopen(to, "wb");
        if (f) std::fwrite(out.data(), 1, out.size(), f), std::fclose(f);
    }
    EXPECT_EQ(ReadWholeFile(APP_TEST_DATA_DIR "/crvd_tool_info.txt"), out);
}

// Saving over what is no regular file is refused and leaves it as it was (before, a FIFO or a device
// node was replaced by the document); through a link the linked document is replaced in its own
// folder and the link stays.
TEST(hDocumentTest, SaveReplacesOnlyRegularFilesAndFollowsLinks) {
    DocumentStage stage;
    auto doc = stage.NewDocument();
    BuildRichDocument(stage, *doc);
    ASSERT_EQ(::mkfifo(stage.folder.File("fifo.crvd").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(stage.folder.File("folder.crvd").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("gone.crvd", stage.folder.File("dangling.crvd").c_str()), 0);
    MakeNullDeviceTwin(stage.folder.File("device.crvd"));
    for (const char* name : {"fifo.crvd", "folder.crvd", "dangling.crvd", "device.crvd"}) {
        const std::string path = stage.folder.File(name);
        const auto before = KindAndInode(path);
        if (!before.first) continue;   // no device node without root
        SCOPED_TRACE(name);
        doc->SetFilePath(path.c_str());
        EXPECT_EQ(-1, doc->Save());
        EXPECT_EQ(KindAndInode(path), before);
    }
    EXPECT_EQ(KindAndInode(stage.folder.File("gone.crvd")).first, 0u);

    ASSERT_EQ(::mkdir(stage.folder.File("shows").c_str(), 0700), 0);
    stage.folder.WriteFile("shows/real.crvd", "old");
    ASSERT_EQ(::symlink("shows/real.crvd", stage.folder.File("link.crvd").c_str()), 0);
    const auto link = KindAndInode(stage.folder.File("link.crvd"));
    doc->SetFilePath(stage.folder.File("link.crvd").c_str());
    ASSERT_EQ(0, doc->Save());
    EXPECT_EQ(KindAndInode(stage.folder.File("link.crvd")), link);
    EXPECT_EQ(0u, stage.folder.ReadFile("shows/real.crvd").find("<document version="));
}

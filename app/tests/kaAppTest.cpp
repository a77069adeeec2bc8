/*
 * Drives the whole application through start, work and quit inside one process and checks the
 * documents, windows, alerts, preferences and lock files that result. Most tests hand Run a
 * command line and a lambda; the lambda works on the running application and copies what it sees
 * into locals, which are compared once Run has returned, while app still holds the alerts. For
 * several runs in one test, Restart makes a new application over the same files and preferences,
 * and TearDown with SetUp begins from a fresh set. Texts, window makers, working folder and the g_
 * variables belong to the process, so tests that change them put them back.
 */
#include "kaApp.h"
#include "kaDeviceSettingsHost.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "ToneWav.h"
#include "WindowHarness.h"
#include "HttpResponder.h"
#include "DocumentWriter.h"
#include "FakeFireWire.h"
#include "foFiles.h"
#include "foMovie.h"
#include "kaAppMain.h"
#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaEventAccessor.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaPrefsRecord.h"
#include "kaTheaterPlayer.h"
#include "kaWindowMakers.h"
#include "kamWindowGlass.h"
#include "neRendererFactory.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "uPatois.h"
#include "uResources.h"
#include "uSash.h"
#include "yFSPath.h"
#include "yXML.h"

namespace {

// The shot assets of a document: (layer, blank) per shot, in asset order.
std::vector<std::pair<int32_t, bool>> shots_of(kaDocumentController& c) {
    // Gathers the ids first, then fetches each record; a failed fetch or a media type other than
    // kkaShot drops the asset. A record without a layer counts as layer 0 and one without the
    // blank flag as not blank, so neither can pass for an expected pair such as {2, true}.
    std::vector<std::pair<int32_t, bool>> out;
    kaAssetManager& assets = *c.Document()->Assets();
    std::vector<int32_t> ids;
    assets.AssetIDs(0, ids);
    for (int32_t id : ids) {
        yRecord a;
        if (assets.GetAsset(id, a) == 0 && a.AsInt32(kkaAssetMediaType, 0) == kkaShot)
            out.emplace_back(a.AsInt32(kkaAssetLayer, 0), a.AsBool(kkaAssetBlankShot, false));
    }
    return out;
}

// A document file: the current version as the program writes a new one, or an older or newer
// version through the tests' writer.
void write_document(const std::string& path, long version = kaDocument::kVersion) {
    // The current version goes through the program's own Init and Save, so the file is what a
    // user's save would give. A fatal assertion here ends only this helper, not the test that
    // called it: the caller goes on without the file.
    if (version == kaDocument::kVersion) {
        neRendererFactory factory;
        kaDocument d;
        ASSERT_EQ(0, d.Init(nullptr, &factory, 1.5f));
        d.FirstPlayer()->EnsureDefaultTransitions();
        d.SetFilePath(path.c_str());
        ASSERT_EQ(0, d.Save());
        return;
    }
    // For other versions, such as the 3 and 5 used below, the writer puts the number in directly.
    // The one shot names a movie that does not exist, so opening such a file must not depend on
    // its media.
    crvd_write::Document d;
    d.version = version;
    crvd_write::AddMediaShot(d, "m", "/nonexistent/clip.mov", "Clip");
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // the helper returns.
    std::ofstream(path, std::ios::binary) << crvd_write::Write(d);
}

// An unnamed document gives "", which the tests compare as the path of a new one. The text is
// copied into the returned string, so it may be kept after the controller has gone.
std::string path_of(kaDocumentController& c) { return c.Document()->FilePath().CString(); }

}  // namespace



// The movie formats are the application's plug-ins: once it is gone, opening a movie finds no
// format instead of walking the plug-ins it unloaded (a later application or tool in the same
// process would crash there).
TEST_F(kaAppTest, TheMovieFormatsGoWithTheApplication) {
    const std::string movie = Home().folder.File("tone.wav");
    WriteToneWav(movie, 8000);
    long while_running = 0;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp&) {
        foMovie* m = nullptr;
        // The result is kept instead of being required to be 0: anything but -1 shows that a
        // format was asked. The movie is released inside the run, while its plug-in is still
        // loaded.
        while_running = foFiles::LoadFile(movie.c_str(), &m);
        if (m) m->Release();
    }));
    EXPECT_NE(-1, while_running) << "the format plug-in was asked while the application ran";
    // Run has returned, yet the application object lives on in app until this reset, so the second
    // load has to come after it.
    app.reset();
    foMovie* m = nullptr;
    EXPECT_EQ(-1, foFiles::LoadFile(movie.c_str(), &m)) << "no format is left once the application has gone";
    EXPECT_EQ(nullptr, m);
}

TEST_F(kaAppTest, StartsWithANewDocumentOfFiveBlankShotsAndTheFirstShotLive) {
    std::vector<std::pair<int32_t, bool>> shots;
    long windows = 0, documents = 0;
    std::vector<std::string> panes;
    // These two start unequal, so a body that returns early cannot make the comparison of the live
    // shot with the first normal one succeed.
    int32_t live_source = -1, first_normal = 0;
    bool settings_host = false;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        documents = long(a.Documents().size());
        // Leaves only the lambda. The count has been stored by then, and the assertion after Run
        // reports it and ends the test.
        if (documents != 1) return;
        kaDocumentController& c = *a.Documents()[0];
        shots = shots_of(c);
        windows = a.WindowManager()->WindowCount();
        uWindow* w = a.WindowManager()->WindowByID(c.MainWindowID());
        ASSERT_NE(nullptr, w);
        kaEventAccessor live;
        c.Actions()->LayerShot(live, 'norm', 2);
        // With no valid live shot this becomes 0. As first_normal must not be 0, a document with
        // nothing live fails the comparison instead of matching by chance.
        live_source = live.IsValid() ? live.SourceID() : 0;
        first_normal = kaApp::FirstNormalShot(*c.Document()->Assets());
        settings_host = kaDeviceSettingsHost::Instance() != nullptr;
    }));
    ASSERT_EQ(1, documents);
    EXPECT_EQ(1, windows);
    EXPECT_TRUE(settings_host) << "capture devices' settings windows are installed at start";
    // app still exists here, so it is the quit, not the deletion of the application, that must
    // take the host away.
    EXPECT_EQ(nullptr, kaDeviceSettingsHost::Instance()) << "and gone after the quit";
    // One blank shot per layer: text 5, overlay 1, normal 2, underlay 3, audio 4.
    std::vector<std::pair<int32_t, bool>> expected{{5, true}, {1, true}, {2, true}, {3, true}, {4, true}};
    EXPECT_EQ(expected, shots);
    EXPECT_NE(0, first_normal);
    EXPECT_EQ(first_normal, live_source) << "the normal layer's first shot is live";
    EXPECT_EQ(0u, app->alerts.size()) << (app->alerts.empty() ? "" : app->alerts[0].message);
}

// A run loads the process's texts; the test's end puts them away, so a later test in the same
// process sees keys, as it would alone.
TEST_F(kaAppTest, TheTextsARunLoadsGoAtTheTestsEnd) {
    auto text = [](const char* key) {
        // Lookup gives null for a key it has no text for; falling back to the key makes "no texts
        // loaded" visible as the key itself.
        const char* t = uPatois::Default()->Lookup(key);
        return std::string(t ? t : key);
    };
    std::string during;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp&) { during = text("filter_show_all"); }));
    EXPECT_NE("filter_show_all", during) << "the run loaded the English texts";
    // Called by hand so that its effect can be checked within the test. The SetUp at the end gives
    // the framework's own TearDown, which follows the test body, something to take down again.
    TearDown();
    EXPECT_EQ("filter_show_all", text("filter_show_all"));
    SetUp();
}

// The scene list names its files from the resource folder: a document made while the working
// folder is elsewhere still finds them (3D shots and transitions draw from them).
TEST_F(kaAppTest, ANewDocumentFindsTheShippedScenesFromAnyWorkingFolder) {
    // The working folder belongs to the process, so it is remembered here and set back after the
    // run.
    char before[4096];
    ASSERT_NE(nullptr, ::getcwd(before, sizeof before));
    ASSERT_EQ(0, ::chdir("/"));
    std::vector<std::string> found;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        ASSERT_EQ(1u, a.Documents().size());
        kaAssetManager& assets = *a.Documents()[0]->Document()->Assets();
        for (const char* scene : {"one_quad", "two_screens", "slide_transition"}) {
            yRecord r;
            // A scene that is not found adds "" instead of being skipped. The list then has three
            // entries whatever happens, and the loop below reports the one that is missing.
            found.push_back(assets.GetAsset(assets.FindAssetByUniqueName(scene), r) == 0 ? r.AsCString('rpth', "") : "");
        }
    }));
    // Set back before the paths are checked, so a failure among them cannot leave later tests
    // working in the root folder. An assertion inside the body leaves only the body, so this line
    // is still reached.
    ASSERT_EQ(0, ::chdir(before));
    ASSERT_EQ(3u, found.size());
    for (const std::string& path : found) {
        struct stat st{};
        // The path must be absolute as well as exist: a relative one could be found from one
        // working folder and not from the next. The quotes in the message make an empty path
        // visible.
        EXPECT_TRUE(!path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0) << '"' << path << '"';
    }
}

TEST_F(kaAppTest, StartupStepsRunInOrderAndAreTimed) {
    ASSERT_EQ(0, Run());
    std::vector<std::string> names;
    for (const auto& s : app->StartupSteps()) {
        names.push_back(s.first);
        // Zero is allowed, since a step may end within one tick of the clock.
        EXPECT_GE(s.second, 0.0) << s.first;
    }
    // The whole list is compared, so a step added, dropped or moved in the start has to be changed
    // here too.
    EXPECT_EQ((std::vector<std::string>{"string ids", "file association", "preferences", "private titles", "plug-ins",
                                        "descriptions", "media and engine", "titles", "system checks", "presets",
                                        "buffer groups", "clocks", "preferences applied"}),
              names);
}

TEST_F(kaAppTest, MissingOrDamagedEssentialsRefuseTheStartWithTheirKey) {
    struct Case {
        const char* name;
        // Runs after SetUp and before Run, on the files this case's own start will read.
        std::function<void(kaAppTest&)> damage;
        const char* key;   // the second text of "startup_fail"; null: the system check's message
    };
    // The changed private titles are still well-formed XML, so parsing alone would not refuse
    // them. Both plug-ins are unlinked before the rmdir, which removes only an empty folder. The
    // last case keeps the folder and the widgets plug-in, so loading gets through and the refusal
    // comes later, from the system check.
    const Case cases[] = {
        {"changed private titles", [](kaAppTest& t) { t.WriteResource("veil_private.xml", "<veil_list></veil_list>"); },
         "startup_rsrc_damaged"},
        {"no private titles", [](kaAppTest& t) { t.RemoveResource("veil_private.xml"); }, "startup_rsrc_damaged"},
        {"no corvane.xml", [](kaAppTest& t) { t.RemoveResource("corvane.xml"); }, "startup_corvane_xml"},
        {"broken corvane.xml", [](kaAppTest& t) { t.WriteResource("corvane.xml", "<app><gui>"); }, "startup_corvane_xml"},
        {"no dialogs_gui.xml", [](kaAppTest& t) { t.RemoveResource("dialogs_gui.xml"); }, "startup_dialogs_xml"},
        {"no presets", [](kaAppTest& t) { t.RemoveResource("encoder_presets.xml"); }, "startup_export_xml"},
        {"no scene list", [](kaAppTest& t) { t.RemoveResource("scene_list.xml"); }, "startup_scene_xml"},
        {"no matte list", [](kaAppTest& t) { t.RemoveResource("matte_list.xml"); }, "startup_scene_xml"},
        {"no plug-in folder", [](kaAppTest& t) {
             ::unlink((t.plugins + "/movie_ffmpeg.so").c_str());
             ::unlink((t.plugins + "/urvo_widgets.so").c_str());
             ::rmdir(t.plugins.c_str());
         },
         "startup_load_plugins"},
        {"no movie plug-in", [](kaAppTest& t) { ::unlink((t.plugins + "/movie_ffmpeg.so").c_str()); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A full new set-up, not just Restart: what one case removed must be there again for the
        // next, which expects its own key.
        TearDown();
        SetUp();
        c.damage(*this);
        EXPECT_EQ(-1, Run());
        // A refused start must stop before the body, which would otherwise work on an application
        // without its essentials.
        EXPECT_FALSE(app->body_ran);
        // Exactly one: the start ends at its first failure instead of reporting those that follow
        // from it. It is an assertion because the lines below read alerts.back(), which needs a
        // list that is not empty.
        ASSERT_EQ(1, app->AlertCount("startup_fail"));
        if (c.key) {
            EXPECT_TRUE(app->HasAlert("startup_fail", c.key)) << app->alerts.back().message2;
        } else {
            EXPECT_NE("", app->alerts.back().message2);
        }
        EXPECT_TRUE(app->Documents().empty());
    }
}

TEST_F(kaAppTest, BrokenOptionalPartsDoNotStopTheStart) {
    struct Case {
        const char* name;
        std::function<void(kaAppTest&)> damage;
        const char* alert;   // expected alert header, null for none
    };
    // The audio case replaces a maker on the application object itself, so it takes effect only
    // because damage is called after SetUp has made that object. The maker both clears its out
    // pointer and returns -1, the way a failed one would.
    const Case cases[] = {
        {"a broken plug-in", [](kaAppTest& t) { t.Home().folder.WriteFile("plugins/broken.so", "not a library"); }, nullptr},
        {"a broken prefs_gui.xml", [](kaAppTest& t) { t.WriteResource("prefs_gui.xml", "<app><gui"); }, nullptr},
        {"no veil_fonts.xml", [](kaAppTest& t) { t.RemoveResource("veil_fonts.xml"); }, nullptr},
        {"no audio group", [](kaAppTest& t) { t.app->audio_group_maker = [](neBufferGroup** out) { *out = nullptr; return -1L; }; },
         "no_audio_initialize_header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.damage(*this);
        size_t documents = 0;
        // A result of 0 with one document shows that the start went all the way, beyond the broken
        // part.
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) { documents = a.Documents().size(); }));
        EXPECT_EQ(1u, documents);
        EXPECT_EQ(0, app->AlertCount("startup_fail"));
        if (c.alert) {
            EXPECT_EQ(1, app->AlertCount(c.alert));
        } else {
            // No alert at all is allowed here, not merely no startup_fail. The message is
            // evaluated only when the expectation fails, so alerts[0] is read only from a list
            // that has an entry.
            EXPECT_TRUE(app->alerts.empty()) << app->alerts[0].message;
        }
    }
}

TEST_F(kaAppTest, CommandLineOpensWhatItNames) {
    const std::string root = Home().folder.Path();
    const std::string a = root + "/a.crvd", b = root + "/b.crvd", media = root + "/media";
    write_document(a);
    write_document(b);
    Home().Mkdir("media");
    Home().Mkdir("media/sub");
    Home().folder.WriteFile("media/1.jpg", ReadWholeFile(CORVANE_RSRC_DIR "/A.jpg"));
    Home().folder.WriteFile("media/2.jpg", ReadWholeFile(CORVANE_RSRC_DIR "/B.jpg"));
    // A picture with transparency (a logo) is the one the overlay layer takes.
    Home().folder.WriteFile("media/3.png", ReadWholeFile(CORVANE_RSRC_DIR "/pin_red.png"));
    // No tutorial document ships (a stale one from an older build is not used).
    RemoveResource("startup_media");
    // Without this, the cases that expect a new document could be given the last one used instead.
    // It is stored with the preferences and so holds through each Restart below.
    NoLastDocument();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> paths;   // documents open, by path ("" unnamed)
        long shots_of_first;              // -1: not checked
    };
    // The 8 shots of the -m case are the five blank ones of a new document plus one for each of
    // the three pictures; the empty folder media/sub adds none. Path a stands after the folder and
    // is still not opened, so the only document is unnamed.
    const Case cases[] = {
        {"positional paths in order", {a, b}, {a, b}, -1},
        {"-f", {"-f", b}, {b}, -1},
        {"-m with paths: only its document", {"-m", media, a}, {""}, 8},
        {"-t: no tutorial document ships, a new one", {"-t"}, {""}, 5},
        {"nothing: a new document", {}, {""}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        // If no document opens, shots stays -1 and fails against the 5 or 8 expected.
        long shots = -1, layered_pictures = 0;
        std::vector<int32_t> picture_layers;
        Restart();
        std::string name;
        // The lambda's parameter hides the fixture's app; within the body the name means the
        // running application passed in.
        EXPECT_EQ(0, Run(c.args, [&](AppFixtureApp& app) {
            for (kaDocumentController* d : app.Documents()) paths.push_back(path_of(*d));
            if (!app.Documents().empty()) {
                const auto all = shots_of(*app.Documents()[0]);
                shots = long(all.size());
                for (const auto& [layer, blank] : all) {
                    // Counts a shot only if it is not blank and lies on layers 1 to 4. The list
                    // below takes every picture whatever its layer, so one placed elsewhere shows
                    // up in the second comparison by its number.
                    layered_pictures += !blank && layer >= 1 && layer <= 4;
                    if (!blank) picture_layers.push_back(layer);
                }
                // Sorted because the layers chosen matter here, not the order in which the
                // pictures became assets.
                std::sort(picture_layers.begin(), picture_layers.end());
                yString n;
                app.Documents()[0]->Document()->DisplayName(n);
                name = n.CString();
            }
        }));
        EXPECT_EQ(c.paths, paths);
        if (c.shots_of_first >= 0) {
            EXPECT_EQ(c.shots_of_first, shots);
        }
        if (c.args.size() > 1 && c.args[0] == "-m") {
            EXPECT_EQ(3, layered_pictures) << "each picture's shot is on a layer its tracks choose, so it is listed";
            // The opaque JPEGs on Normal (2), the transparent PNG on Overlay (1).
            EXPECT_EQ((std::vector<int32_t>{1, 2, 2}), picture_layers);
        }
        if (c.args.size() == 1 && c.args[0] == "-t") {
            EXPECT_NE("Tutorial", name) << "no empty document poses as the tutorial";
            EXPECT_EQ(1, app->AlertCount("tutorial_doc_missing"));
        }
        EXPECT_EQ(0, app->AlertCount("startup_fail"));
    }
}

TEST_F(kaAppTest, OptionsAreTakenOutBeforeTheCommandLineIsRead) {
    struct Case {
        std::vector<const char*> argv;
        int result;
        // What is left over for the application's own command line, in its original order.
        std::vector<std::string> rest;
    };
    // In the first row --snapshot, --resources and --plugins each take the word after them and
    // --quit-after-start takes none, which leaves x.crvd alone. The application's own -m, -f and
    // -t pass through with their values. An unknown option gives 2, and so does --snapshot as the
    // last word, where its value is lacking.
    const Case cases[] = {
        {{"corvane", "--snapshot", "s.png", "--quit-after-start", "--resources", "r", "--plugins", "p", "x.crvd"}, 0, {"x.crvd"}},
        {{"corvane", "--backend", "headless", "--answers", "a.xml", "--headless-clock=real", "-t"}, 0, {"-t"}},
        {{"corvane", "-m", "dir", "-f", "y.crvd"}, 0, {"-m", "dir", "-f", "y.crvd"}},
        {{"corvane", "--frobnicate"}, 2, {}},
        {{"corvane", "-x"}, 2, {}},
        {{"corvane", "--snapshot"}, 2, {}},
        {{"corvane", "--help"}, 0, {}},
        {{"corvane", "-h", "x.crvd"}, 0, {"x.crvd"}},
    };
    for (const Case& c : cases) {
        kaAppOptions o;
        std::string error;
        // The vector has no null pointer after its last entry, unlike the argv of main, so the
        // parser has to stop by the count it is given.
        EXPECT_EQ(c.result, kaParseOptions(int(c.argv.size()), c.argv.data(), o, error)) << c.argv.back();
        if (c.result == 0) {
            EXPECT_EQ(c.rest, o.rest) << c.argv.back();
            // Help must be set for the two rows that ask for it and stay clear in the others. In
            // both it is the first argument, so looking at argv[1] is enough.
            EXPECT_EQ(std::string(c.argv[1]) == "--help" || std::string(c.argv[1]) == "-h", o.help) << c.argv.back();
        } else {
            EXPECT_NE("", error);
        }
    }
    kaAppOptions o;
    std::string error;
    const char* argv[] = {"corvane", "--backend", "x11", "--snapshot", "s.png", "--quit-after-start"};
    ASSERT_EQ(0, kaParseOptions(6, argv, o, error));
    EXPECT_EQ((std::vector<std::string>{"--backend=x11"}), o.gui) << "one argument: no value is read as a path";
    EXPECT_EQ("s.png", o.snapshot);
    EXPECT_TRUE(o.quit_after_start);
}

TEST_F(kaAppTest, LastDocumentOpensUnlessThePreferenceSaysNo) {
    write_document(Home().folder.File("last.crvd"));
    const std::string last = Home().folder.File("last.crvd");
    for (bool open_last : {true, false}) {
        SCOPED_TRACE(open_last);
        Restart();
        // Written after Restart and before Run, because the start is what reads it. The file is in
        // the recent list in both rounds, so the preference alone decides whether it opens.
        uPrefs::Update(kDomainUser, kaPrefsFileName, [&](yRecord& r) {
            kaPrefsRecord p(&r);
            kaPrefsRecord::AddMRUFile(p.GetMRUPage(), last.c_str(), kaPrefsRecord::kMRUMaximum);
            p.GetGeneralPage()->SetBool(kaPrefOpenLastDocument, open_last);
        });
        std::vector<std::string> paths;
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            for (kaDocumentController* d : a.Documents()) paths.push_back(path_of(*d));
        }));
        // Either way exactly one document is open: the last one by its path, or a new one whose
        // path is "".
        EXPECT_EQ(std::vector<std::string>{open_last ? last : std::string()}, paths);
    }
    // A last document that is gone: a new one.
    Restart();
    // gone.crvd is named in the recent list but never written. The preference is switched on again
    // because the last round of the loop left it off.
    uPrefs::Update(kDomainUser, kaPrefsFileName, [&](yRecord& r) {
        kaPrefsRecord p(&r);
        p.GetGeneralPage()->SetBool(kaPrefOpenLastDocument, true);
        kaPrefsRecord::AddMRUFile(p.GetMRUPage(), Home().folder.File("gone.crvd").c_str(), kaPrefsRecord::kMRUMaximum);
    });
    size_t shots = 0;
    // The five shots are the blank ones of a new document. at(0) throws on an empty list where an
    // index would read past it.
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) { shots = shots_of(*a.Documents().at(0)).size(); }));
    EXPECT_EQ(5u, shots);
}

TEST_F(kaAppTest, CtrlShiftAtStartConnectsNoDevicesAndSaysSo) {
    // The round with no keys is the control: it must find capture devices, or finding none with
    // both keys held would prove nothing.
    for (long held : {0L, 3L}) {
        SCOPED_TRACE(held);
        TearDown();
        SetUp();
        // Set again in every round, after SetUp, so that both rounds have the same devices to
        // find.
        Home().env.Set("CORVANE_TEST_CAPTURE", "1");
        modifiers = held;
        // Starts at -1, so a body that never ran is not taken for a start with 0 devices.
        long captures = -1;
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) { captures = assets_of_media_type(*a.Documents().at(0), kkaCapture); }));
        if (held) {
            EXPECT_EQ(0, captures);
            EXPECT_TRUE(app->HasAlert("devices_not_loaded_1", "devices_not_loaded_2"));
            EXPECT_FALSE(app->DevicesEnabled());
            modifiers = 0;
            // The choice is made at the start and kept for the run; the state of the keys now must
            // not count.
            EXPECT_FALSE(app->DevicesEnabled()) << "releasing the keys brings nothing back";
        } else {
            EXPECT_GT(captures, 0);
            EXPECT_EQ(0, app->AlertCount("devices_not_loaded_1"));
        }
    }
}

TEST_F(kaAppTest, CamerasThatCannotBeReachedOrSendNeitherDVNorHDVHaveTheirOwnAlerts) {
    // The bus is declared before the object that points to it, so it is destroyed after it and the
    // pointer holds to the end of the test.
    FakeFireWire bus;
    ScopedFireWire scoped{&bus};
    struct Camera {
        uint64_t guid;
        const char* model;
        long open_result;
    };
    // The two cameras fail to open with different results. -2003 must lead to the format alert,
    // which names its camera, and -2001 to the bus alert, each once.
    for (const Camera& c : {Camera{0x0080880002a4b0c1ULL, "DCR-TRV900", -2001},
                            Camera{0x0080880002a4b0c2ULL, "AG-HVX200", -2003}}) {
        FakeCamera& cam = bus.cameras[c.guid];
        cam.info.guid = c.guid;
        cam.info.node = "fw1";
        cam.info.vendor = "Sony";
        cam.info.model = c.model;
        cam.open_result = c.open_result;
    }
    EXPECT_EQ(0, Run({}, {}));
    EXPECT_EQ(1, app->AlertCount("dv_bus_problem_header"));
    // The loop below checks the text only of alerts it finds, so it would check nothing if this
    // one had not come.
    ASSERT_EQ(1, app->AlertCount("dv_format_header"));
    for (const auto& a : app->alerts) {
        if (a.message == "dv_format_header") {
            EXPECT_EQ("AG-HVX200 sends neither DV nor HDV. Switch it to DV or HDV, or to camera or VCR mode.", a.message2);
        }
    }
    EXPECT_EQ(0, app->AlertCount("dv_bus_full_header"));
}

TEST_F(kaAppTest, AnotherCopyHoldingTheMachineLockIsToldByWhoseItIs) {
    const std::string folder = Home().folder.File("machine");
    ::mkdir(folder.c_str(), 0700);
    // There is one lock file for each user, with the uid in its name; that is how a copy can tell
    // its own user's other copy from another user's.
    const std::string mine = folder + "/corvane-machine." + std::to_string(::getuid()) + ".lock";
    const std::string nobody = folder + "/corvane-machine.65534.lock";
    int fd = -1;
    // With the folder there and no other copy, the call makes our file and hands its descriptor
    // out through fd. Closing it is the caller's task, as is done after each call here that gives
    // one.
    kaMachineCopies copies = kaMachineLockTake(folder.c_str(), &fd);
    EXPECT_FALSE(copies.same_user || copies.other_user) << "nobody holds it";
    ASSERT_GE(fd, 0);
    // Close-on-exec keeps the descriptor out of programs the application starts, which could
    // otherwise hold the file open after it has quit.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);
    // A child holds a file shared, as a running copy does; the parent then takes its own.
    auto held_by_child = [&](const std::string& path, const std::function<void()>& check) {
        // The holder must be a process of its own: fcntl locks belong to a process and never
        // conflict with locks of that same process. The child writes one byte, 1 if it has the
        // lock and 0 if not, and the parent's read blocks until it comes, so check runs only when
        // the child has tried.
        int ready[2];
        ASSERT_EQ(0, ::pipe(ready));
        const pid_t child = ::fork();
        if (child == 0) {
            const int f = ::open(path.c_str(), O_RDONLY);
            // Filled with zeros, the lock starts at the beginning of the file, and a length of 0
            // means to its end however long it is. A read lock needs only the read-only descriptor
            // opened above.
            struct flock hold {};
            hold.l_type = F_RDLCK;
            // If the open fails, c stays 0 without a lock being tried. F_SETLK returns at once
            // when the lock is refused, so the child cannot hang here with the parent waiting for
            // its byte.
            char c = f >= 0 && fcntl(f, F_SETLK, &hold) == 0;
            if (::write(ready[1], &c, 1) != 1) _exit(1);
            ::pause();
            // _exit ends the child without the exit handlers and the unwritten output that fork
            // copied from the parent. Normally the child never gets here: it sleeps in pause, lock
            // in hand, until the parent kills it.
            _exit(0);
        }
        char c = 0;
        ASSERT_EQ(1, ::read(ready[0], &c, 1));
        EXPECT_EQ(1, c) << path;
        check();
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
    };
    // The child opens the file without creating it, so it relies on the one from the first call
    // still being there after its descriptor was closed.
    held_by_child(mine, [&] {
        copies = kaMachineLockTake(folder.c_str(), &fd);
        EXPECT_TRUE(copies.same_user) << "the same user's copy on another display";
        EXPECT_FALSE(copies.other_user) << "is not another user's";
        // The second copy gets its descriptor even while the child holds the file, since the two
        // locks are shared. It has to hold the file as well, so that a third copy finds it.
        EXPECT_GE(fd, 0);
        ::close(fd);
    });
    // Another user's file (owned by that uid): only root can make one here.
    ASSERT_EQ(0, ::close(::open(nobody.c_str(), O_RDONLY | O_CREAT, 0444)));
    // The chown is the test for being root: where it is refused, the case cannot be made and is
    // reported as not checked.
    if (::chown(nobody.c_str(), 65534, 65534) == 0) {
        held_by_child(nobody, [&] {
            copies = kaMachineLockTake(folder.c_str(), &fd);
            EXPECT_TRUE(copies.other_user);
            EXPECT_FALSE(copies.same_user);
            ::close(fd);
        });
        // A file named for another uid but not owned by it is nobody's.
        ASSERT_EQ(0, ::chown(nobody.c_str(), ::getuid(), ::getgid()));
    } else {
        std::printf("another user's copy: not checked (needs root to make another uid's file)\n");
    }
    // In both branches the file now belongs to the uid running the test, while its name says
    // 65534. The child really holds it, so only the check of the owner keeps it from being taken
    // for another user's copy.
    held_by_child(nobody, [&] {
        copies = kaMachineLockTake(folder.c_str(), &fd);
        EXPECT_FALSE(copies.other_user || copies.same_user) << "a file not owned by the uid its name gives";
        ::close(fd);
    });
    // A link in place of our file is not followed and counts as no other copy.
    const std::string other = Home().folder.File("linked");
    ::mkdir(other.c_str(), 0700);
    ::symlink("/etc/hostname", (other + "/corvane-machine." + std::to_string(::getuid()) + ".lock").c_str());
    // The link has exactly the name our own file would have, so the call meets it when it comes to
    // open that file. No descriptor comes back, and the failure must not be read as a copy running
    // elsewhere.
    copies = kaMachineLockTake(other.c_str(), &fd);
    EXPECT_FALSE(copies.same_user || copies.other_user);
    EXPECT_EQ(-1, fd);
    // The folder comes from the environment when set.
    Home().env.Set("CORVANE_MACHINE_LOCK_DIR", folder.c_str());
    EXPECT_EQ(folder, kaMachineLockFolder());

    // The application then runs without devices and says whose copy has them.
    Home().env.Set("CORVANE_TEST_CAPTURE", "1");
    struct Case {
        bool own;
        const char* header;
        const char* body;
    };
    // The two flags are set on the new application directly, so no process has to hold a lock for
    // these rounds. They differ only in own, which picks the pair of texts.
    for (const Case& c : {Case{false, "other_user_using_app", "other_user_using_app_2"},
                          Case{true, "own_copy_running_elsewhere", "own_copy_running_elsewhere_2"}}) {
        SCOPED_TRACE(c.header);
        Restart();
        // Has to follow Restart, which made this application, and come before Run, whose start
        // connects the devices.
        app->SetOtherUserUsingApplication(true);
        app->SetOtherCopyIsOwn(c.own);
        long captures = -1;
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) { captures = assets_of_media_type(*a.Documents().at(0), kkaCapture); }));
        // The environment offers a capture device, as the control round of the Ctrl-Shift test
        // shows, so 0 means that the start left it alone.
        EXPECT_EQ(0, captures);
        EXPECT_TRUE(app->HasAlert(c.header, c.body));
        EXPECT_EQ(0, app->AlertCount(c.own ? "other_user_using_app" : "own_copy_running_elsewhere"));
    }
}

TEST_F(kaAppTest, OpeningADocument) {
    write_document(Home().folder.File("doc.crvd"));
    write_document(Home().folder.File("old.crvd"), 3);
    write_document(Home().folder.File("new.crvd"), 5);
    // This and the next two files are no documents. The movie's string is given its length of 32
    // because its zero bytes would otherwise end it at once, and its literal is split after \x20
    // so that the f of ftyp does not join the hex escape.
    Home().folder.WriteFile("bad.crvd", "this is not a document");
    Home().folder.WriteFile("page.crvd", "<html><head><title>Show</title></head><body><p>Hello</body></html>\n");
    // The head of an MP4 movie given a document's name.
    Home().folder.WriteFile("movie.crvd", std::string("\0\0\0\x20" "ftypisom\0\0\x02\0" "isomiso2avc1mp41", 32));
    const std::string doc = Home().folder.File("doc.crvd");
    ::symlink(doc.c_str(), Home().folder.File("link.crvd").c_str());
    // Opening a FIFO for reading waits until a writer comes, and none does here. The file has to
    // be recognised for what it is first, or the test would hang instead of failing.
    ASSERT_EQ(0, ::mkfifo(Home().folder.File("fifo.crvd").c_str(), 0600));
    struct Case {
        const char* name;
        std::string open;
        // The replies handed to the alerts in turn; for the upgrade question 1 is yes and 2 is no.
        std::deque<long> answers;
        long result;
        size_t documents;     // open after the call (one was open before)
        const char* alert;    // its first text, null for none
        bool names_the_file;  // the alert's second text is the path
    };
    const std::string relative = "./" + std::string("doc.crvd");
    // The first three spell the open document in different ways: the call succeeds, yet the count
    // stays 1 because no second controller is made. old.crvd shows both ends of the question: yes
    // gives 0 and two documents, no gives -1 and one.
    const Case cases[] = {
        {"the same file by its path", doc, {}, 0, 1, nullptr, false},
        {"the same file as ./", relative, {}, 0, 1, nullptr, false},
        {"the same file through a link", Home().folder.File("link.crvd"), {}, 0, 1, nullptr, false},
        {"older, upgrade yes", Home().folder.File("old.crvd"), {1}, 0, 2, "h_do_upgrade_document_version", false},
        {"older, upgrade no", Home().folder.File("old.crvd"), {2}, -1, 1, "h_do_upgrade_document_version", false},
        {"newer", Home().folder.File("new.crvd"), {}, -1, 1, "h_cant_read_doc_version", true},
        {"missing", Home().folder.File("missing.crvd"), {}, -1, 1, "doc_cannot_open", true},
        {"damaged", Home().folder.File("bad.crvd"), {}, -1, 1, "doc_damaged", true},
        {"a movie", Home().folder.File("movie.crvd"), {}, -1, 1, "doc_not_a_document", true},
        {"an HTML page", Home().folder.File("page.crvd"), {}, -1, 1, "doc_not_a_document", true},
        {"a FIFO", Home().folder.File("fifo.crvd"), {}, -1, 1, "doc_cannot_open", true},
        {"a folder", Home().folder.Path(), {}, -1, 1, "doc_cannot_open", true},
    };
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    // The path beginning with ./ can be found only from this folder.
    ASSERT_EQ(0, chdir(Home().folder.Path().c_str()));
    NoLastDocument();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Recent files from the case before do not count.
        uPrefs::Update(kDomainUser, kaPrefsFileName, [](yRecord& r) {
            kaPrefsRecord p(&r);
            while (p.GetMRUPage()->ChildCount()) delete p.GetMRUPage()->RemoveChild(0);
        });
        // No case expects 99, so a body that did not reach the call fails the comparison.
        long result = 99;
        size_t documents = 0;
        long recent = 0;
        // The run starts with doc.crvd on its command line: that is the one document already open
        // in each case.
        EXPECT_EQ(0, Run({doc.c_str()}, [&](AppFixtureApp& a) {
            a.answers = c.answers;
            // Answers and alerts are set after the start, so nothing the start showed counts
            // towards the case.
            a.alerts.clear();
            result = a.OpenDocument(c.open.c_str());
            documents = a.Documents().size();
            yRecord* page = nullptr;
            a.LoadMRUPrefs(&page);
            recent = long(page ? page->ChildCount() : 0);
        }));
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.documents, documents);
        // The list was emptied before the run, so doc.crvd makes it 1 and a second opened document
        // makes it 2. A refused file adds nothing, and the same file under another spelling does
        // not add a second entry.
        EXPECT_EQ(c.documents, size_t(recent)) << "only opened documents join the recent files";
        if (c.alert) {
            ASSERT_FALSE(app->alerts.empty());
            EXPECT_EQ(c.alert, app->alerts[0].message);
            if (c.names_the_file) {
                EXPECT_EQ(c.open, app->alerts[0].message2);
            }
        } else {
            EXPECT_TRUE(app->alerts.empty());
        }
    }
    ASSERT_EQ(0, chdir(cwd));
}

TEST_F(kaAppTest, DamagedResourcesAfterStartRefuseOnlyThatDocument) {
    size_t before = 0, after = 0;
    bool running = false;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        before = a.Documents().size();
        // Taken away while the application runs: making a new document reads the list again, so
        // what the start already checked can still fail here.
        RemoveResource("matte_list.xml");
        a.Cmd_Execute("cmd_new");
        after = a.Documents().size();
        running = a.IsRunning();
    }));
    EXPECT_EQ(1u, before);
    EXPECT_EQ(1u, after);
    EXPECT_TRUE(running);
    // The same alert and key as a refused start, but here the command alone fails and the run goes
    // on.
    EXPECT_TRUE(app->HasAlert("startup_fail", "startup_scene_xml"));
}

TEST_F(kaAppTest, ClosingTheLastMainWindowQuits) {
    // The end of the body no longer quits the run, so closing the windows has to do it.
    app->quit_after_body = false;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        a.Cmd_Execute("cmd_new");
        ASSERT_EQ(2u, a.Documents().size());
        // Goes over a copy of the list: closing a main window takes its controller out of
        // Documents(), which would upset a loop over the list itself.
        for (kaDocumentController* c : std::vector<kaDocumentController*>(a.Documents()))
            a.WindowManager()->WinClose_StartSession(c->MainWindowID(), false);
    }));
    EXPECT_TRUE(app->Documents().empty());
    EXPECT_FALSE(app->IsRunning());
}

namespace {
// The main window's glass made by <factory> while this lives, the shipped one again after it (also
// when an assertion ends the test early: the suite's later tests share the process).
class ScopedMainWindowGlass {
public:
    // The shipped factory is saved in the initialiser, before the body replaces it. The entry for
    // OpenMainWindow must exist, as Find's result is used unchecked; the tests assert that first.
    explicit ScopedMainWindowGlass(kaGlassFactory factory) : saved_(kaWindowMakers::Find("OpenMainWindow")->glass) {
        kaWindowMakers::SetGlass("OpenMainWindow", factory);
    }
    ~ScopedMainWindowGlass() { kaWindowMakers::SetGlass("OpenMainWindow", saved_); }
    // Not copyable: a copy would put the shipped factory back when it died, while the first object
    // was still meant to be in force.
    ScopedMainWindowGlass(const ScopedMainWindowGlass&) = delete;
    ScopedMainWindowGlass& operator=(const ScopedMainWindowGlass&) = delete;

private:
    const kaGlassFactory saved_;
};

// The main window's glass, made by the window makers inside the opening: it quits as a signal's
// quit does right there (before the window shows, so the quit's work runs while it shows) and
// tells whether it was deleted while its window was still being opened.
AppFixtureApp* g_quitting_app = nullptr;
// Armed by the test and cleared by the first glass that sees it, so that one opening asks for
// exactly one quit.
bool g_quit_on_open = false;
long g_deleted_while_opening = 0, g_quits_asked = 0;
class QuitWhileOpeningGlass : public kamWindowGlass {
public:
    using kamWindowGlass::kamWindowGlass;
    ~QuitWhileOpeningGlass() override {
        // opening_main_windows is above 0 while a main window is being opened. Outside the test's
        // rounds g_quitting_app is null and nothing is counted.
        if (g_quitting_app && g_quitting_app->opening_main_windows > 0) ++g_deleted_while_opening;
    }
    static uGlass* Factory(uPurse&, kaDocumentController* controller, const kaWindowMakerArgs&) {
        // The glass exists before the quit is asked for, so a quit that did not wait would have
        // something to delete, and the return below would hand out a dead pointer.
        auto* glass = new QuitWhileOpeningGlass(controller);
        if (g_quit_on_open && g_quitting_app) {
            // Cleared before the command, so a glass made while the quit is being carried out
            // cannot ask again.
            g_quit_on_open = false;
            ++g_quits_asked;
            g_quitting_app->Cmd_Execute("cmd_quit");
        }
        return glass;
    }
};
}  // namespace

// A quit that comes while a document's main window opens (at start-up, or a document opened
// later, as a second copy's hand-over opens one) waits until the opening is done, then ends the
// run: nothing the opening still uses is deleted under it.
TEST_F(kaAppTest, AQuitWhileAMainWindowOpensWaitsForTheOpening) {
    // Must come before the scoped object below, whose constructor uses the found entry without a
    // check.
    ASSERT_NE(nullptr, kaWindowMakers::Find("OpenMainWindow"));
    ScopedMainWindowGlass glass(&QuitWhileOpeningGlass::Factory);
    enum class When { kStartUp, kNewDocument, kOpenedDocument };
    for (When when : {When::kStartUp, When::kNewDocument, When::kOpenedDocument}) {
        SCOPED_TRACE(int(when));
        TearDown();
        SetUp();
        NoLastDocument();
        const std::string other = Home().folder.File("other.crvd");
        write_document(other);
        // Taken after SetUp, which replaced the application; the pointer from the round before
        // would be dead.
        g_quitting_app = app.get();
        g_deleted_while_opening = g_quits_asked = 0;
        // Only the start-up round is armed before Run. The other two arm in the body, when the
        // first document is already open, so that it is the second window's opening that quits.
        g_quit_on_open = when == When::kStartUp;
        app->quit_after_body = false;
        bool opened = false;
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            if (when == When::kStartUp) return;   // the start-up document's opening quit
            g_quit_on_open = true;
            // The hand-over's way: the document opened by the application, its window shown.
            opened = (when == When::kNewDocument ? a.Cmd_Execute("cmd_new") : a.OpenDocument(other.c_str()) == 0);
        }));
        g_quit_on_open = false;
        // Shows that the glass really asked; without it a factory that was never used would pass
        // the check on deletions.
        EXPECT_EQ(1, g_quits_asked);
        EXPECT_EQ(0, g_deleted_while_opening) << "a window was deleted while it was being opened";
        EXPECT_FALSE(app->IsRunning());
        EXPECT_TRUE(app->Documents().empty()) << "the quit closed every document once the opening was done";
        // An opening during which a quit came must still report success to its caller, because it
        // was allowed to finish.
        if (when != When::kStartUp) {
            EXPECT_TRUE(opened);
        }
        // Cleared before the next TearDown, or the end of the test, deletes the application it
        // points to.
        g_quitting_app = nullptr;
    }
}

namespace {
// The main window's glass, telling whether its window was still open (its sash still held it)
// when it was deleted.
long g_glasses_deleted = 0, g_deleted_before_window = 0;
class TeardownOrderGlass : public kamWindowGlass {
public:
    using kamWindowGlass::kamWindowGlass;
    ~TeardownOrderGlass() override {
        ++g_glasses_deleted;
        if (OwnerSash()) ++g_deleted_before_window;
    }
    static uGlass* Factory(uPurse&, kaDocumentController* controller, const kaWindowMakerArgs&) {
        return new TeardownOrderGlass(controller);
    }
};
}  // namespace

// A run that ends without asking its windows (a signal's second stop, a headless quit): the
// application's teardown closes each window it left open before deleting its glass, also when a
// thread holds the window's view table at that moment (its delete is put off until the release).
TEST_F(kaAppTest, WindowsARunLeftOpenCloseBeforeTheirGlassesGo) {
    ASSERT_NE(nullptr, kaWindowMakers::Find("OpenMainWindow"));
    ScopedMainWindowGlass glass(&TeardownOrderGlass::Factory);
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "a thread holds the window" : "nothing holds the window");
        TearDown();
        SetUp();
        NoLastDocument();
        g_glasses_deleted = g_deleted_before_window = 0;
        // StopRunning in the body is then the only thing that ends the run, and it closes no
        // window.
        app->quit_after_body = false;
        // The pointer is kept beyond Run. It stays good because the window is left open until the
        // application is deleted.
        uWindow* window = nullptr;
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            ASSERT_EQ(1u, a.Documents().size());
            window = a.WindowManager()->WindowByID(a.Documents()[0]->MainWindowID());
            a.StopRunning();   // ends without asking: the window stays open
        }));
        ASSERT_NE(nullptr, window);
        std::mutex lock;
        // The handshake makes sure that the holder has its lock before the teardown begins. The
        // wait tests taken, so a notice sent before the waiting started is not lost.
        std::condition_variable changed;
        bool taken = false;
        std::thread holder;
        if (held) {
            // Held from before the teardown until a while into it.
            holder = std::thread([&] {
                // Locked before taken is set: in the other order the teardown could find the
                // window still free.
                window->GUI_LockRead();
                {
                    std::lock_guard<std::mutex> hold(lock);
                    taken = true;
                    changed.notify_all();
                }
                // Long enough for the teardown to meet the lock. The release then lets the put-off
                // delete go ahead.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                window->GUI_UnlockRead();
            });
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return taken; });
        }
        app.reset();
        // Joined before the counters are read, as the glass may go only when the holder lets its
        // window go.
        if (holder.joinable()) holder.join();
        // Exactly one deletion, so the 0 below cannot come from a glass that was never deleted.
        EXPECT_EQ(1, g_glasses_deleted);
        EXPECT_EQ(0, g_deleted_before_window) << "a glass was deleted while its window was open";
    }
}

TEST_F(kaAppTest, WindowClassInformationIsSavedAndReadBack) {
    yRect closed;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        uWindowManager& wm = *a.WindowManager();
        uWindow* w = a.NewWindow("main_win", "main_gui", nullptr, 0, false);
        ASSERT_NE(nullptr, w);
        // The edges of a yRect are inclusive: 10 to 909 is 909 - 10 + 1 = 900 wide, and 20 to 719
        // is 700 high.
        w->SetWindowSize(yRect(10, 20, 909, 719));   // above the main window's minimum
        ASSERT_EQ(0, wm.SetWindowInfoForClass(w, 'pref'));
        // Read before the window is closed, after which w is not used again.
        closed = w->WindowRect();
        ASSERT_EQ(0, wm.CloseWindow(w->WindowID()));
        yRecord info;
        wm.GetWindowClassInfo(info);
        ASSERT_EQ(1u, info.ChildCount());
        EXPECT_EQ(int32_t('pref'), info.Child(0)->AsInt32('winC', 0));
    }));
    yRecord group;
    // The first application object still answers after its run, and must be asked before Restart
    // replaces it.
    ASSERT_EQ(0, app->GetGroup("window_information", group)) << "saved at shut-down";
    ASSERT_EQ(1u, group.ChildCount());
    // The next run reads it back, and a window of the class gets it.
    Restart();
    yRect frame;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        yRecord info;
        a.WindowManager()->GetWindowClassInfo(info);
        ASSERT_EQ(1u, info.ChildCount());
        uWindow* w = a.NewWindow("main_win", "main_gui", nullptr, 0, false);
        ASSERT_NE(nullptr, w);
        // The new window is given its class here, and its frame is read straight afterwards, so
        // this call is where the saved size must be put on.
        a.WindowManager()->SetWindowInfoForClass(w, 'pref');
        frame = w->WindowRect();
        a.WindowManager()->CloseWindow(w->WindowID());
    }));
    // Shows that the first window really took the 900 it was given. Without this the next two
    // checks could agree on a default size that was never changed.
    EXPECT_EQ(900, closed.right - closed.left + 1);
    EXPECT_EQ(closed.right - closed.left, frame.right - frame.left);
    EXPECT_EQ(closed.bottom - closed.top, frame.bottom - frame.top);
}

TEST_F(kaAppTest, FileDigestAndTheShippedPrivateTitles) {
    Home().folder.WriteFile("abc.txt", "abc");
    const std::string abc = Home().folder.File("abc.txt");
    EXPECT_TRUE(kaApp::FileHasDigest(abc.c_str(), "900150983cd24fb0d6963f7d28e17f72"));
    // Differs from the right digest in its last digit alone, and the next is its first 16 digits,
    // so neither a near match nor a prefix is enough. A missing file and a null path give false as
    // well.
    EXPECT_FALSE(kaApp::FileHasDigest(abc.c_str(), "900150983cd24fb0d6963f7d28e17f73"));
    EXPECT_FALSE(kaApp::FileHasDigest(abc.c_str(), "900150983cd24fb0"));
    EXPECT_FALSE(kaApp::FileHasDigest(Home().folder.File("none").c_str(), "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_FALSE(kaApp::FileHasDigest(nullptr, "900150983cd24fb0d6963f7d28e17f72"));
    // The program carries the digest of this resource. Whoever edits veil_private.xml must change
    // the digest with it, or every start is refused with startup_rsrc_damaged.
    EXPECT_TRUE(kaApp::FileHasDigest(CORVANE_RSRC_DIR "/veil_private.xml", kaApp::PrivateTitlesDigest()));
    EXPECT_EQ(32u, std::strlen(kaApp::PrivateTitlesDigest()));
}

TEST_F(kaAppTest, StartupChokePointOpensTheAddressOnlyFromItsOwnButton) {
    // The second button carries the address; the first is OK and opens nothing.
    app->answers = {1};
    // There is no Run here: the call alone must show its one alert, take the queued answer and
    // return -1, the value a refused start gives.
    EXPECT_EQ(-1, app->startup_choke_point("startup_no_d3d9", "https://www.mesa3d.org/"));
    ASSERT_EQ(1u, app->alerts.size());
    EXPECT_EQ("startup_fail", app->alerts[0].message);
    EXPECT_EQ("startup_no_d3d9", app->alerts[0].message2);
    EXPECT_FALSE(app->IsRunning());
}

TEST_F(kaAppTest, UnchangedCaptureSettingsAreAppliedOnce) {
    long first = -1, again = -1, changed = -1;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        first = a.CaptureSettingsApplied();
        a.ApplyCaptureSettings();
        again = a.CaptureSettingsApplied();
        yRecord* page = nullptr;
        a.LoadAdvancedPrefs(&page);
        // The value has to differ from the one already applied, or the count would rightly stay
        // where it was. The page is changed in place and written by SavePrefs; PrefsChanged then
        // makes the application take it up.
        page->Set4CCCC(kaPrefCaptureDeviceSize, 'nati');
        a.SavePrefs();
        a.PrefsChanged();
        changed = a.CaptureSettingsApplied();
    }));
    EXPECT_EQ(1, first) << "applied when the first document opened";
    EXPECT_EQ(first, again) << "the same settings touch no theater";
    EXPECT_EQ(first + 1, changed);
}

// A preferences change reads the file once for all its steps, yet a save made during it (here a
// window storing as it is told) is what the later steps see; afterwards every reload reads again.
TEST_F(kaAppTest, StepsOfAPreferencesChangeSeeASaveMadeDuringIt) {
    // Saves once when armed; it goes with its window.
    class SavingGlass : public uGlass {
    public:
        SavingGlass(uPurse& purse, bool& armed) : uGlass(purse), armed_(armed) {}
        void Setup() override {}
        void Prefs_Changed(yRecord&) override {
            // The window may be told of preferences before the test is ready; nothing is saved
            // until it arms the glass.
            if (!armed_) return;
            // Cleared before the save, so a further notice cannot make the glass save again.
            armed_ = false;
            uPrefs::Update(kDomainUser, kaPrefsFileName, [](yRecord& r) {
                kaPrefsRecord(&r).GetAdvancedPage()->Set4CCCC(kaPrefCaptureDeviceSize, 'nati');
            });
        }

    private:
        bool& armed_;
    };
    long before = -1, after = -1;
    uint32_t later = 0;
    // Lives outside the body because the glass refers to it until its window goes, which is after
    // the body has ended.
    bool armed = false;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        ASSERT_EQ(0, WindowHarness::LoadGui(a, WindowHarness::OneWindow("<uView name=\"harness_gui\" />")));
        ASSERT_GT(a.OpenGlassWindow("harness_gui", "harness_win", new SavingGlass(a.Purse(), armed), 0), 0);
        // Lets the opening finish first, so that what follows is caused by the PrefsChanged call
        // alone.
        PumpUntilIdle(*a.WindowManager());
        armed = true;
        before = a.CaptureSettingsApplied();
        // The application changes no setting itself; the glass does so while it is being told. If
        // the capture step used the file as read at the beginning, it would find its settings
        // unchanged and the count would not rise.
        a.PrefsChanged();
        after = a.CaptureSettingsApplied();
        EXPECT_FALSE(armed) << "the window was told";
        // Written as another program would, past uPrefs: no save of this process is counted.
        yRecord file;
        uPrefs::LoadPrefs(kDomainUser, file, kaPrefsFileName);
        kaPrefsRecord(&file).GetAdvancedPage()->Set4CCCC(kaPrefCaptureDeviceSize, 'half');
        yFSPath path;
        ASSERT_EQ(0, uResources::GetDataDirectory(path, kDomainUser));
        path.GoChild(kaPrefsFileName);
        // Puts 'half' over the 'nati' that the glass saved. If the text read for the change were
        // still held, the load below would give 'nati'.
        ASSERT_EQ(0, yXML::WriteFile(uPrefs::kWriteOptions, &file, path.CString(), "\n", 0));
        yRecord* page = nullptr;
        a.LoadAdvancedPrefs(&page);
        later = page ? page->As4CCCC(kaPrefCaptureDeviceSize, 0) : 0;
    }));
    EXPECT_EQ(before + 1, after) << "the capture step saw the window's save";
    EXPECT_EQ(uint32_t('half'), later) << "the change holds nothing after it";
}

TEST_F(kaAppTest, CtrlShiftInvertsEveryDocumentsAutoLiveWhileHeld) {
    std::vector<bool> inverted;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        a.Cmd_Execute("cmd_new");
        // True only if every open document is inverted; with the one from cmd_new there are two.
        auto state = [&] {
            bool all = true;
            for (kaDocumentController* c : a.Documents()) all = all && c->Document()->AutoLiveInversion();
            return all;
        };
        a.ModifierKeysModified(3);
        inverted.push_back(state());
        // 3 stands for both keys and 1 for one of them: letting go of either key ends the
        // inversion.
        a.ModifierKeysModified(1);
        inverted.push_back(state());
    }));
    EXPECT_EQ((std::vector<bool>{true, false}), inverted);
}

TEST_F(kaAppTest, RecentFilesMenuListsEntriesWithTheirIndex) {
    std::vector<std::string> commands;
    // Each of these starts at the opposite of what is expected, so a body that did not run fails
    // all four checks.
    bool dimmed_empty = false, dimmed_full = true, quit_enabled = false, other_dimmed = false;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        yRecord empty;
        // Asked before any file is added, so the list is empty and the item must be dimmed.
        a.Menu_RebuildItem(empty, "recent", "");
        dimmed_empty = empty.AsBool('dim.', false);
        a.AddRecentFile("/x/one.crvd");
        a.AddRecentFile("/x/two.crvd");
        yRecord recent;
        recent.AddChild(new yRecord("item"));   // stale entries go
        a.Menu_RebuildItem(recent, "recent", "");
        dimmed_full = recent.AsBool('dim.', false);
        // An item without a command would add "" here, so the stale one would show as an extra
        // entry. The number in each command is the entry's place in the list.
        for (unsigned long i = 0; i < recent.ChildCount(); ++i) commands.push_back(recent.Child(i)->AsCString('cmd.', ""));
        yRecord quit, other;
        a.Menu_RebuildItem(quit, "", "cmd_quit");
        // The default is true here and false for the other item, so in both cases Menu_RebuildItem
        // must have set the flag itself; a record it left alone fails.
        quit_enabled = !quit.AsBool('dim.', true);
        a.Menu_RebuildItem(other, "", "cmd_something_else");
        other_dimmed = other.AsBool('dim.', false);
    }));
    EXPECT_TRUE(dimmed_empty);
    EXPECT_FALSE(dimmed_full);
    EXPECT_EQ((std::vector<std::string>{"cmd_recent_file_0", "cmd_recent_file_1"}), commands);
    EXPECT_TRUE(quit_enabled);
    EXPECT_TRUE(other_dimmed);
}


TEST_F(kaAppTest, StartOpenAndQuitAskForTheVersionsOnceAndSendNoLog) {
    // Names and versions come in pairs. Another program with a higher version stands first, so the
    // check has to look for corvane by name and not take the first or the highest.
    const std::string reply =
        "<?xml version=\"1.0\"?><methodResponse><params>"
        "<param><value><string>other</string></value></param><param><value><string>9.9.9</string></value></param>"
        "<param><value><string>corvane</string></value></param><param><value><string>2.7.0</string></value></param>"
        "</params></methodResponse>";
    HttpResponder responder(HttpResponder::kReply, reply);
    Home().env.Set("CORVANE_WEB_SERVICE", responder.URL());
    const std::string doc = Home().folder.File("doc.crvd");
    write_document(doc);
    long state = 0;
    EXPECT_EQ(0, Run({doc.c_str()}, [&](AppFixtureApp& a) {
        // The answer arrives as a message of the main handler: drained here until it came (10 s
        // of real time at most; the loop's clock is virtual).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        long s = 0;
        // The comma calls UpdateCheckState to fill s before the bit is tested, so each turn of the
        // loop looks at the current state.
        while (!(a.UpdateCheckState(&s), s & 2) && std::chrono::steady_clock::now() < until) {
            a.WindowManager()->SpinObserve(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }));
    app->UpdateCheckState(&state);
    // Compared as a whole, not by its bit: any other bit beside the 2 would fail too.
    EXPECT_EQ(2, state) << "answered, no fault";
    long get_versions = 0, send_log = 0;
    for (const std::string& r : responder.Requests()) {
        get_versions += r.find("<methodName>GetVersions</methodName>") != std::string::npos;
        send_log += r.find("SendLog") != std::string::npos;
    }
    // The start, the opening of a document and the quit together may send one request; a second
    // would mean that one of them asks again.
    EXPECT_EQ(1, get_versions);
    EXPECT_EQ(0, send_log);
    yRecord* page = nullptr;
    app->LoadUpdatePrefs(&page);
    // The version seen and the time of the check are stored in the preferences, not just held for
    // the run.
    EXPECT_STREQ("2.7.0", page->AsCString(kaPrefUpdateSeenVersion, ""));
    EXPECT_GT(page->AsInt64(kaPrefUpdateLastSeconds, 0), 0);
}

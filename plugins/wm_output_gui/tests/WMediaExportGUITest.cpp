// The plug-in object: entry points through the built library, descriptions read once from the
// plug-in folder, the remembered panels and their lifetimes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <future>
#include <filesystem>
#include <fstream>

#include "LoopbackListener.h"
#include "TestFolder.h"
#include "UrvoTestEnv.h"
#include "WMGuiTestKit.h"
#include "WMediaDestinationGlass.h"
#include "WMediaEncoderGlass.h"
#include "WMTestKit.h"
#include "WMediaExportGUI.h"
#include "foFiles.h"
#include "foOutputAccessor.h"
#include "jigManager.h"
#include "wmRuntime.h"
#include "yXML.h"

using wmguitest::Host;
using wmguitest::ListenerSpy;

namespace {

// Fixture for the tests below. Google Test builds a new instance for each test, so home and
// listener start fresh every time, while the runtime path set in SetUpTestSuite is shared by the
// whole suite.
class WMediaExportGUITest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wmRuntimeSetPath(WMRT_PATH); }
    // Puts both panel descriptions into a folder. The overwrite option matters because one caller
    // has already written a broken asfout_gui_dest.xml there; without it copy_file would throw on
    // the existing file.
    void CopyDescriptions(const std::string& folder) {
        for (const char* name : {"asfout_gui_dest.xml", "asfout_gui.xml"})
            std::filesystem::copy_file(std::string(WMGUI_RSRC_DIR) + "/" + name, folder + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
    }
    TestHome home;
    ListenerSpy listener;
};

// Builds the smallest settings record the tests need: a movie with one stream holding one 320 x
// 240 video track at 250000 bits per second. Each call parses a new record, so a test can't
// disturb the preset of another.
yRecord Preset() {
    yRecord movie;
    // EXPECT and not ASSERT, because the fatal form returns without a value and only compiles in
    // functions returning void. After a failed parse the caller still gets a record, but the test
    // is marked as failed.
    EXPECT_EQ(yXML::ParseBuffer(1, &movie,
                                "<movie format=\"Windows Media\" wm_video_enabled=\"1\" wm_audio_enabled=\"1\" "
                                "wm_video_codec=\"Windows Media Video 8\" wm_audio_codec=\"Windows Media Audio 2\">"
                                "<stream fo_enabled=\"1\"><track type=\"1986618479\" fo_enabled=\"1\" fo_width=\"320\" "
                                "fo_height=\"240\" fps=\"30\" wm_bit_rate=\"250000\" /></stream></movie>",
                                -1),
              0);
    return movie;
}

}  // namespace

// Opens the shared library from disk and asks it for interfaces by name, so this covers the
// exported entry points and not just the class linked into the test. Each interface obtained is
// released before the next query reuses out.
TEST_F(WMediaExportGUITest, EntryPointsOfTheBuiltLibrary) {
    jigPlugin plugin;
    ASSERT_EQ(plugin.Open(ASFOUT_GUI_PATH), 0);
    const char *name = nullptr, *author = nullptr, *copyright = nullptr;
    ASSERT_EQ(plugin.Info(&name, &author, &copyright), 0);
    EXPECT_STREQ(name, "Name");
    EXPECT_STREQ(author, "Author");
    EXPECT_STREQ(copyright, "Copyright");
    void* out = nullptr;
    ASSERT_EQ(plugin.QueryInterface("jigXIPluginInfo", &out), 0);
    auto* info = static_cast<jigXIPluginInfo*>(out);
    long major = 0, minor = 0, build = 0;
    info->GetVersion(nullptr, &major, &minor, &build);
    // Comparing the three numbers as one vector checks them together and prints all of them when
    // one differs.
    EXPECT_EQ((std::vector<long>{major, minor, build}), (std::vector<long>{666, 667, 668}));
    info->Release();
    ASSERT_EQ(plugin.QueryInterface("foXIExportGUI", &out), 0);
    auto* gui = static_cast<foXIExportGUI*>(out);
    EXPECT_TRUE(gui->HasDestinationPanel());
    EXPECT_TRUE(gui->HasSettingsPanel());
    gui->Release();
    // Ids the library doesn't offer must give a non-zero result. Only the result is checked; out
    // may still hold the pointer released above and must not be used after this point.
    EXPECT_NE(plugin.QueryInterface("foXIMovieFile", &out), 0);
    EXPECT_NE(plugin.QueryInterface("uXIPluginList", &out), 0);
}

// With no panel made yet, all four calls must refuse with -1, and the record must stay empty, so a
// refused store leaves no partial output behind.
TEST_F(WMediaExportGUITest, StoreAndLoadBeforeThePanelsGiveMinusOne) {
    WMediaExportGUI gui;
    yRecord r;
    EXPECT_EQ(gui.LoadDestination(r), -1);
    EXPECT_EQ(gui.StoreDestination(r), -1);
    EXPECT_EQ(gui.StoreSettings(r), -1);
    EXPECT_EQ(gui.LoadSettings(r), -1);
    EXPECT_TRUE(r.IsEmpty());
}

TEST_F(WMediaExportGUITest, DescriptionsAreReadOnceEachAndAFailureIsTriedAgain) {
    TestFolder folder;
    Host host(folder.Path().c_str());
    // Made with new because this test ends its life through Release(). The tests that hold the
    // object on the stack never call Release() on it.
    auto* gui = new WMediaExportGUI();
    uGlass* dest = nullptr;
    // No description yet: -1 and nothing added to the parent.
    EXPECT_EQ(gui->CreateDestinationPanel(&host.phoenix, &host.purse, host.host, &listener, 2, &dest), -1);
    // A failed call must leave both the out pointer and the parent untouched, so the caller has
    // nothing to clean up before trying again.
    EXPECT_EQ(dest, nullptr);
    EXPECT_EQ(host.host->ChildCount(), 0u);
    // A broken file: still -1, nothing kept.
    { std::ofstream(folder.File("asfout_gui_dest.xml")) << "<uFlow name=\"x\"><unclosed"; }
    EXPECT_EQ(gui->CreateDestinationPanel(&host.phoenix, &host.purse, host.host, &listener, 2, &dest), -1);
    CopyDescriptions(folder.Path());
    // The same call that failed twice now succeeds on the same object, which shows that a failure
    // isn't remembered as the result for that description.
    ASSERT_EQ(gui->CreateDestinationPanel(&host.phoenix, &host.purse, host.host, &listener, 2, &dest), 0);
    // The count is taken after the first success, so the checks below compare against it and don't
    // depend on how many reads the failed tries added.
    const long reads = gui->DescriptionReads();
    EXPECT_NE(host.View("wm_pull_port"), nullptr);
    // The settings panel reads its own description, not the destination's.
    uView* view = nullptr;
    uGlass* settings = nullptr;
    ASSERT_EQ(gui->CreateSettingsPanel(Preset(), &host.phoenix, &host.purse, &view, &settings), 0);
    ASSERT_NE(view, nullptr);
    // wm_gridlist belongs to the settings description and wm_pull_port to the destination one.
    // Finding the first and not the second shows that the two kept descriptions aren't mixed up.
    EXPECT_NE(view->ChildByName("wm_gridlist", true), nullptr);
    EXPECT_EQ(view->ChildByName("wm_pull_port", true), nullptr);
    EXPECT_EQ(gui->DescriptionReads(), reads + 1);
    // Kept: a second panel reads nothing.
    uView* view2 = nullptr;
    uGlass* settings2 = nullptr;
    ASSERT_EQ(gui->CreateSettingsPanel(Preset(), &host.phoenix, &host.purse, &view2, &settings2), 0);
    EXPECT_EQ(gui->DescriptionReads(), reads + 1);
    // The settings views were never added to a parent, so the test deletes them itself. The
    // destination views went into host.host and aren't deleted here.
    delete view;
    delete view2;
    delete settings;
    delete settings2;
    delete dest;
    gui->Release();
}

TEST_F(WMediaExportGUITest, SettingsPanelWithoutDescriptionStillMakesTheGlass) {
    TestFolder folder;
    Host host(folder.Path().c_str());
    WMediaExportGUI gui;
    // A deliberately bogus non-null value, never dereferenced. The null check after the call can
    // then only pass if CreateSettingsPanel itself writes the out pointer.
    uView* view = reinterpret_cast<uView*>(1);
    uGlass* glass = nullptr;
    ASSERT_EQ(gui.CreateSettingsPanel(Preset(), &host.phoenix, &host.purse, &view, &glass), 0);
    EXPECT_EQ(view, nullptr);
    ASSERT_NE(glass, nullptr);
    yRecord out;
    // There are no views to read here, yet the store succeeds and the record carries the same
    // format name as the preset.
    EXPECT_EQ(gui.StoreSettings(out), 0);
    EXPECT_STREQ(out.AsCString("format"), "Windows Media");
    // After SetSettingsPanel with none, the store is refused.
    EXPECT_EQ(gui.SetSettingsPanel(nullptr, nullptr), nullptr);
    EXPECT_EQ(gui.StoreSettings(out), -1);
    // Given back, it is reached again.
    EXPECT_EQ(gui.SetSettingsPanel(nullptr, glass), glass);
    EXPECT_EQ(gui.StoreSettings(out), 0);
    // gui is on the stack and outlives the glass, so its destructor runs after the panel is gone
    // and must not reach for it.
    delete glass;
}

// The caller deletes panels and releases the interface (and the movie) in any order; the
// interface forgets a deleted panel.
TEST_F(WMediaExportGUITest, LifetimesInEveryOrder) {
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        // Declared inside the loop so that each order starts with its own view tree, and that tree
        // is destroyed only after the panels embedded in it.
        Host host;
        void* out = nullptr;
        foMovie* movie = nullptr;
        // On the heap so that each branch can choose the moment the library's owner goes away.
        jigPlugin* plugin = new jigPlugin();
        ASSERT_EQ(plugin->Open(ASFOUT_GUI_PATH), 0);
        ASSERT_EQ(plugin->QueryInterface("foXIExportGUI", &out), 0);
        auto* gui = static_cast<foXIExportGUI*>(out);
        uGlass* dest = nullptr;
        ASSERT_EQ(gui->CreateDestinationPanel(&host.phoenix, &host.purse, host.host, &listener, 2, &dest), 0);
        host.sash->EmbedGlass(dest);
        host.Drain();
        uView* view = nullptr;
        uGlass* settings = nullptr;
        ASSERT_EQ(gui->CreateSettingsPanel(Preset(), &host.phoenix, &host.purse, &view, &settings), 0);
        yRecord r;
        if (order == 0) {
            // The library's owner goes first (it stays mapped), then the interface, then the panels.
            delete plugin;
            gui->Release();
            // Typing into a field after the interface has been released drives the destination
            // panel's event handling, which must work without the interface that made it.
            host.Type("wm_pull_port", "81");
            delete dest;
            delete settings;
        } else if (order == 1) {
            // The panels go first: the interface forgets them.
            delete dest;
            delete settings;
            // The panels are already deleted, so -1 here means the interface dropped its pointers.
            // Had it kept them, these calls would reach freed objects.
            EXPECT_EQ(gui->StoreDestination(r), -1);
            EXPECT_EQ(gui->LoadDestination(r), -1);
            EXPECT_EQ(gui->StoreSettings(r), -1);
            gui->Release();
            delete plugin;
        } else {
            // The interface, then the panels, then the library's owner.
            gui->Release();
            // Settings before destination, the reverse of the other two branches, so the panels
            // don't depend on each other's order either.
            delete settings;
            delete dest;
            delete plugin;
        }
        // In all three orders the settings views outlive their glass and the library's owner. The
        // test that counts the reads deletes them the other way round, views first.
        delete view;
        (void)movie;
    }
}

// Every view the panels read is in their descriptions with the tag it needs; the password field is
// masked and the number fields numeric.
TEST_F(WMediaExportGUITest, DescriptionsHoldEveryViewThePanelsRead) {
    Host host;
    // One expected view: the description file it's in, its name, its exact tag, and the ids of
    // attributes it must carry. An empty list means that only presence and tag are checked.
    struct Row {
        const char* file;
        const char* view;
        const char* tag;
        std::vector<uint32_t> attributes;
    };
    const Row rows[] = {
        {"asfout_gui_dest.xml", "wm_output_mode", "uPopup", {}},
        {"asfout_gui_dest.xml", "output_destination", "uFlow", {}},
        {"asfout_gui_dest.xml", "archive_group", "uFlow", {}},
        {"asfout_gui_dest.xml", "wm_destination_parent_view", "uView", {}},
        {"asfout_gui_dest.xml", "wm_push_to_server_cb", "uCheckBox", {}},
        {"asfout_gui_dest.xml", "wm_pull_from_server_cb", "uCheckBox", {}},
        {"asfout_gui_dest.xml", "wmv_push_group", "uFlow", {}},
        {"asfout_gui_dest.xml", "wmv_pull_group", "uFlow", {}},
        {"asfout_gui_dest.xml", "wm_push_path", "uTextField", {}},
        {"asfout_gui_dest.xml", "wm_push_publish_point", "uTextField", {}},
        {"asfout_gui_dest.xml", "wm_pull_port", "uTextField", {'numb'}},
        {"asfout_gui_dest.xml", "wm_pull_max_connections", "uTextField", {'numb'}},
        {"asfout_gui_dest.xml", "wm_auto_remove_cb", "uCheckBox", {}},
        {"asfout_gui_dest.xml", "output_username", "uTextField", {}},
        {"asfout_gui_dest.xml", "output_password", "uTextField", {'pass'}},
        {"asfout_gui_dest.xml", "wm_archive_file_path", "uTextField", {}},
        {"asfout_gui_dest.xml", "output_auto_increment", "uCheckBox", {}},
        {"asfout_gui_dest.xml", "output_index_asf", "uCheckBox", {}},
        {"asfout_gui.xml", "wm_gridlist", "uGridList", {}},
        {"asfout_gui.xml", "wm_use_video", "uCheckBox", {'cmd.'}},
        {"asfout_gui.xml", "wm_use_audio", "uCheckBox", {'cmd.'}},
        {"asfout_gui.xml", "wm_video_controls", "uFlow", {}},
        {"asfout_gui.xml", "wm_audio_controls", "uFlow", {}},
        {"asfout_gui.xml", "wm_rm_button", "uButton", {'cmd.'}},
        {"asfout_gui.xml", "wm_video_codec", "uPopup", {}},
        {"asfout_gui.xml", "wm_audio_codec", "uPopup", {}},
        {"asfout_gui.xml", "wmv_complexity_group", "uFlow", {}},
        {"asfout_gui.xml", "wm_video_width", "uTextField", {'numb'}},
        {"asfout_gui.xml", "wm_video_height", "uTextField", {'numb'}},
        {"asfout_gui.xml", "wm_video_fps", "uTextField", {}},
        {"asfout_gui.xml", "wm_video_bit_rate", "uTextField", {'numb'}},
        {"asfout_gui.xml", "wm_video_buffer_size", "uTextField", {'numb'}},
        {"asfout_gui.xml", "wm_video_keyframeinterval", "uTextField", {'numb'}},
        {"asfout_gui.xml", "wm_video_smoothness", "uSlider", {}},
        {"asfout_gui.xml", "wm_smoothness_value", "uStaticText", {}},
        {"asfout_gui.xml", "wm_video_complexity", "uPopup", {}},
        {"asfout_gui.xml", "wm_audio_formats", "uPopup", {}},
        {"asfout_gui.xml", "wm_total_bitrate", "uStaticText", {}},
    };
    // Each row parses its file and builds the view tree again, so rows are independent and the
    // trace names the file and view that failed.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.file) + " " + r.view);
        yRecord description;
        ASSERT_EQ(yXML::ParseFile(1, &description, (std::string(WMGUI_RSRC_DIR) + "/" + r.file).c_str()), 0);
        uView* top = nullptr;
        ASSERT_EQ(host.phoenix.NewGUIFromXMLRecord(host.purse, description, &top), 0);
        // Owns the tree from here on, so it's freed even when a fatal check below leaves the test
        // early.
        std::unique_ptr<uView> hold(top);
        uView* v = top->ChildByName(r.view, true);
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v->XMLTag(""), r.tag);
        // 'cmd.' needs only to exist, since it isn't read as a flag. The others must be true, and
        // the false default makes a missing one fail. So wm_rm_button passes with any 'cmd.'
        // present, while wm_pull_port needs 'numb' switched on.
        for (uint32_t id : r.attributes)
            EXPECT_TRUE(id == 'cmd.' ? v->ExistsID(id) : v->AsBool(id, false)) << Host::IdName(id);
    }
}

// Through the format lookup of a program folder of its own (plug-ins in bin/urvo_plugins, the
// runtime in lib): the movie's answer builds both panels, which reach the records.
TEST_F(WMediaExportGUITest, PanelsThroughTheMovieOfTheFormat) {
    TestFolder program;
    const std::string plugins =
        wmguitest::ProgramPlugins(program, {"asfout.so", "asfout_gui.so", "asfout_gui.xml", "asfout_gui_dest.xml"},
                                  std::filesystem::path(WMRT_PATH).parent_path());
    auto manager = std::make_unique<jigManager>();
    ASSERT_EQ(manager->LoadFromPath(plugins.c_str()), 0);
    // The lookup by format name goes through the plug-ins of this manager, so this must come
    // before CreateMovieWithName.
    foFiles::LoadAddons(*manager);
    Host host(plugins.c_str());
    foMovie* movie = nullptr;
    ASSERT_EQ(foFiles::CreateMovieWithName(&movie, "Windows Media"), 0);
    void* out = nullptr;
    ASSERT_EQ(movie->QueryInterface(foXIExportGUI::XID(), &out), 0);
    auto* gui = static_cast<foXIExportGUI*>(out);
    // Applying a preset to an output asks for the defaults.
    yRecord applied;
    // Called before any panel exists: the defaults come from the interface alone, and the pull
    // port among them is 8080.
    ASSERT_EQ(gui->SetDefaultOutput(applied, 2), 0);
    EXPECT_EQ(foOutputAccessor(&applied).GetAsfoutPullPort(), 8080);
    uGlass* dest = nullptr;
    ASSERT_EQ(gui->CreateDestinationPanel(&host.phoenix, &host.purse, host.host, &listener, 2, &dest), 0);
    ASSERT_EQ(host.sash->EmbedGlass(dest), 0);
    host.Drain();
    uView* view = nullptr;
    uGlass* settings = nullptr;
    yRecord preset, all;
    ASSERT_EQ(yXML::ParseFile(1, &all, CORVANE_RSRC_DIR "/encoder_presets.xml"), 0);
    // Takes the first child of the preset whose name contains "350 kb/s". The loop doesn't stop at
    // a match, so the last one would win, and with no match preset stays empty.
    for (unsigned long p = 0; p < all.ChildCount(); ++p)
        if (std::string(all.Child(p)->AsCString("name", "")).find("350 kb/s") != std::string::npos)
            preset = *all.Child(p)->Child(0);
    ASSERT_EQ(gui->CreateSettingsPanel(preset, &host.phoenix, &host.purse, &view, &settings), 0);
    ASSERT_NE(view, nullptr);
    // The view tree is changed under the sash's write lock, and the lock is given up before the
    // glass is embedded. Once added, the view belongs to the host's tree and the test no longer
    // deletes it.
    host.sash->LockWrite();
    host.host->AddChildView(view);
    host.sash->UnlockWrite();
    ASSERT_EQ(host.sash->EmbedGlass(settings), 0);
    host.Drain();
    // The movie goes first; the interface and the panels stay usable.
    movie->Release();
    EXPECT_EQ(host.Text("wm_total_bitrate", 'titl'), "wmv_total_bitrate_fmt");   // no localiser given
    host.Type("wm_pull_port", "8123");
    host.Type("output_password", "hidden");
    host.Check("wm_push_to_server_cb", true);
    // Three edits were made above, two typed and one ticked. At least three notifications are
    // required, and more are accepted.
    EXPECT_GE(listener.changed, 3);
    yRecord output;
    ASSERT_EQ(gui->StoreDestination(output), 0);
    foOutputAccessor o(&output);
    EXPECT_EQ(o.GetAsfoutPullPort(), 8123);
    EXPECT_STREQ(o.Password(), "hidden");
    // With push ticked the stored action is 6. The next test leaves that box alone and gets 4 from
    // the same kind of panel.
    EXPECT_EQ(o.StreamingAction(), 6);
    host.Type("wm_video_bit_rate", "300");
    yRecord stored;
    ASSERT_EQ(gui->StoreSettings(stored), 0);
    // The field takes thousands: 300 typed is stored as 300000. The path is first stream, then
    // first track, the same nesting as in Preset().
    EXPECT_EQ(stored.Child(0)->Child(0)->AsInt32("wm_bit_rate", 0), 300000);
    EXPECT_TRUE(static_cast<WMediaEncoderGlass*>(settings)->HandleCommand("cmd_list_add"));
    // Stores into the record that already holds the earlier result. Exactly two rows must come
    // out, so a store replaces the old streams; appending them would give three.
    ASSERT_EQ(gui->StoreSettings(stored), 0);
    EXPECT_EQ(WMediaStreamDataSource::Rows(stored), 2);
    delete settings;
    delete dest;
    gui->Release();
    // foFiles is told to let go of the manager before it's destroyed, so the format lookup doesn't
    // keep pointing at a dead object.
    foFiles::LoadAddons(nullptr);
    manager.reset();
}

// A pull destination stored from the panel serves a recording that ffprobe reads on 127.0.0.1.
TEST_F(WMediaExportGUITest, StoredPullDestinationServesTheStream) {
    TestFolder program;
    const std::string plugins =
        wmguitest::ProgramPlugins(program, {"asfout.so", "asfout_gui.so", "asfout_gui.xml", "asfout_gui_dest.xml"},
                                  std::filesystem::path(WMRT_PATH).parent_path());
    auto manager = std::make_unique<jigManager>();
    ASSERT_EQ(manager->LoadFromPath(plugins.c_str()), 0);
    foFiles::LoadAddons(*manager);
    Host host(plugins.c_str());
    foMovie* movie = nullptr;
    ASSERT_EQ(foFiles::CreateMovieWithName(&movie, "Windows Media"), 0);
    void* out = nullptr;
    ASSERT_EQ(movie->QueryInterface(foXIExportGUI::XID(), &out), 0);
    auto* gui = static_cast<foXIExportGUI*>(out);
    uGlass* dest = nullptr;
    ASSERT_EQ(gui->CreateDestinationPanel(&host.phoenix, &host.purse, host.host, &listener, 2, &dest), 0);
    ASSERT_EQ(host.sash->EmbedGlass(dest), 0);
    host.Drain();
    const int port = UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    host.Type("wm_push_path", "127.0.0.1");
    host.Type("wm_pull_port", std::to_string(port).c_str());
    // On the heap because it's handed to destination through AddChild below and isn't deleted by
    // the test.
    auto* output = new yRecord("output");
    ASSERT_EQ(gui->StoreDestination(*output), 0);
    // Panel and interface are gone before writing starts, so the stored record is the only thing
    // that carries the port over to the movie.
    delete dest;
    gui->Release();
    EXPECT_EQ(foOutputAccessor(output).StreamingAction(), 4);
    yRecord destination("destination"), preset;
    destination.AddChild(output);
    wmtest::Movie(preset);
    ASSERT_EQ(movie->CreateStreams(preset), 0);
    wmtest::Audio48k(movie);
    ASSERT_EQ(movie->BeginWritingFromDestination(destination, nullptr, nullptr), 0);
    ASSERT_EQ(movie->BeginWriting(nullptr), 0);
    // Declared outside the callback so the result outlives it. The future of std::async waits in
    // its destructor, so a temporary one would stall the writing loop.
    std::future<std::string> probe;
    wmtest::Written w = wmtest::WriteStreams(movie, 0, 149, [&](int n) {
        // Paces the writing at about 30 frames per second, so the server is still up while ffprobe
        // connects. The probe starts at 15, roughly half a second in (16 x 33 ms = 528 ms), and on
        // its own thread, because this one must keep writing for ffprobe to receive data.
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
        if (n == 15)
            probe = std::async(std::launch::async, [port] {
                // The 20 second limit ends an ffprobe that gets no answer, so probe.get() below
                // can't wait forever.
                return wmtest::Run("timeout -s KILL 20 ffprobe -v error -select_streams v:0 -show_entries "
                                   "stream=codec_name -of csv=p=0 http://127.0.0.1:" + std::to_string(port) + "/");
            });
    });
    EXPECT_EQ(w.video_error, 0);
    EXPECT_EQ(movie->FinishWriting(), 0);
    movie->Release();
    // Not valid if the callback never reached 15. Calling get() on such a future is undefined, so
    // the test stops here.
    ASSERT_TRUE(probe.valid());
    EXPECT_EQ(probe.get(), "wmv2\n");
    foFiles::LoadAddons(nullptr);
    manager.reset();
}

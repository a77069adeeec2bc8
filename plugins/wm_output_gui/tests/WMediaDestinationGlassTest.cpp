// The destination panel over its description with plain views: defaults, mode groups, push and
// pull ghosting, load and store, commands and help.
#include <gtest/gtest.h>
#include <unistd.h>

#include "UrvoTestEnv.h"
#include "WMGuiTestKit.h"
#include "WMediaDestinationGlass.h"
#include "WMediaExportGUI.h"
#include "foOutputAccessor.h"
#include "uFilePanelRecord.h"

using wmguitest::Host;
using wmguitest::ListenerSpy;

namespace {

// Each test starts with a panel made for output type 2 and embedded in the host's sash, with its
// set-up messages already drained. The host is a member, so it outlives both the panel and the
// interface that TearDown lets go.
class WMediaDestinationGlassTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui = new WMediaExportGUI();
        uGlass* out = nullptr;
        ASSERT_EQ(gui->CreateDestinationPanel(&host.phoenix, &host.purse, host.host, &listener, 2, &out), 0);
        // The interface hands out a plain uGlass; the cast gives the tests the panel's own methods
        // and fails the set-up if another kind of glass was made.
        glass = dynamic_cast<WMediaDestinationGlass*>(out);
        ASSERT_NE(glass, nullptr);
        ASSERT_EQ(host.sash->EmbedGlass(glass), 0);
        host.Drain();
        // Changes reported during set-up are dropped, so a test counts only what its own edits
        // cause.
        listener.changed = 0;
    }
    void TearDown() override {
        // The panel goes first, while the interface that made it still exists to be told.
        delete glass;
        gui->Release();
    }
    // The accessor reads and writes the caller's record in place, so that record must stay alive
    // as long as the accessor is used.
    foOutputAccessor Stored(yRecord& r) {
        EXPECT_EQ(gui->StoreDestination(r), 0);
        return foOutputAccessor(&r);
    }

    TestHome home;
    Host host;
    ListenerSpy listener;
    WMediaExportGUI* gui = nullptr;
    WMediaDestinationGlass* glass = nullptr;
};

// Stands in for the address lookup on a machine that has none: an empty text and a failing result.
long no_address(const char*, yString& out) {
    out = "";
    return -1;
}

}  // namespace

TEST_F(WMediaDestinationGlassTest, SetupShowsBothGroupsDefaultsWithStreamingShown) {
    EXPECT_EQ(glass->ShownMode(), 2);
    // Popup rows are not output types: row 0 is type 2, streaming, and row 1 is type 1, archive.
    EXPECT_EQ(host.Int("wm_output_mode", 'sele'), 0);
    EXPECT_TRUE(host.Visible("output_destination"));
    EXPECT_FALSE(host.Visible("archive_group"));
    EXPECT_EQ(host.Text("wm_pull_port"), "8080");
    EXPECT_EQ(host.Text("wm_pull_max_connections"), "5");
    EXPECT_EQ(host.Text("wm_push_publish_point"), "my_stream.asx");
    // This default depends on the machine, so it is compared with the function's own answer and
    // not with a fixed text.
    EXPECT_EQ(host.Text("wm_push_path"), WMediaDestinationGlass::DefaultHost());
    EXPECT_EQ(host.Int("wm_pull_from_server_cb", 'valu'), 1);
    EXPECT_EQ(host.Int("wm_push_to_server_cb", 'valu'), 0);
    EXPECT_TRUE(host.Ghosted("wmv_push_group"));
    EXPECT_FALSE(host.Ghosted("wmv_pull_group"));
    // The archive group holds its defaults too.
    EXPECT_EQ(host.Text("wm_archive_file_path"), home.Home() + "/Videos/MyStream.wmv");
    EXPECT_EQ(host.Int("output_auto_increment", 'valu'), 1);
}

// Types 1 and 2 get full sets of defaults, while type 3 gets its type but no URL key.
TEST_F(WMediaDestinationGlassTest, DefaultsOfEachOutputType) {
    yRecord streaming, archive, other;
    ASSERT_EQ(gui->SetDefaultOutput(streaming, 2), 0);
    foOutputAccessor s(&streaming);
    EXPECT_TRUE(s.OutputEnabled());
    EXPECT_EQ(s.StreamingTransport(), 5);
    EXPECT_STREQ(s.LocationOnServer(), "my_stream.asx");
    // Action 4 is pull without push, matching the boxes as they stand after set-up.
    EXPECT_EQ(s.StreamingAction(), 4);
    EXPECT_EQ(s.GetAsfoutPullPort(), 8080);
    EXPECT_EQ(s.GetMaxWMPullConnections(), 5);
    EXPECT_FALSE(s.GetAutoRemovePushConnection());
    ASSERT_EQ(gui->SetDefaultOutput(archive, 1), 0);
    foOutputAccessor a(&archive);
    EXPECT_EQ(std::string(a.URL()), home.Home() + "/Videos/MyStream.wmv");
    EXPECT_TRUE(a.AutoIncrementFileName());
    ASSERT_EQ(gui->SetDefaultOutput(other, 3), 0);
    EXPECT_EQ(foOutputAccessor(&other).OutputType(), 3);
    EXPECT_EQ(other.ExistsID(foOutputAccessor::kURL), false);
    // A machine without an address gets the loopback name.
    EXPECT_EQ(WMediaDestinationGlass::DefaultHost(&no_address), "localhost");
}

TEST_F(WMediaDestinationGlassTest, LoadingArchiveThenStreamingSwitchesTheGroups) {
    yRecord archive;
    WMediaDestinationGlass::SetDefaults(archive, 1);
    foOutputAccessor(&archive).SetURL("/tmp/x/show.wmv");
    ASSERT_EQ(gui->LoadDestination(archive), 0);
    EXPECT_EQ(glass->ShownMode(), 1);
    EXPECT_TRUE(host.Visible("archive_group"));
    EXPECT_FALSE(host.Visible("output_destination"));
    EXPECT_EQ(host.Text("wm_archive_file_path"), "/tmp/x/show.wmv");
    yRecord streaming;
    WMediaDestinationGlass::SetDefaults(streaming, 2);
    // Loading a streaming record leaves the archive path field as it was, which is why
    // "/tmp/x/show.wmv" can still be stored once the popup goes back to archive.
    ASSERT_EQ(gui->LoadDestination(streaming), 0);
    EXPECT_EQ(glass->ShownMode(), 2);
    EXPECT_FALSE(host.Visible("archive_group"));
    EXPECT_TRUE(host.Visible("output_destination"));
    // The user's choice of mode, through the popup, reaches the store.
    host.Select("wm_output_mode", 1);
    EXPECT_TRUE(host.Visible("archive_group"));
    yRecord out;
    EXPECT_EQ(Stored(out).OutputType(), 1);
    EXPECT_STREQ(foOutputAccessor(&out).URL(), "/tmp/x/show.wmv");
}

// Every variable of the loaded record must come back unchanged. The records are built key by key
// with values that differ from the defaults, such as port 8099 for 8080, so a field the panel
// fails to load shows up. The archive record goes into the panel that has just shown the streaming
// one.
TEST_F(WMediaDestinationGlassTest, RecordsLoadedThenStoredKeepEveryKey) {
    yRecord streaming;
    foOutputAccessor s(&streaming);
    s.SetOutputEnabled(true);
    s.SetOutputType(2);
    s.SetStreamingTransport(5);
    s.SetStreamingAction(6);
    s.SetURL("media.example.org");
    s.SetLocationOnServer("live");
    s.SetUsername("ann");
    s.SetPassword("s3cret");
    s.SetAsfoutPullPort(8099);
    s.SetMaxWMPullConnections(12);
    s.SetAutoRemovePushConnection(true);
    yRecord archive;
    foOutputAccessor a(&archive);
    a.SetOutputEnabled(true);
    a.SetOutputType(1);
    a.SetURL("/srv/rec/a.wmv");
    a.SetAutoIncrementFileName(false);
    a.SetIndexASFFile(true);
    for (const yRecord* original : {&streaming, &archive}) {
        ASSERT_EQ(gui->LoadDestination(*original), 0);
        yRecord out;
        Stored(out);
        for (unsigned long i = 0; i < original->VariableCount(); ++i) {
            // The comparison goes from the original to the stored record, so keys that only the
            // stored record has do not fail the test.
            const uint32_t id = original->VariableID(i);
            EXPECT_EQ(out.VariableCompare(*original, id), 0) << wmguitest::Host::IdName(id);
        }
    }
}

TEST_F(WMediaDestinationGlassTest, TypedValuesReachTheRecord) {
    struct Case {
        const char* port;
        int32_t stored;
    };
    // The port is stored as a whole number of 32 bits or as 0. 4294967296 fits 64 bits but not 32,
    // the twenty-digit text does not fit 64 either, and "12ab" has text after its digits. "-1" is
    // a number, so it is stored as typed.
    for (const Case& c : {Case{"8081", 8081}, Case{"300", 300}, Case{"4294967296", 0}, Case{"99999999999999999999", 0},
                          Case{"12ab", 0}, Case{"", 0}, Case{"-1", -1}}) {
        SCOPED_TRACE(c.port);
        host.Type("wm_pull_port", c.port);
        yRecord out;
        EXPECT_EQ(Stored(out).GetAsfoutPullPort(), c.stored);
    }
    host.Type("output_password", "pa ss");
    host.Type("output_username", "bob");
    host.Check("wm_push_to_server_cb", true);
    EXPECT_FALSE(host.Ghosted("wmv_push_group"));
    yRecord out;
    foOutputAccessor o = Stored(out);
    EXPECT_STREQ(o.Password(), "pa ss");
    EXPECT_STREQ(o.Username(), "bob");
    // Pull is on from the start, which alone is action 4; ticking push as well gives 6.
    EXPECT_EQ(o.StreamingAction(), 6);
    // Ten edits come before this check. Only a lower bound is asked for, so the test does not
    // depend on how many notices each edit causes.
    EXPECT_GE(listener.changed, 4);
}

// With pull off, the port and the connection limit already in the record stay: 7777 survives
// although 9000 was typed into the field.
TEST_F(WMediaDestinationGlassTest, BothBoxesOffStoreActionZeroAndKeepThePullSettings) {
    host.Check("wm_pull_from_server_cb", false);
    host.Type("wm_pull_port", "9000");
    EXPECT_TRUE(host.Ghosted("wmv_pull_group"));
    yRecord out;
    // Values are put in before storing so that a setting left alone can be told from one written
    // anew.
    foOutputAccessor o(&out);
    o.SetAsfoutPullPort(7777);
    o.SetMaxWMPullConnections(9);
    ASSERT_EQ(gui->StoreDestination(out), 0);
    EXPECT_EQ(o.StreamingAction(), 0);
    EXPECT_EQ(o.GetAsfoutPullPort(), 7777);
    EXPECT_EQ(o.GetMaxWMPullConnections(), 9);
}

// The result tells whether the command is used up, not whether it did anything: the toggle returns
// false although it has changed both boxes.
TEST_F(WMediaDestinationGlassTest, CommandsTogglePushPullAndAskForHelpByTab) {
    // Pull on, push off: the toggle turns pull off and push on, and lets other handlers see it.
    EXPECT_FALSE(glass->HandleCommand("cmd_documentation_toggle_push_pull"));
    EXPECT_EQ(host.Int("wm_pull_from_server_cb", 'valu'), 0);
    EXPECT_EQ(host.Int("wm_push_to_server_cb", 'valu'), 1);
    EXPECT_TRUE(glass->HandleCommand("cmd_update_desc"));
    EXPECT_FALSE(glass->HandleCommand("cmd_unknown"));
    // Help pages by the settings window's tab (a view the panel finds in its window).
    host.sash->LockWrite();
    // The description has no such view, so the test adds one to the window, under the write lock
    // because the view tree changes.
    host.host->AddChildView(new uView(host.purse, Element("view", {{"name", "enc_tab_view"}})));
    host.sash->UnlockWrite();
    // Tab 5 has no page of its own and falls back to the overview, the same page as tab 0.
    for (int32_t tab : {0, 1, 2, 5}) {
        host.Edit("enc_tab_view", [&](uView& v) { v.SetInt32('cTab', tab); });
        EXPECT_TRUE(glass->HandleCommand("cmd_page_help"));
    }
    EXPECT_EQ(listener.help, (std::vector<std::string>{"broadcast/overview", "broadcast/record", "broadcast/annotate",
                                                       "broadcast/overview"}));
    // Every page asked for ships with the program.
    // "topic/page" is documentation/topic_page.html.
    for (std::string page : listener.help) {
        page[page.find('/')] = '_';
        const std::string file = std::string(CORVANE_RSRC_DIR) + "/documentation/" + page + ".html";
        EXPECT_EQ(access(file.c_str(), R_OK), 0) << file;
    }
}

// The answer arrives as an 'open' message. The handler returns true for a cancelled panel too, so
// the message counts as handled even when the path stays.
TEST_F(WMediaDestinationGlassTest, FilePanelAnswerBecomesTheArchivePath) {
    yRecord answer;
    uFilePanelRecord::SetWhat(answer, uFilePanelRecord::kOpen);
    uFilePanelRecord::AppendFile(answer, "/home/u/Videos/chosen.wmv");
    EXPECT_TRUE(glass->handle_Default('open', &answer, nullptr, nullptr));
    EXPECT_EQ(host.Text("wm_archive_file_path"), "/home/u/Videos/chosen.wmv");
    // A cancelled panel has no file: nothing changes.
    yRecord cancelled;
    uFilePanelRecord::SetWhat(cancelled, uFilePanelRecord::kOpen);
    EXPECT_TRUE(glass->handle_Default('open', &cancelled, nullptr, nullptr));
    EXPECT_EQ(host.Text("wm_archive_file_path"), "/home/u/Videos/chosen.wmv");
}

// The QuickTime destination panel: a movie file for recordings, the broadcast fields for streams.
#include <gtest/gtest.h>

#include "QTPanels.h"
#include "QTWriteMovie.h"
#include "UrvoTestEnv.h"
#include "WMGuiTestKit.h"
#include "foOutputAccessor.h"
#include "jigManager.h"
#include "uFilePanelRecord.h"

using wmguitest::Host;
using wmguitest::ListenerSpy;

namespace {

// Each test gets its own panel object, host and listener. A test calls Make to build the glass for
// one output type, edits or loads fields through the host's views, then reads the result back
// through gui's StoreDestination. A test that needs no glass can skip Make.
class QTDestinationGlassTest : public ::testing::Test {
protected:
    void Make(int32_t type) {
        uGlass* out = nullptr;
        ASSERT_EQ(gui->CreateDestinationPanel(&host.phoenix, &host.purse, host.host, &listener, type, &out), 0);
        // The panel arrives as a uGlass. The test owns it from here and needs the derived type to
        // call handle_Default and HandleCommand directly.
        glass.reset(dynamic_cast<QTDestinationGlass*>(out));
        ASSERT_NE(glass, nullptr);
        ASSERT_EQ(host.sash->EmbedGlass(glass.get()), 0);
        host.Drain();
    }
    void TearDown() override {
        // The glass goes before gui is released, because its destructor reports to its owner
        // through PanelGone. Without Make the pointer is null and the reset does nothing.
        glass.reset();
        gui->Release();
    }
    TestHome home;
    Host host;
    ListenerSpy listener;
    QTExportGUIPanels* gui = new QTExportGUIPanels();
    std::unique_ptr<QTDestinationGlass> glass;
};

}  // namespace

TEST_F(QTDestinationGlassTest, MovieFileWithNumbering) {
    Make(1);
    EXPECT_TRUE(host.Visible("qt_file_group"));
    EXPECT_FALSE(host.Visible("qt_stream_group"));
    // Nothing has been loaded yet, so this path is the panel's own default.
    EXPECT_EQ(host.Text("qt_file_path"), QTExportGUI::VideosFolder() + "/MyStream.mov");
    host.Type("qt_file_path", "/srv/rec/show.mov");
    host.Check("output_auto_increment", false);
    // Two edits, the path and the checkbox, must each reach the listener; extra notifications are
    // allowed.
    EXPECT_GE(listener.changed, 2);
    yRecord out;
    ASSERT_EQ(gui->StoreDestination(out), 0);
    foOutputAccessor o(&out);
    EXPECT_EQ(o.OutputType(), 1);
    EXPECT_STREQ(o.URL(), "/srv/rec/show.mov");
    EXPECT_FALSE(o.AutoIncrementFileName());
    // A file panel answer becomes the path; a cancelled one changes nothing.
    yRecord answer;
    uFilePanelRecord::SetWhat(answer, uFilePanelRecord::kOpen);
    uFilePanelRecord::AppendFile(answer, "/home/u/picked.mov");
    EXPECT_TRUE(glass->handle_Default('open', &answer, nullptr, nullptr));
    // The cancelled answer has the same kind but no file, so it counts as handled while the
    // earlier path stays.
    yRecord cancelled;
    uFilePanelRecord::SetWhat(cancelled, uFilePanelRecord::kOpen);
    EXPECT_TRUE(glass->handle_Default('open', &cancelled, nullptr, nullptr));
    EXPECT_EQ(host.Text("qt_file_path"), "/home/u/picked.mov");
    EXPECT_TRUE(glass->HandleCommand("cmd_browse"));   // no window: no panel, still handled
    EXPECT_FALSE(glass->HandleCommand("cmd_other"));
}

TEST_F(QTDestinationGlassTest, BroadcastFieldsBothWays) {
    Make(2);
    EXPECT_FALSE(host.Visible("qt_file_group"));
    EXPECT_TRUE(host.Visible("qt_stream_group"));
    yRecord streaming;
    foOutputAccessor s(&streaming);
    s.SetOutputEnabled(true);
    s.SetOutputType(2);
    s.SetURL("rtsp://example.org:8554");
    s.SetLocationOnServer("live.sdp");
    s.SetStreamingTransport(2);
    s.SetUsername("ann");
    s.SetPassword("pw");
    s.SetMilliTimeout(5000);
    ASSERT_EQ(gui->LoadDestination(streaming), 0);
    EXPECT_EQ(host.Text("qt_url"), "rtsp://example.org:8554");
    EXPECT_EQ(host.Text("qt_location"), "live.sdp");
    EXPECT_EQ(host.Text("qt_user"), "ann");
    // The time-out is shown in milliseconds, exactly as stored, with no conversion to seconds.
    EXPECT_EQ(host.Text("qt_timeout"), "5000");
    // Transport 2 brings up the announce fields and hides the RTP ones.
    EXPECT_TRUE(host.Visible("qt_announce_group"));
    EXPECT_FALSE(host.Visible("qt_rtp_group"));
    yRecord stored;
    ASSERT_EQ(gui->StoreDestination(stored), 0);
    foOutputAccessor o(&stored);
    EXPECT_EQ(o.OutputType(), 2);
    EXPECT_EQ(o.StreamingTransport(), 2);
    EXPECT_STREQ(o.URL(), "rtsp://example.org:8554");
    EXPECT_STREQ(o.LocationOnServer(), "live.sdp");
    EXPECT_STREQ(o.Username(), "ann");
    EXPECT_STREQ(o.Password(), "pw");
    EXPECT_EQ(o.MilliTimeout(), 5000);
    // Multicast: groups, ports and TTL; the announce fields go out of sight.
    host.Select("qt_transport", 3);
    EXPECT_FALSE(host.Visible("qt_announce_group"));
    EXPECT_TRUE(host.Visible("qt_group_fields"));
    host.Type("qt_video_group", "239.1.2.3");
    host.Type("qt_audio_group", "239.1.2.4");
    host.Type("qt_video_port", "6000");
    host.Type("qt_audio_port", "6002");
    host.Type("qt_ttl", "4");
    EXPECT_GE(listener.changed, 5);
    ASSERT_EQ(gui->StoreDestination(stored), 0);
    // The stored transport is the popup item plus one: item 3, selected above, becomes 4. The
    // accessor made earlier still points at the same record, so it sees the values just written.
    EXPECT_EQ(o.StreamingTransport(), 4);
    EXPECT_STREQ(o.MulticastVideoAddress(), "239.1.2.3");
    EXPECT_STREQ(o.MulticastAudioAddress(), "239.1.2.4");
    EXPECT_EQ(o.VideoDataPort(), 6000);
    EXPECT_EQ(o.AudioDataPort(), 6002);
    EXPECT_EQ(o.MulticastTTL(), 4);
    // Unicast shows the ports without the groups.
    host.Select("qt_transport", 2);
    EXPECT_TRUE(host.Visible("qt_rtp_group"));
    EXPECT_FALSE(host.Visible("qt_group_fields"));
    // A recording loaded afterwards shows the file group.
    yRecord file;
    // The glass was made for type 2; loading a type 1 output switches it, so the record decides
    // and not the type given at creation.
    ASSERT_EQ(gui->SetDefaultOutput(file, 1), 0);
    ASSERT_EQ(gui->LoadDestination(file), 0);
    EXPECT_TRUE(host.Visible("qt_file_group"));
    EXPECT_FALSE(host.Visible("qt_stream_group"));
}

// Goes through the built library's entry points instead of the class linked into the test.
TEST_F(QTDestinationGlassTest, EntryPointsOfTheBuiltLibrary) {
    jigPlugin plugin;
    ASSERT_EQ(plugin.Open(QT_GUI_PATH), 0);
    void* out = nullptr;
    ASSERT_EQ(plugin.QueryInterface("foXIExportGUI", &out), 0);
    auto* answer = static_cast<foXIExportGUI*>(out);
    EXPECT_TRUE(answer->HasSettingsPanel());
    yRecord r;
    // No settings panel has been created on this object, so there is nothing to store from,
    // although HasSettingsPanel answers true.
    EXPECT_EQ(answer->StoreSettings(r), -1);
    // Released while the plugin is still open, since the object's code lives in that library.
    answer->Release();
    EXPECT_NE(plugin.QueryInterface("foXIMovieFile", &out), 0);
    EXPECT_NE(plugin.QueryInterface("uXIPluginList", &out), 0);
}

// "Send to" makes the same output a movie file or a stream, whichever kind it was made as: the
// groups follow it, the dialog is told, and the output stores the kind chosen; a loaded output
// sets it.
TEST_F(QTDestinationGlassTest, SendToChoosesAFileOrAStream) {
    Make(1);
    EXPECT_EQ(0, host.Int("qt_send_to", 'sele'));
    const int before = listener.changed;
    // The popup starts at 0, so 1, 0, 1 is a real change each time and covers both directions.
    // Ending on the stream leaves the load below something to switch back.
    for (int32_t item : {1, 0, 1}) {
        host.Select("qt_send_to", item);
        EXPECT_EQ(item == 0, host.Visible("qt_file_group")) << item;
        EXPECT_EQ(item == 1, host.Visible("qt_stream_group")) << item;
        // A fresh record each round keeps an earlier type from passing the check.
        yRecord out;
        ASSERT_EQ(gui->StoreDestination(out), 0);
        EXPECT_EQ(item == 0 ? 1 : 2, foOutputAccessor(&out).OutputType()) << item;
    }
    EXPECT_GE(listener.changed, before + 3);
    yRecord file;
    ASSERT_EQ(gui->SetDefaultOutput(file, 1), 0);
    ASSERT_EQ(gui->LoadDestination(file), 0);
    EXPECT_EQ(0, host.Int("qt_send_to", 'sele'));
    EXPECT_TRUE(host.Visible("qt_file_group"));
}

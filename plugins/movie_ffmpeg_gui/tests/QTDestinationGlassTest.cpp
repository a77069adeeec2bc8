// The QuickTime destination panel: a movie file for recordings; streaming outputs left as they are.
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

class QTDestinationGlassTest : public ::testing::Test {
protected:
    void Make(int32_t type) {
        uGlass* out = nullptr;
        ASSERT_EQ(gui->CreateDestinationPanel(&host.phoenix, &host.purse, host.host, &listener, type, &out), 0);
        glass.reset(dynamic_cast<QTDestinationGlass*>(out));
        ASSERT_NE(glass, nullptr);
        ASSERT_EQ(host.sash->EmbedGlass(glass.get()), 0);
        host.Drain();
    }
    void TearDown() override {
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
    EXPECT_FALSE(host.Visible("qt_stream_note"));
    EXPECT_EQ(host.Text("qt_file_path"), QTExportGUI::VideosFolder() + "/MyStream.mov");
    host.Type("qt_file_path", "/srv/rec/show.mov");
    host.Check("output_auto_increment", false);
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
    yRecord cancelled;
    uFilePanelRecord::SetWhat(cancelled, uFilePanelRecord::kOpen);
    EXPECT_TRUE(glass->handle_Default('open', &cancelled, nullptr, nullptr));
    EXPECT_EQ(host.Text("qt_file_path"), "/home/u/picked.mov");
    EXPECT_TRUE(glass->HandleCommand("cmd_browse"));   // no window: no panel, still handled
    EXPECT_FALSE(glass->HandleCommand("cmd_other"));
}

TEST_F(QTDestinationGlassTest, StreamingOutputsKeepTheirKeys) {
    Make(2);
    EXPECT_FALSE(host.Visible("qt_file_group"));
    EXPECT_TRUE(host.Visible("qt_stream_note"));
    yRecord streaming;
    foOutputAccessor s(&streaming);
    s.SetOutputEnabled(true);
    s.SetOutputType(2);
    s.SetURL("rtsp://example.org/live");
    s.SetStreamingTransport(2);
    s.SetUsername("ann");
    yRecord before = streaming;
    ASSERT_EQ(gui->LoadDestination(streaming), 0);
    ASSERT_EQ(gui->StoreDestination(streaming), 0);
    EXPECT_TRUE(yRecord::SameTree(before, streaming));
    // A recording loaded afterwards shows the file group.
    yRecord file;
    ASSERT_EQ(gui->SetDefaultOutput(file, 1), 0);
    ASSERT_EQ(gui->LoadDestination(file), 0);
    EXPECT_TRUE(host.Visible("qt_file_group"));
}

TEST_F(QTDestinationGlassTest, EntryPointsOfTheBuiltLibrary) {
    jigPlugin plugin;
    ASSERT_EQ(plugin.Open(QT_GUI_PATH), 0);
    void* out = nullptr;
    ASSERT_EQ(plugin.QueryInterface("foXIExportGUI", &out), 0);
    auto* answer = static_cast<foXIExportGUI*>(out);
    EXPECT_TRUE(answer->HasSettingsPanel());
    yRecord r;
    EXPECT_EQ(answer->StoreSettings(r), -1);
    answer->Release();
    EXPECT_NE(plugin.QueryInterface("foXIMovieFile", &out), 0);
    EXPECT_NE(plugin.QueryInterface("uXIPluginList", &out), 0);
}

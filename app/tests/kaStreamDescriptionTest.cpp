// Session description files: what the writer puts on disk for each answer of the format, and what
// it opens to get there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackListener.h"
#include "PluginFolder.h"
#include "TestEvents.h"
#include "UrvoTestEnv.h"
#include "foFiles.h"
#include "foOutputAccessor.h"
#include "jigManager.h"
#include "kaExportPresetTable.h"
#include "kaOutputSessions.h"
#include "yRecord.h"

namespace {

constexpr const char* kDescriptionVideo = "1986618479";  // 'vido'
constexpr const char* kDescriptionAudio = "1635083375";  // 'audo'

std::string DescriptionPresets() {
    const std::string tracks = std::string("<track type=\"") + kDescriptionVideo + "\" fo_enabled=\"1\" />" +
                               "<track type=\"" + kDescriptionAudio + "\" fo_enabled=\"1\" />";
    auto preset = [&](const char* name, const char* format) {
        return std::string("<preset name=\"") + name + "\" type=\"encoder\" merge_version=\"1\"><movie format=\"" +
               format + "\">" + tracks + "</movie></preset>";
    };
    return "<preset_list version=\"1\">" + preset("Described", "Describer") + preset("Silent", "Writer") +
           "</preset_list>\n";
}

// True when nothing listens on or holds the TCP port of 127.0.0.1.
bool PortIsFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
}

// A port nobody holds now: the system's choice, listened on once and closed.
int UnheldDescriptionPort() {
    int port = -1;
    const int fd = ListenOnLoopback(&port);
    if (fd >= 0) ::close(fd);
    return port;
}

}  // namespace

// The describing test format ("Describer", its text chosen by the output's location) and the
// silent one ("Writer", no "foXINetworkPush"), each behind a preset.
class kaStreamDescriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugins_.Copy("fo_c_writer.so");
        plugins_.Copy("fo_h_describer.so");
        manager_ = std::make_unique<jigManager>();
        ASSERT_EQ(0, manager_->LoadFromPath(plugins_.Path().c_str()));
        foFiles::LoadAddons(*manager_);
        dir_.WriteFile("presets.xml", DescriptionPresets());
        ASSERT_EQ(0, table_.Parse(dir_.File("presets.xml").c_str()));
    }
    void TearDown() override {
        foFiles::LoadAddons(nullptr);
        manager_.reset();
    }
    static std::unique_ptr<yRecord> Output(int32_t transport, const char* url, const char* location) {
        auto r = std::make_unique<yRecord>("output");
        foOutputAccessor a(r.get());
        a.SetOutputType(fo_output_streaming);
        a.SetStreamingTransport(transport);
        a.SetURL(url);
        a.SetLocationOnServer(location);
        return r;
    }

    TestHome home_;
    TestFolder dir_;
    PluginFolder plugins_;
    std::unique_ptr<jigManager> manager_;
    kaExportPresetTable table_;
};

// Each answer of the format, to the writer's result and the bytes on disk (a file there before
// the call keeps its bytes on every failure); every opened output is closed again.
TEST_F(kaStreamDescriptionTest, WriterTable) {
    const std::string old_bytes = "v=0\r\ns=old\r\n";
    const std::string max_text = "v=0\r\n" + std::string(kaExportPresetTable::kMaxDescriptionSize - 7, 'a') + "\r\n";
    struct Case {
        const char* what;
        const char* preset;
        const char* location;
        bool existing;    // a file is there before
        long result;
        std::string bytes;  // on disk afterwards ("" = no file)
        bool asked_push;
        int opened;
    } cases[] = {
        {"fixture text", "Described", "show", false, 0, "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=show\r\nt=0 0\r\n", true, 1},
        {"fixture text over an old file", "Described", "show", true, 0,
         "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=show\r\nt=0 0\r\n", true, 1},
        {"no interface", "Silent", "show", false, -1, "", false, 0},
        {"no interface, old file", "Silent", "show", true, -1, old_bytes, false, 0},
        {"empty", "Described", "empty", true, -1, old_bytes, true, 1},
        {"failed", "Described", "fail", false, -1, "", true, 1},
        {"NUL inside a line", "Described", "nul", true, -1, old_bytes, true, 1},
        {"control byte", "Described", "control", false, -1, "", true, 1},
        {"64 KiB", "Described", "big65536", false, 0, max_text, true, 1},
        {"64 KiB + 1", "Described", "big65537", true, -1, old_bytes, true, 1},
        {"unknown preset", "Missing", "show", false, -1, "", false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_.File("case" + std::to_string(n++) + ".sdp");
        if (c.existing) {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(nullptr, f);
            std::fwrite(old_bytes.data(), 1, old_bytes.size(), f);
            std::fclose(f);
        }
        auto out = Output(fo_transport_sdp_unicast, "127.0.0.1", c.location);
        TestEvents().clear();
        EXPECT_EQ(c.result, table_.WriteSessionDescription(path.c_str(), c.preset, *out));
        if (c.bytes.empty()) {
            EXPECT_FALSE(std::filesystem::exists(path));
        } else {
            EXPECT_EQ(c.bytes, ReadWholeFile(path));
        }
        EXPECT_EQ(c.asked_push ? 1 : 0, CountEvent("askpush fo_h_describer"));
        EXPECT_EQ(c.opened, CountEvent("openoutput fo_h_describer 2 127.0.0.1"));
        EXPECT_EQ(c.opened, CountEvent("closeoutput fo_h_describer 2"));
        EXPECT_EQ(0, CountEvent("openoutput fo_c_writer 2 127.0.0.1"));
    }
    // No file left behind by the failures (temporary files included).
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".sdp.")) << entry.path();
}

// A folder the writer cannot create a file in: -1 and nothing there; the output it opened to ask
// is closed.
TEST_F(kaStreamDescriptionTest, FailingDiskLeavesNothing) {
    auto out = Output(fo_transport_sdp_multicast, "127.0.0.1", "show");
    TestEvents().clear();
    EXPECT_EQ(-1, table_.WriteSessionDescription(dir_.File("no/such/folder/a.sdp").c_str(), "Described", *out));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("no")));
    if (::geteuid() != 0) {
        std::filesystem::create_directory(dir_.File("locked"));
        ::chmod(dir_.File("locked").c_str(), 0500);
        EXPECT_EQ(-1, table_.WriteSessionDescription(dir_.File("locked/a.sdp").c_str(), "Described", *out));
        ::chmod(dir_.File("locked").c_str(), 0700);
        EXPECT_TRUE(std::filesystem::is_empty(dir_.File("locked")));
    }
    EXPECT_EQ(CountEvent("openoutput fo_h_describer 2 127.0.0.1"), CountEvent("closeoutput fo_h_describer 2"));
    EXPECT_EQ(-1, table_.WriteSessionDescription(nullptr, "Described", *out));
    EXPECT_EQ(-1, table_.WriteSessionDescription("", "Described", *out));
}

// A URL or location with a blank or a control character is refused before anything is asked or
// opened; the stream URL of an announced output is refused the same way.
TEST_F(kaStreamDescriptionTest, URLAndLocationWithBlanksOrControlsAreRefused) {
    struct Case {
        const char* url;
        const char* location;
        bool clean;
    } cases[] = {
        {"127.0.0.1", "show", true},
        {"127.0.0.1:8554", "live/a.sdp", true},
        {"127.0.0.1", "", true},
        {"127.0.0.1", "show\r\na=injected", false},
        {"127.0.0.1\nm=video 1 RTP/AVP 96", "show", false},
        {"127.0.0.1", "two words", false},
        {"127.0.0.1\t", "show", false},
        {"127.0.0.1", "bell\x07", false},
        {"127.0.0.1", "del\x7f", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " | " + c.location);
        EXPECT_EQ(c.clean, kaExportPresetTable::IsCleanURLPart(c.url) && kaExportPresetTable::IsCleanURLPart(c.location));
        const std::string path = dir_.File("url.sdp");
        std::filesystem::remove(path);
        auto out = Output(fo_transport_sdp_unicast, c.url, c.location);
        TestEvents().clear();
        const long result = table_.WriteSessionDescription(path.c_str(), "Described", *out);
        if (c.clean && *c.location) {
            EXPECT_EQ(0, result);
            EXPECT_TRUE(std::filesystem::exists(path));
        } else if (!c.clean) {
            EXPECT_EQ(-1, result);
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_EQ(0, CountEvent("askpush fo_h_describer"));
            EXPECT_EQ(0, CountEvent("openoutput fo_h_describer"));
        }
        auto announced = Output(fo_transport_rtsp_announce, c.url, c.location);
        foOutputAccessor a(announced.get());
        yString url;
        EXPECT_EQ(c.clean ? 0 : -1, CreateURLString(a, url));
        if (!c.clean) {
            EXPECT_TRUE(url.IsEmpty());
        }
    }
}

// Bytes the writer accepts as a description: whole lines, bounded, no controls but line ends.
TEST_F(kaStreamDescriptionTest, WritableDescriptionTexts) {
    const std::string max_text = std::string(kaExportPresetTable::kMaxDescriptionSize - 1, 'a') + "\n";
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"v=0\r\n", true},        {"v=0\n", true},      {max_text, true},     {"a" + max_text, false},
        {"", false},              {"v=0", false},       {"v=0\r\ns=\x1b\r\n", false},
        {"v=0\ts=1\n", false},    {"v=0\x7f\n", false}, {"s=\xc3\xa9\r\n", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ok, kaExportPresetTable::IsWritableDescription(c.text.c_str())) << c.text.substr(0, 20);
    EXPECT_FALSE(kaExportPresetTable::IsWritableDescription(nullptr));
}

// A Windows Media broadcast preset asked for a description: its movie answers no
// "foXINetworkPush", so its pull port is never opened, and the writer reports the failure.
TEST_F(kaStreamDescriptionTest, WindowsMediaBroadcastOpensNoPort) {
    foFiles::LoadAddons(nullptr);
    manager_ = std::make_unique<jigManager>();
    manager_->LoadFromPath(CORVANE_PLUGIN_DIR);
    foFiles::LoadAddons(*manager_);
    uint32_t id = 0;
    ASSERT_EQ(0, foFiles::GetFormatID("Windows Media", &id)) << "no Windows Media plug-in in " << CORVANE_PLUGIN_DIR;
    kaExportPresetTable shipped;
    ASSERT_EQ(0, shipped.Parse((std::string(CORVANE_RSRC_DIR) + "/encoder_presets.xml").c_str()));
    const int port = UnheldDescriptionPort();
    ASSERT_GT(port, 0);
    for (int32_t transport : {int32_t(fo_transport_sdp_unicast), int32_t(fo_transport_sdp_multicast)}) {
        auto out = Output(transport, "127.0.0.1", "show");
        out->SetInt32(foOutputAccessor::kWMPullPort, port);
        const std::string path = dir_.File("wm.sdp");
        EXPECT_EQ(-1, shipped.WriteSessionDescription(path.c_str(), "Windows Media broadcast 320x240 (350 kb/s)", *out));
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_TRUE(PortIsFree(port));
    }
}

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "ActionsFixture.h"
#include "QuickTimeOutputs.h"
#include "QTPeerProgram.h"
#include "QTRTSPServer.h"
#include "QTTestMedia.h"
#include "ScopedFileSizeLimit.h"
#include "foFiles.h"
#include "jigManager.h"
#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaExportPresetTable.h"
#include "kaOutputSessions.h"
#include "kaScreenSaverSuspender.h"
#include "kaTheaterPlayer.h"
#include "neRendererFactory.h"
#include "yTable.h"

namespace {

// Texts of the output messages; "bad_format" keys have a translation whose conversions are wrong.
std::map<std::string, std::string>& Texts() {
    static std::map<std::string, std::string> texts = {
        {"output_connection_refused", "Connection refused on port %ld"},
        {"output_rtsp_err", "Server said \"%s\" (%ld)"},
        {"output_unknown_err", "Unknown error %ld"},
        {"destination_error_msg", "Could not write to %s"},
        {"error_code_msg", "Error code %d"},
        {"output_redirected", "Redirected (\"%s\", %ld)"},
        {"output_preset_refused", "The writer refused \"%s\": %s"},
        {"output_preset_refused_no_reason", "The writer refused \"%s\""},
        {"output_file_moved_to", "Moved; whole, now at %s"},
    };
    return texts;
}
const char* Localize(const char* key) {
    auto it = Texts().find(key);
    return it == Texts().end() ? nullptr : it->second.c_str();
}

// A document for the output slots: its table with the outputs list, annotations and legacy
// output, real players over an empty theater, and the live block of the output tests.
class OutputsHost : public kaActionsHost {
public:
    explicit OutputsHost(LiveBlock* live) : live_(live) {
        assets_ = new kaAssetManager(&factory_);
        player_ = new kaTheaterPlayer(*assets_, theater_, nullptr, 16.0f / 9.0f);
        for (int32_t* id : {&advanced_, &annotations_, &legacy_}) {
            auto* r = new yRecord("state");
            table_.InsertRecord(r);
            *id = r->RecordID();
        }
    }
    ~OutputsHost() override {
        delete player_;
        delete assets_;
    }
    // Replaces the document's outputs list.
    void SetOutputs(yRecord* list) {
        yAutoCriticalWrite hold(&table_.Lock());
        yRecord* r = table_.GetRecord(advanced_);
        while (r->ChildCount()) delete r->RemoveChild(0);
        r->AddChild(list);
    }
    void SetLegacy(yRecord* output, const char* preset) {
        yAutoCriticalWrite hold(&table_.Lock());
        table_.GetRecord(legacy_)->AddChild(output);
        legacy_preset_ = preset;
    }

    yTable& DocumentTable() override { return table_; }
    int32_t StateRecordID(kaStateRecord which) override {
        switch (which) {
            case kaStateRecord::kAdvancedOutput: return advanced_;
            case kaStateRecord::kOutputAnnotations: return annotations_;
            case kaStateRecord::kLegacyOutput: return legacy_;
            default: return 0;
        }
    }
    bool IsAutoLive() override { return false; }
    void LegacyPresetName(yString& out) override { out = legacy_preset_; }
    void SetLegacyPresetName(const char* name) override { legacy_preset_ = name ? name : ""; }
    kaTheaterPlayer& LivePlayer() override { return *player_; }
    kaLayerPlayer* PreviewPlayer() override { return nullptr; }
    kaAssetManager& Assets() override { return *assets_; }
    kaWorkerThread* Worker() override { return nullptr; }
    kaClockSet* Clocks() override { return live_ ? live_->clocks.get() : nullptr; }
    kaRenderTickers* LiveRenderBlock() override { return live_ ? &live_->block : nullptr; }
    int32_t SplashShot() override { return 0; }
    void SetSplashShot(int32_t) override {}
    int32_t OneQuadAssetID() override { return 0; }
    fo_localizer Localizer() override { return &Localize; }
    long ResourcePath(const char*, yString&) override { return -1; }
    kaSuspender& ScreenSaver() override { return saver; }

    CountingSuspender saver;

private:
    LiveBlock* live_;
    yTable table_{"document", 0};
    int32_t advanced_ = 0, annotations_ = 0, legacy_ = 0;
    yString legacy_preset_;
    neRendererFactory factory_;
    neTheater theater_;
    kaAssetManager* assets_;
    kaTheaterPlayer* player_;
};

// The process's presets get two of the recording format (once).
void AddRecordingPresets() {
    kaExportPresetTable* table = kaExportPresetTable::Default();
    for (const char* name : {"Rec A", "Rec B", "Rec C"}) {
        yString format;
        if (table->FormatOfPreset(name, format) == 0) continue;
        yRecord settings = RecordingSettings();
        ASSERT_EQ(0, table->AddPreset(name, &settings, nullptr));
    }
}

struct ActionsStage {
    RecordingPlugins plugins;
    TestFolder out;
    LiveBlock live;
    OutputsHost host{&live};
    MessageSink errors;
    std::unique_ptr<kaActions> actions;
    ActionsStage() {
        AddRecordingPresets();
        TestEvents().clear();
        actions = std::make_unique<kaActions>(host);
    }
    ~ActionsStage() {
        actions.reset();
        // Every path balances the screen saver.
        EXPECT_EQ(host.saver.suspends.load(), host.saver.resumes.load());
    }
    std::string file(const std::string& name) { return out.File(name); }
    long start(int32_t kind, yRecord& error, foOutputAccessor* failed = nullptr) {
        return actions->StartOutputs(error, failed, int32_t(errors.ID()), kind);
    }
    long stop(int32_t kind, yRecord& error) { return actions->StopOutputs(kind, error, nullptr); }
    // Ticks, each waited for in the file.
    void ticks(const std::string& file, int n) {
        const size_t before = RecordedFile(file).video_times.size();
        live.ticks(n, [&](int i) { WaitForLines(file, before + size_t(i) + 1, before + size_t(i) + 1); });
    }
};

TEST(kaActionsOutputsTest, ErrorTexts) {
    RecordingPlugins plugins;
    OutputsHost host(nullptr);
    kaActions actions(host);
    const struct {
        long code;
        const char* key;
    } keyed[] = {
        {-14, "output_connection_timedout"},         {-19, "output_no_host_lookup"},
        {-20, "output_couldnt_connect"},             {-1001, "output_couldnt_create_file"},
        {-1002, "output_couldnt_open_packetizer"},   {-1006, "output_couldnt_create_file_access_denied"},
        {-1101, "output_precondition_failed"},       {-1102, "output_authorize_failed"},
        {-1107, "output_parse_error"},               {-1110, "output_rtsp_forbidden"},
        {-1201, "wmv_access_denied"},                {-1202, "wmv_server_unavailable"},
        {-1203, "wmv_server_invalid_name"},          {-1204, "wmv_server_no_resource"},
        {-1205, "wmv_server_incompat_push"},         {-1206, "wmv_server_push_cant_connect"},
        {-1207, "wmv_server_not_found"},
    };
    for (const auto& k : keyed) {
        yRecord e;
        actions.OutputErrorText(k.code, e);
        EXPECT_STREQ(k.key, e.AsCString("first_error", "")) << k.code;
        EXPECT_EQ("Error code " + std::to_string(k.code), e.AsCString("second_error", "")) << k.code;
    }

    struct Case {
        const char* what;
        long code;
        std::function<void(yRecord&)> fill;
        const char* first;
        const char* second;
    } cases[] = {
        {"-21 without port", -21, [](yRecord&) {}, "Connection refused on port 554", "Error code -21"},
        {"-21 with port", -21, [](yRecord& e) { e.SetInt32("port", 8554); }, "Connection refused on port 8554",
         "Error code -21"},
        {"-1108 alone", -1108, [](yRecord&) {}, "Unknown error -1108", "Error code -1108"},
        {"-1108 with RTSP details", -1108,
         [](yRecord& e) {
             e.SetInt32("rtsp:error_code", 454);
             e.SetCString("rtsp:error_message", "Session %n%s Not Found");
         },
         "Server said \"Session %n%s Not Found\" (454)", "Error code -1108"},
        {"RTSP message without code", -1108, [](yRecord& e) { e.SetCString("rtsp:error_message", "x"); },
         "Unknown error -1108", "Error code -1108"},
        {"with destination", -20, [](yRecord& e) { e.SetCString("destination", "/v/clip.mov"); },
         "output_couldnt_connect", "Could not write to /v/clip.mov"},
        // A stream the server refused while it ran: its words, not the code's text.
        {"-1202 with the server's answer", -1202,
         [](yRecord& e) {
             e.SetInt32("rtsp:error_code", 454);
             e.SetCString("rtsp:error_message", "Session Not Found");
             e.SetCString("destination", "rtsp://127.0.0.1:8554/live.sdp");
         },
         "Server said \"Session Not Found\" (454)", "Could not write to rtsp://127.0.0.1:8554/live.sdp"},
        // A stream whose server closed the connection: what the output told, not the code's text.
        {"-1202 with the output's failure", -1202,
         [](yRecord& e) {
             e.SetCString("output:failure", "output_connection_closed_by_server");
             e.SetCString("destination", "rtsp://127.0.0.1:8554/live.sdp");
         },
         "output_connection_closed_by_server", "Could not write to rtsp://127.0.0.1:8554/live.sdp"},
        {"-1202 with an empty failure", -1202, [](yRecord& e) { e.SetCString("output:failure", ""); },
         "wmv_server_unavailable", "Error code -1202"},
        // A recording's file moved while it recorded: where it is now, when the system told; one
        // that no folder holds any more is lost.
        {"a file moved, its place told", -36,
         [](yRecord& e) {
             e.SetCString("output:failure", "output_file_moved");
             e.SetCString("output:moved_to", "/v/b/clip 100%s.mov");
             e.SetCString("destination", "/v/a/clip.mov");
         },
         "Moved; whole, now at /v/b/clip 100%s.mov", "Could not write to /v/a/clip.mov"},
        {"a file moved, its place unknown", -36,
         [](yRecord& e) {
             e.SetCString("output:failure", "output_file_moved");
             e.SetCString("output:moved_to", "");
         },
         "output_file_moved", "Error code -36"},
        {"a file removed", -1,
         [](yRecord& e) {
             e.SetCString("output:failure", "output_file_removed");
             e.SetCString("output:moved_to", "/v/b/clip.mov");
         },
         "output_file_removed", "Error code -1"},
        {"-1110 with the server's answer", -1110,
         [](yRecord& e) {
             e.SetInt32("rtsp:error_code", 403);
             e.SetCString("rtsp:error_message", "Forbidden");
         },
         "Server said \"Forbidden\" (403)", "Error code -1110"},
        // A redirection is not followed: said so, not told as the server's failure.
        {"-1108 redirected", -1108,
         [](yRecord& e) {
             e.SetInt32("rtsp:error_code", 301);
             e.SetCString("rtsp:error_message", "Moved");
         },
         "Redirected (\"Moved\", 301)", "Error code -1108"},
        {"-1108 redirected for a while", -1108,
         [](yRecord& e) {
             e.SetInt32("rtsp:error_code", 307);
             e.SetCString("rtsp:error_message", "Temporary Redirect");
         },
         "Redirected (\"Temporary Redirect\", 307)", "Error code -1108"},
    };
    for (const Case& c : cases) {
        yRecord e;
        c.fill(e);
        actions.OutputErrorText(c.code, e);
        EXPECT_STREQ(c.first, e.AsCString("first_error", "")) << c.what;
        EXPECT_STREQ(c.second, e.AsCString("second_error", "")) << c.what;
    }

    // A translation whose conversions do not match its arguments gives its key.
    const auto saved = Texts();
    Texts()["output_unknown_err"] = "Unknown error %s";
    Texts()["error_code_msg"] = "Error %ld %ld";
    Texts()["output_connection_refused"] = "Refused %*d";
    yRecord e;
    actions.OutputErrorText(-5, e);
    EXPECT_STREQ("output_unknown_err", e.AsCString("first_error", ""));
    EXPECT_STREQ("error_code_msg", e.AsCString("second_error", ""));
    actions.OutputErrorText(-21, e);
    EXPECT_STREQ("output_connection_refused", e.AsCString("first_error", ""));
    Texts() = saved;
}

// Two groups: "Rec A" records an archive and streams; "Rec B" only streams.
yRecord* TwoGroups(ActionsStage& s, const std::string& second_stream = "second.example") {
    auto* list = new yRecord("outputs");
    list->AddChild(NewOutput(fo_output_archive, s.file("main.rec"), "Rec A"));
    list->AddChild(NewOutput(fo_output_streaming, "first.example", "Rec A"));
    list->AddChild(NewOutput(fo_output_streaming, second_stream, "Rec B"));
    return list;
}

TEST(kaActionsOutputsTest, RecordThenBroadcastThenStopBoth) {
    ActionsStage s;
    s.host.SetOutputs(TwoGroups(s));
    EXPECT_EQ(1, s.actions->EnabledOutputCount(0));
    EXPECT_EQ(2, s.actions->EnabledOutputCount(1));
    yRecord e;
    kaOutputStatistics st;
    EXPECT_EQ(-1, s.actions->OutputStatistics(st));

    ASSERT_EQ(0, s.start(0, e));
    EXPECT_TRUE(s.actions->HasRunningSession());
    EXPECT_TRUE(s.actions->IsOutputKindRunning(0));
    EXPECT_FALSE(s.actions->IsOutputKindRunning(1));
    EXPECT_EQ(1, s.host.saver.suspends.load());
    EXPECT_EQ(2, CountEvent("create fo_g_recording"));  // a run per group in use
    s.ticks(s.file("main.rec"), 5);
    EXPECT_EQ(0, s.actions->OutputStatistics(st));

    // The broadcast joins the running session: no new run, no second begin, no second suspension.
    ASSERT_EQ(0, s.start(1, e));
    EXPECT_TRUE(s.actions->IsOutputKindRunning(1));
    EXPECT_EQ(2, CountEvent("create fo_g_recording"));
    EXPECT_EQ(2, CountEvent("begin fo_g_recording"));
    EXPECT_EQ(1, s.host.saver.suspends.load());
    s.actions->CheckAnnouncedURLs();

    // Stopping the recording keeps the session for the broadcast.
    ASSERT_EQ(0, s.stop(0, e));
    EXPECT_TRUE(s.actions->HasRunningSession());
    EXPECT_FALSE(s.actions->IsOutputKindRunning(0));
    EXPECT_EQ(0, s.host.saver.resumes.load());
    // Stopping what is not open: -1 with the unknown-error texts; the session stays.
    yRecord none;
    EXPECT_EQ(-1, s.stop(0, none));
    EXPECT_STREQ("Unknown error -1", none.AsCString("first_error", ""));
    EXPECT_STREQ("Error code -1", none.AsCString("second_error", ""));
    EXPECT_TRUE(s.actions->HasRunningSession());
    // Stopping the last ends the session and resumes the saver.
    ASSERT_EQ(0, s.stop(1, e));
    EXPECT_FALSE(s.actions->HasRunningSession());
    EXPECT_EQ(1, s.host.saver.resumes.load());
    EXPECT_EQ(0, s.stop(1, e));  // no session: nothing to do
    EXPECT_EQ(5u, RecordedFile(s.file("main.rec")).video_times.size());
}

// A group enabled after the recording started gets its run when the broadcast starts.
TEST(kaActionsOutputsTest, BroadcastMakesARunOnlyForAGroupWithout) {
    ActionsStage s;
    auto* list = new yRecord("outputs");
    list->AddChild(NewOutput(fo_output_archive, s.file("main.rec"), "Rec A"));
    list->AddChild(NewOutput(fo_output_streaming, "late.example", "Rec C", false));
    s.host.SetOutputs(list);
    yRecord e;
    ASSERT_EQ(0, s.start(0, e));
    EXPECT_EQ(1, CountEvent("create fo_g_recording"));
    auto* later = new yRecord("outputs");
    later->AddChild(NewOutput(fo_output_archive, s.file("main.rec"), "Rec A"));
    later->AddChild(NewOutput(fo_output_streaming, "late.example", "Rec C"));
    s.host.SetOutputs(later);
    ASSERT_EQ(0, s.start(1, e));
    EXPECT_EQ(2, CountEvent("create fo_g_recording"));
    EXPECT_EQ(2, CountEvent("begin fo_g_recording"));  // each movie once
    EXPECT_TRUE(s.actions->IsOutputKindRunning(1));
    ASSERT_EQ(0, s.stop(0, e));
    ASSERT_EQ(0, s.stop(1, e));
    EXPECT_FALSE(s.actions->HasRunningSession());
}

// An unreachable broadcast fails alone: the recording goes on; the texts name the output.
TEST(kaActionsOutputsTest, UnreachableBroadcastWhileRecording) {
    ActionsStage s;
    s.host.SetOutputs(TwoGroups(s, "unreachable.example"));
    yRecord e;
    ASSERT_EQ(0, s.start(0, e));
    s.ticks(s.file("main.rec"), 3);
    yRecord error;
    yRecord failed_record;
    foOutputAccessor failed(&failed_record);
    EXPECT_EQ(-20, s.start(1, error, &failed));
    EXPECT_STREQ("output_couldnt_connect", error.AsCString("first_error", ""));
    EXPECT_STREQ("Could not write to unreachable.example", error.AsCString("second_error", ""));
    EXPECT_EQ(554, error.AsInt32("port", 0));
    EXPECT_STREQ("unreachable.example", failed.URL());
    // The first stream opened; the recording session stays and writes on.
    EXPECT_TRUE(s.actions->HasRunningSession());
    EXPECT_TRUE(s.actions->IsOutputKindRunning(0));
    EXPECT_TRUE(s.actions->IsOutputKindRunning(1));
    s.ticks(s.file("main.rec"), 30);
    EXPECT_EQ(33u, RecordedFile(s.file("main.rec")).video_times.size());
    EXPECT_EQ(1, s.host.saver.suspends.load());
    ASSERT_EQ(0, s.stop(1, e));
    ASSERT_EQ(0, s.stop(0, e));
    EXPECT_EQ(1, s.host.saver.resumes.load());
}

// Starting with only a failing output leaves no session and no suspension.
TEST(kaActionsOutputsTest, FailedStartsLeaveNothing) {
    ActionsStage s;
    yRecord e;
    EXPECT_EQ(-1, s.start(0, e));  // no outputs at all
    auto* list = new yRecord("outputs");
    list->AddChild(NewOutput(fo_output_archive, s.file("x.rec"), "No such preset"));
    s.host.SetOutputs(list);
    EXPECT_EQ(-29, s.start(0, e));
    auto* unreachable = new yRecord("outputs");
    unreachable->AddChild(NewOutput(fo_output_streaming, "unreachable.example", "Rec A"));
    s.host.SetOutputs(unreachable);
    yRecord error;
    EXPECT_EQ(-20, s.start(1, error));
    EXPECT_STREQ("output_couldnt_connect", error.AsCString("first_error", ""));
    EXPECT_FALSE(s.actions->HasRunningSession());
    EXPECT_EQ(0, s.host.saver.suspends.load());
}

// An older document's single output with its preset name is the outputs list.
TEST(kaActionsOutputsTest, LegacyOutputIsTheList) {
    ActionsStage s;
    s.host.SetLegacy(NewOutput(fo_output_archive, s.file("legacy.rec")), "Rec A");
    yRecord list;
    ASSERT_EQ(0, s.actions->OutputList(list));
    ASSERT_EQ(1u, list.ChildCount());
    EXPECT_STREQ("Rec A", list.Child(0)->AsCString(foOutputAccessor::kPresetName, ""));
    yRecord e;
    ASSERT_EQ(0, s.start(0, e));
    s.ticks(s.file("legacy.rec"), 2);
    ASSERT_EQ(0, s.stop(0, e));
}

// A run failing while writing stops alone; the other run has every frame; when the last open
// output fails, the session ends and the saver resumes.
TEST(kaActionsOutputsTest, FailingWriteRuns) {
    ActionsStage s;
    auto* list = new yRecord("outputs");
    list->AddChild(NewOutput(fo_output_archive, s.file("whole.rec"), "Rec A"));
    list->AddChild(NewOutput(fo_output_archive, s.file("failwrite3.rec"), "Rec B"));
    s.host.SetOutputs(list);
    yRecord e;
    ASSERT_EQ(0, s.start(0, e));
    s.ticks(s.file("whole.rec"), 10);
    auto messages = s.errors.Wait(1);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(2, messages[0].AsInt32('rtag', 0));
    EXPECT_TRUE(s.actions->HasRunningSession());
    s.ticks(s.file("whole.rec"), 10);
    ASSERT_EQ(0, s.stop(0, e));
    EXPECT_EQ(20u, RecordedFile(s.file("whole.rec")).video_times.size());

    auto* only = new yRecord("outputs");
    only->AddChild(NewOutput(fo_output_archive, s.file("failwrite2.rec"), "Rec A"));
    s.host.SetOutputs(only);
    ASSERT_EQ(0, s.start(0, e));
    s.live.ticks(4);
    s.errors.Wait(2);
    for (int i = 0; i < 2000 && s.actions->HasRunningSession(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(s.actions->HasRunningSession());
    EXPECT_EQ(2, s.host.saver.resumes.load());
}

// The numbered files of one take share their number, also when one of their names was taken by
// an earlier take (here b_0.rec, as an output that failed alone leaves it).
TEST(kaActionsOutputsTest, NumberedFilesOfATakeShareTheirNumber) {
    ActionsStage s;
    auto* list = new yRecord("outputs");
    for (const auto& [name, preset] : {std::pair<const char*, const char*>{"a.rec", "Rec A"}, {"b.rec", "Rec B"}}) {
        yRecord* file = NewOutput(fo_output_archive, s.file(name), preset);
        foOutputAccessor(file).SetAutoIncrementFileName(true);
        list->AddChild(file);
    }
    s.host.SetOutputs(list);
    std::ofstream(s.file("b_0.rec")) << "earlier take\n";
    const struct {
        const char* a;
        const char* b;
    } takes[] = {{"a_1.rec", "b_1.rec"}, {"a_2.rec", "b_2.rec"}};
    for (const auto& take : takes) {
        yRecord e;
        ASSERT_EQ(0, s.start(0, e));
        s.ticks(s.file(take.a), 2);
        // Each preset is a session of its own, fed on its own: b may write a tick after a.
        WaitForLines(s.file(take.b), 2, 2);
        ASSERT_EQ(0, s.stop(0, e));
        EXPECT_EQ(2u, RecordedFile(s.file(take.a)).video_times.size()) << take.a;
        EXPECT_EQ(2u, RecordedFile(s.file(take.b)).video_times.size()) << take.b;
    }
    EXPECT_FALSE(std::filesystem::exists(s.file("a_0.rec")));
}

// A start the writer refuses (the disk filled during the take before) names the file that start
// tried: a numbered output's next take, or the numbered name beside an earlier take it keeps; not
// the output's own name, where no file is.
TEST(kaActionsOutputsTest, ARefusedStartNamesTheFileItTried) {
    const struct Case {
        const char* name;
        bool numbered;
        const char* first;  // the earlier take's file
        const char* tried;  // the file the refused start tried
    } cases[] = {
        {"numbered", true, "full_0.rec", "full_1.rec"},
        {"kept beside an earlier take", false, "full.rec", "full_0.rec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActionsStage s;
        auto* list = new yRecord("outputs");
        yRecord* file = NewOutput(fo_output_archive, s.file("full.rec"), "Rec A");
        foOutputAccessor(file).SetAutoIncrementFileName(c.numbered);
        list->AddChild(file);
        s.host.SetOutputs(list);
        yRecord e;
        ASSERT_EQ(0, s.start(0, e));
        s.ticks(s.file(c.first), 2);
        ASSERT_EQ(0, s.stop(0, e));
        std::ofstream(s.file("disk-is-full")) << "no room\n";
        yRecord refused;
        EXPECT_EQ(-36, s.start(0, refused));
        EXPECT_FALSE(s.actions->HasRunningSession());
        EXPECT_EQ(s.file(c.tried), refused.AsCString("destination", ""));
        EXPECT_EQ("Could not write to " + s.file(c.tried), refused.AsCString("second_error", ""));
        EXPECT_FALSE(std::filesystem::exists(s.file(c.tried)));
    }
}

// Statistics and state polled from another thread while outputs start and stop 50 times.
TEST(kaActionsOutputsTest, PollingDuringFiftyStartsAndStops) {
    ActionsStage s;
    s.host.SetOutputs(TwoGroups(s));
    std::atomic<bool> done{false};
    std::atomic<long> polls{0};
    std::thread poller([&] {
        while (!done.load()) {
            kaOutputStatistics st;
            s.actions->OutputStatistics(st);
            s.actions->IsOutputKindRunning(0);
            s.actions->HasRunningSession();
            ++polls;
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 50; ++i) {
        yRecord e;
        ASSERT_EQ(0, s.start(i % 2, e)) << i;
        if (i % 10 == 0) s.live.ticks(1);
        ASSERT_EQ(0, s.stop(i % 2, e)) << i;
    }
    done = true;
    poller.join();
    EXPECT_GT(polls.load(), 0);
    EXPECT_EQ(50, s.host.saver.suspends.load());
}

// An output starts until its movie took its first frame: a stop before would leave it empty. A
// broadcast joining the recording's run starts anew, the recording writing on meanwhile.
TEST(kaActionsOutputsTest, AnOutputStartsUntilItsFirstFrame) {
    ActionsStage s;
    s.host.SetOutputs(TwoGroups(s));
    EXPECT_FALSE(s.actions->IsOutputKindStarting(0));
    // The frame is in the file a moment before the writer's call returns and counts it.
    auto started = [&](int32_t kind) {
        for (int i = 0; i < 5000 && s.actions->IsOutputKindStarting(kind); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !s.actions->IsOutputKindStarting(kind);
    };
    yRecord e;
    ASSERT_EQ(0, s.start(0, e));
    EXPECT_TRUE(s.actions->IsOutputKindStarting(0));
    EXPECT_FALSE(s.actions->IsOutputKindStarting(1));
    s.ticks(s.file("main.rec"), 1);
    EXPECT_TRUE(started(0));
    ASSERT_EQ(0, s.start(1, e));
    EXPECT_TRUE(s.actions->IsOutputKindStarting(1));
    EXPECT_FALSE(s.actions->IsOutputKindStarting(0));
    s.ticks(s.file("main.rec"), 1);
    EXPECT_TRUE(started(1));
    // A new take of the recording beside the broadcast starts again.
    ASSERT_EQ(0, s.stop(0, e));
    EXPECT_FALSE(s.actions->IsOutputKindStarting(0));
    ASSERT_EQ(0, s.start(0, e));
    EXPECT_TRUE(s.actions->IsOutputKindStarting(0));
    s.ticks(s.file("main_0.rec"), 1);
    EXPECT_TRUE(started(0));
    ASSERT_EQ(0, s.stop(0, e));
    ASSERT_EQ(0, s.stop(1, e));
}

}  // namespace

namespace {

// The format plug-ins of the tree (the real "QuickTime" writer), loaded while the object lives,
// with a small QuickTime preset in the process's table.
struct QuickTimeStage {
    TreePlugins plugins;
    TestFolder out;
    LiveBlock live;
    OutputsHost host{&live};
    MessageSink errors;
    std::unique_ptr<kaActions> actions;
    QuickTimeStage() {
        AddSmallQuickTimePreset("QT Small");
        actions = std::make_unique<kaActions>(host);
    }
    ~QuickTimeStage() {
        actions.reset();
        EXPECT_EQ(host.saver.suspends.load(), host.saver.resumes.load());
    }
    long start(int32_t kind, yRecord& error) { return actions->StartOutputs(error, nullptr, int32_t(errors.ID()), kind); }
    long stop(int32_t kind, yRecord& error) { return actions->StopOutputs(kind, error, nullptr); }
    // The recording and a broadcast announced to 127.0.0.1:port.
    // numbered: the recording's files are numbered, one per start.
    void outputs(int port, int32_t timeout_ms = 2000, bool numbered = false) {
        auto* list = new yRecord("outputs");
        yRecord* file = NewOutput(fo_output_archive, out.File("main.mov"), "QT Small");
        foOutputAccessor(file).SetAutoIncrementFileName(numbered);
        list->AddChild(file);
        list->AddChild(NewAnnouncedOutput("127.0.0.1:" + std::to_string(port), "QT Small", timeout_ms));
        host.SetOutputs(list);
    }
    int recorded_frames() {
        return std::atoi(Probe(out.File("main.mov"), "v:0", "stream=nb_read_frames", true).c_str());
    }
};

}  // namespace

// On the real QuickTime writer: a broadcast whose server hangs up once recording began closes
// only itself ('oErr' with 'okin' 2); the recording writes on and stays whole.
TEST(kaActionsOutputsTest, RealBroadcastDroppedByItsServerClosesOnlyItself) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "real-time encoding under a sanitizer";
#endif
    auto server = std::make_unique<QTRTSPServer>(QTRTSPRecordingAnswer);
    QuickTimeStage s;
    if (!s.plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
    s.outputs(server->Port());
    yRecord e;
    ASSERT_EQ(0, s.start(0, e));
    s.live.ticks(10);
    ASSERT_EQ(0, s.start(1, e)) << e.AsCString("first_error", "");
    EXPECT_TRUE(s.actions->IsOutputKindRunning(1));
    s.live.ticks(10);
    // The server goes away: the stream's samples answer -1202 and the session closes it alone.
    server.reset();
    std::vector<yRecord> messages;
    for (int i = 0; i < 200 && messages.empty(); ++i) {
        s.live.ticks(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> hold(s.errors.sink.mutex);
        messages = s.errors.sink.messages;
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(int32_t(kaOutputRunErrorMessage), messages[0].AsInt32('what', 0));
    EXPECT_EQ(-1202, messages[0].AsInt32('errc', 0));
    EXPECT_EQ(fo_output_streaming, messages[0].AsInt32('okin', 0));
    // What ended it, and the stream's whole URL, as the start's alerts name it.
    EXPECT_STREQ("output_connection_closed_by_server", messages[0].AsCString(kaOutputFailureKey, ""));
    const std::string destination = messages[0].AsCString("destination", "");
    EXPECT_EQ(0u, destination.rfind("rtsp://127.0.0.1:", 0)) << destination;
    EXPECT_NE(std::string::npos, destination.find("/live.sdp")) << destination;
    EXPECT_FALSE(s.actions->IsOutputKindRunning(1));
    EXPECT_TRUE(s.actions->IsOutputKindRunning(0));
    // The recording writes on: paced ticks after the failure all reach the movie.
    s.live.ticks(20, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(15)); });
    ASSERT_EQ(0, s.stop(0, e));
    EXPECT_FALSE(s.actions->HasRunningSession());
    EXPECT_GE(s.recorded_frames(), 20);
}

// On the real QuickTime writer: refusals at start give their texts; the recording goes on.
TEST(kaActionsOutputsTest, RealBroadcastRefusedAtStart) {
    QuickTimeStage s;
    if (!s.plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
    {
        QTRTSPServer server([](const QTRTSPRequest& request) {
            if (request.method == "ANNOUNCE") return QTRTSPReplyText(request, 453, "Not Enough Bandwidth");
            return QTRTSPRecordingAnswer(request);
        });
        s.outputs(server.Port());
        yRecord e;
        ASSERT_EQ(0, s.start(0, e));
        s.live.ticks(5);
        yRecord error;
        EXPECT_EQ(-1108, s.start(1, error));
        EXPECT_STREQ("Server said \"Not Enough Bandwidth\" (453)", error.AsCString("first_error", ""));
        EXPECT_EQ(453, error.AsInt32("rtsp:error_code", 0));
        EXPECT_EQ(server.Port(), error.AsInt32("port", 0));
        EXPECT_NE(nullptr, std::strstr(error.AsCString("second_error", ""), "/live.sdp"));
        EXPECT_TRUE(s.actions->IsOutputKindRunning(0));
        EXPECT_FALSE(s.actions->IsOutputKindRunning(1));
        s.live.ticks(5);
        ASSERT_EQ(0, s.stop(0, e));
    }
    // Nothing listens: the refused port is named.
    int port = 0;
    int fd = ListenOnLoopback(&port);
    close(fd);
    s.outputs(port);
    yRecord error;
    EXPECT_EQ(-21, s.start(1, error));
    EXPECT_EQ("Connection refused on port " + std::to_string(port), error.AsCString("first_error", ""));
    EXPECT_FALSE(s.actions->HasRunningSession());
}

// On the real QuickTime writer, one preset serving the recording and an RTSP broadcast announced to
// an ffmpeg listener: each kind starts and stops on its own, in any order, while the other writes.
// Every recording is a whole file, every listener sees its stream end cleanly.
TEST(kaActionsOutputsTest, RealOutputsStartAndStopInAnyOrder) {
    const struct Row {
        const char* steps;  // R record, B broadcast; + start, - stop
    } rows[] = {
        {"R+ B+ R- B-"},
        {"B+ R+ B- R-"},
        {"B+ R+ R- R+ B- R-"},
        {"R+ B+ B- B+ R- B-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.steps);
        QuickTimeStage s;
        if (!s.plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
        s.outputs(FreeTcpPort(), 5000, true);
        std::vector<std::unique_ptr<NetPeer>> listeners;
        std::vector<std::string> received;
        int recordings = 0;
        bool recording = false, broadcasting = false;
        std::istringstream steps(row.steps);
        std::string step;
        while (steps >> step && !::testing::Test::HasFailure()) {
            const bool record = step[0] == 'R', start = step[1] == '+';
            SCOPED_TRACE(step);
            if (record && start) ++recordings;
            if (!record && start) {
                // A listener of its own for each broadcast: ffmpeg takes one announce.
                const int port = FreeTcpPort();
                const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live.sdp";
                received.push_back(s.out.File("rx" + std::to_string(received.size())));
                listeners.push_back(std::make_unique<NetPeer>(
                    std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-rtsp_flags", "listen", "-i", url,
                                             "-c", "copy", "-f", "framecrc", "-"},
                    received.back() + ".txt", received.back() + ".err"));
                ASSERT_TRUE(WaitForListener(port));
                s.outputs(port, 5000, true);
            }
            yRecord error;
            const long result = start ? s.start(record ? 0 : 1, error) : s.stop(record ? 0 : 1, error);
            ASSERT_EQ(0, result) << error.AsCString("first_error", "") << " / " << error.AsCString("second_error", "");
            (record ? recording : broadcasting) = start;
            EXPECT_EQ(recording, s.actions->IsOutputKindRunning(0));
            EXPECT_EQ(broadcasting, s.actions->IsOutputKindRunning(1));
            EXPECT_EQ(recording || broadcasting, s.actions->HasRunningSession());
            // Past a key frame of the one-second groups.
            s.live.ticks(45, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
        }
        EXPECT_FALSE(s.actions->HasRunningSession());
        for (int i = 0; i < recordings; ++i) {
            const std::string file = s.out.File("main_" + std::to_string(i) + ".mov");
            EXPECT_GT(std::atoi(Probe(file, "v:0", "stream=nb_read_frames", true).c_str()), 0) << file;
            EXPECT_EQ("h264", Probe(file, "v:0", "stream=codec_name")) << file;
            // Also a file opened while the broadcast wrote starts at 0.
            EXPECT_LT(std::atof(Probe(file, "v:0", "stream=start_time").c_str()), 0.1) << file;
        }
        for (size_t i = 0; i < listeners.size(); ++i) {
            EXPECT_EQ(0, listeners[i]->Wait(10)) << received[i];
            std::ifstream listing(received[i] + ".txt");
            std::string text((std::istreambuf_iterator<char>(listing)), std::istreambuf_iterator<char>());
            EXPECT_NE(std::string::npos, text.find("#codec_id 0: h264")) << received[i];
        }
    }
}

// On the real QuickTime writer: the data rate is what the movie wrote over the poll's interval
// (encoded bytes), never the raw frames and samples handed to it.
TEST(kaActionsOutputsTest, RealRecordingRateIsWhatTheFileTook) {
    QuickTimeStage s;
    if (!s.plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
    s.outputs(FreeTcpPort());
    yRecord e;
    ASSERT_EQ(0, s.start(0, e));
    kaOutputStatistics first, second;
    ASSERT_EQ(0, s.actions->OutputStatistics(first));
    s.live.ticks(60, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    // Bounded wait until the encoders handed something on.
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(0, s.actions->OutputStatistics(second));
        if (second.byte_rate > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int64_t interval = second.elapsed - first.elapsed;
    const int64_t rate = second.byte_rate;
    ASSERT_EQ(0, s.stop(0, e));
    const int64_t file_bytes = int64_t(std::filesystem::file_size(s.out.File("main.mov")));
    EXPECT_GT(rate, 0);
    // The bytes the rate stands for fit in the finished file.
    EXPECT_LE(rate * interval / 1000000, file_bytes) << "rate " << rate << " B/s over " << interval << " us";
}

// On the real QuickTime writer, the recording and the broadcast in two runs: once the recording
// stopped (its movie finished) while the broadcast goes on, the samples the consumers still hand
// the finished run are no failure: no alert, the broadcast writes on and stops cleanly; recording
// again records into a fresh movie.
TEST(kaActionsOutputsTest, RealRecordingStoppedAndStartedBesideABroadcastOfItsOwn) {
    QuickTimeStage s;
    if (!s.plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
    AddSmallQuickTimePreset("QT Small B");
    const int port = FreeTcpPort();
    NetPeer listener({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_flags", "listen", "-i",
                      "rtsp://127.0.0.1:" + std::to_string(port) + "/live.sdp", "-c", "copy", "-f", "framecrc", "-"},
                     s.out.File("rx.txt"), s.out.File("rx.err"));
    ASSERT_TRUE(WaitForListener(port));
    auto* list = new yRecord("outputs");
    list->AddChild(NewOutput(fo_output_archive, s.out.File("main.mov"), "QT Small"));
    list->AddChild(NewAnnouncedOutput("127.0.0.1:" + std::to_string(port), "QT Small B", 5000));
    s.host.SetOutputs(list);
    yRecord e;
    ASSERT_EQ(0, s.start(0, e));
    s.live.ticks(10);
    ASSERT_EQ(0, s.start(1, e)) << e.AsCString("first_error", "");
    s.live.ticks(10);
    ASSERT_EQ(0, s.stop(0, e));
    s.live.ticks(30, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    EXPECT_TRUE(s.actions->IsOutputKindRunning(1));
    // Recording again: the run's movie finished with its file, a fresh one records.
    ASSERT_EQ(0, s.start(0, e)) << e.AsCString("first_error", "");
    EXPECT_TRUE(s.actions->IsOutputKindRunning(0));
    s.live.ticks(45, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    ASSERT_EQ(0, s.stop(0, e));
    ASSERT_EQ(0, s.stop(1, e));
    EXPECT_FALSE(s.actions->HasRunningSession());
    // A mark posted after the session ended arrives after every message posted before it.
    auto* mark = new yRecord();
    mark->SetInt32('what', 'mark');
    yObserverHandler::PostNotification(s.errors.ID(), mark, 0);
    const auto messages = s.errors.Wait(1);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(int32_t('mark'), messages[0].AsInt32('what', 0))
        << "error " << messages[0].AsInt32('errc', 0) << " of run " << messages[0].AsInt32('rtag', 0) << ", kinds "
        << messages[0].AsInt32('okin', 0);
    EXPECT_EQ(0, listener.Wait(10));
    EXPECT_GT(s.recorded_frames(), 0);
}

// On the real QuickTime and Windows Media writers, a recording output without numbering: each
// start keeps the files of the takes before it and records into the first free numbered name
// beside them (file, file_0, file_1), every one whole; asked to, a start replaces the file.
TEST(kaActionsOutputsTest, RealTakesKeepTheRecordingsBeforeThem) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "real-time encoding under a sanitizer";
#endif
    QuickTimeStage s;
    if (!s.plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
    kaExportPresetTable* table = kaExportPresetTable::Default();
    yString format;
    if (table->FormatOfPreset("WM Small", format) != 0) {
        kaExportPresetTable shipped;
        ASSERT_EQ(0, shipped.Parse((std::string(CORVANE_RSRC_DIR) + "/encoder_presets.xml").c_str()));
        yRecord settings;
        {
            yAutoCriticalRead hold(&shipped.Lock());
            yRecord* preset = shipped.PresetByName("Windows Media broadcast 320x240 (350 kb/s)");
            ASSERT_TRUE(preset && preset->HasChildren());
            settings.Copy(*preset->Child(0), true, false);
        }
        ASSERT_EQ(0, table->AddPreset("WM Small", &settings, nullptr));
    }
    const struct {
        const char* preset;
        const char* name;
        const char* extension;
    } formats[] = {{"QT Small", "take", "mov"}, {"WM Small", "take", "wmv"}};
    const int takes[] = {10, 20, 30};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.preset);
        const std::string base = s.out.File(f.name);
        auto* list = new yRecord("outputs");
        list->AddChild(NewOutput(fo_output_archive, base + "." + f.extension, f.preset));
        s.host.SetOutputs(list);
        const std::string files[] = {base + "." + f.extension, base + "_0." + f.extension,
                                     base + "_1." + f.extension};
        for (size_t i = 0; i < std::size(takes); ++i) {
            std::vector<yString> existing;
            s.actions->ExistingRecordings(0, existing);
            EXPECT_EQ(i == 0 ? 0u : 1u, existing.size());
            yRecord e;
            ASSERT_EQ(0, s.start(0, e)) << e.AsCString("first_error", "");
            s.live.ticks(takes[i], [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(15)); });
            ASSERT_EQ(0, s.stop(0, e));
        }
        // Each file holds its own take alone: a take written over an earlier, longer or not,
        // would hold more frames than the ticks of the take its name stands for.
        for (size_t i = 0; i < std::size(takes); ++i) {
            const int frames = std::atoi(Probe(files[i], "v:0", "stream=nb_read_frames", true).c_str());
            EXPECT_GT(frames, 0) << files[i];
            EXPECT_LE(frames, takes[i]) << files[i];
        }
        EXPECT_FALSE(std::filesystem::exists(base + "_2." + f.extension));
        // Replacing, as asked: the file is the new take's, no other name is made.
        yRecord e;
        ASSERT_EQ(0, s.actions->StartOutputs(e, nullptr, int32_t(s.errors.ID()), 0, kaExistingRecording::kReplace));
        s.live.ticks(5, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(15)); });
        ASSERT_EQ(0, s.stop(0, e));
        EXPECT_FALSE(std::filesystem::exists(base + "_2." + f.extension));
        const int replaced = std::atoi(Probe(files[0], "v:0", "stream=nb_read_frames", true).c_str());
        EXPECT_GT(replaced, 0);
        EXPECT_LE(replaced, 5);
    }
}

// A broadcast whose server never answers does not hold the outputs while it is waited for: the
// writes still pending are told, and its time-out still ends the start in its own code.
TEST(kaActionsOutputsTest, PendingWritesAreToldWhileABroadcastWaitsOnItsServer) {
    std::atomic<bool> announced{false};
    QTRTSPServer server([&](const QTRTSPRequest&) {
        announced = true;
        return QTRTSPAnswer{"", false, true};
    });
    QuickTimeStage s;
    if (!s.plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
    s.outputs(server.Port(), 3000);
    EXPECT_EQ(0, s.actions->PendingOutputWrites());
    std::atomic<long> result{1};
    std::thread start([&] {
        yRecord error;
        result = s.start(1, error);
    });
    for (int i = 0; i < 2000 && !announced.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool reached = announced.load();
    const int64_t pending = s.actions->PendingOutputWrites();
    start.join();
    ASSERT_TRUE(reached) << "the broadcast never reached its server";
    EXPECT_GE(pending, 0);
    EXPECT_EQ(-14, result.load());
    EXPECT_FALSE(s.actions->HasRunningSession());
    EXPECT_EQ(0, s.actions->PendingOutputWrites());
}

// A broadcast of a preset of its own waiting on a server that takes the connection and never
// answers holds nothing of the recording: the recording starts, writes and stops (its file whole)
// while the broadcast's start still waits, whichever started first; the broadcast's stop then
// gives its wait up (the start answers kfoOutputCancelled) and ends the session.
TEST(kaActionsOutputsTest, RealRecordingStartsAndStopsWhileABroadcastWaitsOnItsServer) {
    for (const bool recording_first : {false, true}) {
        SCOPED_TRACE(recording_first ? "recording first" : "broadcast first");
        QTRTSPServer server(QTRTSPSilentAnswer);
        ASSERT_NE(0, server.Port());
        QuickTimeStage s;
        if (!s.plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
        AddSmallQuickTimePreset("QT Net");
        auto* list = new yRecord("outputs");
        list->AddChild(NewOutput(fo_output_archive, s.out.File("main.mov"), "QT Small"));
        // Far above what the recording's steps need on a loaded machine; the stop ends it sooner.
        list->AddChild(NewAnnouncedOutput("127.0.0.1:" + std::to_string(server.Port()), "QT Net", 60000));
        s.host.SetOutputs(list);
        yRecord e;
        if (recording_first) {
            ASSERT_EQ(0, s.start(0, e)) << e.AsCString("first_error", "");
            s.live.ticks(5);
        }
        std::atomic<bool> done{false};
        std::atomic<long> result{1};
        std::thread broadcast([&] {
            yRecord error;
            result = s.start(1, error);
            done = true;
        });
        for (int i = 0; i < 2000 && server.Requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(server.Requests().empty()) << "the broadcast never reached its server";
        EXPECT_TRUE(s.actions->IsOutputKindStarting(1));
        EXPECT_FALSE(s.actions->IsOutputKindRunning(1));
        if (!recording_first) {
            ASSERT_EQ(0, s.start(0, e)) << e.AsCString("first_error", "");
        }
        EXPECT_TRUE(s.actions->IsOutputKindRunning(0));
        s.live.ticks(30, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
        EXPECT_EQ(0, s.stop(0, e)) << e.AsCString("first_error", "");
        EXPECT_FALSE(s.actions->IsOutputKindRunning(0));
        const bool waited = done.load();
        EXPECT_FALSE(waited) << "the recording waited for the broadcast's server";
        // The session stays for the start under way.
        EXPECT_TRUE(s.actions->HasRunningSession());
        EXPECT_EQ(0, s.stop(1, e)) << e.AsCString("first_error", "");
        broadcast.join();
        if (!waited) {
            EXPECT_EQ(kfoOutputCancelled, result.load());
        }
        EXPECT_FALSE(s.actions->HasRunningSession());
        EXPECT_FALSE(s.actions->IsOutputKindStarting(1));
        EXPECT_GT(s.recorded_frames(), 0);
    }
}

// A recording that fails (here at a file-size limit) beside a broadcast waiting on a server that
// never answers is told while the broadcast still waits, not when its time-out ends; the broadcast's
// stop then gives its wait up.
TEST(kaActionsOutputsTest, RealRecordingFailureIsToldWhileABroadcastWaitsOnItsServer) {
    QTRTSPServer server(QTRTSPSilentAnswer);
    ASSERT_NE(0, server.Port());
    QuickTimeStage s;
    if (!s.plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
    AddSmallQuickTimePreset("QT Net");
    const std::string path = s.out.File("main.mov");
    auto* list = new yRecord("outputs");
    list->AddChild(NewOutput(fo_output_archive, path, "QT Small"));
    list->AddChild(NewAnnouncedOutput("127.0.0.1:" + std::to_string(server.Port()), "QT Net", 60000));
    s.host.SetOutputs(list);
    std::atomic<bool> done{false};
    std::atomic<long> result{1};
    std::thread broadcast([&] {
        yRecord error;
        result = s.start(1, error);
        done = true;
    });
    for (int i = 0; i < 2000 && server.Requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(server.Requests().empty()) << "the broadcast never reached its server";
    ScopedFileSizeLimit limit(40000);
    EXPECT_TRUE(limit.Applied(40000));
    yRecord e;
    const long started = s.start(0, e);
    std::vector<yRecord> messages;
    for (int i = 0; started == 0 && i < 1800 && messages.empty(); ++i) {
        s.live.ticks(1, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
        std::lock_guard<std::mutex> hold(s.errors.sink.mutex);
        messages = s.errors.sink.messages;
    }
    limit.Restore();
    const bool waited = done.load();
    EXPECT_EQ(0, started) << e.AsCString("first_error", "");
    EXPECT_FALSE(waited) << "the failure was told once the broadcast's wait ended";
    ASSERT_FALSE(messages.empty()) << "no error from the run";
    EXPECT_EQ(fo_output_archive, messages[0].AsInt32('okin', 0));
    EXPECT_STREQ("output_file_size_limit", messages[0].AsCString(kaOutputFailureKey, ""));
    EXPECT_FALSE(s.actions->IsOutputKindRunning(0));
    EXPECT_TRUE(s.actions->IsOutputKindStarting(1));
    EXPECT_EQ(0, s.stop(1, e)) << e.AsCString("first_error", "");
    broadcast.join();
    if (!waited) {
        EXPECT_EQ(kfoOutputCancelled, result.load());
    }
    EXPECT_FALSE(s.actions->HasRunningSession());
}

// While a change holds the outputs (a broadcast's stop waiting on its server's answer to TEARDOWN),
// a recording that has not taken its first frame is still told as starting: the state the last
// change left, never "not starting" for want of the lock.
TEST(kaActionsOutputsTest, AnOutputStartsAlsoWhileAnotherChangeHoldsTheOutputs) {
    std::atomic<bool> tearing_down{false};
    QTRTSPServer server([&](const QTRTSPRequest& request) {
        if (request.method != "TEARDOWN") return QTRTSPRecordingAnswer(request);
        tearing_down = true;
        return QTRTSPAnswer{"", false, true};
    });
    QuickTimeStage s;
    if (!s.plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
    s.outputs(server.Port());
    yRecord e;
    ASSERT_EQ(0, s.start(1, e)) << e.AsCString("first_error", "");
    s.live.ticks(5);
    ASSERT_EQ(0, s.start(0, e)) << e.AsCString("first_error", "");
    ASSERT_TRUE(s.actions->IsOutputKindStarting(0)) << "no tick since the recording started";
    std::thread stop([&] {
        yRecord error;
        s.stop(1, error);
    });
    for (int i = 0; i < 2000 && !tearing_down.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool reached = tearing_down.load();
    const bool starting = s.actions->IsOutputKindStarting(0);
    stop.join();
    ASSERT_TRUE(reached) << "the stop never reached the server";
    EXPECT_TRUE(starting);
    s.live.ticks(5);
    ASSERT_EQ(0, s.stop(0, e));
}

// Presets the writers refuse (an odd picture size, no frame rate) are told with the writer's
// reason, the preset and the destination: alone (no run at all) and beside a recording that runs.
TEST(kaActionsOutputsTest, RealRefusedPresetsAreToldWithTheWritersReason) {
    QuickTimeStage s;
    if (!s.plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
    kaExportPresetTable* table = kaExportPresetTable::Default();
    yString format;
    if (table->FormatOfPreset("QT Odd", format) != 0) {
        yRecord settings("movie");
        settings.SetCString("format", "QuickTime");
        QTRecordingTracks(settings, 641, 361, 30, true);
        ASSERT_EQ(0, table->AddPreset("QT Odd", &settings, nullptr));
    }
    // The shipped Windows Media preset with the picture or rate a test row gives.
    auto windows_media = [&](const char* name, int32_t width, int32_t height, float fps) {
        if (table->FormatOfPreset(name, format) == 0) return true;
        kaExportPresetTable shipped;
        if (shipped.Parse((std::string(CORVANE_RSRC_DIR) + "/encoder_presets.xml").c_str()) != 0) return false;
        yRecord settings;
        {
            yAutoCriticalRead hold(&shipped.Lock());
            yRecord* preset = shipped.PresetByName("Windows Media broadcast 320x240 (350 kb/s)");
            if (!preset || !preset->HasChildren()) return false;
            settings.Copy(*preset->Child(0), true, false);
        }
        for (unsigned long r = 0; r < settings.ChildCount(); ++r)
            for (unsigned long t = 0; t < settings.Child(r)->ChildCount(); ++t) {
                yRecord& track = *settings.Child(r)->Child(t);
                if (!track.ExistsName("fo_width")) continue;
                track.SetInt32("fo_width", width);
                track.SetInt32("fo_height", height);
                track.SetFloat("fps", fps);
            }
        return table->AddPreset(name, &settings, nullptr) == 0;
    };
    ASSERT_TRUE(windows_media("WM Odd", 321, 241, 30));
    ASSERT_TRUE(windows_media("WM No Rate", 320, 240, 0));
    const struct Case {
        const char* preset;
        const char* file;
        const char* reason;
    } cases[] = {
        {"QT Odd", "odd.mov", "the picture size 641x361 is not an even width and height from 2 to 8192"},
        {"WM Odd", "odd.wmv", "the picture size 321x241 is not an even width and height from 2 to 8192"},
        {"WM No Rate", "norate.wmv", "the frame rate 0 is not above 0.5 and at most 240 a second"},
    };
    for (const Case& c : cases) {
        for (const bool beside : {false, true}) {
            SCOPED_TRACE(std::string(c.preset) + (beside ? " beside a recording" : " alone"));
            const std::string path = s.out.File(c.file);
            auto* list = new yRecord("outputs");
            if (beside) list->AddChild(NewOutput(fo_output_archive, s.out.File("good.mov"), "QT Small"));
            list->AddChild(NewOutput(fo_output_archive, path, c.preset));
            s.host.SetOutputs(list);
            yRecord error;
            EXPECT_NE(0, s.start(0, error));
            EXPECT_EQ("The writer refused \"" + std::string(c.preset) + "\": " + c.reason,
                      error.AsCString("first_error", ""));
            const std::string second = error.AsCString("second_error", "");
            EXPECT_NE(std::string::npos, second.find(path)) << second;
            EXPECT_EQ(beside, s.actions->IsOutputKindRunning(0));
            yRecord e;
            if (beside) {
                s.live.ticks(3, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
                EXPECT_EQ(0, s.stop(0, e));
            }
            EXPECT_FALSE(s.actions->HasRunningSession());
        }
    }
}

// On the real QuickTime writer, what ends a recording's file while it records is told at once in
// words with the file: the run's error names it (a file size limit, the file's folder removed), the
// alert's texts are those words and the file, the session ends, and the file keeps what fitted.
TEST(kaActionsOutputsTest, RealRecordingFileFailuresAreToldInWordsWithTheFile) {
    const struct Case {
        const char* name;
        rlim_t size_limit;  // RLIMIT_FSIZE while it records (SIGXFSZ ignored); 0: none
        bool remove_folder;
        const char* key;
        bool file_kept;
    } cases[] = {
        {"file size limit", 40000, false, "output_file_size_limit", true},
        {"folder removed", 0, true, "output_file_removed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuickTimeStage s;
        if (!s.plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
        const std::string folder = s.out.File("takes"), path = folder + "/main.mov";
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        auto* list = new yRecord("outputs");
        list->AddChild(NewOutput(fo_output_archive, path, "QT Small"));
        s.host.SetOutputs(list);
        ScopedFileSizeLimit limit(c.size_limit);
        ASSERT_TRUE(limit.Applied(c.size_limit));
        yRecord e;
        const long started = s.start(0, e);
        std::vector<yRecord> messages;
        if (started == 0) {
            s.live.ticks(45, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
            if (c.remove_folder) std::filesystem::remove_all(folder);
            // Told within a few fragments of the media that follows (bounded: 60 s of ticks).
            for (int i = 0; i < 1800 && messages.empty(); ++i) {
                s.live.ticks(1, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
                std::lock_guard<std::mutex> hold(s.errors.sink.mutex);
                messages = s.errors.sink.messages;
            }
        }
        limit.Restore();
        ASSERT_EQ(0, started) << e.AsCString("first_error", "");
        ASSERT_FALSE(messages.empty()) << "no error from the run";
        EXPECT_EQ(int32_t(kaOutputRunErrorMessage), messages[0].AsInt32('what', 0));
        EXPECT_EQ(fo_output_archive, messages[0].AsInt32('okin', 0) & fo_output_archive);
        EXPECT_STREQ(c.key, messages[0].AsCString(kaOutputFailureKey, ""));
        EXPECT_EQ(path, messages[0].AsCString("destination", ""));
        // The alert's texts, as the main window makes them of the message.
        yRecord alert;
        alert.SetCString(kaOutputFailureKey, messages[0].AsCString(kaOutputFailureKey, ""));
        alert.SetCString("destination", messages[0].AsCString("destination", ""));
        s.actions->OutputErrorText(messages[0].AsInt32('errc', 0), alert);
        EXPECT_STREQ(c.key, alert.AsCString("first_error", ""));
        EXPECT_EQ("Could not write to " + path, alert.AsCString("second_error", ""));
        // The session ends as a stop would (the list's error thread ends it).
        for (int i = 0; i < 2000 && s.actions->HasRunningSession(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(s.actions->HasRunningSession());
        EXPECT_EQ(c.file_kept, std::filesystem::exists(path));
        if (c.file_kept) {
            EXPECT_LE(std::filesystem::file_size(path), c.size_limit);
            EXPECT_GT(std::atoi(Probe(path, "v:0", "stream=nb_read_frames", true).c_str()), 0);
        }
    }
}

// On the real QuickTime writer, a recording whose folder went since its last fragment is not called
// whole: the stop finds that the path no longer names the file and answers the failure in words.
TEST(kaActionsOutputsTest, RealRecordingWhoseFolderWentAnswersTheStopWithTheFailure) {
    QuickTimeStage s;
    if (!s.plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
    const std::string folder = s.out.File("takes"), path = folder + "/main.mov";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    auto* list = new yRecord("outputs");
    list->AddChild(NewOutput(fo_output_archive, path, "QT Small"));
    s.host.SetOutputs(list);
    yRecord e;
    ASSERT_EQ(0, s.start(0, e)) << e.AsCString("first_error", "");
    // Less than a fragment: nothing reaches the file before the stop.
    s.live.ticks(10, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    std::filesystem::remove_all(folder);
    EXPECT_NE(0, s.stop(0, e));
    EXPECT_STREQ("output_file_removed", e.AsCString("first_error", ""));
    EXPECT_EQ("Could not write to " + path, e.AsCString("second_error", ""));
    EXPECT_FALSE(s.actions->HasRunningSession());
    std::lock_guard<std::mutex> hold(s.errors.sink.mutex);
    EXPECT_TRUE(s.errors.sink.messages.empty());
}

#include "kaOutputSessions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "OutputStage.h"
#include "QTRTSPServer.h"
#include "QuickTimeOutputs.h"
#include "QTReferenceMovie.h"
#include "UrvoTestEnv.h"
#include "kaCpuLoadMonitor.h"
#include "kaExportPresetTable.h"
#include "yFileStream.h"

namespace {

// A session over a live block with the recording plug-in loaded.
struct SessionStage {
    RecordingPlugins plugins;
    TestFolder out;
    LiveBlock live;
    kaOutputSessions list;
    unsigned long id = 0;
    explicit SessionStage(bool audio = true, long observer = 0) : live(audio) {
        EXPECT_EQ(0, list.CreateEmptySession(&live.block, observer, &id));
    }
    // Opens (kind 1) an output of the run.
    long open(long tag, int32_t kind, const std::string& url) {
        std::unique_ptr<yRecord> r(NewOutput(kind, url));
        foOutputAccessor a(r.get());
        yRecord result;
        return list.UpdateRunOutput(id, tag, a, nullptr, fo_output_update_add, &result);
    }
    long close(long tag, int32_t kind) {
        std::unique_ptr<yRecord> r(NewOutput(kind, "", nullptr, false));
        foOutputAccessor a(r.get());
        return list.UpdateRunOutput(id, tag, a, nullptr, fo_output_update_remove, nullptr);
    }
    std::string file(const std::string& name) { return out.File(name); }
    // One run (tag 1) of the recording settings, its archive at file(name), the session begun;
    // the first error.
    long record(const std::string& name) {
        long err = list.AddRun(id, RecordingSettings(), 1);
        if (err == 0) err = open(1, fo_output_archive, file(name));
        if (err == 0) err = list.BeginSession(id, 2);
        return err;
    }
};

TEST(kaOutputSessionsTest, UnknownIdsAndEmptyAnswers) {
    RecordingPlugins plugins;
    LiveBlock live(false);
    kaOutputSessions list;
    EXPECT_EQ(-22, list.CreateEmptySession(&live.block, 0, nullptr));
    unsigned long id = 99;
    ASSERT_EQ(0, list.CreateEmptySession(&live.block, 0, &id));
    EXPECT_NE(0u, id);

    const unsigned long unknown = id + 1000;
    yRecord settings = RecordingSettings(true, false);
    std::unique_ptr<yRecord> out(NewOutput(fo_output_archive, "x.rec"));
    foOutputAccessor a(out.get());
    yRecord dest;
    kaOutputStatistics st;
    EXPECT_EQ(-1, list.AddRun(unknown, settings, 1));
    EXPECT_EQ(-1, list.GetOutputCount(unknown));
    EXPECT_EQ(-1, list.FindRun(unknown, 1, nullptr, nullptr));
    EXPECT_EQ(-1, list.BeginSession(unknown, 0));
    EXPECT_EQ(-1, list.UpdateRunOutput(unknown, 1, a, nullptr, 1, nullptr));
    EXPECT_FALSE(list.IsOutputActive(unknown, 1));
    EXPECT_EQ(-1, list.GetRunDestination(unknown, 0, dest, nullptr));
    EXPECT_EQ(-1, list.GetStatistics(unknown, &st));
    EXPECT_EQ(-1, list.EndSession(unknown));

    // A run but no output yet: no statistics; a run index past the last: -1; an unknown tag: -1.
    ASSERT_EQ(0, list.AddRun(id, settings, 1));
    EXPECT_EQ(1, list.GetOutputCount(id));
    EXPECT_EQ(-1, list.GetStatistics(id, &st));
    long tag = 0;
    EXPECT_EQ(0, list.GetRunDestination(id, 0, dest, &tag));
    EXPECT_EQ(1, tag);
    EXPECT_EQ(-1, list.GetRunDestination(id, 1, dest, &tag));
    EXPECT_EQ(-1, list.UpdateRunOutput(id, 7, a, nullptr, 1, nullptr));
    EXPECT_EQ(0, list.EndSession(id));
    EXPECT_EQ(-1, list.EndSession(id));
}

TEST(kaOutputSessionsTest, RunsThatCannotBeMade) {
    RecordingPlugins plugins;
    LiveBlock no_audio(false);
    kaOutputSessions list;
    unsigned long id = 0;
    ASSERT_EQ(0, list.CreateEmptySession(&no_audio.block, 0, &id));
    struct Case {
        const char* name;
        yRecord settings;
        long result;
    };
    const Case cases[] = {
        {"unknown format", RecordingSettings(true, true, "Nothing"), -1},
        {"no tracks", RecordingSettings(false, false), -1},
        // The block has no audio device: the audio stream registers nothing.
        {"audio only on a block without audio", RecordingSettings(false, true), -1},
        {"video and audio, video alone registers", RecordingSettings(true, true), 0},
    };
    long runs = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, list.AddRun(id, c.settings, 10 + runs)) << c.name;
        if (c.result == 0) ++runs;
        EXPECT_EQ(runs, list.GetOutputCount(id)) << c.name;
    }
    EXPECT_EQ(0, list.EndSession(id));
}

TEST(kaOutputSessionsTest, NumberedNames) {
    TestFolder dir;
    struct Case {
        const char* path;
        long counter;
        std::string expected;
    } cases[] = {
        {"/m/clip.mov", 0, "/m/clip_0.mov"},
        {"/m/clip.take.mov", 4, "/m/clip.take_4.mov"},
        {"/m/clip", 2, "/m/clip_2."},
    };
    for (auto& c : cases) {
        yString out;
        long counter = c.counter;
        kaOutputSessions::NumberedFileName(c.path, &counter, out);
        EXPECT_EQ(c.expected, out.CString());
        EXPECT_EQ(c.counter + 1, counter);
    }
    // Existing names are passed over.
    dir.WriteFile("a_0.rec", "x");
    dir.WriteFile("a_1.rec", "x");
    yString out;
    long counter = 0;
    EXPECT_EQ(0, kaOutputSessions::NextFreeNumberedName(dir.File("a.rec").c_str(), &counter, out));
    EXPECT_EQ(dir.File("a_2.rec"), out.CString());
    EXPECT_EQ(3, counter);
}

TEST(kaOutputSessionsTest, URLStrings) {
    struct Case {
        int32_t kind, transport;
        long create, check;
        const char* text;
    } cases[] = {
        {fo_output_streaming, fo_transport_rtsp_announce, 0, -28, "rtsp://host.example:8554/live/a.sdp"},
        {fo_output_streaming, fo_transport_rtsp_announce_2, 0, -28, "rtsp://host.example:8554/live/a.sdp"},
        {fo_output_streaming, fo_transport_windows_media, -1, -1, "CreateURLString() dunno"},
        {fo_output_archive, fo_transport_rtsp_announce, -1, -1, "CreateURLString() dunno"},
    };
    for (auto& c : cases) {
        std::unique_ptr<yRecord> r(NewOutput(c.kind, "host.example:8554"));
        foOutputAccessor a(r.get());
        a.SetStreamingTransport(c.transport);
        a.SetLocationOnServer("live/a.sdp");
        yString url;
        EXPECT_EQ(c.create, CreateURLString(a, url));
        EXPECT_STREQ(c.text, url.CString());
        EXPECT_EQ(c.check, kaOutputSessions::CheckURLString(a));  // never 0
    }
    // A URL written with its scheme, and slashes on either side, give one normalised URL.
    struct Written {
        const char* url;
        const char* location;
        const char* expected;
    } written[] = {
        {"rtsp://host.example:8554", "live/a.sdp", "rtsp://host.example:8554/live/a.sdp"},
        {"RTSP://host.example:8554/", "/live/a.sdp", "rtsp://host.example:8554/live/a.sdp"},
        {"host.example//", "//a.sdp", "rtsp://host.example/a.sdp"},
        {"host.example/app", "a.sdp", "rtsp://host.example/app/a.sdp"},
    };
    for (auto& w : written) {
        std::unique_ptr<yRecord> r(NewOutput(fo_output_streaming, w.url));
        foOutputAccessor a(r.get());
        a.SetStreamingTransport(fo_transport_rtsp_announce);
        a.SetLocationOnServer(w.location);
        yString url;
        EXPECT_EQ(0, CreateURLString(a, url));
        EXPECT_STREQ(w.expected, url.CString()) << w.url;
    }
}

TEST(kaOutputSessionsTest, GroupingCountingAndLegacyOutputs) {
    yRecord outputs;
    outputs.AddChild(NewOutput(fo_output_archive, "a.rec", "P1"));
    outputs.AddChild(NewOutput(fo_output_streaming, "s1", "P1"));
    outputs.AddChild(NewOutput(fo_output_archive, "b.rec", "P1", false));  // a second archive of P1
    outputs.AddChild(NewOutput(fo_output_streaming, "s2", "P2"));
    yRecord groups;
    GroupOutputsByPreset(outputs, groups);
    ASSERT_EQ(3u, groups.ChildCount());
    const struct {
        const char* preset;
        unsigned long outputs;
    } expected[] = {{"P1", 2}, {"P1", 1}, {"P2", 1}};
    for (unsigned long g = 0; g < 3; ++g) {
        EXPECT_STREQ(expected[g].preset, groups.Child(g)->AsCString(foOutputAccessor::kPresetName, ""));
        EXPECT_EQ(expected[g].outputs, groups.Child(g)->ChildCount());
        for (unsigned long k = 0; k < groups.Child(g)->ChildCount(); ++k)
            EXPECT_FALSE(groups.Child(g)->Child(k)->ExistsID(foOutputAccessor::kPresetName));
    }
    EXPECT_EQ(1, CountEnabledOutputs(outputs, fo_output_archive));
    EXPECT_EQ(2, CountEnabledOutputs(outputs, fo_output_streaming));

    // A legacy output with a preset becomes one entry; without a preset nothing moves.
    for (bool with_preset : {false, true}) {
        yRecord legacy;
        legacy.AddChild(NewOutput(fo_output_archive, "old.mov", nullptr, false));
        yRecord* stream = NewOutput(fo_output_streaming, "srv", nullptr, false);
        stream->SetCString('mMTi', "Title");
        stream->SetCString('mMAu', "Author");
        legacy.AddChild(stream);
        yString preset(with_preset ? "Old preset" : "");
        yRecord list, notes;
        ConvertLegacyOutput(legacy, preset, list, notes);
        if (!with_preset) {
            EXPECT_EQ(0u, list.ChildCount());
            EXPECT_EQ(2u, legacy.ChildCount());
            continue;
        }
        ASSERT_EQ(1u, list.ChildCount());
        yRecord* entry = list.Child(0);
        EXPECT_STREQ("outputs", entry->XMLTag());
        EXPECT_STREQ("Old preset", foOutputAccessor(entry).PresetName());
        EXPECT_EQ(1, CountEnabledOutputs(*entry, fo_output_archive));
        EXPECT_EQ(1, CountEnabledOutputs(*entry, fo_output_streaming));
        foOutputAnnotations a(&notes);
        EXPECT_STREQ("Title", a.Title());
        EXPECT_STREQ("Author", a.Author());
        EXPECT_TRUE(legacy.IsEmpty());
        EXPECT_TRUE(preset.IsEmpty());
    }
}

TEST(kaOutputSessionsTest, ApplyPresetFillsTheFormatsDefaultOutput) {
    TestHome home;
    RecordingPlugins plugins;
    kaExportPresetTable table;
    TestEvents().clear();
    yRecord settings = RecordingSettings();
    ASSERT_EQ(0, table.AddPreset("Rec 720", &settings, nullptr));
    yRecord output("output");
    EXPECT_EQ(-1, ApplyPresetToOutput(table, "No such preset", output, fo_output_archive));
    EXPECT_FALSE(output.ExistsID(foOutputAccessor::kEnabled));
    ASSERT_EQ(0, ApplyPresetToOutput(table, "Rec 720", output, fo_output_streaming));
    foOutputAccessor a(&output);
    EXPECT_TRUE(a.OutputEnabled());
    EXPECT_EQ(fo_output_streaming, a.OutputType());
    EXPECT_STREQ("Rec 720", a.PresetName());
    EXPECT_EQ(1, CountEvent("defaultoutput fo_g_recording.so 2") + CountEvent("defaultoutput fo_g_recording 2"));
    // Without a name: the table's first supported preset.
    yRecord archive("output");
    ASSERT_EQ(0, ApplyPresetToOutput(table, nullptr, archive, fo_output_archive));
    EXPECT_STREQ("Rec 720", foOutputAccessor(&archive).PresetName());
    EXPECT_EQ(fo_output_archive, foOutputAccessor(&archive).OutputType());
}

// 90 paced master ticks write 90 frames stamped n/30 s and 90 blocks of 1600 samples.
TEST(kaOutputSessionsTest, NinetyPacedTicksRecordWithoutDrift) {
    SessionStage s;
    ASSERT_EQ(0, s.record("take.rec"));
    EXPECT_TRUE(s.list.IsRunning());
    EXPECT_TRUE(s.list.IsOutputActive(s.id, fo_output_archive));
    EXPECT_FALSE(s.list.IsOutputActive(s.id, fo_output_streaming));
    s.live.ticks(90, [&](int i) { WaitForLines(s.file("take.rec"), size_t(i + 1), size_t(i + 1)); });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    s.list.EndSession(s.id);  // detaches, then drains the writers

    RecordedFile f(s.file("take.rec"));
    ASSERT_EQ(90u, f.video_times.size());
    for (size_t n = 0; n < 90; ++n)
        ASSERT_EQ(std::llround(double(n) * 1000000.0 / 30.0), std::llround(double(f.video_times[n]) * 1e6 / 3000.0)) << n;
    EXPECT_EQ(90u, f.audio_times.size());
    EXPECT_EQ(144000, f.audio_samples);
    EXPECT_FALSE(s.list.IsRunning());
}

TEST(kaOutputSessionsTest, VideoOnlyPresetAndAutoIncrementedArchive) {
    SessionStage s;
    s.out.WriteFile("clip.rec", "an older recording");
    ASSERT_EQ(0, s.list.AddRun(s.id, RecordingSettings(true, false), 1));
    std::unique_ptr<yRecord> r(NewOutput(fo_output_archive, s.file("clip.rec")));
    foOutputAccessor a(r.get());
    a.SetAutoIncrementFileName(true);
    ASSERT_EQ(0, s.list.UpdateRunOutput(s.id, 1, a, nullptr, fo_output_update_add, nullptr));
    yRecord dest;
    ASSERT_EQ(0, s.list.GetRunDestination(s.id, 0, dest, nullptr));
    foOutputAccessor stored;
    ASSERT_EQ(0, foOutputAccessor::FindOutputForType(dest, stored, fo_output_archive, false));
    EXPECT_EQ(s.file("clip_0.rec"), stored.URL());
    EXPECT_EQ("an older recording", s.out.ReadFile("clip.rec"));

    ASSERT_EQ(0, s.list.BeginSession(s.id, 2));
    s.live.ticks(10, [&](int i) { WaitForLines(s.file("clip_0.rec"), size_t(i + 1), 0); });
    s.list.EndSession(s.id);
    RecordedFile f(s.file("clip_0.rec"));
    EXPECT_EQ(10u, f.video_times.size());
    EXPECT_EQ(0u, f.audio_times.size());
}

// The open-output count follows what is open; the consumers are attached exactly while it is above 0.
TEST(kaOutputSessionsTest, OpenCountFollowsWhatIsOpen) {
    SessionStage s;
    ASSERT_EQ(0, s.list.AddRun(s.id, RecordingSettings(), 1));
    ASSERT_EQ(0, s.list.AddRun(s.id, RecordingSettings(), 2));
    ASSERT_EQ(0, s.list.BeginSession(s.id, 0));
    std::unique_ptr<yRecord> disabled(NewOutput(fo_output_streaming, "s", nullptr, false));
    std::unique_ptr<yRecord> enabled(NewOutput(fo_output_streaming, "s"));
    foOutputAccessor off(disabled.get()), on(enabled.get());
    struct Step {
        const char* what;
        std::function<long()> call;
        long result, count;
        bool running;
    } steps[] = {
        {"open archive of run 1", [&] { return s.open(1, fo_output_archive, s.file("a.rec")); }, 0, 1, true},
        {"open it again", [&] { return s.open(1, fo_output_archive, s.file("a.rec")); }, 0, 1, true},
        {"unreachable stream", [&] { return s.open(1, fo_output_streaming, "unreachable.example"); }, -20, 1, true},
        {"remove what is not open", [&] { return s.close(2, fo_output_archive); }, -1, 1, true},
        {"enable what is not open",
         [&] { return s.list.UpdateRunOutput(s.id, 2, on, nullptr, fo_output_update_enable, nullptr); }, -1, 1, true},
        {"open stream of run 2", [&] { return s.open(2, fo_output_streaming, "stream.example"); }, 0, 2, true},
        {"enable the enabled", [&] { return s.list.UpdateRunOutput(s.id, 2, on, nullptr, 3, nullptr); }, 0, 2, true},
        {"disable it", [&] { return s.list.UpdateRunOutput(s.id, 2, off, nullptr, 3, nullptr); }, 0, 1, true},
        {"disable it again", [&] { return s.list.UpdateRunOutput(s.id, 2, off, nullptr, 3, nullptr); }, 0, 1, true},
        {"close the archive", [&] { return s.close(1, fo_output_archive); }, 0, 0, false},
        {"enable the stream", [&] { return s.list.UpdateRunOutput(s.id, 2, on, nullptr, 3, nullptr); }, 0, 1, true},
        // A removal that fails still closes: the count falls and the consumers go.
        {"open a failing archive", [&] { return s.open(2, fo_output_archive, s.file("failfinish.rec")); }, 0, 2, true},
        {"close the stream", [&] { return s.close(2, fo_output_streaming); }, 0, 1, true},
        {"failing close", [&] { return s.close(2, fo_output_archive); }, -1001, 0, false},
    };
    for (auto& st : steps) {
        EXPECT_EQ(st.result, st.call()) << st.what;
        EXPECT_EQ(st.count, s.list.OpenOutputCount(s.id)) << st.what;
        EXPECT_EQ(st.running, s.list.IsRunning()) << st.what;
    }
    EXPECT_EQ(0, s.list.EndSession(s.id));
}

TEST(kaOutputSessionsTest, FailedFinishIsReported) {
    SessionStage s;
    ASSERT_EQ(0, s.record("failfinish.rec"));
    s.live.ticks(3);
    EXPECT_EQ(-1001, s.list.EndSession(s.id));
}

// Two runs: one fails writing its archive and is closed alone; the other keeps every frame; the
// caller hears the failed run's tag and kinds.
TEST(kaOutputSessionsTest, AFailingRunStopsAlone) {
    MessageSink caller;
    SessionStage s(true, caller.ID());
    ASSERT_EQ(0, s.list.AddRun(s.id, RecordingSettings(), 1));
    ASSERT_EQ(0, s.list.AddRun(s.id, RecordingSettings(), 2));
    ASSERT_EQ(0, s.open(1, fo_output_archive, s.file("whole.rec")));
    ASSERT_EQ(0, s.open(2, fo_output_archive, s.file("failwrite5.rec")));
    ASSERT_EQ(0, s.list.BeginSession(s.id, 2));
    EXPECT_EQ(2, s.list.OpenOutputCount(s.id));
    const auto written = [&](int i) { WaitForLines(s.file("whole.rec"), size_t(i + 1), size_t(i + 1)); };
    s.live.ticks(10, written);
    auto messages = caller.Wait(1);
    ASSERT_GE(messages.size(), 1u);
    EXPECT_EQ(int32_t(kaOutputRunErrorMessage), messages[0].AsInt32('what', 0));
    EXPECT_EQ(-36, messages[0].AsInt32('errc', 0));
    EXPECT_EQ(2, messages[0].AsInt32('rtag', 0));
    EXPECT_EQ(fo_output_archive, messages[0].AsInt32('okin', 0));
    EXPECT_EQ(1, s.list.OpenOutputCount(s.id));
    EXPECT_TRUE(s.list.IsRunning());
    s.live.ticks(20, [&](int i) { written(i + 10); });
    EXPECT_EQ(0, s.list.EndSession(s.id));
    RecordedFile whole(s.file("whole.rec")), failed(s.file("failwrite5.rec"));
    EXPECT_EQ(30u, whole.video_times.size());
    EXPECT_EQ(30u, whole.audio_times.size());
    EXPECT_LE(failed.video_times.size(), 5u);
    EXPECT_EQ(1u, messages.size());
}

// A stream refused by its server while it runs: the failure names the output and carries the
// server's answer.
TEST(kaOutputSessionsTest, AStreamRefusedWhileRunningCarriesTheServersAnswer) {
    MessageSink caller;
    SessionStage s(true, caller.ID());
    const struct {
        const char* url;
        int32_t status;
        const char* said;
    } cases[] = {
        {"failwrite2-refused.example", 454, "Session Not Found"},
        {"failwrite2.example", 0, ""},
    };
    long tag = 3;
    for (const auto& c : cases) {
        ASSERT_EQ(0, s.list.AddRun(s.id, RecordingSettings(), tag));
        ASSERT_EQ(0, s.open(tag, fo_output_streaming, c.url));
        ++tag;
    }
    ASSERT_EQ(0, s.list.BeginSession(s.id, 2));
    s.live.ticks(4);
    auto messages = caller.Wait(2);
    ASSERT_EQ(2u, messages.size());
    for (const yRecord& m : messages) {
        const auto& c = cases[m.AsInt32('rtag', 0) - 3];
        EXPECT_EQ(-1202, m.AsInt32('errc', 0)) << c.url;
        EXPECT_STREQ(c.url, m.AsCString("destination", "")) << c.url;
        EXPECT_EQ(c.status, m.AsInt32("rtsp:error_code", 0)) << c.url;
        EXPECT_STREQ(c.said, m.AsCString("rtsp:error_message", "")) << c.url;
    }
    EXPECT_EQ(0, s.list.EndSession(s.id));
}

// A network error closes the run's stream only; its archive keeps recording.
TEST(kaOutputSessionsTest, ANetworkErrorClosesOnlyTheStream) {
    MessageSink caller;
    SessionStage s(true, caller.ID());
    std::atomic<int> idle{0};
    s.list.SetIdleCallback([&](unsigned long) { ++idle; });
    ASSERT_EQ(0, s.list.AddRun(s.id, RecordingSettings(), 3));
    ASSERT_EQ(0, s.open(3, fo_output_archive, s.file("archive.rec")));
    ASSERT_EQ(0, s.open(3, fo_output_streaming, "failwrite4.example"));
    ASSERT_EQ(0, s.list.BeginSession(s.id, 2));
    const auto written = [&](int i) { WaitForLines(s.file("archive.rec"), size_t(i + 1), size_t(i + 1)); };
    s.live.ticks(10, written);
    auto messages = caller.Wait(1);
    ASSERT_GE(messages.size(), 1u);
    EXPECT_EQ(-1202, messages[0].AsInt32('errc', 0));
    EXPECT_EQ(3, messages[0].AsInt32('rtag', 0));
    EXPECT_EQ(fo_output_streaming, messages[0].AsInt32('okin', 0));
    EXPECT_EQ(1, s.list.OpenOutputCount(s.id));
    EXPECT_TRUE(s.list.IsOutputActive(s.id, fo_output_archive));
    EXPECT_FALSE(s.list.IsOutputActive(s.id, fo_output_streaming));
    s.live.ticks(10, [&](int i) { written(i + 10); });
    EXPECT_EQ(0, s.list.EndSession(s.id));
    RecordedFile f(s.file("archive.rec"));
    // The archive has every frame.
    EXPECT_EQ(20u, f.video_times.size());
    EXPECT_EQ(20u, f.audio_times.size());
    EXPECT_EQ(0, idle.load());
}

// A failure of a run's file closes the file only: the stream of the same run stays open and its
// movie goes on taking every frame.
TEST(kaOutputSessionsTest, AFileFailureBesideAStreamClosesOnlyTheFile) {
    MessageSink caller;
    SessionStage s(true, caller.ID());
    std::atomic<int> idle{0};
    s.list.SetIdleCallback([&](unsigned long) { ++idle; });
    ASSERT_EQ(0, s.list.AddRun(s.id, RecordingSettings(), 3));
    ASSERT_EQ(0, s.open(3, fo_output_archive, s.file("failwrite5.rec")));
    ASSERT_EQ(0, s.open(3, fo_output_streaming, "live.example"));
    ASSERT_EQ(0, s.list.BeginSession(s.id, 2));
    s.live.ticks(10);
    auto messages = caller.Wait(1);
    ASSERT_GE(messages.size(), 1u);
    EXPECT_EQ(-36, messages[0].AsInt32('errc', 0));
    EXPECT_EQ(3, messages[0].AsInt32('rtag', 0));
    EXPECT_EQ(fo_output_archive, messages[0].AsInt32('okin', 0));
    EXPECT_EQ(1, s.list.OpenOutputCount(s.id));
    EXPECT_FALSE(s.list.IsOutputActive(s.id, fo_output_archive));
    EXPECT_TRUE(s.list.IsOutputActive(s.id, fo_output_streaming));
    EXPECT_TRUE(s.list.IsRunning());
    // The frames after the failure reach the movie for the stream (a frame of the ticks before
    // may be counted with them). Each tick waits for its frame (bounded: 30 s): ticks faster
    // than a loaded machine writes would fill the output's queue, whose drops are not the fault.
    kaOutputStatistics st;
    ASSERT_EQ(0, s.list.GetStatistics(s.id, &st));
    float frames = 0;
    s.live.ticks(20, [&](int i) {
        for (int k = 0; k < 3000 && frames < float(i + 1); ++k) {
            if (s.list.GetStatistics(s.id, &st) == 0) frames += st.frames;
            if (frames < float(i + 1)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_GE(frames, 20.0f);
    EXPECT_EQ(0, s.list.EndSession(s.id));
    EXPECT_EQ(1u, caller.Wait(1).size());
    EXPECT_EQ(0, idle.load());
}

// On the real QuickTime writer, recording and broadcasting in one run: the recording's folder
// renamed, or removed, while it records closes the file alone; the broadcast's server keeps
// receiving. The caller hears what ended the file: moved, with where it is now (the file is whole
// there), or removed (lost).
TEST(kaOutputSessionsTest, RealFileMovedOrRemovedBesideABroadcastClosesOnlyTheFile) {
    TreePlugins plugins;
    if (!plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
    for (const bool rename : {true, false}) {
        SCOPED_TRACE(rename ? "folder renamed" : "folder removed");
        QTRTSPServer server(QTRTSPRecordingAnswer);
        MessageSink caller;
        TestFolder out;
        LiveBlock live;
        kaOutputSessions list;
        unsigned long id = 0;
        ASSERT_EQ(0, list.CreateEmptySession(&live.block, caller.ID(), &id));
        const std::string takes = out.File("takes"), path = takes + "/main.mov", now = out.File("moved") + "/main.mov";
        ASSERT_TRUE(std::filesystem::create_directory(takes));
        yRecord settings("movie");
        settings.SetCString("format", "QuickTime");
        QTRecordingTracks(settings, 64, 36, 30, true);
        ASSERT_EQ(0, list.AddRun(id, settings, 1));
        std::unique_ptr<yRecord> file(NewOutput(fo_output_archive, path));
        std::unique_ptr<yRecord> stream(NewAnnouncedOutput("127.0.0.1:" + std::to_string(server.Port()), nullptr, 5000));
        foOutputAccessor file_output(file.get()), stream_output(stream.get());
        yRecord result;
        ASSERT_EQ(0, list.UpdateRunOutput(id, 1, file_output, nullptr, fo_output_update_add, &result));
        ASSERT_EQ(0, list.UpdateRunOutput(id, 1, stream_output, nullptr, fo_output_update_add, &result));
        ASSERT_EQ(0, list.BeginSession(id, 2));
        const auto pace = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
        live.ticks(45, pace);
        if (rename) {
            ASSERT_EQ(0, std::rename(takes.c_str(), out.File("moved").c_str()));
        } else {
            std::filesystem::remove_all(takes);
        }
        // Told within a few fragments of the media that follows (bounded: 60 s of ticks).
        std::vector<yRecord> messages;
        for (int i = 0; i < 1800 && messages.empty(); ++i) {
            live.ticks(1, pace);
            std::lock_guard<std::mutex> hold(caller.sink.mutex);
            messages = caller.sink.messages;
        }
        ASSERT_FALSE(messages.empty()) << "no error from the run";
        EXPECT_EQ(fo_output_archive, messages[0].AsInt32('okin', 0));
        EXPECT_STREQ(rename ? "output_file_moved" : "output_file_removed", messages[0].AsCString(kaOutputFailureKey, ""));
        EXPECT_EQ(rename ? now : "", messages[0].AsCString(kaOutputMovedToKey, ""));
        EXPECT_EQ(path, messages[0].AsCString("destination", ""));
        EXPECT_TRUE(list.IsOutputActive(id, fo_output_streaming));
        EXPECT_EQ(1, list.OpenOutputCount(id));
        // The broadcast stays on the air: its server gets more of the stream (bounded: 60 s of ticks).
        const size_t received = server.FrameBytes();
        for (int i = 0; i < 1800 && server.FrameBytes() <= received + 1000; ++i) live.ticks(1, pace);
        EXPECT_GT(server.FrameBytes(), received + 1000) << "the broadcast's server received nothing more";
        EXPECT_EQ(0, list.EndSession(id));
        EXPECT_EQ(1u, caller.Wait(1).size()) << "one failure told";
        if (rename) {
            EXPECT_GT(std::atoi(Probe(now, "v:0", "stream=nb_read_frames", true).c_str()), 30);
        }
    }
}

// The last open output failing ends nothing by itself: the owner hears that nothing is open.
TEST(kaOutputSessionsTest, LastOutputFailingTellsTheOwner) {
    MessageSink caller;
    SessionStage s(true, caller.ID());
    std::atomic<unsigned long> idle{0};
    s.list.SetIdleCallback([&](unsigned long id) { idle = id; });
    ASSERT_EQ(0, s.record("failwrite2.rec"));
    s.live.ticks(5);
    caller.Wait(1);
    for (int i = 0; i < 2000 && idle.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(s.id, idle.load());
    EXPECT_EQ(0, s.list.OpenOutputCount(s.id));
    EXPECT_FALSE(s.list.IsRunning());
    EXPECT_EQ(0, s.list.EndSession(s.id));
}

TEST(kaOutputSessionsTest, StatisticsCountSincePreviousPoll) {
    SessionStage s;
    ASSERT_EQ(0, s.record("stats.rec"));
    kaOutputStatistics st;
    ASSERT_EQ(0, s.list.GetStatistics(s.id, &st));
    EXPECT_EQ(0.0f, st.frames);
    EXPECT_GE(st.elapsed, 0);
    EXPECT_EQ(8u, std::string(st.elapsed_text.CString()).size());  // "00:00:00"
    s.live.ticks(12, [&](int i) { WaitForLines(s.file("stats.rec"), size_t(i + 1), size_t(i + 1)); });
    // A sample's line is in the file before its writer counts it written.
    for (int i = 0; i < 2000 && s.list.PendingWrites() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(0, s.list.GetStatistics(s.id, &st));
    EXPECT_EQ(12.0f, st.frames);
    EXPECT_GT(st.byte_rate, 0);
    EXPECT_GE(st.cpu_load, 0.0f);
    EXPECT_LE(st.cpu_load, 100.0f);
    ASSERT_EQ(0, s.list.GetStatistics(s.id, &st));
    EXPECT_EQ(0.0f, st.frames);
    s.list.EndSession(s.id);
}

// Statistics polled from another thread while sessions start and stop (for the thread checker).
TEST(kaOutputSessionsTest, PollingDuringStartsAndStops) {
    RecordingPlugins plugins;
    TestFolder out;
    LiveBlock live;
    kaOutputSessions list;
    std::atomic<unsigned long> current{0};
    std::atomic<bool> done{false};
    std::atomic<long> polls{0};
    std::thread poller([&] {
        while (!done.load()) {
            kaOutputStatistics st;
            list.GetStatistics(current.load(), &st);
            list.IsOutputActive(current.load(), fo_output_archive);
            ++polls;
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 50; ++i) {
        unsigned long id = 0;
        ASSERT_EQ(0, list.CreateEmptySession(&live.block, 0, &id));
        current = id;
        ASSERT_EQ(0, list.AddRun(id, RecordingSettings(), 1));
        std::unique_ptr<yRecord> r(NewOutput(fo_output_archive, out.File("p.rec")));
        foOutputAccessor a(r.get());
        ASSERT_EQ(0, list.UpdateRunOutput(id, 1, a, nullptr, 1, nullptr));
        ASSERT_EQ(0, list.BeginSession(id, 0));
        if (i % 10 == 0) live.ticks(1);
        ASSERT_EQ(0, list.EndSession(id));
    }
    done = true;
    poller.join();
    EXPECT_GT(polls.load(), 0);
    EXPECT_FALSE(list.IsRunning());
}

// The streams of a movie as ffprobe reads them.
struct ProbedStream {
    std::string type, codec;
    int width = 0, height = 0, frames = 0;
    double duration = 0;
};
std::vector<ProbedStream> ProbeStreams(const std::string& path) {
    std::vector<ProbedStream> streams;
    FILE* p = popen(("ffprobe -v error -count_frames -show_entries "
                     "stream=codec_type,codec_name,width,height,nb_read_frames,duration -of compact " +
                     path)
                        .c_str(),
                    "r");
    if (!p) return streams;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::map<std::string, std::string> f;
        for (char* field = std::strtok(line, "|\n"); field; field = std::strtok(nullptr, "|\n"))
            if (char* eq = std::strchr(field, '=')) f[std::string(field, eq)] = eq + 1;
        if (f["codec_type"] != "video" && f["codec_type"] != "audio") continue;
        streams.push_back({f["codec_type"], f["codec_name"], std::atoi(f["width"].c_str()),
                           std::atoi(f["height"].c_str()), std::atoi(f["nb_read_frames"].c_str()),
                           std::atof(f["duration"].c_str())});
    }
    pclose(p);
    return streams;
}

// Runs the recording tool with the tree's plug-ins and a presets file (the shipped one unless
// given), its output into log; the system() status.
int RunRecordTool(const std::string& args, const std::string& out, const std::string& log,
                  const std::string& presets = std::string(CORVANE_RSRC_DIR) + "/encoder_presets.xml",
                  const std::string& environment = "") {
    const std::string command = environment + std::string(CORVANE_RECORD_PATH) + " " + args + " --plugins " +
                                CORVANE_PLUGIN_DIR + " --presets " + presets + " --out " + out + " > " + log + " 2>&1";
    return std::system(command.c_str());
}

// A real-time recording of `seconds` on a machine of any speed: every stream covers the run (a
// late scheduler may add to it, never take from it) and no video stream holds more frames than its
// time has room for at 30 a second. A loaded machine drops frames; what it keeps stays in time.
void ExpectRealTimeRecording(const std::vector<ProbedStream>& streams, int seconds) {
    for (const ProbedStream& s : streams) {
        SCOPED_TRACE(s.type + " " + s.codec);
        EXPECT_GE(s.duration, seconds - 0.1);
        EXPECT_LT(s.duration, 2.0 * seconds);
        if (s.type == "video") {
            EXPECT_GT(s.frames, 0);
            EXPECT_LE(s.frames, int(s.duration * 30 + 1.5));
        }
    }
}

// The recording tool: five seconds of a title live through the FFmpeg "QuickTime" writer.
TEST(kaOutputSessionsTest, RecordToolWritesAMovieFfprobeCounts) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "real-time encoding under a sanitizer cannot keep 30 frames a second";
#endif
    if (!yFileStream::Exists((std::string(CORVANE_PLUGIN_DIR) + "/movie_ffmpeg.so").c_str()))
        GTEST_SKIP() << "no FFmpeg movie plug-in built";
    TestFolder out;
    ASSERT_EQ(0, RunRecordTool("--seconds 5 --preset 'QuickTime HD 720 (1280x720)'", out.Path(), out.File("log.txt")))
        << out.ReadFile("log.txt");
    EXPECT_NE(std::string::npos, out.ReadFile("log.txt").find("frames")) << "statistics lines";
    const auto streams = ProbeStreams(out.File("recording.mov"));
    ASSERT_EQ(2u, streams.size());
    EXPECT_EQ("video", streams[0].type);
    EXPECT_EQ("audio", streams[1].type);
    ExpectRealTimeRecording(streams, 5);
}

// The recording tool under a file size limit (ulimit -f): the write past it fails as any write
// does, the recording stops with its file readable up to the limit and says why; the limit's
// signal would end the tool (exit 153) with the file unfinished.
TEST(kaOutputSessionsTest, RecordToolUnderAFileSizeLimitKeepsAReadableFileAndSaysWhy) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "real-time encoding under a sanitizer";
#endif
    if (!yFileStream::Exists((std::string(CORVANE_PLUGIN_DIR) + "/movie_ffmpeg.so").c_str()))
        GTEST_SKIP() << "no FFmpeg movie plug-in built";
    TestFolder out;
    // 16 KiB: the movie header and a fragment or two of the title fit (about 5 KB a second), six
    // seconds (over 30 KB) do not.
    const int status = RunRecordTool("--seconds 6 --preset 'QuickTime NTSC 4:3 (720x480)'", out.Path(),
                                     out.File("log.txt"), std::string(CORVANE_RSRC_DIR) + "/encoder_presets.xml",
                                     "ulimit -f 16; ");
    const std::string log = out.ReadFile("log.txt");
    ASSERT_TRUE(WIFEXITED(status)) << log;
    EXPECT_EQ(1, WEXITSTATUS(status)) << log;
    const std::string movie = out.File("recording.mov");
    EXPECT_NE(std::string::npos, log.find("the recording stopped: the file reached the file size limit")) << log;
    EXPECT_NE(std::string::npos, log.find(movie + " holds what was written before")) << log;
    ASSERT_TRUE(yFileStream::Exists(movie.c_str())) << log;
    EXPECT_LE(yFileStream::FileSize(movie.c_str()), 16 * 1024);
    const auto streams = ProbeStreams(movie);
    ASSERT_FALSE(streams.empty()) << log;
    EXPECT_GT(streams[0].frames, 0);
}

// The recording tool with an encoder too slow for 30 frames a second: the writer drops what it has
// no room for. The count the tool prints is what ffprobe reads in the file, and the drops are
// told each second and in the last line.
TEST(kaOutputSessionsTest, RecordToolCountsTheFramesTheFileHoldsAndTellsTheDrops) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a preloaded library and a sanitizer's runtime do not mix";
#endif
    if (!yFileStream::Exists((std::string(CORVANE_PLUGIN_DIR) + "/movie_ffmpeg.so").c_str()))
        GTEST_SKIP() << "no FFmpeg movie plug-in built";
    TestFolder out;
    ASSERT_EQ(0, RunRecordTool("--seconds 3 --preset 'QuickTime Broadcast 640x360'", out.Path(), out.File("log.txt"),
                               std::string(CORVANE_RSRC_DIR) + "/encoder_presets.xml",
                               std::string("LD_PRELOAD=") + SLOW_ENCODER_PRELOAD + " "))
        << out.ReadFile("log.txt");
    const std::string log = out.ReadFile("log.txt");
    EXPECT_NE(std::string::npos, log.find("  dropped ")) << log;
    const size_t done = log.find("done: ");
    ASSERT_NE(std::string::npos, done) << log;
    long frames = -1, dropped = -1, bytes = -1;
    ASSERT_EQ(3, std::sscanf(log.c_str() + log.find(", ", done), ", %ld frames, %ld dropped, %ld bytes", &frames,
                             &dropped, &bytes))
        << log;
    const auto streams = ProbeStreams(out.File("recording.mov"));
    ASSERT_EQ(2u, streams.size());
    EXPECT_EQ(streams[0].frames, frames) << log;
    // 80 ms a picture: fewer than half of 30 a second can be encoded.
    EXPECT_GT(dropped, frames / 2) << log;
}

// The recording tool on a show of moving, scaled layers (a camera's new frame each pass, a
// running cross-fade, a chroma-keyed layer) under a still title: the movie covers the run, the
// picture moves, and the title's light box is where it was put (lower left).
TEST(kaOutputSessionsTest, RecordToolRecordsMovingScaledLayersUnderATitle) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "real-time encoding under a sanitizer cannot keep 30 frames a second";
#endif
    if (!yFileStream::Exists((std::string(CORVANE_PLUGIN_DIR) + "/movie_ffmpeg.so").c_str()))
        GTEST_SKIP() << "no FFmpeg movie plug-in built";
    TestFolder out;
    ASSERT_EQ(0, RunRecordTool("--seconds 2 --preset 'QuickTime HD 720 (1280x720)' --layers 5 --new-frames --scale 0.9 "
                               "--moving --fade --key",
                               out.Path(), out.File("log.txt")))
        << out.ReadFile("log.txt");
    const std::string movie = out.File("recording.mov");
    const auto streams = ProbeStreams(movie);
    ASSERT_EQ(2u, streams.size());
    EXPECT_EQ(1280, streams[0].width);
    ExpectRealTimeRecording(streams, 2);
    // One frame's pixels (the whole frame scaled to 32 x 18, or a crop) as RGB bytes.
    auto picture = [&](double at, const char* filter) {
        const std::string raw = out.File("frame.rgb");
        const std::string c = "ffmpeg -v error -y -ss " + std::to_string(at) + " -i " + movie + " -frames:v 1 -vf " +
                              filter + " -f rawvideo -pix_fmt rgb24 " + raw;
        EXPECT_EQ(0, std::system(c.c_str())) << c;
        return out.ReadFile("frame.rgb");
    };
    EXPECT_NE(picture(0.4, "scale=32:18"), picture(1.4, "scale=32:18")) << "the layers do not move";
    // The title (900 x 120) sits a twentieth of the frame in from the lower left corner; its
    // light box (230, 230, 235) spans 40..700 across and 30..90 down of it.
    const std::string box = picture(1.0, "crop=2:2:434:624");
    ASSERT_EQ(12u, box.size());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(230, uint8_t(box[size_t(i)]), 12) << "channel " << i;
}

// Every shipped preset of both formats through the recording tool, read back by ffprobe: the
// codecs, the preset's picture size (Windows Media nests its tracks in streams), two seconds of
// pictures on every video stream and of sound on every audio stream, the file named for its format.
// A failed recording exits 1 with the reason.
TEST(kaOutputSessionsTest, RecordToolRecordsEveryShippedPreset) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "real-time encoding under a sanitizer cannot keep 30 frames a second";
#endif
    if (!yFileStream::Exists((std::string(CORVANE_PLUGIN_DIR) + "/movie_ffmpeg.so").c_str()) ||
        !yFileStream::Exists((std::string(CORVANE_PLUGIN_DIR) + "/asfout.so").c_str()))
        GTEST_SKIP() << "the format plug-ins are not built";
    struct Case {
        const char* preset;
        const char* file;
        const char* video_codec;   // nullptr: no video
        int width, height;
        int video_streams, audio_streams;
    } cases[] = {
        {"QuickTime NTSC 4:3 (720x480)", "recording.mov", "h264", 720, 480, 1, 1},
        {"QuickTime NTSC 16:9 (854x480)", "recording.mov", "h264", 854, 480, 1, 1},
        {"QuickTime PAL 4:3 (720x576)", "recording.mov", "h264", 720, 576, 1, 1},
        {"QuickTime PAL 16:9 (1024x576)", "recording.mov", "h264", 1024, 576, 1, 1},
        {"QuickTime HD 720 (1280x720)", "recording.mov", "h264", 1280, 720, 1, 1},
        {"QuickTime HD 1080 (1920x1080)", "recording.mov", "h264", 1920, 1080, 1, 1},
        {"QuickTime HD 720 high quality (1280x720)", "recording.mov", "h264", 1280, 720, 1, 1},
        {"QuickTime HD 1080 high quality (1920x1080)", "recording.mov", "h264", 1920, 1080, 1, 1},
        {"QuickTime Broadcast 640x360", "recording.mov", "h264", 640, 360, 1, 1},
        {"QuickTime Broadcast 1280x720", "recording.mov", "h264", 1280, 720, 1, 1},
        {"Windows Media broadcast 320x240 (350 kb/s)", "recording.wmv", "wmv2", 320, 240, 1, 1},
        {"Windows Media broadcast 640x480 (1 Mb/s)", "recording.wmv", "wmv2", 640, 480, 1, 1},
        {"Windows Media broadcast two rates (350 and 150 kb/s)", "recording.wmv", "wmv2", 320, 240, 2, 2},
        {"Windows Media broadcast audio only (96 kb/s)", "recording.wmv", nullptr, 0, 0, 0, 1},
    };
    constexpr int kSeconds = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        TestFolder folder;
        const std::string out = folder.File("made/here");   // a folder that does not exist yet
        ASSERT_EQ(0, RunRecordTool("--seconds " + std::to_string(kSeconds) + " --preset '" + c.preset + "'", out,
                                   folder.File("log.txt")))
            << folder.ReadFile("log.txt");
        const std::string file = out + "/" + c.file;
        ASSERT_TRUE(yFileStream::Exists(file.c_str())) << folder.ReadFile("log.txt");
        const auto streams = ProbeStreams(file);
        int videos = 0, audios = 0;
        for (const ProbedStream& f : streams) {
            if (f.type == "video") {
                ++videos;
                EXPECT_EQ(c.video_codec ? c.video_codec : "-", f.codec);
                if (videos == 1) {
                    EXPECT_EQ(c.width, f.width);
                    EXPECT_EQ(c.height, f.height);
                }
            } else {
                ++audios;
                EXPECT_EQ(c.video_codec && !std::strcmp(c.video_codec, "h264") ? "aac" : "wmav2", f.codec);
            }
        }
        ExpectRealTimeRecording(streams, kSeconds);
        EXPECT_EQ(c.video_streams, videos);
        EXPECT_EQ(c.audio_streams, audios);
    }
    // A preset the writer cannot take: the recording fails, says why, and exits 1.
    TestFolder folder;
    folder.WriteFile("bad.xml", "<preset_list version=\"1\"><preset name=\"Bad\" type=\"encoder\" "
                                "merge_version=\"1\"><movie format=\"No Such Format\"><track type=\"1986618479\" "
                                "fo_enabled=\"1\" fo_width=\"320\" fo_height=\"240\" fps=\"30\" /></movie></preset>"
                                "</preset_list>\n");
    const int status = RunRecordTool("--seconds 1 --preset Bad", folder.File("out"), folder.File("log.txt"),
                                     folder.File("bad.xml"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << folder.ReadFile("log.txt");
    EXPECT_NE(std::string::npos, folder.ReadFile("log.txt").find("corvane_record: ")) << folder.ReadFile("log.txt");
}

// The recording tool whose writer never gives back what it holds (the test format's streams count a
// buffer in flight for good): once its final wait for the writers runs out, it says so and exits 1
// rather than call the file and its count whole.
TEST(kaOutputSessionsTest, RecordToolTellsWhenTheWritersWereNotDrained) {
    TestFolder folder;
    const std::string plugins = folder.File("plugins");
    ASSERT_EQ(0, ::mkdir(plugins.c_str(), 0755));
    ASSERT_EQ(0, ::symlink(CORVANE_TEST_PLUGIN_DIR "/fo_g_recording.so", (plugins + "/fo_g_recording.so").c_str()));
    folder.WriteFile("held.xml",
                     "<preset_list version=\"1\"><preset name=\"Held\" type=\"encoder\" merge_version=\"1\">"
                     "<movie format=\"Recording\"><track type=\"1986618479\" fo_enabled=\"1\" timescale=\"3000\" "
                     "fo_width=\"64\" fo_height=\"36\" fps=\"30\" /></movie></preset></preset_list>\n");
    const std::string command = std::string("timeout 120 ") + CORVANE_RECORD_PATH +
                                " --seconds 1 --preset Held --plugins " + plugins + " --presets " +
                                folder.File("held.xml") + " --out " + folder.Path() + " > " + folder.File("log.txt") +
                                " 2>&1";
    const int status = std::system(command.c_str());
    const std::string log = folder.ReadFile("log.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << log;
    const std::string told = "corvane_record: the writers still held 1 samples 10 s after the run ended; " +
                             folder.File("recording.rec") + " may lack them";
    EXPECT_NE(std::string::npos, log.find(told)) << log;
    EXPECT_EQ(std::string::npos, log.find("done: ")) << log;
}

// A preset a writer refuses is told with the writer's reason, not as a bare failure: the same
// tracks through the QuickTime and the Windows Media writers.
TEST(kaOutputSessionsTest, RecordToolTellsWhyTheWriterRefusedThePreset) {
    struct Format {
        const char* plugin;
        const char* movie;   // the preset's movie record up to the video track's own attributes
        const char* middle;  // from the end of the video track to the audio track's own attributes
        const char* end;
    };
    const Format formats[] = {
        {"movie_ffmpeg.so", "<movie format=\"QuickTime\"><track type=\"1986618479\" fo_enabled=\"1\" ",
         " /><track type=\"1635083375\" fo_enabled=\"1\" codecname=\"AAC\" samplerate=\"48000\" ",
         " /></movie>"},
        {"asfout.so",
         "<movie format=\"Windows Media\" wm_video_enabled=\"1\" wm_audio_enabled=\"1\" wm_video_codec=\"Windows "
         "Media Video 8\" wm_audio_codec=\"Windows Media Audio 2\"><stream fo_enabled=\"1\"><track "
         "type=\"1986618479\" fo_enabled=\"1\" compressed=\"1\" codecname=\"Windows Media Video 8\" "
         "colourspace=\"1919377952\" wm_bit_rate=\"250000\" wm_bufferduration=\"6\" "
         "wm_video_keyframeinterval=\"8\" wm_video_smoothness=\"80\" ",
         " /><track type=\"1635083375\" fo_enabled=\"1\" compressed=\"1\" codecname=\"Windows Media Audio 2\" "
         "samplerate=\"44100\" bps=\"16\" wm_bit_rate=\"96024\" wm_bufferduration=\"6\" ",
         " /></stream></movie>"},
    };
    struct Case {
        const char* video;  // the video track's attributes
        const char* audio;  // the audio track's
        const char* told;
    };
    const Case cases[] = {
        {"fo_width=\"641\" fo_height=\"361\" fps=\"30\"", "channels=\"2\"",
         "the picture size 641x361 is not an even width and height from 2 to 8192 (-1)"},
        {"fo_width=\"0\" fo_height=\"0\" fps=\"30\"", "channels=\"2\"",
         "the picture size 0x0 is not an even width and height from 2 to 8192 (-1)"},
        {"fo_width=\"320\" fo_height=\"240\" fps=\"0\"", "channels=\"2\"",
         "the frame rate 0 is not above 0.5 and at most 240 a second (-1)"},
        {"fo_width=\"320\" fo_height=\"240\" fps=\"-30\"", "channels=\"2\"",
         "the frame rate -30 is not above 0.5 and at most 240 a second (-1)"},
        {"fo_width=\"320\" fo_height=\"240\" fps=\"nan\"", "channels=\"2\"",
         "the frame rate nan is not above 0.5 and at most 240 a second (-1)"},
        {"fo_width=\"320\" fo_height=\"240\" fps=\"1e9\"", "channels=\"2\"",
         "the frame rate 1e+09 is not above 0.5 and at most 240 a second (-1)"},
        {"fo_width=\"320\" fo_height=\"240\" fps=\"30\"", "channels=\"1000\"",
         "1000 audio channels are not 1 to 8 (-1)"},
    };
    for (const Format& f : formats)
        if (!yFileStream::Exists((std::string(CORVANE_PLUGIN_DIR) + "/" + f.plugin).c_str()))
            GTEST_SKIP() << "no " << f.plugin << " built";
    for (const Format& f : formats) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.plugin) + ": " + c.video + " " + c.audio);
            TestFolder folder;
            folder.WriteFile("bad.xml", std::string("<preset_list version=\"1\"><preset name=\"Bad\" type=\"encoder\" "
                                                    "merge_version=\"1\">") +
                                            f.movie + c.video + f.middle + c.audio + f.end +
                                            "</preset></preset_list>\n");
            const int status = RunRecordTool("--seconds 1 --preset Bad", folder.File("out"), folder.File("log.txt"),
                                             folder.File("bad.xml"));
            const std::string log = folder.ReadFile("log.txt");
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << log;
            EXPECT_NE(std::string::npos, log.find(std::string("recording with \"Bad\" failed: ") + c.told)) << log;
        }
    }
}

// The recording tool with a broadcast whose server goes away a second into the run: the failure is
// reported, the recording goes on to the end (the whole run in the file) and the tool
// exits 1 for the broadcast.
TEST(kaOutputSessionsTest, RecordToolRecordsOnWhenTheBroadcastServerGoes) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "real-time encoding under a sanitizer cannot keep 30 frames a second";
#endif
    if (!yFileStream::Exists((std::string(CORVANE_PLUGIN_DIR) + "/movie_ffmpeg.so").c_str()))
        GTEST_SKIP() << "no FFmpeg movie plug-in built";
    // A session time-out of 2 s: the first keep-alive comes a second after SETUP, and the server
    // closes the connection on it.
    bool recording = false;
    QTRTSPServer server([&](const QTRTSPRequest& request) {
        if (recording && request.method == "OPTIONS") return QTRTSPAnswer{"", true};
        if (request.method == "RECORD") recording = true;
        if (request.method != "SETUP") return QTRTSPRecordingAnswer(request);
        return QTRTSPReplyText(request, 200, "OK",
                               "Session: 5;timeout=2\r\nTransport: " + request.Header("Transport") + "\r\n");
    });
    TestFolder out;
    const int status = RunRecordTool("--seconds 4 --preset 'QuickTime Broadcast 640x360' --broadcast rtsp://127.0.0.1:" +
                                         std::to_string(server.Port()) + "/live.sdp",
                                     out.Path(), out.File("log.txt"));
    const std::string log = out.ReadFile("log.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << log;
    EXPECT_NE(std::string::npos, log.find("the broadcast to rtsp://127.0.0.1:" + std::to_string(server.Port()) +
                                          "/live.sdp failed: the server closed the connection"))
        << log;
    EXPECT_NE(std::string::npos, log.find("done: ")) << log;
    // The whole run is in the file, past the broadcast's end.
    ExpectRealTimeRecording(ProbeStreams(out.File("recording.mov")), 4);
}

// The recording tool with a broadcast whose server refuses the session while recording (and keeps
// the connection): the failure is told in the server's words, and the recording goes on.
TEST(kaOutputSessionsTest, RecordToolGivesTheServersAnswerWhenItRefusesWhileRecording) {
    if (!yFileStream::Exists((std::string(CORVANE_PLUGIN_DIR) + "/movie_ffmpeg.so").c_str()))
        GTEST_SKIP() << "no FFmpeg movie plug-in built";
    // The first keep-alive, a second after SETUP, is refused; the server keeps the connection or
    // hangs up at once.
    for (bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up ? "hangs up" : "keeps the connection");
        QTRTSPServer server(QTRTSPKeepAliveAnswering("454 Session Not Found", "5", hang_up));
        TestFolder out;
        const int status = RunRecordTool("--seconds 3 --preset 'QuickTime Broadcast 640x360' --broadcast rtsp://127.0.0.1:" +
                                             std::to_string(server.Port()) + "/live.sdp",
                                         out.Path(), out.File("log.txt"));
        const std::string log = out.ReadFile("log.txt");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << log;
        EXPECT_NE(std::string::npos, log.find("/live.sdp failed: the server answered 454 Session Not Found (-1202); "
                                              "the recording goes on"))
            << log;
        EXPECT_EQ(std::string::npos, log.find("closed the connection")) << log;
        EXPECT_NE(std::string::npos, log.find("done: ")) << log;
    }
}

// The recording tool tells why a broadcast cannot start in words, with the server's answer when
// it refused (also a refusal whose code has a meaning of its own, and one without a reason).
TEST(kaOutputSessionsTest, RecordToolTellsWhyTheBroadcastCannotStart) {
    if (!yFileStream::Exists((std::string(CORVANE_PLUGIN_DIR) + "/movie_ffmpeg.so").c_str()))
        GTEST_SKIP() << "no FFmpeg movie plug-in built";
    struct Case {
        const char* name;
        QTRTSPServer::Script script;
        const char* told;
    };
    auto refusing = [](int status, const char* reason) {
        return [=](const QTRTSPRequest& request) {
            if (request.method == "ANNOUNCE") return QTRTSPReplyText(request, status, reason);
            return QTRTSPRecordingAnswer(request);
        };
    };
    const Case cases[] = {
        {"forbidden", refusing(403, "Forbidden"),
         "cannot start: the server forbids this stream (-1110); the server answered 403 Forbidden"},
        {"forbidden without a reason", refusing(403, ""),
         "cannot start: the server forbids this stream (-1110); the server answered 403\n"},
        {"unauthorized", refusing(401, "Unauthorized"), "cannot start: "},
        {"bandwidth", refusing(453, "Not Enough Bandwidth"),
         "cannot start: the server refused the stream (-1108); the server answered 453 Not Enough Bandwidth"},
        {"UDP answer to interleaved",
         [](const QTRTSPRequest& request) {
             if (request.method != "SETUP") return QTRTSPRecordingAnswer(request);
             return QTRTSPReplyText(request, 200, "OK", "Session: 1\r\nTransport: RTP/AVP;unicast;server_port=4000-4001\r\n");
         },
         "cannot start: the server's answer or a setting of the output is not understood (-1107)\n"},
    };
    for (const Case& c : cases) {
        QTRTSPServer server(c.script);
        TestFolder out;
        const int status = RunRecordTool("--seconds 1 --preset 'QuickTime Broadcast 640x360' --broadcast rtsp://127.0.0.1:" +
                                             std::to_string(server.Port()) + "/live.sdp",
                                         out.Path(), out.File("log.txt"));
        const std::string log = out.ReadFile("log.txt");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name << "\n" << log;
        EXPECT_NE(std::string::npos, log.find(c.told)) << c.name << "\n" << log;
        // Nothing was recorded: no file is left, not even an empty one.
        EXPECT_FALSE(yFileStream::Exists(out.File("recording.mov").c_str())) << c.name;
    }
}

}  // namespace

// With the real "QuickTime" plug-in: the announced streams of an outputs list become a reference
// movie, one alternate per announced output (enabled or not) with its preset's rate.
TEST(kaOutputSessionsTest, PublishAnnouncedStreamsWritesAReferenceMovie) {
    TreePlugins plugins;
    if (!plugins.quicktime) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
    kaExportPresetTable* table = kaExportPresetTable::Default();
    for (auto [name, quality] : {std::pair{"QT Publish Low", 1}, std::pair{"QT Publish High", 3}}) {
        yString format;
        if (table->FormatOfPreset(name, format) == 0) continue;
        yRecord settings("movie");
        settings.SetCString("format", "QuickTime");
        auto* video = new foMediaRecord(kfoVideo);
        video->SetWidth(640);
        video->SetHeight(360);
        video->SetFPS(30);
        video->SetQuality(quality);
        video->SetEnabled(true);
        settings.AddChild(video);
        ASSERT_EQ(0, table->AddPreset(name, &settings, nullptr));
    }
    yRecord outputs("outputs");
    auto announce = [&](const char* url, const char* location, const char* preset, bool enabled, int32_t transport) {
        yRecord* r = NewOutput(fo_output_streaming, url, preset, enabled);
        foOutputAccessor a(r);
        a.SetStreamingTransport(transport);
        a.SetLocationOnServer(location);
        outputs.AddChild(r);
    };
    announce("rtsp://127.0.0.1:8554/", "/low.sdp", "QT Publish Low", true, fo_transport_rtsp_announce);
    announce("127.0.0.1:8554", "high.sdp", "QT Publish High", false, fo_transport_rtsp_announce_2);
    announce("127.0.0.1", "", "QT Publish Low", true, fo_transport_sdp_unicast);
    outputs.AddChild(NewOutput(fo_output_archive, "/tmp/x.mov", "QT Publish Low"));
    TestFolder folder;
    const std::string path = folder.File("reference.mov");
    PublishAnnouncedStreams(&outputs, path.c_str());
    const std::string data = folder.ReadFile("reference.mov");
    std::vector<QTReferenceStream> streams;
    ASSERT_EQ(0, QTReferenceMovie::Read(reinterpret_cast<const uint8_t*>(data.data()), data.size(), streams));
    ASSERT_EQ(2u, streams.size());
    EXPECT_EQ("rtsp://127.0.0.1:8554/low.sdp", streams[0].url);
    EXPECT_EQ(1'500'000, streams[0].bit_rate);
    EXPECT_EQ("rtsp://127.0.0.1:8554/high.sdp", streams[1].url);
    EXPECT_EQ(8'000'000, streams[1].bit_rate);
    // Nothing announced: nothing written.
    yRecord none("outputs");
    none.AddChild(NewOutput(fo_output_archive, "/tmp/x.mov", "QT Publish Low"));
    PublishAnnouncedStreams(&none, folder.File("none.mov").c_str());
    EXPECT_FALSE(yFileStream::Exists(folder.File("none.mov").c_str()));
}

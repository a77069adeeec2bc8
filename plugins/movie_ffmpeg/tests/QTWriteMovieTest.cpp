#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QTRTSPServer.h"
#include "QTTestMedia.h"
#include "ScopedFileSizeLimit.h"

namespace {

class QTWriteMovieTest : public ::testing::Test {
protected:
    // Every frame of the movie decodes, in ffprobe and in our reader, with numbers 0, 1, 2, ...
    void ExpectEveryFrame(const std::string& path, int at_least) {
        int probed = std::atoi(Probe(path, "v:0", "stream=nb_read_frames", true).c_str());
        EXPECT_GE(probed, at_least);
        ReadTrack read = OpenForReading(path);
        ASSERT_TRUE(read.stream);
        std::vector<uint8_t> buffer;
        int n = 0;
        for (int got; (got = FrameNumber(read.stream.get(), buffer)) >= 0; ++n) ASSERT_EQ(got, n);
        EXPECT_EQ(n, probed);
    }

    // Starts qtmovie_tool record; its stdout is read through *out_fd, its stderr (when err_fd is
    // given) through *err_fd.
    pid_t StartRecorder(const std::vector<std::string>& args, int* out_fd, int* err_fd = nullptr) {
        int fds[2], errs[2] = {-1, -1};
        if (pipe(fds) != 0) return -1;
        if (err_fd && pipe(errs) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            if (err_fd) {
                dup2(errs[1], 2);
                close(errs[0]);
                close(errs[1]);
            }
            std::vector<char*> argv = {const_cast<char*>(QT_TOOL_PATH), const_cast<char*>("record")};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(QT_TOOL_PATH, argv.data());
            _exit(127);
        }
        close(fds[1]);
        *out_fd = fds[0];
        if (err_fd) {
            close(errs[1]);
            *err_fd = errs[0];
        }
        return pid;
    }

    static std::string ReadLine(int fd) {
        std::string line;
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    TestFolder folder_;
};

yRecord* Track(int32_t type, int width = 320, int height = 240, float fps = 30) {
    foMediaRecord media(type);
    media.SetEnabled(true);
    if (type == kfoVideo) {
        media.SetWidth(width);
        media.SetHeight(height);
        media.SetFPS(fps);
    }
    return new yRecord(media);
}

}  // namespace

TEST_F(QTWriteMovieTest, Records150FramesAndFiveSecondsOfAudio) {
    std::string path = folder_.File("clip.mov");
    ASSERT_EQ(RecordWithWriter(path, 320, 240, 30, 150, 5.0), 0);
    EXPECT_EQ(Probe(path, "v:0", "stream=nb_read_frames", true), "150");
    EXPECT_EQ(Probe(path, "v:0", "stream=codec_name"), "h264");
    // The video track's timescale is frames per second x 100.
    EXPECT_EQ(Probe(path, "v:0", "stream=time_base"), "1/3000");
    EXPECT_EQ(Probe(path, "a:0", "stream=codec_name"), "aac");
    EXPECT_NEAR(std::atof(Probe(path, "a:0", "stream=duration").c_str()), 5.0, 0.05);
    // Fragmented: a movie fragment per second after an empty movie header.
    const std::string bytes = folder_.ReadFile("clip.mov");
    EXPECT_LT(bytes.find("moov"), bytes.find("moof"));
    size_t fragments = 0;
    for (size_t at = bytes.find("moof"); at != std::string::npos; at = bytes.find("moof", at + 4)) ++fragments;
    EXPECT_GE(fragments, 5u);
    ExpectEveryFrame(path, 150);
}

TEST_F(QTWriteMovieTest, KilledRecorderLeavesEveryFinishedFragmentPlayable) {
    std::string path = folder_.File("killed.mov");
    int out = -1;
    pid_t pid = StartRecorder({"--seconds", "60", "--realtime", "--width", "320", "--height", "240", path}, &out);
    ASSERT_GT(pid, 0);
    std::string line;
    while ((line = ReadLine(out)) != "fragment 2" && !line.empty()) {
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out);
    ASSERT_EQ(line, "fragment 2");
    ASSERT_TRUE(WIFSIGNALED(status));
    ExpectEveryFrame(path, 60);
}

TEST_F(QTWriteMovieTest, FullDiskFailsTheRecordingAndKeepsItsFragments) {
    std::string path = folder_.File("limited.mov");
    int out = -1, err = -1;
    pid_t pid = StartRecorder({"--seconds", "20", "--width", "320", "--height", "240", "--file-size-limit", "150000",
                               path},
                              &out, &err);
    ASSERT_GT(pid, 0);
    std::string line, last;
    while (!(line = ReadLine(out)).empty()) last = line;
    std::string told;
    while (!(line = ReadLine(err)).empty()) told += line + "\n";
    int status = 0;
    waitpid(pid, &status, 0);
    close(out);
    close(err);
    EXPECT_EQ(last, "finish -1");
    // Why, in the system's words, not the bare code.
    EXPECT_NE(told.find("the recording of " + path + " ended in "), std::string::npos) << told;
    EXPECT_NE(told.find(std::string(": ") + std::strerror(EFBIG)), std::string::npos) << told;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    ExpectEveryFrame(path, 1);
}

TEST_F(QTWriteMovieTest, FailedWriteIsTheAnswerOfTheNextSampleAndOfFinishing) {
    // A file size limit for this process while it records; SIGXFSZ ignored so the write fails.
    ScopedFileSizeLimit limit(25000);
    ASSERT_TRUE(limit.Applied(25000));

    std::string path = folder_.File("full.mov");
    QTWriteMovie* movie = new QTWriteMovie();
    yRecord settings, destination;
    QTRecordingTracks(settings, 320, 240, 30, false);
    destination.AddChild(QTFileOutput(path));
    long result = movie->CreateStreams(settings);
    if (result == 0) result = movie->BeginWritingFromDestination(destination, nullptr, nullptr);
    if (result == 0) result = movie->BeginWriting(nullptr);
    foStream* stream = nullptr;
    movie->GetWriteStreamForType(kfoVideo, &stream);
    std::vector<uint8_t> frame(320 * 240 * 4);
    long write = 0;
    int n = 0;
    for (; result == 0 && n < 3000 && write == 0; ++n) {
        QTDrawFrameNumber(frame.data(), 320, 240, 320 * 4, n);
        write = QTWriteWaiting(stream, frame.data(), static_cast<int32_t>(frame.size()), n * 100);
    }
    long finish = movie->FinishWriting();
    long failure = movie->Failure();
    if (stream) stream->Release();
    movie->Release();
    limit.Restore();

    ASSERT_EQ(result, 0);
    EXPECT_EQ(write, -1) << "after " << n << " frames";
    EXPECT_EQ(failure, -1);
    EXPECT_EQ(finish, -1);
    EXPECT_LE(folder_.ReadFile("full.mov").size(), 25000u);
    ExpectEveryFrame(path, 30);
}

// What ends a file is told in words (the failure key the alert shows, also in the info record and
// the stop's result record), the file keeps the fragments written before, and a file that holds no
// fragment is not left behind.
TEST_F(QTWriteMovieTest, FileFailuresAreToldInWordsAndLeaveNoFileWithoutAFrame) {
    struct Case {
        const char* name;
        rlim_t size_limit;      // RLIMIT_FSIZE while it records; 0: none
        int remove_after;       // frames written before the folder is removed; -1: never
        bool stop_with_update;  // stopped through UpdateOutput (remove), as a session stops it
        const char* key;
        bool file_kept;
    };
    const Case cases[] = {
        {"size limit after some fragments", 60000, -1, false, "output_file_size_limit", true},
        {"size limit before the first fragment", 2000, -1, false, "output_file_size_limit", false},
        {"folder removed while writing", 0, 45, false, "output_file_removed", false},
        {"folder removed just before the stop", 0, 40, true, "output_file_removed", false},
        {"folder removed before any frame, stopped", 0, 0, true, "output_file_removed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = folder_.File(std::string("take ") + std::to_string(&c - cases));
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string path = folder + "/take.mov";
        // SIGXFSZ ignored so that the write fails; both restored before any expectation.
        ScopedFileSizeLimit limit(c.size_limit);
        ASSERT_TRUE(limit.Applied(c.size_limit));
        QTWriteMovie* movie = new QTWriteMovie();
        yRecord settings, destination;
        QTRecordingTracks(settings, 320, 240, 30, false);
        destination.AddChild(QTFileOutput(path));
        long result = movie->CreateStreams(settings);
        if (result == 0) result = movie->BeginWritingFromDestination(destination, nullptr, nullptr);
        const long begun = result == 0 ? movie->BeginWriting(nullptr) : result;
        foStream* stream = nullptr;
        movie->GetWriteStreamForType(kfoVideo, &stream);
        std::vector<uint8_t> frame(320 * 240 * 4);
        // Whoever sees the failure finds its words (the session's error thread reads them so).
        std::atomic<bool> writing{true};
        std::string first_seen_key;
        std::thread watcher([&] {
            for (;;) {
                const bool last = !writing.load();
                if (movie->Failure() != 0) {
                    first_seen_key = movie->FailureKey();
                    return;
                }
                if (last) return;
                std::this_thread::yield();
            }
        });
        long write = 0;
        int n = 0, failed_at = -1;
        const int frames = c.stop_with_update ? c.remove_after : 3000;
        for (; begun == 0 && stream && n < frames && write == 0; ++n) {
            if (n == c.remove_after) std::filesystem::remove_all(folder);
            QTDrawFrameNumber(frame.data(), 320, 240, 320 * 4, n);
            write = QTWriteWaiting(stream, frame.data(), static_cast<int32_t>(frame.size()), n * 100);
            if (write != 0) failed_at = n;
        }
        yRecord stopped;
        long finish;
        if (c.stop_with_update) {
            std::filesystem::remove_all(folder);
            foOutputAccessor output(destination.Child(0));
            finish = movie->UpdateOutput(output, nullptr, &stopped, fo_output_update_remove);
        } else {
            finish = movie->FinishWriting();
        }
        writing = false;
        watcher.join();
        yRecord info;
        movie->GetInfoRecord(info);
        const std::string key = movie->FailureKey();
        if (stream) stream->Release();
        movie->Release();
        limit.Restore();

        ASSERT_EQ(result, 0);
        EXPECT_EQ(finish, -1);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(first_seen_key, c.key) << "the failure was seen before its words";
        EXPECT_STREQ(info.AsCString("output:failure", ""), c.key);
        if (c.remove_after >= 0 && !c.stop_with_update) {
            // Told within a fragment or two of the removal, not at the stop.
            EXPECT_GE(failed_at, c.remove_after);
            EXPECT_LE(failed_at, c.remove_after + 90);
        }
        if (c.stop_with_update) {
            EXPECT_STREQ(stopped.AsCString("output:failure", ""), c.key);
            EXPECT_STREQ(stopped.AsCString("destination", ""), path.c_str());
        }
        EXPECT_EQ(std::filesystem::exists(path), c.file_kept);
        if (c.file_kept) {
            EXPECT_LE(std::filesystem::file_size(path), c.size_limit);
            ExpectEveryFrame(path, 30);
        }
    }
}

// Recording and broadcasting in one movie, the file's folder or the file itself renamed, the
// folder removed, or the file at the size limit, while it records: only the file ends, and the
// broadcast goes on (its server keeps receiving, every write answers 0 once the file's output is
// closed). A file still in a folder is whole where it is now (ffprobe and our reader read every
// frame) and the words name that place; one that no folder holds any more is told as lost.
TEST_F(QTWriteMovieTest, AFileMovedOrRemovedBesideABroadcastEndsAloneAndSaysWhereItIs) {
    struct Case {
        const char* name;
        const char* moved_to;  // the file's path now, under the test's folder; null: removed
        const char* key;
        bool size_limit;  // instead: RLIMIT_FSIZE just above the file's size (SIGXFSZ ignored)
    };
    const Case cases[] = {
        {"folder renamed", "renamed/take.mov", "output_file_moved", false},
        {"file renamed in its folder", "takes/other.mov", "output_file_moved", false},
        {"folder removed", nullptr, "output_file_removed", false},
        {"size limit", nullptr, "output_file_size_limit", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const std::string takes = folder.File("takes"), path = takes + "/take.mov";
        ASSERT_EQ(::mkdir(takes.c_str(), 0755), 0);
        QTRTSPServer server(QTRTSPRecordingAnswer);
        QTWriteMovie* movie = new QTWriteMovie();
        yRecord settings, destination;
        QTRecordingTracks(settings, 160, 90, 30, true);
        destination.AddChild(QTFileOutput(path));
        destination.AddChild(QTStreamOutput(1, "127.0.0.1:" + std::to_string(server.Port()), "live.sdp"));
        long result = movie->CreateStreams(settings);
        if (result == 0) result = movie->BeginWritingFromDestination(destination, nullptr, nullptr);
        if (result == 0) result = movie->BeginWriting(nullptr);
        foStream *video = nullptr, *audio = nullptr;
        movie->GetWriteStreamForType(kfoVideo, &video);
        movie->GetWriteStreamForType(kfoAudio, &audio);
        QTFeedResult before, told, after;
        long closed = 0, finish = 0, failure = 0;
        size_t received_at_close = 0;
        rlim_t size_cap = 0;
        std::string key, moved_to;
        yRecord stopped;
        if (result == 0 && video && audio) {
            before = QTFeed(video, audio, 160, 90, 30, 0, 45, false, false);
            std::unique_ptr<ScopedFileSizeLimit> limit;
            if (c.size_limit) {
                size_cap = rlim_t(std::filesystem::file_size(path)) + 1000;
                limit = std::make_unique<ScopedFileSizeLimit>(size_cap);
                EXPECT_TRUE(limit->Applied(size_cap));
            } else if (c.moved_to) {
                const std::string now = folder.File(c.moved_to);
                if (now.compare(0, takes.size() + 1, takes + "/") == 0)
                    EXPECT_EQ(std::rename(path.c_str(), now.c_str()), 0);
                else
                    EXPECT_EQ(std::rename(takes.c_str(), folder.File("renamed").c_str()), 0);
            } else {
                std::filesystem::remove_all(takes);
            }
            // Told within a fragment or two (at most 5 s of media).
            int frame = 45;
            for (; frame < 195 && told.first_error == 0; ++frame) told = QTFeed(video, audio, 160, 90, 30, frame, 1, false, true);
            limit.reset();
            failure = movie->Failure();
            key = movie->FailureKey();
            moved_to = movie->MovedTo();
            // The session closes the file's output; the broadcast is left as it is.
            received_at_close = server.FrameBytes();
            foOutputAccessor file(destination.Child(0));
            closed = movie->UpdateOutput(file, nullptr, &stopped, fo_output_update_remove);
            after = QTFeed(video, audio, 160, 90, 30, frame, 60, false, false);
            finish = movie->FinishWriting();
        }
        const size_t received = server.FrameBytes();
        if (video) video->Release();
        if (audio) audio->Release();
        movie->Release();

        ASSERT_EQ(result, 0);
        EXPECT_EQ(before.first_error, 0);
        EXPECT_EQ(told.first_error, -36) << "the file's failure is the writes' answer";
        EXPECT_EQ(failure, 0) << "the recording's movie goes on for the broadcast";
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(closed, -1);
        EXPECT_STREQ(stopped.AsCString("output:failure", ""), c.key);
        EXPECT_STREQ(stopped.AsCString("destination", ""), path.c_str());
        EXPECT_EQ(after.first_error, 0) << "the broadcast writes on once the file's output is closed";
        EXPECT_EQ(finish, 0);
        EXPECT_GT(received, received_at_close) << "the broadcast's server received nothing after the file ended";
        if (c.moved_to) {
            const std::string now = folder.File(c.moved_to);
            EXPECT_EQ(moved_to, now);
            EXPECT_STREQ(stopped.AsCString("output:moved_to", ""), now.c_str());
            EXPECT_FALSE(std::filesystem::exists(path));
            ExpectEveryFrame(now, 30);
        } else {
            EXPECT_EQ(moved_to, "");
            EXPECT_FALSE(stopped.ExistsName("output:moved_to"));
        }
        if (c.size_limit) {
            EXPECT_LE(std::filesystem::file_size(path), size_cap);
            ExpectEveryFrame(path, 30);
        }
    }
}

// A disk without room for a recording's first seconds refuses the start in words and makes no file.
TEST_F(QTWriteMovieTest, StartOnAFullDiskIsRefusedInWordsWithoutAFile) {
    const int64_t room = QTWriteMovie::StartRoom();
    EXPECT_EQ(room, kQTStartRoom);
    struct statvfs disk;
    ASSERT_EQ(statvfs(folder_.Path().c_str(), &disk), 0);
    // More than the disk has free: the disk is "full" for the writer.
    QTWriteMovie::SetStartRoom(int64_t(disk.f_bavail) * int64_t(disk.f_frsize) + (int64_t(1) << 40));
    const std::string path = folder_.File("full.mov");
    QTWriteMovie* movie = new QTWriteMovie();
    yRecord settings, result;
    QTRecordingTracks(settings, 320, 240, 30, false);
    ASSERT_EQ(movie->CreateStreams(settings), 0);
    yRecord* record = QTFileOutput(path);
    foOutputAccessor access(record);
    const long opened = movie->OpenOutput(access, nullptr, &result);
    QTWriteMovie::SetStartRoom(room);
    delete record;
    movie->Release();
    EXPECT_EQ(opened, -36);
    EXPECT_STREQ(result.AsCString("output:failure", ""), "output_disk_full");
    EXPECT_STREQ(result.AsCString("destination", ""), path.c_str());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(QTWriteMovieTest, FullQueueDropsCountsAndNeverFails) {
    std::string path = folder_.File("drops.mov");
    QTWriteMovie* movie = new QTWriteMovie();
    yRecord settings;
    settings.AddChild(Track(kfoVideo, 960, 540));
    ASSERT_EQ(movie->CreateStreams(settings), 0);
    yRecord destination;
    destination.AddChild(QTFileOutput(path));
    ASSERT_EQ(movie->BeginWritingFromDestination(destination, nullptr, nullptr), 0);
    ASSERT_EQ(movie->BeginWriting(nullptr), 0);
    foStream* stream = nullptr;
    ASSERT_EQ(movie->GetWriteStreamForType(kfoVideo, &stream), 0);
    std::vector<uint8_t> frame(960 * 540 * 4);
    const int sent = 60;
    for (int n = 0; n < sent; ++n) {
        QTDrawFrameNumber(frame.data(), 960, 540, 960 * 4, n);
        ASSERT_EQ(stream->WriteSample(frame.data(), static_cast<int32_t>(frame.size()), n * 100, 1, 100), 0);
    }
    EXPECT_EQ(stream->WriteSample(frame.data(), 100, sent * 100, 1, 100), -22);  // short of a frame
    EXPECT_EQ(movie->FinishWriting(), 0);
    fo_perf_stats stats;
    ASSERT_EQ(stream->GetLastStatistics(stats), 0);
    EXPECT_EQ(stats.samples_written + stats.samples_dropped, sent);
    EXPECT_EQ(std::atoi(Probe(path, "v:0", "stream=nb_read_frames", true).c_str()), stats.samples_written);
    fo_output_statistics output;
    ASSERT_EQ(stream->GetOutputStatistics(output), 0);
    EXPECT_GT(output.bytes_written, 0);
    EXPECT_EQ(stream->WriteSample(frame.data(), static_cast<int32_t>(frame.size()), 1'000'000, 1, 100), -1);
    stream->Release();
    movie->Release();
}

// A file opened while the encoders run (a recording started during a broadcast) begins with the
// first picture after it opened, a key frame asked for it, not at the next of the one-second grid;
// the file is whole from there.
TEST_F(QTWriteMovieTest, FileOpenedWhileWritingBeginsAtTheNextPicture) {
    QTWriteMovie* movie = new QTWriteMovie();
    yRecord settings;
    QTRecordingTracks(settings, 320, 240, 30, true);
    ASSERT_EQ(movie->CreateStreams(settings), 0);
    foStream* video = nullptr;
    foStream* audio = nullptr;
    ASSERT_EQ(movie->GetWriteStreamForType(kfoVideo, &video), 0);
    ASSERT_EQ(movie->GetWriteStreamForType(kfoAudio, &audio), 0);
    ASSERT_EQ(movie->BeginWriting(nullptr), 0);   // encodes, for no output yet
    EXPECT_EQ(QTFeed(video, audio, 320, 240, 30, 0, 10, false, true).first_error, 0);
    // Every picture handed over is encoded before the file opens.
    for (int i = 0; i < 5000; ++i) {
        long held = 0;
        video->GetInFlightWriteBufferCount(&held, nullptr);
        if (held == 0) break;
        usleep(1000);
    }
    yRecord* output = QTFileOutput(folder_.File("joined.mov"));
    foOutputAccessor access(output);
    ASSERT_EQ(movie->UpdateOutput(access, nullptr, nullptr, 1), 0);
    delete output;
    EXPECT_EQ(QTFeed(video, audio, 320, 240, 30, 10, 50, false, true).first_error, 0);
    EXPECT_EQ(movie->FinishWriting(), 0);
    ReadTrack read = OpenForReading(folder_.File("joined.mov"));
    ASSERT_TRUE(read.stream);
    std::vector<uint8_t> buffer;
    int n = 0;
    for (int got; (got = FrameNumber(read.stream.get(), buffer)) >= 0; ++n) ASSERT_EQ(got, 10 + n);
    EXPECT_EQ(n, 50);
    video->Release();
    audio->Release();
    movie->Release();
}

TEST_F(QTWriteMovieTest, RefusesWhatItCannotWrite) {
    QTWriteMovie* movie = new QTWriteMovie();
    foStream* stream = nullptr;
    struct Refused {
        const char* name;
        foMediaRecord format;
    };
    foMediaRecord odd(kfoVideo), wmv(kfoVideo), slow(kfoVideo), mp3(kfoAudio), text('text');
    odd.SetWidth(321), odd.SetHeight(240), odd.SetFPS(30);
    wmv.SetWidth(320), wmv.SetHeight(240), wmv.SetFPS(30), wmv.SetCodecName("WMV3");
    slow.SetWidth(320), slow.SetHeight(240);
    mp3.SetCodecName("MP3");
    for (const foMediaRecord* format : {&odd, &wmv, &slow, &mp3, &text}) {
        EXPECT_EQ(movie->CreateWriteStream(*format, &stream), -1);
        EXPECT_EQ(stream, nullptr);
    }
    // File outputs: plain paths only; a path that cannot be made a file is "cannot create".
    const std::pair<std::string, long> urls[] = {
        {"http://127.0.0.1/x.mov", -1}, {"file:///tmp/x.mov", -1}, {"", -1}, {folder_.Path(), -1001}};
    for (const auto& [url, code] : urls) {
        yRecord* record = QTFileOutput(url);
        foOutputAccessor access(record);
        EXPECT_EQ(movie->OpenOutput(access, nullptr, nullptr), code) << url;
        delete record;
    }
    yRecord* record = QTFileOutput(folder_.File("s.mov"));
    foOutputAccessor access(record);
    access.SetOutputType(2);
    // A streaming output without a transport is a setting error, reported before anything opens.
    EXPECT_EQ(movie->OpenOutput(access, nullptr, nullptr), -1107);
    delete record;
    // No output: nothing to begin.
    EXPECT_EQ(movie->BeginWriting(nullptr), -1);
    EXPECT_EQ(movie->FinishWriting(), -1);
    movie->Release();
}

TEST_F(QTWriteMovieTest, NumbersTakenFileNamesAndGivesTheDefaultDestination) {
    folder_.WriteFile("MyStream.mov", "mine");
    QTWriteMovie* movie = new QTWriteMovie();
    yRecord* record = QTFileOutput(folder_.File("MyStream.mov"), true);
    foOutputAccessor access(record);
    ASSERT_EQ(movie->OpenOutput(access, nullptr, nullptr), 0);
    EXPECT_EQ(movie->Path(), folder_.File("MyStream 1.mov"));
    EXPECT_EQ(folder_.ReadFile("MyStream.mov"), "mine");
    delete record;

    void* out = nullptr;
    ASSERT_EQ(movie->QueryInterface("foXIExportGUI", &out), 0);
    auto* gui = static_cast<foXIExportGUI*>(out);
    EXPECT_FALSE(gui->HasDestinationPanel());
    // A new account: its movie folder is made when the default destination names it.
    const std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", folder_.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
    folder_.WriteFile("user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
    yRecord output;
    ASSERT_EQ(gui->SetDefaultOutput(output, 1), 0);
    foOutputAccessor defaults(&output);
    EXPECT_TRUE(defaults.OutputEnabled());
    EXPECT_EQ(defaults.OutputType(), 1);
    EXPECT_TRUE(defaults.AutoIncrementFileName());
    EXPECT_EQ(std::string(defaults.URL()), folder_.Path() + "/Films/MyStream.mov");
    EXPECT_TRUE(std::filesystem::is_directory(folder_.Path() + "/Films"));
    unlink(folder_.File("user-dirs.dirs").c_str());
    ASSERT_EQ(gui->SetDefaultOutput(output, 1), 0);
    EXPECT_EQ(std::string(defaults.URL()), folder_.Path() + "/Videos/MyStream.mov");
    EXPECT_TRUE(std::filesystem::is_directory(folder_.Path() + "/Videos"));
    // A document that names the movie folder of an account that has none yet records there.
    std::filesystem::remove_all(folder_.Path() + "/Videos");
    {
        QTWriteMovie* later = new QTWriteMovie();
        yRecord* named = QTFileOutput(folder_.Path() + "/Videos/MyStream.mov", true);
        foOutputAccessor named_access(named);
        EXPECT_EQ(later->OpenOutput(named_access, nullptr, nullptr), 0);
        EXPECT_EQ(later->Path(), folder_.Path() + "/Videos/MyStream.mov");
        delete named;
        later->Release();
    }
    // A file that cannot be made is the output's "cannot create" error, not a bare failure.
    {
        QTWriteMovie* other_movie = new QTWriteMovie();
        yRecord* missing = QTFileOutput(folder_.File("no such folder/clip.mov"));
        foOutputAccessor missing_access(missing);
        EXPECT_EQ(other_movie->OpenOutput(missing_access, nullptr, nullptr), -1001);
        delete missing;
        other_movie->Release();
    }
    setenv("HOME", saved_home.c_str(), 1);
    // Broadcasts default to an announce over TCP to this machine.
    yRecord streaming;
    ASSERT_EQ(gui->SetDefaultOutput(streaming, 2), 0);
    foOutputAccessor broadcast(&streaming);
    EXPECT_TRUE(broadcast.OutputEnabled());
    EXPECT_EQ(broadcast.OutputType(), 2);
    EXPECT_EQ(broadcast.StreamingTransport(), 1);
    EXPECT_STREQ(broadcast.URL(), "127.0.0.1");
    EXPECT_STREQ(broadcast.LocationOnServer(), "corvane.sdp");
    EXPECT_EQ(broadcast.MilliTimeout(), 10000);
    yRecord other;
    EXPECT_EQ(gui->SetDefaultOutput(other, 5), -1);
    gui->Release();
    unsetenv("XDG_CONFIG_HOME");
    movie->Release();
}

namespace {

// A white disc centred on black, its diameter most of the frame's height.
void DrawDisc(std::vector<uint8_t>& bgra, int width, int height) {
    bgra.assign(static_cast<size_t>(width) * height * 4, 0);
    const double cx = width / 2.0, cy = height / 2.0, r = height * 0.4;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            p[0] = p[1] = p[2] = dx * dx + dy * dy <= r * r ? 255 : 0;
            p[3] = 255;
        }
}

// Records a few frames of the picture at the track's size; the first frame as ffmpeg reads it, in grey.
std::string RecordFitted(const std::string& path, const std::vector<uint8_t>& picture, int in_w, int in_h, int out_w,
                         int out_h) {
    QTWriteMovie* movie = new QTWriteMovie();
    yRecord settings;
    QTRecordingTracks(settings, out_w, out_h, 30, false);
    yRecord destination;
    destination.AddChild(QTFileOutput(path));
    long result = movie->CreateStreams(settings);
    if (result == 0) result = movie->BeginWritingFromDestination(destination, nullptr, nullptr);
    foStream* video = nullptr;
    movie->GetWriteStreamForType(kfoVideo, &video);
    foMediaRecord input(kfoVideo);
    input.SetWidth(in_w);
    input.SetHeight(in_h);
    input.SetColourSpace('rgb ');
    input.SetBytesPerRow(in_w * 4);
    if (result == 0 && video) result = video->SetFormat(input);
    if (result == 0) result = movie->BeginWriting(nullptr);
    for (int n = 0; n < 1 && result == 0 && video; ++n)
        result = QTWriteWaiting(video, picture.data(), static_cast<int32_t>(picture.size()), n * video->Timescale() / 30);
    if (video) video->Release();
    const long finish = movie->FinishWriting();
    movie->Release();
    if (result != 0 || finish != 0) return "";
    std::string grey;
    RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                "gray", "-"},
               &grey);
    return grey;
}

}  // namespace

// Every program size into every preset size: the picture is fitted whole, never stretched, so
// a circle stays a circle.
TEST_F(QTWriteMovieTest, FitsAPictureOfAnotherShapeWithoutStretchingIt) {
    struct Size {
        int w, h;
    };
    const Size programs[] = {{720, 480}, {854, 480}, {720, 576}, {1024, 576}, {1920, 1080}};
    // The shipped presets' shapes: 3:2, 5:4 and 16:9, larger and smaller than the program.
    const Size presets[] = {{720, 480}, {720, 576}, {1280, 720}, {640, 360}};
    std::vector<uint8_t> picture;
    for (const Size& in : programs) {
        DrawDisc(picture, in.w, in.h);
        for (const Size& out : presets) {
            SCOPED_TRACE(std::to_string(in.w) + "x" + std::to_string(in.h) + " into " + std::to_string(out.w) + "x" +
                         std::to_string(out.h));
            const std::string grey = RecordFitted(folder_.File("disc.mov"), picture, in.w, in.h, out.w, out.h);
            ASSERT_EQ(grey.size(), static_cast<size_t>(out.w) * out.h);
            int left = out.w, right = -1, top = out.h, bottom = -1;
            for (int y = 0; y < out.h; ++y)
                for (int x = 0; x < out.w; ++x)
                    if (static_cast<uint8_t>(grey[static_cast<size_t>(y) * out.w + x]) > 128) {
                        left = std::min(left, x), right = std::max(right, x);
                        top = std::min(top, y), bottom = std::max(bottom, y);
                    }
            ASSERT_GE(right, left);
            ASSERT_GE(bottom, top);
            const double across = right - left + 1, down = bottom - top + 1;
            EXPECT_NEAR(across / down, 1.0, 0.03);
            // Fitted, not shrunk: the disc keeps its share of the frame's short side.
            EXPECT_NEAR(down / out.h, 0.8 * std::min(1.0, (double(out.w) / out.h) / (double(in.w) / in.h)), 0.03);
            unlink(folder_.File("disc.mov").c_str());
        }
    }
}

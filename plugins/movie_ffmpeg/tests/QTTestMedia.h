// Test media: numbered frames (QTTestKit.h) encoded by the ffmpeg program or by our own writer, and
// the ffprobe / ffmpeg programs as outside readers. Programs run directly (no shell).
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "QTTestKit.h"
#include "QTReadMovie.h"
#include "QTWriteMovie.h"
#include "TestFolder.h"
#include "foMediaRecord.h"
#include "foOutputAccessor.h"

extern char** environ;

// Runs a program with arguments; its exit status (-1 when it could not run). stdout goes to out.
inline int RunProgram(const std::vector<std::string>& args, std::string* out = nullptr) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Raw BGRA frames 0..count-1 of the pattern, for ffmpeg's rawvideo input.
inline std::string WriteRawFrames(const TestFolder& folder, int width, int height, int count, uint8_t alpha = 255) {
    std::string frames;
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    for (int n = 0; n < count; ++n) {
        QTDrawFrameNumber(frame.data(), width, height, width * 4, n, alpha);
        frames.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    }
    folder.WriteFile("frames.bgra", frames);
    return folder.File("frames.bgra");
}

// ffmpeg with the raw frames as input 0 (when width > 0) and then extra arguments; the output path.
inline std::string FFmpegFixture(const TestFolder& folder, const std::string& name, int width, int height, double fps,
                                 int frames, const std::vector<std::string>& extra, uint8_t alpha = 255) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    if (width > 0) {
        std::string raw = WriteRawFrames(folder, width, height, frames, alpha);
        char size[32], rate[32];
        std::snprintf(size, sizeof size, "%dx%d", width, height);
        std::snprintf(rate, sizeof rate, "%g", fps);
        args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "bgra", "-s", size, "-r", rate, "-i", raw});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(folder.File(name));
    return RunProgram(args) == 0 ? folder.File(name) : std::string();
}

// ffprobe's value of one entry ("stream=nb_read_frames") of one stream ("v:0"); empty when none.
inline std::string Probe(const std::string& path, const std::string& stream, const std::string& entry,
                         bool count_frames = false) {
    std::vector<std::string> args = {"ffprobe", "-v", "error", "-select_streams", stream};
    if (count_frames) args.push_back("-count_frames");
    args.insert(args.end(), {"-show_entries", entry, "-of", "default=noprint_wrappers=1:nokey=1", path});
    std::string out;
    if (RunProgram(args, &out) != 0) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A recording of our own writer: numbered frames at fps and a 1 kHz tone, every sample written
// (waiting for room rather than dropping). 0 or the first error.
inline long RecordWithWriter(const std::string& path, int width, int height, float fps, int frames,
                             double audio_seconds, int32_t quality = 0) {
    QTWriteMovie* movie = new QTWriteMovie();
    yRecord settings;
    QTRecordingTracks(settings, width, height, fps, audio_seconds > 0, quality);
    yRecord destination;
    destination.AddChild(QTFileOutput(path));
    long result = movie->CreateStreams(settings);
    if (result == 0) result = movie->BeginWritingFromDestination(destination, nullptr, nullptr);
    if (result == 0) result = movie->BeginWriting(nullptr);
    foStream* vs = nullptr;
    foStream* as = nullptr;
    movie->GetWriteStreamForType(kfoVideo, &vs);
    movie->GetWriteStreamForType(kfoAudio, &as);
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    const int64_t total_audio = static_cast<int64_t>(audio_seconds * 48000);
    int64_t audio_done = 0;
    std::vector<int16_t> tone;
    for (int n = 0; n < frames && result == 0; ++n) {
        QTDrawFrameNumber(picture.data(), width, height, width * 4, n);
        result = QTWriteWaiting(vs, picture.data(), static_cast<int32_t>(picture.size()),
                       static_cast<int64_t>(std::llround(n * vs->Timescale() / fps)));
        int64_t due = std::min<int64_t>(total_audio, static_cast<int64_t>((n + 1) * 48000 / fps));
        if (n == frames - 1) due = total_audio;
        while (as && result == 0 && audio_done < due) {
            int count = static_cast<int>(std::min<int64_t>(due - audio_done, 1600));
            tone.resize(static_cast<size_t>(count) * 2);
            QTDrawTone(tone.data(), count, 2, 48000, 1000.0, audio_done);
            result = QTWriteWaiting(as, tone.data(), count * 4, audio_done);
            audio_done += count;
        }
    }
    if (vs) vs->Release();
    if (as) as->Release();
    long finish = movie->FinishWriting();
    movie->Release();
    return result != 0 ? result : finish;
}

// A read frame's number, or -1.
inline int FrameNumber(foStream* stream, std::vector<uint8_t>& buffer) {
    foMediaRecord* format = stream->OutputFormat();
    buffer.resize(static_cast<size_t>(format->BytesPerRow()) * format->Height());
    unsigned long size = 0;
    if (stream->ReadSample(buffer.data(), buffer.size(), &size, 0) != 0) return -1;
    return QTReadFrameNumber(buffer.data(), format->Width(), format->Height(), format->BytesPerRow());
}

struct MovieRelease {
    void operator()(foMovie* m) const { m->Release(); }
};
struct StreamRelease {
    void operator()(foStream* s) const { s->Release(); }
};
using MoviePtr = std::unique_ptr<foMovie, MovieRelease>;
using StreamPtr = std::unique_ptr<foStream, StreamRelease>;

// A movie opened for reading with its first track of a type; both null when either fails.
struct ReadTrack {
    MoviePtr movie;
    StreamPtr stream;
};
inline StreamPtr OpenTrack(foMovie* movie, int32_t type);
inline ReadTrack OpenForReading(const std::string& path, int32_t type = kfoVideo) {
    foMovie* raw = nullptr;
    if (QTReadMovie::Open(path.c_str(), &raw) != 0) return {};
    ReadTrack track{MoviePtr(raw), nullptr};
    track.stream = OpenTrack(raw, type);
    if (!track.stream) track.movie.reset();
    return track;
}

// The first track of a type opened for reading; null when none.
inline StreamPtr OpenTrack(foMovie* movie, int32_t type) {
    for (long i = 0; i < movie->TrackCount(); ++i) {
        foMediaRecord track;
        movie->TrackFormat(i, track);
        if (track.Type() != type) continue;
        foStream* stream = nullptr;
        if (movie->CreateReadStream(i, &stream) != 0) return nullptr;
        return StreamPtr(stream);
    }
    return nullptr;
}

// Shared pieces of the Windows Media tests: preset records, test pictures and tone, and ffprobe /
// ffmpeg as outside readers of the files written.
#pragma once
#include <sys/wait.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foMediaRecord.h"
#include "yRecord.h"

namespace wmtest {

// A "track" as the settings window makes it for a new row.
inline yRecord* VideoTrack(int32_t bit_rate = 250000, const char* codec = "Windows Media Video 8") {
    foMediaRecord t(kfoVideo);
    t.SetXMLTag("track");
    t.SetEnabled(true);
    t.SetCompressed(true);
    if (codec) t.SetCodecName(codec);
    t.SetWidth(360);
    t.SetHeight(240);
    t.SetFPS(30.0f);
    t.SetColourSpace('rgb ');
    t.SetInt32("wm_bufferduration", 6);
    t.SetInt32("wm_video_keyframeinterval", 8);
    t.SetInt32("wm_bit_rate", bit_rate);
    t.SetFloat("wm_video_smoothness", 80.0f);
    return new yRecord(t);
}

inline yRecord* AudioTrack(int32_t bit_rate = 96024, const char* codec = "Windows Media Audio 2") {
    foMediaRecord t(kfoAudio);
    t.SetXMLTag("track");
    t.SetEnabled(true);
    t.SetCompressed(true);
    if (codec) t.SetCodecName(codec);
    t.SetSampleRate(44100);
    t.SetChannels(2);
    t.SetBitsPerSample(16);
    t.SetInt32("wm_bit_rate", bit_rate);
    t.SetInt32("wm_bufferduration", 6);
    return new yRecord(t);
}

inline yRecord* Row(bool enabled = true, int32_t video_rate = 250000, bool audio = true) {
    auto* row = new yRecord("stream");
    row->SetBool('mena', enabled);
    row->AddChild(VideoTrack(video_rate));
    if (audio) row->AddChild(AudioTrack());
    return row;
}

// The movie record of a preset with rows of the default kind.
inline void Movie(yRecord& movie, int rows = 1) {
    movie.SetXMLTag("movie");
    movie.SetCString("format", "Windows Media");
    movie.SetBool("wm_video_enabled", true);
    movie.SetBool("wm_audio_enabled", true);
    movie.SetCString("wm_video_codec", "Windows Media Video 8");
    movie.SetCString("wm_audio_codec", "Windows Media Audio 2");
    for (int i = 0; i < rows; ++i) movie.AddChild(Row(true, 250000 + 50000 * i));
}

// A top-down BGRA frame: the frame number in 8 blocks (white 1, black 0) across rows 0..59, red
// in rows 60..119, blue below.
inline void Frame(std::vector<uint8_t>& out, int number, int width = 360, int height = 240) {
    out.assign(size_t(width) * height * 4, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &out[(size_t(y) * width + x) * 4];
            if (y < height / 4) {
                int bit = x * 8 / width;
                uint8_t v = (number >> (7 - bit)) & 1 ? 255 : 0;
                p[0] = p[1] = p[2] = v;
            } else if (y < height / 2) {
                p[2] = 255;  // red
            } else {
                p[0] = 255;  // blue
            }
            p[3] = 255;
        }
}

// Stereo 16-bit 440 Hz tone, count frames from sample position at.
inline void Tone(std::vector<int16_t>& out, int rate, int64_t at, int count) {
    out.resize(size_t(count) * 2);
    for (int i = 0; i < count; ++i) {
        auto v = int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(at + i) / rate));
        out[2 * i] = out[2 * i + 1] = v;
    }
}

// Standard output of a command run through the shell (test paths only).
inline std::string Run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// ffprobe's streams and format as flat "key=value" lines ("streams.stream.0.codec_name").
inline std::map<std::string, std::string> Probe(const std::string& path) {
    std::map<std::string, std::string> out;
    std::string text = Run("ffprobe -v error -of flat=s=_ -show_streams -show_format '" + path + "'");
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string v = line.substr(eq + 1);
            if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
            out[line.substr(0, eq)] = v;
        }
        at = end + 1;
    }
    return out;
}

// The decoded frames of the first video stream, RGB24 top-down.
inline std::vector<std::vector<uint8_t>> DecodeFrames(const std::string& path, int width = 360, int height = 240) {
    std::string raw = Run("ffmpeg -v error -i '" + path + "' -map 0:v:0 -vsync passthrough -f rawvideo -pix_fmt rgb24 -");
    std::vector<std::vector<uint8_t>> frames;
    size_t size = size_t(width) * height * 3;
    for (size_t at = 0; at + size <= raw.size(); at += size) frames.emplace_back(raw.begin() + at, raw.begin() + at + size);
    return frames;
}

// The number a Frame carried.
inline int FrameNumber(const std::vector<uint8_t>& rgb, int width = 360, int height = 240) {
    int n = 0;
    for (int bit = 0; bit < 8; ++bit) {
        int x = (2 * bit + 1) * width / 16, y = height / 8;
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        n = (n << 1) | (p[1] > 128 ? 1 : 0);
    }
    return n;
}

}  // namespace wmtest

#include <atomic>
#include <functional>
#include <thread>

#include "foMovie.h"
#include "foOutputAccessor.h"
#include "TestFolder.h"
#include "WMediaMovieFile.h"
#include "wmAsf.h"
#include "wmWriteAgain.h"
#include "wmrt.h"
#include <gtest/gtest.h>

namespace wmtest {

// The top-level objects of an ASF file (empty when the walk fails).
inline std::vector<wmAsfObject> AsfTopObjects(const std::string& path) {
    std::string bytes = ReadWholeFile(path);
    auto read = [&](uint64_t offset, void* out, size_t length) {
        if (offset + length > bytes.size()) return false;
        std::memcpy(out, bytes.data() + offset, length);
        return true;
    };
    std::vector<wmAsfObject> top;
    if (!wmAsfWalk(read, bytes.size(), top, nullptr)) top.clear();
    return top;
}

// The layout of an ASF file as its header gives it (false when the header does not walk).
inline bool AsfLayout(const std::string& path, wmAsfLayout& layout, uint64_t& size) {
    std::string bytes = ReadWholeFile(path);
    size = bytes.size();
    auto read = [&](uint64_t offset, void* out, size_t length) {
        if (offset > bytes.size() || length > bytes.size() - offset) return false;
        std::memcpy(out, bytes.data() + offset, length);
        return true;
    };
    return wmAsfFindLayout(read, bytes.size(), layout);
}

// The time (s) of the last packet of the first video stream, as ffprobe reads the packets; -1 when
// it reads none.
inline double LastVideoPacketTime(const std::string& path) {
    std::string text = Run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + path +
                           "' | tail -n 1");
    return text.empty() ? -1 : std::atof(text.c_str());
}

// What the program's own reader makes of a file: its video tracks, and the length (s) of the first
// track and of a read stream of it. A video track of no length is a still picture to the program.
struct ReadBack {
    bool opened = false;
    int videos = 0;
    double track_seconds = 0, stream_seconds = 0;
};
inline ReadBack ReadAsMovie(const std::string& path) {
    ReadBack out;
    WMediaMovieFile file;
    foMovie* movie = nullptr;
    if (file.OpenMovie(path.c_str(), &movie) != 0 || !movie) return out;
    out.opened = true;
    yRecord info;
    movie->GetInfoRecord(info);
    out.videos = info.AsInt32("video_tracks", 0);
    foMediaRecord track;
    if (movie->TrackFormat(0, track) == 0 && track.Type() == kfoVideo) out.track_seconds = double(track.Duration()) / 1e6;
    foStream* stream = nullptr;
    if (movie->CreateReadStream(0, &stream) == 0 && stream) {
        out.stream_seconds = double(stream->Duration()) / double(stream->Timescale());
        stream->Release();
    }
    movie->Release();
    return out;
}

// A destination record with one archive output.
inline void Archive(yRecord& destination, const std::string& path, bool index) {
    auto* out = new yRecord("output");
    foOutputAccessor output(out);
    output.SetOutputType(fo_output_archive);
    output.SetOutputEnabled(true);
    output.SetURL(path.c_str());
    output.SetIndexASFFile(index);
    destination.AddChild(out);
}

inline void Annotate(yRecord& record) {
    foOutputAnnotations notes(&record);
    notes.SetTitle("The Title");
    notes.SetAuthor("The Author");
    notes.SetCopyright("The Copyright");
    notes.SetInfo("The Description");
}

// Writes frames of the movie's video stream (timescale fps x 100, 30 fps) and 48 kHz tone into its
// audio stream, each from a thread of its own as the engine's output threads do. between(n) runs
// on the calling thread after frame n was written (video and audio stay in step).
struct Written {
    long video_error = 0, audio_error = 0;
};
inline Written WriteStreams(foMovie* movie, int first, int last,
                            const std::function<void(int)>& between = nullptr) {
    Written result;
    foStream* video = nullptr;
    foStream* audio = nullptr;
    movie->GetWriteStreamForType(kfoVideo, &video);
    movie->GetWriteStreamForType(kfoAudio, &audio);
    // The three threads wait for each other on one condition rather than spinning.
    std::mutex lock;
    std::condition_variable moved;
    int video_at = first - 1, audio_at = first - 1;
    int handled = between ? first - 1 : last;  // frames whose between() returned
    auto set = [&](int& at, int n) {
        {
            std::lock_guard<std::mutex> hold(lock);
            at = n;
        }
        moved.notify_all();
    };
    auto wait_until = [&](const std::function<bool()>& done) {
        std::unique_lock<std::mutex> hold(lock);
        moved.wait(hold, done);
    };
    auto wait_for = [&](int n) { wait_until([&] { return handled >= n - 1; }); };
    auto step = [&](int& mine, const int& other, int n) {
        set(mine, n);
        wait_until([&] { return other >= n - 2; });  // keep the two threads near each other
    };
    std::thread vt([&] {
        std::vector<uint8_t> frame;
        for (int n = first; n <= last && video; ++n) {
            wait_for(n);
            Frame(frame, n);
            long r = wmWriteAgain(video, frame.data(), int32_t(frame.size()),
                                  int64_t(n) * video->OutputFormat()->Timescale() / 30, 1);
            if (r && !result.video_error) result.video_error = r;
            step(video_at, audio ? audio_at : video_at, n);
            if (n % 15 == 14) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        set(video_at, last + 10);
    });
    std::thread at([&] {
        std::vector<int16_t> tone;
        for (int n = first; n <= last && audio; ++n) {
            wait_for(n);
            Tone(tone, 48000, int64_t(n) * 1600, 1600);
            long r = wmWriteAgain(audio, tone.data(), int32_t(tone.size() * 2), int64_t(n) * 1600, 1600);
            if (r && !result.audio_error) result.audio_error = r;
            step(audio_at, video ? video_at : audio_at, n);
        }
        set(audio_at, last + 10);
    });
    if (between)
        for (int n = first; n <= last; ++n) {
            wait_until([&] { return video_at >= n && (!audio || audio_at >= n); });
            between(n);
            set(handled, n);
        }
    vt.join();
    at.join();
    if (video) video->Release();
    if (audio) audio->Release();
    return result;
}

// The audio stream takes 48 kHz stereo 16-bit samples (the stream encodes 44.1 kHz).
inline void Audio48k(foMovie* movie) {
    foStream* audio = nullptr;
    if (movie->GetWriteStreamForType(kfoAudio, &audio) != 0) return;
    foMediaRecord format(*audio->OutputFormat());
    format.SetSampleRate(48000);
    format.SetTimescale(48000);
    audio->SetFormat(format);
    audio->Release();
}

// The default preset recorded into path: 3 s of frames and tone. 0 or the first error.
inline long RecordDefault(foMovie* movie, const std::string& path, bool index, int rows = 1) {
    yRecord preset, destination("destination"), notes;
    Movie(preset, rows);
    Archive(destination, path, index);
    Annotate(notes);
    if (long r = movie->CreateStreams(preset)) return r;
    Audio48k(movie);
    if (long r = movie->BeginWritingFromDestination(destination, &notes, nullptr)) return r;
    if (long r = movie->BeginWriting(nullptr)) return r;
    Written w = WriteStreams(movie, 0, 89);
    long r = movie->FinishWriting();
    return w.video_error ? w.video_error : w.audio_error ? w.audio_error : r;
}

// A copy of a codec's first (video, 360 x 240 at 30 fps) or first (audio: 96024 b/s, 44.1 kHz
// stereo) format as a profile stream.
inline void AddProfileStream(IWMProfileManager* manager, IWMProfile* profile, bool video, uint32_t bitrate,
                             int64_t key_spacing = 0) {
    IWMCodecInfo* info = nullptr;
    ASSERT_EQ(manager->GetCodecInfo(&info), WM_S_OK);
    IWMStreamConfig *format = nullptr, *config = nullptr;
    wm_guid major = video ? WMMEDIATYPE_Video : WMMEDIATYPE_Audio;
    ASSERT_EQ(info->GetCodecFormat(major, 0, 0, &format), WM_S_OK);
    info->Release();
    uint32_t size = 0;
    format->GetMediaType(nullptr, &size);
    std::vector<uint8_t> block(size);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    ASSERT_EQ(format->GetMediaType(type, &size), WM_S_OK);
    format->Release();
    if (video) {
        auto* vih = reinterpret_cast<WM_VIDEOINFOHEADER*>(type->pbFormat);
        vih->bmiHeader.biWidth = 360;
        vih->bmiHeader.biHeight = 240;
        vih->AvgTimePerFrame = 333333;
        vih->dwBitRate = bitrate;
    }
    ASSERT_EQ(profile->CreateNewStream(major, &config), WM_S_OK);
    ASSERT_EQ(config->SetMediaType(type), WM_S_OK);
    config->SetBitrate(bitrate);
    if (key_spacing > 0) config->SetMaxKeyFrameSpacing(key_spacing);
    ASSERT_EQ(profile->AddStream(config), WM_S_OK);
    config->Release();
}

// A writer with a 360 x 240 video stream (video_rate b/s, a key frame at least every key_spacing
// 100 ns when given) and a 96 kb/s audio stream, live.
struct LiveWriter {
    IWMProfileManager* manager = nullptr;
    IWMProfile* profile = nullptr;
    IWMWriter* writer = nullptr;
    void Create(uint32_t video_rate, int64_t key_spacing = 0) {
        ASSERT_EQ(WMCreateProfileManager(&manager), WM_S_OK);
        ASSERT_EQ(manager->CreateEmptyProfile(WMT_VER_9_0, &profile), WM_S_OK);
        ASSERT_EQ(WMCreateWriter(nullptr, &writer), WM_S_OK);
        AddProfileStream(manager, profile, true, video_rate, key_spacing);
        AddProfileStream(manager, profile, false, 96024);
        ASSERT_EQ(writer->SetProfile(profile), WM_S_OK);
        writer->SetLiveSource(true);
    }
    // Ends writing and releases the three.
    void Destroy() {
        if (writer) {
            writer->EndWriting();
            writer->Release();
        }
        if (profile) profile->Release();
        if (manager) manager->Release();
        writer = nullptr;
        profile = nullptr;
        manager = nullptr;
    }
};

// Frames and tone written in real time (30 fps, 1/30 s of 44.1 kHz stereo per frame) into input 0
// (video, RGB32 bottom-up) and input 1 (audio) of a writer, from a thread, until stopped or for at
// most max_seconds. Frame n carries its number.
class LiveFeed {
public:
    LiveFeed(IWMWriter* writer, double max_seconds = 20) : writer_(writer) {
        thread_ = std::thread([this, max_seconds] { run(max_seconds); });
    }
    ~LiveFeed() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int Frames() const { return frames_.load(); }
    // Waits (bounded) until n frames were written.
    bool WaitFrames(int n, double seconds = 15) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
        while (frames_ < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return frames_ >= n;
    }
    std::atomic<int64_t> worst_write_us{0};

private:
    void run(double max_seconds) {
        std::vector<uint8_t> top, bottom(360 * 240 * 4);
        std::vector<int16_t> tone;
        auto start = std::chrono::steady_clock::now();
        for (int n = 0; !stop_ && n < int(max_seconds * 30); ++n) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(n) * 1000000 / 30));
            Frame(top, n);
            for (int y = 0; y < 240; ++y) std::memcpy(&bottom[size_t(239 - y) * 1440], &top[size_t(y) * 1440], 1440);
            write(0, bottom.data(), uint32_t(bottom.size()), int64_t(n) * 10000000 / 30, n == 0);
            int64_t at = int64_t(n) * 44100 / 30, count = int64_t(n + 1) * 44100 / 30 - at;
            Tone(tone, 44100, at, int(count));
            write(1, tone.data(), uint32_t(tone.size() * 2), at * 10000000 / 44100, false);
            frames_ = n + 1;
        }
    }
    void write(uint32_t input, const void* data, uint32_t size, int64_t time, bool clean) {
        auto t0 = std::chrono::steady_clock::now();
        INSSBuffer* buffer = nullptr;
        if (writer_->AllocateSample(size, &buffer) != WM_S_OK) return;
        uint8_t* out = nullptr;
        buffer->GetBuffer(&out);
        std::memcpy(out, data, size);
        buffer->SetLength(size);
        writer_->WriteSample(input, time, clean ? WM_SF_CLEANPOINT : 0, buffer);
        buffer->Release();
        int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        if (us > worst_write_us) worst_write_us = us;
    }
    IWMWriter* writer_;
    std::atomic<bool> stop_{false};
    std::atomic<int> frames_{0};
    std::thread thread_;
};

}  // namespace wmtest

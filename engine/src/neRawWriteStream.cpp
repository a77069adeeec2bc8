/*
 * Writes samples straight to a file, either as bare 32-bit video rows or as 16-bit PCM in a WAV
 * file. CreateVideo or CreateAudio fixes the track and opens the file, SetFormat accepts matching
 * input, and WriteSample appends. Finish puts the final sizes into the WAV header and closes the
 * file; the destructor calls it too. A failed write sets failed_, after which further samples are
 * refused.
 */
#include "neRawWriteStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "yThread.h"

namespace {
bool write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    // write may take only part of the data, so the rest is offered again until nothing is left.
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

void put32(uint8_t* p, uint32_t v) {
    // Lowest byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A 44-byte PCM WAV header.
void wav_header(uint8_t h[44], int32_t rate, int32_t channels, uint32_t data_bytes) {
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 36 and not 44 plus the data.
    put32(h + 4, 36 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    h[20] = 1, h[21] = 0;
    h[22] = uint8_t(channels), h[23] = 0;
    put32(h + 24, uint32_t(rate));
    // Bytes per second: 48000 Hz in two channels gives 192000.
    put32(h + 28, uint32_t(rate * channels * 2));
    h[32] = uint8_t(channels * 2), h[33] = 0;
    h[34] = 16, h[35] = 0;
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data_bytes);
}
}  // namespace

bool neRawWriteStream::open(const char* path) {
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    return fd_ >= 0;
}

neRawWriteStream* neRawWriteStream::CreateVideo(const char* path, int32_t width, int32_t height, int32_t fps) {
    auto* s = new neRawWriteStream();
    s->track_.SetType(kfoVideo);
    s->track_.SetWidth(width);
    s->track_.SetHeight(height);
    s->track_.SetBytesPerRow(width * 4);
    s->track_.SetColourSpace('rgb ');
    // A hundred ticks per frame: 25 fps gives 2500, and a rate of zero or less counts as 30.
    s->timescale_ = int64_t(fps > 0 ? fps : 30) * 100;
    s->track_.SetTimescale(s->timescale_);
    s->output_.Copy(s->track_, false, false);
    // The caller gets a stream even on failure; with fd_ at -1 each WriteSample returns -1.
    if (width < 1 || height < 1 || width > 16384 || height > 16384 || !s->open(path)) s->fd_ = -1;
    return s;
}

neRawWriteStream* neRawWriteStream::CreateAudio(const char* path, int32_t rate, int32_t channels) {
    auto* s = new neRawWriteStream();
    s->wav_ = true;
    s->track_.SetType(kfoAudio);
    s->track_.SetSampleRate(rate);
    s->track_.SetChannels(channels);
    s->track_.SetBitsPerSample(16);
    s->timescale_ = rate;
    s->output_.Copy(s->track_, false, false);
    if (rate < 1 || channels < 1 || channels > 8 || !s->open(path)) {
        s->fd_ = -1;
        return s;
    }
    uint8_t h[44];
    // Reserves the first 44 bytes with a data size of 0, which Finish overwrites once the length
    // is known.
    wav_header(h, rate, channels, 0);
    if (!write_all(s->fd_, h, sizeof h)) s->failed_ = true;
    return s;
}

neRawWriteStream::~neRawWriteStream() { Finish(); }

long neRawWriteStream::SetFormat(const foMediaRecord& format) {
    if (format.Type() != track_.Type()) return -22;
    if (format.Type() == kfoVideo &&
        (format.Width() != track_.Width() || format.Height() != track_.Height()))
        return -22;   // raw frames are not scaled here
    if (format.Type() == kfoAudio &&
        (format.SampleRate() != track_.SampleRate() || format.Channels() != track_.Channels() || format.BitsPerSample() != 16))
        return -22;
    // output_ supplies the incoming row length, while track_ keeps what the file was created with.
    output_.Copy(format, false, false);
    return 0;
}

long neRawWriteStream::WriteSample(const void* data, int32_t size, int64_t time, int32_t sample_count, int64_t) {
    if (fd_ < 0 || failed_) return -1;
    if (const int64_t d = delay_.load()) yThread::MicroSleep((unsigned long)d);
    int64_t want = 0;
    // 1024 samples in two channels come to 4096 bytes; anything in data beyond want is not
    // written.
    if (wav_) want = int64_t(sample_count) * track_.Channels() * 2;
    else want = int64_t(track_.Width()) * 4 * track_.Height();
    // Times must strictly increase. A sample refused here leaves failed_ alone, so the next one
    // can still succeed.
    if (!data || size < want || time <= last_time_.load()) return -22;
    if (!wav_) {
        // Rows of the frame's own width (the buffer's rows may be padded).
        const int32_t row = output_.BytesPerRow() > 0 ? output_.BytesPerRow() : track_.Width() * 4;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (int32_t y = 0; y < track_.Height() && !failed_; ++y)
            if (!write_all(fd_, p + int64_t(y) * row, size_t(track_.Width()) * 4)) failed_ = true;
    } else if (!write_all(fd_, data, size_t(want))) {
        failed_ = true;
    }
    if (failed_) return -1;
    data_bytes_ += want;
    last_time_.store(time);
    written_.fetch_add(1);
    return 0;
}

long neRawWriteStream::GetLastStatistics(fo_perf_stats& out) {
    // Counts successful WriteSample calls, not single audio samples.
    out.samples_written = written_.load();
    out.samples_dropped = 0;
    return 0;
}

long neRawWriteStream::Finish() {
    // A second call ends here, because the first leaves fd_ at -1.
    if (fd_ < 0) return failed_ ? -1 : 0;
    if (wav_ && !failed_) {
        uint8_t h[44];
        // The cap leaves room for the 36 added in the header: 0xFFFFFFD0 plus 36 is 0xFFFFFFF4,
        // which still fits 32 bits.
        wav_header(h, track_.SampleRate(), track_.Channels(), uint32_t(std::min<int64_t>(data_bytes_, 0xFFFFFFD0)));
        if (::pwrite(fd_, h, sizeof h, 0) != ssize_t(sizeof h)) failed_ = true;
    }
    ::close(fd_);
    fd_ = -1;
    return failed_ ? -1 : 0;
}

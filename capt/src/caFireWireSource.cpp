// A FireWire DV or HDV camera (and "Test DV", "Test HDV": cameras whose streams pace a file). DV:
// whole frames from caFireWireStream, split by caDVDemux, the picture decoded with dvvideo at the
// session's resolution, the sound (first stereo pair, its own rate) stamped with its frame's time.
// HDV: the transport stream pulled through caHDVDemux, the picture decoded with mpeg2video at the
// session's resolution, picture and sound stamped from the stream's own times (caTSClock). The
// stream waits on its descriptor beside an eventfd that Stop signals.
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <fstream>
#include <memory>
#include <vector>

#include "caAVDecoder.h"
#include "caDVDemux.h"
#include "caFireWireIo.h"
#include "caHDVDemux.h"
#include "caFramePresenter.h"
#include "caSource.h"
#include "yThread.h"
#include "yTime.h"
#include "yTrace.h"

caSource* caMakeFireWireSourceOver(caFireWireStream* stream, const std::string& name);

namespace {

constexpr long kMaxFileBytes = 64L << 20;

// The whole of a regular file of at most kMaxFileBytes; who names the reader in the trace log.
bool read_file(const std::string& file, const char* who, std::vector<uint8_t>& data) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxFileBytes) {
        yTraceNote("%s - %s missing or too large\n", who, file.c_str());
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    data.resize((size_t)st.st_size);
    return (bool)in.read(reinterpret_cast<char*>(data.data()), st.st_size);
}

// Waits until due (yTime::MicroNow), at most timeout_ms; false when stop_fd is signalled or the
// time has not come yet (the file streams' Read then answers 0).
bool wait_until(int64_t due, int stop_fd, int timeout_ms) {
    const int64_t wait = due - yTime::MicroNow();
    if (wait <= 0) return true;
    const int ms = (int)std::min<int64_t>((wait + 999) / 1000, timeout_ms);
    pollfd p{stop_fd, POLLIN, 0};
    if (::poll(&p, stop_fd >= 0 ? 1 : 0, ms) != 0) return false;
    return due - yTime::MicroNow() <= 0;
}

// "Test DV": the frames of a file, looped, each handed out once its time has come.
class caDVFileStream : public caFireWireStream {
public:
    bool Load(const std::string& file) {
        if (!read_file(file, "caDVFileStream", data_)) return false;
        for (size_t at = 0; at < data_.size();) {
            const size_t n = caDVDemux::FrameBytes(data_.data() + at, data_.size() - at);
            if (n == 0 || at + n > data_.size()) break;
            frames_.push_back({at, n});
            at += n;
        }
        if (frames_.empty()) yTraceNote("caDVFileStream - no DV frames in %s\n", file.c_str());
        return !frames_.empty();
    }
    caFireWireMode Mode() const override { return caFireWireMode::kDV; }
    int Lines() const override { return frames_[0].second % 144000 == 0 ? 576 : 480; }
    long Start() override {
        next_ = 0;
        due_ = yTime::MicroNow();
        return 0;
    }
    int Read(int stop_fd, int timeout_ms, const uint8_t** data, size_t* size) override {
        const auto& f = frames_[(size_t)(next_ % (int64_t)frames_.size())];
        // 625-line frames (144,000 bytes and up) last 1/25 s, 525-line ones 1001/30000 s.
        const int64_t duration = f.second % 144000 == 0 ? 40000 : 1001000 / 30;
        const int64_t due = due_ + duration;
        if (!wait_until(due, stop_fd, timeout_ms)) return 0;
        due_ = due;
        ++next_;
        *data = data_.data() + f.first;
        *size = f.second;
        return 1;
    }
    void Stop() override {}

private:
    std::vector<uint8_t> data_;
    std::vector<std::pair<size_t, size_t>> frames_;
    int64_t next_ = 0;
    int64_t due_ = 0;
};

// "Test HDV": the transport packets of a file, looped, in runs of 64 handed out at the times
// the file's program clock (PCR) gives them.
class caTSFileStream : public caFireWireStream {
public:
    static constexpr size_t kPacket = 188;
    static constexpr size_t kRun = 64;

    bool Load(const std::string& file) {
        if (!read_file(file, "caTSFileStream", data_)) return false;
        data_.resize(data_.size() / kPacket * kPacket);
        // Program clock references: (packet, time in 27 MHz ticks).
        std::vector<std::pair<size_t, int64_t>> pcr;
        const size_t packets = data_.size() / kPacket;
        for (size_t i = 0; i < packets; ++i) {
            const uint8_t* p = data_.data() + i * kPacket;
            if (p[0] != 0x47) {
                yTraceNote("caTSFileStream - %s is not a transport stream of 188-byte packets\n", file.c_str());
                return false;
            }
            if ((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
                const int64_t base = (int64_t)p[6] << 25 | (int64_t)p[7] << 17 | (int64_t)p[8] << 9 | (int64_t)p[9] << 1 | p[10] >> 7;
                const int64_t ext = (int64_t)(p[10] & 1) << 8 | p[11];
                if (pcr.empty() || base * 300 + ext > pcr.back().second) pcr.emplace_back(i, base * 300 + ext);
            }
            if (lines_ == 0) lines_ = sequence_lines(p);
        }
        if (pcr.size() < 2 || pcr.back().first == pcr.front().first) {
            yTraceNote("caTSFileStream - %s carries no program clock\n", file.c_str());
            return false;
        }
        // Microseconds a packet, from the first and last clock.
        packet_us_ = (double)(pcr.back().second - pcr.front().second) / 27.0 / (double)(pcr.back().first - pcr.front().first);
        packets_ = packets;
        return true;
    }
    caFireWireMode Mode() const override { return caFireWireMode::kHDV; }
    int Lines() const override { return lines_ == 720 ? 720 : 1080; }
    long Start() override {
        next_ = 0;
        start_ = yTime::MicroNow();
        return 0;
    }
    int Read(int stop_fd, int timeout_ms, const uint8_t** data, size_t* size) override {
        const size_t at = (size_t)(next_ % (int64_t)packets_);
        const size_t n = std::min(kRun, packets_ - at);
        // Due once its last packet has been sent.
        const int64_t due = start_ + (int64_t)((double)(next_ + (int64_t)n) * packet_us_);
        if (!wait_until(due, stop_fd, timeout_ms)) return 0;
        next_ += (int64_t)n;
        *data = data_.data() + at * kPacket;
        *size = n * kPacket;
        return 1;
    }
    void Stop() override {}

private:
    // The lines of an MPEG-2 sequence header that starts in the packet's payload, 0 when none.
    static int sequence_lines(const uint8_t* p) {
        size_t at = 4;
        if (p[3] & 0x20) at += 1 + (size_t)p[4];
        for (; at + 7 <= kPacket; ++at)
            if (p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && p[at + 3] == 0xb3) return (p[at + 5] & 0x0f) << 8 | p[at + 6];
        return 0;
    }

    std::vector<uint8_t> data_;
    size_t packets_ = 0;
    double packet_us_ = 0;
    int lines_ = 0;
    int64_t next_ = 0;  // packets handed out since Start
    int64_t start_ = 0;
};

class caFireWireSource : public caSource {
public:
    caFireWireSource(std::string name, uint64_t guid, caFireWireStream* stream)
        : caSource(std::move(name)), guid_(guid), stream_(stream) {}
    ~caFireWireSource() override {
        Stop();
        stream_.reset();
        if (stop_fd_ >= 0) ::close(stop_fd_);
    }

    long Open() override {
        if (!stream_) {
            caFireWireStream* s = nullptr;
            const long r = caGetFireWireIo().Open(guid_, &s);
            if (r != 0) {
                yTraceNote("caFireWireSource::Open() - %s (0x%016" PRIx64 ") failed %ld\n", name_.c_str(), guid_, r);
                return r;
            }
            stream_.reset(s);
        }
        hdv_ = stream_->Mode() == caFireWireMode::kHDV;
        if (stop_fd_ < 0) stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_fd_ < 0 || decoder_.Open(codec(), lowres_) != 0) return -1;
        frame_size();
        return 0;
    }
    bool HasVideo() const override { return true; }
    bool HasAudio() const override { return true; }
    bool IsDV() const override { return true; }
    caMediaType AudioType() const override { return caMediaType::Audio(2, 48000, 16); }
    void SetLowres(int lowres) override {
        lowres_ = lowres;
        if (stream_) decoder_.Open(codec(), lowres_);
        frame_size();
    }

protected:
    long StreamOn() override {
        uint64_t drain = 0;
        if (stop_fd_ >= 0) (void)!::read(stop_fd_, &drain, sizeof drain);
        demux_.Reset();
        hdv_demux_.Reset();
        clock_.Reset();
        rate_ = 0;
        if (hdv_) decoder_.Open(codec(), lowres_);  // no picture of the last run held back
        return stream_->Start();
    }
    void StreamOff() override { stream_->Stop(); }
    void WakeLoop() override {
        const uint64_t one = 1;
        if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof one);
    }

    // Per frame: demux (FFmpeg's packet copy), decode into a presenter buffer, sound to the pin.
    void Loop() override {
        if (hdv_) {
            hdv_loop();
            return;
        }
        int64_t sequence = 0;
        bool discontinuity = true;
        while (!Stopping()) {
            const uint8_t* data = nullptr;
            size_t size = 0;
            const int r = stream_->Read(stop_fd_, 100, &data, &size);
            if (r < 0) {
                yTraceNote("caFireWireSource::Loop() - %s ended: the camera is gone\n", name_.c_str());
                return;
            }
            if (r == 0) continue;
            const int64_t time = SinceStart(yTime::MicroNow());
            caDVFrame frame;
            if (demux_.Push(data, size, frame) != 0) {
                discontinuity = true;
                continue;
            }
            if (frame.formatChanged) discontinuity = true;
            int w = 0, h = 0;
            if (decoder_.Decode(frame.video, frame.videoBytes, w, h) == 0) deliver_picture(time, sequence);
            if (frame.audioFrames > 0) {
                DeliverDVAudio(frame, time, discontinuity, rate_);
                discontinuity = false;
            }
            ++sequence;
        }
    }

private:
    caAVDecoder::Kind codec() const { return hdv_ ? caAVDecoder::kMPEG2 : caAVDecoder::kDV; }

    // The decoded picture, converted once, to the presenter (or the video pin).
    void deliver_picture(int64_t time, int64_t sequence) {
        if (caFrameBuffer* b = AcquireFrame()) {
            if (decoder_.ToBGRA(b->Data(), b->BytesPerRow(), b->Width(), b->Height()) == 0) PresentFrame(b, time, sequence);
            else b->Release();
        } else if (sinks_.videoPin && !sample_.empty() && decoder_.ToBGRA(sample_.data(), width_ * 4L, width_, height_) == 0) {
            DeliverVideoSample(sample_.data(), (long)sample_.size(), time, sequence);
        }
    }

    // The camera's next bytes for the transport stream demuxer, waiting until they come, the
    // source stops or the camera is gone.
    static int read_ts(void* opaque, const uint8_t** data, size_t* size) {
        auto* self = static_cast<caFireWireSource*>(opaque);
        while (!self->Stopping()) {
            const int r = self->stream_->Read(self->stop_fd_, 100, data, size);
            if (r < 0) {
                self->gone_ = true;
                return -1;
            }
            if (r > 0) return 1;
        }
        return -1;
    }

    // HDV: pictures in display order and sound, stamped from the stream's own times.
    void hdv_loop() {
        int64_t sequence = 0;
        bool discontinuity = true;
        gone_ = false;
        while (!Stopping()) {
            caHDVPacket packet;
            const long r = hdv_demux_.Next(packet);
            if (r == 0) break;
            if (r < 0) {
                discontinuity = true;
                continue;
            }
            const int64_t now = yTime::MicroNow();
            int w = 0, h = 0;
            if (packet.isVideo) {
                if (decoder_.Decode(packet.video, packet.videoBytes, packet.time, w, h) != 0) continue;
                const int64_t at = clock_.Map(0, decoder_.Time(), now);
                deliver_picture(SinceStart(at), sequence++);
                continue;
            }
            bool jumped = false;
            const int64_t at = clock_.Map(1, packet.time, now, &jumped);
            caDVFrame sound;
            sound.audio = packet.audio;
            sound.audioFrames = packet.audioFrames;
            sound.rate = packet.rate;
            sound.formatChanged = packet.formatChanged && rate_ != 0;
            DeliverDVAudio(sound, SinceStart(at), discontinuity || jumped || sound.formatChanged, rate_);
            discontinuity = false;
        }
        if (gone_) yTraceNote("caFireWireSource::Loop() - %s ended: the camera is gone\n", name_.c_str());
    }

    void frame_size() {
        int lines = stream_ ? stream_->Lines() : 480;
        if (hdv_) lines = lines == 720 ? 720 : 1080;  // a camera that does not tell sends 1080 lines
        width_ = (hdv_ ? (lines == 720 ? 1280 : 1440) : 720) >> lowres_;
        height_ = lines >> lowres_;
        sample_.assign((size_t)width_ * height_ * 4, 0);
    }

    uint64_t guid_;
    std::unique_ptr<caFireWireStream> stream_;
    int stop_fd_ = -1;
    int lowres_ = 1;
    int32_t rate_ = 0;
    bool hdv_ = false;
    bool gone_ = false;
    caDVDemux demux_;
    caHDVDemux hdv_demux_{&caFireWireSource::read_ts, this};
    caTSClock clock_;
    caAVDecoder decoder_;
    std::vector<uint8_t> sample_;  // BGRA frame for the video pin
};

}  // namespace

caFireWireStream* caMakeDVFileStream(const std::string& file) {
    auto s = std::make_unique<caDVFileStream>();
    return s->Load(file) ? s.release() : nullptr;
}

caSource* caMakeFireWireSource(uint64_t guid, const std::string& name) { return new caFireWireSource(name, guid, nullptr); }

caSource* caMakeFireWireSourceOver(caFireWireStream* stream, const std::string& name) {
    return new caFireWireSource(name, 0, stream);
}

caFireWireStream* caMakeTSFileStream(const std::string& file) {
    auto s = std::make_unique<caTSFileStream>();
    return s->Load(file) ? s.release() : nullptr;
}

caSource* caMakeHDVFileSource(const std::string& file, const std::string& name) {
    caFireWireStream* s = caMakeTSFileStream(file);
    return s ? caMakeFireWireSourceOver(s, name) : nullptr;
}

caSource* caMakeDVFileSource(const std::string& file, const std::string& name) {
    caFireWireStream* s = caMakeDVFileStream(file);
    return s ? caMakeFireWireSourceOver(s, name) : nullptr;
}

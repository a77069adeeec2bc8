// A FireWire DV camera (and "Test DV", a camera whose stream paces a DV file): whole frames from
// caFireWireStream, split by caDVDemux, the picture decoded with dvvideo at the session's
// resolution, the sound (first stereo pair, its own rate) stamped with its frame's time. The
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
#include "caFramePresenter.h"
#include "caSource.h"
#include "yThread.h"
#include "yTime.h"
#include "yTrace.h"

caSource* caMakeFireWireSourceOver(caFireWireStream* stream, const std::string& name);

namespace {

constexpr long kMaxFileBytes = 64L << 20;

// "Test DV": the frames of a file, looped, each handed out once its time has come.
class caDVFileStream : public caFireWireStream {
public:
    bool Load(const std::string& file) {
        struct stat st;
        if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxFileBytes) {
            yTraceNote("caDVFileStream - %s missing or too large\n", file.c_str());
            return false;
        }
        std::ifstream in(file, std::ios::binary);
        data_.resize((size_t)st.st_size);
        if (!in.read(reinterpret_cast<char*>(data_.data()), st.st_size)) return false;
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
        const int64_t wait = due - yTime::MicroNow();
        if (wait > 0) {
            const int ms = (int)std::min<int64_t>((wait + 999) / 1000, timeout_ms);
            pollfd p{stop_fd, POLLIN, 0};
            if (::poll(&p, stop_fd >= 0 ? 1 : 0, ms) != 0) return 0;
            if (due - yTime::MicroNow() > 0) return 0;
        }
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
        if (stream_->Mode() != caFireWireMode::kDV) {
            yTraceNote("caFireWireSource::Open() - %s sends HDV, which is not decoded here\n", name_.c_str());
            stream_.reset();
            return -2003;
        }
        stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_fd_ < 0 || decoder_.Open(caAVDecoder::kDV, lowres_) != 0) return -1;
        frame_size();
        return 0;
    }
    bool HasVideo() const override { return true; }
    bool HasAudio() const override { return true; }
    bool IsDV() const override { return true; }
    caMediaType AudioType() const override { return caMediaType::Audio(2, 48000, 16); }
    void SetLowres(int lowres) override {
        lowres_ = lowres;
        if (stream_) decoder_.Open(caAVDecoder::kDV, lowres_);
        frame_size();
    }

protected:
    long StreamOn() override {
        uint64_t drain = 0;
        if (stop_fd_ >= 0) (void)!::read(stop_fd_, &drain, sizeof drain);
        demux_.Reset();
        rate_ = 0;
        return stream_->Start();
    }
    void StreamOff() override { stream_->Stop(); }
    void WakeLoop() override {
        const uint64_t one = 1;
        if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof one);
    }

    // Per frame: demux (FFmpeg's packet copy), decode into a presenter buffer, sound to the pin.
    void Loop() override {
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
            if (decoder_.Decode(frame.video, frame.videoBytes, w, h) == 0) {
                if (caFrameBuffer* b = AcquireFrame()) {
                    if (decoder_.ToBGRA(b->Data(), b->BytesPerRow(), b->Width(), b->Height()) == 0) PresentFrame(b, time, sequence);
                    else b->Release();
                } else if (sinks_.videoPin && !sample_.empty() &&
                           decoder_.ToBGRA(sample_.data(), width_ * 4L, width_, height_) == 0) {
                    DeliverVideoSample(sample_.data(), (long)sample_.size(), time, sequence);
                }
            }
            if (frame.audioFrames > 0) {
                DeliverDVAudio(frame, time, discontinuity, rate_);
                discontinuity = false;
            }
            ++sequence;
        }
    }

private:
    void frame_size() {
        width_ = 720 >> lowres_;
        height_ = (stream_ ? stream_->Lines() : 480) >> lowres_;
        sample_.assign((size_t)width_ * height_ * 4, 0);
    }

    uint64_t guid_;
    std::unique_ptr<caFireWireStream> stream_;
    int stop_fd_ = -1;
    int lowres_ = 1;
    int32_t rate_ = 0;
    caDVDemux demux_;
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

caSource* caMakeDVFileSource(const std::string& file, const std::string& name) {
    caFireWireStream* s = caMakeDVFileStream(file);
    return s ? caMakeFireWireSourceOver(s, name) : nullptr;
}

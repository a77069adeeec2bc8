// An ALSA capture PCM: 16-bit stereo at 44.1 kHz in 1470-frame periods, resampling off (a device
// that grants another rate delivers that rate and says so in its media type). An overrun restarts
// the stream and flags a discontinuity; a vanished device ends the source.
#include <cerrno>
#include <cstring>
#include <vector>

#include "caDeviceIo.h"
#include "caSource.h"
#include "yTime.h"
#include "yTrace.h"

namespace {

constexpr unsigned kChannels = 2;
constexpr unsigned long kPeriod = 1470;

class caAlsaSource : public caSource {
public:
    caAlsaSource(std::string pcm, std::string name) : caSource(std::move(name)), pcm_name_(std::move(pcm)) {}
    // Stop comes before Close because Loop reads from pcm_.
    ~caAlsaSource() override {
        Stop();
        if (pcm_) caGetAlsaIo().Close(pcm_);
    }

    long Open() override {
        caAlsaIo& io = caGetAlsaIo();
        int r = io.Open(pcm_name_.c_str(), &pcm_);
        if (r < 0) {
            yTraceNote("caAlsaSource::Open() - snd_pcm_open(%s) failed %d \"%s\"\n", pcm_name_.c_str(), r,
                       strerrorname_np(-r) ? strerrorname_np(-r) : "<Unknown error>");
            pcm_ = nullptr;
            return -1;
        }
        // Both values are passed by pointer and may come back changed. The granted rate_ then sets
        // the block size, the media type and the timestamps.
        rate_ = 44100;
        period_ = kPeriod;
        r = io.Configure(pcm_, kChannels, &rate_, &period_);
        if (r < 0 || rate_ == 0) {
            yTraceNote("caAlsaSource::Open() - %s refuses 16-bit stereo: %d \"%s\"\n", pcm_name_.c_str(), r,
                       r < 0 && strerrorname_np(-r) ? strerrorname_np(-r) : "<Unknown error>");
            io.Close(pcm_);
            pcm_ = nullptr;
            return -1;
        }
        // Whole periods of 1/30 s at the granted rate.
        block_ = rate_ == 44100 ? kPeriod : rate_ / 30;
        // Sized once, so Loop can read without allocating: at 48000 Hz a block is 1600 frames, or
        // 3200 samples.
        buffer_.assign((size_t)block_ * kChannels, 0);
        return 0;
    }
    bool HasVideo() const override { return false; }
    bool HasAudio() const override { return true; }
    caMediaType AudioType() const override { return caMediaType::Audio(kChannels, (int32_t)rate_, 16); }

    uint64_t Overruns() const { return overruns_; }

protected:
    long StreamOn() override {
        const int r = caGetAlsaIo().Start(pcm_);
        if (r < 0) {
            yTraceNote("caAlsaSource::StreamOn() - %s: %s\n", pcm_name_.c_str(), strerrorname_np(-r) ? strerrorname_np(-r) : "?");
            return -1;
        }
        return 0;
    }
    void StreamOff() override {}

    // Per block: no allocation.
    void Loop() override {
        caAlsaIo& io = caGetAlsaIo();
        int64_t position = 0;    // frames delivered since the (re)start
        int64_t origin = 0;      // 100-ns time of position 0
        bool discontinuity = true;
        unsigned long filled = 0;
        while (!Stopping()) {
            // The wait is bounded, so Stopping() is checked again even when the device delivers
            // nothing.
            const int w = io.Wait(pcm_, 100);
            if (w == 0) continue;
            // A failed wait takes the same error path as a failed read. Short reads collect in the
            // block: with 1000 of 1470 frames filled, the next read starts at sample 2000 and asks
            // for 470 frames.
            long n = w < 0 ? w : io.Read(pcm_, buffer_.data() + filled * kChannels, block_ - filled);
            if (n == -EAGAIN) continue;
            if (n == -EPIPE || n == -ESTRPIPE) {
                ++overruns_;
                yTraceNote("caAlsaSource::Loop() - %s overrun, restarting\n", pcm_name_.c_str());
                if (io.Restart(pcm_) < 0) break;
                // The partly filled block is dropped, so sound from before and after the gap is
                // not joined in one block. The flag makes the next full block take a new origin
                // from the clock.
                filled = 0;
                discontinuity = true;
                continue;
            }
            if (n < 0) {
                yTraceNote("caAlsaSource::Loop() - %s ended: %s\n", pcm_name_.c_str(),
                           strerrorname_np((int)-n) ? strerrorname_np((int)-n) : "<Unknown error>");
                break;
            }
            filled += (unsigned long)n;
            if (filled < block_) continue;
            filled = 0;
            if (discontinuity) {
                // The block ends now: its start lies a block's duration back.
                origin = SinceStart(yTime::MicroNow()) - (int64_t)block_ * 10000000 / rate_;
                // A first block that began before the session's start is moved to time 0.
                if (origin < 0) origin = 0;
                position = 0;
            }
            // Times come from the running frame count instead of adding rounded durations, so
            // rounding does not build up: three blocks end at exactly 1000000, where 3 x 333333
            // would give 999999. Each stop also equals the next start.
            const int64_t start = origin + position * 10000000 / rate_;
            const int64_t stop = origin + (position + (int64_t)block_) * 10000000 / rate_;
            DeliverAudio(buffer_.data(), (long)(block_ * kChannels * 2), start, stop, discontinuity);
            discontinuity = false;
            position += (int64_t)block_;
        }
    }

private:
    std::string pcm_name_;
    void* pcm_ = nullptr;
    unsigned rate_ = 44100;
    unsigned long period_ = kPeriod;
    // Frames in one delivered block, which may differ from period_, the period the device granted.
    unsigned long block_ = kPeriod;
    std::vector<int16_t> buffer_;
    // Counts suspends (ESTRPIPE) as well as overruns (EPIPE), since Loop treats both alike.
    uint64_t overruns_ = 0;
};

}  // namespace

caSource* caMakeAlsaSource(const std::string& pcm, const std::string& name) { return new caAlsaSource(pcm, name); }

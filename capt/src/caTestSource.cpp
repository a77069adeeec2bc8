// The test devices: "Test Pattern" (colour bars with the frame number, 720 x 480 at 30 fps, and a
// 1 kHz tone as interleaved audio) and "Test Tone" (the tone alone), paced by the monotonic clock.
#include <vector>

#include <algorithm>

#include "caConvert.h"
#include "caDeviceControls.h"
#include "caFramePresenter.h"
#include "caSource.h"
#include "yThread.h"
#include "yTime.h"

namespace {

constexpr int kRate = 44100, kTestChannels = 2, kFps = 30, kBlock = kRate / kFps;  // 1470 frames a frame

class caTestSource : public caSource {
public:
    caTestSource(bool video, std::string name) : caSource(std::move(name)), video_(video) {}
    ~caTestSource() override { Stop(); }
    long Open() override {
        if (video_) {
            width_ = 720;
            height_ = 480;
        }
        audio_.assign((size_t)kBlock * kTestChannels, 0);
        return 0;
    }
    bool HasVideo() const override { return video_; }
    bool HasAudio() const override { return true; }

protected:
    long StreamOn() override { return 0; }
    void StreamOff() override {}

    // Per frame: no allocation; the frame is drawn into a presenter buffer.
    void Loop() override {
        int64_t frame = 0, position = 0;
        while (!Stopping()) {
            // A frame (and its audio block) is handed on once its 1/30 s has passed, stamped with
            // the time it began, as a device delivers what it captured.
            yThread::MicroSleepUntil(start_micro_ + (frame + 1) * 1000000 / kFps);
            if (Stopping()) break;
            const int64_t time = SinceStart(start_micro_ + frame * 1000000 / kFps);
            if (video_) {
                if (caFrameBuffer* b = AcquireFrame()) {
                    draw(b->Data(), b->BytesPerRow(), b->Width(), b->Height(), frame);
                    PresentFrame(b, time, frame);
                }
            }
            caFillTone(audio_.data(), kBlock, kTestChannels, kRate, (double)caTestSettings::ToneFrequency(), position);
            // The tone is drawn at a quarter of full scale; the level setting scales it.
            const int32_t level = caTestSettings::ToneLevel();
            if (level != 25)
                for (int16_t& v : audio_) v = (int16_t)std::clamp<int32_t>(v * level / 25, -32768, 32767);
            const int64_t start = position * 10000000 / kRate;
            const int64_t stop = (position + kBlock) * 10000000 / kRate;
            DeliverAudio(audio_.data(), kBlock * kTestChannels * 2, start, stop, frame == 0);
            position += kBlock;
            ++frame;
        }
    }

private:
    // The pattern as the settings have it: bars or flat grey, then the brightness added.
    static void draw(uint8_t* bgra, long stride, int width, int height, int64_t frame) {
        if (caTestSettings::Pattern() == 1) {
            for (int y = 0; y < height; ++y) {
                uint8_t* row = bgra + y * stride;
                for (int x = 0; x < width; ++x) row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 128, row[x * 4 + 3] = 255;
            }
        } else {
            caDrawTestPattern(bgra, stride, width, height, frame);
        }
        const int32_t add = caTestSettings::Brightness();
        if (add == 0) return;
        for (int y = 0; y < height; ++y) {
            uint8_t* row = bgra + y * stride;
            for (int x = 0; x < width * 4; ++x)
                if ((x & 3) != 3) row[x] = (uint8_t)std::clamp<int32_t>(row[x] + add, 0, 255);
        }
    }
    bool video_;
    std::vector<int16_t> audio_;
};

}  // namespace

caSource* caMakeTestSource(const std::string& path, const std::string& name) {
    if (path == "test:pattern") return new caTestSource(true, name);
    if (path == "test:tone") return new caTestSource(false, name);
    return nullptr;
}

// A scripted FireWire bus behind caFireWireIo: cameras by guid, what opening and starting give, and
// what each read gives ('f' the next frame, 'c' a cut frame, 'o' an oversized one, 'g' garbage
// DIF blocks, 'r' a bus reset, 'i' nothing for the rest of the run, 'n' the camera is gone; frames
// once the script ends). Frames (HDV: runs of transport packets) come every frame_us microseconds.
#pragma once
#include <poll.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "caFireWireIo.h"
#include "yTime.h"

struct FakeCamera {
    caFireWireCamera info;
    long open_result = 0;
    long start_result = 0;
    caFireWireMode mode = caFireWireMode::kDV;
    std::vector<std::vector<uint8_t>> frames;  // handed out in turn, looping
    std::string script;
    int64_t frame_us = 33367;
    int lines = 0;  // what the stream tells before the first frame; 0: from the DV frames' size
};

class FakeFireWireStream : public caFireWireStream {
public:
    FakeFireWireStream(FakeCamera* cam, std::atomic<long>* reads, std::atomic<bool>* parked)
        : cam_(cam), reads_(reads), parked_(parked) {}
    caFireWireMode Mode() const override { return cam_->mode; }
    int Lines() const override {
        if (cam_->lines) return cam_->lines;
        return !cam_->frames.empty() && cam_->frames[0].size() % 144000 == 0 ? 576 : 480;
    }
    long Start() override {
        due_ = yTime::MicroNow();
        return cam_->start_result;
    }
    int Read(int stop_fd, int timeout_ms, const uint8_t** data, size_t* size) override {
        ++*reads_;
        const char step = step_ < cam_->script.size() ? cam_->script[step_] : 'f';
        if (step == 'i') {  // a paused tape: only the stop wakes us
            *parked_ = true;
            pollfd p{stop_fd, POLLIN, 0};
            ::poll(&p, 1, timeout_ms);
            return 0;
        }
        const int64_t wait = due_ + cam_->frame_us - yTime::MicroNow();
        if (wait > 0) {
            pollfd p{stop_fd, POLLIN, 0};
            if (::poll(&p, 1, (int)std::min<int64_t>((wait + 999) / 1000, timeout_ms)) != 0) return 0;
            if (due_ + cam_->frame_us > yTime::MicroNow()) return 0;
        }
        due_ += cam_->frame_us;
        ++step_;
        const std::vector<uint8_t>& f = cam_->frames[next_ % cam_->frames.size()];
        switch (step) {
        case 'r': return 0;
        case 'n':
            *parked_ = true;
            return -1;
        case 'c':
            scratch_.assign(f.begin(), f.begin() + (long)f.size() / 2);
            break;
        case 'o':
            scratch_ = f;
            scratch_.insert(scratch_.end(), f.begin(), f.begin() + 8000);
            break;
        case 'g':
            scratch_ = f;
            for (size_t i = 80 * 6; i < scratch_.size(); i += 7) scratch_[i] = (uint8_t)(i * 131);
            break;
        default:
            ++next_;
            *data = f.data();
            *size = f.size();
            return 1;
        }
        *data = scratch_.data();
        *size = scratch_.size();
        return 1;
    }
    void Stop() override {}

private:
    FakeCamera* cam_;
    std::atomic<long>* reads_;
    std::atomic<bool>* parked_;
    size_t step_ = 0;
    size_t next_ = 0;
    int64_t due_ = 0;
    std::vector<uint8_t> scratch_;
};

class FakeFireWire : public caFireWireIo {
public:
    std::map<uint64_t, FakeCamera> cameras;
    std::atomic<long> reads{0};
    std::atomic<bool> parked{false};   // a stream has read its script's 'i' or 'n'
    void ListCameras(std::vector<caFireWireCamera>& out) override {
        for (auto& [guid, c] : cameras) out.push_back(c.info);
    }
    long Open(uint64_t guid, caFireWireStream** out) override {
        auto it = cameras.find(guid);
        if (it == cameras.end()) return -1;
        if (it->second.open_result != 0) return it->second.open_result;
        *out = new FakeFireWireStream(&it->second, &reads, &parked);
        return 0;
    }
};

struct ScopedFireWire {
    explicit ScopedFireWire(caFireWireIo* io) { caSetFireWireIo(io); }
    ~ScopedFireWire() { caSetFireWireIo(nullptr); }
};

// The engine's side in miniature for capture tests: an opaque render device, a surface receiver that
// keeps what it is handed, and a tick action that records every sample.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "caConvert.h"
#include "caFramePresenter.h"
#include "caReceiver.h"
#include "caSession.h"
#include "foMediaRecord.h"

struct TickRecord {
    long kind;
    int64_t arrival;
    long length;
    long frames;
    long timescale;
    double media_time;
    long flags;
    int32_t rate;
    int32_t width;
    int32_t height;
};

struct FrameRecord {
    int64_t time;
    int64_t number;  // read back from the test pattern; -1 when unreadable
    int32_t width;
    int32_t height;
};

class CaptureClient : public caDirect3DClient, public caSurfaceReceiver, public caTickAction {
public:
    CaptureClient() : caDirect3DClient(reinterpret_cast<void*>(0x1000)) {}
    void ReceiveSurface(caFrameBuffer* buffer, int64_t time) override {
        if (buffer->IsReleased()) released_seen_.fetch_add(1);
        FrameRecord r{time, read_numbers ? caReadTestPatternNumber(buffer->Data(), buffer->BytesPerRow(), buffer->Width(), buffer->Height()) : -1,
                      buffer->Width(), buffer->Height()};
        std::lock_guard<std::mutex> guard(lock_);
        frames_.push_back(r);
    }
    long Tick(long kind, int64_t arrival, const void*, long length, long frames, long timescale, double media_time,
              long flags, const foMediaRecord& record) override {
        TickRecord r{kind, arrival, length, frames, timescale, media_time, flags, record.SampleRate(), record.Width(), record.Height()};
        std::lock_guard<std::mutex> guard(lock_);
        ticks_.push_back(r);
        return refuse;
    }

    std::vector<FrameRecord> Frames() {
        std::lock_guard<std::mutex> guard(lock_);
        return frames_;
    }
    std::vector<TickRecord> Ticks(long kind) {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<TickRecord> out;
        for (const TickRecord& t : ticks_)
            if (t.kind == kind) out.push_back(t);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        frames_.clear();
        ticks_.clear();
    }

    bool read_numbers = true;
    long refuse = 0;
    std::atomic<long> released_seen_{0};

private:
    std::mutex lock_;
    std::vector<FrameRecord> frames_;
    std::vector<TickRecord> ticks_;
};

// The capture tests' polling step.
inline void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits until pred holds, polling, at most timeout_ms; true when it held. The bound is generous:
// a loaded machine delivers late, and a passing test never waits it out.
template <class Pred>
bool wait_until(Pred&& pred, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        wait_ms(2);
    }
    return true;
}

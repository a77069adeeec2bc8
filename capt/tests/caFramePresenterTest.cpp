#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "CaptureClient.h"
#include "caFramePresenter.h"

namespace {

struct PresenterFixture : ::testing::Test {
    caFramePresenter* presenter = new caFramePresenter;
    CaptureClient* client = new CaptureClient;
    void SetUp() override {
        client->read_numbers = false;
        presenter->SetSurfaceReceiver(client);
    }
    void TearDown() override {
        presenter->Release();
        client->Release();
    }
    long present(int64_t time) {
        caFrameBuffer* b = presenter->AcquireFrame();
        if (!b) return -1;
        return presenter->PresentImage(b, time, 0);
    }
};

}  // namespace

using caFramePresenterTest = PresenterFixture;

TEST_F(caFramePresenterTest, AllocationBoundsAndSurfaceIndices) {
    EXPECT_EQ(presenter->InitializeDevice(0, 480, 4), -22);
    EXPECT_EQ(presenter->InitializeDevice(720, 480, 1), -22);
    EXPECT_EQ(presenter->InitializeDevice(720, 480, caFramePresenter::kMaxBuffers + 1), -22);
    ASSERT_EQ(presenter->InitializeDevice(720, 480, 3), 0);
    caFrameBuffer* b = nullptr;
    EXPECT_EQ(presenter->GetSurface(2, &b), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), 720);
    EXPECT_EQ(b->BytesPerRow(), 2880);
    b->Release();
    EXPECT_EQ(presenter->GetSurface(3, &b), -1);  // index equal to the count
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(presenter->GetSurface(-1, &b), -1);
}

TEST_F(caFramePresenterTest, PresentsTimeInTenMicrosecondUnits) {
    ASSERT_EQ(presenter->InitializeDevice(16, 16, 2), 0);
    ASSERT_EQ(present(333333), 0);
    const auto frames = client->Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].time, 3333);
    EXPECT_EQ(presenter->PresentImage(nullptr, 0, 0), -22);
}

TEST_F(caFramePresenterTest, PresentingOffHandsNothingOn) {
    ASSERT_EQ(presenter->InitializeDevice(16, 16, 2), 0);
    caFrameBuffer* b = presenter->AcquireFrame();
    ASSERT_NE(b, nullptr);
    presenter->SetPresenting(false);
    EXPECT_EQ(presenter->PresentImage(b, 0, 0), 0);
    EXPECT_TRUE(client->Frames().empty());
    EXPECT_EQ(presenter->AcquireFrame(), nullptr);  // not even converted while off
}

TEST_F(caFramePresenterTest, FramesAreDroppedAndCountedWhileTheReceiverHoldsEveryBuffer) {
    ASSERT_EQ(presenter->InitializeDevice(16, 16, 2), 0);
    caFrameBuffer* held[2];
    for (auto& h : held) ASSERT_EQ(presenter->GetSurface(&h - held, &h), 0);
    EXPECT_EQ(presenter->AcquireFrame(), nullptr);
    EXPECT_EQ(presenter->DroppedFrames(), 1u);
    held[0]->Release();
    caFrameBuffer* again = presenter->AcquireFrame();  // the one given back
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, held[0]);
    presenter->PresentImage(again, 0, 0);
    held[1]->Release();
}

TEST_F(caFramePresenterTest, ReleaseThenChangeDeviceRestoresPresentingAndRemakesThePool) {
    ASSERT_EQ(presenter->InitializeDevice(32, 8, 2), 0);
    caFrameBuffer* kept = nullptr;
    ASSERT_EQ(presenter->GetSurface(0, &kept), 0);
    presenter->ReleaseSurfaces();
    EXPECT_TRUE(kept->IsReleased());  // still readable: the test's reference keeps it
    kept->Release();
    caFrameBuffer* b = nullptr;
    for (long i = 0; i < 3; ++i) EXPECT_EQ(presenter->GetSurface(i, &b), -1);
    EXPECT_FALSE(presenter->IsPresenting());
    presenter->ChangeDevice(reinterpret_cast<void*>(0x2000));
    EXPECT_EQ(presenter->Device(), reinterpret_cast<void*>(0x2000));
    EXPECT_TRUE(presenter->IsPresenting());
    ASSERT_EQ(present(0), 0);  // the pool comes back at its size
    EXPECT_EQ(presenter->SurfaceCount(), 2);
    EXPECT_EQ(client->Frames().at(0).width, 32);

    // A flag that was off before the release stays off; a change without a release keeps the flag.
    presenter->SetPresenting(false);
    presenter->ReleaseSurfaces();
    presenter->ChangeDevice(nullptr);
    EXPECT_FALSE(presenter->IsPresenting());
    presenter->SetPresenting(true);
    presenter->ChangeDevice(reinterpret_cast<void*>(0x3000));
    EXPECT_TRUE(presenter->IsPresenting());
}

TEST_F(caFramePresenterTest, ReleasedBuffersNeverReachTheReceiverUnderConcurrentResets) {
    ASSERT_EQ(presenter->InitializeDevice(64, 32, 4), 0);
    std::atomic<bool> done{false};
    std::atomic<long> presented{0};
    std::thread capture([&] {
        for (int64_t n = 0; !done; ++n) {
            caFrameBuffer* b = presenter->AcquireFrame();
            if (!b) {
                std::this_thread::yield();
                continue;
            }
            b->Data()[0] = (uint8_t)n;  // the conversion, outside the lock
            presenter->PresentImage(b, n, n);
            ++presented;
        }
    });
    for (int i = 0; i < 1000; ++i) {
        presenter->ReleaseSurfaces();
        presenter->ChangeDevice(reinterpret_cast<void*>((uintptr_t)(0x1000 + (i % 2) * 0x1000)));
        if (i % 100 == 0)
            while (presented.load() < i / 100) std::this_thread::yield();
    }
    done = true;
    capture.join();
    EXPECT_EQ(client->released_seen_.load(), 0);
    EXPECT_GT(client->Frames().size(), 0u);
}

namespace {

// A receiver that lends what it is given: it makes the buffers' memory, and a frame presented in
// it stays in use (lent) until the test gives it back.
class LendingReceiver : public caSurfaceReceiver {
public:
    struct Memory : caFrameMemory {
        explicit Memory(LendingReceiver* r, int32_t w, int32_t h) : owner(r), bytes(size_t(w) * h * 4, 0) {}
        ~Memory() override { owner->deleted.fetch_add(1); }
        uint8_t* Data() override { return bytes.data(); }
        bool InUse() const override { return lent.load(std::memory_order_acquire); }
        LendingReceiver* owner;
        std::vector<uint8_t> bytes;
        std::atomic<bool> lent{false};
    };
    caFrameMemory* MakeFrameMemory(int32_t w, int32_t h) override {
        made.fetch_add(1);
        return new Memory(this, w, h);
    }
    void ReceiveSurface(caFrameBuffer* buffer, int64_t) override {
        auto* m = static_cast<Memory*>(buffer->Memory());
        ASSERT_NE(nullptr, m);
        EXPECT_FALSE(m->lent.load());
        // What was converted into the buffer is in the lent memory.
        EXPECT_EQ(m->bytes[0], uint8_t(buffer->Sequence()));
        m->lent.store(true, std::memory_order_release);
        lent_out.push_back(m);
    }
    std::atomic<long> made{0}, deleted{0};
    std::vector<Memory*> lent_out;
};

}  // namespace

TEST_F(caFramePresenterTest, LentMemoryIsNotWrittenAndThePoolGrowsInsteadOfDropping) {
    LendingReceiver lender;
    ASSERT_EQ(presenter->InitializeDevice(8, 4, 2), 0);
    caFrameBuffer* plain = nullptr;
    ASSERT_EQ(presenter->GetSurface(0, &plain), 0);
    EXPECT_EQ(nullptr, plain->Memory());   // the test client makes no memory
    // A receiver that makes memory gets the pool made again in it; the old buffers are let go.
    presenter->SetSurfaceReceiver(&lender);
    EXPECT_TRUE(plain->IsReleased());
    plain->Release();
    EXPECT_EQ(2, lender.made.load());
    EXPECT_EQ(2, presenter->SurfaceCount());

    auto present_next = [&](int64_t sequence) -> caFrameBuffer* {
        caFrameBuffer* b = presenter->AcquireFrame();
        if (!b) return nullptr;
        EXPECT_EQ(b->Data(), static_cast<LendingReceiver::Memory*>(b->Memory())->Data());
        b->Data()[0] = uint8_t(sequence);
        EXPECT_EQ(0, presenter->PresentImage(b, 0, sequence));
        return b;
    };
    // Every frame lent stays as it was presented: each new frame goes into memory nobody uses,
    // and the pool grows by one until kMaxBuffers are lent, where the frame is dropped.
    std::vector<caFrameBuffer*> used;
    for (int64_t n = 1; n <= caFramePresenter::kMaxBuffers; ++n) {
        caFrameBuffer* b = present_next(n);
        ASSERT_NE(nullptr, b) << n;
        EXPECT_EQ(std::find(used.begin(), used.end(), b), used.end()) << n;
        used.push_back(b);
    }
    EXPECT_EQ(caFramePresenter::kMaxBuffers, presenter->SurfaceCount());
    EXPECT_EQ(0u, presenter->DroppedFrames());
    EXPECT_EQ(nullptr, presenter->AcquireFrame());
    EXPECT_EQ(1u, presenter->DroppedFrames());
    for (size_t i = 0; i < lender.lent_out.size(); ++i) EXPECT_EQ(uint8_t(i + 1), lender.lent_out[i]->bytes[0]);

    // Memory given back is written again, the pool no larger.
    lender.lent_out[3]->lent.store(false, std::memory_order_release);
    EXPECT_EQ(used[3], present_next(100));
    EXPECT_EQ(caFramePresenter::kMaxBuffers, presenter->SurfaceCount());
    EXPECT_EQ(uint8_t(4 + 1), lender.lent_out[4]->bytes[0]);

    // Memory goes with its buffer.
    presenter->ReleaseSurfaces();
    EXPECT_EQ(lender.made.load(), lender.deleted.load());
    presenter->SetSurfaceReceiver(client);
}

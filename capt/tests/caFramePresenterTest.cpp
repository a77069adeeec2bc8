#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

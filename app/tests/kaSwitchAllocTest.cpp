// Counts heap allocations of the whole test program while a flag is up: the renderer list's hit
// path and the preview session's passes make none after warm-up.
#include <atomic>
#include <cstdlib>
#include <new>

#include "SwitchFixture.h"
#include "kaLayerPlayer.h"
#include "kaPlayerRendererList.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(kaPlayerRendererListTest, BorrowHitPathAllocatesNothing) {
    SwitchStage s;
    s.shot(kRed);
    kaPlayerRendererList list(*s.assets, true);
    const int32_t track = s.assets->TrackID(s.colour_asset(kGreen), 0);
    neRenderer* r = nullptr;
    ASSERT_TRUE(list.BorrowRenderer(track, &r));   // the miss fetches
    list.ReturnRenderer(track);
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 1000; ++i) {
        list.BorrowRenderer(track, &r);
        list.ReturnRenderer(track);
    }
    g_counting = false;
    EXPECT_EQ(0, g_allocations.load());
    list.RemoveAndDeleteAll();
}

TEST(kaLayerPlayerTest, PrepareRenderAllocatesNothingAfterWarmUp) {
    SwitchStage s;
    kaLayerPlayer preview(*s.assets, s.theater, nullptr, 16.0f / 9.0f);
    neRenderSession* session = preview.CreateRenderSession(*s.group, *s.device, nullptr, 0);
    for (int32_t layer : {2, 5}) {
        kaEventAccessor shot;
        ASSERT_EQ(0, shot.Set(s.shot(layer == 2 ? kRed : kGreen), &s.theater));
        ASSERT_EQ(0, preview.LinkLayer(shot, layer));
    }
    int64_t now = 1000;
    auto pass = [&] {
        session->SetTime(now += 66666);
        ASSERT_EQ(0, session->PrepareRender(0, 0));
        ASSERT_EQ(0, session->Render());
    };
    for (int i = 0; i < 10; ++i) pass();
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 30; ++i) pass();
    g_counting = false;
    EXPECT_EQ(0, g_allocations.load());
    delete session;
}

}  // namespace

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "grPicture.h"
#include "neBuffer.h"
#include "neBuiltinRenderers.h"
#include "nePictureStore.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator answers this (their runtime has it; its header may be missing).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// Bytes of the heap in use now (the whole program).
size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks + mallinfo2().hblkhd;
#endif
}

// A w x h PNG whose every pixel is argb; its modification time is set to seconds, so that a
// rewrite within the same second still reads as a new file.
void WritePicture(const std::string& path, long w, long h, uint32_t argb, long seconds = 1000) {
    grPicture p;
    void* bits = nullptr;
    long stride = 0;
    ASSERT_EQ(p.Create(w, h, 0, nullptr), 0);
    ASSERT_EQ(p.LockPixels(&bits, &stride), 0);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) + y * stride)[x] = argb;
    p.UnlockPixels();
    ASSERT_EQ(p.WriteToFile(path.c_str()), 0);
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The first pixel a renderer draws into a buffer of its own.
uint32_t Drawn(neRenderer* r) {
    neBuffer* b = nullptr;
    EXPECT_EQ(r->AllocateBuffer(nullptr, &b), 0);
    if (!b) return 0;
    std::unique_ptr<neBuffer> hold(b);
    neRenderPlug plug{b, b, nullptr};
    neRenderSettings s;
    if (r->RenderToBuffer(&plug, 1, s) != 0) return 0;
    return *static_cast<const uint32_t*>(b->Pixels());
}

// Restores the shared store's idle budget.
struct BudgetGuard {
    ~BudgetGuard() { nePictureStore::Shared().SetIdleBudget(nePictureStore::kDefaultIdleBudget); }
};

}  // namespace

// Many renderers of one file, as a document's assets make them, hold one decoded picture between
// them, asleep or awake (cued, live).
TEST(nePictureRendererTest, RenderersOfOneFileHoldOnePicture) {
    TestFolder dir;
    const std::string path = dir.File("still.png");
    WritePicture(path, 512, 512, 0xFF336699u);
    const size_t one = 512 * 512 * 4;
    const size_t before = LiveHeapBytes();
    std::vector<nePictureRenderer*> renderers;
    for (int i = 0; i < 40; ++i) {
        renderers.push_back(new nePictureRenderer(path.c_str()));
        ASSERT_TRUE(renderers.back()->IsReady());
    }
    EXPECT_LT(LiveHeapBytes() - before, 2 * one) << "made";
    for (auto* r : renderers) r->Wake();
    EXPECT_LT(LiveHeapBytes() - before, 2 * one) << "awake";
    for (auto* r : renderers) EXPECT_TRUE(r->HoldsPicture());
    EXPECT_EQ(Drawn(renderers.front()), 0xFF336699u);
    for (auto* r : renderers) r->Release();
}

// Sleep gives the picture back to the store's bounded idle cache; a duplicate shares the file;
// a render while asleep borrows the picture; a changed file is read again after a sleep.
TEST(nePictureRendererTest, HoldsItsPictureOnlyWhileAwake) {
    BudgetGuard restore;
    nePictureStore& store = nePictureStore::Shared();
    TestFolder dir;
    const std::string path = dir.File("still.png");
    WritePicture(path, 64, 32, 0xFF102030u);
    auto* r = new nePictureRenderer(path.c_str());
    ASSERT_TRUE(r->IsReady());
    EXPECT_FALSE(r->HoldsPicture()) << "asleep until drawn";
    EXPECT_EQ(Drawn(r), 0xFF102030u) << "drawn asleep";
    EXPECT_FALSE(r->HoldsPicture());

    long decodes = store.Decodes();
    neRenderer* copy = r->Duplicate();
    ASSERT_NE(copy, nullptr);
    r->Wake();
    copy->Wake();
    EXPECT_TRUE(r->HoldsPicture());
    EXPECT_EQ(Drawn(copy), 0xFF102030u);
    EXPECT_EQ(store.Decodes(), decodes) << "the idle picture serves both";

    store.SetIdleBudget(0);
    r->Sleep();
    copy->Sleep();
    EXPECT_FALSE(r->HoldsPicture());
    EXPECT_EQ(store.IdleBytes(), 0u) << "nothing kept past the budget";

    WritePicture(path, 64, 32, 0xFF405060u, 2000);
    decodes = store.Decodes();
    r->Wake();
    EXPECT_EQ(Drawn(r), 0xFF405060u) << "the changed file";
    EXPECT_EQ(store.Decodes(), decodes + 1);
    copy->Release();
    r->Release();
}

TEST(nePictureStoreTest, SharesOneDecodePerFileAndKeepsTheNewestIdle) {
    TestFolder dir;
    const std::string a = dir.File("a.png"), b = dir.File("b.png"), c = dir.File("c.png");
    WritePicture(a, 16, 16, 0xFF0000FFu);
    WritePicture(b, 16, 16, 0xFF00FF00u);
    WritePicture(c, 16, 16, 0xFFFF0000u);
    const size_t one = 16 * 16 * 4;
    nePictureStore store;
    store.SetIdleBudget(2 * one);

    auto first = store.Acquire(a.c_str()), second = store.Acquire(a.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(store.Decodes(), 1);
    store.Release(first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(store.IdleBytes(), 0u) << "still held by the second";
    store.Release(second);
    EXPECT_EQ(store.IdleBytes(), one);

    for (const std::string* p : {&b, &c}) {
        auto held = store.Acquire(p->c_str());
        ASSERT_NE(held, nullptr);
        store.Release(held);
    }
    EXPECT_EQ(store.IdleBytes(), 2 * one) << "a, the oldest, went";
    const long decodes = store.Decodes();
    auto again = store.Acquire(c.c_str());
    EXPECT_EQ(store.Decodes(), decodes) << "c was idle";
    EXPECT_EQ(again->argb[0], 0xFFFF0000u);
    auto gone = store.Acquire(a.c_str());
    EXPECT_EQ(store.Decodes(), decodes + 1) << "a is decoded again";

    EXPECT_EQ(store.Acquire(dir.File("missing.png").c_str()), nullptr);
    dir.WriteFile("text.png", "not a picture");
    EXPECT_EQ(store.Acquire(dir.File("text.png").c_str()), nullptr);
    store.Release(again);
    store.Release(gone);
}

// Only a picture with a pixel that is not opaque is a track with alpha ('rgba' straight): an
// opaque picture (a JPEG, an RGB PNG) counts as plain video and its shot goes on the normal layer.
TEST(nePictureRendererTest, OnlyAPictureWithTransparencyHasAnAlphaTrack) {
    TestFolder folder;
    const struct {
        const char* name;
        uint32_t argb;
        bool alpha;
    } cases[] = {{"opaque.png", 0xFF2040A0u, false}, {"half.png", 0x802040A0u, true}, {"clear.png", 0x00000000u, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.File(c.name);
        WritePicture(path, 4, 3, c.argb);
        auto* from_file = new nePictureRenderer(path.c_str());
        ASSERT_TRUE(from_file->IsReady());
        const std::vector<uint32_t> words(12, c.argb);
        neRenderer* made[] = {from_file, new nePictureRenderer(words.data(), 4, 3), from_file->Duplicate()};
        for (neRenderer* r : made) {
            foMediaRecord f;
            EXPECT_TRUE(r && r->GetFormat(f) == 0);
            if (r) {
                EXPECT_EQ(c.alpha ? kneStraightARGB : knePremultipliedARGB, f.ColourSpace());
            }
        }
        for (neRenderer* r : made)
            if (r) r->Release();
    }
    // One transparent pixel is enough.
    std::vector<uint32_t> words(12, 0xFFFFFFFFu);
    words[11] = 0xFEFFFFFFu;
    auto* one = new nePictureRenderer(words.data(), 4, 3);
    foMediaRecord f;
    EXPECT_EQ(0, one->GetFormat(f));
    EXPECT_EQ(kneStraightARGB, f.ColourSpace());
    one->Release();
}

/*
 * Checks a provider that finds pictures by name in one or more folders, caches them and counts
 * their users. The fixture builds a small folder tree with one solid colour per file, so the first
 * pixel tells which file was really read. A successful GetByURL adds a reference and Return takes
 * one away, but a count of zero does not drop the picture from the cache. FilesRead counts
 * attempts on disk, which lets the tests tell a cached answer from a fresh search. The rest covers
 * names that try to leave the folders and several threads sharing one provider.
 */
#include "grPicture.h"
#include "grPictureProvider.h"

#include <gtest/gtest.h>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Two picture folders and a file beside them that no name may reach.
class grPictureProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::path(::testing::TempDir()) / ("grPictureProviderTest_" + std::to_string(::getpid()));
        // Clears what an earlier aborted run with the same process id may have left, so that stray
        // files cannot satisfy a lookup.
        fs::remove_all(root);
        fs::create_directories(root / "one" / "sub");
        fs::create_directories(root / "two");
        write(root / "one" / "a.png", 0xffff0000);
        write(root / "one" / "sub" / "s.png", 0xff00ff00);
        write(root / "two" / "b.png", 0xff0000ff);
        write(root / "two" / "a.png", 0xff123456);   // shadowed by the first folder
        write(root / "outside.png", 0xffffffff);
        one = (root / "one").string();
        two = (root / "two").string();
    }
    void TearDown() override { fs::remove_all(root); }

    // The ASSERT macros return from the function they stand in, which must therefore return void.
    // A failure here ends this helper but not SetUp itself.
    static void write(const fs::path& path, uint32_t argb)
    {
        grPicture p;
        ASSERT_EQ(p.Create(4, 3, 0, nullptr), 0);
        void* px = nullptr;
        long stride = 0;
        ASSERT_EQ(p.LockPixels(&px, &stride), 0);
        // The stride is in bytes and may exceed 4 * 4, so rows are stepped on a byte pointer
        // before the cast to pixels.
        for (long y = 0; y < 3; ++y)
            for (long x = 0; x < 4; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(px) + y * stride)[x] = argb;
        p.UnlockPixels();
        ASSERT_EQ(p.WriteToFile(path.c_str()), 0);
    }

    // Gives 0 for a null picture or a failed lock. None of the files is filled with 0, so a
    // missing picture can't pass for a found one.
    static uint32_t first_pixel(grPicture* p)
    {
        void* px = nullptr;
        if (!p || p->LockPixels(&px) != 0)
            return 0;
        uint32_t v = *static_cast<uint32_t*>(px);
        p->UnlockPixels();
        return v;
    }

    // The caller owns the provider returned. The list holds bare pointers into the fixture's
    // strings, so one and two must not change while they are in use.
    grPathPictureProvider* two_folders()
    {
        yList<const char*> folders(nullptr);
        folders.Append(one.c_str());
        folders.Append(nullptr);   // skipped
        folders.Append(two.c_str());
        return new grPathPictureProvider(folders);
    }

    fs::path root;
    std::string one, two;
};

}  // namespace

TEST_F(grPictureProviderTest, SameNameTwiceIsOnePictureReadOnce)
{
    grPathPictureProvider provider(one.c_str());
    grPicture* a = provider.GetByURL("a.png");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->UniqueID(), "a.png");
    const long reads = provider.FilesRead();
    EXPECT_EQ(provider.GetByURL("a.png"), a);
    EXPECT_EQ(provider.FilesRead(), reads);
    // The second call was answered from the cache, yet it still counts as a use that needs its own
    // Return.
    EXPECT_EQ(provider.ReferenceCount("a.png"), 2);
    EXPECT_EQ(first_pixel(a), 0xffff0000u);
}

TEST_F(grPictureProviderTest, FoldersAreSearchedInOrderAndFailuresAreNotCached)
{
    std::unique_ptr<grPathPictureProvider> provider(two_folders());
    EXPECT_EQ(first_pixel(provider->GetByURL("a.png")), 0xffff0000u);   // first folder wins
    EXPECT_EQ(first_pixel(provider->GetByURL("b.png")), 0xff0000ffu);   // only in the second
    // GetByName does not look in the URL cache: the name is already loaded, but the answer is
    // still null.
    EXPECT_EQ(provider->GetByName("a.png"), nullptr);

    long before = provider->FilesRead();
    EXPECT_EQ(provider->GetByURL("none.png"), nullptr);
    // A miss tries both folders, and failed attempts count too, hence 2 more reads per call. Only
    // a.png and b.png end up cached.
    EXPECT_EQ(provider->FilesRead(), before + 2);
    EXPECT_EQ(provider->GetByURL("none.png"), nullptr);
    EXPECT_EQ(provider->FilesRead(), before + 4);   // tried again
    EXPECT_EQ(provider->CachedCount(), 2);

    // A file that appears later is found then.
    write(root / "two" / "late.png", 0xff445566);
    EXPECT_EQ(first_pixel(provider->GetByURL("late.png")), 0xff445566u);
}

TEST_F(grPictureProviderTest, ReturnCountsDownOnlyItsOwnPictures)
{
    grPathPictureProvider provider(one.c_str());
    grPicture* a = provider.GetByURL("a.png");
    ASSERT_NE(a, nullptr);

    // A picture from elsewhere, even one carrying a cached name, changes nothing.
    grPicture stranger;
    provider.Return(&stranger);
    grPicture impostor;
    impostor.SetUniqueID("a.png");
    // The name matches a cached entry but the object is a different one. Return must compare the
    // picture itself, or a foreign object could use up someone else's reference.
    provider.Return(&impostor);
    provider.Return(nullptr);
    EXPECT_EQ(provider.ReferenceCount("a.png"), 1);

    provider.Return(a);
    EXPECT_EQ(provider.ReferenceCount("a.png"), 0);
    provider.Return(a);   // never below zero
    EXPECT_EQ(provider.ReferenceCount("a.png"), 0);

    // Still cached: no file is read again.
    const long reads = provider.FilesRead();
    // Getting the same pointer back shows that the entry outlived its count of zero.
    EXPECT_EQ(provider.GetByURL("a.png"), a);
    EXPECT_EQ(provider.FilesRead(), reads);
    EXPECT_EQ(provider.ReferenceCount("a.png"), 1);
}

TEST_F(grPictureProviderTest, NamesStayInsideTheFolders)
{
    grPathPictureProvider provider(one.c_str());
    // Climbing names are refused, whatever the separator.
    for (const char* name : {"../outside.png", "sub/../../outside.png", "..\\outside.png", "sub\\..\\..\\outside.png",
                             "..", "/../outside.png", "", "/", "\\\\"}) {
        EXPECT_EQ(provider.GetByURL(name), nullptr) << name;
        EXPECT_FALSE(grPathPictureProvider::IsSafeName(name)) << name;
    }
    EXPECT_EQ(provider.GetByURL(nullptr), nullptr);
    EXPECT_EQ(provider.CachedCount(), 0);

    // Leading separators are dropped (the name stays relative); Windows separators work.
    struct Case { const char* name; uint32_t argb; } found[] = {
        {"/a.png", 0xffff0000}, {"//a.png", 0xffff0000}, {"sub/s.png", 0xff00ff00},
        {"sub\\s.png", 0xff00ff00}, {"./sub/s.png", 0xff00ff00}, {"..a.png", 0}, {"sub/..s.png", 0},
    };
    for (const Case& c : found) {
        grPicture* p = provider.GetByURL(c.name);
        if (c.argb) {
            EXPECT_EQ(first_pixel(p), c.argb) << c.name;
        } else {
            EXPECT_EQ(p, nullptr) << c.name;   // safe names that name no file
            EXPECT_TRUE(grPathPictureProvider::IsSafeName(c.name)) << c.name;
        }
    }
    // An absolute path names a file below the folder, not the file itself.
    EXPECT_EQ(provider.GetByURL((root / "outside.png").c_str()), nullptr);
}

TEST_F(grPictureProviderTest, ConcurrentGetByURLSharesOnePicturePerName)
{
    std::unique_ptr<grPathPictureProvider> provider(two_folders());
    const char* names[] = {"a.png", "b.png", "sub/s.png"};
    constexpr int kThreads = 4, kRounds = 300;
    // Each thread writes only its own row, so the rows need no lock; the mismatch counter is
    // shared and therefore atomic.
    std::vector<std::vector<grPicture*>> seen(kThreads, std::vector<grPicture*>(3, nullptr));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // The offset t makes threads start on different names: threads 0 to 3 begin with
                // 0, 1, 2 and 0. First loads of different names and of the same name can then
                // overlap.
                const int n = (i + t) % 3;
                grPicture* p = provider->GetByURL(names[n]);
                if (!p || (seen[t][n] && seen[t][n] != p))
                    ++mismatches;
                seen[t][n] = p;
                void* px = nullptr;
                if (p && p->LockPixels(&px) == 0)   // users draw from the shared pictures meanwhile
                    p->UnlockPixels();
                provider->Return(p);
            }
        });
    // The rows in seen may be read only after all threads have finished.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (int n = 0; n < 3; ++n) {
        // Inside the threads a pointer is compared only with that thread's earlier ones. This step
        // shows that the threads also agree with each other.
        for (int t = 1; t < kThreads; ++t)
            EXPECT_EQ(seen[t][n], seen[0][n]) << names[n];
        // Every Get in the loop was paired with a Return, so a count other than zero means an
        // update was lost between threads.
        EXPECT_EQ(provider->ReferenceCount(names[n]), 0) << names[n];
    }
    EXPECT_EQ(provider->CachedCount(), 3);
    // Each name read from disk once: a.png and b.png from the first try or the second folder.
    EXPECT_EQ(provider->FilesRead(), 1 + 2 + 1);
}

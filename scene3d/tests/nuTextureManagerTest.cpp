/*
 * Checks a texture manager that keeps a list of named textures loaded from disk, engine textures
 * attached by sub id and slot, and a mask it makes itself. A listed name is resolved against the
 * scene's path, decoded to 256 x 256 and uploaded under its id. Attached textures are reference
 * counted and looked up by sub id first, then by slot, which is the header's screen id. A test
 * that creates a texture holds its own reference and must release it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestFolder.h"
#include "nu_gl.h"

namespace {

using Manager = RecordedTextures;

nu_surface Named(const char* name) {
    nu_surface s{};
    nu_set_surface_name(s, name);
    return s;
}

nu_object_data Header(int32_t sub_id, int32_t screen_id) {
    nu_object_data h{};
    h.sub_id = sub_id;
    h.screen_id = screen_id;
    return h;
}

// Release returns the count that remains, so the pair reads the current count without changing it.
// The caller must still hold a reference.
long Count(nuRenderResource* r) {
    r->AddRef();
    return r->Release();
}

}  // namespace

TEST(nuTextureManagerTest, NamesAndIds) {
    Manager m;
    EXPECT_TRUE(m->MultitexturingEnabled());
    long a = 0, b = 0;
    EXPECT_EQ(m->AddTexture("wood.png", &a), 0);
    EXPECT_EQ(m->AddTexture("wood.png", &b), 0);
    EXPECT_GT(a, 0);
    EXPECT_GT(b, a);
    EXPECT_FALSE(m->Changed());
    EXPECT_EQ(m->AddDecorTexture("first", 900000001), 0);
    // The caller chooses decor ids, and a repeated one returns 0 without growing the list: two
    // files and one decor entry make 3.
    EXPECT_EQ(m->AddDecorTexture("second", 900000001), 0);
    EXPECT_TRUE(m->Changed());
    ASSERT_EQ(m->TextureCount(), 3u);
    EXPECT_EQ(m->TextureIDAt(0), a);
    EXPECT_EQ(m->TextureIDAt(2), 900000001);
    EXPECT_EQ(m->TextureIDAt(3), 0);
    EXPECT_EQ(m->UnloadAndDeleteTexture(a), 0);
    EXPECT_EQ(m->UnloadAndDeleteTexture(a), -1);
    EXPECT_EQ(m->TextureCount(), 2u);
    EXPECT_EQ(m->OpenAndUploadTexture(123456789, nullptr), -1) << "unknown id";
}

TEST(nuTextureManagerTest, PathsTable) {
    struct {
        const char* name;
        const char* want;
    } drives[] = {{"C:images/pic.png", "C:/images/pic.png"},
                  {"C:\\images\\pic.png", "C:/images/pic.png"},
                  {"C:/images/pic.png", "C:/images/pic.png"},
                  {"images/pic.png", ""},
                  {"Work:images/pic.png", ""},
                  {"", ""}};
    // Only a single letter before the colon is a drive, so Work: gives an empty string. A missing
    // slash is added and backslashes are turned.
    for (const auto& d : drives) EXPECT_STREQ(nu_drive_letter_path(d.name).CString(), d.want) << d.name;

    // Resolving drops the part before the colon, finds the first folder of the rest among base's
    // folders and continues from there: studio in /home/u/shows/studio/set.lws gives
    // /home/u/shows/ plus studio/maps/wood.png. A name without a prefix, without a folder, or with
    // a folder not in base fails.
    struct {
        const char* name;
        const char* base;
        const char* want;   // null: not resolved
    } resolves[] = {
        {"Work:studio/maps/wood.png", "D:\\shows\\studio\\set.lws", "D:/shows/studio/maps/wood.png"},
        {"Work:studio/maps/wood.png", "D:/shows/studio/set.lws", "D:/shows/studio/maps/wood.png"},
        {"Work:studio\\maps\\wood.png", "D:\\shows\\studio\\set.lws", "D:/shows/studio/maps/wood.png"},
        {"Work:studio/maps/wood.png", "/home/u/shows/studio/set.lws", "/home/u/shows/studio/maps/wood.png"},
        {"Work:maps/wood.png", "/home/u/maps/scenes/set.lws", "/home/u/maps/wood.png"},
        {"Work:other/wood.png", "/home/u/shows/studio/set.lws", nullptr},
        {"Work:wood.png", "/home/u/shows/studio/set.lws", nullptr},
        {"studio/maps/wood.png", "/home/u/shows/studio/set.lws", nullptr},
    };
    for (const auto& r : resolves) {
        // The old content shows that a failed call clears the output.
        yString out("stale");
        const bool ok = ResolveContentPath(r.name, r.base, out);
        EXPECT_EQ(ok, r.want != nullptr) << r.name << " against " << r.base;
        EXPECT_STREQ(out.CString(), r.want ? r.want : "") << r.name << " against " << r.base;
    }
    EXPECT_STREQ(nu_path_beside("D:\\shows\\set.lws", "objects/cube.lwo").CString(), "D:/shows/cube.lwo");
    EXPECT_STREQ(nu_path_beside("/a/b/set.lws", "C:\\x\\cube.lwo").CString(), "/a/b/cube.lwo");
}

// PNG, JPEG and BMP made here load into 256 x 256 through the scene path; the quadrants land.
TEST(nuTextureManagerTest, ImagesLoadInto256Square) {
    TestFolder dir;
    // The name studio must equal the folder after Work: below, or the file is not found. set.lws
    // is never written; its path is enough.
    ASSERT_EQ(::mkdir(dir.File("studio").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.File("studio/maps").c_str(), 0700), 0);
    const std::string scene = dir.File("studio/set.lws");
    struct {
        const char* file;
        // Allowed difference per channel: PNG and BMP must match exactly, while JPEG is lossy.
        int tolerance;
    } kinds[] = {{"pic.png", 0}, {"pic.bmp", 0}, {"pic.jpg", 12}};
    for (const auto& k : kinds) {
        ASSERT_TRUE(WriteQuadrants(dir.File(std::string("studio/maps/") + k.file))) << k.file;
        Manager m;
        long id = 0;
        m->AddTexture((std::string("Work:studio/maps/") + k.file).c_str(), &id);
        ASSERT_EQ(m->OpenAndUploadTexture(id, scene.c_str()), 0) << k.file;
        nuTexture* t = m->TextureFor(id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Width(), 256);
        EXPECT_EQ(t->Height(), 256);
        void* bits = nullptr;
        long pitch = 0;
        ASSERT_EQ(t->LockRect(&bits, &pitch), 0);
        // Each point lies 88 pixels from the middle lines at 128, out of reach of blur from
        // scaling or JPEG. The order must follow kQuadrants.
        const long probes[4][2] = {{40, 40}, {216, 40}, {40, 216}, {216, 216}};
        for (int q = 0; q < 4; ++q) {
            // pitch is in bytes, so the row offset is added before the cast to 32-bit pixels.
            const uint32_t px = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) + probes[q][1] * pitch)[probes[q][0]];
            for (int s = 0; s < 32; s += 8)
                EXPECT_NEAR(int((px >> s) & 0xFF), int((kQuadrants[q] >> s) & 0xFF), k.tolerance)
                    << k.file << " quadrant " << q;
        }
        t->UnlockRect();
        EXPECT_EQ(m->UnloadAndDeleteTexture(id), 0);
        EXPECT_EQ(m->TextureFor(id), nullptr);
    }
}

TEST(nuTextureManagerTest, BadFilesGiveMinusOneWithoutBlocking) {
    TestFolder dir;
    dir.WriteFile("junk.png", "not a picture at all");
    // Opening a FIFO for reading normally waits for a writer, and none comes, so a plain open
    // would hang the test.
    ASSERT_EQ(::mkfifo(dir.File("fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.File("folder.png").c_str(), 0700), 0);
    const std::string scene = dir.File("set.lws");
    // With the folder's own name after Work: the path resolves, so the failure comes from the file
    // itself.
    const std::string leaf = dir.Path().substr(dir.Path().rfind('/') + 1);
    for (const char* file : {"junk.png", "fifo.png", "folder.png", "missing.png"}) {
        Manager m;
        long id = 0;
        m->AddTexture(("Work:" + leaf + "/" + file).c_str(), &id);
        EXPECT_EQ(m->OpenAndUploadTexture(id, scene.c_str()), -1) << file;
        EXPECT_EQ(m->TextureFor(id), nullptr) << file;
    }
    // Sixteen pixels are enough only because both calls must fail before writing a picture.
    uint32_t pixels[16];
    EXPECT_FALSE(nuTextureManager::DecodeImage256(dir.File("fifo.png").c_str(), pixels));
    EXPECT_FALSE(nuTextureManager::DecodeImage256(nullptr, pixels));
}

TEST(nuTextureManagerTest, EngineTexturesAreHeldUntilReplacedOrUnbound) {
    Manager m;
    nuTexture *a = nullptr, *b = nullptr;
    ASSERT_EQ(m.device->CreateTexture(16, 16, &a), 0);
    ASSERT_EQ(m.device->CreateTexture(32, 8, &b), 0);
    // One call stores the texture twice, under sub id 5 and in slot 0. Reusing both for b makes
    // a's count fall by two.
    m->SetTexture(5, 0, a, nuTextureManager::kPremultipliedAlpha, 16, 16, 0.5f, 1.0f);
    EXPECT_EQ(Count(a), 3) << "ours, the entry's and the slot's";
    m->SetTexture(5, 0, b, nuTextureManager::kStraightAlpha, 32, 8, 1.0f, 1.0f);
    EXPECT_EQ(Count(a), 1) << "replaced";
    EXPECT_EQ(Count(b), 3);
    m->UnbindAll();
    EXPECT_EQ(Count(b), 1) << "unbound";
    // The manager going releases what it holds.
    {
        Manager other;
        nuTexture* c = nullptr;
        ASSERT_EQ(other.device->CreateTexture(4, 4, &c), 0);
        other->SetTexture(1, 2, c, nuTextureManager::kStraightAlpha, 4, 4, 1, 1);
        // This must drop both references to c. The new manager gives other a live one to hold when
        // it goes out of scope.
        other.m->Release();
        other.m = new nuD3DTextureManager(other.device);
        EXPECT_EQ(Count(c), 1);
        c->Release();
    }
    a->Release();
    b->Release();
}

TEST(nuTextureManagerTest, FindingAndBindingBySubIdThenSlot) {
    Manager m;
    nuTexture* t = nullptr;
    ASSERT_EQ(m.device->CreateTexture(16, 8, &t), 0);
    const nu_surface one = Named("One"), two = Named("Two");
    // Stored under id 77 and slot 3, so Header(77, 0) can succeed only by id and Header(1, 3) only
    // by slot.
    m->SetTexture(77, 3, t, nuTextureManager::kPremultipliedAlpha, 16, 8, 0.5f, 0.25f);
    EXPECT_TRUE(m->HasTexture(one, Header(77, 0))) << "by sub id";
    EXPECT_TRUE(m->HasTexture(one, Header(1, 3))) << "sub id without entry falls back to the slot";
    EXPECT_FALSE(m->HasTexture(one, Header(1, 2)));
    EXPECT_FALSE(m->HasTexture(two, Header(77, 3))) << "only the surface One";

    nuTextureManager::nu_alpha_type alpha = nuTextureManager::kStraightAlpha;
    long w = 0, h = 0;
    float su = 0, sv = 0;
    m.device->ClearCalls();
    ASSERT_TRUE(m->BindTexture(one, Header(1, 3), &alpha, &w, &h, &su, &sv));
    EXPECT_EQ(alpha, nuTextureManager::kPremultipliedAlpha);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    EXPECT_FLOAT_EQ(su, 0.5f);
    EXPECT_FLOAT_EQ(sv, 0.25f);
    EXPECT_EQ(m.device->GetTexture(0), t);
    EXPECT_TRUE(m->BindTexture(one, Header(77, 0), nullptr, nullptr, nullptr, nullptr, nullptr));
    // Refused even though sub id 77 has an entry that would match.
    EXPECT_FALSE(m->BindTexture(one, Header(77, -1), nullptr, nullptr, nullptr, nullptr, nullptr)) << "negative screen";

    m->UnbindAll();
    EXPECT_FALSE(m->HasTexture(one, Header(77, 0)));
    EXPECT_FALSE(m->HasTexture(one, Header(1, 3)));

    // Slots outside 0..5 (scene files set them) take no slot and find none.
    m->SetTexture(78, 6, t, nuTextureManager::kStraightAlpha, 16, 8, 1, 1);
    m->SetTexture(79, -1, t, nuTextureManager::kStraightAlpha, 16, 8, 1, 1);
    EXPECT_FALSE(m->HasTexture(one, Header(1, 6)));
    EXPECT_FALSE(m->HasTexture(one, Header(1, -1)));
    EXPECT_TRUE(m->HasTexture(one, Header(78, 6))) << "its entry is still found by id";
    t->Release();
}

TEST(nuTextureManagerTest, MaskHasASoftTwoPixelBorder) {
    Manager m;
    nuTexture* mask = m->GetMaskTexture();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(m->GetMaskTexture(), mask) << "made once";
    EXPECT_EQ(mask->Width(), 720);
    EXPECT_EQ(mask->Height(), 480);
    void* bits = nullptr;
    long pitch = 0;
    ASSERT_EQ(mask->LockRect(&bits, &pitch), 0);
    // The top byte is alpha: 0 on the outermost row or column, 0x7F on the next and 0xFF inside.
    // The colour stays white throughout.
    auto at = [&](long x, long y) { return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) + y * pitch)[x]; };
    EXPECT_EQ(at(0, 200), 0x00FFFFFFu);
    EXPECT_EQ(at(719, 479), 0x00FFFFFFu);
    EXPECT_EQ(at(1, 200), 0x7FFFFFFFu);
    EXPECT_EQ(at(300, 478), 0x7FFFFFFFu);
    // The outer ring wins at a corner: x = 1 alone would give 0x7F, but y = 0 gives 0.
    EXPECT_EQ(at(1, 0), 0x00FFFFFFu);
    EXPECT_EQ(at(2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(at(360, 240), 0xFFFFFFFFu);
    mask->UnlockRect();

    // A new device remakes the mask on it.
    nuRecordingDevice* other = nuRecordingDevice::Create(8, 8);
    m->ChangeD3Device(*other);
    EXPECT_EQ(m->Device(), other);
    ASSERT_NE(m->GetMaskTexture(), nullptr);
    EXPECT_EQ(&m->GetMaskTexture()->Device(), other);
    // The manager lets go of its resources and returns to its first device before other is
    // released, so it is not left on a device that is gone.
    m->ReleaseAllD3DResources();
    m->ChangeD3Device(*m.device);
    other->Release();
}

TEST(nuTextureManagerTest, GenerateTextureCoordsWritesSixPairsAtTheStride) {
    std::vector<nu_vertex> v(6);
    // Stepping by a whole vertex puts each pair in u1 and v1 of the next one, which needs v1
    // directly after u1. u0 keeps its initial 0.
    nuD3DTextureManager::GenerateTextureCoords(0.5f, 0.75f, &v[0].u1, sizeof(nu_vertex));
    // Two triangles make one rectangle from (0, 0) to (0.5, 0.75), so the corners (0, 0.75) and
    // (0.5, 0) appear twice.
    const float want[6][2] = {{0, 0.75f}, {0, 0}, {0.5f, 0}, {0, 0.75f}, {0.5f, 0}, {0.5f, 0.75f}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[size_t(i)].u1, want[i][0]);
        EXPECT_FLOAT_EQ(v[size_t(i)].v1, want[i][1]);
        EXPECT_FLOAT_EQ(v[size_t(i)].u0, 0.0f);
    }
}

// The name list is shared with other threads under the manager's lock.
TEST(nuTextureManagerTest, NameListUnderItsLock) {
    Manager m;
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                long id = 0;
                m->AddTexture("n", &id);
                // Ids must differ between threads because a repeated decor id adds no entry:
                // thread 0 uses 1000000 to 1000199, thread 1 starts at 1000200. The name n may
                // repeat.
                m->AddDecorTexture("d", 1000000 + t * kEach + i);
                (void)m->TextureIDAt(unsigned(i));
                (void)m->TextureCount();
            }
        });
    for (auto& th : threads) th.join();
    // 4 threads * 200 rounds * 2 entries = 1600; fewer would mean a lost insertion.
    EXPECT_EQ(m->TextureCount(), unsigned(kThreads * kEach * 2));
}

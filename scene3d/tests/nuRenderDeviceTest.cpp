/*
 * Checks the render device by drawing into small off-screen targets and reading the pixels back,
 * and checks the recording device by its log. Most drawing tests set up the state and camera,
 * upload a square that more than fills the view, draw it and compare single pixels with values
 * worked out by hand. Colours are packed as alpha, red, green, blue from the top byte down. Calls
 * return 0 on success and -1 when refused. A device belongs to one thread at a time, and the last
 * tests cover handing it over and releasing resources from elsewhere.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "nu_gl.h"

namespace {

// Two triangles covering the square of half-size s in the plane z, with both texture sets 0..1.
std::vector<nu_vertex> Square(float s, float z) {
    // Bottom left, top left, top right, then the second triangle over the same diagonal.
    const float xy[6][2] = {{-s, -s}, {-s, s}, {s, s}, {-s, -s}, {s, s}, {s, -s}};
    std::vector<nu_vertex> v(6);
    for (int i = 0; i < 6; ++i) {
        // The sign of the position picks the texture edge. The top of the square gets 0 and the
        // bottom 1, as rows run downwards in a picture.
        const float u = xy[i][0] > 0 ? 1.0f : 0.0f, t = xy[i][1] > 0 ? 0.0f : 1.0f;
        // Position, a normal towards negative z, then the same coordinates for both texture sets.
        v[i] = {xy[i][0], xy[i][1], z, 0, 0, -1, u, t, u, t};
    }
    return v;
}

// Returns a filled, unlocked buffer that the caller must release, or null if it could not be made.
nuVertexBuffer* Upload(nuRenderDevice& d, const std::vector<nu_vertex>& v) {
    nuVertexBuffer* vb = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in void
    // functions.
    EXPECT_EQ(d.CreateVertexBuffer(long(v.size() * sizeof(nu_vertex)), &vb), 0);
    if (!vb) return nullptr;
    void* p = nullptr;
    EXPECT_EQ(vb->Lock(&p), 0);
    std::memcpy(p, v.data(), v.size() * sizeof(nu_vertex));
    // A buffer that is still locked cannot be drawn from.
    EXPECT_EQ(vb->Unlock(), 0);
    return vb;
}

// Draws a square with an emissive material (lighting on, no texture).
void DrawEmissive(nuRenderDevice& d, nuVertexBuffer* vb, float r, float g, float b, float a) {
    nuMaterial m;
    m.emissive = {r, g, b, 1};
    // The blended alpha comes from the diffuse colour, not from the emissive one, whose alpha is
    // fixed at 1 above.
    m.diffuse.a = a;
    d.SetMaterial(m);
    d.SetStreamSource(vb, sizeof(nu_vertex));
    d.SetFVF(nuFVF_Scene);
    // The last argument counts triangles, so 2 reads all six vertices.
    EXPECT_EQ(d.DrawPrimitive(nuPT_TriangleList, 0, 2), 0);
}

}  // namespace

TEST(nuRenderDeviceTest, GLDeviceComesUpOnTheSoftwareRenderer) {
    DeviceRef d(MakeGLDevice(16, 8));
    ASSERT_TRUE(d);
    // llvmpipe is Mesa's software rasteriser. On a hardware driver this check fails, even if
    // drawing works.
    EXPECT_NE(std::strstr(d->RendererName(), "llvmpipe"), nullptr) << d->RendererName();
    EXPECT_TRUE(d->IsOwnerThread());
}

TEST(nuRenderDeviceTest, ClearAndReadBackHonourTheStride) {
    DeviceRef d(MakeGLDevice(5, 3));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->Clear(nuClear_Target | nuClear_ZBuffer, 0x80402010u, 1.0f), 0);
    // Direct (stride a multiple of 4) and through the scratch (odd stride); the padding stays.
    for (long stride : {20L, 32L, 23L}) {
        // The filler byte shows any write outside the pixels. At stride 23 each row has 20 bytes
        // of pixels and 3 of padding.
        std::vector<uint8_t> out(size_t(stride) * 3 + 4, 0xEE);
        ASSERT_EQ(d->ReadBack(out.data(), stride, true), 0) << stride;
        for (long y = 0; y < 3; ++y) {
            for (long x = 0; x < 5; ++x) {
                uint32_t px;
                // Copied rather than read through a pointer, because at stride 23 the second row
                // starts at an odd address.
                std::memcpy(&px, &out[size_t(y * stride + x * 4)], 4);
                EXPECT_EQ(px, 0x80402010u) << stride << " " << x << "," << y;
            }
            for (long p = 20; p < stride; ++p) EXPECT_EQ(out[size_t(y * stride + p)], 0xEE) << "padding";
        }
    }
    // The buffer holds 16 bytes, less than one row of 5 pixels, so the call has to refuse before
    // it writes.
    std::vector<uint32_t> small(4);
    EXPECT_EQ(d->ReadBack(small.data(), 16, true), -1) << "stride below the width";
    EXPECT_EQ(d->ReadBack(nullptr, 20, true), -1);
}

TEST(nuRenderDeviceTest, StraightReadBackDividesByAlpha) {
    DeviceRef d(MakeGLDevice(4, 4));
    ASSERT_TRUE(d);
    // The target holds premultiplied colour; passing false to ReadBack below asks for straight
    // colour.
    d->Clear(nuClear_Target, 0x40200810u, 1.0f);   // premultiplied: alpha 64
    std::vector<uint32_t> px(16);
    ASSERT_EQ(d->ReadBack(px.data(), 16, false), 0);
    // 0x20 * 255 / 64 = 127.5, 0x08 -> 31.9, 0x10 -> 63.75
    EXPECT_EQ(px[0], 0x40802040u);
}

TEST(nuRenderDeviceTest, FixedFunctionColourAndBlending) {
    DeviceRef d(MakeGLDevice(8, 8));
    ASSERT_TRUE(d);
    // State and camera come first; the cases below change only lighting, ambient and blending.
    Setup3DState(*d.d);
    SetCamera(*d.d, 10);
    nuVertexBuffer* vb = Upload(*d.d, Square(50, 0));   // far beyond the view: every pixel
    ASSERT_NE(vb, nullptr);
    std::vector<uint32_t> px(64);
    struct Case {
        const char* name;
        // Without blending the target's alpha becomes 1 even though the diffuse alpha is 0.
        // Without lighting the material is ignored and the square is white.
        bool lighting, blend;
        uint32_t ambient;
        float r, g, b, a;
        // Red at alpha 0.5 over opaque blue gives red 0.5, blue 1 * (1 - 0.5) = 0.5 and alpha 0.5
        // + 1 * 0.5 = 1, which is 0xFF800080.
        uint32_t clear, want;
    } cases[] = {
        {"emissive, unblended writes alpha 1", true, false, 0, 0.5f, 0.25f, 1.0f, 0.0f, 0, 0xFF8040FFu},
        {"lighting off is white", false, false, 0, 0.5f, 0.25f, 1.0f, 0.0f, 0, 0xFFFFFFFFu},
        {"diffuse alpha 0.5 over transparent is premultiplied", true, true, 0, 1.0f, 0.0f, 0.0f, 0.5f, 0, 0x80800000u},
        {"diffuse alpha 0.5 over opaque blue", true, true, 0, 1.0f, 0.0f, 0.0f, 0.5f, 0xFF0000FFu, 0xFF800080u},
    };
    for (const Case& c : cases) {
        d->Clear(nuClear_Target | nuClear_ZBuffer, c.clear, 1.0f);
        d->SetRenderState(nuRS_Lighting, c.lighting);
        d->SetRenderState(nuRS_Ambient, c.ambient);
        d->SetRenderState(nuRS_AlphaBlendEnable, c.blend);
        // These factors govern the colour. Alpha is added at full weight: over an empty target 0.5
        // stays 0.5, where a source alpha factor would give 0.25.
        d->SetRenderState(nuRS_SrcBlend, nuBlend_SrcAlpha);
        d->SetRenderState(nuRS_DestBlend, nuBlend_InvSrcAlpha);
        DrawEmissive(*d.d, vb, c.r, c.g, c.b, c.a);
        ASSERT_EQ(d->ReadBack(px.data(), 32, true), 0);
        // Pixel 27 is row 3, column 3 of the 8 by 8 target. The tolerance of 2 leaves room for
        // rounding in the blend.
        for (int s = 0; s < 32; s += 8) EXPECT_NEAR(Chan(px[27], s), Chan(c.want, s), 2) << c.name << " channel " << s / 8;
    }
    // Ambient x the global ambient adds to the emissive.
    d->Clear(nuClear_Target | nuClear_ZBuffer, 0, 1.0f);
    d->SetRenderState(nuRS_Lighting, 1);
    d->SetRenderState(nuRS_AlphaBlendEnable, 0);
    d->SetRenderState(nuRS_Ambient, 0xFF808080u);
    nuMaterial m;
    // Red comes only from the ambient term, 1 * 0x80 = 128, and green only from the emissive one,
    // 0.25 * 255 = 64 rounded.
    m.ambient = {1, 0, 0, 0};
    m.emissive = {0, 0.25f, 0, 0};
    d->SetMaterial(m);
    d->SetStreamSource(vb, sizeof(nu_vertex));
    d->SetFVF(nuFVF_Scene);
    ASSERT_EQ(d->DrawPrimitive(nuPT_TriangleList, 0, 2), 0);
    ASSERT_EQ(d->ReadBack(px.data(), 32, true), 0);
    EXPECT_NEAR(Chan(px[27], 16), 128, 2);
    EXPECT_NEAR(Chan(px[27], 8), 64, 2);
    vb->Release();
}

// Every stage state gets its own shader program (up to a table's size, then the general one):
// each combination must give the fixed-function result, past the table too.
TEST(nuRenderDeviceTest, TextureStagesGiveTheFixedFunctionResult) {
    DeviceRef d(MakeGLDevice(8, 8));
    ASSERT_TRUE(d);
    Setup3DState(*d.d);
    SetCamera(*d.d, 10);
    nuVertexBuffer* vb = Upload(*d.d, Square(50, 0));
    ASSERT_NE(vb, nullptr);
    // One-colour textures: stage 0 (a 0.75, r 0.25, g 0.375, b 0.5), stage 1 (a 0.5, r 1, g 0.125, b 0.25).
    const uint32_t colours[2] = {0xC0406080u, 0x80FF2040u};
    nuTexture* tex[2] = {};
    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(d->CreateTexture(2, 2, &tex[t]), 0);
        void* bits = nullptr;
        long pitch = 0;
        ASSERT_EQ(tex[t]->LockRect(&bits, &pitch), 0);
        for (int i = 0; i < 4; ++i) std::memcpy(static_cast<uint8_t*>(bits) + i * 4, &colours[t], 4);
        ASSERT_EQ(tex[t]->UnlockRect(), 0);
    }
    nuMaterial m;
    // With lighting on, the emissive colour and the diffuse alpha become the colour that the
    // stages see as diffuse.
    m.emissive = {0.5f, 0.25f, 1.0f, 0};
    m.diffuse.a = 0.5f;
    d->SetMaterial(m);
    // Blending has to be on for alpha to be tested, as an unblended draw writes alpha 1.
    d->SetRenderState(nuRS_AlphaBlendEnable, 1);   // the shader's output as it is: one, zero
    d->SetRenderState(nuRS_SrcBlend, nuBlend_One);
    d->SetRenderState(nuRS_DestBlend, nuBlend_Zero);

    using V = std::array<float, 4>;
    // Unpacks to red, green, blue, alpha in 0 to 1, the order used by the model below.
    auto colour = [](uint32_t argb) {
        return V{Chan(argb, 16) / 255.0f, Chan(argb, 8) / 255.0f, Chan(argb, 0) / 255.0f, Chan(argb, 24) / 255.0f};
    };
    const V diffuse{0.5f, 0.25f, 1.0f, 0.5f};
    // The model of a stage's argument: texture, result so far, or the lit colour for anything
    // else.
    auto pick = [&](uint32_t arg, const V& tex, const V& cur) { return arg == nuTA_Texture ? tex : arg == nuTA_Current ? cur : diffuse; };
    // The model of a stage's operation. A disabled one passes the current value on.
    auto op = [](uint32_t o, float a1, float a2, float cur) {
        return o == nuTOP_SelectArg1 ? a1 : o == nuTOP_SelectArg2 ? a2 : o == nuTOP_Modulate ? a1 * a2 : cur;
    };
    const uint32_t ops[] = {nuTOP_Disable, nuTOP_SelectArg1, nuTOP_SelectArg2, nuTOP_Modulate};
    const uint32_t args[][2] = {{nuTA_Texture, nuTA_Diffuse}, {nuTA_Diffuse, nuTA_Texture}, {nuTA_Texture, nuTA_Current}};
    std::vector<uint32_t> px(64);
    // Ends at 28: one case with stage 0 disabled, plus 3 operations times 3 argument pairs times 3
    // settings of stage 1.
    int cases = 0;
    for (uint32_t op0 : ops)
        for (const auto& a0 : args)
            for (int stage1 = 0; stage1 < 3; ++stage1) {   // disabled; modulate with no texture; with one
                // A disabled stage 0 ends the chain, so its arguments and stage 1 cannot matter
                // and one case covers them all.
                if (op0 == nuTOP_Disable && (&a0 != &args[0] || stage1 > 0)) continue;
                // Stepping with the case number gives alpha a different operation from case to
                // case, independent of the colour operation.
                const uint32_t alpha0 = op0 == nuTOP_Disable ? nuTOP_SelectArg2 : ops[(cases + 1) % 4];
                d->SetTextureStageState(0, nuTSS_ColorOp, op0);
                d->SetTextureStageState(0, nuTSS_ColorArg1, a0[0]);
                d->SetTextureStageState(0, nuTSS_ColorArg2, a0[1]);
                d->SetTextureStageState(0, nuTSS_AlphaOp, alpha0);
                d->SetTextureStageState(0, nuTSS_AlphaArg1, a0[0]);
                d->SetTextureStageState(0, nuTSS_AlphaArg2, a0[1]);
                d->SetTextureStageState(1, nuTSS_ColorOp, stage1 ? nuTOP_Modulate : nuTOP_Disable);
                d->SetTextureStageState(1, nuTSS_ColorArg1, nuTA_Texture);
                d->SetTextureStageState(1, nuTSS_ColorArg2, nuTA_Current);
                d->SetTextureStageState(1, nuTSS_AlphaOp, nuTOP_SelectArg1);
                d->SetTextureStageState(1, nuTSS_AlphaArg1, nuTA_Texture);
                // Both coordinate sets of the square are equal, so switching between them must not
                // change the picture, only the stage's state.
                d->SetTextureStageState(1, nuTSS_TexCoordIndex, uint32_t(cases % 2));
                d->SetTexture(0, tex[0]);
                // Setting 1 leaves the stage enabled with no texture, which must read as opaque
                // white.
                d->SetTexture(1, stage1 == 2 ? tex[1] : nullptr);

                // From here the expected colour is worked out on the CPU. For stage 0 modulating
                // texture by diffuse, green is 96 * 0.25 = 24; a textured stage 1 then gives 24 *
                // 32 / 255, about 3.
                V cur = diffuse;
                if (op0 != nuTOP_Disable) {
                    const V t0 = colour(colours[0]);
                    // Both arguments are picked before anything is written, since current still
                    // means the value coming into the stage.
                    const V c1 = pick(a0[0], t0, cur), c2 = pick(a0[1], t0, cur);
                    V next = cur;
                    for (int c = 0; c < 3; ++c) next[c] = op(op0, c1[c], c2[c], cur[c]);
                    next[3] = op(alpha0, c1[3], c2[3], cur[3]);
                    cur = next;
                    if (stage1) {
                        const V t1 = stage1 == 2 ? colour(colours[1]) : V{1, 1, 1, 1};
                        for (int c = 0; c < 3; ++c) cur[c] = t1[c] * cur[c];
                        // Stage 1 selects its texture's alpha, so whatever alpha stage 0 produced
                        // is replaced rather than multiplied.
                        cur[3] = t1[3];
                    }
                }
                d->Clear(nuClear_Target | nuClear_ZBuffer, 0, 1.0f);
                d->SetStreamSource(vb, sizeof(nu_vertex));
                d->SetFVF(nuFVF_Scene);
                ASSERT_EQ(d->DrawPrimitive(nuPT_TriangleList, 0, 2), 0);
                ASSERT_EQ(d->ReadBack(px.data(), 32, true), 0);
                // Bit positions of red, green, blue and alpha, matching the order of the model's
                // array.
                const int shifts[4] = {16, 8, 0, 24};
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(Chan(px[27], shifts[c]), cur[c] * 255.0f, 1.0f)
                        << "case " << cases << ": colour op " << op0 << " args " << a0[0] << "," << a0[1] << " alpha op "
                        << alpha0 << " stage 1 " << stage1 << " channel " << c;
                ++cases;
            }
    // Fewer cases would never reach the general program, so keep the count above the table's size
    // when changing the loops.
    EXPECT_GT(cases, 16) << "past the table of specialised programs";
    d->SetTexture(0, nullptr);
    d->SetTexture(1, nullptr);
    tex[0]->Release();
    tex[1]->Release();
    vb->Release();
}

TEST(nuRenderDeviceTest, DepthKeepsTheNearerSquare) {
    DeviceRef d(MakeGLDevice(8, 8));
    ASSERT_TRUE(d);
    Setup3DState(*d.d);
    SetCamera(*d.d, 10);
    nuVertexBuffer* nearer = Upload(*d.d, Square(50, -1));
    nuVertexBuffer* farther = Upload(*d.d, Square(60, 1));
    d->Clear(nuClear_Target | nuClear_ZBuffer, 0, 1.0f);
    // The nearer square is drawn first, so only the depth test can keep it: without one, the
    // farther square would paint over it.
    DrawEmissive(*d.d, nearer, 1, 0, 0, 1);
    DrawEmissive(*d.d, farther, 0, 1, 0, 1);
    std::vector<uint32_t> px(64);
    ASSERT_EQ(d->ReadBack(px.data(), 32, true), 0);
    // Exact, because the winning square is drawn in full red with no blending.
    EXPECT_EQ(px[36], 0xFFFF0000u);
    nearer->Release();
    farther->Release();
}

TEST(nuRenderDeviceTest, DrawRefusesWhatItCannotDraw) {
    DeviceRef d(MakeGLDevice(4, 4));
    ASSERT_TRUE(d);
    nuVertexBuffer* vb = Upload(*d.d, Square(1, 0));
    d->SetStreamSource(vb, sizeof(nu_vertex));
    // The stream is bound and large enough, so the format alone must cause the refusal.
    d->SetFVF(nuFVF_XYZ);
    EXPECT_EQ(d->DrawPrimitive(nuPT_TriangleList, 0, 2), -1) << "another vertex format";
    d->SetFVF(nuFVF_Scene);
    EXPECT_EQ(d->DrawPrimitive(5, 0, 2), -1) << "another primitive";
    // Two triangles from vertex 1 would need vertices 1 to 6, but the buffer ends at 5.
    EXPECT_EQ(d->DrawPrimitive(nuPT_TriangleList, 1, 2), -1) << "past the buffer";
    // Three triangles need nine vertices and the buffer has six.
    EXPECT_EQ(d->DrawPrimitive(nuPT_TriangleList, 0, 3), -1) << "past the buffer";
    void* p = nullptr;
    vb->Lock(&p);
    EXPECT_EQ(d->DrawPrimitive(nuPT_TriangleList, 0, 2), -1) << "locked";
    vb->Unlock();
    EXPECT_EQ(d->DrawPrimitive(nuPT_TriangleList, 0, 2), 0);
    // Refused draws are not counted; only the one that succeeded is.
    EXPECT_EQ(d->DrawCount(), 1);
    nuTexture* t = nullptr;
    EXPECT_EQ(d->CreateTexture(0, 4, &t), -1);
    // One past the limit in a single dimension is enough to refuse, and the output stays null.
    EXPECT_EQ(d->CreateTexture(nuMaxTextureSize + 1, 4, &t), -1);
    EXPECT_EQ(t, nullptr);
    // A released buffer unbinds itself: the next draw fails instead of reading freed memory.
    vb->Release();
    EXPECT_EQ(d->DrawPrimitive(nuPT_TriangleList, 0, 2), -1);
}

// One thread may own several devices: each call reaches its own context.
TEST(nuRenderDeviceTest, SeveralDevicesOnOneThread) {
    DeviceRef a(MakeGLDevice(4, 4));
    ASSERT_TRUE(a);
    a->Clear(nuClear_Target, 0xFF0000FFu, 1.0f);
    DeviceRef b(MakeGLDevice(4, 4));
    ASSERT_TRUE(b);
    b->Clear(nuClear_Target, 0xFF00FF00u, 1.0f);
    nuTexture* t = nullptr;
    ASSERT_EQ(a->CreateTexture(4, 4, &t), 0);
    std::vector<uint32_t> pa(16), pb(16);
    // Reading in turn forces a change of context at each call. A device that relied on the current
    // one would return the other's colour.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(a->ReadBack(pa.data(), 16, true), 0);
        ASSERT_EQ(b->ReadBack(pb.data(), 16, true), 0);
        EXPECT_EQ(pa[5], 0xFF0000FFu);
        EXPECT_EQ(pb[5], 0xFF00FF00u);
    }
    // A's texture goes while B's context is current: it is deleted in A's.
    t->Release();
    b->Clear(nuClear_Target, 0xFFFF0000u, 1.0f);
    ASSERT_EQ(a->ReadBack(pa.data(), 16, true), 0);
    ASSERT_EQ(b->ReadBack(pb.data(), 16, true), 0);
    EXPECT_EQ(pa[5], 0xFF0000FFu);
    EXPECT_EQ(pb[5], 0xFFFF0000u);
}

TEST(nuRenderDeviceTest, ResizedTargetReadsBackAtTheNewSize) {
    DeviceRef d(MakeGLDevice(4, 4));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->SetTargetSize(9, 7), 0);
    EXPECT_EQ(d->TargetWidth(), 9);
    d->Clear(nuClear_Target, 0xFF00FF00u, 1.0f);
    // 9 by 7 is 63 pixels, with rows of 36 bytes. Checking the last one shows that the whole new
    // area was cleared and read.
    std::vector<uint32_t> px(63);
    ASSERT_EQ(d->ReadBack(px.data(), 36, true), 0);
    EXPECT_EQ(px[62], 0xFF00FF00u);
    EXPECT_EQ(d->SetTargetSize(0, 7), -1);
}

TEST(nuRenderDeviceTest, CreateReportsAFailureInsteadOfCrashing) {
    // A non-null start value proves that the failed call clears the output. It is never followed.
    nuRenderDevice* d = reinterpret_cast<nuRenderDevice*>(1);
    yString error;
    EXPECT_EQ(nuRenderDevice::CreateGL(0, 10, &d, &error), -1);
    EXPECT_EQ(d, nullptr);
    EXPECT_FALSE(error.IsEmpty());
}

#ifdef NUVO_DRAW
// Without an EGL vendor to load, the device reports the EGL failure and the program ends cleanly.
TEST(nuRenderDeviceTest, NoEGLGivesAnErrorNotACrash) {
    std::string err;
    // The model path does not exist either, so the device error has to be the one reported.
    const int code = RunProgram({NUVO_DRAW, "/nonexistent.lwo", "/nonexistent/out.png"},
                                {"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/vendor.json",
                                 "__EGL_VENDOR_LIBRARY_DIRS=/nonexistent"},
                                &err);
    // An ordinary exit code of 1 is what tells a reported error from a crash.
    EXPECT_EQ(code, 1) << err;
    EXPECT_NE(err.find("no render device: egl"), std::string::npos) << err;
}
#endif

// The device belongs to one thread at a time; calls from another fail until it is handed over.
TEST(nuRenderDeviceTest, HandOverBetweenThreads) {
    DeviceRef d(MakeGLDevice(8, 8));
    ASSERT_TRUE(d);
    // Written by the other thread and read only after join, so they need no lock.
    long from_other = 0, acquire_other = 0;
    std::thread([&] {
        from_other = d->Clear(nuClear_Target, 0, 1.0f);
        // Ownership cannot be taken while another thread holds it; the owner has to release it
        // first.
        acquire_other = d->AcquireThread();
    }).join();
    EXPECT_EQ(from_other, -1);
    EXPECT_EQ(acquire_other, -1);

    ASSERT_EQ(d->ReleaseThread(), 0);
    EXPECT_FALSE(d->IsOwnerThread());
    // After the release no thread owns the device, so even the one that created it is refused.
    EXPECT_EQ(d->Clear(nuClear_Target, 0, 1.0f), -1);

    // Two threads take turns under a lock of their own, each drawing its colour and reading it back.
    std::mutex turn;
    std::vector<long> failures(2, 0);
    auto worker = [&](int index, uint32_t colour) {
        std::vector<uint32_t> px(64);
        for (int round = 0; round < 20; ++round) {
            // Held for the whole round, so the device is released before the other thread can try
            // to acquire it. An early continue drops the lock too.
            std::lock_guard<std::mutex> hold(turn);
            if (d->AcquireThread() != 0) { ++failures[size_t(index)]; continue; }
            d->Clear(nuClear_Target, colour, 1.0f);
            // Each thread uses its own colour, so a pixel left by the other one counts as a
            // failure.
            if (d->ReadBack(px.data(), 32, true) != 0 || px[9] != colour) ++failures[size_t(index)];
            d->ReleaseThread();
        }
    };
    std::thread a(worker, 0, 0xFF112233u), b(worker, 1, 0xFF445566u);
    a.join();
    b.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    // The main thread takes the device back before the reference goes out of scope here.
    ASSERT_EQ(d->AcquireThread(), 0);
}

// A texture released on another thread is freed at the owner's next call.
TEST(nuRenderDeviceTest, ResourceReleasedOffTheOwnerThreadIsFreedLater) {
    DeviceRef d(MakeGLDevice(4, 4));
    ASSERT_TRUE(d);
    nuTexture* t = nullptr;
    ASSERT_EQ(d->CreateTexture(8, 8, &t), 0);
    d->SetTexture(0, t);
    // A texture holds a reference to its device, which therefore cannot go away before it.
    EXPECT_EQ(d->AddRef(), 3);   // ours, the texture's and this one
    d->Release();
    long left = -1;
    std::thread([&] { left = t->Release(); }).join();
    // The count reaches 0 at once, but the GL object waits, because only the owner thread can use
    // the context.
    EXPECT_EQ(left, 0);
    EXPECT_EQ(d->GetTexture(0), t) << "still bound until the owner's next call";
    d->Clear(nuClear_Target, 0, 1.0f);
    EXPECT_EQ(d->GetTexture(0), nullptr);
    // Back to the test's own reference plus this one: the texture's was dropped when the pending
    // release was carried out.
    EXPECT_EQ(d->AddRef(), 2);
    d->Release();
}

TEST(nuRenderDeviceTest, RecordingDeviceLogsCallsWithArguments) {
    nuRecordingDevice* r = nuRecordingDevice::Create(8, 4);
    // Takes over the reference from Create; r is kept only to reach the log.
    DeviceRef d(r);
    d->SetRenderState(nuRS_AlphaBlendEnable, 1);
    d->SetTextureStageState(1, nuTSS_ColorOp, nuTOP_Modulate);
    d->MultiplyTransform(nuTS_World, nuMatrixScaling(2, 3, 1));
    nuMatrix world;
    ASSERT_EQ(d->GetTransform(nuTS_World, &world), 0);
    // The recording device really keeps its transforms, so the multiplied matrix can be read back.
    EXPECT_FLOAT_EQ(world.m[1][1], 3.0f);
    ASSERT_GE(r->Calls().size(), 3u);
    // The log holds the numeric values of the constants, so changing one of them changes the text
    // expected here.
    EXPECT_EQ(r->Calls()[0], "SetRenderState(27, 1)");
    EXPECT_EQ(r->Calls()[1], "SetTextureStageState(1, 1, 4)");
    // The text stops in the middle of the matrix, so a call counts once the part given here
    // matches.
    EXPECT_EQ(r->CountCalls("MultiplyTransform(256, [2 0 0 0 | 0 3 0 0"), 1);
    // Filled with ones so that the zero below shows that ReadBack wrote the pixels, here empty
    // ones as nothing is rendered.
    std::vector<uint32_t> px(32, 0xFFFFFFFFu);
    EXPECT_EQ(d->ReadBack(px.data(), 32, true), 0);
    EXPECT_EQ(px[31], 0u);
    EXPECT_STREQ(d->RendererName(), "recording");
}

// Test helpers for the render device: a GL device on Mesa's software renderer (a failure names the
// EGL error, never skips), the fixed-function state the scene renderer sets, the camera the
// golden images use, and a comparison of a read-back against expected pixels.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nuMatrix.h"
#include "nuRenderDevice.h"
#include "nu_gl_teardown.h"
#include "grPicture.h"
#include "nuTextureManager.h"

// A GL device forced onto llvmpipe; null (with the test failed and the reason printed) when EGL
// or GL cannot come up.
inline nuRenderDevice* MakeGLDevice(long width, long height) {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
#if defined(__SANITIZE_THREAD__)
    // llvmpipe's raster threads wait on futexes the thread checker cannot see; under it they
    // run on the calling thread, so that what it checks is our hand-over.
    setenv("LP_NUM_THREADS", "0", 0);
#endif
    nuRenderDevice* device = nullptr;
    yString error;
    if (nuRenderDevice::CreateGL(width, height, &device, &error) != 0) {
        ADD_FAILURE() << "GL device: " << error.CString();
        return nullptr;
    }
    return device;
}

// Holds a device reference for a scope.
struct DeviceRef {
    nuRenderDevice* d;
    explicit DeviceRef(nuRenderDevice* device) : d(device) {}
    ~DeviceRef() {
        if (d) d->Release();
    }
    DeviceRef(const DeviceRef&) = delete;
    DeviceRef& operator=(const DeviceRef&) = delete;
    nuRenderDevice* operator->() const { return d; }
    explicit operator bool() const { return d != nullptr; }
};

constexpr float kFovY = 0.4712389f;   // 27 degrees

inline void Setup3DState(nuRenderDevice& d) { nu_setup_3d_state(d); }

// Camera at (0, 0, -distance) looking at the origin; 27-degree projection for the target's aspect.
inline void SetCamera(nuRenderDevice& d, float distance) {
    d.SetTransform(nuTS_View, nuMatrixLookAtLH({0, 0, -distance}, {0, 0, 0}, {0, 1, 0}));
    d.SetTransform(nuTS_Projection,
                   nuMatrixPerspectiveFovLH(kFovY, float(d.TargetWidth()) / float(d.TargetHeight()), 0.1f, 100.0f));
    d.SetTransform(nuTS_World, nuMatrixIdentity());
}

// Where a point of the plane z = 0 lands, in pixels (x right, y down), for that camera.
inline void ProjectToPixels(float x, float y, float distance, long w, long h, float* px, float* py) {
    const float t = std::tan(kFovY / 2.0f) * distance;
    const float aspect = float(w) / float(h);
    *px = (x / (t * aspect) + 1.0f) * 0.5f * float(w);
    *py = (1.0f - y / t) * 0.5f * float(h);
}

inline uint8_t Chan(uint32_t argb, int shift) { return uint8_t(argb >> shift); }

// Compares a read-back with expected pixels. Pixels marked as edges must lie between their
// neighbours (within 2 levels); the rest must match within 2 levels a channel.
inline void ExpectImage(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want,
                        const std::vector<uint8_t>& edge, long w, long h, const char* what) {
    long bad = 0;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            const long i = y * w + x;
            for (int shift = 0; shift < 32; shift += 8) {
                const int g = Chan(got[i], shift);
                if (!edge[i]) {
                    const int e = Chan(want[i], shift);
                    if (std::abs(g - e) > 2 && bad++ < 8)
                        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") channel " << shift / 8
                                      << " is " << g << ", expected " << e;
                    continue;
                }
                int lo = 255, hi = 0;
                const long nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
                for (const auto& n : nb) {
                    if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h) continue;
                    const int v = Chan(got[n[1] * w + n[0]], shift);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                if ((g < lo - 2 || g > hi + 2) && bad++ < 8)
                    ADD_FAILURE() << what << ": edge pixel (" << x << ", " << y << ") channel " << shift / 8 << " is "
                                  << g << ", outside its neighbours " << lo << ".." << hi;
            }
        }
    EXPECT_EQ(bad, 0) << what;
}

// Four coloured quadrants: top left, top right, bottom left, bottom right.
const uint32_t kQuadrants[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};

inline uint32_t Quadrant(long x, long y, long size) {
    return kQuadrants[(y >= size / 2 ? 2 : 0) + (x >= size / 2 ? 1 : 0)];
}

// The quadrants picture written by the title library's encoder (the extension picks the format).
inline bool WriteQuadrants(const std::string& path, long size = 64) {
    grPicture p;
    void* bits = nullptr;
    long stride = 0;
    if (p.Create(size, size, 0, nullptr) != 0 || p.LockPixels(&bits, &stride) != 0) return false;
    for (long y = 0; y < size; ++y)
        for (long x = 0; x < size; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) + y * stride)[x] = Quadrant(x, y, size);
    p.UnlockPixels();
    return p.WriteToFile(path.c_str()) == 0;
}

// A texture manager over a recording device, released with the fixture.
struct RecordedTextures {
    nuRecordingDevice* device = nuRecordingDevice::Create(64, 64);
    nuD3DTextureManager* m = new nuD3DTextureManager(device);
    ~RecordedTextures() {
        m->Release();
        device->Release();
    }
    nuD3DTextureManager* operator->() const { return m; }
};

// A fake of the engine's drawing functions: answers "nuXIOGLDrawingFunctions" with decoration
// textures by id, and counts what it lends.
class FakeDrawingFunctions : public nuXIDrawingFunctions, public nuXIOGLDrawingFunctions, public xCUnknown {
public:
    long QueryInterface(const char* name, void** out) override { return Concrete_QueryInterface(name, out); }
    long AddRef() override { return Concrete_AddRef(); }
    long Release() override { return Concrete_Release(); }
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, nuXIOGLDrawingFunctions::XID()))
            return GetInterface(static_cast<nuXIOGLDrawingFunctions*>(this), out);
        if (CompareInterfaceName(name, nuXIDrawingFunctions::XID()))
            return GetInterface(static_cast<nuXIDrawingFunctions*>(this), out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    nuTexture* GetDecorTexture(long id) override {
        ++asked;
        if (id != decor_id || !decor) return nullptr;
        ++lent;
        return decor;
    }
    void ReturnDecorTexture(nuTexture*) override { --lent; }

    long decor_id = 0;
    nuTexture* decor = nullptr;
    long asked = 0;
    long lent = 0;
};

extern char** environ;

// Runs a program with the given environment changes (NAME=value; each replaces the variable),
// stdout to /dev/null and stderr into *err. The exit code, or -1 when it did not exit normally.
inline int RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env_changes,
                      std::string* err = nullptr) {
    std::vector<std::string> env = env_changes;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const std::string& c : env_changes)
            if (std::strncmp(*e, c.c_str(), c.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.emplace_back(*e);
    }
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    char err_path[] = "/tmp/nuvo-test-err-XXXXXX";
    const int err_fd = mkstemp(err_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    const bool waited = spawned == 0 && waitpid(pid, &status, 0) == pid;
    if (err_fd >= 0) {
        if (err) {
            err->clear();
            char buf[512];
            ssize_t n;
            lseek(err_fd, 0, SEEK_SET);
            while ((n = read(err_fd, buf, sizeof buf)) > 0) err->append(buf, size_t(n));
        }
        close(err_fd);
        unlink(err_path);
    }
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

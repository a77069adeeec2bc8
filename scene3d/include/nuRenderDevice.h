// nuRenderDevice: the render device of the 3D scene library, shaped after the part of Direct3D 9
// the scene code uses: A8R8G8B8 textures with lock/unlock, vertex buffers of the 40-byte
// XYZ | NORMAL | TEX2 vertex, render, sampler and texture-stage states, the world, view and
// projection transforms, one material, one directional light that moves with the camera,
// triangle-list draws, and an offscreen render target that is read back into the caller's memory.
// No index buffers.
//
// Backends: OpenGL 3.3 core through EGL (Mesa's surfaceless platform, pbuffer fallback) and a
// recording device that logs every call and draws nothing (tests).
//
// What a draw gives (Direct3D's fixed-function result for these states):
//   lit colour: lighting on: emissive + ambient x the global ambient (render state Ambient)
//               + diffuse x the light's diffuse x |N.L| when the light is on (per vertex, N the
//               normal in camera space, L toward the light; both sides of a surface are lit,
//               since nothing is culled), alpha = diffuse alpha; lighting off: white. Clamped to 0..1.
//   stage 0, then stage 1: colour and alpha ops over (texture, diffuse, current); a stage without
//   a texture reads its texture argument as opaque white; a disabled stage ends the cascade.
//   Stage n samples texture coordinate set TexCoordIndex (default n).
//   target: premultiplied ARGB whose alpha is coverage. With blending on, colour blends with the
//   SrcBlend/DestBlend factors and alpha with (one, inverse source alpha); with blending off the
//   colour is written and alpha is 1. Clearing to transparent and drawing gives a picture that,
//   composited over a background, equals the scene drawn onto that background.
//   depth 0..1 as Direct3D (test less-or-equal, on by default), top-left origin: row 0 of a
//   read-back is the top of the picture; pixel centres at half-integers.
//
// Threads: a device belongs to one thread at a time, as its GL context does (one thread may own
// several devices; each call makes its own context current). The creating thread owns it; ReleaseThread gives it up and AcquireThread takes it on another thread (the caller
// orders the hand-over, e.g. under a lock of its own). Any other call from a thread that does not
// own the device fails (-1, nothing done). Reference counts (device, textures, vertex buffers) may
// change on any thread; a resource whose last reference goes on a thread that does not own the
// device is freed at the owner's next call.
//
// Ownership: the device and its resources are reference counted, each starting at 1. A resource
// holds a reference to its device. SetTexture and SetStreamSource do not add a reference: a bound
// resource that goes is unbound (its holder keeps it while it must be drawn).
//
// Drawing allocates nothing: state changes, draws, clears and read-back work in memory made when
// the device, the target or the resource was made.
#pragma once
#include "nuMatrix.h"
#include "yString.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Values as Direct3D 9 numbers them, so that logs read alike.
enum nuRenderStateType : int32_t {
    nuRS_ZEnable = 7,
    nuRS_ZWriteEnable = 14,
    nuRS_SrcBlend = 19,
    nuRS_DestBlend = 20,
    nuRS_CullMode = 22,
    nuRS_DitherEnable = 26,
    nuRS_AlphaBlendEnable = 27,
    nuRS_SpecularEnable = 29,
    nuRS_Lighting = 137,
    nuRS_Ambient = 139,             // ARGB of the global ambient light
    nuRS_DiffuseMaterialSource = 145,
};
enum : uint32_t { nuBlend_Zero = 1, nuBlend_One = 2, nuBlend_SrcAlpha = 5, nuBlend_InvSrcAlpha = 6 };
enum : uint32_t { nuCull_None = 1, nuCull_CW = 2, nuCull_CCW = 3 };
enum : uint32_t { nuMCS_Material = 0 };

enum nuSamplerStateType : int32_t {
    nuSamp_AddressU = 1,
    nuSamp_AddressV = 2,
    nuSamp_MagFilter = 5,
    nuSamp_MinFilter = 6,
};
enum : uint32_t { nuTexF_Point = 1, nuTexF_Linear = 2 };
enum : uint32_t { nuTAddress_Wrap = 1, nuTAddress_Clamp = 3 };

enum nuStageStateType : int32_t {
    nuTSS_ColorOp = 1,
    nuTSS_ColorArg1 = 2,
    nuTSS_ColorArg2 = 3,
    nuTSS_AlphaOp = 4,
    nuTSS_AlphaArg1 = 5,
    nuTSS_AlphaArg2 = 6,
    nuTSS_TexCoordIndex = 11,
};
enum : uint32_t { nuTOP_Disable = 1, nuTOP_SelectArg1 = 2, nuTOP_SelectArg2 = 3, nuTOP_Modulate = 4 };
enum : uint32_t { nuTA_Diffuse = 0, nuTA_Current = 1, nuTA_Texture = 2 };

enum nuTransformType : int32_t { nuTS_View = 2, nuTS_Projection = 3, nuTS_World = 256 };

enum : uint32_t { nuFVF_XYZ = 0x002, nuFVF_Normal = 0x010, nuFVF_Tex2 = 0x200 };
constexpr uint32_t nuFVF_Scene = nuFVF_XYZ | nuFVF_Normal | nuFVF_Tex2;
enum : int32_t { nuPT_TriangleList = 4 };
enum : uint32_t { nuClear_Target = 1, nuClear_ZBuffer = 2 };

constexpr int nuMaxStages = 2;         // texture stages and samplers
constexpr long nuMaxTextureSize = 8192;

struct nuColorValue {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

// Direct3D 9's material: 17 floats.
struct nuMaterial {
    nuColorValue diffuse, ambient, specular, emissive;
    float power = 0.0f;
};

// The light: directional, fixed to the camera (its direction is in camera space, where the camera
// looks along +z), so that it follows every view. Specular light is not drawn.
struct nuLight {
    nuColorValue diffuse;
    nuVec3 direction{0.0f, 0.0f, 1.0f};   // the way the light travels
};

// The 40-byte vertex of XYZ | NORMAL | TEX2.
struct nu_vertex {
    float x, y, z;
    float nx, ny, nz;
    float u0, v0;     // first texture coordinate (screen)
    float u1, v1;     // second texture coordinate (mask)
};
static_assert(sizeof(nu_vertex) == 40);

class nuRenderDevice;

// A counted resource of a device.
class nuRenderResource {
public:
    long AddRef();
    // The new count; at 0 the resource is freed (on the owner's thread, or at its next call).
    long Release();
    nuRenderDevice& Device() const { return *device_; }

protected:
    explicit nuRenderResource(nuRenderDevice& device);
    virtual ~nuRenderResource();
    // The device's owner check (and its context made current); false off the owner thread.
    bool device_call(const char* what);
    // Frees the backend's objects; runs on the device's owner thread.
    virtual void free_backend() {}

private:
    friend class nuRenderDevice;
    std::atomic<long> count_{1};
    nuRenderDevice* device_;
    nuRenderResource* next_retired_ = nullptr;
};

// A managed A8R8G8B8 texture of one level: a memory copy that LockRect hands out (native 32-bit
// words, alpha in the top byte, rows top first) and that UnlockRect sends to the device.
class nuTexture : public nuRenderResource {
public:
    long Width() const { return width_; }
    long Height() const { return height_; }
    // Owner thread only. -1 when already locked.
    long LockRect(void** bits, long* pitch);
    long UnlockRect();

protected:
    nuTexture(nuRenderDevice& device, long width, long height);
    ~nuTexture() override;
    virtual void upload() {}
    long width_, height_;
    uint8_t* pixels_ = nullptr;
    bool locked_ = false;
    friend class nuRenderDevice;
};

// A managed vertex buffer: a memory copy that Lock hands out and Unlock sends to the device.
class nuVertexBuffer : public nuRenderResource {
public:
    long Size() const { return size_; }
    // Owner thread only. -1 when already locked.
    long Lock(void** data);
    long Unlock();

protected:
    nuVertexBuffer(nuRenderDevice& device, long size);
    ~nuVertexBuffer() override;
    virtual void upload() {}
    long size_;
    uint8_t* data_ = nullptr;
    bool locked_ = false;
    friend class nuRenderDevice;
};

class nuRenderDevice {
public:
    // An OpenGL device with a width x height target, owned by the calling thread. 0, or -1 with
    // the failing step and the EGL or GL error in *error (never a crash without a display).
    static long CreateGL(long width, long height, nuRenderDevice** out, yString* error = nullptr);
    // Terminates the process's EGL display, so that the GL driver's threads end before the
    // process does (a leak checker stopping the world at exit meets none). 0, or -1 (traced, the
    // display kept) while a GL device lives. A later CreateGL initialises the display again.
    static long ShutdownGL();

    long AddRef();
    // At 0 the device is deleted; the last release must come from the owner thread or when no
    // thread owns the device.
    long Release();

    // "llvmpipe (LLVM ...)" for GL, "recording" for the recording device.
    virtual const char* RendererName() const = 0;

    // Thread hand-over. AcquireThread: 0 when the calling thread now owns the device (also when
    // it did already), -1 when another thread owns it. ReleaseThread: 0, or -1 when the calling
    // thread does not own it.
    long AcquireThread();
    long ReleaseThread();
    bool IsOwnerThread() const;

    // The render target: a colour buffer with depth, cleared to transparent black.
    long SetTargetSize(long width, long height);
    long TargetWidth() const { return target_w_; }
    long TargetHeight() const { return target_h_; }

    long CreateTexture(long width, long height, nuTexture** out);
    long CreateVertexBuffer(long bytes, nuVertexBuffer** out);

    long SetRenderState(nuRenderStateType state, uint32_t value);
    uint32_t GetRenderState(nuRenderStateType state) const;
    long SetSamplerState(long sampler, nuSamplerStateType type, uint32_t value);
    long SetTextureStageState(long stage, nuStageStateType type, uint32_t value);
    uint32_t GetTextureStageState(long stage, nuStageStateType type) const;
    // Null unbinds.
    long SetTexture(long stage, nuTexture* texture);
    nuTexture* GetTexture(long stage) const;

    long SetTransform(nuTransformType type, const nuMatrix& matrix);
    long GetTransform(nuTransformType type, nuMatrix* matrix) const;
    // transform = matrix x transform (Direct3D's MultiplyTransform).
    long MultiplyTransform(nuTransformType type, const nuMatrix& matrix);
    long SetMaterial(const nuMaterial& material);
    long GetMaterial(nuMaterial* material) const;
    long SetLight(const nuLight& light);
    // Off at creation.
    long LightEnable(bool on);

    // Only nuFVF_Scene is drawn; other formats make draws fail.
    long SetFVF(uint32_t fvf);
    long SetStreamSource(nuVertexBuffer* buffer, long stride);
    // Draws count triangles from start_vertex of the bound stream. -1 for another primitive type,
    // a missing or locked buffer, a range outside it, or a format other than nuFVF_Scene.
    long DrawPrimitive(int32_t type, long start_vertex, long count);

    long BeginScene();
    long EndScene();
    // Clears the whole target: colour to argb (native word), depth to z.
    long Clear(uint32_t flags, uint32_t argb, float z);

    // The target into dst (native ARGB words, rows top first, stride bytes apart; the stride is at
    // least width x 4). Premultiplied as drawn, or straight (colour divided by alpha) for tools.
    long ReadBack(void* dst, long stride, bool premultiplied = true);

    // Counters a test or the engine may read.
    long DrawCount() const { return draws_; }
    long VertexBuffersMade() const { return buffers_made_; }
    long TexturesMade() const { return textures_made_; }

protected:
    nuRenderDevice(long width, long height);
    virtual ~nuRenderDevice();

    // Backend hooks, called on the owner thread with the state already stored.
    virtual long make_current() = 0;
    virtual long done_current() = 0;
    virtual long resize_target(long width, long height) = 0;
    virtual nuTexture* new_texture(long width, long height) = 0;
    virtual nuVertexBuffer* new_vertex_buffer(long bytes) = 0;
    virtual void sampler_changed(long sampler) {}
    virtual long draw(long start_vertex, long count) = 0;
    virtual long clear(uint32_t flags, uint32_t argb, float z) = 0;
    virtual long read_back(void* dst, long stride, bool premultiplied) = 0;
    // Recording only: one line per call. Never called when logging_ is false.
    virtual void log(const char* line) {}

    // The backend made its context current outside make_current (at creation).
    void mark_current();

    // The lit colour of the current material and states without the light (unclamped; alpha
    // clamped), and what the light adds at |N.L| = 1 (0 when lighting or the light is off).
    nuColorValue lit_colour() const;
    nuColorValue light_colour() const;

    bool logging_ = false;
    uint32_t render_[160];
    uint32_t sampler_[nuMaxStages][8];
    uint32_t stage_[nuMaxStages][12];
    nuTexture* textures_[nuMaxStages] = {};
    nuMatrix world_, view_, projection_;
    nuMaterial material_;
    nuLight light_;
    bool light_on_ = false;
    uint32_t fvf_ = 0;
    nuVertexBuffer* stream_ = nullptr;
    long stride_ = 0;
    long target_w_, target_h_;

private:
    friend class nuRenderResource;
    bool owner_call(const char* what);
    // Makes this device's context the calling thread's current one (a thread may own several).
    bool ensure_current();
    void logf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void log_matrix(const char* call, int32_t type, const nuMatrix& m);
    void retire(nuRenderResource* resource);
    void free_retired();

    std::atomic<long> count_{1};
    std::atomic<long> owner_{0};   // thread id of the owner, 0 for none
    std::atomic<nuRenderResource*> retired_{nullptr};
    long draws_ = 0, buffers_made_ = 0, textures_made_ = 0;
};

// The fixed-function states the scene renderer draws with: lighting on, culling, dithering and
// blending off, specular on, diffuse from the material; a white light from the camera along its
// view; sampler 0 linear and clamped; stage 0 texture x diffuse, stage 1 texture x current
// (colour and alpha).
void nu_setup_3d_state(nuRenderDevice& device);

// The recording device: logs each call with its arguments ("SetRenderState(27, 1)", ...) and
// draws nothing; textures and vertex buffers keep their memory, read-back gives transparent black.
class nuRecordingDevice : public nuRenderDevice {
public:
    static nuRecordingDevice* Create(long width, long height);
    const char* RendererName() const override { return "recording"; }
    const std::vector<std::string>& Calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }
    // How many logged calls start with prefix.
    long CountCalls(const char* prefix) const;

protected:
    nuRecordingDevice(long width, long height);
    long make_current() override { return 0; }
    long done_current() override { return 0; }
    long resize_target(long, long) override { return 0; }
    nuTexture* new_texture(long width, long height) override;
    nuVertexBuffer* new_vertex_buffer(long bytes) override;
    long draw(long, long) override { return 0; }
    long clear(uint32_t, uint32_t, float) override { return 0; }
    long read_back(void* dst, long stride, bool premultiplied) override;
    void log(const char* line) override { calls_.emplace_back(line); }

private:
    std::vector<std::string> calls_;
};

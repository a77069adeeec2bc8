// The device's state, thread ownership and resources, shared by both backends; the recording device.
#include "nuRenderDevice.h"

#include "yTrace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Asks the kernel once per thread and keeps the answer, since the check runs on nearly every
// device call. Thread ids are above 0, which leaves 0 free to mean "no owner" in owner_.
long this_thread_id()
{
    thread_local long tid = long(syscall(SYS_gettid));
    return tid;
}

// The device whose context is current on this thread (a thread may own several devices).
thread_local const nuRenderDevice* tls_current = nullptr;

// Picks one byte of a packed colour by its shift, 16 for red, 8 for green and 0 for blue, and maps
// it to 0..1. For 0xFF8000 and shift 8 the byte is 0x80, so 128 / 255 gives about 0.502.
float channel(uint32_t argb, int shift)
{
    return float((argb >> shift) & 0xFF) / 255.0f;
}

float clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

}  // namespace

// ---- resources ----

nuRenderResource::nuRenderResource(nuRenderDevice& device) : device_(&device)
{
    // Holds the device alive for as long as the resource exists. The destructor does not give this
    // reference back; retire or free_retired does so after the delete.
    device.AddRef();
}

nuRenderResource::~nuRenderResource() = default;

bool nuRenderResource::device_call(const char* what)
{
    return device_->owner_call(what);
}

long nuRenderResource::AddRef()
{
    return count_.fetch_add(1, std::memory_order_relaxed) + 1;
}

// May be called from any thread: at zero the resource goes to the device, which deletes it at once
// or queues it for the owner thread.
long nuRenderResource::Release()
{
    const long n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // The resource may be gone when retire returns, so only the local n is used afterwards.
    if (n == 0)
        device_->retire(this);
    return n;
}

nuTexture::nuTexture(nuRenderDevice& device, long width, long height)
    : nuRenderResource(device), width_(width), height_(height)
{
    // Four zeroed bytes per pixel, so 256 x 256 takes 262144 bytes. A failed allocation leaves
    // pixels_ null, which makes LockRect fail and which a device can test for after construction.
    pixels_ = new (std::nothrow) uint8_t[size_t(width) * size_t(height) * 4]();
}

nuTexture::~nuTexture()
{
    delete[] pixels_;
}

// One lock at a time, and on the owner thread only. The pointer is to the texture's own memory, so
// writes count at once but reach the backend only through the upload in UnlockRect.
long nuTexture::LockRect(void** bits, long* pitch)
{
    if (locked_ || !pixels_ || !bits || !device_call("LockRect"))
        return -1;
    locked_ = true;
    *bits = pixels_;
    // Rows follow each other without padding: a width of 100 gives a pitch of 400.
    if (pitch)
        *pitch = width_ * 4;
    return 0;
}

long nuTexture::UnlockRect()
{
    if (!locked_ || !device_call("UnlockRect"))
        return -1;
    locked_ = false;
    upload();
    return 0;
}

nuVertexBuffer::nuVertexBuffer(nuRenderDevice& device, long size) : nuRenderResource(device), size_(size)
{
    data_ = new (std::nothrow) uint8_t[size_t(size)]();
}

nuVertexBuffer::~nuVertexBuffer()
{
    delete[] data_;
}

// Works like LockRect. DrawPrimitive refuses the buffer until Unlock has been called.
long nuVertexBuffer::Lock(void** data)
{
    if (locked_ || !data_ || !data || !device_call("Lock"))
        return -1;
    locked_ = true;
    *data = data_;
    return 0;
}

long nuVertexBuffer::Unlock()
{
    if (!locked_ || !device_call("Unlock"))
        return -1;
    locked_ = false;
    upload();
    return 0;
}

// ---- device ----

nuRenderDevice::nuRenderDevice(long width, long height) : target_w_(width), target_h_(height)
{
    // Everything starts at 0, and the lines below set just the states whose default differs.
    std::fill(std::begin(render_), std::end(render_), 0u);
    render_[nuRS_ZEnable] = 1;
    render_[nuRS_ZWriteEnable] = 1;
    render_[nuRS_SrcBlend] = nuBlend_One;
    render_[nuRS_DestBlend] = nuBlend_Zero;
    render_[nuRS_CullMode] = nuCull_CCW;
    render_[nuRS_Lighting] = 1;
    render_[nuRS_DiffuseMaterialSource] = 1;
    for (int s = 0; s < nuMaxStages; ++s) {
        std::fill(std::begin(sampler_[s]), std::end(sampler_[s]), 0u);
        sampler_[s][nuSamp_AddressU] = nuTAddress_Wrap;
        sampler_[s][nuSamp_AddressV] = nuTAddress_Wrap;
        sampler_[s][nuSamp_MagFilter] = nuTexF_Point;
        sampler_[s][nuSamp_MinFilter] = nuTexF_Point;
        std::fill(std::begin(stage_[s]), std::end(stage_[s]), 0u);
        // Only stage 0 is active at first; later stages stay off until a caller switches them on.
        stage_[s][nuTSS_ColorOp] = s == 0 ? nuTOP_Modulate : nuTOP_Disable;
        stage_[s][nuTSS_ColorArg1] = nuTA_Texture;
        stage_[s][nuTSS_ColorArg2] = nuTA_Current;
        stage_[s][nuTSS_AlphaOp] = s == 0 ? nuTOP_SelectArg1 : nuTOP_Disable;
        stage_[s][nuTSS_AlphaArg1] = nuTA_Texture;
        stage_[s][nuTSS_AlphaArg2] = nuTA_Current;
        // Each stage reads the texture coordinate set of its own number.
        stage_[s][nuTSS_TexCoordIndex] = uint32_t(s);
    }
    world_ = view_ = projection_ = nuMatrixIdentity();
    // The creating thread becomes the owner. Another thread can take over only after ReleaseThread
    // here and AcquireThread there.
    owner_.store(this_thread_id());
}

nuRenderDevice::~nuRenderDevice()
{
    // Without this, a later device placed at the same address would be taken for current on this
    // thread.
    if (tls_current == this)
        tls_current = nullptr;
}

void nuRenderDevice::mark_current()
{
    tls_current = this;
}

// Switches contexts only when another device, or none, was last current on this thread. The note
// is updated on success alone, so a failed switch is tried again at the next call.
bool nuRenderDevice::ensure_current()
{
    if (tls_current == this)
        return true;
    if (make_current() != 0)
        return false;
    tls_current = this;
    return true;
}

long nuRenderDevice::AddRef()
{
    return count_.fetch_add(1, std::memory_order_relaxed) + 1;
}

long nuRenderDevice::Release()
{
    // Freed while the caller's reference still counts, because queued resources hold references
    // too. With one caller and two queued resources the count goes from 3 to 1 here, and then to 0
    // below.
    if (IsOwnerThread() && retired_.load() && ensure_current())
        free_retired();
    const long n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // At zero no resource can be left, as each holds a reference. The device is deleted on any
    // thread; off the owner thread its context is not made current first.
    if (n == 0) {
        const long owner = owner_.load();
        if (owner != 0 && owner != this_thread_id())
            yTraceNote("nuRenderDevice::Release - last reference dropped off the owner thread\n");
        else
            ensure_current();
        delete this;
    }
    return n;
}

bool nuRenderDevice::IsOwnerThread() const
{
    // Relaxed order is enough: a thread only compares with its own id, which no other thread
    // stores.
    return owner_.load(std::memory_order_relaxed) == this_thread_id();
}

long nuRenderDevice::AcquireThread()
{
    const long self = this_thread_id();
    long expected = 0;
    // Claims the device only if nobody owns it. On failure expected receives the present owner, so
    // a thread that already owns it gets 0 and any other gets -1.
    if (!owner_.compare_exchange_strong(expected, self))
        return expected == self ? 0 : -1;
    if (make_current() != 0) {
        // Ownership is given up again, so that this or another thread can retry.
        owner_.store(0);
        return -1;
    }
    tls_current = this;
    // Clears what was released while the device had no owner or another one.
    free_retired();
    return 0;
}

long nuRenderDevice::ReleaseThread()
{
    if (!IsOwnerThread())
        return -1;
    // Queued resources are freed while this thread still has the context.
    if (ensure_current())
        free_retired();
    done_current();
    if (tls_current == this)
        tls_current = nullptr;
    // Comes last: once the owner is 0 another thread may acquire the device, and by then the
    // context must no longer be current here.
    owner_.store(0);
    return 0;
}

// The gate that device calls pass before they touch state: it refuses other threads, makes the
// context current and uses the chance to free queued resources. A refused call changes nothing and
// is not logged.
bool nuRenderDevice::owner_call(const char* what)
{
    if (!IsOwnerThread()) {
        yTraceNote("nuRenderDevice::%s - called off the owner thread\n", what);
        return false;
    }
    if (!ensure_current())
        return false;
    if (retired_.load(std::memory_order_relaxed))
        free_retired();
    return true;
}

void nuRenderDevice::logf(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    // Longer lines are cut at 255 characters.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log(line);
}

void nuRenderDevice::retire(nuRenderResource* resource)
{
    if (IsOwnerThread()) {
        ensure_current();
        // Stages and stream hold bare pointers without a reference, so a dying resource has to be
        // unbound here.
        for (auto& t : textures_)
            if (t == resource)
                t = nullptr;
        if (stream_ == resource)
            stream_ = nullptr;
        delete resource;
        // Gives back the reference the resource took in its constructor. It may be the last one
        // and delete the device, so nothing of it may be touched after this line.
        Release();
        return;
    }
    // Off the owner thread the resource is pushed onto a lock-free list. When another thread gets
    // in first, the exchange fails and reloads head, and the link is written again before the next
    // try. The resource keeps its device reference until free_retired runs.
    nuRenderResource* head = retired_.load();
    do
        resource->next_retired_ = head;
    while (!retired_.compare_exchange_weak(head, resource));
}

void nuRenderDevice::free_retired()
{
    // Takes the whole list in one step; resources pushed meanwhile start a new list for the next
    // call.
    nuRenderResource* r = retired_.exchange(nullptr);
    long dropped = 0;
    while (r) {
        // Read before the delete, since the link lives inside the resource.
        nuRenderResource* next = r->next_retired_;
        for (auto& t : textures_)
            if (t == r)
                t = nullptr;
        if (stream_ == r)
            stream_ = nullptr;
        delete r;
        // Counts one device reference per resource, to be given back together instead of through
        // Release, which would come back into this function.
        ++dropped;
        r = next;
    }
    // The device itself is held by the caller, so these never reach 0 here.
    count_.fetch_sub(dropped, std::memory_order_acq_rel);
}

long nuRenderDevice::SetTargetSize(long width, long height)
{
    if (!owner_call("SetTargetSize"))
        return -1;
    if (width < 1 || height < 1 || width > nuMaxTextureSize || height > nuMaxTextureSize)
        return -1;
    if (logging_)
        logf("SetTargetSize(%ld, %ld)", width, height);
    // The stored size follows only after the backend has resized, so a failure leaves the old
    // size, which ReadBack relies on, in force.
    if (resize_target(width, height) != 0)
        return -1;
    target_w_ = width;
    target_h_ = height;
    return 0;
}

long nuRenderDevice::CreateTexture(long width, long height, nuTexture** out)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!owner_call("CreateTexture"))
        return -1;
    // Logged before the range check, as in the other calls, so refused arguments show up in the
    // log too.
    if (logging_)
        logf("CreateTexture(%ld, %ld)", width, height);
    if (width < 1 || height < 1 || width > nuMaxTextureSize || height > nuMaxTextureSize)
        return -1;
    *out = new_texture(width, height);
    if (!*out)
        return -1;
    ++textures_made_;
    return 0;
}

long nuRenderDevice::CreateVertexBuffer(long bytes, nuVertexBuffer** out)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!owner_call("CreateVertexBuffer"))
        return -1;
    if (logging_)
        logf("CreateVertexBuffer(%ld)", bytes);
    // The upper limit is 2^28, or 268435456 bytes.
    if (bytes < 1 || bytes > (long(1) << 28))
        return -1;
    *out = new_vertex_buffer(bytes);
    if (!*out)
        return -1;
    ++buffers_made_;
    return 0;
}

long nuRenderDevice::SetRenderState(nuRenderStateType state, uint32_t value)
{
    if (!owner_call("SetRenderState"))
        return -1;
    if (logging_)
        logf("SetRenderState(%d, %u)", int(state), value);
    // The unsigned cast turns a negative value into a huge one, so a single comparison covers both
    // ends of the table.
    if (uint32_t(state) >= std::size(render_))
        return -1;
    render_[state] = value;
    return 0;
}

uint32_t nuRenderDevice::GetRenderState(nuRenderStateType state) const
{
    return uint32_t(state) < std::size(render_) ? render_[state] : 0;
}

long nuRenderDevice::SetSamplerState(long sampler, nuSamplerStateType type, uint32_t value)
{
    if (!owner_call("SetSamplerState"))
        return -1;
    if (logging_)
        logf("SetSamplerState(%ld, %d, %u)", sampler, int(type), value);
    if (sampler < 0 || sampler >= nuMaxStages || uint32_t(type) >= 8)
        return -1;
    sampler_[sampler][type] = value;
    // Tells the backend, which may keep sampler settings of its own; the stored table alone would
    // not reach it.
    sampler_changed(sampler);
    return 0;
}

long nuRenderDevice::SetTextureStageState(long stage, nuStageStateType type, uint32_t value)
{
    if (!owner_call("SetTextureStageState"))
        return -1;
    if (logging_)
        logf("SetTextureStageState(%ld, %d, %u)", stage, int(type), value);
    if (stage < 0 || stage >= nuMaxStages || uint32_t(type) >= 12)
        return -1;
    stage_[stage][type] = value;
    return 0;
}

uint32_t nuRenderDevice::GetTextureStageState(long stage, nuStageStateType type) const
{
    if (stage < 0 || stage >= nuMaxStages || uint32_t(type) >= 12)
        return 0;
    return stage_[stage][type];
}

long nuRenderDevice::SetTexture(long stage, nuTexture* texture)
{
    if (!owner_call("SetTexture"))
        return -1;
    if (logging_)
        logf("SetTexture(%ld, %s)", stage, texture ? "texture" : "null");
    if (stage < 0 || stage >= nuMaxStages)
        return -1;
    // A texture belongs to the device that made it. The stage takes no reference: when the last
    // one goes, retire or free_retired clears the stage.
    if (texture && &texture->Device() != this)
        return -1;
    textures_[stage] = texture;
    return 0;
}

nuTexture* nuRenderDevice::GetTexture(long stage) const
{
    return stage >= 0 && stage < nuMaxStages ? textures_[stage] : nullptr;
}

void nuRenderDevice::log_matrix(const char* call, int32_t type, const nuMatrix& m)
{
    logf("%s(%d, [%g %g %g %g | %g %g %g %g | %g %g %g %g | %g %g %g %g])", call, int(type), m.m[0][0], m.m[0][1],
         m.m[0][2], m.m[0][3], m.m[1][0], m.m[1][1], m.m[1][2], m.m[1][3], m.m[2][0], m.m[2][1], m.m[2][2], m.m[2][3],
         m.m[3][0], m.m[3][1], m.m[3][2], m.m[3][3]);
}

// Maps a transform type to its matrix, or to null for an unknown type, which callers turn into -1.
static nuMatrix* pick(nuTransformType type, nuMatrix& world, nuMatrix& view, nuMatrix& projection)
{
    switch (type) {
    case nuTS_World: return &world;
    case nuTS_View: return &view;
    case nuTS_Projection: return &projection;
    }
    return nullptr;
}

long nuRenderDevice::SetTransform(nuTransformType type, const nuMatrix& matrix)
{
    if (!owner_call("SetTransform"))
        return -1;
    if (logging_)
        log_matrix("SetTransform", type, matrix);
    nuMatrix* m = pick(type, world_, view_, projection_);
    if (!m)
        return -1;
    *m = matrix;
    return 0;
}

long nuRenderDevice::GetTransform(nuTransformType type, nuMatrix* matrix) const
{
    // Checks the thread itself, because owner_call may switch contexts and free resources and so
    // is not for a const method. Reads are not logged either.
    if (!matrix || !IsOwnerThread())
        return -1;
    // The casts let the getter share pick with the setters; the matrix is only read.
    nuMatrix* m = pick(type, const_cast<nuMatrix&>(world_), const_cast<nuMatrix&>(view_),
                       const_cast<nuMatrix&>(projection_));
    if (!m)
        return -1;
    *matrix = *m;
    return 0;
}

long nuRenderDevice::MultiplyTransform(nuTransformType type, const nuMatrix& matrix)
{
    if (!owner_call("MultiplyTransform"))
        return -1;
    if (logging_)
        log_matrix("MultiplyTransform", type, matrix);
    nuMatrix* m = pick(type, world_, view_, projection_);
    // The new matrix goes on the left: scaling S applied to a world W stores S x W, not W x S.
    if (!m)
        return -1;
    *m = nuMatrixMultiply(matrix, *m);
    return 0;
}

long nuRenderDevice::SetMaterial(const nuMaterial& material)
{
    if (!owner_call("SetMaterial"))
        return -1;
    if (logging_)
        logf("SetMaterial(d %g %g %g %g, a %g %g %g %g, s %g %g %g %g, e %g %g %g %g, p %g)", material.diffuse.r,
             material.diffuse.g, material.diffuse.b, material.diffuse.a, material.ambient.r, material.ambient.g,
             material.ambient.b, material.ambient.a, material.specular.r, material.specular.g,
             material.specular.b, material.specular.a, material.emissive.r, material.emissive.g,
             material.emissive.b, material.emissive.a, material.power);
    material_ = material;
    return 0;
}

long nuRenderDevice::SetLight(const nuLight& light)
{
    if (!owner_call("SetLight"))
        return -1;
    if (logging_)
        logf("SetLight(d %g %g %g %g, dir %g %g %g)", light.diffuse.r, light.diffuse.g, light.diffuse.b,
             light.diffuse.a, light.direction.x, light.direction.y, light.direction.z);
    light_ = light;
    return 0;
}

long nuRenderDevice::LightEnable(bool on)
{
    if (!owner_call("LightEnable"))
        return -1;
    if (logging_)
        logf("LightEnable(%d)", on ? 1 : 0);
    light_on_ = on;
    return 0;
}

long nuRenderDevice::GetMaterial(nuMaterial* material) const
{
    if (!material || !IsOwnerThread())
        return -1;
    *material = material_;
    return 0;
}

long nuRenderDevice::SetFVF(uint32_t fvf)
{
    if (!owner_call("SetFVF"))
        return -1;
    if (logging_)
        logf("SetFVF(0x%x)", fvf);
    fvf_ = fvf;
    return 0;
}

long nuRenderDevice::SetStreamSource(nuVertexBuffer* buffer, long stride)
{
    if (!owner_call("SetStreamSource"))
        return -1;
    if (logging_)
        logf("SetStreamSource(%s, %ld)", buffer ? "buffer" : "null", stride);
    // As with textures, the buffer must be this device's own and is bound without a reference.
    if (buffer && &buffer->Device() != this)
        return -1;
    stream_ = buffer;
    stride_ = stride;
    return 0;
}

long nuRenderDevice::DrawPrimitive(int32_t type, long start_vertex, long count)
{
    if (!owner_call("DrawPrimitive"))
        return -1;
    if (logging_)
        logf("DrawPrimitive(%d, %ld, %ld)", int(type), start_vertex, count);
    // One vertex layout and one primitive type are supported, so SetFVF and SetStreamSource must
    // have set exactly these before a draw. A buffer still locked has not been uploaded.
    if (type != nuPT_TriangleList || fvf_ != nuFVF_Scene || stride_ != long(sizeof(nu_vertex)) || !stream_ ||
        stream_->locked_ || start_vertex < 0 || count < 0)
        return -1;
    // Compares the end of the range with the buffer: with 6 vertices, 2 triangles from vertex 0
    // just fit, while 3 would need 9 and are refused.
    if ((start_vertex + count * 3) * long(sizeof(nu_vertex)) > stream_->Size())
        return -1;
    // An empty draw succeeds but is neither counted nor passed to the backend.
    if (count == 0)
        return 0;
    ++draws_;
    return draw(start_vertex, count);
}

long nuRenderDevice::BeginScene()
{
    if (!owner_call("BeginScene"))
        return -1;
    if (logging_)
        logf("BeginScene()");
    return 0;
}

long nuRenderDevice::EndScene()
{
    if (!owner_call("EndScene"))
        return -1;
    if (logging_)
        logf("EndScene()");
    return 0;
}

long nuRenderDevice::Clear(uint32_t flags, uint32_t argb, float z)
{
    if (!owner_call("Clear"))
        return -1;
    if (logging_)
        logf("Clear(%u, 0x%08x, %g)", flags, argb, z);
    return clear(flags, argb, z);
}

long nuRenderDevice::ReadBack(void* dst, long stride, bool premultiplied)
{
    if (!owner_call("ReadBack"))
        return -1;
    if (logging_)
        logf("ReadBack(%ld, %d)", stride, int(premultiplied));
    // Rows may be padded but not short: a target 100 wide needs a stride of at least 400.
    if (!dst || stride < target_w_ * 4)
        return -1;
    return read_back(dst, stride, premultiplied);
}

// The part of the lighting that does not depend on the light: emissive plus ambient times the
// scene's ambient. Emissive 0.2, ambient 0.5 and a scene byte of 0x80 give about 0.45. Colours may
// exceed 1 here; only alpha is clamped. Without lighting the result is plain white.
nuColorValue nuRenderDevice::lit_colour() const
{
    if (!render_[nuRS_Lighting])
        return {1.0f, 1.0f, 1.0f, 1.0f};
    const uint32_t amb = render_[nuRS_Ambient];
    const nuMaterial& m = material_;
    return {m.emissive.r + m.ambient.r * channel(amb, 16), m.emissive.g + m.ambient.g * channel(amb, 8),
            m.emissive.b + m.ambient.b * channel(amb, 0), clamp01(m.diffuse.a)};
}

nuColorValue nuRenderDevice::light_colour() const
{
    if (!render_[nuRS_Lighting] || !light_on_)
        return {};
    const nuMaterial& m = material_;
    // Alpha is 0, so adding this to lit_colour leaves the alpha as it was.
    return {m.diffuse.r * light_.diffuse.r, m.diffuse.g * light_.diffuse.g, m.diffuse.b * light_.diffuse.b, 0.0f};
}

// Results are not checked, so it must run on the owner thread; elsewhere each call is refused and
// the state stays as it was.
void nu_setup_3d_state(nuRenderDevice& d)
{
    d.SetRenderState(nuRS_Lighting, 1);
    d.SetRenderState(nuRS_CullMode, nuCull_None);
    d.SetRenderState(nuRS_DitherEnable, 0);
    d.SetRenderState(nuRS_SpecularEnable, 1);
    d.SetRenderState(nuRS_AlphaBlendEnable, 0);
    d.SetRenderState(nuRS_DiffuseMaterialSource, nuMCS_Material);
    // Scenes carry no light the device is given: a white one from the camera shows the surfaces'
    // diffuse colours as seen head-on.
    nuLight light;
    light.diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    d.SetLight(light);
    d.LightEnable(true);
    d.SetSamplerState(0, nuSamp_MinFilter, nuTexF_Linear);
    d.SetSamplerState(0, nuSamp_MagFilter, nuTexF_Linear);
    d.SetSamplerState(0, nuSamp_AddressU, nuTAddress_Clamp);
    d.SetSamplerState(0, nuSamp_AddressV, nuTAddress_Clamp);
    for (long s = 0; s < nuMaxStages; ++s) {
        d.SetTextureStageState(s, nuTSS_ColorOp, nuTOP_Modulate);
        d.SetTextureStageState(s, nuTSS_ColorArg1, nuTA_Texture);
        // Chains the stages: stage 0 multiplies its texture with the diffuse colour, later ones
        // with the result so far. Texture 0.5 and diffuse 0.8 give 0.4, and 0.5 in stage 1 then
        // gives 0.2.
        d.SetTextureStageState(s, nuTSS_ColorArg2, s == 0 ? nuTA_Diffuse : nuTA_Current);
        d.SetTextureStageState(s, nuTSS_AlphaOp, nuTOP_Modulate);
        d.SetTextureStageState(s, nuTSS_AlphaArg1, nuTA_Texture);
        d.SetTextureStageState(s, nuTSS_AlphaArg2, s == 0 ? nuTA_Diffuse : nuTA_Current);
    }
}

// ---- recording device ----

namespace {

// Lives in main memory only; ok tells the device whether the pixels could be allocated, which the
// constructor cannot report.
class recording_texture : public nuTexture {
public:
    recording_texture(nuRenderDevice& device, long w, long h) : nuTexture(device, w, h) {}
    bool ok() const { return pixels_ != nullptr; }
};

class recording_buffer : public nuVertexBuffer {
public:
    recording_buffer(nuRenderDevice& device, long size) : nuVertexBuffer(device, size) {}
    bool ok() const { return data_ != nullptr; }
};

}  // namespace

nuRecordingDevice::nuRecordingDevice(long width, long height) : nuRenderDevice(width, height)
{
    // The base class writes its log lines only while this is set.
    logging_ = true;
}

nuRecordingDevice* nuRecordingDevice::Create(long width, long height)
{
    if (width < 1 || height < 1 || width > nuMaxTextureSize || height > nuMaxTextureSize)
        return nullptr;
    return new (std::nothrow) nuRecordingDevice(width, height);
}

// Matches the start of the logged line, so "SetTexture" also counts SetTextureStageState calls,
// while "SetTexture(" counts only its own. The prefix must not be null.
long nuRecordingDevice::CountCalls(const char* prefix) const
{
    const size_t n = std::strlen(prefix);
    return long(std::count_if(calls_.begin(), calls_.end(),
                              [&](const std::string& c) { return c.compare(0, n, prefix) == 0; }));
}

nuTexture* nuRecordingDevice::new_texture(long width, long height)
{
    auto* t = new (std::nothrow) recording_texture(*this, width, height);
    if (t && !t->ok()) {
        // Released, not deleted: the way through retire also gives back the device reference taken
        // in the constructor.
        t->Release();
        return nullptr;
    }
    return t;
}

nuVertexBuffer* nuRecordingDevice::new_vertex_buffer(long bytes)
{
    auto* b = new (std::nothrow) recording_buffer(*this, bytes);
    if (b && !b->ok()) {
        b->Release();
        return nullptr;
    }
    return b;
}

long nuRecordingDevice::read_back(void* dst, long stride, bool)
{
    auto* row = static_cast<uint8_t*>(dst);
    // Nothing is ever drawn, so the image is all zero. Only the pixels of each row are written;
    // padding up to the stride keeps its contents.
    for (long y = 0; y < target_h_; ++y, row += stride)
        std::memset(row, 0, size_t(target_w_) * 4);
    return 0;
}

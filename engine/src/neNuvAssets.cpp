/*
 * Draws 3D scenes into memory on one GL device, which it owns together with an object manager, a
 * renderer and the textures for screen and decor pictures. A caller takes a Hold, which locks the
 * mutex and acquires the device for the thread, then passes it to the picture setters and to
 * DrawScene, which renders and reads the pixels back. The device is made on first need. The mutex
 * is not recursive, so a thread with a live Hold must not call a method that locks by itself, such
 * as Is3DLive or NewScene. DeviceLost turns the device off until Reset replaces it.
 */
#include "neNuvAssets.h"

#include "nuMatrix.h"
#include "nuObject.h"
#include "nuObjectManager.h"
#include "nuRenderDevice.h"
#include "nuScene.h"
#include "nuSceneRenderer.h"
#include "nuTextureManager.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yTrace.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {
std::atomic<bool> g_force_unavailable{false};
}

// Looked at only when a device is about to be made, so a device that exists already stays in use.
void neNuvAssets::ForceUnavailable(bool on) { g_force_unavailable.store(on); }

long neDecorTextures::Concrete_QueryInterface(const char* name, void** out) {
    if (CompareInterfaceName(name, nuXIOGLDrawingFunctions::XID()))
        return GetInterface(static_cast<nuXIOGLDrawingFunctions*>(this), out);
    if (CompareInterfaceName(name, nuXIDrawingFunctions::XID()))
        return GetInterface(static_cast<nuXIDrawingFunctions*>(this), out);
    return xCUnknown::Concrete_QueryInterface(name, out);
}

// Hands out the slot's own pointer without adding a reference. It is good until that slot is
// resized or released, so use it under the same hold.
nuTexture* neDecorTextures::GetDecorTexture(long id) {
    for (const Slot& s : slots)
        if (s.id == id && s.texture) return s.texture;
    return nullptr;
}

void neDecorTextures::ReleaseAll() {
    for (Slot& s : slots) {
        if (s.texture) s.texture->Release();
        // Clears the id and stamp with the pointer, so a later lookup cannot match an emptied
        // slot.
        s = Slot();
    }
}

neNuvAssets::neNuvAssets() : decor_(new neDecorTextures()) {}

neNuvAssets::~neNuvAssets() {
    if (device_) {
        // Resources go on the device's context: take it (no other holder can exist at the last release).
        device_->AcquireThread();
        // Textures, renderer and manager go while the device is still acquired; the device itself
        // is released last because they were all made on it.
        release_textures();
        delete renderer_;
        delete manager_;
        device_->ReleaseThread();
        device_->Release();
    }
    decor_->Release();
}

void neNuvAssets::release_textures() {
    for (nuTexture*& t : screens_)
        if (t) t->Release(), t = nullptr;
    for (uint64_t& st : stamps_) st = 0;
    decor_->ReleaseAll();
}

long neNuvAssets::Concrete_QueryInterface(const char* name, void** out) {
    if (CompareInterfaceName(name, neXINuvAssets::XID()))
        return GetInterface(static_cast<neXINuvAssets*>(this), out);
    if (CompareInterfaceName(name, neXID3DResetManager::XID()))
        return GetInterface(static_cast<neXID3DResetManager*>(this), out);
    return xCUnknown::Concrete_QueryInterface(name, out);
}

// A GL device owned by the calling thread, or null with one trace line naming the failure.
nuRenderDevice* neNuvAssets::make_device(const char* failed) {
    yString error;
    nuRenderDevice* d = nullptr;
    if (g_force_unavailable.load()) error = "forced off";
    else if (nuRenderDevice::CreateGL(64, 64, &d, &error) != 0) d = nullptr;
    if (!d) {
        // Kept so that FailReason can still give the cause after the trace line has gone by.
        reason_ = error;
        yTrace::Default()->TraceNote("neNuvAssets -- %s (%s): scenes are drawn flat\n", failed, error.CString());
    }
    return d;
}

bool neNuvAssets::ensure_device() {
    if (device_) return true;
    if (tried_) return false;
    // Set before the attempt, so a failed creation is not repeated, with its trace line, on each
    // later hold.
    tried_ = true;
    nuRenderDevice* d = make_device("no 3D");
    if (!d) return false;
    // CreateGL leaves the device owned by this thread, which is what a hold wants.
    device_ = d;
    manager_ = new nuD3DObjectManager(d);
    renderer_ = new nuD3DSceneRenderer(d);
    renderer_->Initalize(64, 64);
    return true;
}

// The mutex is taken even when no device can be had. Device() is then null, which callers must
// check, and the lock is still held until the destructor.
neNuvAssets::Hold::Hold(neNuvAssets& assets) : assets_(assets) {
    assets_.mutex_.lock();
    if (!assets_.lost_ && assets_.ensure_device() && assets_.device_->AcquireThread() == 0)
        device_ = assets_.device_;
}

neNuvAssets::Hold::~Hold() {
    // The device is given up before the mutex, so the next thread to get the lock finds it free to
    // acquire.
    if (device_) device_->ReleaseThread();
    assets_.mutex_.unlock();
}

nuD3DObjectManager* neNuvAssets::Hold::Manager() const { return device_ ? assets_.manager_ : nullptr; }

// This may create the device: asking is enough to use up the single attempt in ensure_device.
bool neNuvAssets::Is3DLive() {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool live = !lost_ && ensure_device();
    // A device made here stays owned by no thread until a hold takes it.
    if (live && device_->IsOwnerThread()) device_->ReleaseThread();
    return live;
}

yString neNuvAssets::FailReason() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reason_;
}

long neNuvAssets::ObjectHandedness() {
    Hold hold(*this);
    return hold.Manager() ? hold.Manager()->ObjectHandedness() : 0;
}

void* neNuvAssets::NewScene() {
    Hold hold(*this);
    nuD3DObjectManager* m = hold.Manager();
    return m ? nuScene::Factory(m->TextureManager(), *m) : nullptr;
}

long neNuvAssets::LoadSceneFile(void* scene, const char* path, long handedness) {
    if (!scene || !path) return -1;
    Hold hold(*this);
    if (!hold.Device()) return -1;
    auto* s = static_cast<nuScene*>(scene);
    const long r = s->LoadSceneFile(path, handedness);
    // Textures are loaded only after the file has been read successfully, and under the same hold
    // because they are made on the device.
    if (r == 0) s->LoadTextures();
    return r;
}

void neNuvAssets::DeleteScene(void* scene) {
    if (!scene) return;
    Hold hold(*this);
    // The hold is there for the lock and the context. The scene is deleted even if the hold got no
    // device.
    delete static_cast<nuScene*>(scene);
}

// Does not create the device: the result is null until a hold or Is3DLive has made one. The lock
// covers only the read of the pointer, not its later use.
nuObjectManager* neNuvAssets::ObjectManager() {
    std::lock_guard<std::mutex> lock(mutex_);
    return manager_;
}

nuTextureManager* neNuvAssets::TextureManager() {
    std::lock_guard<std::mutex> lock(mutex_);
    return manager_ ? &manager_->TextureManager() : nullptr;
}

namespace {
// Premultiplied to straight: c x 255 / a, rounded. A clear pixel takes the colour of a neighbour
// that is not clear (left, right, above, below), still with alpha 0, so that filtering the texture
// across the edge of a keyed area blends the kept colour rather than black.
void straighten(const uint32_t* src, long src_words, uint32_t* dst, long dst_words, long width, long height) {
    // Division by alpha becomes a multiplication by 255 x 65536 / a. For alpha 128 the entry is
    // 130560, and a premultiplied 64 gives (64 x 130560 + 32768) >> 16 = 128. Entry 0 stays 0.
    static const auto recip = [] {
        std::array<uint32_t, 256> r{};
        for (uint32_t a = 1; a < 256; ++a) r[a] = (255u << 16) / a;   // 8.16 fixed point
        return r;
    }();
    auto colour = [](uint32_t p) {
        const uint32_t a = p >> 24;
        if (a == 255) return p & 0xFFFFFFu;
        const uint32_t r = recip[a];
        // The largest product, 255 x (255 << 16) plus the rounding half, still fits in 32 bits.
        // The clamp is for a channel greater than its alpha, which would otherwise spill into the
        // next channel.
        auto c = [r](uint32_t v) { return std::min<uint32_t>(255, (v * r + 0x8000) >> 16); };
        return c(p >> 16 & 255) << 16 | c(p >> 8 & 255) << 8 | c(p & 255);
    };
    for (long y = 0; y < height; ++y) {
        const uint32_t* s = src + y * src_words;
        uint32_t* d = dst + y * dst_words;
        for (long x = 0; x < width; ++x) {
            const uint32_t p = s[x], a = p >> 24;
            if (a == 255) {
                d[x] = p;
            } else if (a) {
                d[x] = a << 24 | colour(p);
            } else {
                uint32_t n = 0;
                // Neighbours are read from the source, not from the output, so a colour spreads by
                // one pixel only. The position tests keep the reads inside the picture at its
                // edges.
                if (x > 0 && s[x - 1] >> 24) n = s[x - 1];
                else if (x + 1 < width && s[x + 1] >> 24) n = s[x + 1];
                else if (y > 0 && s[x - src_words] >> 24) n = s[x - src_words];
                else if (y + 1 < height && s[x + src_words] >> 24) n = s[x + src_words];
                // The alpha byte stays 0 here, since colour() returns only the low 24 bits. With
                // no visible neighbour the pixel is plain zero.
                d[x] = n ? colour(n) : 0;
            }
        }
    }
}
}  // namespace

long neNuvAssets::upload(nuRenderDevice* d, nuTexture*& t, uint64_t& slot_stamp, const uint32_t* pixels, long width,
                         long height, long stride, uint64_t stamp, bool straight) {
    // A texture cannot change its size, so one of another size is released and made anew below.
    if (t && (t->Width() != width || t->Height() != height)) {
        t->Release();
        t = nullptr;
    }
    // An equal stamp means the texture already holds this picture. Stamp 0 never matches, so such
    // a picture is uploaded on each call.
    if (t && stamp && slot_stamp == stamp) return 0;
    if (straight && stride % 4 != 0) return -1;   // rows of whole words only
    // Cleared before anything can fail: if creation or locking fails, the old stamp must not make
    // the next call skip the upload.
    slot_stamp = 0;
    if (!t && d->CreateTexture(width, height, &t) != 0) {
        t = nullptr;
        return -1;
    }
    void* bits = nullptr;
    long pitch = 0;
    if (t->LockRect(&bits, &pitch) != 0) return -1;
    // Both ways go row by row, because the texture's pitch may differ from the source stride.
    // straighten counts in 32-bit words, hence the divisions by 4.
    if (straight)
        straighten(pixels, stride / 4, static_cast<uint32_t*>(bits), pitch / 4, width, height);
    else
        for (long y = 0; y < height; ++y)
            std::memcpy(static_cast<uint8_t*>(bits) + y * pitch, reinterpret_cast<const uint8_t*>(pixels) + y * stride,
                        size_t(width) * 4);
    t->UnlockRect();
    slot_stamp = stamp;
    uploads_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

namespace {
// Checks the slot against the texture manager's count, the size against 1 to nuMaxTextureSize, and
// that a row of 4-byte pixels fits in the stride. This also rules out a negative stride.
bool bad_picture(const uint32_t* pixels, long slot, long width, long height, long stride) {
    return !pixels || slot < 0 || slot >= nuD3DTextureManager::kSlotCount || width < 1 || height < 1 ||
           width > nuMaxTextureSize || height > nuMaxTextureSize || stride < width * 4;
}
}  // namespace

long neNuvAssets::SetScreenPicture(Hold& hold, long sub_id, long slot, const uint32_t* pixels, long width,
                                   long height, long stride, bool premultiplied, uint64_t stamp, bool opaque) {
    if (bad_picture(pixels, slot, width, height, stride)) return -1;
    // A hold on another neNuvAssets would lock the wrong mutex and carry the wrong device, so it
    // counts as no device.
    nuRenderDevice* d = &hold.assets_ == this ? hold.Device() : nullptr;
    if (!d) return -1;
    // A reference, since upload may replace the pointer when the size changes.
    nuTexture*& t = screens_[slot];
    // An opaque picture has the same colours in both forms, so it skips the slower conversion and
    // is copied as it is. The alpha type below must follow this choice: converted pixels are
    // declared straight, and premultiplied pixels that were merely copied are declared
    // premultiplied.
    const bool straighten = premultiplied && !opaque;
    if (upload(d, t, stamps_[slot], pixels, width, height, stride, stamp, straighten) != 0) return -1;
    const nuTextureManager::nu_alpha_type alpha = premultiplied && !straighten
                                                      ? nuTextureManager::kPremultipliedAlpha
                                                      : nuTextureManager::kStraightAlpha;
    manager_->D3DTextureManager().SetTexture(sub_id, slot, t, alpha, width, height, 1.0f, 1.0f);
    return 0;
}

long neNuvAssets::SetDecorPicture(Hold& hold, long id, long slot, const uint32_t* pixels, long width, long height,
                                  long stride, uint64_t stamp, bool opaque) {
    if (!id || slot >= neDecorTextures::kSlots || bad_picture(pixels, slot, width, height, stride)) return -1;
    nuRenderDevice* d = &hold.assets_ == this ? hold.Device() : nullptr;
    if (!d) return -1;
    neDecorTextures::Slot& s = decor_->slots[slot];
    // Stamps are compared within one id only. When the slot passes to another id, an equal stamp
    // must not keep the former picture; the texture itself is reused if the size fits.
    if (s.id != id) s.stamp = 0;
    s.id = id;
    return upload(d, s.texture, s.stamp, pixels, width, height, stride, stamp, !opaque);
}

long neNuvAssets::DrawScene(Hold& hold, nuScene* scene, const nu_screen_data* screens, long count, float time,
                            long width, long height, uint32_t* dst, long stride) {
    if (!scene || !dst || width < 1 || height < 1 || width > nuMaxTextureSize || height > nuMaxTextureSize ||
        stride < width * 4 || count < 0)
        return -1;
    nuRenderDevice* d = &hold.assets_ == this ? hold.Device() : nullptr;
    if (!d) return -1;
    // The target is resized only when the output size changes, so repeated frames of one size
    // reuse it.
    if ((d->TargetWidth() != width || d->TargetHeight() != height) && d->SetTargetSize(width, height) != 0)
        return -1;
    renderer_->Initalize(width, height);
    // The scene plane (7.2 x 4.8) fills the output whatever its aspect, as the flat quad does.
    renderer_->UpdateProjectionSize(720, 480);
    d->Clear(nuClear_Target | nuClear_ZBuffer, 0, 1.0f);
    d->BeginScene();
    renderer_->Draw(scene, screens, count, time, 1.0f, 0, decor_, 0, nullptr);
    d->EndScene();
    const long r = d->ReadBack(dst, stride, true);
    // Done whatever ReadBack returned, so no texture stays bound after the draw.
    manager_->TextureManager().UnbindAll();
    return r;
}

// Finds the first object whose screen id matches at this time and projects its bounding box to
// four output corners, without drawing. Returns -1 when no object matches or the scene has no
// camera view.
long neNuvAssets::SceneVectors(void* scene, long screen, float time, float corners[4][3]) {
    if (!scene) return -1;
    Hold hold(*this);   // the scene is the 3D lock's, as when it is drawn
    if (!hold.Manager()) return -1;
    auto* s = static_cast<nuScene*>(scene);
    nuMatrix view;
    if (!nuD3DSceneRenderer::CameraView(*s, time, nuMatrixIdentity(), &view)) return -1;
    // The projection DrawScene uses: the 7.2 x 4.8 plane fills the output whatever its aspect.
    const nuMatrix projection = nuMatrixPerspectiveFovLH(0.4712389f, 720.0f / 480.0f, 0.1f, 100.0f);
    const long n = long(s->ObjectCount());
    for (long i = 0; i < n; ++i) {
        nu_vectors v{};
        nu_object_data header{};
        nuObject* object = s->ObjectAt(i);
        // An object that is missing or has no vectors at this time is passed over rather than
        // ending the search.
        if (!object || s->ObjectVectors(i, time, false, &v, &header, nullptr) != 0 || header.screen_id != screen)
            continue;
        nu_vector3 lo{}, hi{};
        object->GetBoundingBox(lo, hi);
        nuMatrix world;
        nuD3DUtils::TransformToD3DMatrix(v, &world);
        const nuMatrix m = nuMatrixMultiply(nuMatrixMultiply(world, view), projection);
        // The box is flattened to a rectangle at its middle depth.
        const float z = (lo.z + hi.z) * 0.5f;
        // Corner order is top left, top right, bottom right, bottom left, with y pointing up in
        // object space.
        const float xy[4][2] = {{lo.x, hi.y}, {hi.x, hi.y}, {hi.x, lo.y}, {lo.x, lo.y}};
        for (int c = 0; c < 4; ++c) {
            const nuVec3 p = nuVec3TransformCoord(nuVec3{xy[c][0], xy[c][1], z}, m);
            // Maps -1..1 to -0.5..0.5 around the centre and turns y downwards: projected (1, 1),
            // the top right, becomes (0.5, -0.5).
            corners[c][0] = p.x * 0.5f;
            corners[c][1] = -p.y * 0.5f;
            corners[c][2] = 0.0f;
        }
        return 0;
    }
    return -1;
}

long neNuvAssets::RegisterObserver(long observer_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Registering an id twice leaves one entry, so each observer gets one message per loss.
    if (std::find(observers_.begin(), observers_.end(), observer_id) == observers_.end())
        observers_.push_back(observer_id);
    return 0;
}

void neNuvAssets::DeviceLost() {
    std::vector<long> observers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second report before a reset, or one with no device, sends nothing.
        if (lost_ || !device_) return;
        lost_ = true;
        observers = observers_;
    }
    yTrace::Default()->TraceNote("neNuvAssets -- device lost: scenes are drawn flat until reset\n");
    // Posted from a copy after the lock is released, so an observer that calls back into this
    // object does not block on the mutex.
    for (long o : observers) {
        auto* msg = new yRecord();
        msg->SetInt32('what', '_rSe');
        yObserverHandler::PostNotification(o, msg, 0);
    }
}

long neNuvAssets::Reset(xIUnknown* const*, long, const yRecord*) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!device_) return ensure_device() ? 0 : -1;
    // The new device is made before the old one is touched. On failure the old one stays in place
    // but is marked lost, and holds get no device until a later reset succeeds.
    nuRenderDevice* made = make_device("reset failed");
    if (!made) {
        lost_ = true;
        return -1;
    }
    // Creation left the new device owned by this thread; it is given up so that the old one can be
    // acquired for the clean-up.
    made->ReleaseThread();
    // The old device's resources go with it current; the objects remake theirs on the new one.
    nuRenderDevice* old = device_;
    old->AcquireThread();
    manager_->ChangeD3Device(*made);
    // Leaves the screen and decor slots empty, so their pictures have to be set again before the
    // next draw.
    release_textures();
    old->ReleaseThread();
    old->Release();
    device_ = made;
    renderer_->UpdateDirect3DDevice(*made);
    // Initalize works on the new device, so that one has to be acquired around the call.
    made->AcquireThread();
    renderer_->Initalize(64, 64);
    made->ReleaseThread();
    lost_ = false;
    reason_ = yString();
    return 0;
}

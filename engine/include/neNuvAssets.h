// The 3D scene library on a video buffer group: one render device, object manager and texture
// manager per group, shared by every session, behind the group's 3D lock.
//
// Threads and locks: the 3D lock is a leaf (taken inside the theater and asset-table locks, never
// around them). Its holder owns the device and has its GL context current; releasing the lock
// hands the device back. Texture uploads, draws, read-back and unbinding of one session happen in
// one hold; scene loads and deletes take the lock too.
//
// Fallback: the device is made at the first use. When EGL or a GL 3.3 context cannot come up,
// one trace line says why and the group stays without 3D: Is3DLive() is false, NewScene gives
// null and DrawScene -1, so callers draw the flat quad.
#pragma once
#include <cstdint>
#include <atomic>
#include <mutex>
#include <vector>

#include "nuTextureManager.h"
#include "xIUnknown.h"
#include "yString.h"

class nuD3DObjectManager;
class nuD3DSceneRenderer;
class nuObjectManager;
class nuRenderDevice;
class nuScene;
class nuTexture;
class nuTextureManager;
struct nu_screen_data;

// What a video buffer group answers as "neXINuvAssets"; the application's scene list calls the
// first four.
class neXINuvAssets : public xIUnknown {
public:
    static const char* XID() { return "neXINuvAssets"; }
    // The object manager's handedness, 0 without 3D.
    virtual long ObjectHandedness() = 0;
    // A new empty scene (an nuScene) over the group's managers, null without 3D.
    virtual void* NewScene() = 0;
    // Reads a LightWave scene file into the scene and loads its textures: 0, or the reader's
    // error (-1 without 3D or without a scene).
    virtual long LoadSceneFile(void* scene, const char* path, long handedness) = 0;
    virtual void DeleteScene(void* scene) = 0;
    // The group's managers (null without 3D); use them under the 3D lock.
    virtual nuObjectManager* ObjectManager() = 0;
    virtual nuTextureManager* TextureManager() = 0;
    // The corners of the object on screen (its screen id) at time, as drawn on the output: top
    // left, top right, bottom right, bottom left of its bounding box's face, in frame fractions
    // from the centre (x right, y down; z 0). 0; -1 without such an object or without 3D.
    virtual long SceneVectors(void* scene, long screen, float time, float corners[4][3]) { return -1; }
};

class yRecord;

// What a video buffer group answers as "neXID3DResetManager".
class neXID3DResetManager : public xIUnknown {
public:
    static const char* XID() { return "neXID3DResetManager"; }
    // Operation 6: called with the theaters write-locked and the "neXID3DResetable" renderers
    // collected; rebuilds the device (scenes keep their objects, whose device resources are made
    // again at their next draw). 0, non-zero when 3D stays down.
    virtual long Reset(xIUnknown* const* resetables, long count, const yRecord* message) = 0;
    // Operation 7: the observer is posted '_rSe' when the device is lost.
    virtual long RegisterObserver(long observer_id) = 0;
};

// The engine's drawing functions handed to the scene renderer: "nuXIOGLDrawingFunctions" lends the
// border ('nuBD') textures set by SetDecorPicture, by border asset id.
class neDecorTextures : public nuXIDrawingFunctions, public nuXIOGLDrawingFunctions, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override;
    nuTexture* GetDecorTexture(long id) override;
    void ReturnDecorTexture(nuTexture*) override {}

    static constexpr long kSlots = 6;
    struct Slot {
        long id = 0;
        nuTexture* texture = nullptr;   // one reference
        uint64_t stamp = 0;
    };
    Slot slots[kSlots];   // under the group's 3D lock
    void ReleaseAll();
};

class neNuvAssets : public neXINuvAssets, public neXID3DResetManager, public xCUnknown {
public:
    neNuvAssets();
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override;

    long ObjectHandedness() override;
    void* NewScene() override;
    long LoadSceneFile(void* scene, const char* path, long handedness) override;
    void DeleteScene(void* scene) override;
    nuObjectManager* ObjectManager() override;
    nuTextureManager* TextureManager() override;
    long SceneVectors(void* scene, long screen, float time, float corners[4][3]) override;
    long Reset(xIUnknown* const* resetables, long count, const yRecord* message) override;
    long RegisterObserver(long observer_id) override;

    // The device was lost (the GL context went away; tests force it): until Reset, holds get no
    // device (scenes draw flat) and every registered observer is posted '_rSe' once.
    void DeviceLost();

    // Whether the device came up (makes it on first call).
    bool Is3DLive();
    // Why it did not, empty when it did or was not tried yet.
    yString FailReason();

    // The group's 3D lock. While held, the calling thread owns the device (null without 3D).
    class Hold {
    public:
        explicit Hold(neNuvAssets& assets);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        nuRenderDevice* Device() const { return device_; }
        nuD3DObjectManager* Manager() const;

    private:
        friend class neNuvAssets;
        neNuvAssets& assets_;
        nuRenderDevice* device_ = nullptr;
    };

    // Draws the scene at time into a width x height target and reads it back as premultiplied
    // ARGB words (dst, stride bytes apart), then unbinds the textures. Screen i of the table shows
    // the texture set under its sub id. 0, or -1 without 3D or for bad arguments.
    long DrawScene(Hold& hold, nuScene* scene, const nu_screen_data* screens, long count, float time, long width,
                   long height, uint32_t* dst, long stride);
    // Sets pixels (width x height ARGB words, rows stride bytes apart) as the texture of sub id and
    // screen slot (0..5), uploading into the texture kept for that slot (made again only when the
    // size changes). A stamp (not 0) equal to the slot's last one skips the upload: the same
    // picture is already there. The scene library blends straight colours, so premultiplied pixels
    // go into the texture straight, unless opaque says every pixel is opaque (copied as they are).
    // 0, or -1 without 3D or for bad arguments.
    long SetScreenPicture(Hold& hold, long sub_id, long slot, const uint32_t* pixels, long width, long height,
                          long stride, bool premultiplied, uint64_t stamp = 0, bool opaque = false);
    // Sets premultiplied pixels as the border texture of a border asset id in decor slot (0..5);
    // the scene renderer's drawing functions lend it for that id ('nuBD' of a screen's settings),
    // and it multiplies the screen's colour and alpha. The stamp skips an upload and opaque a
    // conversion as in SetScreenPicture. 0, or -1 without 3D or for bad arguments.
    long SetDecorPicture(Hold& hold, long id, long slot, const uint32_t* pixels, long width, long height, long stride,
                         uint64_t stamp = 0, bool opaque = false);
    // Uploads made by SetScreenPicture and SetDecorPicture (for tests).
    long Uploads() const { return uploads_.load(); }

    // Test seam: the next devices of every group fail to come up (true) or come up again (false).
    static void ForceUnavailable(bool on);

protected:
    ~neNuvAssets() override;

private:
    // Under mutex_.
    bool ensure_device();
    // Uploads pixels into *t (made again when the size changes) unless the stamp matches;
    // straight: premultiplied pixels made straight on the way (stride and pitch whole words).
    long upload(nuRenderDevice* d, nuTexture*& t, uint64_t& slot_stamp, const uint32_t* pixels, long width,
                long height, long stride, uint64_t stamp, bool straight);
    // Drops the screen and border textures and their stamps; on the device's thread.
    void release_textures();
    nuRenderDevice* make_device(const char* failed);

    std::mutex mutex_;
    bool tried_ = false;
    nuRenderDevice* device_ = nullptr;       // one reference
    nuD3DObjectManager* manager_ = nullptr;  // owned
    nuD3DSceneRenderer* renderer_ = nullptr; // owned
    yString reason_;
    nuTexture* screens_[6] = {};             // one reference each, by slot
    neDecorTextures* decor_ = nullptr;       // one reference; its slots under the 3D lock
    uint64_t stamps_[6] = {};
    std::atomic<long> uploads_{0};
    bool lost_ = false;
    std::vector<long> observers_;
};

// The object manager: the shared cache of objects that scenes name (loaded once, reference
// counted), and its render-device form, which owns the texture manager and wraps every object in
// a drawable that draws it on the device.
//
// Threads: render thread only, no locks (the texture manager's name list has its own lock).
// Ownership: the manager owns its objects (deleted when their count reaches 0 or with the
// manager); a drawable owns the object it wraps and its vertex buffers. nuD3DObjectManager holds
// one reference to its texture manager and releases it when destroyed.
#pragma once
#include "nuObject.h"
#include "nuTextureManager.h"

#include <vector>

class nuD3DTextureManager;

class nuObjectManager {
public:
    nuObjectManager() = default;
    virtual ~nuObjectManager();
    nuObjectManager(const nuObjectManager&) = delete;
    nuObjectManager& operator=(const nuObjectManager&) = delete;

    virtual long ObjectHandedness() const = 0;
    virtual nuTextureManager& TextureManager() const = 0;

    // The held object of that name with its count raised (0), else a new mesh object of that name
    // handed to CreateDrawable; -1 when it cannot be made.
    long FindObject(const char* name, nuObject** out);
    // *out = the drawable made for object; a new entry with count 1 holds it. 0, or -1.
    long CreateDrawable(nuObject* object, nuObject** out);
    // 0 for null, -1 for an object not held; else the count before.
    long ReferenceObject(nuObject* object);
    // 0 for null, -1 for an object not held; else the new count (at 0 the object is deleted).
    long ReleaseObject(nuObject* object);
    void ReleaseAllDeviceDependentResources();
    long ObjectCount() const { return long(objects_.size()); }

protected:
    void delete_all_objects();

private:
    virtual nuObject* create_drawable_object(nuObject* object) = 0;
    struct _nu_object_map {
        long count;
        nuObject* object;
    };
    std::vector<_nu_object_map> objects_;
};

class nuD3DObjectManager : public nuObjectManager {
public:
    explicit nuD3DObjectManager(nuRenderDevice* device);
    ~nuD3DObjectManager() override;

    long ObjectHandedness() const override { return kHandednessLeft; }
    nuTextureManager& TextureManager() const override;
    nuD3DTextureManager& D3DTextureManager() const { return *textures_; }
    nuRenderDevice* Device() const { return device_; }
    // The objects' device resources and the texture manager's mask.
    void ReleaseAllD3DResources();
    // Keeps the new device, hands it to the texture manager and releases every object's device
    // resources (remade at the next draw).
    void ChangeD3Device(nuRenderDevice& device);

private:
    nuObject* create_drawable_object(nuObject* object) override;
    nuRenderDevice* device_;             // not owned
    nuD3DTextureManager* textures_;      // one reference
};

// Names itself after the wrapped object, owns it and forwards the geometry to it.
class nuDrawableWrapper : public nuObject {
public:
    explicit nuDrawableWrapper(nuObject* object);
    ~nuDrawableWrapper() override;

    bool LoadObject(const char* path, long handedness) override;
    long SurfaceCount() override;
    nu_surface* SurfaceAt(long index) override;
    void RebuildTextureCoords(nu_surface& surface, float scale_u, float scale_v, long texture_width,
                              long texture_height, float crop_left, float crop_top, float crop_right,
                              float crop_bottom) override;
    void GetBoundingBox(nu_vector3& min, nu_vector3& max) override;
    nuObject* Wrapped() const { return object_; }

protected:
    nuObject* object_;
};

// Draws the wrapped object on the device of the drawing state: one vertex buffer per surface,
// made at the first draw. Draw allocates nothing after an object's first draw (unless the screen
// coordinates change and a surface's buffer is remade).
class nuD3DDrawable : public nuDrawableWrapper {
public:
    nuD3DDrawable(nuObject* object, nuD3DTextureManager* textures);
    ~nuD3DDrawable() override;

    void Draw(const nu_drawing_state& state) override;
    // Releases every vertex buffer; the next draw makes them again.
    void ReleaseDeviceDependentResources() override;

    // World scaling of the decoration (six pixels of a 720 x 480 frame each way).
    static constexpr float kDecorScaleX = 1.0083334f;
    static constexpr float kDecorScaleY = 1.0125f;

private:
    bool make_buffers(nuRenderDevice& device);
    bool make_buffer(nuRenderDevice& device, long index);
    bool bind_decoration(const nu_drawing_state& state, nuXIOGLDrawingFunctions* functions, nuTexture** lent);

    nuD3DTextureManager* textures_;     // not owned
    long buffer_count_ = 0;
    nuVertexBuffer** buffers_ = nullptr;
    nuRenderDevice* buffers_device_ = nullptr;
};

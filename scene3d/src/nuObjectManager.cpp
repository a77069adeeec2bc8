/*
 * Keeps a counted list of drawable objects and draws them surface by surface on a render device.
 * FindObject looks a name up and on a miss builds a mesh, which CreateDrawable has wrapped by the
 * create_drawable_object hook and lists with a count of 1; ReleaseObject counts down and deletes
 * at zero. A drawable owns the object it wraps, forwards geometry calls to it and has a vertex
 * buffer slot per surface. Draw fills those slots as needed and binds textures through the one
 * texture manager that the drawables share. Device resources can be dropped at any point between
 * draws, because the next Draw makes them again.
 */
#include "nuObjectManager.h"

#include "nuMeshObject.h"
#include "nuObjectSettings.h"
#include "yRecord.h"

#include <cstdlib>
#include <cstring>
#include <new>

// ---- nuObjectManager ----

nuObjectManager::~nuObjectManager()
{
    delete_all_objects();
}

// Ignores the counts, so pointers handed out by FindObject or CreateDrawable are dead afterwards,
// however many references were taken.
void nuObjectManager::delete_all_objects()
{
    for (_nu_object_map& e : objects_)
        delete e.object;
    objects_.clear();
}

long nuObjectManager::FindObject(const char* name, nuObject** out)
{
    if (!out)
        return -1;
    *out = nullptr;
    const char* wanted = name ? name : "";
    for (_nu_object_map& e : objects_)
        if (std::strcmp(e.object->Name().CString(), wanted) == 0) {
            ++e.count;
            *out = e.object;
            return 0;
        }
    auto* mesh = new (std::nothrow) nuMeshObject(wanted, &TextureManager());
    if (!mesh)
        return -1;
    // CreateDrawable owns the mesh from here on, also when it fails, so there is nothing to delete
    // on this path.
    return CreateDrawable(mesh, out);
}

// Takes ownership of object unless out is null: it ends up either inside the listed drawable or
// deleted. The caller gets the drawable, not the object passed in, and that pointer is the one
// ReferenceObject and ReleaseObject know.
long nuObjectManager::CreateDrawable(nuObject* object, nuObject** out)
{
    if (!out)
        return -1;
    *out = object ? create_drawable_object(object) : nullptr;
    if (!*out) {
        delete object;
        return -1;
    }
    objects_.push_back({1, *out});
    return 0;
}

// Returns the count as it was before the new reference, so the first call after creation gives 1
// and leaves 2. ReleaseObject returns the count after its change. Both give 0 for null and -1 for
// an object not in the list.
long nuObjectManager::ReferenceObject(nuObject* object)
{
    if (!object)
        return 0;
    for (_nu_object_map& e : objects_)
        if (e.object == object)
            return e.count++;
    return -1;
}

long nuObjectManager::ReleaseObject(nuObject* object)
{
    if (!object)
        return 0;
    for (size_t i = 0; i < objects_.size(); ++i) {
        if (objects_[i].object != object)
            continue;
        const long n = --objects_[i].count;
        if (n <= 0) {
            // Unlisted before it is deleted, so that no entry points at a dying object; the return
            // below makes the shifted indices harmless.
            objects_.erase(objects_.begin() + long(i));
            delete object;
        }
        return n;
    }
    return -1;
}

void nuObjectManager::ReleaseAllDeviceDependentResources()
{
    for (_nu_object_map& e : objects_)
        e.object->ReleaseDeviceDependentResources();
}

// ---- nuD3DObjectManager ----

nuD3DObjectManager::nuD3DObjectManager(nuRenderDevice* device)
    : device_(device), textures_(new nuD3DTextureManager(device))
{
}

nuD3DObjectManager::~nuD3DObjectManager()
{
    // The drawables point at the texture manager: they go first.
    delete_all_objects();
    textures_->Release();
}

nuTextureManager& nuD3DObjectManager::TextureManager() const
{
    return *textures_;
}

void nuD3DObjectManager::ReleaseAllD3DResources()
{
    ReleaseAllDeviceDependentResources();
    textures_->ReleaseAllD3DResources();
}

// The drawables need no new device pointer, since Draw takes the device from its state. Their old
// buffers must go, as each holds a reference on the device that made it.
void nuD3DObjectManager::ChangeD3Device(nuRenderDevice& device)
{
    device_ = &device;
    textures_->ChangeD3Device(device);
    ReleaseAllDeviceDependentResources();
}

nuObject* nuD3DObjectManager::create_drawable_object(nuObject* object)
{
    return new (std::nothrow) nuD3DDrawable(object, textures_);
}

// ---- nuDrawableWrapper ----

nuDrawableWrapper::nuDrawableWrapper(nuObject* object) : nuObject(object->Name().CString()), object_(object) {}

nuDrawableWrapper::~nuDrawableWrapper()
{
    delete object_;
}

// Like the other forwarding calls below, this acts on the inner object itself: what SurfaceAt
// returns is that object's own surface, and writing to it changes the mesh.
bool nuDrawableWrapper::LoadObject(const char* path, long handedness)
{
    return object_->LoadObject(path, handedness);
}

long nuDrawableWrapper::SurfaceCount()
{
    return object_->SurfaceCount();
}

nu_surface* nuDrawableWrapper::SurfaceAt(long index)
{
    return object_->SurfaceAt(index);
}

void nuDrawableWrapper::RebuildTextureCoords(nu_surface& surface, float scale_u, float scale_v, long texture_width,
                                             long texture_height, float crop_left, float crop_top, float crop_right,
                                             float crop_bottom)
{
    object_->RebuildTextureCoords(surface, scale_u, scale_v, texture_width, texture_height, crop_left, crop_top,
                                  crop_right, crop_bottom);
}

void nuDrawableWrapper::GetBoundingBox(nu_vector3& min, nu_vector3& max)
{
    object_->GetBoundingBox(min, max);
}

// ---- nuD3DDrawable ----

nuD3DDrawable::nuD3DDrawable(nuObject* object, nuD3DTextureManager* textures)
    : nuDrawableWrapper(object), textures_(textures)
{
}

nuD3DDrawable::~nuD3DDrawable()
{
    ReleaseDeviceDependentResources();
    std::free(buffers_);
}

// Keeps the slot array and its length, so a later Draw only has to refill null slots. Calling it
// twice does no harm.
void nuD3DDrawable::ReleaseDeviceDependentResources()
{
    for (long i = 0; i < buffer_count_; ++i)
        if (buffers_[i]) {
            buffers_[i]->Release();
            buffers_[i] = nullptr;
        }
    buffers_device_ = nullptr;
}

bool nuD3DDrawable::make_buffers(nuRenderDevice& device)
{
    const long n = SurfaceCount();
    if (n != buffer_count_ || !buffers_) {
        // Must run before buffer_count_ changes, since it walks the old array by the old count.
        ReleaseDeviceDependentResources();
        std::free(buffers_);
        // Zeroed slots mean "no buffer yet". At least one slot is asked for, because calloc of 0
        // may return null, which would look like a failure for an object without surfaces.
        buffers_ = static_cast<nuVertexBuffer**>(std::calloc(size_t(n ? n : 1), sizeof(nuVertexBuffer*)));
        buffer_count_ = buffers_ ? n : 0;
        if (!buffers_)
            return false;
        // The whole mask over the quad.
        static const float mask_uv[6][2] = {{0, 1}, {0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}};
        for (long i = 0; i < n; ++i) {
            nu_surface* s = SurfaceAt(i);
            if (!s || !s->interleaved)
                continue;
            // Six vertices are two triangles; a surface with fewer is filled as far as it goes.
            // The slots are still null here, so the new coordinates reach the buffers when Draw
            // fills them.
            for (long v = 0; v < 6 && v < s->vertex_count; ++v) {
                s->interleaved[v].u1 = mask_uv[v][0];
                s->interleaved[v].v1 = mask_uv[v][1];
            }
        }
    } else if (buffers_device_ != &device) {
        // SetStreamSource refuses a buffer that belongs to another device.
        ReleaseDeviceDependentResources();
    }
    buffers_device_ = &device;
    return true;
}

// Copies the surface's vertices into a fresh buffer. On failure the slot stays null, so Draw skips
// the surface this frame and tries again in the next.
bool nuD3DDrawable::make_buffer(nuRenderDevice& device, long index)
{
    if (buffers_[index]) {
        buffers_[index]->Release();
        buffers_[index] = nullptr;
    }
    nu_surface* s = SurfaceAt(index);
    if (!s || !s->interleaved || s->vertex_count <= 0)
        return false;
    nuVertexBuffer* vb = nullptr;
    if (device.CreateVertexBuffer(s->vertex_count * long(sizeof(nu_vertex)), &vb) != 0)
        return false;
    void* data = nullptr;
    if (vb->Lock(&data) != 0) {
        vb->Release();
        return false;
    }
    std::memcpy(data, s->interleaved, size_t(s->vertex_count) * sizeof(nu_vertex));
    vb->Unlock();
    buffers_[index] = vb;
    return true;
}

bool nuD3DDrawable::bind_decoration(const nu_drawing_state& state, nuXIOGLDrawingFunctions* functions,
                                    nuTexture** lent)
{
    nuRenderDevice& device = *state.device;
    const long id = state.settings->AsInt32(kBorderDecor, 0);
    nuTexture* texture = nullptr;
    if (id != 0) {
        if (functions)
            texture = functions->GetDecorTexture(id);
        *lent = texture;
    } else {
        texture = textures_->GetMaskTexture();
    }
    if (!texture)
        return false;
    device.SetTexture(1, texture);
    // Changes the device's world matrix for good; Draw saves it beforehand and puts it back after
    // the surface.
    device.MultiplyTransform(nuTS_World, nuMatrixScaling(kDecorScaleX, kDecorScaleY, 1.0f));
    // A set *lent implies that functions is not null, as only that branch sets it. The stage holds
    // a bare pointer, so the lender has to keep the texture alive until the draw is done.
    if (*lent) {
        functions->ReturnDecorTexture(*lent);
        *lent = nullptr;
    }
    return true;
}

namespace {

// The material a surface is drawn with. Its record keeps the object file's values in the slots
// the mesh object fills: diffuse colour x level, a third of it as ambient, the specularity where
// the emissive colour would be, and the luminous colour (colour x luminosity) from the power on.
// Drawn, the luminous colour is what the surface emits; specular highlights are not drawn.
nuMaterial surface_material(const nu_surface& s)
{
    const nuMaterial& r = s.material.d3d;
    nuMaterial m;
    m.diffuse = r.diffuse;
    m.ambient = r.ambient;
    m.specular = r.emissive;
    // Power is read as red and the two properties as green and blue. The alpha of 0 does not
    // matter to lit_colour, which takes alpha from the diffuse colour.
    m.emissive = {r.power, s.material.properties[0], s.material.properties[1], 0.0f};
    return m;
}

}  // namespace

// Per frame: allocates nothing once every surface has its buffer.
void nuD3DDrawable::Draw(const nu_drawing_state& state)
{
    if (!state.device)
        return;
    nuRenderDevice& device = *state.device;
    nuXIOGLDrawingFunctions* functions = nullptr;
    if (state.functions) {
        void* out = nullptr;
        // Success yields a reference that is given back at the end of Draw, so no return may be
        // put in between.
        if (state.functions->QueryInterface(nuXIOGLDrawingFunctions::XID(), &out) == 0)
            functions = static_cast<nuXIOGLDrawingFunctions*>(static_cast<xIUnknown*>(out));
    }
    if (make_buffers(device)) {
        const long n = buffer_count_;
        for (long i = 0; i < n; ++i) {
            nu_surface* s = SurfaceAt(i);
            if (!s)
                continue;
            // A surface named "One" is left out when it has no texture; others are then drawn in
            // their own colours.
            if (std::strcmp(s->name, "One") == 0 && !textures_->HasTexture(*s, state.header))
                continue;
            nuTextureManager::nu_alpha_type alpha = nuTextureManager::kStraightAlpha;
            long tw = 0, th = 0;
            float fx = 1.0f, fy = 1.0f;
            const bool bound = textures_->BindTexture(*s, state.header, &alpha, &tw, &th, &fx, &fy);

            bool decorated = false;
            nuMatrix world;
            // The matrix is read last in the condition and before bind_decoration scales it: if it
            // cannot be saved, the surface goes undecorated.
            if (state.settings && textures_->MultitexturingEnabled() && device.GetTransform(nuTS_World, &world) == 0) {
                nuTexture* lent = nullptr;
                decorated = bind_decoration(state, functions, &lent);
            }
            if (bound) {
                nuMaterial m;
                // Emissive white keeps each channel of lit_colour at 1 or more, whatever the
                // scene's ambient, while the diffuse alpha carries the opacity: 0.5 gives an alpha
                // of 0.5.
                m.diffuse = m.ambient = m.emissive = {1.0f, 1.0f, 1.0f, state.opacity};
                device.SetMaterial(m);
                device.SetRenderState(nuRS_AlphaBlendEnable, 1);
                device.SetRenderState(nuRS_SrcBlend, nuBlend_SrcAlpha);
                device.SetRenderState(nuRS_DestBlend, nuBlend_InvSrcAlpha);
            } else {
                // Untextured: the surface's own colours, and no texture left from a surface before.
                device.SetTexture(0, nullptr);
                device.SetMaterial(surface_material(*s));
                device.SetRenderState(nuRS_AlphaBlendEnable, 0);
            }
            // The coordinate update stands first so that it runs even when the buffer is missing
            // and has to be made anyway.
            if (update_texture_coordinates(state, *s, tw, th, fx, fy, true) || !buffers_[i])
                make_buffer(device, i);
            if (buffers_[i]) {
                device.SetStreamSource(buffers_[i], long(sizeof(nu_vertex)));
                device.SetFVF(nuFVF_Scene);
                // Counts whole triangles: 6 vertices give 2, and so do 7, the last one being left
                // out.
                device.DrawPrimitive(nuPT_TriangleList, 0, s->vertex_count / 3);
            }
            if (decorated) {
                device.SetTexture(1, nullptr);
                // Undone, so that the next surface does not grow again.
                device.SetTransform(nuTS_World, world);
            }
            if (bound)
                device.SetRenderState(nuRS_AlphaBlendEnable, 0);
        }
    }
    if (functions)
        functions->Release();
}

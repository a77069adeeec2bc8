// Texture managers: nuTextureManager keeps the still images that scene and object files name
// (registered by name under a generated id, decoded into 256 x 256 ARGB textures) and the
// multitexturing flag; nuD3DTextureManager is its render-device form: the textures the engine
// sets under an id and a screen slot (0 to 5), binding for drawing, and the antialiasing mask.
//
// Threads and locks: the name list is under the manager's lock (any thread). Entries, slots, the
// device and the mask are the render thread's, without a lock. The manager is reference counted
// (starts at 1); the last Release deletes it.
//
// Ownership: textures the manager creates (named images, the mask) are its own. Textures the
// engine sets are held with a reference until replaced, unbound (UnbindAll) or the manager goes.
#pragma once
#include "nuObject.h"
#include "xIUnknown.h"
#include "yString.h"

#include <cstdint>
#include <vector>

class yCritical;

// The engine's drawing functions, asked for "nuXIOGLDrawingFunctions" while an object draws.
class nuXIDrawingFunctions : public xIUnknown {
public:
    static const char* XID() { return "nuXIDrawingFunctions"; }
};

// Decoration textures by id.
class nuXIOGLDrawingFunctions : public xIUnknown {
public:
    static const char* XID() { return "nuXIOGLDrawingFunctions"; }
    // The decoration texture registered under id, lent to the caller until ReturnDecorTexture;
    // null when there is none.
    virtual nuTexture* GetDecorTexture(long id) = 0;
    virtual void ReturnDecorTexture(nuTexture* texture) = 0;
};

// Paths of content named in scene and object files. Both separators are accepted; results use '/'.
// A name with a drive letter ("C:\images\pic.png", "C:/images/pic.png"): "C:/images/pic.png";
// any other name: empty.
yString nu_drive_letter_path(const char* name);
// Resolves "volume:dir/.../file" against a base path: the last directory of the name that matches
// the last element of the base path or one of its ancestors gives that ancestor + the rest of the
// name. False (out emptied) when the name has no colon or nothing matches.
bool ResolveContentPath(const char* name, const char* base_path, yString& out);
// The folder of base_path, '/', and the file name of other.
yString nu_path_beside(const char* base_path, const char* other);
// A relative name ("Objects\\set\\desk.lwo") against the content folders a scene at base_path may
// sit in: its own folder, then each ancestor ("<ancestor>/Objects/set/desk.lwo"), at most `max`
// of them, nearest first. Empty for an absolute name, a drive letter or a volume name.
std::vector<yString> nu_content_candidates(const char* base_path, const char* name, size_t max = 32);

class nuTextureManager : public xIUnknown, public xCUnknown {
public:
    enum nu_alpha_type : int32_t { kStraightAlpha = 0, kPremultipliedAlpha = 1 };

    nuTextureManager();

    XCUNKNOWN_FORWARD

    virtual bool BindTexture(const nu_surface& surface, const nu_object_data& data, nu_alpha_type* alpha,
                             long* width, long* height, float* scale_u, float* scale_v) = 0;
    virtual void UnbindAll() = 0;
    virtual bool UsingPremultipledAlpha() const { return false; }
    virtual bool HasTexture(const nu_surface& surface, const nu_object_data& data) = 0;
    // Registers name under id unless id is registered already; sets the changed flag. 0.
    virtual long AddDecorTexture(const char* name, long id);

    // Registers name under a new process-wide id (a name may be registered more than once). 0.
    long AddTexture(const char* name, long* id);
    unsigned long TextureCount() const;
    // 0 past the end.
    long TextureIDAt(unsigned long index) const;
    // Decodes the image registered under id into a new 256 x 256 texture: the name as a drive
    // path first, then resolved against scene_path. 0, or -1 for an unknown id or no image.
    // Files open only when regular, without blocking.
    long OpenAndUploadTexture(long id, const char* scene_path);
    // -1 for an unknown id; else the texture goes and the name is removed. 0.
    long UnloadAndDeleteTexture(long id);
    void SetMultitexturingEnabled(bool on) { multitexturing_ = on; }
    bool MultitexturingEnabled() const { return multitexturing_; }
    bool Changed() const { return changed_; }

    // Decodes a PNG, JPEG or BMP file into 256 x 256 native ARGB words (scaled, bilinear).
    // Refuses files that are not regular (a FIFO never blocks). False when it cannot.
    static bool DecodeImage256(const char* path, uint32_t* pixels /* 256 x 256 */);

protected:
    ~nuTextureManager() override;
    struct named_texture {
        yString name;
        long id;
    };
    // The registered name of id (copied under the lock); false when none.
    bool get_texture_entry(long id, yString* name) const;

    virtual bool create_new_texture(long width, long height, long id) = 0;
    virtual void* lock_bits_for(long id, long* pitch) = 0;
    virtual void unlock_bits_for(long id) = 0;
    virtual void delete_texture(long id) {}

private:
    bool make_bitmap(const char* path, long id);

    bool changed_ = false;
    std::vector<named_texture> names_;
    yCritical* lock_;
    bool multitexturing_ = true;
};

class nuD3DTextureManager : public nuTextureManager {
public:
    static constexpr int kSlotCount = 6;

    explicit nuD3DTextureManager(nuRenderDevice* device);

    bool BindTexture(const nu_surface& surface, const nu_object_data& data, nu_alpha_type* alpha, long* width,
                     long* height, float* scale_u, float* scale_v) override;
    void UnbindAll() override;
    bool HasTexture(const nu_surface& surface, const nu_object_data& data) override;

    // Releases the mask.
    void ReleaseAllD3DResources();
    // UnbindAll; with another device, the mask is remade on it.
    void ChangeD3Device(nuRenderDevice& device);
    nuRenderDevice* Device() const { return device_; }

    // The engine shows a texture under id and screen slot (0..5; others take no slot). The entry
    // holds a reference to the texture.
    void SetTexture(long id, long slot, nuTexture* texture, nu_alpha_type alpha, long width, long height,
                    float scale_u, float scale_v);
    // The antialiasing mask (720 x 480), made on first use; null when the device refuses.
    nuTexture* GetMaskTexture();
    // Six texture coordinates stride bytes apart: (0, v), (0, 0), (u, 0), (0, v), (u, 0), (u, v).
    static void GenerateTextureCoords(float u, float v, float* out, long stride);
    // The texture of the entry with id (for tests and tools), null when none.
    nuTexture* TextureFor(long id) const;

protected:
    ~nuD3DTextureManager() override;
    bool create_new_texture(long width, long height, long id) override;
    void* lock_bits_for(long id, long* pitch) override;
    void unlock_bits_for(long id) override;
    void delete_texture(long id) override;

private:
    struct entry {
        int32_t id = 0;
        int32_t slot = -1;
        int32_t reserved = 0;
        int32_t width = 0, height = 0;
        bool owned = false;
        nu_alpha_type alpha = kStraightAlpha;
        uint8_t reserved2 = 0;
        nuTexture* texture = nullptr;   // counted
        float scale_u = 1.0f, scale_v = 1.0f;
    };
    const entry* find(const nu_surface& surface, const nu_object_data& data) const;
    static void assign(entry& to, const entry& from);
    long create_antialiasing_mask(long width, long height);

    entry slots_[kSlotCount];
    std::vector<entry> entries_;
    nuRenderDevice* device_;   // not owned
    nuTexture* mask_ = nullptr;
};

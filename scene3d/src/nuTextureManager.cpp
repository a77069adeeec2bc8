// Texture managers. One lock: the name list's (never held while calling the device).
#include "nuTextureManager.h"

#include "grPicture.h"
#include "yCritical.h"
#include "yFileStream.h"
#include "yFSPath.h"
#include "yIDGenerator.h"
#include "yRect.h"
#include "yTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// ---- paths ----

namespace {

// The text with '\' turned into '/'.
yFSPath local_path(const char* text)
{
    yFSPath p(text ? text : "");
    p.ConvertStringToLocalPathStyle();
    return p;
}

}  // namespace

// Turns a name such as C:\\a\\b.png into C:/a/b.png. Exactly one slash follows the colon, so
// C:b.png also becomes C:/b.png. A name without a colon in second place gives an empty string,
// which callers take as no path.
yString nu_drive_letter_path(const char* name)
{
    if (!name || !name[0] || name[1] != ':')
        return yString();
    yFSPath rest = local_path(name + 2);
    const char* r = rest.CString();
    while (*r == '/')
        ++r;
    yString out(name, 2);
    out += "/";
    out += r;
    return out;
}

// Maps a path from another machine onto the local tree by finding a folder name that both paths
// share. For C:\\Show\\Media\\p.png and the base /home/u/Show/s.x, Media matches nothing, so it
// joins the tail; Show then matches, giving /home/u/Show/Media/p.png. It doesn't check that the
// file exists, and out is empty whenever the result is false.
bool ResolveContentPath(const char* name, const char* base_path, yString& out)
{
    out = yString();
    if (!name || !base_path)
        return false;
    const char* colon = std::strchr(name, ':');
    if (!colon)
        return false;
    const yFSPath rest = local_path(colon + 1);
    std::vector<std::string> parts;
    for (const char* p = rest.CString(); *p;) {
        const char* slash = std::strchr(p, '/');
        const size_t n = slash ? size_t(slash - p) : std::strlen(p);
        // Skips the empty pieces that leading or doubled slashes produce.
        if (n)
            parts.emplace_back(p, n);
        p += n + (slash ? 1 : 0);
    }
    if (parts.empty())
        return false;
    std::string tail = parts.back();
    parts.pop_back();
    const yFSPath base = local_path(base_path);
    // Tries the folder nearest the file first, so the match keeps the shortest tail. The test d--
    // > 0 lets the unsigned index stop after 0 without wrapping.
    for (size_t d = parts.size(); d-- > 0;) {
        // The base path itself first, then each ancestor.
        for (yFSPath ancestor = base; !ancestor.IsEmpty() && std::strcmp(ancestor.CString(), "/") != 0;
             ancestor.GoParent()) {
            if (parts[d] != ancestor.GetLeaf())
                continue;
            out = yString(ancestor.CString());
            out += "/";
            out += tail.c_str();
            return true;
        }
        tail = parts[d] + "/" + tail;
    }
    return false;
}

// Keeps just the last part of other and puts it in base_path's folder: /a/s.x and img\\p.png give
// /a/p.png.
yString nu_path_beside(const char* base_path, const char* other)
{
    yFSPath folder = local_path(base_path);
    const yFSPath file = local_path(other);
    folder.GoParent();
    yString out(folder.CString());
    if (!out.IsEmpty() && std::strcmp(folder.CString(), "/") != 0)
        out += "/";
    out += file.GetLeaf();
    return out;
}

// Lists places to look for a relative name, from the base file's folder upwards. For /a/b/s.x and
// img/p.png these are /a/b/img/p.png, /a/img/p.png and /img/p.png, cut off at max. Absolute names
// and names with a colon give an empty list.
std::vector<yString> nu_content_candidates(const char* base_path, const char* name, size_t max)
{
    std::vector<yString> out;
    if (!base_path || !name || !name[0] || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':'))
        return out;
    const yFSPath rest = local_path(name);
    yFSPath folder = local_path(base_path);
    folder.GoParent();
    while (out.size() < max && !folder.IsEmpty()) {
        yString candidate(folder.CString());
        if (std::strcmp(folder.CString(), "/") != 0)
            candidate += "/";
        candidate += rest.CString();
        out.push_back(candidate);
        // The root is the last folder worth trying and has no parent to climb to.
        if (std::strcmp(folder.CString(), "/") == 0)
            break;
        folder.GoParent();
    }
    return out;
}

// ---- nuTextureManager ----

nuTextureManager::nuTextureManager() : lock_(yCritical::Factory(1)) {}

nuTextureManager::~nuTextureManager()
{
    delete lock_;
}

long nuTextureManager::AddTexture(const char* name, long* id)
{
    const long new_id = long(yIDGenerator::Generate('\0'));
    {
        yAutoCritical hold(lock_);
        names_.push_back({yString(name ? name : ""), new_id});
    }
    if (id)
        *id = new_id;
    return 0;
}

// Registers a name under an id the caller chose. A known id keeps its first name, yet changed_ is
// set in either case.
long nuTextureManager::AddDecorTexture(const char* name, long id)
{
    yAutoCritical hold(lock_);
    changed_ = true;
    for (const named_texture& n : names_)
        if (n.id == id)
            return 0;
    names_.push_back({yString(name ? name : ""), id});
    return 0;
}

unsigned long nuTextureManager::TextureCount() const
{
    yAutoCritical hold(lock_);
    return names_.size();
}

// TextureCount and this call take the lock separately, so the list may shrink between them; an
// index past the end gives 0 instead of reading outside it.
long nuTextureManager::TextureIDAt(unsigned long index) const
{
    yAutoCritical hold(lock_);
    return index < names_.size() ? names_[index].id : 0;
}

// Copies the name while the lock is held, so the caller can go on using it after the entry is
// removed. A null name makes this a plain test for the id.
bool nuTextureManager::get_texture_entry(long id, yString* name) const
{
    yAutoCritical hold(lock_);
    for (const named_texture& n : names_)
        if (n.id == id) {
            if (name)
                *name = n.name;
            return true;
        }
    return false;
}

// Fills pixels, which must have room for 256 * 256 values, with the image scaled to that size
// whatever its own proportions.
bool nuTextureManager::DecodeImage256(const char* path, uint32_t* pixels)
{
    if (!path || !path[0] || !pixels)
        return false;
    // Only a regular file: a FIFO named in a scene file cannot stall the render thread. The
    // decoder reads this very file through /proc.
    const int fd = yFileStream::OpenRegular(path);
    if (fd < 0)
        return false;
    char fd_path[64];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
    grPicture source;
    // The descriptor must stay open until the read is over, since the /proc path exists only as
    // long as it does.
    const bool read = source.ReadFromFile(fd_path) == 0;
    ::close(fd);
    if (!read)
        return false;
    grPicture scaled;
    if (scaled.Create(256, 256, 0, nullptr) != 0 || scaled.DrawPicture(&source, yRect(0, 0, 255, 255), 1.0f) != 0)
        return false;
    void* bits = nullptr;
    long stride = 0;
    if (scaled.LockPixels(&bits, &stride) != 0)
        return false;
    // Copied row by row because the picture's stride is in bytes and may exceed the 1024 bytes a
    // row fills; the rows of pixels have no gaps.
    for (int y = 0; y < 256; ++y)
        std::memcpy(pixels + y * 256, static_cast<uint8_t*>(bits) + y * stride, 256 * 4);
    scaled.UnlockPixels();
    return true;
}

bool nuTextureManager::make_bitmap(const char* path, long id)
{
    // Decodes into memory before any texture is made, so an unreadable file leaves no entry
    // behind.
    std::vector<uint32_t> pixels(256 * 256);
    if (!DecodeImage256(path, pixels.data()))
        return false;
    if (!create_new_texture(256, 256, id))
        return false;
    long pitch = 0;
    auto* bits = static_cast<uint8_t*>(lock_bits_for(id, &pitch));
    if (!bits)
        return false;
    // pitch counts bytes while the source offset counts pixels; 1024 is 256 pixels of 4 bytes.
    for (int y = 0; y < 256; ++y)
        std::memcpy(bits + y * pitch, pixels.data() + y * 256, 1024);
    unlock_bits_for(id);
    return true;
}

// Tries the name's drive-letter form first, which is relative to the working directory because it
// doesn't begin with a slash, then the path matched against the scene's own. The first file that
// loads ends the search. A name without a colon fails both ways and returns -1.
long nuTextureManager::OpenAndUploadTexture(long id, const char* scene_path)
{
    yString name;
    if (!get_texture_entry(id, &name))
        return -1;
    const yString drive = nu_drive_letter_path(name.CString());
    if (!drive.IsEmpty() && make_bitmap(drive.CString(), id))
        return 0;
    if (scene_path && scene_path[0]) {
        yString resolved;
        if (ResolveContentPath(name.CString(), scene_path, resolved) && make_bitmap(resolved.CString(), id))
            return 0;
    }
    return -1;
}

long nuTextureManager::UnloadAndDeleteTexture(long id)
{
    if (!get_texture_entry(id, nullptr))
        return -1;
    // Runs before the lock is taken, so that no device call happens under it.
    delete_texture(id);
    yAutoCritical hold(lock_);
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i].id == id) {
            names_.erase(names_.begin() + long(i));
            break;
        }
    return 0;
}

// ---- nuD3DTextureManager ----

nuD3DTextureManager::nuD3DTextureManager(nuRenderDevice* device) : device_(device) {}

// Slots and entries each hold their own reference, even to the same texture, so both lists are
// released.
nuD3DTextureManager::~nuD3DTextureManager()
{
    ReleaseAllD3DResources();
    for (entry& s : slots_)
        if (s.texture)
            s.texture->Release();
    for (entry& e : entries_)
        if (e.texture)
            e.texture->Release();
}

// Takes the new reference before dropping the old one; otherwise assigning a texture over itself
// could destroy it midway. Since an entry copies its pointer plainly, a change of texture in a
// live entry has to come through here to keep the counts right.
void nuD3DTextureManager::assign(entry& to, const entry& from)
{
    if (from.texture)
        from.texture->AddRef();
    nuTexture* old = to.texture;
    to = from;
    if (old)
        old->Release();
}

void nuD3DTextureManager::ReleaseAllD3DResources()
{
    if (mask_) {
        mask_->Release();
        mask_ = nullptr;
    }
}

// The mask belongs to the device that made it, so a different device needs a new one. The old mask
// is released first because create_antialiasing_mask overwrites the pointer.
void nuD3DTextureManager::ChangeD3Device(nuRenderDevice& device)
{
    UnbindAll();
    if (&device != device_) {
        ReleaseAllD3DResources();
        device_ = &device;
        create_antialiasing_mask(720, 480);
    }
}

// Stores a texture that the caller lends: the entry is marked as not owned, and UnbindAll will
// clear it. The entry with this id is replaced if there is one, else the first without a texture
// is reused, else one is added.
void nuD3DTextureManager::SetTexture(long id, long slot, nuTexture* texture, nu_alpha_type alpha, long width,
                                     long height, float scale_u, float scale_v)
{
    entry* e = nullptr;
    for (entry& x : entries_)
        if (x.id == id) {
            e = &x;
            break;
        }
    if (!e)
        for (entry& x : entries_)
            if (!x.texture) {
                e = &x;
                break;
            }
    if (!e) {
        entries_.push_back(entry{});
        // Taken after push_back, which may move the vector's storage.
        e = &entries_.back();
    }
    entry value;
    value.id = int32_t(id);
    value.slot = int32_t(slot);
    value.width = int32_t(width);
    value.height = int32_t(height);
    value.owned = false;
    value.alpha = alpha;
    value.texture = texture;
    value.scale_u = scale_u;
    value.scale_v = scale_v;
    assign(*e, value);
    // The slot takes a second reference, so it stays valid by itself if the entry is replaced. A
    // slot number out of range is recorded in the entry alone.
    if (slot >= 0 && slot < kSlotCount)
        assign(slots_[slot], value);
}

// Serves just the surface named One. An entry whose id equals sub_id comes before the slot
// numbered screen_id, and it ends the search even if it holds no texture, so callers must test the
// texture as well.
const nuD3DTextureManager::entry* nuD3DTextureManager::find(const nu_surface& surface,
                                                           const nu_object_data& data) const
{
    if (std::strcmp(surface.name, "One") != 0)
        return nullptr;
    for (const entry& e : entries_)
        if (e.id == data.sub_id)
            return &e;
    if (data.screen_id >= 0 && data.screen_id < kSlotCount)
        return &slots_[data.screen_id];
    return nullptr;
}

bool nuD3DTextureManager::HasTexture(const nu_surface& surface, const nu_object_data& data)
{
    const entry* e = find(surface, data);
    return e && e->texture;
}

bool nuD3DTextureManager::BindTexture(const nu_surface& surface, const nu_object_data& data,
                                      nu_alpha_type* alpha, long* width, long* height, float* scale_u,
                                      float* scale_v)
{
    // A negative screen_id is refused even when sub_id would match an entry, and the outputs are
    // then left untouched.
    if (data.screen_id < 0 || !device_)
        return false;
    const entry* e = find(surface, data);
    if (!e || !e->texture)
        return false;
    if (alpha)
        *alpha = e->alpha;
    device_->SetTexture(0, e->texture);
    if (width)
        *width = e->width;
    if (height)
        *height = e->height;
    if (scale_u)
        *scale_u = e->scale_u;
    if (scale_v)
        *scale_v = e->scale_v;
    return true;
}

// Drops the lent textures but leaves the entries in place, ids included, for SetTexture to fill
// again. Textures made by create_new_texture stay in their entries; slots are cleared in any case.
void nuD3DTextureManager::UnbindAll()
{
    for (entry& e : entries_)
        if (!e.owned && e.texture) {
            entry cleared = e;
            cleared.texture = nullptr;
            assign(e, cleared);
        }
    for (entry& s : slots_)
        if (s.texture) {
            entry cleared = s;
            cleared.texture = nullptr;
            assign(s, cleared);
        }
}

// Builds the mask on first use. The pointer is lent, without a reference for the caller, and is
// null if creation fails.
nuTexture* nuD3DTextureManager::GetMaskTexture()
{
    if (!mask_)
        create_antialiasing_mask(720, 480);
    return mask_;
}

// Writes six u, v pairs, two triangles covering a rectangle from 0,0 to u,v. stride is the
// distance in bytes between vertices, so the pairs can be placed inside a larger vertex layout.
void nuD3DTextureManager::GenerateTextureCoords(float u, float v, float* out, long stride)
{
    const float uv[6][2] = {{0, v}, {0, 0}, {u, 0}, {0, v}, {u, 0}, {u, v}};
    auto* p = reinterpret_cast<uint8_t*>(out);
    for (int i = 0; i < 6; ++i, p += stride)
        std::memcpy(p, uv[i], sizeof uv[i]);
}

nuTexture* nuD3DTextureManager::TextureFor(long id) const
{
    for (const entry& e : entries_)
        if (e.id == id)
            return e.texture;
    return nullptr;
}

bool nuD3DTextureManager::create_new_texture(long width, long height, long id)
{
    if (!device_)
        return false;
    nuTexture* t = nullptr;
    if (device_->CreateTexture(width, height, &t) != 0)
        return false;
    entry e;
    e.id = int32_t(id);
    // Matches no slot, since SetTexture accepts slots from 0 up.
    e.slot = -1;
    e.width = int32_t(width);
    e.height = int32_t(height);
    e.owned = true;
    e.texture = t;   // the creation's reference
    entries_.push_back(e);
    return true;
}

// The newest owned texture of id (a second upload under one id makes a second entry).
void* nuD3DTextureManager::lock_bits_for(long id, long* pitch)
{
    for (size_t i = entries_.size(); i-- > 0;) {
        entry& e = entries_[i];
        if (e.id == id && e.owned && e.texture) {
            void* bits = nullptr;
            if (e.texture->LockRect(&bits, pitch) != 0)
                return nullptr;
            return bits;
        }
    }
    return nullptr;
}

// Picks its entry by the same rule as lock_bits_for, so the pair reaches the same texture provided
// no entry is added or removed in between.
void nuD3DTextureManager::unlock_bits_for(long id)
{
    for (size_t i = entries_.size(); i-- > 0;) {
        entry& e = entries_[i];
        if (e.id == id && e.owned && e.texture) {
            e.texture->UnlockRect();
            return;
        }
    }
}

// Removes every owned entry with this id, repeated uploads included, and leaves lent ones alone.
// After an erase the next entry moves into position i, so i advances only when nothing was
// removed.
void nuD3DTextureManager::delete_texture(long id)
{
    for (size_t i = 0; i < entries_.size();) {
        if (entries_[i].id == id && entries_[i].owned) {
            if (entries_[i].texture)
                entries_[i].texture->Release();
            entries_.erase(entries_.begin() + long(i));
        } else {
            ++i;
        }
    }
}

// mask_ must be null on entry, because the pointer is replaced without a release; both callers see
// to that.
long nuD3DTextureManager::create_antialiasing_mask(long width, long height)
{
    if (!device_)
        return -1;
    nuTexture* t = nullptr;
    if (device_->CreateTexture(width, height, &t) != 0)
        return -1;
    mask_ = t;
    void* bits = nullptr;
    long pitch = 0;
    if (t->LockRect(&bits, &pitch) != 0)
        return 0;
    for (long y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) + y * pitch);
        for (long x = 0; x < width; ++x) {
            // ring is the distance to the nearest edge. At width 720, x = 718 gives 1 and so half
            // alpha, unless the top or bottom edge is nearer; the outermost pixels are fully
            // transparent and those from 2 inwards opaque, which makes a soft border.
            const long ring = std::min(std::min(x, width - 1 - x), std::min(y, height - 1 - y));
            const uint32_t alpha = ring == 0 ? 0x00 : ring == 1 ? 0x7F : 0xFF;
            row[x] = alpha << 24 | 0x00FFFFFFu;
        }
    }
    t->UnlockRect();
    return 0;
}

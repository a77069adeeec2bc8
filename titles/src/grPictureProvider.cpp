/*
 * Serves pictures from a list of folders and keeps each one it has read in a tree sorted by name.
 * GetByURL searches the tree first, then tries the folders in order, and a picture that loads is
 * stored under the requested name with a count of one. Return finds the entry again through the
 * picture's unique id and lowers the count, but the picture stays cached until the provider is
 * destroyed. One lock covers the tree, the counts and the read counter.
 */
#include "grPictureProvider.h"

#include "grPicture.h"
#include "yBonsai.h"
#include "yCritical.h"
#include "yFSPath.h"
#include "yTrace.h"

#include <cstring>
#include <string>

namespace {

// Lookups pass the bare name text (const char* const*) in this mode, so a per-frame lookup
// makes no string.
constexpr long kByText = 'cstr';

struct cache_entry {
    yString* name;
    grPicture* picture;
    int32_t* count;
};

}  // namespace

// Orders cache entries by their names, byte by byte as unsigned characters.
class _grpath_cache : public yOki {
public:
    // The key is the address of a text pointer in kByText mode and a whole cache_entry otherwise,
    // so the caller's mode must match what it passes.
    long Compare(const void* key, const void* entry, long mode) override
    {
        const char* a = mode == kByText ? *static_cast<const char* const*>(key)
                                        : static_cast<const cache_entry*>(key)->name->CString();
        const char* b = static_cast<const cache_entry*>(entry)->name->CString();
        const int c = std::strcmp(a ? a : "", b ? b : "");   // strcmp compares as unsigned char
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    bool IsStaticSize() override { return true; }
    uint16_t EntrySize(const void*) override { return sizeof(cache_entry); }
};

static_assert(sizeof(cache_entry) == 3 * sizeof(void*), "an entry is the three owned pointers");

grPathPictureProvider::grPathPictureProvider(const char* folder)
    : folders_(nullptr), cache_(new yBonsai(new _grpath_cache, 32)), lock_(yCritical::Factory(1))
{
    if (folder)
        folders_.Append(new yString(folder));
}

grPathPictureProvider::grPathPictureProvider(const yList<const char*>& folders)
    : folders_(nullptr), cache_(new yBonsai(new _grpath_cache, 32)), lock_(yCritical::Factory(1))
{
    yListIterator<const char*> it(const_cast<yList<const char*>&>(folders));
    for (const char* f = it.Init(); !it.Done(); f = it.Next())
        if (f)
            folders_.Append(new yString(f));
}

grPathPictureProvider::~grPathPictureProvider()
{
    // The tree holds plain pointers, so what they point to is freed before the tree itself goes.
    // Pictures still lent out die here too.
    cache_->InOrderWalk(
        [](const void* e, void*) -> long {
            const cache_entry* entry = static_cast<const cache_entry*>(e);
            delete entry->name;
            delete entry->picture;
            delete entry->count;
            return 0;
        },
        nullptr);
    delete cache_;
    folders_.RemoveAndDeleteAll();
    delete lock_;
}

grPicture* grPathPictureProvider::GetByName(const char*)
{
    return nullptr;
}

bool grPathPictureProvider::IsSafeName(const char* name)
{
    if (!name || !*name)
        return false;
    // A ".." component climbs out of the folder, with either separator.
    const char* p = name;
    // Checks one component per turn: "a/../b" is refused at its second component, while "a..b" is
    // a single component of four characters and passes.
    while (*p) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\')
            ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.')
            return false;
        p = *end ? end + 1 : end;
    }
    // Only separators: no file name at all.
    return std::strspn(name, "/\\") != std::strlen(name);
}

// The caller must hold lock_. The pointers in out still belong to the cache.
bool grPathPictureProvider::find_locked(const char* name, entry& out)
{
    cache_entry e{};
    if (cache_->Find(&name, &e, nullptr, kByText) != 0)
        return false;
    out = entry{e.name, e.picture, e.count};
    return true;
}

grPicture* grPathPictureProvider::GetByURL(const char* name)
{
    if (!name || !*name)
        return nullptr;
    // Held through the file reading as well, so two threads asking for the same new name read it
    // once.
    yAutoCritical guard(lock_);
    // Steady state: one tree search, nothing made.
    entry found{};
    if (find_locked(name, found)) {
        ++*found.count;
        return found.picture;
    }
    // Checked only on a miss, because a refused name never gets into the cache.
    if (!IsSafeName(name)) {
        if (yTrace* t = yTrace::Default())
            t->TraceNote("grPathPictureProvider::GetByURL -- refused a picture name outside the folders: %s\n", name);
        return nullptr;
    }
    // Relative to each folder: leading separators dropped, Windows separators turned around.
    std::string relative(name + std::strspn(name, "/\\"));
    // With the separators dropped above, "\logos\a.png" ends up as "logos/a.png".
    for (char& c : relative)
        if (c == '\\')
            c = '/';

    grPicture* picture = new grPicture;
    yListIterator<yString*> it(folders_);
    // The first folder with a readable picture wins; a failed read moves on to the next one with
    // the same picture object.
    for (yString* folder = it.Init(); !it.Done(); folder = it.Next()) {
        yFSPath path(*folder);
        path.GoChild(relative.c_str());
        ++filesRead_;
        if (picture->ReadFromFile(path.CString()) != 0)
            continue;
        // Return looks the entry up by this id, so it must be the requested name and not the path
        // that was read.
        picture->SetUniqueID(name);
        cache_entry e{new yString(name), picture, new int32_t(1)};
        // On failure the name and the count are freed here, and the picture after the loop.
        if (cache_->Add(&e, false) != 0) {
            delete e.name;
            delete e.count;
            break;
        }
        return picture;
    }
    delete picture;   // failures are not cached: the next call looks again
    return nullptr;
}

void grPathPictureProvider::Return(grPicture* picture)
{
    if (!picture)
        return;
    yAutoCritical guard(lock_);
    entry found{};
    // Only this provider's own picture counts down, never below zero; the entry stays.
    if (find_locked(picture->UniqueID(), found) && found.picture == picture && *found.count > 0)
        --*found.count;
}

// Gives 0 for a cached picture that nobody holds, and -1 for a name that is not cached.
long grPathPictureProvider::ReferenceCount(const char* name)
{
    yAutoCritical guard(lock_);
    entry found{};
    return name && find_locked(name, found) ? *found.count : -1;
}

long grPathPictureProvider::CachedCount()
{
    yAutoCritical guard(lock_);
    long n = 0;
    cache_->InOrderWalk(
        [](const void*, void* c) -> long {
            ++*static_cast<long*>(c);
            return 0;
        },
        &n);
    return n;
}

long grPathPictureProvider::FilesRead()
{
    yAutoCritical guard(lock_);
    return filesRead_;
}

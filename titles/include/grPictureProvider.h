// Picture providers: a picture name or URL from a title or GUI description turned into a loaded
// grPicture, handed back with Return when the user is done.
//
// grPathPictureProvider looks a name up in an ordered list of folders and keeps every picture it loaded
// in a reference-counted cache for its whole life, so a title drawn every frame reads its images once.
// Names are relative to the folders: a leading separator is dropped, '\' counts as '/', and a name
// with a ".." component is refused, so a document cannot reach files outside the folders.
//
// Threads: render threads and the GUI share a provider. GetByURL and Return take the provider's lock
// (a file is read under it, once per name); the pictures handed out are shared and carry their own lock.
#pragma once
#include <cstddef>   // yList.h uses size_t without including it
#include "yList.h"
#include "yString.h"

#include <cstdint>

class grPicture;
class yBonsai;
class yCritical;

class grPictureProvider {
public:
    virtual ~grPictureProvider() = default;
    virtual grPicture* GetByName(const char* name) = 0;
    // The picture for name, counting one reference the caller gives back with Return; null when none.
    virtual grPicture* GetByURL(const char* name) = 0;
    virtual void Return(grPicture* picture) = 0;
};

class grPathPictureProvider : public grPictureProvider {
public:
    explicit grPathPictureProvider(const char* folder);
    // Folders are copied in order; null entries are skipped.
    explicit grPathPictureProvider(const yList<const char*>& folders);
    ~grPathPictureProvider() override;
    grPathPictureProvider(const grPathPictureProvider&) = delete;
    grPathPictureProvider& operator=(const grPathPictureProvider&) = delete;

    // Not offered by the path provider: null.
    grPicture* GetByName(const char* name) override;
    // From the cache, else read from the first folder that holds a readable file of that name (and
    // cached). Failures are not cached. Null for a null, empty or climbing name.
    grPicture* GetByURL(const char* name) override;
    // Counts down the entry whose name is the picture's unique id and whose picture it is; a picture
    // from elsewhere changes nothing. Entries stay cached whatever the count.
    void Return(grPicture* picture) override;

    // Observation for tests and counters: the reference count of name's entry (-1 when not cached), the
    // number of cached pictures, and how many file reads were tried.
    long ReferenceCount(const char* name);
    long CachedCount();
    long FilesRead();

    // Whether name may be looked up beneath a folder: not empty, no ".." component (either separator).
    static bool IsSafeName(const char* name);

private:
    // An entry of the cache: the three owned pointers.
    struct entry {
        yString* name;
        grPicture* picture;
        int32_t* count;
    };
    bool find_locked(const char* name, entry& out);

    yList<yString*> folders_;
    yBonsai* cache_;
    yCritical* lock_;
    long filesRead_ = 0;
};

/*
 * Holds the directory helpers that work on whatever object Factory() returns, using only its Open,
 * Create, Close and NextEntry.
 */
#include "yDirectory.h"

#include <memory>

#include "yString.h"

long yDirectory::EntryForIndex(long index, yString& name, bool full_path, unsigned long skip_mask) {
    long seen = 0;
    for (;;) {
        bool is_directory = false;
        if (NextEntry(name, &is_directory, full_path) != 0) return -1;
        // The flag becomes 0 or 1, so only bit 0 of skip_mask matters: with mask 1 directories are
        // passed over and not counted towards index.
        if ((static_cast<unsigned long>(is_directory) & skip_mask) != 0) continue;
        if (seen++ == index) return 0;
    }
}

bool yDirectory::Exists(const char* path) {
    std::unique_ptr<yDirectory> dir(Factory());
    return dir && dir->Open(path) == 0;
}

long yDirectory::MakeSureExists(const char* path) {
    std::unique_ptr<yDirectory> dir(Factory());
    if (!dir) return -1;
    if (dir->Open(path) != 0) {
        long err = dir->Create(path);
        if (err != 0) return err;
        err = dir->Open(path);
        if (err != 0) return err;
    }
    dir->Close();
    return 0;
}

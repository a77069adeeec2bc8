// Lists the entries of one directory, creates and removes directories.
// Listings are sorted by name (byte order) so that "the first entry" is repeatable; "." and ".." are
// listed like any other directory and callers skip them. A symbolic link is reported as a plain entry
// (is_directory false), so walks never follow links. One thread uses a directory object at a time.
#pragma once

class yString;

class yDirectory {
public:
    // A closed directory object; null when out of memory.
    static yDirectory* Factory();
    virtual ~yDirectory() = default;

    // Creates one directory (the parent must exist); 0 or -1.
    virtual long Create(const char* path) = 0;
    // Removes an empty directory; 0 or -1.
    virtual long Remove(const char* path) = 0;
    // Reads the listing of path; 0, or -1 when it cannot be read.
    virtual long Open(const char* path) = 0;
    // Close, then Open the remembered path.
    virtual long Rewind() = 0;
    // The current entry's name (with full_path: directory + "/" + name) and kind, then advances;
    // -1 when no entry is left.
    virtual long NextEntry(yString& name, bool* is_directory, bool full_path) = 0;
    // Ends the listing; 0.
    virtual long Close() = 0;

    // From the current point, the (index + 1)-th entry whose is_directory & skip_mask is 0
    // (skip_mask 1 skips directories); 0 when found, -1 when the listing ended first.
    long EntryForIndex(long index, yString& name, bool full_path, unsigned long skip_mask);

    // path can be listed as a directory (a plain file gives false).
    static bool Exists(const char* path);
    // Creates the last component of path when it does not exist; 0 or the failing step's error.
    static long MakeSureExists(const char* path);

protected:
    yDirectory() = default;
};

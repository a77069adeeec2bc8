// A file-system path: UTF-8 text with '/' separators, edited component by component.
// Invariant: the text never ends in a separator, except the root path "/" itself and the result of
// GoPathVolumeRoot. A path belongs to one thread at a time.
#pragma once

class yString;

class yFSPath {
public:
    yFSPath(const char* text = nullptr);
    yFSPath(const yString& text);
    yFSPath(const yFSPath& other);
    yFSPath& operator=(const char* text);
    yFSPath& operator=(const yString& text);
    yFSPath& operator=(const yFSPath& other);
    ~yFSPath();

    // The text, never null ("" for the empty path).
    const char* CString() const { return text_; }
    operator const char*() const { return text_; }
    long Length() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }

    // "/" as a one-character text.
    static const char* DirectoryString();

    // Drops the last component and the separator before it; "/a" gives "/", "/" and "a" give "".
    const char* GoParent();
    // Appends separator and name (one leading separator of name and one trailing one are dropped).
    const char* GoChild(const char* name);
    // Removes the last dot of the leaf and what follows; a path whose leaf has no dot stays.
    const char* StripFileExtension();
    // Text after the last separator, the whole text when there is none.
    const char* GetLeaf() const;
    // Text after the last dot of the leaf, "" when the leaf has none.
    const char* GetExtension() const;
    // Within the first length bytes: the extension starts at the answer and ends at text + length;
    // "" when the leaf has no dot within them.
    static const char* GetExtension(const char* text, long length = -1);
    // The path's extension equals extension byte for byte; false when either is null.
    static bool HasExtension(const char* path, const char* extension);
    // Turns '\' (paths written on Windows) into '/', in place.
    static const char* ConvertStringToLocalPathStyle(char* text, long length = -1);
    const char* ConvertStringToLocalPathStyle();
    // An absolute path becomes "/"; "//server/share/..." becomes "//server/share/"; "D:x..." becomes "D:/".
    // The one edit that leaves a trailing separator.
    const char* GoPathVolumeRoot();

private:
    void assign(const char* text, long length);
    void StripTrailingDirectory();

    char* text_;
    long length_;
};

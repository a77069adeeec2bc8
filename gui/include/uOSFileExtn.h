// The document file association. uOSFileExtn is the portable face (AssociateToApp does nothing);
// Factory gives the Linux form, which writes freedesktop files under $XDG_DATA_HOME:
//   applications/<app>.desktop             the program (path from /proc/self/exe) with "-f %f"
//   mime/packages/<app>-<type>.xml         the MIME type application/x-<app>-<type>, glob "*<ext>"
//   icons/hicolor/<W>x<H>/apps/<app>.png   the program's icon (names lower-cased)
// Each file goes through the safe save, and only when its bytes differ from what is there; when
// anything was written, update-mime-database and update-desktop-database run by argument vector
// (no shell) and are waited for; a missing tool is noted in the trace and skipped.
// Threads: one association at a time (the program's start-up, on the main thread).
#pragma once

#include "yString.h"

class uOSFileExtn {
public:
    // icon_file: the program's icon (a PNG); none leaves the icon out.
    static uOSFileExtn* Factory(const char* icon_file = nullptr);
    virtual ~uOSFileExtn() = default;
    // The number of files written (0 when everything was in place); -1 for a name that cannot
    // make a file name or MIME type, or when the data folder cannot be had.
    virtual long AssociateToApp(const char* app, const char* type, const char* extension);
};

class uOSFileExtn_linux : public uOSFileExtn {
public:
    // program: the path the desktop entry starts; null is this process's own (/proc/self/exe).
    explicit uOSFileExtn_linux(const char* icon_file = nullptr, const char* program = nullptr);
    long AssociateToApp(const char* app, const char* type, const char* extension) override;

    // The Exec value for "<program> -f %f": the path quoted as the Desktop Entry rules ask (a
    // path with a reserved character in double quotes, '"', '`', '$' and '\' escaped), '%'
    // doubled, then the string escapes of the entry format applied.
    static yString ExecLine(const char* program);

private:
    yString icon_file_;
    yString program_;
};

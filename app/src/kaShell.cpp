/*
 * Decides whether a path or URL may be handed to the desktop's xdg-open, then starts it. Text with
 * a scheme is held to http, https and mailto; anything else becomes an absolute path that must
 * exist and pass the file checks. The launch either does not wait, or runs on a detached thread
 * that passes the result of RunTool to a callback. A target turned down by a check is traced and
 * answered with -1, and nothing is started.
 */
#include "kaShell.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>
#include <thread>

#include "yFSPath.h"
#include "yOS.h"
#include "yRecord.h"
#include "yString.h"
#include "yTrace.h"
#include "yXML.h"

long kaShell::RunTool(const char* const argv[], bool wait) { return yOS::RunProgram(argv, wait); }

namespace {

// "scheme:" at the start: letters, digits, '+', '-', '.' after a first letter.
bool has_scheme(const char* text, yString* scheme) {
    const char* p = text;
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')))
        return false;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '+' ||
           *p == '-' || *p == '.')
        ++p;
    // "mailto:x" stops with p - text at 6 and yields "mailto"; "C:x" stops at 1 and is treated as
    // a path.
    if (*p != ':' || p - text < 2)  // one letter and ':' is not a scheme we know
        return false;
    scheme->SetString(text, p - text);
    return true;
}

long refuse(const char* why, const char* path) {
    yTrace::Default()->TraceNote("kaShell::OpenPath -- %s: %s\n", why, path);
    return -1;
}

}  // namespace

long kaShell::OpenPath(const char* path) { return OpenPath(path, nullptr); }

long kaShell::OpenPath(const char* path, std::function<void(long status)> done) {
    if (!path || !*path)
        return -1;
    yString scheme;
    yString target;
    if (has_scheme(path, &scheme)) {
        const char* s = scheme.CString();
        if (strcasecmp(s, "http") != 0 && strcasecmp(s, "https") != 0 && strcasecmp(s, "mailto") != 0)
            return refuse("not an http, https or mailto URL", path);
        target = path;
    } else {
        // A relative path is joined to the working folder, so a name such as "-x" cannot reach
        // xdg-open as an option.
        if (path[0] == '/') {
            target = path;
        } else {
            // With a null buffer and size 0 getcwd allocates the string itself, so it must be
            // freed here.
            char* cwd = getcwd(nullptr, 0);
            if (!cwd)
                return refuse("no working folder for a relative path", path);
            yFSPath full(cwd);
            free(cwd);
            full.GoChild(path);
            target = full.CString();
        }
        // stat follows symbolic links, so the type and mode checks judge the file a link leads to.
        struct stat st;
        if (stat(target.CString(), &st) != 0)
            return refuse("no such file or folder", path);
        // Folders skip the execute-bit check, since on a folder those bits only grant passage.
        if (!S_ISDIR(st.st_mode)) {
            if (!S_ISREG(st.st_mode))
                return refuse("not a regular file or folder", path);
            if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
                return refuse("an executable file", path);
            if (yFSPath::HasExtension(target.CString(), "desktop"))
                return refuse("a desktop entry", path);
        }
    }
    const char* argv[] = {"xdg-open", target.CString(), nullptr};
    // Without a callback the caller learns here whether the start failed; with one, 0 only means
    // that the thread was launched.
    if (!done) {
        if (RunTool(argv, false) != 0)
            return refuse("xdg-open cannot be started", path);
        return 0;
    }
    // Started and waited for on a thread of its own; a start that fails is reported as -1.
    std::thread([opened = std::string(target.CString()), done = std::move(done)] {
        const char* args[] = {"xdg-open", opened.c_str(), nullptr};
        done(RunTool(args, true));
    }).detach();
    return 0;
}

long kaShell::OpenParentFolder(const char* path) {
    if (!path || !*path)
        return -1;
    yFSPath parent(path);
    parent.GoParent();
    // When nothing is left above a bare name, "." stands in, and OpenPath resolves it against the
    // working folder.
    if (parent.IsEmpty())
        parent = ".";
    return OpenPath(parent.CString());
}

void kaAnswerUnsupportedCall(yRecord* reply) {
    if (!reply)
        return;
    reply->SetXMLTag("result");
    reply->SetInt32("error", -1);
    reply->SetCString("error_string", "method not supported.");
}

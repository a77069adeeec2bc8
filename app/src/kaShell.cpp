#include "kaShell.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <thread>

#include "yFSPath.h"
#include "yRecord.h"
#include "yString.h"
#include "yTrace.h"
#include "yXML.h"

extern char** environ;

long kaShell::RunTool(const char* const argv[], bool wait) {
    if (!argv || !argv[0])
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
        return -1;
    if (!wait) {
        std::thread([pid] {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return 0;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// "scheme:" at the start: letters, digits, '+', '-', '.' after a first letter.
bool has_scheme(const char* text, yString* scheme) {
    const char* p = text;
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')))
        return false;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '+' ||
           *p == '-' || *p == '.')
        ++p;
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

long kaShell::OpenPath(const char* path) {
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
        if (path[0] == '/') {
            target = path;
        } else {
            char* cwd = getcwd(nullptr, 0);
            if (!cwd)
                return refuse("no working folder for a relative path", path);
            yFSPath full(cwd);
            free(cwd);
            full.GoChild(path);
            target = full.CString();
        }
        struct stat st;
        if (stat(target.CString(), &st) != 0)
            return refuse("no such file or folder", path);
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
    if (RunTool(argv, false) != 0)
        return refuse("xdg-open cannot be started", path);
    return 0;
}

long kaShell::OpenParentFolder(const char* path) {
    if (!path || !*path)
        return -1;
    yFSPath parent(path);
    parent.GoParent();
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

// The folder of the running program (from /proc/self/exe), for tools that find the plug-ins and
// resources beside it; "." when it cannot be read.
#pragma once
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

inline std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    const std::string s(path);
    return s.substr(0, s.rfind('/'));
}

// The resource folder of a developer tree: "rsrc" two levels above the program's folder.
inline std::string ResourceFolder() { return ProgramFolder() + "/../../rsrc"; }

// The resources of the program in <folder>: "rsrc" beside it (an installed copy), else the
// developer tree's two levels above.
inline std::string ResourceFolderOf(const std::string& folder) {
    struct stat st;
    const std::string beside = folder + "/rsrc";
    return stat(beside.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? beside : folder + "/../../rsrc";
}

// The user's folder settings (~/.config/user-dirs.dirs) on any input: the documents, videos and
// desktop folders looked up from it. Absolute values are moved under the run's private home, so
// and ".." steps are broken, so that a fuzzed path never makes folders elsewhere on the machine.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzFiles.h"
#include "uResources.h"
#include "yFSPath.h"

namespace {
std::string g_home, g_config;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_home = FuzzFolder("urvo_userdirs");
    setenv("HOME", g_home.c_str(), 1);
    g_config = g_home + "/.config";
    setenv("XDG_CONFIG_HOME", g_config.c_str(), 1);
    if (::mkdir(g_config.c_str(), 0700) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = text.find("\"/"); at != std::string::npos; at = text.find("\"/", at + 7))
        text.replace(at, 2, "\"$HOME/");
    for (size_t at = text.find(".."); at != std::string::npos; at = text.find("..", at)) text[at] = '_';
    FuzzWriteFile(g_config + "/user-dirs.dirs", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    for (auto get : {&uResources::GetDocumentDirectory, &uResources::GetMoviesDirectory, &uResources::GetDesktopDirectory}) {
        yFSPath out;
        if (get(out) != 0) continue;
        const std::string path = out.CString();
        if (path.compare(0, g_home.size(), g_home) != 0) std::abort();   // only under the private home
    }
    return 0;
}

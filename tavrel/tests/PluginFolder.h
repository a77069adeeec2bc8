// A private folder holding copies of the test plug-ins built into CORVANE_TEST_PLUGIN_DIR.
#pragma once
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "TestFolder.h"

class PluginFolder : public TestFolder {
public:
    // Copies the built plug-in name (a file name) into the folder, as target (default: the same).
    std::string Copy(const std::string& name, const std::string& target = "") const {
        std::string to = File(target.empty() ? name : target);
        std::filesystem::copy_file(std::string(CORVANE_TEST_PLUGIN_DIR) + "/" + name, to);
        return to;
    }
    // The library at path is loaded in this process.
    static bool IsLoaded(const std::string& path) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle) return false;
        dlclose(handle);
        return true;
    }
};

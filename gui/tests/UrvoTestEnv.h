// A temporary home for one test: HOME and the XDG folders point into a TestFolder, and every
// variable touched is put back afterwards.
#pragma once
#include <cstdlib>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <string>

#include "ScopedEnv.h"
#include "TestFolder.h"

// HOME = <folder>/home, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_DATA_DIRS inside the folder.
class TestHome {
public:
    TestHome() {
        Mkdir("home");
        env.Set("HOME", folder.File("home"));
        env.Set("XDG_CONFIG_HOME", folder.File("home/.config"));
        env.Set("XDG_DATA_HOME", folder.File("home/.local/share"));
        env.Set("XDG_DATA_DIRS", folder.File("system") + ":/usr/share");
    }
    void Mkdir(const std::string& name) const { ::mkdir(folder.File(name).c_str(), 0700); }
    std::string Home() const { return folder.File("home"); }

    TestFolder folder;
    ScopedEnv env;
};

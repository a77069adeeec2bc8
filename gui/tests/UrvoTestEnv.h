// A temporary home for one test: HOME and the XDG folders point into a TestFolder, and every
// variable touched is put back afterwards.
#pragma once
#include <cstdlib>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <string>

#include "TestFolder.h"

class ScopedEnv {
public:
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    void Set(const char* name, const std::string& value) {
        remember(name);
        setenv(name, value.c_str(), 1);
    }
    void Unset(const char* name) {
        remember(name);
        unsetenv(name);
    }

private:
    void remember(const char* name) {
        if (saved_.count(name)) return;
        const char* v = std::getenv(name);
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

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

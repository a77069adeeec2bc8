// The foundation of a tool that works with the format plug-ins: started (with the application's key
// names) and the plug-ins of a folder loaded while it lives; the plug-ins are let go and the
// foundation stopped when it goes.
#pragma once
#include <string>

#include "foFiles.h"
#include "jigManager.h"
#include "kaKeyNames.h"
#include "yBoot.h"

class ToolFormats {
public:
    explicit ToolFormats(const std::string& plugin_folder) {
        manager_.LoadFromPath(plugin_folder.c_str());
        foFiles::LoadAddons(manager_);
    }
    ~ToolFormats() {
        foFiles::LoadAddons(nullptr);
        yBoot::Shutdown();
    }
    ToolFormats(const ToolFormats&) = delete;
    ToolFormats& operator=(const ToolFormats&) = delete;

private:
    // Started before the plug-in manager is made.
    struct Start {
        Start() {
            yBoot::Startup();
            kaRegisterKeyNames();
        }
    } start_;
    jigManager manager_;
};

// The widget plug-in's grids in a view store of the framework's tests: urvo_widgets.so (built into
// CORVANE_WIDGETS_PLUGIN) copied into a folder of its own and loaded, and only the named tags
// registered from it. Register before the stand-in plain views so that the plug-in's entries win;
// Unload after the windows are gone (the store's entries hold the plug-in's factories).
#pragma once
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>

#include "TestFolder.h"
#include "jigManager.h"
#include "uPhoenix.h"

class WidgetPluginGrids {
public:
    // 0 when every tag was registered.
    long Register(uPhoenix& phoenix, std::initializer_list<const char*> tags = {"uGridList", "uGridFlow", "columns",
                                                                               "column", "cell"}) {
        std::filesystem::copy_file(CORVANE_WIDGETS_PLUGIN, folder_.File("urvo_widgets.so"));
        manager_ = std::make_unique<jigManager>();
        if (manager_->LoadFromPath(folder_.Path().c_str()) != 0) return -1;
        long missing = long(tags.size());
        jigIterator lists(*manager_, uXIPluginList::XID());
        for (lists.Init(); !lists.Done(); lists.Next()) {
            void* out = nullptr;
            if (lists.GetInterface(&out) != 0 || !out) continue;
            auto* list = static_cast<uXIPluginList*>(out);
            for (long i = 0; i < list->Count(); ++i) {
                uXIPlugin* entry = list->Entry(i);
                if (!entry) continue;
                bool wanted = false;
                for (const char* t : tags) wanted = wanted || !std::strcmp(entry->Name(), t);
                if (wanted) {
                    phoenix.RegisterEntry(new uPluginPhoenix(entry));
                    --missing;
                } else {
                    entry->Release();
                }
            }
            list->Release();
        }
        return missing == 0 ? 0 : -1;
    }
    // Empties the store (its entries hold the plug-in's factories), then unloads the plug-in.
    void Unload(uPhoenix& phoenix) {
        phoenix.MakeEmpty();
        manager_.reset();
    }

private:
    TestFolder folder_;
    std::unique_ptr<jigManager> manager_;
};

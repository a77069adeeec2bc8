// presets_menu [--formats] [--plugins DIR] [FILE]: lists the encoder presets of FILE (default: the
// shipped encoder_presets.xml of the resource folder) as the output windows' preset menu shows
// them, with the format plug-ins of DIR (default: urvo_plugins beside the program), then every
// preset with its state (supported, unsupported, inert). Reads only.
#include <cstdio>
#include <cstring>
#include <string>

#include "ProgramFolder.h"
#include "ToolFormats.h"
#include "kaExportPresetTable.h"
#include "yCriticalRW.h"
#include "yRecord.h"

int main(int argc, char** argv) {
    bool formats = false;
    std::string plugins = ProgramFolder() + "/urvo_plugins";
    std::string file = ResourceFolder() + "/encoder_presets.xml";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--formats") == 0) {
            formats = true;
        } else if (std::strcmp(argv[i], "--plugins") == 0 && i + 1 < argc) {
            plugins = argv[++i];
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: presets_menu [--formats] [--plugins DIR] [FILE]\n");
            return 2;
        } else {
            file = argv[i];
        }
    }
    ToolFormats foundation(plugins);
    int status = 0;
    {
        kaExportPresetTable table;
        long err = table.Parse(file.c_str());
        if (err != 0) {
            std::fprintf(stderr, "presets_menu: %s cannot be read (%ld)\n", file.c_str(), err);
            status = 1;
        } else {
            yRecord menu;
            table.BuildPresetMenu(menu, formats);
            for (unsigned long i = 0; i < menu.ChildCount(); ++i) {
                const yRecord* item = menu.Child(i);
                std::printf("%ld\t%s\n", long(item->AsInt32("idx", 0)), item->AsCString('titl', ""));
            }
            std::printf("%lu of %lu presets supported, %ld formats, version %ld\n", menu.ChildCount(),
                        table.PresetCount(), table.SupportedFormatCount(), table.Version());
            // Every preset, with the reason it is missing from the menu.
            yAutoCriticalRead hold(&table.Lock());
            const yRecord* root = table.GetRecord(table.RootID());
            for (unsigned long i = 0; root && i < root->ChildCount(); ++i) {
                const yRecord* preset = root->Child(i);
                const char* name = preset->AsCString("name", "");
                const char* format = preset->ChildCount() ? preset->Child(0)->AsCString("format") : nullptr;
                const char* state = !table.PresetByName(name) ? "inert"
                                    : preset->AsBool('kBPs', false) ? "supported"
                                                                    : "unsupported";
                std::printf("%-11s\t%s\t%s\n", state, format ? format : "-", name);
            }
        }
    }
    return status;
}

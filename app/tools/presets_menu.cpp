// presets_menu [--formats] [--plugins DIR] [FILE]: lists the encoder presets of FILE (default: the
// shipped encoder_presets.xml of the resource folder) as the output windows' preset menu shows
// them, with the format plug-ins of DIR (default: urvo_plugins beside the program), then every
// preset with its state (supported, unsupported, inert). Reads only.
//
// presets_menu --user [--resources DIR] ...: loads the presets as the program does: the user's
// copy in the data folder ($XDG_DATA_HOME), made from the shipped file of the resource folder when
// missing, a damaged copy renamed aside, the shipped presets newer than the copy merged in and the
// presets of other systems left out. It says which of these happened, then lists as above.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "ProgramFolder.h"
#include "ToolFormats.h"
#include "kaExportPresetTable.h"
#include "uResources.h"
#include "yCriticalRW.h"
#include "yFSPath.h"
#include "yFileStream.h"
#include "yOS.h"
#include "yRecord.h"
#include "yToolArgs.h"

namespace {

// Names of the presets a table holds, in order.
std::vector<std::string> Names(kaExportPresetTable& table) {
    std::vector<std::string> names;
    yAutoCriticalRead hold(&table.Lock());
    const yRecord* root = table.GetRecord(table.RootID());
    for (unsigned long i = 0; root && i < root->ChildCount(); ++i) names.push_back(root->Child(i)->AsCString("name", ""));
    return names;
}

void PrintMenu(kaExportPresetTable& table, bool formats) {
    yRecord menu;
    table.BuildPresetMenu(menu, formats);
    for (unsigned long i = 0; i < menu.ChildCount(); ++i) {
        const yRecord* item = menu.Child(i);
        std::printf("%ld\t%s\n", long(item->AsInt32("idx", 0)), item->AsCString('titl', ""));
    }
    std::printf("%lu of %lu presets supported, %ld formats, version %ld\n", menu.ChildCount(), table.PresetCount(),
                table.SupportedFormatCount(), table.Version());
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

// Loads as the program does and says what the loading did; false (with the reason) on failure.
bool LoadUser(kaExportPresetTable& table, const std::string& resource_folder, const std::string& plugins) {
    yFSPath folder;
    if (uResources::GetDataDirectory(folder, kDomainUser) != 0) {
        std::fprintf(stderr, "presets_menu: no user data folder (is $HOME set?)\n");
        return false;
    }
    folder.GoChild(kaExportPresetTable::kUserFileName);
    const std::string user = folder.CString();
    const std::string damaged = user + ".damaged";
    const bool had_user = yFileStream::Exists(user.c_str());
    bool was_damaged = false;
    if (had_user) {
        kaExportPresetTable before;
        was_damaged = before.Parse(user.c_str()) != 0;
    }
    uResources resources;
    resources.SetBasePaths(resource_folder.c_str(), plugins.c_str());
    yString shipped;
    const bool has_shipped = resources.GetResourcePath(kaExportPresetTable::kShippedFileName, &shipped, false) == 0;
    const long err = table.Load(resources);
    std::printf("user file: %s\n", user.c_str());
    std::printf("shipped file: %s\n", has_shipped ? shipped.CString() : "(none)");
    if (err != 0) {
        std::fprintf(stderr, "presets_menu: the user presets cannot be loaded (%ld)%s\n", err,
                     has_shipped ? "" : ": no shipped presets to start from");
        return false;
    }
    if (!had_user) std::printf("made: the user file is a copy of the shipped presets\n");
    if (was_damaged) std::printf("damaged: the user file was kept as %s; a copy of the shipped presets took its place\n",
                                 damaged.c_str());
    // The file as read, against what the table holds now: merged and left-out presets.
    yString first;
    table.FirstSupportedPreset(first);   // marks: the other systems' presets go
    kaExportPresetTable read;
    read.Parse(user.c_str());
    const std::vector<std::string> in_file = Names(read), held = Names(table);
    const std::set<std::string> file_set(in_file.begin(), in_file.end()), held_set(held.begin(), held.end());
    char os[16] = {};
    yOS::GetShortName(os);
    for (const std::string& name : held)
        if (!file_set.count(name)) std::printf("merged: %s (a newer shipped preset)\n", name.c_str());
    {
        yAutoCriticalRead hold(&read.Lock());
        const yRecord* root = read.GetRecord(read.RootID());
        for (unsigned long i = 0; root && i < root->ChildCount(); ++i) {
            const yRecord* preset = root->Child(i);
            const char* only = preset->AsCString("only_for_os");
            const char* name = preset->AsCString("name", "");
            if (only && !held_set.count(name)) std::printf("left out: %s (only for %s, this is %s)\n", name, only, os);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool formats = false, user = false;
    std::string plugins = ProgramFolder() + "/urvo_plugins";
    std::string resources = ResourceFolder();
    std::string file;
    yToolArgs args(argc, argv, "[--formats] [--plugins DIR] [FILE]\n       presets_menu --user [--formats] [--plugins DIR] [--resources DIR]");
    while (args.Next()) {
        if (args.Flag("--formats")) formats = true;
        else if (args.Flag("--user")) user = true;
        else if (args.Option("--plugins", plugins) || args.Option("--resources", resources) || args.Positional(file)) continue;
        else args.Unknown();
    }
    if (user && !file.empty()) args.Usage("--user reads the user's file, not %s", file.c_str());
    if (file.empty()) file = resources + "/" + kaExportPresetTable::kShippedFileName;
    ToolFormats foundation(plugins);
    int status = 0;
    {
        kaExportPresetTable table;
        if (user) {
            if (!LoadUser(table, resources, plugins)) status = 1;
        } else if (const long err = table.Parse(file.c_str()); err != 0) {
            std::fprintf(stderr, "presets_menu: %s cannot be read (%ld)\n", file.c_str(), err);
            status = 1;
        }
        if (status == 0) PrintMenu(table, formats);
    }
    return status;
}

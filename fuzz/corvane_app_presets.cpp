// Presets files on any input: parsing a user file, merging a shipped one, marking support, building
// menus and saving never crash, overrun or exceed the bounds of the table.
// The input is split at its first zero byte into the user file and the shipped file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzFiles.h"
#include "foFiles.h"
#include "foMediaRecord.h"
#include "foMovie.h"
#include "jigManager.h"
#include "kaExportPresetTable.h"
#include "kaKeyNames.h"
#include "yRecord.h"

namespace {

// Setup registers two in-process formats with a manager that lives as long as the process. Each
// input then becomes two files in g_folder, which pass through a fresh table in turn: parse,
// merge, menus, one copied preset, save. The run aborts when the table grows past its limit or a
// menu offers a command that the table cannot resolve.
std::string g_folder;
jigManager* g_manager = nullptr;

// A format in this process: writes presets whose enabled tracks are video or audio.
class FuzzFormat final : public foXIMovieFile, public xCUnknown {
public:
    // Keeps the pointer, not a copy, so the name must outlive the format; the callers pass string
    // literals.
    FuzzFormat(const char* name, uint32_t id) : name_(name), id_(id) {}
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, foXIMovieFile::XID())) return GetInterface(static_cast<foXIMovieFile*>(this), out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    long OpenMovie(const char*, foMovie**) override { return -1; }
    long CreateWriteMovie(foMovie**) override { return -1; }
    bool CanWriteSettings(const yRecord& settings) override {
        // Disabled tracks are skipped whatever their type, and settings with no tracks at all
        // count as writable.
        for (unsigned long i = 0; i < settings.ChildCount(); ++i) {
            foMediaRecord track(*settings.Child(i));
            if (track.IsEnabled() && track.Type() != kfoVideo && track.Type() != kfoAudio) return false;
        }
        return true;
    }
    bool QueryCount(const yRecord&, long*) override { return false; }
    long DestinationText(foOutputAccessor&, yString&, fo_localizer) override { return -1; }
    long SettingsSummary(const yRecord&, yString& out, fo_localizer) override {
        out = name_;
        return 0;
    }
    long SettingsBitRate(const yRecord&, long* out) override {
        if (!out) return -22;
        *out = 1000;
        return 0;
    }
    uint32_t FormatID() override { return id_; }
    const char* FormatName() override { return name_; }

private:
    const char* name_;
    uint32_t id_;
};

class FuzzPlugin final : public jigPlugin {
public:
    FuzzPlugin(const char* name, uint32_t id) : format_(new FuzzFormat(name, id)) {}
    // Gives up the plug-in's own reference with Release instead of delete, because QueryInterface
    // hands the same object to others.
    ~FuzzPlugin() override { format_->Release(); }
    long QueryInterface(const char* name, void** out) override { return format_->QueryInterface(name, out); }

private:
    FuzzFormat* format_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = FuzzFolder("corvane_app_presets");
    setenv("XDG_DATA_HOME", g_folder.c_str(), 1);  // Save writes the user file here
    foMediaRecord::RegisterVariableNames();
    kaRegisterKeyNames();
    g_manager = new jigManager();
    g_manager->Add(new FuzzPlugin("Windows Media", 1));
    g_manager->Add(new FuzzPlugin("QuickTime", 2));
    foFiles::LoadAddons(*g_manager);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    size_t user_size = split ? static_cast<size_t>(split - data) : size;
    std::string user = g_folder + "/user.xml", shipped = g_folder + "/shipped.xml";
    FuzzWriteFile(user, data, user_size);
    // The extra 1 drops the zero byte itself: for the 5 bytes "ab", 0, "cd", user_size is 2 and
    // the shipped file gets 5 - 2 - 1 = 2 bytes. Without a zero byte the shipped file is written
    // empty, which also replaces the one left by the previous input.
    FuzzWriteFile(shipped, split ? split + 1 : data, split ? size - user_size - 1 : 0);

    kaExportPresetTable table;
    if (table.Parse(user.c_str()) != 0) return 0;
    // The result is ignored on purpose of coverage: the table must stay usable whether or not the
    // shipped file merges, and the limit is checked once both files have gone in.
    table.Merge(shipped.c_str());
    if (table.PresetCount() > kaExportPresetTable::kMaxPresets) std::abort();
    yString first;
    table.FirstSupportedPreset(first);
    for (bool formats : {false, true}) {
        yRecord menu;
        table.BuildPresetMenu(menu, formats);
        for (unsigned long i = 0; i < menu.ChildCount(); ++i) {
            const char* command = menu.Child(i)->AsCString('cmd.');
            yString format;
            // Every item needs a command, and that command must lead back to a preset with a
            // format.
            if (!command || table.FormatOfPreset(command, format) != 0) std::abort();
            long rate = 0;
            table.PresetBitRate(command, &rate);
        }
    }
    yRecord settings;
    // With no supported preset, first may name nothing; the copy is then skipped and the table is
    // saved without it.
    if (table.GetPresetSettings(first.CString(), settings) == 0) table.AddPreset("copy", &settings, nullptr);
    table.Save();
    return 0;
}

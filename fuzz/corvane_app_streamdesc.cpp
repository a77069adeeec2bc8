// Stream outputs on any input: the outputs dialog's action menus and save requests, its uniqueness
// check and reference list, and the session description writer over the describing test format
// (whose text follows the output's location) and a format that cannot describe itself. Nothing
// crashes or overruns; every output the writer opens is closed; a written description holds no
// control byte but line ends and stays within its bound; a refused one leaves no file.
// Input: a count byte, then per output a flags byte, its URL and its location (each up to a zero
// byte or the end).
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FuzzFiles.h"
#include "foFiles.h"
#include "foMediaRecord.h"
#include "foOutputAccessor.h"
#include "jigManager.h"
#include "kaExportPresetTable.h"
#include "kaKeyNames.h"
#include "kaOutputsGlass.h"
#include "yRecord.h"
#include "yString.h"

#ifndef FUZZ_TEST_PLUGIN_DIR
#define FUZZ_TEST_PLUGIN_DIR ""
#endif

namespace {

std::string g_folder;
jigManager* g_manager = nullptr;
kaExportPresetTable* g_table = nullptr;
long g_opened = 0, g_closed = 0;

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Control bytes other than the line ends (and DEL).
bool has_control(const std::string& bytes, bool allow_line_ends) {
    for (unsigned char c : bytes) {
        if (allow_line_ends && (c == '\r' || c == '\n')) continue;
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

std::string read_file(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// The next text of the input: up to a zero byte or the end.
std::string take_text(const uint8_t*& p, const uint8_t* end) {
    const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(end - p)));
    if (!stop) stop = end;
    std::string text(reinterpret_cast<const char*>(p), size_t(stop - p));
    p = stop < end ? stop + 1 : end;
    return text;
}

}  // namespace

// The test plug-ins report through the program; the writer's opens and closes are counted.
extern "C" __attribute__((visibility("default"))) void jig_test_event(const char* text) {
    if (!text) return;
    // The format reports an open before trying it; one it cannot reach was never open.
    if (starts_with(text, "openoutput ") && !std::strstr(text, "unreachable")) ++g_opened;
    if (starts_with(text, "closeoutput ")) ++g_closed;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!*FUZZ_TEST_PLUGIN_DIR) {
        std::fprintf(stderr, "built without the test format plug-ins\n");
        std::abort();
    }
    g_folder = FuzzFolder("corvane_app_streamdesc");
    setenv("XDG_DATA_HOME", g_folder.c_str(), 1);
    foMediaRecord::RegisterVariableNames();
    foOutputAccessor::RegisterVariableNames();
    kaRegisterKeyNames();
    // Only the describing format and a plain writer.
    const std::string plugins = g_folder + "/plugins";
    ::mkdir(plugins.c_str(), 0700);
    for (const char* p : {"fo_h_describer.so", "fo_c_writer.so"})
        std::filesystem::copy_file(std::string(FUZZ_TEST_PLUGIN_DIR) + "/" + p, plugins + "/" + p);
    g_manager = new jigManager();
    if (g_manager->LoadFromPath(plugins.c_str()) != 0) std::abort();
    foFiles::LoadAddons(*g_manager);
    const std::string tracks = "<track type=\"1986618479\" fo_enabled=\"1\" /><track type=\"1635083375\" fo_enabled=\"1\" />";
    auto preset = [&](const char* name, const char* format) {
        return std::string("<preset name=\"") + name + "\" type=\"encoder\" merge_version=\"1\"><movie format=\"" + format +
               "\">" + tracks + "</movie></preset>";
    };
    const std::string list = "<preset_list version=\"1\">" + preset("Described", "Describer") + preset("Silent", "Writer") +
                             "</preset_list>\n";
    const std::string path = g_folder + "/presets.xml";
    FuzzWriteFile(path, reinterpret_cast<const uint8_t*>(list.data()), list.size());
    g_table = new kaExportPresetTable();
    if (g_table->Parse(path.c_str()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    const int count = 1 + *p++ % 6;
    yRecord outputs("output_list");
    std::vector<std::string> presets;
    for (int i = 0; i < count && p < end; ++i) {
        const uint8_t flags = *p++;
        auto* r = new yRecord("output");
        foOutputAccessor a(r);
        a.SetOutputType((flags & 0x10) ? fo_output_archive : fo_output_streaming);
        a.SetStreamingTransport(int32_t(1 + (flags & 7) % 5));
        a.SetOutputEnabled((flags & 8) != 0);
        presets.push_back((flags & 0x20) ? "Silent" : "Described");
        a.SetPresetName(presets.back().c_str());
        a.SetURL(take_text(p, end).c_str());
        a.SetLocationOnServer(take_text(p, end).c_str());
        if (outputs.AddChild(r) < 0) delete r;
    }

    yString duplicate;
    kaOutputsGlass::FindDuplicateStreamURL(outputs, duplicate);

    // Every action the menus offer, for no selection and for each output.
    for (long i = -1; i < long(outputs.ChildCount()); ++i) {
        const yRecord* selected = i < 0 ? nullptr : outputs.Child(static_cast<unsigned long>(i));
        yRecord menu;
        kaOutputsGlass::BuildActionMenu(selected, outputs, menu);
        for (unsigned long m = 0; m < menu.ChildCount(); ++m) {
            const char* command = menu.Child(m)->AsCString('cmd.', "");
            uint32_t what = 0;
            const char *filter = nullptr, *extension = nullptr, *name = nullptr;
            if (kaOutputsGlass::SaveRequestFor(command, selected, &what, &filter, &extension, &name) && name &&
                has_control(name, false))
                std::abort();
        }
    }

    // The reference list names clean URLs only.
    std::vector<std::pair<std::string, std::string>> entries;
    kaOutputsGlass::ReferenceEntries(outputs, entries);
    for (const auto& e : entries)
        if (e.first.empty() || has_control(e.first, false) || e.first.find(' ') != std::string::npos) std::abort();

    // Each output's description: written clean and bounded, or refused with nothing on disk.
    const std::string path = g_folder + "/out.sdp";
    for (unsigned long i = 0; i < outputs.ChildCount(); ++i) {
        std::filesystem::remove(path);
        g_opened = g_closed = 0;
        const long result = g_table->WriteSessionDescription(path.c_str(), presets[i].c_str(), *outputs.Child(i));
        if (g_opened != g_closed) std::abort();
        const bool written = std::filesystem::exists(path);
        if (result != 0) {
            if (written) std::abort();
            continue;
        }
        const std::string bytes = read_file(path);
        if (bytes.empty() || bytes.size() > kaExportPresetTable::kMaxDescriptionSize || has_control(bytes, true))
            std::abort();
    }
    return 0;
}

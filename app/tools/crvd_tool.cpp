// crvd_tool: makes, shows and upgrades ".crvd" documents.
//   crvd_tool new FILE              an empty document
//   crvd_tool info FILE             version, system, assets and shots
//   crvd_tool upgrade FILE [OUT]    reads an older document (upgrade allowed) and saves it as the
//                                   current version, over FILE or as OUT
//   crvd_tool icons FILE DIR [RSRC] writes the icon of every asset and shot as DIR/<unique name>.png
//                                   (RSRC: the resource folder, "rsrc" two levels above the tool)
// Documents are read without renderers: media are listed by their stored paths. A subcommand is
// one function and one row of the table below.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ProgramFolder.h"
#include "grFontManager.h"
#include "grPicture.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaDocumentArchive.h"
#include "kaIconMaker.h"
#include "kaSceneList.h"
#include "kaVeilRenderer.h"
#include "neBuffer.h"
#include "nePlatform.h"
#include "kaTheaterPlayer.h"
#include "neRendererFactory.h"
#include "neTheater.h"
#include "yFileStream.h"
#include "yRecord.h"
#include "ySaveStream.h"
#include "yToolArgs.h"

namespace {

struct Tool {
    explicit Tool(const yToolArgs& a) : args(a) {}
    const yToolArgs& args;
    neRendererFactory factory;

    std::unique_ptr<kaDocument> document() {
        auto doc = std::make_unique<kaDocument>();
        if (doc->Init(nullptr, &factory, 1.5f) != 0) return nullptr;
        doc->FirstPlayer()->EnsureDefaultTransitions();
        return doc;
    }
};

const char* load_error(long err) {
    switch (err) {
    case -11201: return "the document's version is not one this program reads";
    case -11202: return "the document is of an older version";
    default: return "the document cannot be read";
    }
}

int cmd_new(Tool& tool, int argc, char** argv) {
    if (argc != 1) return 2;
    auto doc = tool.document();
    if (!doc) return 1;
    yString path;
    doc->PathWithExtension(argv[0], path, nullptr);
    doc->SetFilePath(path.CString());
    const long err = doc->Save();
    if (err != 0) {
        std::fprintf(stderr, "crvd_tool: %s cannot be written (%ld)\n", path.CString(), err);
        return 1;
    }
    std::printf("%s\n", path.CString());
    return 0;
}

int cmd_info(Tool& tool, int argc, char** argv) {
    if (argc != 1) return 2;
    auto doc = tool.document();
    if (!doc) return 1;
    long version = 0;
    const long err = doc->Load(argv[0], true, &version);
    if (err != 0) {
        std::fprintf(stderr, "crvd_tool: %s: %s (%ld)\n", argv[0], load_error(err), err);
        return 1;
    }
    std::printf("file: %s\nversion: %ld%s\n", argv[0], version, doc->IsModified() ? " (upgraded when saved)" : "");
    yString name;
    doc->DisplayName(name);
    std::printf("name: %s\n", name.CString());
    kaAssetManager& assets = *doc->Assets();
    std::vector<int32_t> ids;
    assets.AssetIDs(0, ids);
    std::printf("assets: %zu\n", ids.size());
    // Each shot's asset (the first one naming it), gathered in the same pass.
    std::unordered_map<int32_t, std::pair<std::string, std::string>> shot_assets;
    for (int32_t id : ids) {
        yRecord a;
        if (assets.GetAsset(id, a) != 0) continue;
        std::printf("  %-40s type %-8s media %2d%s %s\n", a.AsCString(kkaAssetUnique, ""), a.AsCString(kkaAssetType, ""),
                    a.AsInt32(kkaAssetMediaType, 0), a.AsBool(kkaAssetUnlinked, false) ? " unlinked" : "",
                    a.AsCString(kkaAssetURL, ""));
        if (a.ExistsID(kkaAssetShotID))
            shot_assets.emplace(a.AsInt32(kkaAssetShotID, 0),
                                std::make_pair(a.AsCString(kkaAssetUnique, ""), a.AsCString(kkaAssetName, "")));
    }
    neTheater& theater = *doc->Theater();
    std::vector<int32_t> shots;
    theater.GetEventChildren(theater.ArchiveContainer(), shots);
    std::printf("shots: %zu\n", shots.size());
    for (int32_t shot : shots) {
        auto found = shot_assets.find(shot);
        if (found != shot_assets.end())
            std::printf("  %-40s %s\n", found->second.first.c_str(), found->second.second.c_str());
        else
            std::printf("  (no asset)\n");
    }
    // The listing is all: the document's tear-down (a tenth of the run for a large one) is left to
    // the end of the process.
    const bool printed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    std::_Exit(printed ? 0 : 1);
}

int cmd_upgrade(Tool& tool, int argc, char** argv) {
    if (argc < 1 || argc > 2) return 2;
    auto doc = tool.document();
    if (!doc) return 1;
    long version = 0;
    long err = doc->Load(argv[0], true, &version);
    if (err != 0) {
        std::fprintf(stderr, "crvd_tool: %s: %s (%ld)\n", argv[0], load_error(err), err);
        return 1;
    }
    const char* out = argc == 2 ? argv[1] : argv[0];
    doc->SetFilePath(out);
    err = doc->Save();
    if (err != 0) {
        const std::string why = ySaveStream::RefusalText(out);
        std::fprintf(stderr, "crvd_tool: %s cannot be written (%s); nothing changed\n", out,
                     why.empty() ? std::to_string(err).c_str() : why.c_str());
        return 1;
    }
    std::printf("%s: version %ld -> %ld\n", out, version, doc->CurrentVersion());
    return 0;
}

// A unique name from a document as a file name: letters, digits, '-', '_' and '.' stay, anything
// else (a '/' above all) becomes '_'; no leading '.' or '-', at most 120 bytes.
std::string file_name_for(const char* unique) {
    std::string out;
    for (const char* p = unique; *p && out.size() < 120; ++p) {
        const char c = *p;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          ((c == '.' || c == '-') && !out.empty());
        out += keep ? c : '_';
    }
    return out.empty() ? std::string("_") : out;
}

int cmd_icons(Tool& tool, int argc, char** argv) {
    if (argc < 2 || argc > 3) return 2;
    const std::string rsrc = argc == 3 ? argv[2] : ResourceFolder();
    if (!tool.args.MakeFolder(argv[1])) return 1;
    grFontManager fonts;
    yList<const char*> folders;
    auto* titles = new kaVeilRendererFactory(folders, &fonts);
    tool.factory.InstallRenderer(titles);
    titles->Release();
    neBufferGroup* group = nullptr;
    nePlatform::CreateVideoBufferGroup(&group, 0);
    auto doc = std::make_unique<kaDocument>();
    if (doc->Init(group, &tool.factory, 1.5f) != 0) return 1;
    doc->FirstPlayer()->EnsureDefaultTransitions();
    doc->Assets()->LoadResourceList((rsrc + "/scene_list.xml").c_str(), false, nullptr);
    doc->Assets()->LoadResourceList((rsrc + "/matte_list.xml").c_str(), false, (rsrc + "/mattes").c_str());
    doc->Assets()->AddMissingMediaAsset((rsrc + "/missing.jpg").c_str(), 1, nullptr);
    long version = 0;
    const long err = doc->Load(argv[0], true, &version);
    if (err != 0) {
        std::fprintf(stderr, "crvd_tool: %s: %s (%ld)\n", argv[0], load_error(err), err);
        group->Release();
        return 1;
    }
    int result = 0;
    {
        kaIconMaker icons;
        if (icons.Setup(doc->Assets(), {rsrc + "/A.jpg", rsrc + "/B.jpg", rsrc + "/C.jpg"}, group, doc->FirstPlayer(),
                        doc->SceneList()) != 0) {
            std::fprintf(stderr, "crvd_tool: the icon stage cannot be made (resources in %s)\n", rsrc.c_str());
            result = 1;
        }
        icons.LoadPlaceholders((rsrc + "/audio_icon.png").c_str(), (rsrc + "/noicon.png").c_str());
        kaAssetManager& assets = *doc->Assets();
        std::vector<int32_t> ids;
        if (!result) assets.AssetIDs(0, ids);
        for (int32_t id : ids) {
            yRecord a;
            if (assets.GetAsset(id, a) != 0) continue;
            const char* unique = a.AsCString(kkaAssetUnique, "");
            kaIconRef* ref = nullptr;
            long status = 0;
            const long got = icons.GetIcon(id, &ref, &status, 1, false);
            static const char* const kinds[] = {"", "audio", "empty", "not ready", "icon"};
            if (got != 0 || !ref) {
                std::printf("%-40s no icon (%ld)\n", unique, got);
            } else {
                const std::string path = std::string(argv[1]) + "/" + file_name_for(unique) + ".png";
                const bool written = ref->picture->WriteToFile(path.c_str()) == 0;
                std::printf("%-40s %-9s %s\n", unique, status >= 1 && status <= 4 ? kinds[status] : "?",
                            written ? path.c_str() : "cannot be written");
                if (!written) result = 1;
            }
            kaIconCache::ReleaseEntry(ref);
        }
    }
    doc.reset();
    group->Release();
    return result;
}

struct Command {
    const char* name;
    const char* usage;
    int (*run)(Tool&, int, char**);
};

const Command kCommands[] = {
    {"new", "new FILE", cmd_new},
    {"info", "info FILE", cmd_info},
    {"upgrade", "upgrade FILE [OUT]", cmd_upgrade},
    {"icons", "icons FILE DIR [RSRC]", cmd_icons},
};

}  // namespace

int main(int argc, char** argv) {
    std::string usage = "COMMAND ...";
    for (const Command& c : kCommands) usage += std::string("\n       crvd_tool ") + c.usage;
    yToolArgs args(argc, argv, usage.c_str());
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1]) args.Usage("unknown option %s", argv[i]);
    if (argc < 2) args.Usage("a command is needed");
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) != 0) continue;
        Tool tool{args};
        const int result = c.run(tool, argc - 2, argv + 2);
        if (result == 2) args.Usage("%s takes %s", c.name, c.usage);
        return result;
    }
    args.Usage("unknown command \"%s\"", argv[1]);
}

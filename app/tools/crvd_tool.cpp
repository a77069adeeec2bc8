// crvd_tool: makes, shows and upgrades ".crvd" documents.
//   crvd_tool new FILE              an empty document
//   crvd_tool info FILE             version, system, assets and shots
//   crvd_tool upgrade FILE [OUT]    reads an older document (upgrade allowed) and saves it as the
//                                   current version, over FILE or as OUT
// Documents are read without renderers: media are listed by their stored paths. A subcommand is
// one function and one row of the table below.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaDocumentArchive.h"
#include "kaTheaterPlayer.h"
#include "neRendererFactory.h"
#include "neTheater.h"
#include "yFileStream.h"
#include "yRecord.h"

namespace {

struct Tool {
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
    const long count = assets.AssetCount(0);
    std::printf("assets: %ld\n", count);
    for (long i = 0; i < count; ++i) {
        yRecord a;
        if (assets.GetAsset(assets.AssetIDAtIndex(0, i), a) != 0) continue;
        std::printf("  %-40s type %-8s media %2d%s %s\n", a.AsCString(kkaAssetUnique, ""), a.AsCString(kkaAssetType, ""),
                    a.AsInt32(kkaAssetMediaType, 0), a.AsBool(kkaAssetUnlinked, false) ? " unlinked" : "",
                    a.AsCString(kkaAssetURL, ""));
    }
    neTheater& theater = *doc->Theater();
    const long shots = theater.CountEventChildren(theater.ArchiveContainer());
    std::printf("shots: %ld\n", shots);
    for (long i = 0; i < shots; ++i) {
        long asset = 0;
        yRecord a;
        assets.AssetIDForShot(theater.GetEventChild(theater.ArchiveContainer(), i), &asset);
        if (asset && assets.GetAsset(asset, a) == 0)
            std::printf("  %-40s %s\n", a.AsCString(kkaAssetUnique, ""), a.AsCString(kkaAssetName, ""));
        else
            std::printf("  (no asset)\n");
    }
    return 0;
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
        std::fprintf(stderr, "crvd_tool: %s cannot be written (%ld); nothing changed\n", out, err);
        return 1;
    }
    std::printf("%s: version %ld -> %ld\n", out, version, doc->CurrentVersion());
    return 0;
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
};

int usage() {
    std::fprintf(stderr, "usage:\n");
    for (const Command& c : kCommands) std::fprintf(stderr, "  crvd_tool %s\n", c.usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) != 0) continue;
        Tool tool;
        const int result = c.run(tool, argc - 2, argv + 2);
        return result == 2 ? usage() : result;
    }
    return usage();
}

// crvd_tool: makes, shows and upgrades ".crvd" documents.
//   crvd_tool new FILE              an empty document
//   crvd_tool info FILE             version, system, assets and shots
//   crvd_tool upgrade FILE [OUT]    reads an older document (upgrade allowed) and saves it as the
//                                   current version, over FILE or as OUT
//   crvd_tool icons FILE DIR [RSRC] writes the icon of every asset and shot as DIR/<unique name>.png
//                                   (RSRC: the resource folder, "rsrc" two levels above the tool)
//   crvd_tool show FILE DIR [RSRC]  a show: red, green and blue picture shots and a two-second
//                                   Windows Media clip (made by asf_record) on 'norm', a title on
//                                   'text', and three enabled outputs (a QuickTime and a Windows
//                                   Media recording into DIR, a Windows Media pull broadcast on
//                                   127.0.0.1 at a free port); media into DIR, the document FILE
// Documents are read without renderers: media are listed by their stored paths. A subcommand is
// one function and one row of the table below.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "LoopbackListener.h"
#include "ProgramFolder.h"
#include "ToolFormats.h"
#include "foOutputAccessor.h"
#include "grFontManager.h"
#include "grPicture.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaDocumentArchive.h"
#include "kaEventAccessor.h"
#include "kaIconMaker.h"
#include "kaShotUtils.h"
#include "kaSceneList.h"
#include "kaVeilRenderer.h"
#include "neBuffer.h"
#include "nePlatform.h"
#include "kaTheaterPlayer.h"
#include "neRendererFactory.h"
#include "neTheater.h"
#include "yFileStream.h"
#include "yOS.h"
#include "yRecord.h"
#include "ySaveStream.h"
#include "yToolArgs.h"

namespace {

struct Tool {
    explicit Tool(const yToolArgs& a) : args(a) {}
    const yToolArgs& args;
    neRendererFactory factory;
    std::unique_ptr<ToolFormats> formats;
    grFontManager fonts;

    // What the program reads a document with: the movie plug-ins of its plug-in folder and the
    // title renderer. Without them a movie or title the program plays reads as unlinked.
    void load_as_the_program() {
        if (formats) return;
        formats = std::make_unique<ToolFormats>(ProgramFolder() + "/urvo_plugins");
        yList<const char*> folders;
        auto* titles = new kaVeilRendererFactory(folders, &fonts);
        factory.InstallRenderer(titles);
        titles->Release();
    }

    std::unique_ptr<kaDocument> document() {
        auto doc = std::make_unique<kaDocument>();
        if (doc->Init(nullptr, &factory, 1.5f) != 0) return nullptr;
        doc->FirstPlayer()->EnsureDefaultTransitions();
        return doc;
    }
};

// Why a load failed, in words: what the code means and, when known, the cause.
std::string load_error(const kaDocument& doc, long err) {
    std::string text;
    switch (err) {
    case khCantReadDocVersion: text = "the document's version is not one this program reads"; break;
    case khDoUpgradeDocumentVersion: text = "the document is of an older version"; break;
    case khNotADocument: text = "not a Corvane document"; break;
    default: text = "the document cannot be read"; break;
    }
    if (!doc.LoadFailure().empty()) text += ": " + doc.LoadFailure();
    return text;
}

// Why a save failed, in words: what stands at the name, or the system's reason (a full disk), or
// the writer's code.
std::string save_failure(const char* path, const kaDocument& doc, long err) {
    std::string why = ySaveStream::RefusalText(path);
    if (why.empty() && doc.LastSaveError() != 0) why = std::strerror(doc.LastSaveError());
    return why.empty() ? "error " + std::to_string(err) : why;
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
        std::fprintf(stderr, "crvd_tool: %s cannot be written (%s)\n", path.CString(),
                     save_failure(path.CString(), *doc, err).c_str());
        return 1;
    }
    std::printf("%s\n", path.CString());
    return 0;
}

int cmd_info(Tool& tool, int argc, char** argv) {
    if (argc != 1) return 2;
    tool.load_as_the_program();
    auto doc = tool.document();
    if (!doc) return 1;
    long version = 0;
    const long err = doc->Load(argv[0], true, &version);
    if (err != 0) {
        std::fprintf(stderr, "crvd_tool: %s: %s (%ld)\n", argv[0], load_error(*doc, err).c_str(), err);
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
    tool.load_as_the_program();
    auto doc = tool.document();
    if (!doc) return 1;
    long version = 0;
    long err = doc->Load(argv[0], true, &version);
    if (err != 0) {
        std::fprintf(stderr, "crvd_tool: %s: %s (%ld)\n", argv[0], load_error(*doc, err).c_str(), err);
        return 1;
    }
    const char* out = argc == 2 ? argv[1] : argv[0];
    doc->SetFilePath(out);
    err = doc->Save();
    if (err != 0) {
        std::fprintf(stderr, "crvd_tool: %s cannot be written (%s); nothing changed\n", out,
                     save_failure(out, *doc, err).c_str());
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
        std::fprintf(stderr, "crvd_tool: %s: %s (%ld)\n", argv[0], load_error(*doc, err).c_str(), err);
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

// A picture of one colour, 720 x 480.
bool write_picture(const std::string& path, const yColor& colour) {
    grPicture picture;
    if (picture.Create(720, 480, 0, nullptr) != 0) return false;
    picture.DrawColor(colour, yRect(0, 0, 719, 479));
    return picture.WriteToFile(path.c_str()) == 0;
}

constexpr const char* kShowQuickTimePreset = "QuickTime NTSC 4:3 (720x480)";
constexpr const char* kShowWindowsMediaPreset = "Windows Media broadcast 320x240 (350 kb/s)";

int cmd_show(Tool& tool, int argc, char** argv) {
    if (argc < 2 || argc > 3) return 2;
    const std::string rsrc = argc == 3 ? argv[2] : ResourceFolder();
    if (!tool.args.MakeFolder(argv[1])) return 1;
    char* real_dir = ::realpath(argv[1], nullptr);
    if (!real_dir) return 1;
    const std::string dir = real_dir;
    std::free(real_dir);
    struct Picture {
        const char* name;
        yColor colour;
    } const pictures[] = {{"red", yColor(255, 0, 0, 255)}, {"green", yColor(0, 255, 0, 255)},
                          {"blue", yColor(0, 0, 255, 255)}};
    for (const Picture& p : pictures)
        if (!write_picture(dir + "/" + p.name + ".png", p.colour)) {
            std::fprintf(stderr, "crvd_tool: %s/%s.png cannot be written\n", dir.c_str(), p.name);
            return 1;
        }
    // The clip, by the Windows Media writer's own tool beside this one.
    const std::string clip = dir + "/clip.wmv";
    const std::string recorder = ProgramFolder() + "/asf_record";
    const std::string wm_preset = rsrc + "/samples/wm_preset.xml";
    const char* const record[] = {recorder.c_str(), "--preset", wm_preset.c_str(), "--seconds", "2", clip.c_str(),
                                  nullptr};
    if (yOS::RunProgram(record, true) != 0) {
        std::fprintf(stderr, "crvd_tool: %s could not record %s\n", recorder.c_str(), clip.c_str());
        return 1;
    }

    tool.load_as_the_program();
    neBufferGroup* group = nullptr;
    nePlatform::CreateVideoBufferGroup(&group, 0);
    int result = 0;
    {
        auto doc = std::make_unique<kaDocument>();
        if (doc->Init(group, &tool.factory, 1.5f) != 0) {
            if (group) group->Release();
            return 1;
        }
        doc->FirstPlayer()->EnsureDefaultTransitions();
        kaAssetManager& assets = *doc->Assets();
        assets.LoadResourceList((rsrc + "/scene_list.xml").c_str(), false, nullptr);
        const long one_quad = assets.FindAssetByUniqueName("one_quad");
        kaTheaterPlayer& player = *doc->FirstPlayer();
        auto fail = [&](const std::string& what, long err) {
            std::fprintf(stderr, "crvd_tool: %s (%ld)\n", what.c_str(), err);
            result = 1;
        };
        for (const std::string& media : {dir + "/red.png", dir + "/green.png", dir + "/blue.png", clip}) {
            long shot = 0, layer = 2;
            const long err = kaShotUtils::NewShotFromMedia(media.c_str(), player, &shot, one_quad, nullptr, &layer, false);
            if (err != 0) fail(media + " cannot be made a shot", err);
        }
        // The title: a banner of two boxes, 900 x 120, on 'text'.
        yRecord asset("asset");
        assets.SetTitleIdentity(asset, kkaTitle, nullptr);
        asset.SetCString(kkaAssetName, "Show title");
        auto* banner = new yRecord("veil_graphic");
        banner->SetInt32('wdth', 900);
        banner->SetInt32('hght', 120);
        banner->SetCString('dPos', "bl");
        for (auto [rect, colour] : {std::pair{yRect(0, 0, 899, 119), yColor(16, 32, 64, 220)},
                                    std::pair{yRect(40, 30, 700, 90), yColor(230, 230, 235, 255)}}) {
            auto* box = new yRecord("colorbox");
            box->SetRect('rect', rect);
            box->SetColor('colr', colour);
            banner->AddChild(box);
        }
        asset.AddChild(banner);
        long title = 0;
        long err = assets.AddAssetFromRecord(asset, &title, nullptr, assets.AssetRootID(), true);
        yRecord made;
        if (err == 0) err = assets.GetAsset(title, made);
        if (err == 0) err = kaShotUtils::NewSourceShot(assets, made, player, title, one_quad, 1);
        if (err == 0) {
            // The shot asset takes the title's name.
            yRecord layer;
            layer.SetInt32(kkaAssetLayer, 5);
            std::vector<int32_t> ids;
            assets.AssetIDs(0, ids);
            for (int32_t id : ids) {
                yRecord a;
                if (assets.GetAsset(id, a) == 0 && a.AsInt32(kkaAssetMediaType, 0) == 9 &&
                    std::strcmp(a.AsCString(kkaAssetName, ""), "Show title") == 0)
                    assets.SetAssetVariables(id, layer);
            }
        }
        if (err != 0) fail("the title cannot be made", err);
        // The outputs: one Windows Media preset, so one run writes the file and serves the stream.
        const int port = UnusedLoopbackPort();
        if (port == 0) fail("no free port on 127.0.0.1", -1);
        yRecord outputs("outputs");
        auto output = [&](int32_t kind, const std::string& url, const char* preset) {
            auto* r = new yRecord("output");
            foOutputAccessor a(r);
            a.SetOutputType(kind);
            a.SetURL(url.c_str());
            a.SetOutputEnabled(true);
            a.SetPresetName(preset);
            outputs.AddChild(r);
            return r;
        };
        output(fo_output_archive, dir + "/show.mov", kShowQuickTimePreset);
        output(fo_output_archive, dir + "/show.wmv", kShowWindowsMediaPreset);
        foOutputAccessor pull(output(fo_output_streaming, "127.0.0.1", kShowWindowsMediaPreset));
        pull.SetStreamingAction(4);
        pull.SetAsfoutPullPort(port);
        pull.SetMaxWMPullConnections(5);
        doc->SetAdvancedOutput(outputs);
        if (result == 0) {
            yString path;
            doc->PathWithExtension(argv[0], path, nullptr);
            doc->SetFilePath(path.CString());
            err = doc->Save();
            if (err != 0) {
                std::fprintf(stderr, "crvd_tool: %s cannot be written (%s)\n", path.CString(),
                             save_failure(path.CString(), *doc, err).c_str());
                result = 1;
            } else {
                std::printf("%s\nmedia: %s\nbroadcast: http://127.0.0.1:%d/\n", path.CString(), dir.c_str(), port);
            }
        }
    }
    if (group) group->Release();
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
    {"show", "show FILE DIR [RSRC]", cmd_show},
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

// ka_assets --media FILE... [--list LIST.xml...] [--folder DIR]
// Makes a document's asset manager and theater, loads the resource lists (a matte list's relative
// urls are looked for in the "mattes" folder beside it), makes a shot of each media file and
// prints the asset table and the shot trees as XML.
//
// Movie and sound files are read through the movie-file plug-ins in the program's plug-in folder:
// each track becomes a renderer that answers its format (no pictures are drawn here). Pictures
// take the engine's still renderer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ProgramFolder.h"
#include "foFiles.h"
#include "foMovie.h"
#include "jigManager.h"
#include "kaAssetManager.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "neRenderer.h"
#include "neRendererFactory.h"
#include "neTheater.h"
#include "yBuffer.h"
#include "yFSPath.h"
#include "yToolArgs.h"
#include "yXML.h"

namespace {
// A track of a movie file, known by its format only.
class FormatRenderer : public neRenderer {
public:
    explicit FormatRenderer(const foMediaRecord& f) : neRenderer('Hfmt') {
        format_.Copy(f, true, false);
        duration_ = int64_t(f.Duration());
        timescale_ = f.Timescale();
    }
    int64_t Duration() override { return duration_; }
    int64_t Timescale() override { return timescale_; }
    neRenderer* Duplicate() override { return new FormatRenderer(format_); }

private:
    int64_t duration_ = 0, timescale_ = 0;
};

bool is_picture(const char* url) {
    const char* ext = yFSPath::GetExtension(url);
    for (const char* p : {"png", "jpg", "jpeg", "bmp", "PNG", "JPG", "JPEG", "BMP"})
        if (!std::strcmp(ext, p)) return true;
    return false;
}

// Media files that are no pictures, through the movie-file plug-ins.
class MovieMold : public neXIFactoryMold, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long CreateRenderer(const yRecord& s, std::vector<neRenderer*>* list, neBufferGroup*, const yRecord*, bool* taken,
                        void*) override {
        const char* url = s.AsCString('url.', nullptr);
        if (s.AsInt32('medt', 0) != 1 || !url || is_picture(url)) return -1;
        foMovie* movie = nullptr;
        if (foFiles::LoadFile(url, &movie) != 0 || !movie) return -1;
        if (taken) *taken = true;
        for (long i = 0; i < movie->TrackCount(); ++i) {
            foMediaRecord f;
            if (movie->TrackFormat(i, f) == 0) list->push_back(new FormatRenderer(f));
        }
        movie->Release();
        return 0;
    }
    void ResetTypeEnumeration() override {}
    long NextRendererType(yRecord&) override { return -1; }
};

void print(const yRecord& r) {
    yBuffer b;
    if (yXML::RecordToBuffer(&b, r, yXML::kAttributes | yXML::kIndent, true, false) == 0)
        std::fputs(static_cast<const char*>(b.Data()), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> media, lists;
    std::vector<std::string>* into = nullptr;
    yToolArgs args(argc, argv, "--media FILE... [--list LIST.xml...]");
    for (std::string value; args.Next();) {
        if (args.Flag("--media")) into = &media;
        else if (args.Flag("--list")) into = &lists;
        else if (into && args.Positional(value)) into->push_back(value);
        else args.Unknown();
    }
    if (media.empty() && lists.empty()) args.Usage("nothing to read");
    jigManager plugins;
    plugins.LoadFromPath((ProgramFolder() + "/urvo_plugins").c_str());
    foFiles::LoadAddons(plugins);

    neRendererFactory factory;
    auto* movies = new MovieMold();
    factory.InstallRenderer(movies);
    movies->Release();
    int status = 0;
    {
        neTheater theater;
        kaAssetManager assets(&factory);
        kaTheaterPlayer player(assets, theater, nullptr, 1.5f);
        for (const std::string& l : lists) {
            yFSPath folder(l.c_str());
            folder.GoParent();
            folder.GoChild("mattes");
            if (assets.LoadResourceList(l.c_str(), false, folder.CString()) != 0) {
                std::fprintf(stderr, "ka_assets: cannot read %s\n", l.c_str());
                status = 1;
            }
        }
        const long one_quad = assets.FindAssetByUniqueName("one_quad");
        for (const std::string& m : media) {
            long shot = 0;
            const long err = kaShotUtils::NewShotFromMedia(m.c_str(), player, &shot, one_quad, nullptr, nullptr, true);
            if (err != 0) {
                const char* key = nullptr;
                kaAssetManager::AlertKeysForError(err, &key, nullptr);
                std::fprintf(stderr, "ka_assets: %s: %s (%ld)\n", m.c_str(), key, err);
                status = 1;
            }
        }
        std::puts("<!-- asset table -->");
        assets.Table().LockRead();
        print(*assets.Table().GetRecord(assets.Table().RootID()));
        assets.Table().UnlockRead();
        std::puts("<!-- shots -->");
        theater.LockRead();
        print(*theater.GetRecord(theater.ArchiveContainer()));
        theater.UnlockRead();
    }
    foFiles::LoadAddons(nullptr);
    return status;
}

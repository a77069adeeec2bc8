// Documents on any input: the bytes are loaded as a document file by its path (upgrades allowed, so
// media moved with their document are looked up beside it), saved to memory and read again into
// another. Nothing may crash, overrun or loop; a document that was read once must read again after
// its own save. The folder holds media/clip.mov and media/a.mov for the relocation to find.
// CRVD_SEEDS=<folder> writes the tests' own documents (versions 1 to 4, a "windows" file) there first.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "../app/tests/DocumentWriter.h"
#include "FuzzFiles.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaTheaterPlayer.h"
#include "neRendererFactory.h"
#include "yMemoryStream.h"

namespace {

neRendererFactory* g_factory = nullptr;
std::string g_path;

std::unique_ptr<kaDocument> fresh_document() {
    auto doc = std::make_unique<kaDocument>();
    if (doc->Init(nullptr, g_factory, 1.5f) != 0) std::abort();
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string folder = FuzzFolder("corvane_app_crvd");
    setenv("XDG_DATA_HOME", folder.c_str(), 1);   // the password key of saved output records
    g_path = folder + "/show.crvd";
    const std::string media = folder + "/media";
    if (mkdir(media.c_str(), 0700) != 0) std::abort();
    FuzzWriteFile(media + "/clip.mov", reinterpret_cast<const uint8_t*>("x"), 1);
    FuzzWriteFile(media + "/a.mov", reinterpret_cast<const uint8_t*>("x"), 1);
    kaAssetManager::SetMachineID("fuzz");
    g_factory = new neRendererFactory();
    if (const char* seeds = std::getenv("CRVD_SEEDS")) {
        auto all = crvd_write::Seeds();
        // A document moved with its media: found beside it.
        crvd_write::Document moved;
        moved.original = "/old/shows/show.crvd";
        crvd_write::AddMediaShot(moved, "m1", "/old/shows/media/clip.mov", "Moved");
        all.emplace_back("moved.crvd", crvd_write::Write(moved));
        for (const auto& seed : all)
            FuzzWriteFile(std::string(seeds) + "/" + seed.first, reinterpret_cast<const uint8_t*>(seed.second.data()),
                          seed.second.size());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzWriteFile(g_path, data, size);
    auto doc = fresh_document();
    if (doc->Load(g_path.c_str(), true, nullptr) != 0) return 0;

    yMemoryStream out;
    if (doc->SaveToStream(out) != 0) std::abort();
    std::string copy = crvd_write::Bytes(out);

    auto again = fresh_document();
    yMemoryStream back;
    back.SetReadOnlyBuffer(copy.data(), copy.size());
    if (again->LoadStream(back, false, nullptr) != 0) {
        std::fprintf(stderr, "a saved document does not read again:\n%s\n", copy.c_str());
        std::abort();
    }
    return 0;
}

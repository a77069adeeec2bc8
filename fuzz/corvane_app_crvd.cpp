// Documents on any input: the bytes are read into a fresh document (upgrades allowed), saved to
// memory and read again into another. Nothing may crash, overrun or loop; a document that was read
// once must read again after its own save.
// CRVD_SEEDS=<folder> writes the tests' own documents (versions 1 to 4, a "windows" file) there first.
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

std::unique_ptr<kaDocument> fresh_document() {
    auto doc = std::make_unique<kaDocument>();
    if (doc->Init(nullptr, g_factory, 1.5f) != 0) std::abort();
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string folder = FuzzFolder("corvane_app_crvd");
    setenv("XDG_DATA_HOME", folder.c_str(), 1);   // the password key of saved output records
    kaAssetManager::SetMachineID("fuzz");
    g_factory = new neRendererFactory();
    if (const char* seeds = std::getenv("CRVD_SEEDS"))
        for (const auto& seed : crvd_write::Seeds())
            FuzzWriteFile(std::string(seeds) + "/" + seed.first, reinterpret_cast<const uint8_t*>(seed.second.data()),
                          seed.second.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    auto doc = fresh_document();
    yMemoryStream in;
    in.SetReadOnlyBuffer(bytes.data(), bytes.size());
    if (doc->LoadStream(in, true, nullptr) != 0) return 0;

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

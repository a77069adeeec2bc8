// The description store on any input: loading and filtering never crash or overrun; a refused file
// leaves the store as it was; lookups over whatever was kept stay inside it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uPhoenix.h"
#include "uUrv.h"
#include "yRecord.h"
#include "yString.h"

namespace {
class FuzzPhoenix : public uPhoenix {
public:
    long LoadText(const std::string& text, const char* app_word) {
        return load_buffer(text.data(), static_cast<long>(text.size()), app_word);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const long vocabulary = uUrv::RegisterVocabulary();
    (void)vocabulary;
    if (size < 1) return 0;
    const char* app_word = data[0] & 1 ? "corvane" : nullptr;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    FuzzPhoenix store;
    long before = store.TreeCount();
    long result = store.LoadText(text, app_word);
    if (result != 0 && store.TreeCount() != before) std::abort();
    if (result == 0 && store.TreeCount() != before + 1) std::abort();

    yRecord out;
    for (const char* xpath : {"/app/windows/*[@name='main']", "/app/gui/*[@name='main']", "/app/menus/*",
                              "/app/*/*", "/*"})
        store.GetDNA(xpath, &out);
    yString bar, keys;
    store.GetAppInfo(bar, keys);
    return 0;
}

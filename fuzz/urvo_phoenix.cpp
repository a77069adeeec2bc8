// The description store on any input: loading and filtering never crash or overrun; a refused file
// leaves the store as it was; lookups over whatever was kept stay inside it. View trees built from
// whatever was kept, with the framework's own factories, stay within the build's view cap and
// lay out in bounded time (references, cycles and depth are bounded by the store).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uFlow.h"
#include "uPhoenix.h"
#include "uPurse.h"
#include "uUrv.h"
#include "uView.h"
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

    if (result == 0) {
        store.RegisterView("uView", uView::Factory);
        store.RegisterView("uFlow", uFlow::Factory);
        store.RegisterView("uSplitter", uSplitter::Factory);
        uTrackingState tracking;
        uPurse purse(nullptr, nullptr, nullptr, nullptr, &tracking, nullptr);
        for (const char* xpath : {"/app/gui/*[@name='main']", "/app/gui/*", "/*"}) {
            uView* content = nullptr;
            store.NewGUI(purse, xpath, &content);
            if (!content) continue;
            long views = 0;
            content->Walk([](yRecord&, long, void* n) { return ++*static_cast<long*>(n), true; }, &views,
                          yRecord::kMaxTreeDepth);
            if (views > uPhoenix::kMaxViewsPerBuild) std::abort();
            uRootView root(purse);
            root.AddChildView(content);
            root.AttachToWindow();
            root.SetFrame(yRect(0, 0, 799, 599));
            root.SetFrame(yRect(0, 0, 9, 9));
        }
    }
    return 0;
}

// layout_dump DESC.xml --gui NAME [--size WxH] [--stand-in] [--app WORD]
// Builds the "gui" entry NAME of a description file with the framework's view factories, lays it
// out in a window of the given size (default 800x600) and prints every view's name, tag and frame,
// one line per view, indented by depth. --stand-in builds tags without a factory as plain views, so
// descriptions can be laid out before their widgets exist.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "uFlow.h"
#include "uPhoenix.h"
#include "uPurse.h"
#include "uUrv.h"
#include "uView.h"
#include "yRecord.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: layout_dump DESC.xml --gui NAME [--size WxH] [--stand-in] [--app WORD]\n");
    return 2;
}

struct Context {
    std::set<std::string> known;
    uPhoenix* store;
};

// Registers every tag without a factory as a plain view.
bool register_stand_in(yRecord& r, long, void* context) {
    auto* c = static_cast<Context*>(context);
    const char* tag = r.XMLTag();
    if (!tag || !*tag || std::strcmp(tag, "uReference") == 0) return true;
    if (c->known.insert(tag).second) c->store->RegisterView(tag, uView::Factory);
    return true;
}

void print(uView* v, int depth) {
    const yRect& f = v->Frame();
    const char* name = v->Name();
    const char* tag = v->XMLTag();
    std::printf("%*s%s %s %d,%d,%d,%d %ldx%ld%s\n", depth * 2, "", name ? name : "-", tag ? tag : v->TypeName(),
                f.left, f.top, f.right, f.bottom, f.Width(), f.Height(), v->IsVisible(false) ? "" : " hidden");
    uViewIterator it(*v);
    for (it.Init(); !it.Done(); it.Next()) print(it(), depth + 1);
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    const char* gui = nullptr;
    const char* app = nullptr;
    long width = 800, height = 600;
    bool stand_in = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--gui" && i + 1 < argc) gui = argv[++i];
        else if (a == "--app" && i + 1 < argc) app = argv[++i];
        else if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%ldx%ld", &width, &height) != 2 || width < 1 || height < 1 || width > 100000 ||
                height > 100000)
                return usage();
        } else if (a == "--stand-in") stand_in = true;
        else if (!path && a[0] != '-') path = argv[i];
        else return usage();
    }
    if (!path || !gui) return usage();

    uUrv::RegisterVocabulary();
    uPhoenix store;
    Context context{{"uView", "uFlow", "uSplitter"}, &store};
    store.RegisterView("uView", uView::Factory);
    store.RegisterView("uFlow", uFlow::Factory);
    store.RegisterView("uSplitter", uSplitter::Factory);
    long err = store.Load(path, app);
    if (err != 0) {
        std::fprintf(stderr, "layout_dump: cannot load %s (%ld)\n", path, err);
        return 1;
    }
    if (stand_in) {
        if (yRecord* tree = store.BorrowDNA("/app")) tree->Walk(register_stand_in, &context, yRecord::kMaxTreeDepth);
    }

    uTrackingState tracking;
    uPurse purse(nullptr, nullptr, nullptr, nullptr, &tracking, nullptr);
    std::string xpath = std::string("/app/gui/*[@name='") + gui + "']";
    uView* content = nullptr;
    long built = store.NewGUI(purse, xpath.c_str(), &content);
    if (!content) {
        std::fprintf(stderr, "layout_dump: no view tree \"%s\"%s\n", gui, stand_in ? "" : " (try --stand-in)");
        return 1;
    }
    if (built != 0) std::fprintf(stderr, "layout_dump: \"%s\" built in part (a child made no view)\n", gui);

    // As a window installs its contents: the root view over the described one, sizes bottom-up.
    uRootView root(purse);
    root.AddChildView(content);
    root.AttachToWindow();
    root.SetFrame(yRect(0, 0, width - 1, height - 1));
    const yRect& mm = root.MinMax();
    std::printf("# %s in %ldx%ld, minimum %dx%d\n", gui, width, height, mm.left, mm.top);
    print(content, 0);
    return built == 0 ? 0 : 1;
}

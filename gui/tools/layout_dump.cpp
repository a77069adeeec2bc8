// layout_dump DESC.xml [--gui NAME] [--size WxH] [--strict] [--app WORD]
// Builds the "gui" entry NAME (default: every entry) of a description file with the framework's
// view factories, lays it out in a window of the given size (default 800x600) and prints every
// view's name, tag and frame, one line per view, indented by depth. Tags without a factory (the
// application's widgets) are built as plain views, so that any description lays out; --strict
// refuses them instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "uFlow.h"
#include "uPhoenix.h"
#include "uPurse.h"
#include "uUrv.h"
#include "uView.h"
#include "yRecord.h"
#include "yToolArgs.h"

namespace {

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

// Builds and prints one entry; false when it could not be built whole.
bool lay_out(uPhoenix& store, const char* gui, long width, long height, bool strict) {
    uTrackingState tracking;
    uPurse purse(nullptr, nullptr, nullptr, nullptr, &tracking, nullptr);
    std::string xpath = std::string("/app/gui/*[@name='") + gui + "']";
    uView* content = nullptr;
    long built = store.NewGUI(purse, xpath.c_str(), &content);
    if (!content) {
        std::fprintf(stderr, "layout_dump: no view tree \"%s\"%s\n", gui, strict ? " (a tag without a factory?)" : "");
        return false;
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
    return built == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path, gui, app;
    int width = 800, height = 600;
    bool strict = false;
    yToolArgs args(argc, argv, "DESC.xml [--gui NAME] [--size WxH] [--strict] [--app WORD]");
    for (std::string size; args.Next();) {
        if (args.Option("--gui", gui) || args.Option("--app", app)) continue;
        if (args.Option("--size", size)) args.Size(size.c_str(), width, height, 100000);
        else if (args.Flag("--strict")) strict = true;
        else if (args.Flag("--stand-in")) strict = false;   // the default; kept for older command lines
        else if (path.empty() && args.Positional(path)) continue;
        else args.Unknown();
    }
    if (path.empty()) args.Usage("a description file is needed");

    uUrv::RegisterVocabulary();
    uPhoenix store;
    Context context{{"uView", "uFlow", "uSplitter"}, &store};
    store.RegisterView("uView", uView::Factory);
    store.RegisterView("uFlow", uFlow::Factory);
    store.RegisterView("uSplitter", uSplitter::Factory);
    long err = store.Load(path.c_str(), app.empty() ? nullptr : app.c_str());
    if (err != 0) {
        std::fprintf(stderr, "layout_dump: cannot load %s (%ld)\n", path.c_str(), err);
        return 1;
    }
    if (!strict) {
        if (yRecord* tree = store.BorrowDNA("/app")) tree->Walk(register_stand_in, &context, yRecord::kMaxTreeDepth);
    }
    std::vector<std::string> names;
    if (!gui.empty()) {
        names.push_back(gui);
    } else if (const yRecord* list = store.BorrowDNA("/app/gui")) {
        for (unsigned long i = 0; i < list->ChildCount(); ++i)
            if (const char* name = list->Child(i)->AsCString("name")) names.push_back(name);
    }
    if (names.empty()) {
        std::fprintf(stderr, "layout_dump: %s describes no view tree (no /app/gui entry)\n", path.c_str());
        return 1;
    }
    bool whole = true;
    for (const std::string& name : names) whole = lay_out(store, name.c_str(), width, height, strict) && whole;
    return whole ? 0 : 1;
}

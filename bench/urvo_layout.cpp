// Sizing and laying out a 1,000-view tree of nested flows and splitters in a view table with a
// sash's observer registrations, beside a walk that only reads each view's 'fram' (the baseline).
// Goal: compute_min_max plus Layout under 1 ms. Each iteration alternates the window width, so
// every frame along the way changes and 'fram' is written.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ViewTestWindow.h"
#include "uFlow.h"

namespace {

uView* make(const char* tag, std::initializer_list<std::pair<const char*, const char*>> attributes = {}) {
    yRecord e = Element(tag, attributes);
    if (std::string(tag) == "uFlow") return new uFlow(TestPurse(), e);
    if (std::string(tag) == "uSplitter") return new uSplitter(TestPurse(), e);
    return new uView(TestPurse(), e);
}

// 36 rows of (3 views, 2 splitters of two 4-view panes): 1,009 views.
uView* make_tree(long* count) {
    uView* top = make("uFlow", {{"direction", "v"}, {"gap", "2"}, {"border", "4,4,4,4"}});
    *count = 1;
    for (int row = 0; row < 36; ++row) {
        uView* flow = make("uFlow", {{"gap", "3"}, {"pin", "lrtb"}});
        top->AddChildView(flow);
        ++*count;
        for (int i = 0; i < 3; ++i, ++*count) flow->AddChildView(make("uView", {{"min_width", "20"}, {"min_height", "10"}}));
        for (int s = 0; s < 2; ++s) {
            uView* split = make("uSplitter", {{"splitter_sets_bar_value", "true"}});
            flow->AddChildView(split);
            ++*count;
            for (int part = 0; part < 3; ++part) {
                if (part == 1) {
                    split->AddChildView(make("uView", {{"min_width", "4"}, {"value", "0.4"}}));
                    ++*count;
                    continue;
                }
                uView* pane = make("uFlow", {{"direction", "v"}});
                split->AddChildView(pane);
                ++*count;
                for (int k = 0; k < 4; ++k, ++*count)
                    pane->AddChildView(make("uView", {{"min_height", "2"}, {"weight", k == 0 ? "0" : "1"}}));
            }
        }
    }
    return top;
}

struct Fixture {
    long views = 0;
    std::unique_ptr<ViewTestWindow> window;
    Fixture() {
        window.reset(new ViewTestWindow(make_tree(&views)));
        window->ObserveAsSash();
        window->Install(1600, 1200);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void LayoutTree(benchmark::State& state) {
    Fixture& f = fixture();
    uRootView* root = f.window->Root();
    long width = 1600;
    for (auto _ : state) {
        width = width == 1600 ? 1601 : 1600;
        f.window->GUI_LockWrite();
        root->AttachToWindow();   // compute_min_max bottom-up
        root->SetFrame(yRect(0, 0, width - 1, 1199));
        f.window->GUI_UnlockWrite();
    }
    f.window->Messages().clear();
    state.counters["views"] = double(f.views);
}

bool read_frame(yRecord& r, long, void* sum) {
    *static_cast<int64_t*>(sum) += r.AsRect('fram').right;
    return true;
}

void ReadFramesBaseline(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        int64_t sum = 0;
        f.window->GUI_LockRead();
        f.window->Root()->Walk(read_frame, &sum, yRecord::kMaxTreeDepth);
        f.window->GUI_UnlockRead();
        benchmark::DoNotOptimize(sum);
    }
    state.counters["views"] = double(f.views);
}

}  // namespace

BENCHMARK(ReadFramesBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(LayoutTree)->Unit(benchmark::kMicrosecond);

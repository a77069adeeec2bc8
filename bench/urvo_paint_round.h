// The paint round shared by the window-system and widget benchmarks: 200 children of 124 x 36 in
// rows of 10 under one window, every one invalidated, then one paint round per iteration.
#pragma once
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "nws.h"

namespace urvobench {

inline void paint_round_200_children(benchmark::State& state, nws::Hwnd top, const std::string& class_name) {
    std::vector<nws::Hwnd> kids;
    for (int i = 0; i < 200; ++i) {
        nws::CreateParams p;
        p.class_name = class_name;
        p.style = nws::kWsChild | nws::kWsVisible;
        p.rect = {(i % 10) * 128 + 2, (i / 10) * 40 + 2, 124, 36};
        p.parent_or_owner = top;
        kids.push_back(nws::CreateWindow(p));
    }
    nws::test::RunUntilIdle();
    for (auto _ : state) {
        nws::InvalidateRect(top, nullptr, true);
        for (nws::Hwnd k : kids) nws::InvalidateRect(k, nullptr, true);
        nws::UpdateWindow(top);
    }
}

}  // namespace urvobench

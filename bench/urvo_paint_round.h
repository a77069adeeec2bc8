// The paint round shared by the window-system and widget benchmarks: 200 children of 124 x 36 in
// rows of 10 under one window, every one invalidated, then one paint round per iteration.
#pragma once
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "nws.h"

namespace urvobench {

// A plain child that paints like a labelled control: fill, frame, one line of text.
inline intptr_t label_child_proc(nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == nws::kMsgEraseBkgnd) return 1;
    if (msg == nws::kMsgPaint) {
        nws::PaintStruct ps;
        nws::DC& dc = nws::BeginPaint(h, ps);
        nws::Rect r = nws::GetClientRect(h);
        dc.FillRect(r, nws::Colour{240, 240, 240, 255});
        dc.FrameRect(r, nws::Colour{160, 160, 160, 255});
        dc.SetBkMode(true);
        nws::Rect tr{4, 0, r.w - 8, r.h};
        dc.DrawText("Label", tr, nws::kDtSingleLine | nws::kDtVCenter);
        nws::EndPaint(h, ps);
        return 0;
    }
    return nws::DefWindowProc(h, msg, w, l);
}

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

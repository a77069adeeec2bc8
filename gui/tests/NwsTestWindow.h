// Test helpers for the window system: a headless start per test and windows whose procedure
// records every message.
#pragma once
#include "nws.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace nwstest {

struct Logged {
    nws::Hwnd hwnd;
    uint32_t msg;
    uintptr_t w;
    intptr_t l;
};

inline std::vector<Logged>& Log() {
    static std::vector<Logged> log;
    return log;
}

// Optional per-test hook run before the default handling; answers when it returns true.
inline std::function<bool(nws::Hwnd, uint32_t, uintptr_t, intptr_t, intptr_t*)>& Hook() {
    static std::function<bool(nws::Hwnd, uint32_t, uintptr_t, intptr_t, intptr_t*)> hook;
    return hook;
}

inline intptr_t LogProc(nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    Log().push_back(Logged{h, msg, w, l});
    intptr_t r = 0;
    if (Hook() && Hook()(h, msg, w, l, &r)) return r;
    if (msg == nws::kMsgClose) return 0;   // like the framework: closing is the application's
    return nws::DefWindowProc(h, msg, w, l);
}

inline long Count(nws::Hwnd h, uint32_t msg) {
    long n = 0;
    for (auto& e : Log()) n += e.hwnd == h && e.msg == msg;
    return n;
}

inline long IndexOf(nws::Hwnd h, uint32_t msg) {
    for (size_t i = 0; i < Log().size(); ++i)
        if (Log()[i].hwnd == h && Log()[i].msg == msg) return long(i);
    return -1;
}

class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        Log().clear();
        Hook() = nullptr;
        ASSERT_EQ(0, nws::Startup(nws::BackendKind::kHeadless, "test"));
        nws::ClassInfo info;
        info.name = "test::logged";
        info.proc = LogProc;
        info.class_style = nws::kCsDoubleClicks;
        info.background = nws::Colour{255, 255, 255, 255};
        nws::RegisterClass(info);
        info.name = "test::plain";
        info.class_style = 0;
        nws::RegisterClass(info);
    }
    void TearDown() override {
        nws::Shutdown();
        Hook() = nullptr;
        Log().clear();
    }

    nws::Hwnd Top(nws::Rect r = {100, 100, 300, 200}, bool show = true, const char* cls = "test::logged") {
        nws::CreateParams p;
        p.class_name = cls;
        p.style = nws::kWsOverlappedWindow | (show ? uint32_t(nws::kWsVisible) : 0u);
        p.rect = r;
        return nws::CreateWindow(p);
    }
    nws::Hwnd Child(nws::Hwnd parent, nws::Rect r, const char* cls = "test::logged", uint32_t style = nws::kWsVisible) {
        nws::CreateParams p;
        p.class_name = cls;
        p.style = nws::kWsChild | style;
        p.rect = r;
        p.parent_or_owner = parent;
        return nws::CreateWindow(p);
    }
};

}  // namespace nwstest

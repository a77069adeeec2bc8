// A framework window for the widget benchmarks: the plug-in's widgets and the framework's container
// views, one description written into its own folder, its gui entry "g" in a sash.
#pragma once
#include <memory>
#include <string>

#include "SashWindow.h"
#include "TestFolder.h"
#include "ViewTestWindow.h"
#include "nws.h"
#include "uCmd16ID.h"
#include "uFlow.h"
#include "uPhoenix.h"
#include "uSash.h"
#include "uSashData.h"
#include "uWindow.h"
#include "uwPlugin.h"
#include "yObserver.h"

namespace uwidgetsbench {

struct BenchWindow {
    BenchWindow(const std::string& description, long width, long height) : glass(TestPurse()) {
        uwPlugin::RegisterAll(phoenix);
        phoenix.RegisterView("uView", uView::Factory);
        phoenix.RegisterView("uFlow", uFlow::Factory);
        folder.WriteFile("bench.xml", description);
        phoenix.Load(folder.File("bench.xml").c_str(), nullptr);
        window = std::make_unique<uWindow_nws>(nullptr, nullptr, 1, yRect(0, 0, width - 1, height - 1), "bench", 0,
                                               nullptr, &commands);
        uView* top = nullptr;
        phoenix.NewGUI(TestPurse(), "/app/gui/*[@name='g']", &top);
        sash = InstallSash(*window, TestPurse(), data, handler, glass, top, width, height);
        Pump();
    }
    ~BenchWindow() { window.reset(); }
    // Runs the window system's messages, then the sash's handler until it is empty.
    void Pump() {
        if (nws::RunningBackend() == nws::BackendKind::kHeadless) {
            nws::test::RunUntilIdle();
        } else {
            nws::Msg m;
            while (nws::PeekMessage(m, true)) {
                nws::TranslateMessage(m);
                nws::DispatchMessage(m);
            }
        }
        while (handler.ObserveOneMessage() == 0) {}
    }
    template <class View>
    View* Find(const char* name) {
        sash->LockRead();
        auto* v = dynamic_cast<View*>(sash->RootView()->ChildByName(name, true));
        sash->UnlockRead();
        return v;
    }
    TestFolder folder;
    uPhoenix phoenix;
    uSashData data;
    yObserverHandler handler{"bench window"};
    uCmd16ID commands;
    CommandGlass glass;
    uSash* sash = nullptr;
    std::unique_ptr<uWindow_nws> window;
};

}  // namespace uwidgetsbench

// Puts a view tree into a window as a sash does in the program; window description entries; a glass
// that keeps the commands it is given.
#pragma once
#include <string>
#include <vector>

#include "uSash.h"
#include "uSashData.h"
#include "uWindow.h"
#include "yObserver.h"

// A new sash of data over top (observed through handler) installed in window with its glass, then
// the window sized to width x height and shown. The window owns the sash.
inline uSash* InstallSash(uWindow& window, uPurse& purse, uSashData& data, yObserverHandler& handler, uGlass& glass,
                          uView* top, long width, long height) {
    auto* sash = new uSash(purse, &data, data.AddSash());
    sash->CreateHierarchy(top);
    handler.AddObserver(sash);
    window.InstallSash(sash);
    sash->EmbedGlass(&glass);
    window.Notice_OSHasResized(width, height);
    window.Show(true);
    return sash;
}

// Keeps every command it is given and takes them all.
class CommandGlass : public uGlass {
public:
    explicit CommandGlass(uPurse& purse) : uGlass(purse) {}
    void Setup() override {}
    bool HandleCommand(const char* command) override {
        commands.push_back(command);
        return true;
    }
    std::vector<std::string> commands;
};

// A window description entry: the title key and a "rect" child of left, top, width and height.
inline yRecord WindowEntry(const char* title, int32_t left, int32_t top, int32_t width, int32_t height) {
    yRecord e("window");
    e.SetCString('titl', title);
    auto* r = new yRecord("rect");
    r->SetInt32("left", left);
    r->SetInt32("top", top);
    r->SetInt32("width", width);
    r->SetInt32("height", height);
    e.AddChild(r);
    return e;
}

// Puts a view tree into a window as a sash does in the program.
#pragma once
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

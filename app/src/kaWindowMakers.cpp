#include "kaWindowMakers.h"

#include <cstring>

#include "kamWindowGlass.h"
#include "uPhoenix.h"

namespace {

kaWindowMaker g_rows[] = {
    {"OpenMainWindow", "the document's main window", "main_gui", "main_win", &kamWindowGlass::Factory},
};

}  // namespace

const kaWindowMaker* kaWindowMakers::Find(const char* opener) {
    for (const kaWindowMaker& r : g_rows)
        if (opener && std::strcmp(r.opener, opener) == 0) return &r;
    return nullptr;
}

void kaWindowMakers::SetGlass(const char* opener, kaGlassFactory glass) {
    for (kaWindowMaker& r : g_rows)
        if (opener && std::strcmp(r.opener, opener) == 0) r.glass = glass;
}

void kaWindowMakers::RegisterViews(uPhoenix&) {}

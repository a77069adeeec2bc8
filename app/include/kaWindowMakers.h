// kaWindowMakers: the table the application's window openers take their glasses from. A row names
// the opener, what it opens, the description and window it opens, and the glass factory over the
// document controller and the opener's arguments. Each window of the program fills its row.
//
// Threads: the table is read on the main thread.
#pragma once
#include <cstdint>

#include "uSash.h"

class kaDocumentController;
class uPhoenix;
class uPurse;

class hAppInterface;

// What an opener hands to its glass: the shot editor's shot, flag and layer; the layer window's
// layer; the outputs glass's kind and add-new; the preset glass's preset name (null: none; read
// during the opening only); the preferences glass's application.
struct kaWindowMakerArgs {
    int32_t shot = 0;
    bool inspector = false;
    uint32_t layer = 0;
    long value1 = 0, value2 = 0;
    const char* preset = nullptr;
    hAppInterface* app = nullptr;
};

using kaGlassFactory = uGlass* (*)(uPurse& purse, kaDocumentController* controller, const kaWindowMakerArgs& args);

struct kaWindowMaker {
    const char* opener;
    const char* description;
    const char* gui_name;
    const char* window_name;
    kaGlassFactory glass;
};

class kaWindowMakers {
public:
    // The row of the opener, null when none.
    static const kaWindowMaker* Find(const char* opener);
    // Replaces the opener's glass factory (a window's own glass replacing the stand-in).
    static void SetGlass(const char* opener, kaGlassFactory glass);
    // Registers the windows' own view types with the descriptions (none at present).
    static void RegisterViews(uPhoenix& phoenix);
};

// kaWindowMakers: the table the application's window openers take their glasses from. A row names
// the opener, what it opens, the description and window it opens, and the glass factory over the
// document controller and the opener's arguments. Each window of the program fills its row; until
// a window's own glass lands, its row may hold a stand-in.
//
// kaMainStandInGlass: the main window's stand-in: it shows the document's name, each layer's shots
// and the live shot in the framework's own views (a "kaStandInPane" view per pane).
//
// Threads: the table is read on the main thread; the stand-in glass runs on its window's thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "uSash.h"

class kaDocumentController;
class uPhoenix;
class uPurse;

class hAppInterface;

// What an opener hands to its glass: the shot editor's shot, flag and layer; the layer window's
// layer; the outputs glass's kind and add-new; the preset glass's preset (value1); the
// preferences glass's application.
struct kaWindowMakerArgs {
    int32_t shot = 0;
    bool inspector = false;
    uint32_t layer = 0;
    long value1 = 0, value2 = 0;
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
    // Registers the stand-in's view type with the descriptions.
    static void RegisterViews(uPhoenix& phoenix);
};

class kaMainStandInGlass : public uGlass {
public:
    kaMainStandInGlass(uPurse& purse, kaDocumentController* controller);
    void Setup() override;
    void Prefs_Changed(yRecord& prefs) override;
    void OneShot_Fire() override;
    bool HandleCommand(const char* command) override;
    // Reads the document again into the panes (any thread: the document's locks are taken inside).
    void Refresh();
    // The panes' texts as last shown: "title", then one per layer, then "live".
    std::vector<std::string> Lines();

    static uGlass* Factory(uPurse& purse, kaDocumentController* controller, const kaWindowMakerArgs& args);

private:
    kaDocumentController* controller_;
    std::vector<std::string> lines_;
    std::string title_;
};

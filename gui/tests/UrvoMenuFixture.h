// Menu tests: a headless window system and the default localisation table over the real texts.
#pragma once
#include "NwsTestWindow.h"
#include "uPatois.h"
#include "yRecord.h"

#include <initializer_list>
#include <string>

namespace menutest {

struct ItemSpec {
    const char* title;
    const char* command;
};

// A menu record with items (a title "-" makes a separator).
inline yRecord* Menu(const char* title, int32_t menu_id, std::initializer_list<ItemSpec> items) {
    auto* menu = new yRecord;
    menu->SetCString("title", title);
    menu->SetInt32('mnID', menu_id);
    for (const ItemSpec& spec : items) {
        auto* item = new yRecord;
        item->SetCString("title", spec.title);
        if (spec.command) item->SetCString('cmd.', spec.command);
        menu->AddChild(item);
    }
    return menu;
}

inline void Bind(yRecord& keymap, const char* attribute, const char* text, const char* command) {
    auto* b = new yRecord;
    b->SetCString(attribute, text);
    b->SetCString('cmd.', command);
    keymap.AddChild(b);
}

class Fixture : public nwstest::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        uPatois::Startup();
        uPatois::Default()->Initialize("Corvane", CORVANE_RSRC_DIR "/patois");
        ASSERT_EQ(uPatois::Default()->LoadLanguage("en"), 0);
    }
    void TearDown() override {
        uPatois::Shutdown();
        Headless::TearDown();
    }
    // Runs the loop as the window manager will: accelerators of table first.
    void Pump(nws::Hwnd top, nws::AccelTable table) {
        nws::Msg m;
        for (int guard = 0; guard < 1000 && nws::PeekMessage(m, true); ++guard) {
            if ((m.msg == nws::kMsgKeyDown || m.msg == nws::kMsgSysKeyDown) && table &&
                nws::TranslateAccelerator(top, table, m))
                continue;
            nws::TranslateMessage(m);
            nws::DispatchMessage(m);
        }
    }
};

}  // namespace menutest

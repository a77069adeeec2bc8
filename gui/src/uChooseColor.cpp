/*
 * Asks the user for one opaque colour and does not return until there is an answer. A ready answer
 * from nws::AskAnswer is taken first; otherwise the main thread opens the picker window while the
 * caller waits on a Shared object held by both sides. The glass in that window keeps the current
 * colour in shared_->rgba, where sliders, hex field and custom slots meet. OK or Cancel finishes
 * shared_->state, which releases the caller. The custom colours belong to the process and outlive
 * a single picker.
 */
#include "uChooseColor.h"

#include <cstdio>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string>

#include "nws.h"
#include "uAnswerFile.h"
#include "uOSData.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowMaker.h"
#include "uWindowManager.h"

namespace {
constexpr const char* kPickerWindow = "dialog_color_picker";
constexpr const char* kPickerGUI = "gui_color_picker";
constexpr const char* kChannels[3] = {"cp_red", "cp_green", "cp_blue"};

std::mutex g_custom_lock;   // leaf
// Reached through CustomColour and SetCustomColour, which copy the colour under the lock so that
// no reference escapes it.
yColor g_custom[uChooseColor::kCustomColours];

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

uColorPicker* uChooseColor::Factory(uPurse& purse, uOSData* window_data) { return new uChooseColor(purse, window_data); }

// An index out of range yields a default yColor instead of reading past the array.
yColor uChooseColor::CustomColour(int index) {
    std::lock_guard<std::mutex> hold(g_custom_lock);
    return index >= 0 && index < kCustomColours ? g_custom[index] : yColor();
}

void uChooseColor::SetCustomColour(int index, const yColor& colour) {
    std::lock_guard<std::mutex> hold(g_custom_lock);
    if (index >= 0 && index < kCustomColours) g_custom[index] = colour;
}

// Takes six hex digits with or without one leading '#'; a short form such as "#F80" fails the
// length test. "#FF8000" gives the digits 15, 15, 8, 0, 0, 0 and so red 255, green 128, blue 0. On
// failure out is left as it was.
bool uChooseColor::ParseHex(const char* text, yColor& out) {
    if (!text) return false;
    if (*text == '#') ++text;
    if (std::strlen(text) != 6) return false;
    int v[6];
    for (int i = 0; i < 6; ++i)
        if ((v[i] = hex_digit(text[i])) < 0) return false;
    out = yColor(uint8_t(v[0] * 16 + v[1]), uint8_t(v[2] * 16 + v[3]), uint8_t(v[4] * 16 + v[5]), 255);
    return true;
}

long uChooseColor::AskUser(yColor& colour, const yColor* initial) {
    return AskUser(purse_, nullptr, colour, initial);
}

// Returns 0 with colour set after OK, and -1 otherwise with colour untouched.
long uChooseColor::AskUser(uPurse& purse, uOSData_Provider*, yColor& colour, const yColor* initial) {
    bool no_wait = false;
    if (auto a = nws::AskAnswer(uAnswerKind::kColour, "colorpicker_title", &no_wait)) {
        if (a->button == 0 || a->button == 2) return -1;
        colour = yColor(a->colour.r, a->colour.g, a->colour.b, 255);
        return 0;
    }
    uWindowMaker* maker = uDialog_nws::WindowMaker();
    if (no_wait || !maker || !maker->CanShowWindow(kPickerWindow, kPickerGUI)) return -1;
    yColor start = initial ? *initial : yColor();
    start.alpha = 255;
    auto shared = std::make_shared<Shared>(start);
    uWindowManager& manager = maker->WindowManager();
    bool opened = false;
    maker->RunOnMain(
        [&] {
            // Windows are disabled before the picker exists, so it is not among those switched
            // off. If opening fails they are enabled again here, because the caller then returns
            // before the later enabling.
            manager.OSEnableAllWindows(false);
            opened = OpenWindow(purse, shared) != nullptr;
            if (!opened) manager.OSEnableAllWindows(true);
        },
        true);
    if (!opened) return -1;
    shared->state.Wait();
    maker->RunOnMain([&manager] { manager.OSEnableAllWindows(true); }, true);
    if (shared->state.Answer() != 1) return -1;
    colour = yColor(shared->rgba.load());
    colour.alpha = 255;
    return 0;
}

uWindow* uChooseColor::OpenWindow(uPurse& purse, std::shared_ptr<Shared> shared) {
    uWindowMaker* maker = uDialog_nws::WindowMaker();
    if (!maker) return nullptr;
    uWindow* w = maker->NewWindow(kPickerWindow, kPickerGUI, nullptr, 0, false);
    if (!w || !w->Sash()) return nullptr;
    // The glass is created once there is a sash to take it; from then on
    // uWindowGlass::SetOwnerSash deletes it when the sash lets go.
    w->Sash()->EmbedGlass(new uColorPickerGlass(purse, std::move(shared)));
    w->Show(true);
    w->Focus_GoToFirst();
    return w;
}

// ---- the glass ----

uColorPickerGlass::uColorPickerGlass(uPurse& purse, std::shared_ptr<uChooseColor::Shared> shared)
    : uWindowGlass(purse), shared_(std::move(shared)) {}

// Records the slider views' ids so handle_Default can tell which channel changed; an id of 0
// counts as a missing view. show takes the write lock itself, so it is called after the unlock.
void uColorPickerGlass::Setup() {
    if (LockWrite() != 0) return;
    for (int i = 0; i < 3; ++i)
        if (uView* v = RootView() ? RootView()->ChildByName(kChannels[i], true) : nullptr)
            channel_ids_[i] = v->RecordID();
    for (int i = 0; i < uChooseColor::kCustomColours; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "cp_custom_%d", i);
        if (uView* v = RootView() ? RootView()->ChildByName(name, true) : nullptr)
            v->SetColor('colr', uChooseColor::CustomColour(i));
    }
    UnlockWrite();
    for (long id : channel_ids_)
        if (id) ObserveView(id, 'valu');
    show(true);
}

// Copies the shared colour into the views. With sliders false the slider positions stay untouched,
// so a slider being moved is not written back while handle_Default deals with it.
void uColorPickerGlass::show(bool sliders) {
    const yColor c(shared_->rgba.load());
    if (LockWrite() != 0) return;
    uRootView* root = RootView();
    if (sliders) {
        const uint8_t channel[3] = {c.red, c.green, c.blue};
        for (int i = 0; i < 3; ++i)
            if (uView* v = root ? root->ChildByName(kChannels[i], true) : nullptr) v->SetDouble('valu', channel[i] / 255.0);
    }
    // '#', six digits and the terminating zero fill the 8 bytes exactly.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", c.red, c.green, c.blue);
    if (uView* v = root ? root->ChildByName("cp_hex", true) : nullptr) v->SetCString('text', hex);
    if (uView* v = root ? root->ChildByName("cp_swatch", true) : nullptr) v->SetColor('colr', c);
    UnlockWrite();
}

bool uColorPickerGlass::handle_Default(uint32_t, yRecord* message, yRecord* nv, yRecord*) {
    if (!message || !nv || !nv->ExistsID('valu')) return false;
    const long id = message->RecordID();
    for (int i = 0; i < 3; ++i) {
        if (!channel_ids_[i] || id != channel_ids_[i]) continue;
        yColor c(shared_->rgba.load());
        // A slider's 'valu' is a fraction of its range (0 to 255 here); NaN counts as 0.
        const double f = nv->AsDouble('valu', 0.0);
        // Rounding to nearest lets a byte survive the trip through show: 200 is written as
        // 200/255.0 and comes back as 200. A slider at 0.5 gives 127.5, rounded to 128.
        const long v = f > 0.0 ? (f < 1.0 ? std::lround(f * 255.0) : 255) : 0;
        (i == 0 ? c.red : i == 1 ? c.green : c.blue) = uint8_t(v);
        shared_->rgba.store(c.RGBA());
        show(false);
        return true;
    }
    return false;
}

bool uColorPickerGlass::HandleCommand(const char* c) {
    if (!c) return true;
    if (std::strcmp(c, "cmd_cp_hex") == 0) {
        std::string text;
        if (LockRead() == 0) {
            if (uView* v = RootView() ? RootView()->ChildByName("cp_hex", true) : nullptr) text = v->AsCString('text', "");
            UnlockRead();
        }
        yColor colour;
        if (uChooseColor::ParseHex(text.c_str(), colour)) shared_->rgba.store(colour.RGBA());
        show(true);   // a text that is no colour goes back to the current one
    } else if (std::strncmp(c, "cmd_cp_custom_", 14) == 0) {
        // The number follows the 14-character prefix, so "cmd_cp_custom_3" picks slot 3.
        const int i = std::atoi(c + 14);
        if (i >= 0 && i < uChooseColor::kCustomColours) {
            shared_->rgba.store(uChooseColor::CustomColour(i).RGBA());
            show(true);
        }
    } else if (std::strcmp(c, "cmd_cp_add_custom") == 0) {
        // Slots are filled in rotation; after the last one the next add overwrites slot 0.
        const int i = next_custom_;
        next_custom_ = (next_custom_ + 1) % uChooseColor::kCustomColours;
        const yColor colour(shared_->rgba.load());
        uChooseColor::SetCustomColour(i, colour);
        char name[24];
        std::snprintf(name, sizeof name, "cp_custom_%d", i);
        if (LockWrite() == 0) {
            if (uView* v = RootView() ? RootView()->ChildByName(name, true) : nullptr) v->SetColor('colr', colour);
            UnlockWrite();
        }
    } else if (std::strcmp(c, "cmd_dialog_ok") == 0 || std::strcmp(c, "cmd_dialog_default") == 0) {
        // The colour is already in shared_->rgba, so finishing with 1 is enough for AskUser to
        // read it.
        shared_->state.Finish(1);
        TriggerCloseWindow();
    } else if (std::strcmp(c, "cmd_dialog_cancel") == 0 || std::strcmp(c, "cmd_cancel") == 0 ||
               std::strcmp(c, "cmd_dialog_escape") == 0) {
        // A 2 makes AskUser return -1, and whatever was left in rgba is ignored.
        shared_->state.Finish(2);
        TriggerCloseWindow();
    }
    return true;
}

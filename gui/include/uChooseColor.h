// uChooseColor: the colour picker as a framework window ("dialog_color_picker"/
// "gui_color_picker"): three channels, the hexadecimal value, a swatch and the 16 custom colours
// of the process (black at start, kept for its life). AskUser waits for the choice: it asks the
// answer source ("colour") first; headless without an answer it gives -1 at once; otherwise every
// window is disabled and the modal loop runs (main thread) or the calling thread waits on the
// picker's signal while the main thread runs it. A chosen colour is opaque (alpha 255).
//
// Threads: any thread may ask (holding no view-table lock); the window runs on the main thread.
// The custom colours are under one leaf mutex.
#pragma once
#include <atomic>
#include <memory>

#include "uDialog_nws.h"
#include "uSash.h"
#include "uSashDialogs.h"
#include "yColor.h"

struct uOSData;
class uOSData_Provider;
class uPurse;
class uWindow;

class uChooseColor : public uColorPicker {
public:
    static constexpr int kCustomColours = 16;

    uChooseColor(uPurse& purse, uOSData* window_data) : purse_(purse), window_data_(window_data) {}
    // The sash's factory (uColorPicker::SetFactory).
    static uColorPicker* Factory(uPurse& purse, uOSData* window_data);

    long AskUser(yColor& colour, const yColor* initial) override;
    // 0 when a colour was chosen (colour set, alpha 255), else -1 and colour unchanged.
    static long AskUser(uPurse& purse, uOSData_Provider* owner, yColor& colour, const yColor* initial);

    static yColor CustomColour(int index);
    static void SetCustomColour(int index, const yColor& colour);

    // What the picker's window and the asking thread share: the answer and the colour.
    struct Shared {
        explicit Shared(const yColor& start) : state(2), rgba(start.RGBA()) {}
        uDialogState state;
        std::atomic<uint32_t> rgba;
    };
    // Main thread: the picker's window with its glass, shown; null when it cannot be made.
    static uWindow* OpenWindow(uPurse& purse, std::shared_ptr<Shared> shared);
    // "#RRGGBB" or "RRGGBB" (case-blind): true and the colour (opaque).
    static bool ParseHex(const char* text, yColor& out);

private:
    uPurse& purse_;
    uOSData* window_data_;
};

class uColorPickerGlass : public uWindowGlass {
public:
    uColorPickerGlass(uPurse& purse, std::shared_ptr<uChooseColor::Shared> shared);
    void Setup() override;
    bool HandleCommand(const char* command) override;
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;

protected:
    // Closed without a choice: cancel, unless answered already.
    void WindowGone() override { shared_->state.Finish(2); }

private:
    // The channels, the hexadecimal text and the swatch from the shared colour.
    void show(bool sliders);

    std::shared_ptr<uChooseColor::Shared> shared_;
    long channel_ids_[3] = {0, 0, 0};
    int next_custom_ = 0;
};

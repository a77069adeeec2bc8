// uChooseFont: the font panel as a modeless framework window ("dialog_font_picker"/
// "gui_font_picker"): fontconfig's families, the style (bold, italic, underline), the size in
// points at 96 dpi. One panel for the process: AskUser shows it, or points it at a new request
// and observer when it is up, and returns -1; every choice posts a copy of the request with 'FFam'
// (family), 'FSty' (style letters "b", "i", "u" in that order) and 'FSiz' (points) to the observer,
// so 'what' and "text_id" come back. An answer of the answer source ("font") is posted instead
// of showing the panel.
//
// Threads: any thread may ask; the panel runs on the main thread. The panel's target is under one
// leaf mutex.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "uGridDataSource.h"
#include "uDialog_nws.h"
#include "uSash.h"
#include "uSashDialogs.h"

class grFontManager;
struct uOSData;
class uOSData_Provider;
class uPurse;
class uWindow;
class yRecord;

class uChooseFont : public uFontPicker {
public:
    uChooseFont(uPurse& purse, long observer_id, uOSData* window_data)
        : purse_(purse), observer_id_(observer_id), window_data_(window_data) {}
    // The sash's factory (uFontPicker::SetFactory).
    static uFontPicker* Factory(uPurse& purse, long observer_id, uOSData* window_data);

    long AskUser(const yRecord& request) override;
    static long AskUser(grFontManager* fonts, uPurse& purse, uOSData_Provider* owner, const yRecord& request,
                        long observer_id);
    // Posts the request's copy with the choice; what posting returns.
    static long SendNotification(long observer_id, const yRecord& request, const char* family, const char* style,
                                 long size);
    static bool IsFontPanelVisible();
    // false closes the panel; true shows it (with the last request and observer).
    static void SetFontPanelVisibility(bool visible);

    // "b" when weight is above 500, then "i" when italic, then "u" when underlined.
    static std::string StyleLetters(long weight, bool italic, bool underline);
    // Points of a character height in pixels (negative, as a logical font has it) at 96 dpi.
    static long PointsFromHeight(long height);
    // Font families of fontconfig, sorted, each once.
    static std::vector<std::string> Families();
    // "Family [Bold] [Italic] [Underline] Size": false when there is no size or no family.
    static bool ParseDescription(const char* text, std::string& family, std::string& style, long& size);
    // The panel's window (main thread; tests).
    static uWindow* Window();

private:
    uPurse& purse_;
    long observer_id_;
    uOSData* window_data_;
};

class uFontPickerGlass : public uWindowGlass {
public:
    explicit uFontPickerGlass(uPurse& purse);
    void Setup() override;
    bool HandleCommand(const char* command) override;
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    // Shows the request's font (main thread).
    void ShowRequest();

protected:
    // The panel is gone.
    void WindowGone() override;

private:
    void choose();

    uRecordDataSource families_;
    std::vector<std::string> names_;
    long list_id_ = 0;
};

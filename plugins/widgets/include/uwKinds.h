// The widget kinds of the plug-in, each registered under its tag (uwPlugin.h). What each reads and
// writes is listed in the plug-in's README.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "uwPopup_XI.h"
#include "uwWidget.h"

// "uStaticText": a label, wrapped at words; a link with 'cmd.' or "url".
class uwStaticText : public uwWidget {
public:
    const char* TypeName() override { return "uStaticText"; }
    using uwWidget::uwWidget;
    bool IsLink() const;

protected:
    void Draw(nws::DC& dc, const nws::Rect& client) override;
    bool Focusable() const override { return false; }
    void MouseDown(nws::Point, uint32_t keys, bool double_click) override;
    void calculate_os_widget_min_max(yRect* out) override;
};

// What the clicked kinds share: press, the pressed look following the pointer, action on a release
// inside; Space (and Return for buttons) when focused.
class uwClickable : public uwWidget {
public:
    using uwWidget::uwWidget;
    bool IsPressedLook() const { return pressed_; }

protected:
    // The gesture of a click at the press point.
    virtual void Activate(nws::Point press) = 0;
    void MouseDown(nws::Point, uint32_t keys, bool double_click) override;
    void MouseMove(nws::Point, uint32_t keys) override;
    void MouseUp(nws::Point, uint32_t keys) override;
    bool KeyDown(uint32_t vk, uint32_t mods) override;
    // Face and border by state (ghosted, pressed, hover); focus and default as accent borders.
    void DrawFace(nws::DC& dc, const nws::Rect& r, bool accent_border);
    nws::Point press_{};
};

// "uButton": 'clks' and 'cmd.' on a click; 'dBtn' drawn as the default button.
class uwButton : public uwClickable {
public:
    const char* TypeName() override { return "uButton"; }
    using uwClickable::uwClickable;

protected:
    void Activate(nws::Point) override;
    void Draw(nws::DC& dc, const nws::Rect& client) override;
    int32_t natural_width() override;
};

// "uCheckBox": a click inverts 'valu' and touches 'clks' and 'cmd.'.
class uwCheckBox : public uwClickable {
public:
    const char* TypeName() override { return "uCheckBox"; }
    using uwClickable::uwClickable;

protected:
    void Activate(nws::Point) override;
    void Draw(nws::DC& dc, const nws::Rect& client) override;
    int32_t natural_width() override;
};

// "uRadioButton": a click on an unset button clears the others of its 'rgrp', then sets its own.
class uwRadioButton : public uwCheckBox {
public:
    const char* TypeName() override { return "uRadioButton"; }
    using uwCheckBox::uwCheckBox;

protected:
    void Activate(nws::Point) override;
    void Draw(nws::DC& dc, const nws::Rect& client) override;
};

// "uPartButton": a tab-like button with a part at its left: 'pclk' 'icon' (and 'valu' inverted) or
// 'body'; no command.
class uwPartButton : public uwClickable {
public:
    const char* TypeName() override { return "uPartButton"; }
    using uwClickable::uwClickable;
    // The part's square in client coordinates.
    nws::Rect PartRect() const;

protected:
    void Activate(nws::Point press) override;
    void Draw(nws::DC& dc, const nws::Rect& client) override;
    int32_t natural_width() override;
};

// "uPicture": the 'icon' picture or the 'colr' swatch; a click touches 'clks' and 'cmd.'.
class uwPicture : public uwClickable {
public:
    const char* TypeName() override { return "uPicture"; }
    using uwClickable::uwClickable;

protected:
    void Activate(nws::Point) override;
    void Draw(nws::DC& dc, const nws::Rect& client) override;
    bool Focusable() const override { return false; }
    bool Draws(uint32_t id) const override { return id == 'bord' || uwClickable::Draws(id); }
    int32_t natural_width() override { return 0; }
    void calculate_os_widget_min_max(yRect*) override {}
};

// "uMenuItem": an inert view carrying a popup item's attributes; never visible, never drawn.
class uwMenuItem : public uView {
public:
    const char* TypeName() override { return "uMenuItem"; }
    uwMenuItem(uPurse& purse, const yRecord& element);
    void SetVisibility(bool) override {}
};

// "uPopup": a drop-down menu (look "menu") or a toggle button with an arrow part (look "button").
// Answers "uwPopup_XI"; its references are counted but do not own the view (the framework does).
class uwPopup : public uwClickable, public uwPopup_XI {
public:
    const char* TypeName() override { return "uPopup"; }
    uwPopup(uPurse& purse, const yRecord& element);
    ~uwPopup() override;

    // uView slot 7 and the interface's QueryInterface are one.
    long QueryInterface(const char* name, void** out) override;
    long AddRef() override { return ++refs_; }
    long Release() override { return --refs_; }
    long References() const { return refs_.load(); }

    long SetMenu(const yRecord& menu) override;
    long ItemCount() override;
    const yRecord* CurrentItem() override;
    long PopUp() override;
    long SetStringAttribute(const char* name, const char* text) override;
    long FindItem(long* index, const char* name, const char* second) override;

    bool IsButtonLook() const;
    // Opens the menu now (main thread, no view-table lock held) and applies the choice.
    void OpenMenu();

protected:
    void Activate(nws::Point press) override;
    bool KeyDown(uint32_t vk, uint32_t mods) override;
    void Draw(nws::DC& dc, const nws::Rect& client) override;
    void Posted(uint32_t msg, uintptr_t, intptr_t) override;
    int32_t natural_width() override;
    bool Draws(uint32_t id) const override { return id == 'sbcm' || uwClickable::Draws(id); }

private:
    // The items (code items, then the description's tail), made again when the tail changed.
    yRecord& menu();
    // Under the write lock, notifications suspended by the caller.
    void choose(long index);
    long tail_count() const;

    std::atomic<long> refs_{0};
    std::recursive_mutex menu_lock_;
    yRecord code_items_;
    yRecord menu_;
    long built_tail_ = -1;
    long generation_ = 0;
    std::string own_command_;
};

// "uSlider": 'valu' from 0 to 1 (vertical: 0 at the top); 'trkB', 'valu', 'trkE'.
class uwSlider : public uwWidget {
public:
    const char* TypeName() override { return "uSlider"; }
    using uwWidget::uwWidget;
    bool IsHorizontal() const { return Width() >= Height(); }
    // The value drawn: 'valu' clamped (NaN as 0), or the pointer's while dragging.
    double ShownValue() const;
    // The thumb's centre along the slider, in client pixels.
    int32_t ThumbCentre(double value) const;
    bool IsDragging() const { return dragging_; }

protected:
    void Draw(nws::DC& dc, const nws::Rect& client) override;
    bool FocusOnClick() const override { return true; }
    void MouseDown(nws::Point, uint32_t keys, bool double_click) override;
    void MouseMove(nws::Point, uint32_t keys) override;
    void MouseUp(nws::Point, uint32_t keys) override;
    bool KeyDown(uint32_t vk, uint32_t mods) override;
    bool Wheels() const override { return true; }
    void Wheel(int32_t delta) override;
    // Either way round: the orientation follows the frame.
    void calculate_os_widget_min_max(yRect* out) override;

private:
    double fraction_at(nws::Point p) const;
    double snap(double v) const;
    void step(double delta, bool absolute);
    bool dragging_ = false;
    std::atomic<double> drag_value_{0.0};
    int32_t ticks_ = 0;   // 'rTks' as last read under the lock (main thread)
};

// "uTextField": one line of editable text.
class uwTextField : public uwWidget {
public:
    const char* TypeName() override { return "uTextField"; }
    using uwWidget::uwWidget;
    // Caret and selection anchor as character indices (main thread).
    long Caret() const { return caret_; }
    long Anchor() const { return anchor_; }
    int32_t ScrollX() const { return scroll_x_; }
    // The text after the rules ('numb', line breaks, control characters) and the limit ('tLim', else
    // max_bytes for pastes), cut only at whole characters: what inserting would add.
    static std::string Sanitise(const std::string& in, bool numeric, const std::string& current, long at,
                                long room_chars, size_t max_bytes);
    // Characters (code points) of a UTF-8 text.
    static long CharCount(const std::string& text);

protected:
    void Draw(nws::DC& dc, const nws::Rect& client) override;
    bool FocusOnClick() const override { return true; }
    void MouseDown(nws::Point, uint32_t keys, bool double_click) override;
    void MouseMove(nws::Point, uint32_t keys) override;
    void MouseUp(nws::Point, uint32_t keys) override;
    bool KeyDown(uint32_t vk, uint32_t mods) override;
    void Char(char32_t c) override;
    void FocusChanged(bool focused) override;
    void Timer(uintptr_t id) override;
    void variable_changing(uint32_t id, bool before, bool changed) override;
    int32_t natural_width() override { return 40; }

private:
    void sync();                        // takes an application's write of 'text'
    void insert(const std::string& utf8, size_t max_bytes);
    void erase(long from, long to);
    void commit();                      // 'text' = edit_, one change
    void ensure_layout();
    long index_at(int32_t x);           // character index under a client x
    int32_t x_of(long index);           // client x of a character index (before scrolling)
    long move(long from, int direction, bool word);
    void select_word(long at);
    void scroll_to_caret();
    std::string selected() const;
    bool is_password() const { return password_; }
    std::string shown() const;          // bullets for a password
    int32_t origin();                   // client x of the text's start ('just' when it fits)

    std::string edit_;                  // the field's text
    long caret_ = 0, anchor_ = 0;
    int32_t scroll_x_ = 0;
    bool selecting_ = false;
    bool caret_on_ = true;
    bool password_ = false, numeric_ = false;
    long limit_ = 0;
    bool has_command_ = false;
    char just_ = 'l';                              // 'just' as last read under the lock
    const PangoFontDescription* font_ = nullptr;   // as last read under the lock
    std::atomic<bool> text_written_{true};
    uwText field_;
};

// "uSplitterBar": a bar of a "uSplitter"; dragging writes 'valu' and lays the splitter out.
class uwSplitterBar : public uwWidget {
public:
    const char* TypeName() override { return "uSplitterBar"; }
    using uwWidget::uwWidget;
    // Whether the bar is dragged along x (a horizontal splitter).
    bool Across() const;

protected:
    void Draw(nws::DC& dc, const nws::Rect& client) override;
    bool Focusable() const override { return false; }
    void MouseDown(nws::Point, uint32_t keys, bool double_click) override;
    void MouseMove(nws::Point, uint32_t keys) override;
    void MouseUp(nws::Point, uint32_t keys) override;
    void calculate_os_widget_min_max(yRect* out) override;

private:
    bool dragging_ = false;
    double reopen_ = 0.5;
};

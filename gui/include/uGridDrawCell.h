// Grid cell drawers and background drawers. Grid views draw each cell with a cell drawer and the
// space behind cells with a background drawer, both made by name through the registry
// (uGridDrawCellManager) from their description records. Drawers read the cell through the data
// source's cursor and draw into the device context of the view's platform data (uOSData::dc).
//
// Threads: drawers are used by one grid on the main thread while it paints, inside the source's
// LockRead. Drawing allocates nothing per cell after warm-up (pango keeps its own layouts).
#pragma once
#include <cstdint>

#include "nws.h"
#include "uOSData.h"
#include "yRect.h"

class uGridDataSource;
class uGridDrawCellManager;
class uPurse;
class yRecord;
class grPicture;

// What a background selected into a device context: the colour it fills with (the device context
// has no brush of its own, so fills take it from here) and the background colour it gave the device
// context, with the one it replaced.
struct uGridCanvasState {
    nws::DC* dc = nullptr;
    nws::Colour brush;
    nws::Colour background;
    nws::Colour old_background;
};

class uGridDrawBack {
public:
    virtual ~uGridDrawBack();
    // parity: the row number modulo 2, with the row's sign. flag is passed through for callers;
    // the built-in backgrounds do not use it.
    virtual uGridCanvasState SetupCanvas(uOSData* os, bool selected, long parity, bool flag) = 0;
    virtual void RestoreCanvas(uOSData* os, uGridCanvasState& state) = 0;
    virtual long Draw(uOSData* os, const uGridCanvasState& state, const yRect& rect) = 0;
    virtual long DrawFocus(uOSData* os, const yRect& rect) = 0;
    // 1 white, 2 red, 3 highlight.
    virtual void DEBUG_ChangeColorIDX(uOSData* os, uGridCanvasState& state, long index) = 0;

    void SetOSDrawsBackground(bool on) { os_draws_ = on; }
    bool OSDrawsBackground() const { return os_draws_; }

private:
    bool os_draws_ = false;
};

// Sets a background's canvas up for its life.
class uGridDrawBack_Auto {
public:
    uGridDrawBack_Auto(uOSData* os, uGridDrawBack* back, bool selected, long parity, bool flag);
    ~uGridDrawBack_Auto();
    uGridDrawBack_Auto(const uGridDrawBack_Auto&) = delete;
    uGridDrawBack_Auto& operator=(const uGridDrawBack_Auto&) = delete;
    // -1 without a background.
    long Draw(const yRect& rect);
    uGridCanvasState& DrawData() { return state_; }

private:
    uOSData* os_;
    uGridDrawBack* back_;
    uGridCanvasState state_;
};

class uGridDrawCell {
public:
    virtual ~uGridDrawCell();
    // The background is borrowed.
    virtual void SetBackground(uGridDrawBack* back) { back_ = back; }
    // Draws the cell under the source's cursor into os->dc; -1 without a device context.
    virtual long Draw(uOSData* os, uGridDataSource* source, const yRect& cell) = 0;
    virtual long CellSize(uGridDataSource* source, long* width, long* height) = 0;
    // The part of the cell that shows media.
    virtual void GetMediaRect(const yRect& cell, yRect& out) { out = cell; }
    uGridDrawBack* Background() const { return back_; }

    // Registers "uGridDrawCell_Text", "uGridDrawCell_Pict", "uGridDrawCell_PictText",
    // "uGridDrawBack_Alternating" and "uGridDrawBack_Plain", in that order.
    static void RegisterBuiltIns(uGridDrawCellManager& manager);

protected:
    uGridDrawBack* back_ = nullptr;
};

// Highlight for a selected row, else list colour B; fills include the right column and bottom row.
class uGridDrawBack_Plain : public uGridDrawBack {
public:
    static uGridDrawBack* Factory(const yRecord& description, uPurse& purse);
    uGridCanvasState SetupCanvas(uOSData* os, bool selected, long parity, bool flag) override;
    void RestoreCanvas(uOSData* os, uGridCanvasState& state) override;
    long Draw(uOSData* os, const uGridCanvasState& state, const yRect& rect) override;
    long DrawFocus(uOSData* os, const yRect& rect) override;
    void DEBUG_ChangeColorIDX(uOSData* os, uGridCanvasState& state, long index) override;

protected:
    static uGridCanvasState select(uOSData* os, nws::Colour colour);
};

// Unselected rows of parity 1 in list colour A (white), the others as Plain; fills leave out the
// right column and the bottom row (the seams are its look).
class uGridDrawBack_Alternating : public uGridDrawBack_Plain {
public:
    static uGridDrawBack* Factory(const yRecord& description, uPurse& purse);
    uGridCanvasState SetupCanvas(uOSData* os, bool selected, long parity, bool flag) override;
    long Draw(uOSData* os, const uGridCanvasState& state, const yRect& rect) override;
};

// One line of text from the cell's data id ("text_id", else "data_id", default 'text') in the font
// "font_id" names.
class uGridDrawCell_Text : public uGridDrawCell {
public:
    uGridDrawCell_Text(const yRecord& description, uPurse& purse);
    static uGridDrawCell* Factory(const yRecord& description, uPurse& purse);
    long Draw(uOSData* os, uGridDataSource* source, const yRect& cell) override;
    // 32 x 32; the height is the font's when a font is set.
    long CellSize(uGridDataSource* source, long* width, long* height) override;
    uint32_t DataID() const { return data_id_; }
    const PangoFontDescription* Font() const { return font_; }

private:
    uint32_t data_id_;
    const PangoFontDescription* font_ = nullptr;   // the font manager's
};

// The cell's picture ("pict_id", else "data_id", default 'pict') scaled into the cell inset by
// 'bord' on every side; 'prp%' (width / height) sets the height from the width when not 0.
class uGridDrawCell_Pict : public uGridDrawCell {
public:
    explicit uGridDrawCell_Pict(const yRecord& description);
    static uGridDrawCell* Factory(const yRecord& description, uPurse& purse);
    long Draw(uOSData* os, uGridDataSource* source, const yRect& cell) override;
    // The size of the source's 'samp' picture (16 x 16 without one) plus the border.
    long CellSize(uGridDataSource* source, long* width, long* height) override;
    void GetMediaRect(const yRect& cell, yRect& out) override;
    uint32_t DataID() const { return data_id_; }
    // The off-screen picture of the cell's size (made again only when the size changes).
    const nws::Bitmap& OffscreenBitmap() const { return off_; }

private:
    uint32_t data_id_;
    int32_t border_;
    float proportional_;
    nws::Bitmap off_;
    nws::DC off_dc_;
    uOSData off_os_;
    nws::Bitmap picture_;   // the cell's picture converted, kept for its size
};

// A picture part over a strip of text; one description configures both.
class uGridDrawCell_PictText : public uGridDrawCell {
public:
    uGridDrawCell_PictText(const yRecord& description, uPurse& purse);
    static uGridDrawCell* Factory(const yRecord& description, uPurse& purse);
    void SetBackground(uGridDrawBack* back) override;
    long Draw(uOSData* os, uGridDataSource* source, const yRect& cell) override;
    // The picture's width; the picture's height + the text's + 2. Remembers the text height.
    long CellSize(uGridDataSource* source, long* width, long* height) override;
    void GetMediaRect(const yRect& cell, yRect& out) override;

protected:
    // Both parts' sizes with the picture and text parts apart by gap; remembers the text height.
    void sizes(uGridDataSource* source, long gap, long* width, long* height);

    uGridDrawCell_Pict pict_;
    uGridDrawCell_Text text_;
    long text_height_ = 0;
};

// Not registered by the framework: the picture of column 0 over the text of column 1 of the cursor
// row, apart by a border of static size.
class uUrvoSampleDrawCell : public uGridDrawCell_PictText {
public:
    uUrvoSampleDrawCell(const yRecord& description, uPurse& purse) : uGridDrawCell_PictText(description, purse) {}
    static uGridDrawCell* Factory(const yRecord& description, uPurse& purse);
    // The border becomes value x 100 pixels (truncated), for every sample drawer.
    static void SetBorder(double value);
    static long Border();
    long Draw(uOSData* os, uGridDataSource* source, const yRect& cell) override;
    long CellSize(uGridDataSource* source, long* width, long* height) override;
};

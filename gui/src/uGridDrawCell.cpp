#include "uGridDrawCell.h"

#include "grFontManager.h"
#include "grPicture.h"
#include "uGridDataSource.h"
#include "uGridDrawCellManager.h"
#include "uPurse.h"
#include "uWinUtils.h"
#include "yRecord.h"

#include <algorithm>
#include <atomic>

namespace {

// A description's data id: the first key present, else def.
uint32_t data_id_of(const yRecord& description, const char* key, uint32_t def) {
    if (description.ExistsName(key)) return description.As4CCCC(key, def);
    if (description.ExistsName("data_id")) return description.As4CCCC("data_id", def);
    return def;
}

bool row_selected(uGridDataSource* source, long& row) {
    long column = 0;
    if (source->Cursor_Get(row, column) != 0) row = -1;
    return row >= 0 && source->Select_IsRow(row);
}

}  // namespace

// ---- backgrounds ----

uGridDrawBack::~uGridDrawBack() = default;

uGridDrawBack_Auto::uGridDrawBack_Auto(uOSData* os, uGridDrawBack* back, bool selected, long parity, bool flag)
    : os_(os), back_(back) {
    if (back_) state_ = back_->SetupCanvas(os, selected, parity, flag);
}

uGridDrawBack_Auto::~uGridDrawBack_Auto() {
    if (back_) back_->RestoreCanvas(os_, state_);
}

long uGridDrawBack_Auto::Draw(const yRect& rect) { return back_ ? back_->Draw(os_, state_, rect) : -1; }

uGridDrawBack* uGridDrawBack_Plain::Factory(const yRecord&, uPurse&) { return new uGridDrawBack_Plain; }

uGridCanvasState uGridDrawBack_Plain::select(uOSData* os, nws::Colour colour) {
    uGridCanvasState state;
    state.dc = os ? os->dc : nullptr;
    state.brush = state.background = colour;
    if (state.dc) {
        state.old_background = state.dc->BkColor();
        state.dc->SetBkColor(colour);
    }
    return state;
}

uGridCanvasState uGridDrawBack_Plain::SetupCanvas(uOSData* os, bool selected, long, bool) {
    return select(os, selected ? uWinUtils::Color_Highlight() : uWinUtils::Color_List_B());
}

void uGridDrawBack_Plain::RestoreCanvas(uOSData*, uGridCanvasState& state) {
    if (state.dc) state.dc->SetBkColor(state.old_background);
    state.dc = nullptr;
}

long uGridDrawBack_Plain::Draw(uOSData*, const uGridCanvasState& state, const yRect& rect) {
    if (!state.dc) return -1;
    state.dc->FillRect(uWinUtils::ConvertRect(rect), state.brush);
    return 0;
}

long uGridDrawBack_Plain::DrawFocus(uOSData* os, const yRect& rect) {
    if (!os || !os->dc) return -1;
    yRect r = rect;
    r.left += 2;
    os->dc->DrawFocusRect(uWinUtils::ConvertRect(r));
    return 0;
}

void uGridDrawBack_Plain::DEBUG_ChangeColorIDX(uOSData*, uGridCanvasState& state, long index) {
    nws::Colour c;
    switch (index) {
        case 1: c = uWinUtils::Color_White(); break;
        case 2: c = uWinUtils::Color_Red(); break;
        case 3: c = uWinUtils::Color_Highlight(); break;
        default: return;
    }
    state.brush = state.background = c;
    if (state.dc) state.dc->SetBkColor(c);
}

uGridDrawBack* uGridDrawBack_Alternating::Factory(const yRecord&, uPurse&) { return new uGridDrawBack_Alternating; }

uGridCanvasState uGridDrawBack_Alternating::SetupCanvas(uOSData* os, bool selected, long parity, bool) {
    if (selected) return select(os, uWinUtils::Color_Highlight());
    return select(os, parity == 1 ? uWinUtils::Brush_List_A() : uWinUtils::Brush_List_B());
}

long uGridDrawBack_Alternating::Draw(uOSData*, const uGridCanvasState& state, const yRect& rect) {
    if (!state.dc) return -1;
    nws::Rect r = uWinUtils::ConvertRect(rect);
    --r.w;
    --r.h;
    state.dc->FillRect(r, state.brush);
    return 0;
}

// ---- cells ----

uGridDrawCell::~uGridDrawCell() = default;

void uGridDrawCell::RegisterBuiltIns(uGridDrawCellManager& manager) {
    manager.Register("uGridDrawCell_Text", &uGridDrawCell_Text::Factory);
    manager.Register("uGridDrawCell_Pict", &uGridDrawCell_Pict::Factory);
    manager.Register("uGridDrawCell_PictText", &uGridDrawCell_PictText::Factory);
    manager.Register("uGridDrawBack_Alternating", &uGridDrawBack_Alternating::Factory);
    manager.Register("uGridDrawBack_Plain", &uGridDrawBack_Plain::Factory);
}

uGridDrawCell_Text::uGridDrawCell_Text(const yRecord& description, uPurse& purse)
    : data_id_(data_id_of(description, "text_id", 'text')) {
    const char* font_id = description.AsCString("font_id", nullptr);
    if (font_id && purse.FontManager()) font_ = purse.FontManager()->HFONT_ByID(font_id);
}

uGridDrawCell* uGridDrawCell_Text::Factory(const yRecord& description, uPurse& purse) {
    return new uGridDrawCell_Text(description, purse);
}

long uGridDrawCell_Text::CellSize(uGridDataSource*, long* width, long* height) {
    if (width) *width = 32;
    if (height) *height = font_ ? uWinUtils::FontHeight(font_) : 32;
    return 0;
}

long uGridDrawCell_Text::Draw(uOSData* os, uGridDataSource* source, const yRect& cell) {
    if (!os || !os->dc || !source || !cell.Valid()) return -1;
    nws::DC& dc = *os->dc;
    long row = -1;
    bool selected = row_selected(source, row);
    uGridDrawBack_Auto canvas(os, back_, selected, row % 2, false);
    const char* text = source->Cursor_GetString(data_id_, "");
    if (!text || !*text) {
        canvas.Draw(cell);
        return 0;
    }
    // The whole cell's background first, as an empty cell has it, then the text over it: a
    // background may leave a rect's last row and column as a grid line, and filled in parts around
    // the text it left seams across the row.
    canvas.Draw(cell);
    nws::Colour old_text = dc.TextColor();
    bool old_transparent = dc.BkTransparent();
    dc.SetTextColor(nws::SysColor(selected ? nws::kColorHighlightText : nws::kColorWindowText));
    dc.SetBkMode(true);
    {
        uWinUtils_SelectObject font(dc, font_ ? font_ : dc.Font());
        int32_t left = cell.left + 2;
        nws::Rect r{left, cell.top, int32_t(cell.right - left + 1), int32_t(cell.Height())};
        if (r.w > 0) {
            dc.DrawText(text, r, nws::kDtSingleLine | nws::kDtCalcRect);
            r.w = std::min<int32_t>(r.w, cell.right - left + 1);
            r.h = std::min<int32_t>(r.h, int32_t(cell.Height()));
            dc.DrawText(text, r, nws::kDtSingleLine | nws::kDtLeft | nws::kDtTop);
        }
    }
    dc.SetTextColor(old_text);
    dc.SetBkMode(old_transparent);
    return 0;
}

uGridDrawCell_Pict::uGridDrawCell_Pict(const yRecord& description)
    : data_id_(data_id_of(description, "pict_id", 'pict')),
      border_(description.AsInt32('bord', 0)),
      proportional_(description.AsFloat('prp%', 0.0f)) {}

uGridDrawCell* uGridDrawCell_Pict::Factory(const yRecord& description, uPurse&) {
    return new uGridDrawCell_Pict(description);
}

long uGridDrawCell_Pict::CellSize(uGridDataSource* source, long* width, long* height) {
    long pw = 16, ph = 16;
    if (source) {
        void* token = nullptr;
        if (grPicture* sample = source->Cursor_GetPictureBegin('samp', nullptr, &token)) {
            long w = 0, h = 0;
            if (sample->GetBounds(&w, &h) == 0) pw = w, ph = h;
            source->Cursor_GetPictureEnd(token);
        }
    }
    long w = pw + 2 * long(border_);
    long h = proportional_ != 0.0f ? long(double(w) / double(proportional_)) : ph + 2 * long(border_);
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}

void uGridDrawCell_Pict::GetMediaRect(const yRect& cell, yRect& out) {
    out = cell;
    out.InsetRect(border_, border_);
}

long uGridDrawCell_Pict::Draw(uOSData* os, uGridDataSource* source, const yRect& cell) {
    if (!os || !os->dc || !source || !cell.Valid()) return -1;
    long row = -1;
    bool selected = row_selected(source, row);
    uGridDrawBack_Auto canvas(os, back_, selected, row % 2, false);
    void* token = nullptr;
    grPicture* picture = source->Cursor_GetPictureBegin(data_id_, nullptr, &token);
    if (!picture) {
        canvas.Draw(cell);
        return 0;
    }
    int32_t w = int32_t(cell.Width()), h = int32_t(cell.Height());
    if (off_.Width() != w || off_.Height() != h) {
        off_ = nws::Bitmap(w, h);
        off_dc_ = nws::DC::ForBitmap(off_);
        off_os_.dc = &off_dc_;
    }
    if (off_dc_.Valid()) {
        {
            uGridDrawBack_Auto off_canvas(&off_os_, back_, selected, row % 2, false);
            off_canvas.Draw(yRect(w, h));
        }
        yRect inset(w, h);
        GetMediaRect(inset, inset);
        if (inset.Valid() && nws::BitmapFromPicture(*picture, picture_) == 0)
            off_dc_.DrawBitmap(picture_, nws::Rect{0, 0, picture_.Width(), picture_.Height()},
                               uWinUtils::ConvertRect(inset), 1.0, true);
    }
    source->Cursor_GetPictureEnd(token);
    if (off_dc_.Valid()) os->dc->DrawBitmap(off_, nws::Rect{0, 0, w, h}, uWinUtils::ConvertRect(cell), 1.0, false);
    return 0;
}

uGridDrawCell_PictText::uGridDrawCell_PictText(const yRecord& description, uPurse& purse)
    : pict_(description), text_(description, purse) {}

uGridDrawCell* uGridDrawCell_PictText::Factory(const yRecord& description, uPurse& purse) {
    return new uGridDrawCell_PictText(description, purse);
}

void uGridDrawCell_PictText::SetBackground(uGridDrawBack* back) {
    uGridDrawCell::SetBackground(back);
    pict_.SetBackground(back);
    text_.SetBackground(back);
}

void uGridDrawCell_PictText::sizes(uGridDataSource* source, long gap, long* width, long* height) {
    long pw = 0, ph = 0, tw = 0, th = 0;
    pict_.CellSize(source, &pw, &ph);
    text_.CellSize(source, &tw, &th);
    text_height_ = th;
    if (width) *width = pw;
    if (height) *height = ph + gap + th;
}

long uGridDrawCell_PictText::CellSize(uGridDataSource* source, long* width, long* height) {
    sizes(source, 2, width, height);
    return 0;
}

long uGridDrawCell_PictText::Draw(uOSData* os, uGridDataSource* source, const yRect& cell) {
    if (!os || !os->dc || !source || !cell.Valid()) return -1;
    yRect picture = cell;
    picture.bottom -= int32_t(text_height_);
    yRect strip(cell.left, picture.bottom + 1, cell.right, cell.bottom);
    if (picture.Valid()) pict_.Draw(os, source, picture);
    if (strip.Valid()) text_.Draw(os, source, strip);
    return 0;
}

void uGridDrawCell_PictText::GetMediaRect(const yRect& cell, yRect& out) {
    yRect picture = cell;
    picture.bottom -= int32_t(text_height_);
    pict_.GetMediaRect(picture, out);
}

// ---- the sample drawer ----

namespace {
std::atomic<long> g_sample_border{0};
}

uGridDrawCell* uUrvoSampleDrawCell::Factory(const yRecord& description, uPurse& purse) {
    return new uUrvoSampleDrawCell(description, purse);
}

void uUrvoSampleDrawCell::SetBorder(double value) { g_sample_border = long(value * 100.0); }
long uUrvoSampleDrawCell::Border() { return g_sample_border; }

long uUrvoSampleDrawCell::CellSize(uGridDataSource* source, long* width, long* height) {
    sizes(source, Border(), width, height);
    return 0;
}

long uUrvoSampleDrawCell::Draw(uOSData* os, uGridDataSource* source, const yRect& cell) {
    if (!os || !os->dc || !source || !cell.Valid()) return -1;
    long row = 0, column = 0;
    if (source->Cursor_Get(row, column) != 0) return -1;
    long border = Border();
    yRect picture = cell;
    picture.bottom -= int32_t(text_height_ + border);
    yRect gap(cell.left, picture.bottom + 1, cell.right, picture.bottom + int32_t(border));
    yRect strip(cell.left, gap.bottom + 1, cell.right, cell.bottom);
    if (source->Cursor_Set(row, 0) == 0 && picture.Valid()) pict_.Draw(os, source, picture);
    if (gap.Valid()) {
        uGridDrawBack_Auto canvas(os, back_, source->Select_IsRow(row), row % 2, false);
        canvas.Draw(gap);
    }
    if (source->Cursor_Set(row, 1) == 0 && strip.Valid()) text_.Draw(os, source, strip);
    source->Cursor_Set(row, column);
    return 0;
}

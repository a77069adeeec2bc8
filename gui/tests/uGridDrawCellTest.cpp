/*
 * Checks the grid's cell and background drawers by painting onto small in-memory canvases and
 * reading pixels back. A magenta pixel is one that no drawer touched, which lets the tests tell
 * painted, inset and skipped areas apart. A cell gets its background through SetBackground, and
 * the source's cursor picks the row before Draw is called. PictureSource supplies the pictures and
 * counts begin and end calls, so an unreleased picture shows as unequal counts.
 */
#include <gtest/gtest.h>

#include <memory>

#include "grFontManager.h"
#include "GridTestSupport.h"
#include "grFontTestSupport.h"
#include "grPicture.h"
#include "nws.h"
#include "uGridDataSource.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "uPurse.h"
#include "uWinUtils.h"
#include "yRecord.h"

namespace {

using gridtest::Canvas;
using gridtest::SolidPicture;

using gridtest::kMagenta;
constexpr uint32_t kListA = 0xFFFFFFFFu;
using gridtest::kListB;
using gridtest::kHighlight;
constexpr uint32_t kRed = 0xFFFF0000u;

// Rows with 'name' texts over a record source; pictures for 'pict' and the sample 'samp'; counts
// picture begins and ends.
class PictureSource : public uRecordDataSource {
public:
    explicit PictureSource(long rows) { SetRecord(gridtest::Rows(rows)); }
    // Counts and sets the token only when there is a picture; otherwise the token is left as the
    // caller had it. The end call counts only a non-null token, so the two totals match when each
    // picture given out is released.
    grPicture* Cursor_GetPictureBegin(uint32_t data_id, grPicture* def, void** token) override {
        grPicture* p = data_id == 'pict' ? picture.get() : data_id == 'samp' ? sample.get() : def;
        if (p) {
            ++begun;
            *token = p;
        }
        return p;
    }
    void Cursor_GetPictureEnd(void* token) override { ended += token != nullptr; }

    // The source owns both pictures. Replacing one destroys the old picture, so tests do that only
    // between draws.
    std::unique_ptr<grPicture> picture, sample;
    long begun = 0, ended = 0;
};

using gridtest::Registry;

}  // namespace

TEST(uGridDrawCellTest, BuiltInsAnswerOnlyForTheirKind) {
    Registry reg;
    yRecord description;
    struct Case {
        const char* name;
        bool cell, back;
    } cases[] = {
        {"uGridDrawCell_Text", true, false},       {"uGridDrawCell_Pict", true, false},
        {"uGridDrawCell_PictText", true, false},   {"uGridDrawBack_Alternating", false, true},
        {"uGridDrawBack_Plain", false, true},      {"uUrvoSampleDrawCell", false, false},
    };
    // The manager does not find uUrvoSampleDrawCell by name; the test of that drawer constructs it
    // directly.
    for (const Case& c : cases) {
        std::unique_ptr<uGridDrawCell> cell(reg.manager.NewDrawCell(c.name, description, reg.purse));
        std::unique_ptr<uGridDrawBack> back(reg.manager.NewDrawBack(c.name, description, reg.purse));
        EXPECT_EQ(cell != nullptr, c.cell) << c.name;
        EXPECT_EQ(back != nullptr, c.back) << c.name;
    }
}

TEST(uGridDrawCellTest, CellSizesFollowBorderProportionSampleAndFont) {
    grFontManager fonts;
    fonts.AddTable(font_table({font_entry("grid", {font_platform("linux", {font_language("*", "DejaVu Sans", 9)})})}));
    uGridDrawCellManager manager;
    uPurse purse(nullptr, &manager, &fonts, nullptr, nullptr, nullptr);
    PictureSource source(1);
    // Measured from the same font entry the cells use, so the expected heights do not depend on
    // the fonts installed.
    const long font_height = uWinUtils::FontHeight(fonts.HFONT_ByID("grid"));
    ASSERT_GT(font_height, 0);

    struct Case {
        const char* what;
        int kind;   // 0 text, 1 picture, 2 picture and text
        long border;
        float proportional;
        long sample_w, sample_h;   // 0: none
        bool font;
        long w, h;
    } cases[] = {
        {"picture, border 4", 1, 4, 0.0f, 0, 0, false, 24, 24},
        {"picture, border 4, prp% 2", 1, 4, 2.0f, 0, 0, false, 24, 12},
        {"picture, sample 40x30, border 2", 1, 2, 0.0f, 40, 30, false, 44, 34},
        {"picture, prp% 3 truncates", 1, 0, 3.0f, 0, 0, false, 16, 5},
        {"text", 0, 0, 0.0f, 0, 0, false, 32, 32},
        {"text with a font", 0, 0, 0.0f, 0, 0, true, 32, font_height},
        {"picture and text", 2, 4, 0.0f, 0, 0, false, 24, 24 + 32 + 2},
        {"picture and text with a font", 2, 0, 0.0f, 40, 30, true, 40, 30 + font_height + 2},
    };
    // Without a sample the picture part is 16 x 16, and the border counts on both sides: 16 + 2 *
    // 4 = 24. The proportion divides the full width, border included: 24 / 2 = 12, while 16 / 3
    // gives 5. Text takes 32, or the font's height when one is set, and the combined cell adds 2
    // between its parts: 24 + 32 + 2 = 58.
    for (const Case& c : cases) {
        yRecord d;
        d.SetInt32('bord', int32_t(c.border), 0);
        d.SetFloat('prp%', c.proportional, 0);
        if (c.font) d.SetCString("font_id", "grid", 0);
        // The sample is replaced for each case, so one case's picture cannot affect the size in
        // the next.
        source.sample = c.sample_w ? SolidPicture(c.sample_w, c.sample_h, 0xFF000000u) : nullptr;
        std::unique_ptr<uGridDrawCell> cell(c.kind == 0   ? uGridDrawCell_Text::Factory(d, purse)
                                            : c.kind == 1 ? uGridDrawCell_Pict::Factory(d, purse)
                                                          : uGridDrawCell_PictText::Factory(d, purse));
        long w = 0, h = 0;
        EXPECT_EQ(cell->CellSize(&source, &w, &h), 0) << c.what;
        EXPECT_EQ(w, c.w) << c.what;
        EXPECT_EQ(h, c.h) << c.what;
    }
    EXPECT_EQ(source.begun, source.ended);
}

// The record named own holds all three keys, so it shows that text_id and pict_id win over
// data_id. An empty description leaves 'text' or 'pict'.
TEST(uGridDrawCellTest, DataIdsComeFromTheirKeyThenDataIdThenTheDefault) {
    Registry reg;
    yRecord none, data, own;
    data.SetCString("data_id", "name", 0);
    own.SetCString("data_id", "name", 0);
    own.SetCString("text_id", "titl", 0);
    own.SetCString("pict_id", "icon", 0);
    EXPECT_EQ(uGridDrawCell_Text(none, reg.purse).DataID(), uint32_t('text'));
    EXPECT_EQ(uGridDrawCell_Text(data, reg.purse).DataID(), uint32_t('name'));
    EXPECT_EQ(uGridDrawCell_Text(own, reg.purse).DataID(), uint32_t('titl'));
    EXPECT_EQ(uGridDrawCell_Pict(none).DataID(), uint32_t('pict'));
    EXPECT_EQ(uGridDrawCell_Pict(data).DataID(), uint32_t('name'));
    EXPECT_EQ(uGridDrawCell_Pict(own).DataID(), uint32_t('icon'));
}

TEST(uGridDrawCellTest, EmptyTextPaintsOnlyTheBackground) {
    Registry reg;
    yRecord d;
    d.SetCString("text_id", "none", 0);   // no row has it
    uGridDrawCell_Text cell(d, reg.purse);
    uGridDrawBack_Plain back;
    cell.SetBackground(&back);
    PictureSource source(2);
    Canvas canvas(60, 30);
    // Unusual colours are set first, so the checks after Draw can tell whether the cell put the
    // canvas state back.
    canvas.dc.SetTextColor(nws::Colour{1, 2, 3, 255});
    canvas.dc.SetBkColor(nws::Colour{4, 5, 6, 255});
    const PangoFontDescription* font = canvas.dc.Font();
    ASSERT_EQ(source.Cursor_Set(1, 0), 0);
    yRect r(5, 5, 44, 24);
    EXPECT_EQ(cell.Draw(&canvas.os, &source, r), 0);
    // The rectangle covers 5-44 by 5-24 with both edges included, hence 40 * 20 pixels.
    EXPECT_EQ(canvas.Count(r, kListB), 40 * 20);
    EXPECT_EQ(canvas.At(4, 5), kMagenta);
    EXPECT_EQ(canvas.At(45, 24), kMagenta);
    EXPECT_EQ(canvas.At(5, 25), kMagenta);
    EXPECT_EQ(canvas.dc.TextColor(), (nws::Colour{1, 2, 3, 255}));
    EXPECT_EQ(canvas.dc.BkColor(), (nws::Colour{4, 5, 6, 255}));
    EXPECT_EQ(canvas.dc.Font(), font);
}

TEST(uGridDrawCellTest, TextCoversItsCellAndUsesTheSelectionColours) {
    Registry reg;
    yRecord d;
    d.SetCString("data_id", "name", 0);
    uGridDrawCell_Text cell(d, reg.purse);
    uGridDrawBack_Plain back;
    cell.SetBackground(&back);
    PictureSource source(2);
    source.Select_Row(1, true);
    struct Case {
        long row;
        uint32_t background;
    } cases[] = {{0, kListB}, {1, kHighlight}};
    for (const Case& c : cases) {
        // A fresh canvas per case keeps the first row's pixels from hiding an area the second
        // leaves unpainted.
        Canvas canvas(200, 40);
        ASSERT_EQ(source.Cursor_Set(c.row, 0), 0);
        yRect r(0, 0, 199, 39);
        EXPECT_EQ(cell.Draw(&canvas.os, &source, r), 0);
        EXPECT_EQ(canvas.Count(r, kMagenta), 0) << c.row;   // every part of the cell is painted
        EXPECT_EQ(canvas.At(0, 0), c.background);
        EXPECT_EQ(canvas.At(1, 39), c.background);   // left of the text
        EXPECT_EQ(canvas.At(199, 0), c.background);  // right of it
        EXPECT_EQ(canvas.At(100, 39), c.background); // below it
        // Some text was drawn: pixels of neither background nor magenta at the top left.
        long other = 0;
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 2; x < 60; ++x) other += canvas.At(x, y) != c.background;
        // The scanned area has 58 * 20 = 1160 pixels. The low limit proves that some text is there
        // without tying the test to a font's exact shapes.
        EXPECT_GT(other, 10) << c.row;
    }
}

// The alternating background leaves each rect's last row and column as a grid line: a text cell
// leaves exactly what an empty cell leaves, with no seam beside or under its text.
TEST(uGridDrawCellTest, TextOverAnInsetBackgroundLeavesOnlyTheCellsGridLine) {
    Registry reg;
    uGridDrawBack_Alternating back;
    PictureSource source(2);
    source.Select_Row(1, true);
    // Row records have 'name' but not 'none', so the same checks run with a text and with an empty
    // cell.
    for (const char* id : {"name", "none"}) {
        yRecord d;
        d.SetCString("data_id", id, 0);
        uGridDrawCell_Text cell(d, reg.purse);
        cell.SetBackground(&back);
        for (long row : {0L, 1L}) {
            Canvas canvas(200, 40);
            ASSERT_EQ(source.Cursor_Set(row, 0), 0);
            yRect r(0, 0, 199, 39);
            EXPECT_EQ(cell.Draw(&canvas.os, &source, r), 0);
            // The free line is the bottom row of 200 and the right column of 40, with their shared
            // corner counted once: 239.
            EXPECT_EQ(canvas.Count(r, kMagenta), 200 + 40 - 1) << id << " row " << row;
            EXPECT_EQ(canvas.At(199, 39), kMagenta);
            EXPECT_NE(canvas.At(198, 38), kMagenta) << id << " row " << row;
        }
    }
}

TEST(uGridDrawCellTest, PictureIsInsetByItsBorderAndItsBitmapKeptForTheSize) {
    Registry reg;
    yRecord d;
    d.SetInt32('bord', 4, 0);
    uGridDrawCell_Pict cell(d);
    uGridDrawBack_Plain back;
    cell.SetBackground(&back);
    PictureSource source(1);
    source.picture = SolidPicture(8, 8, 0xFFFF0000u);
    ASSERT_EQ(source.Cursor_Set(0, 0), 0);
    Canvas canvas(60, 60);
    // The cell is 32 x 32 and the border 4, so the picture fills 14-37 each way. The 8 x 8 picture
    // is stretched to 24 x 24, and the probes sit on both sides of each edge.
    yRect r(10, 10, 41, 41);
    EXPECT_EQ(cell.Draw(&canvas.os, &source, r), 0);
    EXPECT_EQ(source.begun, 1);
    EXPECT_EQ(source.ended, 1);
    struct Probe {
        int32_t x, y;
        uint32_t value;
    } probes[] = {
        {10, 10, kListB}, {13, 13, kListB}, {14, 14, kRed}, {26, 26, kRed},
        {37, 37, kRed},   {38, 38, kListB}, {41, 41, kListB}, {42, 42, kMagenta}, {9, 9, kMagenta},
    };
    for (const Probe& p : probes) EXPECT_EQ(canvas.At(p.x, p.y), p.value) << p.x << "," << p.y;
    yRect media;
    cell.GetMediaRect(r, media);
    EXPECT_EQ(media, yRect(14, 14, 37, 37));

    cairo_surface_t* kept = cell.OffscreenBitmap().Surface();
    // This rectangle lies elsewhere but is also 32 x 32; the bitmap depends on the size, not the
    // position.
    EXPECT_EQ(cell.Draw(&canvas.os, &source, yRect(0, 0, 31, 31)), 0);
    EXPECT_EQ(cell.OffscreenBitmap().Surface(), kept);   // same size: the same bitmap
    EXPECT_EQ(cell.Draw(&canvas.os, &source, yRect(0, 0, 20, 31)), 0);
    // Columns 0-20 make 21, so the bitmap is as wide as the whole cell, not just the part within
    // the border.
    EXPECT_EQ(cell.OffscreenBitmap().Width(), 21);
    // Another picture of the same size is converted into the kept bitmap: its pixels show.
    source.picture = SolidPicture(8, 8, 0xFF00FF00u);
    EXPECT_EQ(cell.Draw(&canvas.os, &source, r), 0);
    EXPECT_EQ(canvas.At(26, 26), 0xFF00FF00u);

    // Without a picture only the background.
    source.picture.reset();
    Canvas empty(40, 40);
    // The background must cover the whole cell, including the part a picture would fill.
    EXPECT_EQ(cell.Draw(&empty.os, &source, yRect(0, 0, 31, 31)), 0);
    EXPECT_EQ(empty.Count(yRect(0, 0, 31, 31), kListB), 32 * 32);
    EXPECT_EQ(source.begun, source.ended);
}

TEST(uGridDrawCellTest, PictureAndTextSplitTheCellAtTheTextHeight) {
    Registry reg;
    yRecord d;
    d.SetCString("text_id", "none", 0);   // empty text: the strip shows the background only
    uGridDrawCell_PictText cell(d, reg.purse);
    uGridDrawBack_Plain back;
    cell.SetBackground(&back);
    PictureSource source(1);
    source.picture = SolidPicture(4, 4, 0xFFFF0000u);
    long w = 0, h = 0;
    cell.CellSize(&source, &w, &h);
    ASSERT_EQ(h, 16 + 32 + 2);
    ASSERT_EQ(source.Cursor_Set(0, 0), 0);
    Canvas canvas(16, 50);
    yRect r(0, 0, 15, 49);
    EXPECT_EQ(cell.Draw(&canvas.os, &source, r), 0);
    // The strip takes the bottom 32 of the 50 rows, so the picture gets 50 - 32 = 18: its own 16
    // and the 2 between the parts.
    EXPECT_EQ(canvas.At(8, 17), kRed);     // the picture part: rows 0-17
    EXPECT_EQ(canvas.At(8, 18), kListB);   // the text strip: rows 18-49
    EXPECT_EQ(canvas.Count(yRect(0, 18, 15, 49), kListB), 16 * 32);
    yRect media;
    cell.GetMediaRect(r, media);
    EXPECT_EQ(media, yRect(0, 0, 15, 17));
}

TEST(uGridDrawCellTest, SampleDrawerTakesColumnsZeroAndOneAndRestoresTheCursor) {
    Registry reg;
    class TwoColumns : public PictureSource {
    public:
        TwoColumns() : PictureSource(1) {}
        // A record source reports a single column; the second one is needed because the drawer
        // reads its text from column 1.
        long ColCount() override { return 2; }
        grPicture* Cursor_GetPictureBegin(uint32_t id, grPicture* def, void** token) override {
            long r, c;
            Cursor_Get(r, c);
            // Picture requests set bit 0 or 1 and text requests bit 4 or 5, by column. The 0x1 |
            // 0x20 expected below therefore means pictures from column 0, texts from column 1 and
            // nothing else.
            columns_asked |= 1 << c;
            return PictureSource::Cursor_GetPictureBegin(id, def, token);
        }
        const char* Cursor_GetString(uint32_t id, const char* def) override {
            long r, c;
            Cursor_Get(r, c);
            columns_asked |= 0x10 << c;
            return uRecordDataSource::Cursor_GetString(id, def);
        }
        int columns_asked = 0;
    } source;
    // The border is static and shared by all drawers of this class, so the test sets it back to 0
    // at the end to keep the 3 out of later tests.
    uUrvoSampleDrawCell::SetBorder(0.039);
    EXPECT_EQ(uUrvoSampleDrawCell::Border(), 3);
    yRecord d;
    uUrvoSampleDrawCell cell(d, reg.purse);
    uGridDrawBack_Plain back;
    cell.SetBackground(&back);
    long w = 0, h = 0;
    cell.CellSize(&source, &w, &h);
    EXPECT_EQ(h, 16 + 3 + 32);
    ASSERT_EQ(source.Cursor_Set(0, 1), 0);
    Canvas canvas(16, 51);
    EXPECT_EQ(cell.Draw(&canvas.os, &source, yRect(0, 0, 15, 50)), 0);
    EXPECT_EQ(source.columns_asked, 0x1 | 0x20);
    long row = -1, column = -1;
    EXPECT_EQ(source.Cursor_Get(row, column), 0);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(canvas.Count(yRect(0, 0, 15, 50), kMagenta), 0);
    uUrvoSampleDrawCell::SetBorder(0);
}

TEST(uGridDrawBackTest, PlainAndAlternatingColoursByRowAndSelection) {
    uGridDrawBack_Plain plain;
    uGridDrawBack_Alternating alternating;
    struct Case {
        uGridDrawBack* back;
        long row;
        bool selected;
        uint32_t colour;
    } cases[] = {
        {&plain, 0, false, kListB},       {&plain, 1, false, kListB},       {&plain, 1, true, kHighlight},
        {&alternating, 0, false, kListB}, {&alternating, 1, false, kListA}, {&alternating, 2, false, kListB},
        {&alternating, 3, false, kListA}, {&alternating, -1, false, kListB}, {&alternating, 1, true, kHighlight},
        {&alternating, 2, true, kHighlight},
    };
    for (const Case& c : cases) {
        Canvas canvas(20, 20);
        canvas.dc.SetBkColor(nws::Colour{9, 9, 9, 255});
        {
            // The inner block matters: auto_canvas changes the background colour while it lives
            // and restores it when it is destroyed, so the check after the block sees the old
            // colour.
            uGridDrawBack_Auto auto_canvas(&canvas.os, c.back, c.selected, c.row % 2, false);
            EXPECT_EQ(auto_canvas.DrawData().dc, &canvas.dc);
            EXPECT_EQ(canvas.dc.BkColor(), auto_canvas.DrawData().background);
            EXPECT_EQ(auto_canvas.Draw(yRect(2, 2, 11, 11)), 0);
        }
        EXPECT_EQ(canvas.dc.BkColor(), (nws::Colour{9, 9, 9, 255})) << "restored";
        // A selected row is highlighted whatever its parity. Row -1 passes -1 % 2, which is -1 in
        // C++, and must get the even rows' colour.
        EXPECT_EQ(canvas.At(5, 5), c.colour) << c.row << (c.selected ? " selected" : "");
        // Plain fills the right column and bottom row; alternating leaves them (its seams).
        uint32_t edge = c.back == &plain ? c.colour : kMagenta;
        EXPECT_EQ(canvas.At(11, 5), edge);
        EXPECT_EQ(canvas.At(5, 11), edge);
        EXPECT_EQ(canvas.At(12, 5), kMagenta);
    }
    uGridDrawBack_Auto none(nullptr, nullptr, false, 0, false);
    // Without a canvas and a background, construction and destruction must still work, and Draw
    // reports -1.
    EXPECT_EQ(none.Draw(yRect(0, 0, 1, 1)), -1);
}

TEST(uGridDrawBackTest, FocusRectangleIsDottedAndStartsTwoPixelsIn) {
    uGridDrawBack_Plain plain;
    Canvas canvas(60, 40);
    EXPECT_EQ(plain.DrawFocus(&canvas.os, yRect(10, 10, 40, 30)), 0);
    constexpr uint32_t kBlack = 0xFF000000u;
    EXPECT_EQ(canvas.At(10, 10), kMagenta);
    EXPECT_EQ(canvas.At(11, 10), kMagenta);
    // The inset applies to x only: dots start at x = 12, while the top and bottom lines stay on
    // the rectangle's own rows, 10 and 30. The probed dots have an even x + y, the gap at (13,10)
    // an odd one, and the inside stays unpainted.
    EXPECT_EQ(canvas.At(12, 10), kBlack);
    EXPECT_EQ(canvas.At(13, 10), kMagenta);
    EXPECT_EQ(canvas.At(14, 30), kBlack);
    EXPECT_EQ(canvas.At(12, 14), kBlack);
    EXPECT_EQ(canvas.At(20, 20), kMagenta);
    uOSData none;
    EXPECT_EQ(plain.DrawFocus(&none, yRect(0, 0, 5, 5)), -1);
}

TEST(uGridDrawBackTest, DebugColourIndexSwitchesTheStateColour) {
    uGridDrawBack_Plain plain;
    struct Case {
        long index;
        uint32_t colour;
    } cases[] = {{1, kListA}, {2, kRed}, {3, kHighlight}, {7, kListB}};
    for (const Case& c : cases) {
        Canvas canvas(4, 4);
        // The steps uGridDrawBack_Auto wraps are made by hand here, so that the index can be
        // changed between setup and drawing. The same state goes through all four calls, and
        // RestoreCanvas has to come last.
        uGridCanvasState state = plain.SetupCanvas(&canvas.os, false, 0, false);
        plain.DEBUG_ChangeColorIDX(&canvas.os, state, c.index);
        plain.Draw(&canvas.os, state, yRect(0, 0, 3, 3));
        plain.RestoreCanvas(&canvas.os, state);
        // Index 7 gives kListB, the colour a plain unselected row has anyway.
        EXPECT_EQ(canvas.At(1, 1), c.colour) << c.index;
    }
}

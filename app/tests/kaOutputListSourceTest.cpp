// The outputs grid's source: cells of each column, the check box written back, one selected row,
// and the plug-in answers cached per output until the output or a preset changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PluginFolder.h"
#include "UrvoTestEnv.h"
#include "foFiles.h"
#include "foOutputAccessor.h"
#include "jigManager.h"
#include "kaExportPresetTable.h"
#include "kaOutputsGlass.h"
#include "uPatois.h"
#include "yRecord.h"

namespace {

// Falls back to the key when there is no default uPatois or no text, so the expected strings can
// be made whether or not a language is loaded.
std::string OutputsLocalised(const char* key) {
    uPatois* p = uPatois::Default();
    const char* t = p ? p->Lookup(key) : nullptr;
    return t ? t : key;
}

// The accessor writes into the record it is given, so the values remain after it goes out of
// scope. SetUp passes the record on to list_.
yRecord* ListOutput(const char* preset, const char* url, bool enabled) {
    auto* r = new yRecord("output");
    foOutputAccessor a(r);
    a.SetOutputType(fo_output_streaming);
    a.SetPresetName(preset);
    a.SetURL(url);
    a.SetOutputEnabled(enabled);
    return r;
}

}  // namespace

// Gives each test a plug-in folder with one writer, a preset table read from a file and a list of
// three outputs that the source works on directly.
class kaOutputListSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugins_.Copy("fo_c_writer.so");
        manager_ = std::make_unique<jigManager>();
        ASSERT_EQ(0, manager_->LoadFromPath(plugins_.Path().c_str()));
        // The add-ons come from manager_, so they are registered only once the plug-ins have
        // loaded.
        foFiles::LoadAddons(*manager_);
        // Two presets of the same format, so that a test can change an output's preset and still
        // get an answer from the same writer.
        dir_.WriteFile("p.xml",
                       "<preset_list version=\"1\"><preset name=\"W1\" type=\"encoder\"><movie format=\"Writer\">"
                       "<track type=\"1986618479\" fo_enabled=\"1\" /></movie></preset>"
                       "<preset name=\"W2\" type=\"encoder\"><movie format=\"Writer\">"
                       "<track type=\"1986618479\" fo_enabled=\"1\" /></movie></preset></preset_list>\n");
        ASSERT_EQ(0, table_.Parse(dir_.File("p.xml").c_str()));
        // One row for each situation: a preset in the table, a name the table does not hold, and
        // no preset name at all.
        list_.AddChild(ListOutput("W1", "rtsp.example/a", true));
        list_.AddChild(ListOutput("Gone", "rtsp.example/b", false));
        list_.AddChild(ListOutput("", "rtsp.example/c", true));
    }
    void TearDown() override {
        // Has to come before the reset, so that foFiles has let go of the add-ons while their
        // manager still exists.
        foFiles::LoadAddons(nullptr);
        manager_.reset();
    }
    // Moves the source's cursor as a side effect. "<no cell>" means the position was refused,
    // "<def>" that the cell gave no string, so the two failures stay distinct from an empty cell.
    std::string Cell(kaOutputListSource& s, long row, long column, uint32_t id) {
        if (s.Cursor_Set(row, column) != 0) return "<no cell>";
        return s.Cursor_GetString(id, "<def>");
    }

    TestHome home_;
    TestFolder dir_;
    PluginFolder plugins_;
    std::unique_ptr<jigManager> manager_;
    kaExportPresetTable table_;
    yRecord list_{"output_list"};
};

TEST_F(kaOutputListSourceTest, CellsOfEachColumn) {
    kaOutputListSource s(&list_, &table_);
    EXPECT_EQ(3, s.RowCount());
    EXPECT_EQ(4, s.ColCount());
    const std::string unknown = OutputsLocalised("p:unknown");
    struct Case {
        long row, column;
        uint32_t id;
        std::string text;
    } cases[] = {
        {0, 1, kaOutputColumnPreset, "W1"},
        {0, 2, kaOutputColumnBitRate, unknown},  // the writer gives 0
        {0, 3, kaOutputColumnDestination, "rtsp.example/a"},
        {1, 1, kaOutputColumnPreset, "Gone"},
        {1, 2, kaOutputColumnBitRate, unknown},
        {1, 3, kaOutputColumnDestination, ""},  // no format for the preset
        {2, 1, kaOutputColumnPreset, ""},
        {2, 2, kaOutputColumnBitRate, unknown},
        {0, 3, 0, "rtsp.example/a"},  // a column without its id: by position
        {3, 1, kaOutputColumnPreset, "<no cell>"},
        {-1, 1, kaOutputColumnPreset, "<no cell>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, Cell(s, c.row, c.column, c.id)) << c.row << "," << c.column;
    // The cursor's last move in the table was refused, and the number getter hands back the
    // fallback it was given, 7.
    EXPECT_EQ(7, s.Cursor_GetInt32(kaOutputColumnPreset, 7));
    EXPECT_FALSE(s.DragDropEnabled());
    yRecord menu;
    EXPECT_EQ(-1, s.Cursor_GetContextMenu(menu));
    yString tip;
    EXPECT_FALSE(s.TooltipForCell(0, tip));
}

TEST_F(kaOutputListSourceTest, BitRateTexts) {
    const std::string unknown = OutputsLocalised("p:unknown");
    struct Case {
        // The rate is cut down to whole thousands, not rounded: 1999 gives "1 k" and 999 gives "0
        // k". Zero and negative rates read as unknown, and so does any rate whose known flag is
        // false, even 1000000.
        long rate;
        bool known;
        std::string text;
    } cases[] = {{1999, true, "1 k"}, {1000, true, "1 k"}, {999, true, "0 k"}, {0, true, unknown},
                 {350000, true, "350 k"}, {1000000, false, unknown}, {-5, true, unknown}};
    for (const Case& c : cases) EXPECT_EQ(c.text, kaOutputListSource::BitRateText(c.rate, c.known)) << c.rate;
}

TEST_F(kaOutputListSourceTest, CheckBoxWritesTheOutputBack) {
    kaOutputListSource s(&list_, &table_);
    ASSERT_EQ(0, s.Cursor_Set(1, 0));
    EXPECT_FALSE(s.Cursor_GetCheckbox(kaOutputColumnEnabled, true));
    s.Cursor_SetCheckbox(kaOutputColumnEnabled, true);
    EXPECT_TRUE(foOutputAccessor(list_.Child(1)).OutputEnabled());
    // Row 5 lies outside the three rows, so the cursor is refused; the getter then returns its
    // fallback and the setter must leave the first output enabled.
    ASSERT_EQ(-1, s.Cursor_Set(5, 0));
    EXPECT_TRUE(s.Cursor_GetCheckbox(kaOutputColumnEnabled, true));
    s.Cursor_SetCheckbox(kaOutputColumnEnabled, false);  // no cell: nothing
    EXPECT_TRUE(foOutputAccessor(list_.Child(0)).OutputEnabled());
}

TEST_F(kaOutputListSourceTest, OneSelectedRowAndItsAccessor) {
    kaOutputListSource s(&list_, &table_);
    // Keeps no selection of its own: it is built on the source, and what it copies or stores
    // follows the row selected there.
    kaSelectedOutputAccessor selected(s);
    EXPECT_TRUE(selected.IsActive());
    yRecord out;
    yString preset;
    EXPECT_FALSE(selected.CopySelected(out, preset));
    selected.StoreSelected(out, "W2");  // nothing selected: nothing stored
    EXPECT_STREQ("W1", foOutputAccessor(list_.Child(0)).PresetName());
    s.Select_Row(0, true);
    s.Select_Row(7, true);  // beyond the rows: kept
    EXPECT_EQ(0, s.SelectedRow());
    ASSERT_TRUE(selected.CopySelected(out, preset));
    EXPECT_STREQ("W1", preset.CString());
    EXPECT_STREQ("rtsp.example/a", foOutputAccessor(&out).URL());
    // Holds just a URL and a child. Storing it replaces the whole output, so the enabled flag set
    // in SetUp is lost, while the preset name comes from StoreSelected's second argument.
    yRecord changed;
    foOutputAccessor(&changed).SetURL("rtsp.example/z");
    changed.AddChild(new yRecord("extra"));
    selected.StoreSelected(changed, "W2");
    foOutputAccessor stored(list_.Child(0));
    EXPECT_STREQ("W2", stored.PresetName());
    EXPECT_STREQ("rtsp.example/z", stored.URL());
    EXPECT_FALSE(stored.OutputEnabled()) << "the record replaced the output's variables";
    EXPECT_EQ(1u, list_.Child(0)->ChildCount());
    s.Select_Row(0, false);
    EXPECT_EQ(-1, s.SelectedRow());
    EXPECT_FALSE(s.Select_IsRow(-1));
}

// Painting the grid again asks no plug-in; a changed preset or a dropped cache asks again.
TEST_F(kaOutputListSourceTest, PluginAnswersAreCachedPerOutput) {
    kaOutputListSource s(&list_, &table_);
    // Reads the two columns that need a plug-in for each row. The column index stays at 2 because
    // the id decides which value is read.
    auto paint = [&] {
        for (long r = 0; r < s.RowCount(); ++r)
            for (uint32_t id : {kaOutputColumnBitRate, kaOutputColumnDestination}) Cell(s, r, 2, id);
    };
    paint();
    const long first = s.PluginQuestions();
    EXPECT_GT(first, 0);
    for (int i = 0; i < 10; ++i) paint();
    EXPECT_EQ(first, s.PluginQuestions());
    foOutputAccessor(list_.Child(0)).SetPresetName("W2");
    paint();
    // The new preset name makes one output's cached answers stale, and asking for them again costs
    // 2 questions; the other rows still come from the cache.
    EXPECT_EQ(first + 2, s.PluginQuestions());
    EXPECT_EQ("W2", Cell(s, 0, 1, kaOutputColumnPreset));
    s.DropCache();
    paint();
    // Dropping the cache repeats the full first round on top of what was counted: with first at 4,
    // say, the counter would go 4, 6, 10.
    EXPECT_EQ(first * 2 + 2, s.PluginQuestions());
    // An output's own destination change is seen after the drop the dialog makes on every edit.
    foOutputAccessor(list_.Child(0)).SetURL("rtsp.example/new");
    s.DropCache();
    EXPECT_EQ("rtsp.example/new", Cell(s, 0, 3, kaOutputColumnDestination));
}

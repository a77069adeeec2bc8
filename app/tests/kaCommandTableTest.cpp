// The command tables of the application and the windows' glasses against the description files the
// windows load: every command a menu item, key or button names has a row, every row said to be
// given by those files is named there, and a row given only by the program is named in none.
#include "kaCommandTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kaApp.h"
#include "kaDeviceSettingsGlass.h"
#include "kaDeviceSettingsHost.h"
#include "kaMediaGridGlass.h"
#include "kaOutputsGlass.h"
#include "kaPrefsGlass.h"
#include "kaPresetGlass.h"
#include "kaTransitionGlass.h"
#include "kawCameraGlass.h"
#include "kaseChromaKeyGlass.h"
#include "kaseFilterGlass.h"
#include "kaseMediaGlass.h"
#include "kaseMotionGlass.h"
#include "kasePositionGlass.h"
#include "kaseSceneGlass.h"
#include "kaseTextGlass.h"
#include "kaseTimeGlass.h"
#include "kaseWindowGlass.h"
#include "kamLayerGlass.h"
#include "kamWindowGlass.h"
#include "yRecord.h"
#include "yXML.h"

namespace {

struct Row {
    std::string name;
    kaCommandFrom from;
    bool Matches(const std::string& command) const {
        if (!name.empty() && name.back() == '*') return command.compare(0, name.size() - 1, name, 0, name.size() - 1) == 0;
        return command == name;
    }
};

struct Table {
    std::string glass;
    std::vector<Row> rows;
};

template <class G>
Table table_of(const char* glass) {
    Table t{glass, {}};
    for (const kaCommandRow<G>& r : G::Commands()) t.rows.push_back(Row{r.name, r.from});
    return t;
}

// A part of a description file (a menu bar, a key map, a window's views) and the glasses that
// answer the commands it names, besides the application.
struct Part {
    const char* file;
    const char* name;
    std::vector<std::string> glasses;
};

struct Named {
    std::string part, command;
};

constexpr char kDeviceSettingsHost[] = "kaDeviceSettingsHost";

class Descriptions {
public:
    // The file's tree, read once. A description the program makes in memory goes by the name of
    // its maker.
    yRecord* File(const std::string& file) {
        for (auto& f : files_)
            if (f.first == file) return f.second.get();
        auto root = std::make_unique<yRecord>("root");
        if (file == kDeviceSettingsHost) {
            EXPECT_EQ(0, yXML::ParseBuffer(yXML::kAttributes, root.get(), kaDeviceSettingsHost::Description(), -1));
        } else {
            const std::string path = std::string(CORVANE_RSRC_DIR) + "/" + file;
            EXPECT_EQ(0, yXML::ParseFile(yXML::kAttributes, root.get(), path.c_str())) << path;
        }
        files_.emplace_back(file, std::move(root));
        return files_.back().second.get();
    }

    // The element called name (depth first), null when none.
    static yRecord* Find(yRecord& r, const char* name) {
        const char* n = r.AsCString("name", nullptr);
        if (n && std::string(n) == name) return &r;
        for (unsigned long i = 0; i < r.ChildCount(); ++i)
            if (yRecord* found = Find(*r.Child(i), name)) return found;
        return nullptr;
    }

    // The commands named under r, through the views it refers to in the same file.
    void Commands(yRecord& file, yRecord& r, std::vector<std::string>& out, int depth = 0) {
        ASSERT_LT(depth, 32) << "references go round";
        if (const char* c = r.AsCString("command", nullptr); c && *c) out.push_back(c);
        if (const char* ref = r.AsCString("reference", nullptr); ref && *ref) {
            yRecord* target = Find(file, ref);
            EXPECT_NE(nullptr, target) << ref;
            if (target) Commands(file, *target, out, depth + 1);
        }
        for (unsigned long i = 0; i < r.ChildCount(); ++i) Commands(file, *r.Child(i), out, depth + 1);
    }

    std::vector<Named> Named_(const std::vector<Part>& parts) {
        std::vector<Named> named;
        for (const Part& p : parts) {
            yRecord* file = File(p.file);
            yRecord* part = file ? Find(*file, p.name) : nullptr;
            EXPECT_NE(nullptr, part) << p.file << ": " << p.name;
            if (!part) continue;
            std::vector<std::string> commands;
            Commands(*file, *part, commands);
            EXPECT_FALSE(commands.empty()) << p.name;
            for (const std::string& c : commands) named.push_back(Named{p.name, c});
        }
        return named;
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<yRecord>>> files_;
};

// The row of the table that takes command (the first that matches), null when none.
const Row* taking(const Table& t, const std::string& command) {
    for (const Row& r : t.rows)
        if (r.Matches(command)) return &r;
    return nullptr;
}

const Table* find_table(const std::vector<Table>& tables, const std::string& glass) {
    for (const Table& t : tables)
        if (t.glass == glass) return &t;
    return nullptr;
}

// What does not agree, one line each; empty when the tables and the files agree.
std::vector<std::string> disagreements(const std::vector<Part>& parts, const std::vector<Named>& named,
                                       const std::vector<Table>& tables) {
    std::vector<std::string> out;
    auto answers = [&](const Part& p, const std::string& glass) {
        return glass == "kaApp" || std::find(p.glasses.begin(), p.glasses.end(), glass) != p.glasses.end();
    };
    auto part_of = [&](const std::string& name) -> const Part& {
        for (const Part& p : parts)
            if (name == p.name) return p;
        return parts.front();
    };
    // Every command named has a row in a glass answering its part.
    for (const Named& n : named) {
        const Part& p = part_of(n.part);
        bool found = false;
        for (const Table& t : tables)
            if (answers(p, t.glass))
                found = found || taking(t, n.command);
        if (!found) out.push_back(n.part + ": " + n.command + " has no row");
    }
    // Every row given by the files is named in a part its glass answers; a row given by the
    // program is named in none.
    for (const Table& t : tables)
        for (const Row& r : t.rows) {
            bool listed = false;
            for (const Named& n : named) listed = listed || (answers(part_of(n.part), t.glass) && taking(t, n.command) == &r);
            if (r.from == kaCommandFrom::kDescription && !listed)
                out.push_back(t.glass + ": " + r.name + " is named by no menu item, key or button");
            if (r.from == kaCommandFrom::kProgram && listed)
                out.push_back(t.glass + ": " + r.name + " is named by a file but marked as the program's");
        }
    return out;
}

class kaCommandTableTest : public ::testing::Test {
protected:
    static std::vector<Part> Parts() {
        const std::vector<std::string> main = {"kamWindowGlass", "kamLayerGlass", "kaMediaGridGlass"};
        const std::vector<std::string> edit = {"kaseWindowGlass",    "kaseChromaKeyGlass", "kaseFilterGlass",
                                               "kaseMediaGlass",     "kaseMotionGlass",    "kasePositionGlass",
                                               "kaseSceneGlass",     "kaseTextGlass",      "kaseTimeGlass"};
        return {
            {"corvane.xml", "corvane_keys", {}},
            {"corvane.xml", "corvane_bar", main},
            {"corvane.xml", "main_keys", main},
            {"corvane.xml", "main_gui", main},
            {"corvane.xml", "edit_bar", edit},
            {"corvane.xml", "edit_keys", edit},
            {"corvane.xml", "edit_gui", edit},
            {"corvane.xml", "alias_camera_selector_gui", {"kawCameraGlass", "kaMediaGridGlass"}},
            {"corvane.xml", "alias_media_selector_gui", {"kawCameraGlass", "kaMediaGridGlass"}},
            {"corvane.xml", "h_transition_view", {"kaTransitionGlass"}},
            {"export_gui.xml", "export_keys", {"kaOutputsGlass", "kaPresetGlass"}},
            {"export_gui.xml", "output_gui", {"kaOutputsGlass"}},
            {"export_gui.xml", "encoder_details_gui", {"kaPresetGlass"}},
            {"prefs_gui.xml", "prefs_keys", {"kaPrefsGlass"}},
            {"prefs_gui.xml", "prefs", {"kaPrefsGlass"}},
            {kDeviceSettingsHost, "gui_device_settings", {"kaDeviceSettingsGlass"}},
        };
    }
    static std::vector<Table> Tables() {
        return {table_of<kaApp>("kaApp"),
                table_of<kamWindowGlass>("kamWindowGlass"),
                table_of<kamLayerGlass>("kamLayerGlass"),
                table_of<kaMediaGridGlass>("kaMediaGridGlass"),
                table_of<kaseWindowGlass>("kaseWindowGlass"),
                table_of<kaseChromaKeyGlass>("kaseChromaKeyGlass"),
                table_of<kaseFilterGlass>("kaseFilterGlass"),
                table_of<kaseMediaGlass>("kaseMediaGlass"),
                table_of<kaseMotionGlass>("kaseMotionGlass"),
                table_of<kasePositionGlass>("kasePositionGlass"),
                table_of<kaseSceneGlass>("kaseSceneGlass"),
                table_of<kaseTextGlass>("kaseTextGlass"),
                table_of<kaseTimeGlass>("kaseTimeGlass"),
                table_of<kaTransitionGlass>("kaTransitionGlass"),
                table_of<kawCameraGlass>("kawCameraGlass"),
                table_of<kaPresetGlass>("kaPresetGlass"),
                table_of<kaOutputsGlass>("kaOutputsGlass"),
                table_of<kaPrefsGlass>("kaPrefsGlass"),
                table_of<kaDeviceSettingsGlass>("kaDeviceSettingsGlass")};
    }
    Descriptions files_;
};

TEST_F(kaCommandTableTest, TheFilesAndTheTablesAgree) {
    const std::vector<Part> parts = Parts();
    const std::vector<Named> named = files_.Named_(parts);
    for (const std::string& d : disagreements(parts, named, Tables())) ADD_FAILURE() << d;
}

TEST_F(kaCommandTableTest, EachRowIsOnce) {
    for (const Table& t : Tables())
        for (size_t i = 0; i < t.rows.size(); ++i)
            for (size_t j = 0; j < i; ++j) EXPECT_NE(t.rows[i].name, t.rows[j].name) << t.glass;
}

// A command taken from one side only is found: a menu item or key gone from the files, a row gone
// from a table.
TEST_F(kaCommandTableTest, OneSidedRemovalsAreFound) {
    const std::vector<Part> parts = Parts();
    const std::vector<Named> named = files_.Named_(parts);
    const struct {
        const char* what;
        const char* glass;     // a row of it dropped, or null
        const char* command;   // that row, or the command dropped from every part
        const char* expected;
    } cases[] = {
        {"a main window menu item", nullptr, "cmd_toggle_stats", "kamWindowGlass: cmd_toggle_stats is named by no"},
        {"an application menu item", nullptr, "cmd_about_box", "kaApp: cmd_about_box is named by no"},
        {"an editor key and item", nullptr, "cmd_redo", "kaseWindowGlass: cmd_redo is named by no"},
        {"a layer key", nullptr, "cmd_go_fore_layer", "kamLayerGlass: cmd_go_fore_layer is named by no"},
        {"a main window row", "kamWindowGlass", "cmd_save_as", "corvane_bar: cmd_save_as has no row"},
        {"an application row", "kaApp", "cmd_new", "corvane_bar: cmd_new has no row"},
        {"a panel row", "kaseTimeGlass", "cmd_transport_ffwd", "edit_gui: cmd_transport_ffwd has no row"},
        {"a prefix row", "kamWindowGlass", "cmd_main_go_*", "corvane_bar: cmd_main_go_slowest has no row"},
        {"a preferences check box", nullptr, "cmd_pref_enable_matte", "kaPrefsGlass: cmd_pref_enable_matte is named by no"},
        {"an output window button", nullptr, "cmd_output_remove", "kaOutputsGlass: cmd_output_remove is named by no"},
        {"an output window row", "kaOutputsGlass", "cmd_output_add", "output_gui: cmd_output_add has no row"},
        {"a preferences popup's items", "kaPrefsGlass", "cmd_device_size_*", "prefs: cmd_device_size_low has no row"},
        {"a device settings button", nullptr, "cmd_ds_defaults", "kaDeviceSettingsGlass: cmd_ds_defaults is named by no"},
        {"a device settings row", "kaDeviceSettingsGlass", "cmd_ds_close", "gui_device_settings: cmd_ds_close has no row"},
    };
    for (const auto& c : cases) {
        std::vector<Named> files = named;
        std::vector<Table> tables = Tables();
        if (c.glass) {
            auto& rows = const_cast<Table*>(find_table(tables, c.glass))->rows;
            const size_t before = rows.size();
            rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const Row& r) { return r.name == c.command; }),
                       rows.end());
            ASSERT_EQ(before - 1, rows.size()) << c.what;
        } else {
            const size_t before = files.size();
            files.erase(std::remove_if(files.begin(), files.end(), [&](const Named& n) { return n.command == c.command; }),
                        files.end());
            ASSERT_LT(files.size(), before) << c.what;
        }
        const std::vector<std::string> found = disagreements(parts, files, tables);
        const bool named_it = std::any_of(found.begin(), found.end(),
                                          [&](const std::string& d) { return d.rfind(c.expected, 0) == 0; });
        EXPECT_TRUE(named_it) << c.what;
    }
}

}  // namespace

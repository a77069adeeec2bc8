/*
 * Checks the table of export presets from file to menu to output. Small XML texts are built by
 * helpers, written to temporary folders and read by Parse, or by Load, which also looks after the
 * user's own copy and merges newer shipped presets. Menus, bit rates and session descriptions
 * depend on which format plug-ins foFiles currently holds, so tests that need formats load
 * plug-ins before they build a menu. Some tests read the real shipped presets file and the real
 * plug-ins, and one runs the presets menu tool as a separate process.
 */
#include "kaExportPresetTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PluginFolder.h"
#include "TestEvents.h"
#include "UrvoTestEnv.h"
#include "foFiles.h"
#include "foMediaRecord.h"
#include "foMovie.h"
#include "foOutputAccessor.h"
#include "jigManager.h"
#include "uResources.h"
#include "yFSPath.h"
#include "yRecord.h"
#include "yXML.h"

namespace {

// A track's type attribute holds its four-character code as a decimal number: 'vido' is
// 0x7669646F, which is 1986618479.
constexpr const char* kVideo = "1986618479";  // 'vido'
constexpr const char* kAudio = "1635083375";  // 'audo'

// extra is appended right after a closing quote, so it has to begin with a space.
std::string Track(const char* type, const char* extra = "") {
    return std::string("<track type=\"") + type + "\" fo_enabled=\"1\"" + extra + " />";
}

// One preset; format "" leaves the settings without "format", nullptr leaves the preset without settings.
std::string Preset(const std::string& name, const char* format, int merge_version = 1, const std::string& extra = "",
                   const std::string& tracks = Track(kVideo) + Track(kAudio)) {
    // An empty name leaves the attribute out altogether, which is how the nameless merge case is
    // made. As with Track, extra needs its own leading space.
    std::string xml = "<preset";
    if (!name.empty()) xml += " name=\"" + name + "\"";
    xml += " type=\"encoder\" merge_version=\"" + std::to_string(merge_version) + "\"" + extra + ">";
    if (format) xml += std::string("<movie") + (*format ? std::string(" format=\"") + format + "\"" : "") + ">" +
                       tracks + "</movie>";
    return xml + "</preset>";
}

// Version 0 writes a list without a version attribute, for user files that never had one.
std::string List(int version, const std::vector<std::string>& presets) {
    std::string xml = version ? "<preset_list version=\"" + std::to_string(version) + "\">" : "<preset_list>";
    for (const std::string& p : presets) xml += p;
    return xml + "</preset_list>\n";
}

std::vector<std::string> Names(kaExportPresetTable& table) {
    std::vector<std::string> names;
    // The root and its children are pointers into the table, so the read lock is held for the
    // whole walk. A nameless preset shows up as "-".
    yAutoCriticalRead hold(&table.Lock());
    const yRecord* root = table.GetRecord(table.RootID());
    for (unsigned long i = 0; i < root->ChildCount(); ++i) names.push_back(root->Child(i)->AsCString("name", "-"));
    return names;
}

struct Item {
    std::string title, command;
    int index;
    // Lets EXPECT_EQ compare whole menus; PrintTo is found by argument lookup and makes a mismatch
    // readable.
    bool operator==(const Item&) const = default;
};
void PrintTo(const Item& i, std::ostream* os) { *os << i.index << " " << i.title << " -> " << i.command; }

// Flattens the menu record into plain items. The default index -1 can't equal an expected one, so
// an item without an index fails the comparison.
std::vector<Item> Menu(kaExportPresetTable& table, bool show_formats) {
    yRecord menu;
    table.BuildPresetMenu(menu, show_formats);
    std::vector<Item> items;
    for (unsigned long i = 0; i < menu.ChildCount(); ++i) {
        const yRecord* item = menu.Child(i);
        items.push_back({item->AsCString('titl', ""), item->AsCString('cmd.', ""), item->AsInt32("idx", -1)});
    }
    return items;
}

}  // namespace

// A temporary home, a resource folder and a plug-in folder of the media model's test plug-ins:
// "Writer" (id 20) and "Recorder" (id 40) write video and audio, "Reader" writes nothing, "Zero"
// has format id 0.
class kaExportPresetTableTest : public ::testing::Test {
protected:
    void SetUp() override { resources_.SetBasePaths(rsrc_.Path().c_str(), plugins_.Path().c_str()); }
    // The formats are process-wide state. They are dropped first, while the manager that loaded
    // their plug-ins still exists, and the next test then starts without formats.
    void TearDown() override {
        foFiles::LoadAddons(nullptr);
        manager_.reset();
    }
    void LoadPlugins(const std::vector<std::string>& names = {"fo_b_reader.so", "fo_c_writer.so", "fo_e_zero.so",
                                                              "fo_f_recorder.so"}) {
        // The libraries must be in the folder before LoadFromPath looks there. An ASSERT that
        // fails in this helper ends the helper, not the test that called it.
        for (const std::string& name : names) plugins_.Copy(name);
        manager_ = std::make_unique<jigManager>();
        ASSERT_EQ(0, manager_->LoadFromPath(plugins_.Path().c_str()));
        foFiles::LoadAddons(*manager_);
    }
    // The format plug-ins of the tree; false when the "QuickTime" one is not among them, else its
    // format id in quicktime_id.
    bool LoadTreePlugins(uint32_t& quicktime_id) {
        manager_ = std::make_unique<jigManager>();
        // The result of loading isn't checked here; whether the format can be found afterwards
        // decides if the caller runs or skips.
        manager_->LoadFromPath(CORVANE_PLUGIN_DIR);
        foFiles::LoadAddons(*manager_);
        return foFiles::GetFormatID("QuickTime", &quicktime_id) == 0;
    }
    std::string UserPath() {
        yFSPath folder;
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns a string.
        EXPECT_EQ(0, uResources::GetDataDirectory(folder, kDomainUser));
        return std::string(folder.CString()) + "/" + kaExportPresetTable::kUserFileName;
    }
    void WriteUser(const std::string& bytes) {
        // A new home has no data folder yet, and fopen would not create one. Binary mode and an
        // explicit size keep the bytes exact, so an empty string makes an empty file.
        std::filesystem::create_directories(std::filesystem::path(UserPath()).parent_path());
        FILE* f = fopen(UserPath().c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    // Parses text as a presets file of the test folder.
    long ParseText(kaExportPresetTable& table, const std::string& text, const char* file = "presets.xml") {
        // Goes straight to Parse, so neither the user's copy nor the shipped file takes part.
        rsrc_.WriteFile(file, text);
        return table.Parse(rsrc_.File(file).c_str());
    }

    // Members are destroyed in reverse order, so the manager would go before the folder that holds
    // its libraries even if TearDown had not reset it.
    TestHome home_;
    TestFolder rsrc_;
    PluginFolder plugins_;
    uResources resources_;
    std::unique_ptr<jigManager> manager_;
};

TEST_F(kaExportPresetTableTest, LoadCopiesTheShippedPresetsForANewUser) {
    std::string shipped = List(1, {Preset("A", "Writer"), Preset("B", "Recorder")});
    rsrc_.WriteFile("encoder_presets.xml", shipped);
    kaExportPresetTable table;
    ASSERT_EQ(0, table.Load(resources_));
    // Comparing bytes shows that the user file is a plain copy of the shipped one and not a
    // rewritten form of it.
    EXPECT_EQ(shipped, ReadWholeFile(UserPath()));
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), Names(table));
    EXPECT_EQ(1, table.Version());

    ASSERT_EQ(0, table.AddPreset("C", nullptr, nullptr));
    ASSERT_EQ(0, table.Save());
    // A second table reads what Save wrote. Both files have version 1, so nothing is merged and C
    // can only have come from the user file.
    kaExportPresetTable again;
    ASSERT_EQ(0, again.Load(resources_));
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), Names(again));
}

TEST_F(kaExportPresetTableTest, WithoutShippedPresetsANewUserGetsAnError) {
    kaExportPresetTable table;
    // Load needs either a user file or a shipped one. With neither it fails and leaves no empty
    // user file behind.
    EXPECT_NE(0, table.Load(resources_));
    EXPECT_FALSE(std::filesystem::exists(UserPath()));
}

TEST_F(kaExportPresetTableTest, DamagedOversizeAndOverfullUserFilesAreKeptAsideAndReplaced) {
    std::string shipped = List(1, {Preset("Shipped", "Writer")});
    rsrc_.WriteFile("encoder_presets.xml", shipped);
    std::vector<std::string> thousand, thousand_one;
    // The first 1000 presets go into one list and the last, P1000, into the other. Putting the
    // thousand in front of it gives 1001 presets, one over the limit.
    for (int i = 0; i < 1001; ++i) (i < 1000 ? thousand : thousand_one).push_back(Preset("P" + std::to_string(i), "Writer"));
    thousand_one.insert(thousand_one.begin(), thousand.begin(), thousand.end());
    // One character over the longest accepted name; the 255 used further down is exactly at the
    // limit.
    std::string long_name(256, 'n');
    // The oversize case carries a note of 1 << 20 characters, so with its markup the file is a
    // little over 1 MiB. Its preset is otherwise ordinary, which leaves the size as the reason for
    // refusing it.
    struct Case {
        const char* name;
        std::string bytes;
        bool damaged;
    } cases[] = {
        {"not_xml", "<preset_list version=\"1\"><preset name=\"Mine\"", true},
        {"empty", "", true},
        {"other_root", "<presets version=\"1\" />", true},
        {"oversize", List(1, {Preset("Mine", "Writer", 1, " note=\"" + std::string(1 << 20, 'x') + "\"")}), true},
        {"overfull", List(1, thousand_one), true},
        {"long_name", List(1, {Preset(long_name, "Writer")}), true},
        {"at_the_limits", List(1, {Preset(std::string(255, 'n'), "Writer")}), false},
        {"thousand", List(1, thousand), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what an earlier case set aside, so that the checks below see this case's file.
        std::filesystem::remove(UserPath() + ".damaged");
        WriteUser(c.bytes);
        kaExportPresetTable table;
        ASSERT_EQ(0, table.Load(resources_));
        // Nothing of the user's is lost: the refused bytes survive under the .damaged name, the
        // user file becomes the shipped one, and the table holds the shipped preset without any of
        // the refused ones.
        if (c.damaged) {
            EXPECT_EQ(c.bytes, ReadWholeFile(UserPath() + ".damaged"));
            EXPECT_EQ(shipped, ReadWholeFile(UserPath()));
            EXPECT_EQ((std::vector<std::string>{"Shipped"}), Names(table));
        } else {
            // An accepted file is not rewritten. Both lists have version 1, so the shipped preset
            // is not merged in and the count stays at 1 or 1000, not one more.
            EXPECT_FALSE(std::filesystem::exists(UserPath() + ".damaged"));
            EXPECT_EQ(c.bytes, ReadWholeFile(UserPath()));
            EXPECT_EQ(c.bytes == List(1, thousand) ? 1000ul : 1ul, table.PresetCount());
        }
    }
}

TEST_F(kaExportPresetTableTest, MergeAddsOnlyShippedPresetsNewerThanTheUsersVersion) {
    // A shipped preset is added when its merge_version is above the user's version and no usable
    // preset has its name. With user version 2, B at 2 stays out and C at 3 comes in. The
    // resulting version is the higher of the two, so an older shipped file leaves 3 at 3. A user
    // preset without a format does not hold its name, and A then appears twice.
    struct Case {
        const char* name;
        std::string user, shipped;
        std::vector<std::string> expect;
        long version;
    } cases[] = {
        {"same_version_adds_nothing", List(1, {Preset("A", "Writer")}),
         List(1, {Preset("A", "Writer"), Preset("B", "Writer", 1)}), {"A"}, 1},
        {"merge_version_0_never", List(1, {Preset("A", "Writer")}), List(2, {Preset("B", "Writer", 0)}), {"A"}, 2},
        {"renamed_preset_comes_back", List(1, {Preset("A mine", "Writer")}), List(2, {Preset("A", "Writer", 2)}),
         {"A mine", "A"}, 2},
        {"older_presets_stay_out", List(2, {Preset("A", "Writer")}),
         List(3, {Preset("B", "Writer", 2), Preset("C", "Writer", 3)}), {"A", "C"}, 3},
        {"present_name_not_doubled", List(1, {Preset("A", "Writer")}), List(2, {Preset("A", "Recorder", 2)}), {"A"}, 2},
        {"nameless_not_merged", List(1, {Preset("A", "Writer")}), List(2, {Preset("", "Writer", 2)}), {"A"}, 2},
        {"older_shipped_file", List(3, {Preset("A", "Writer")}), List(2, {Preset("B", "Writer", 2)}), {"A"}, 3},
        {"user_without_version", List(0, {Preset("A", "Writer")}), List(2, {Preset("B", "Writer", 2)}), {"A", "B"}, 2},
        {"inert_user_preset_does_not_block", List(1, {Preset("A", "")}), List(2, {Preset("A", "Writer", 2)}),
         {"A", "A"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kaExportPresetTable table;
        ASSERT_EQ(0, ParseText(table, c.user, "user.xml"));
        rsrc_.WriteFile("shipped.xml", c.shipped);
        ASSERT_EQ(0, table.Merge(rsrc_.File("shipped.xml").c_str()));
        EXPECT_EQ(c.expect, Names(table));
        EXPECT_EQ(c.version, table.Version());
        yAutoCriticalRead hold(&table.Lock());
        // The merged version must also be in the root record. The user file without a version
        // starts with no such attribute and has to end with 2.
        if (c.version > 1) {
            EXPECT_EQ(c.version, table.GetRecord(table.RootID())->AsInt32("version", 0));
        }
    }
    kaExportPresetTable table;
    EXPECT_EQ(-1, table.Merge(rsrc_.File("missing.xml").c_str()));
}

// A user's copy of the first shipped file gets the broadcast presets of the second, and only them.
TEST_F(kaExportPresetTableTest, UserCopyOfVersionOneGetsTheBroadcastPresets) {
    kaExportPresetTable table;
    // The user's list has none of the first file's presets. They must not return, since their
    // merge_version of 1 is not above the user's 1, while the two broadcast presets have 2.
    ASSERT_EQ(0, ParseText(table, List(1, {Preset("Mine", "QuickTime")}), "user.xml"));
    ASSERT_EQ(0, table.Merge((std::string(CORVANE_RSRC_DIR) + "/encoder_presets.xml").c_str()));
    EXPECT_EQ((std::vector<std::string>{"Mine", "QuickTime Broadcast 640x360", "QuickTime Broadcast 1280x720"}),
              Names(table));
    EXPECT_EQ(2, table.Version());
    foMediaRecord video(kfoVideo);
    // Reading the size and quality shows that the settings were merged along with the name.
    ASSERT_TRUE(table.FindMediaOfType("QuickTime Broadcast 640x360", kfoVideo, video));
    EXPECT_EQ(640, video.Width());
    EXPECT_EQ(fo_quality_low, video.Quality());
}

TEST_F(kaExportPresetTableTest, PresetsOfOtherSystemsAreDropped) {
    LoadPlugins();
    rsrc_.WriteFile("encoder_presets.xml",
                    List(1, {Preset("Linux", "Writer", 1, " only_for_os=\"linux\""),
                             Preset("Windows", "Writer", 1, " only_for_os=\"win\""), Preset("Any", "Writer"),
                             Preset("Mac", "Writer", 1, " only_for_os=\"mac\"")}));
    kaExportPresetTable table;
    ASSERT_EQ(0, table.Load(resources_));
    // Menu indexes count what is left: "Any" is third in the file but gets 1, because the Windows
    // preset before it is gone.
    EXPECT_EQ((std::vector<Item>{{"Linux", "Linux", 0}, {"Any", "Any", 1}}), Menu(table, true));
    EXPECT_EQ((std::vector<std::string>{"Linux", "Any"}), Names(table));
    ASSERT_EQ(0, table.Save());
    // A dropped preset is absent from the table, so saving also takes it out of the user file. The
    // support mark, in contrast, is saved as an attribute.
    std::string saved = ReadWholeFile(UserPath());
    EXPECT_EQ(std::string::npos, saved.find("Windows"));
    EXPECT_NE(std::string::npos, saved.find("preset_supported=\"1\"")) << saved;
}

TEST_F(kaExportPresetTableTest, MenuTitlesCarryTheFormatOnlyWithTwoFormats) {
    LoadPlugins();
    // The test writer handles video and audio. One track it can't write is enough to make the
    // whole preset unsupported, even with a good video track beside it.
    const std::string text_track = Track(kVideo) + Track("1952807028");  // 'text'
    // Seven of the ten presets must stay out of the menu, each for its own reason: a format that
    // writes nothing, a format id of 0, an unknown format, no format, no settings, a text track,
    // or a type other than encoder.
    kaExportPresetTable two;
    ASSERT_EQ(0, ParseText(two, List(1, {Preset("Reads", "Reader"), Preset("Zero", "Zero"), Preset("Nobody", "Unknown"),
                                           Preset("W1", "Writer"), Preset("Inert", ""), Preset("Bare", nullptr),
                                           Preset("Text", "Writer", 1, "", text_track),
                                           "<preset name=\"Decoder\" type=\"decoder\"><movie format=\"Writer\" /></preset>",
                                           Preset("R1", "Recorder"), Preset("W2", "Writer")})));
    // W1, R1 and W2 stand at positions 3, 8 and 9 of the list but are numbered 0, 1 and 2. The
    // command stays the bare preset name, because the table looks presets up by it; only the title
    // carries the format.
    EXPECT_EQ((std::vector<Item>{{"W1 (Writer)", "W1", 0}, {"R1 (Recorder)", "R1", 1}, {"W2 (Writer)", "W2", 2}}),
              Menu(two, true));
    EXPECT_EQ((std::vector<Item>{{"W1", "W1", 0}, {"R1", "R1", 1}, {"W2", "W2", 2}}), Menu(two, false));
    // Counts distinct formats, not presets: W1 and W2 share one.
    EXPECT_EQ(2, two.SupportedFormatCount());
    {
        yAutoCriticalRead hold(&two.Lock());
        const yRecord* root = two.GetRecord(two.RootID());
        for (unsigned long i = 0; i < root->ChildCount(); ++i) {
            std::string name = root->Child(i)->AsCString("name", "");
            // The marks of these three are not examined; the others must carry a mark that agrees
            // with the menu.
            if (name == "Inert" || name == "Bare" || name == "Decoder") continue;
            bool supported = name == "W1" || name == "W2" || name == "R1";
            EXPECT_EQ(supported, root->Child(i)->AsBool('kBPs', false)) << name;
        }
    }

    kaExportPresetTable one;
    ASSERT_EQ(0, ParseText(one, List(1, {Preset("W1", "Writer"), Preset("Reads", "Reader"), Preset("W2", "Writer")})));
    // The reader's preset is unsupported and its format does not count. One format is left, so the
    // titles stay bare although formats were asked for.
    EXPECT_EQ((std::vector<Item>{{"W1", "W1", 0}, {"W2", "W2", 1}}), Menu(one, true));
    EXPECT_EQ(1, one.SupportedFormatCount());
}

TEST_F(kaExportPresetTableTest, FirstSupportedPresetSkipsUnsupportedOnes) {
    LoadPlugins();
    kaExportPresetTable table;
    ASSERT_EQ(0, ParseText(table, List(1, {Preset("Reads", "Reader"), Preset("Inert", ""), Preset("R1", "Recorder")})));
    // A known starting value shows whether the call wrote the name: it must on success, and must
    // not when no preset is supported.
    yString name("unchanged");
    ASSERT_EQ(0, table.FirstSupportedPreset(name));
    EXPECT_STREQ("R1", name.CString());

    kaExportPresetTable none;
    ASSERT_EQ(0, ParseText(none, List(1, {Preset("Reads", "Reader"), Preset("Inert", "")})));
    name = "unchanged";
    EXPECT_EQ(-1, none.FirstSupportedPreset(name));
    EXPECT_STREQ("unchanged", name.CString());
}

TEST_F(kaExportPresetTableTest, SupportIsMarkedOnceAndAgainAfterChanges) {
    LoadPlugins({"fo_c_writer.so"});
    kaExportPresetTable table;
    ASSERT_EQ(0, ParseText(table, List(1, {Preset("W1", "Writer")})));
    EXPECT_EQ(1u, Menu(table, false).size());
    foFiles::LoadAddons(nullptr);  // the format goes away: menus built now keep the marks
    EXPECT_EQ(1u, Menu(table, false).size());
    yString name;
    EXPECT_EQ(0, table.FirstSupportedPreset(name));

    yRecord settings;
    ASSERT_EQ(0, table.GetPresetSettings("W1", settings));
    ASSERT_EQ(0, table.AddPreset("W2", &settings, nullptr));  // a change: marked again
    // Adding W2 outdates the marks of the whole table, not just its own. With no format loaded, W1
    // loses its support too and the menu is empty.
    EXPECT_TRUE(Menu(table, false).empty());
    foFiles::LoadAddons(*manager_);
    // Changing settings also has the marks made anew. The writer is back by now, so W1 and W2 are
    // both supported.
    ASSERT_EQ(0, table.SetPresetSettings("W2", settings));
    EXPECT_EQ(2u, Menu(table, false).size());
}

TEST_F(kaExportPresetTableTest, AddAndRemoveTellObserversThroughTheRoot) {
    kaExportPresetTable table;
    ASSERT_EQ(0, ParseText(table, List(1, {Preset("A", "Writer"), Preset("B", "Writer")})));
    yRecord settings("movie");
    settings.SetCString("format", "Writer");
    // A value that is no valid position here, so the check proves that the call wrote the index:
    // 2, behind A and B.
    unsigned long index = 99;
    ASSERT_EQ(0, table.AddPreset("C", &settings, &index));
    EXPECT_EQ(2ul, index);
    long added = 0;
    {
        yAutoCriticalRead hold(&table.Lock());
        // PresetByName returns a pointer into the table, usable while the lock is held. The id is
        // kept because it remains usable afterwards.
        yRecord* c = table.PresetByName("C");
        ASSERT_NE(nullptr, c);
        added = c->RecordID();
        // The root stores the id of the preset last added under 'hPr+', so code watching the root
        // can tell which child is new.
        EXPECT_EQ(added, table.GetRecord(table.RootID())->AsInt32('hPr+', 0));
        EXPECT_STREQ("encoder", c->AsCString("type"));
    }
    long removed = 0;
    {
        yAutoCriticalRead hold(&table.Lock());
        // The id has to be read before the removal; afterwards the record can no longer be found.
        removed = table.PresetByName("A")->RecordID();
    }
    ASSERT_EQ(0, table.RemovePreset("A"));
    EXPECT_EQ(-1, table.RemovePreset("A"));
    EXPECT_EQ(-1, table.RemovePreset(nullptr));
    {
        yAutoCriticalRead hold(&table.Lock());
        // The root names the removed preset by id under 'hPr-'. GetRecord gives null for that id,
        // so an observer can match the id but can't read the preset any more.
        EXPECT_EQ(removed, table.GetRecord(table.RootID())->AsInt32('hPr-', 0));
        EXPECT_EQ(nullptr, table.GetRecord(removed));
    }
    EXPECT_EQ((std::vector<std::string>{"B", "C"}), Names(table));

    EXPECT_EQ(-1, table.AddPreset(nullptr, &settings, nullptr));
    EXPECT_EQ(-1, table.AddPreset(std::string(256, 'n').c_str(), &settings, nullptr));
    // Exactly 255 characters are accepted. The loop below adds the same name repeatedly, so
    // duplicate names are allowed and it is the count that stops it: once kMaxPresets is reached,
    // the next call fails.
    EXPECT_EQ(0, table.AddPreset(std::string(255, 'n').c_str(), &settings, nullptr));
    while (table.PresetCount() < kaExportPresetTable::kMaxPresets) ASSERT_EQ(0, table.AddPreset("more", nullptr, nullptr));
    EXPECT_EQ(-1, table.AddPreset("one too many", nullptr, nullptr));
}

TEST_F(kaExportPresetTableTest, SettingsAreReadAndWrittenByPresetName) {
    LoadPlugins({"fo_c_writer.so"});
    kaExportPresetTable table;
    ASSERT_EQ(0, ParseText(table, List(1, {Preset("Inert", ""),
                                           Preset("W1", "Writer", 1, "",
                                                  Track(kVideo, " fo_width=\"1280\" fo_height=\"720\"") +
                                                      Track(kAudio, " samplerate=\"48000\"")),
                                           Preset("Gone", "Unknown")})));
    yString format;
    ASSERT_EQ(0, table.FormatOfPreset("W1", format));
    EXPECT_STREQ("Writer", format.CString());
    // A preset without a format gives -1, and so does "w1", because names are compared with case.
    EXPECT_EQ(-1, table.FormatOfPreset("Inert", format));
    EXPECT_EQ(-1, table.FormatOfPreset("w1", format));

    foMediaRecord video, audio, other;
    ASSERT_TRUE(table.FindMediaOfType("W1", kfoVideo, video));
    EXPECT_EQ(1280, video.Width());
    ASSERT_TRUE(table.FindMediaOfType("W1", kfoAudio, audio));
    EXPECT_EQ(48000, audio.SampleRate());
    EXPECT_FALSE(table.FindMediaOfType("W1", 'text', other));
    EXPECT_FALSE(table.FindMediaOfType("Inert", kfoVideo, other));

    yRecord settings;
    ASSERT_EQ(0, table.GetPresetSettings("W1", settings));
    EXPECT_EQ(2ul, settings.ChildCount());
    // The file says fo_width and the record uses 'mwid' for the same value: Width() reads 1280
    // from the parsed text and 640 after this change has been set on the preset.
    settings.Child(0)->SetInt32('mwid', 640);
    ASSERT_EQ(0, table.SetPresetSettings("W1", settings));
    ASSERT_TRUE(table.FindMediaOfType("W1", kfoVideo, video));
    EXPECT_EQ(640, video.Width());
    // Settings can't be given to a preset that has no format, even when the new settings name one.
    EXPECT_EQ(-1, table.SetPresetSettings("Inert", settings));

    // Starts at a value no bit rate has, so the 0 below must have been written by the call. The
    // test writer gives no rate, and its summary is just the format name.
    long rate = -5;
    EXPECT_EQ(0, table.PresetBitRate("W1", &rate));
    EXPECT_EQ(0, rate);
    yString summary;
    EXPECT_EQ(0, table.DescribePreset("W1", summary));
    EXPECT_STREQ("Writer", summary.CString());
    // "Gone" exists, but no loaded plug-in knows its format; "Missing" is not in the table. Both
    // end in -1.
    EXPECT_EQ(-1, table.PresetBitRate("Gone", &rate));
    EXPECT_EQ(-1, table.DescribePreset("Missing", summary));
    yRecord out;
    foXIMovieFile* iface = table.PresetSettingsAndInterface("W1", out);
    ASSERT_NE(nullptr, iface);
    EXPECT_STREQ("Writer", out.AsCString("format"));
    // The caller owns the returned interface and has to release it, here before TearDown unloads
    // the plug-in behind it.
    iface->Release();
}

TEST_F(kaExportPresetTableTest, SessionDescriptionIsWrittenOnlyWhenTheFormatGivesOne) {
    LoadPlugins({"fo_c_writer.so"});
    kaExportPresetTable table;
    ASSERT_EQ(0, ParseText(table, List(1, {Preset("W1", "Writer")})));
    yRecord destination;
    // The accessor writes into the record it points at, so later changes through output reach
    // destination without passing it on again.
    foOutputAccessor output(&destination);
    output.SetOutputType(fo_output_streaming);
    output.SetURL("127.0.0.1");
    output.SetStreamingTransport(fo_transport_sdp_unicast);
    // The event log is shared by the test plug-ins. It is cleared right before the call so that
    // the count below covers this call alone.
    TestEvents().clear();
    std::string sdp = rsrc_.File("show.sdp");
    EXPECT_EQ(-1, table.WriteSessionDescription(sdp.c_str(), "W1", destination));
    // The test format offers no session description: no output is opened to learn that.
    EXPECT_EQ(0, CountEvent("openoutput fo_c_writer 2 127.0.0.1"));
    EXPECT_FALSE(std::filesystem::exists(sdp));
    EXPECT_EQ(-1, table.WriteSessionDescription(sdp.c_str(), "Missing", destination));
    EXPECT_FALSE(std::filesystem::exists(sdp));
    // An announced stream is never described here: nothing is opened (no server is asked).
    output.SetURL("rtsp://127.0.0.1/show");
    TestEvents().clear();
    // Transport 0, which is none of the described kinds, must be refused like the two announce
    // kinds. The casts give the list a single element type.
    for (int32_t transport : {int32_t(fo_transport_rtsp_announce), int32_t(fo_transport_rtsp_announce_2), 0}) {
        output.SetStreamingTransport(transport);
        EXPECT_EQ(-1, table.WriteSessionDescription(sdp.c_str(), "W1", destination));
    }
    EXPECT_EQ(0, CountEvent("openoutput fo_c_writer 2 rtsp://127.0.0.1/show"));
    EXPECT_FALSE(std::filesystem::exists(sdp));
}

// The shipped presets: every preset is an encoder preset whose format and media are ones the
// format plug-ins read, and the file is exactly what the record mapping writes.
TEST_F(kaExportPresetTableTest, ShippedPresetsAreValid) {
    std::string path = std::string(CORVANE_RSRC_DIR) + "/encoder_presets.xml";
    yRecord list;
    ASSERT_EQ(0, yXML::ParseFile(yXML::kAttributes, &list, path.c_str()));
    EXPECT_STREQ("preset_list", list.XMLTag());
    EXPECT_EQ(2, list.AsInt32("version", 0));

    std::string written = rsrc_.File("written.xml");
    // Parsing and writing must give back the same bytes, so an edit of the shipped file with other
    // indenting or spacing fails here.
    ASSERT_EQ(0, yXML::WriteFile(yXML::kAttributes | yXML::kIndent, &list, written.c_str(), "\n", 0));
    EXPECT_EQ(ReadWholeFile(path), ReadWholeFile(written));

    // Windows Media 1's audio catalogue: rate, channels, bits per second.
    const std::set<std::tuple<int, int, int>> wma = {
        {44100, 2, 96024}, {44100, 2, 32000}, {44100, 2, 48000}, {44100, 2, 64000}, {44100, 2, 80000},
        {44100, 2, 128000}, {44100, 2, 160000}, {44100, 2, 192000}, {48000, 2, 64000}, {48000, 2, 96000},
        {48000, 2, 128000}, {48000, 2, 192000}, {44100, 1, 32000}, {44100, 1, 48000}, {32000, 2, 32000},
        {32000, 2, 48000}, {32000, 1, 32000}, {22050, 2, 32000}, {22050, 2, 48000}, {22050, 1, 32000}};
    const std::set<std::string> wmv = {"Windows Media Video 8", "Windows Media Video 7"};
    std::set<std::pair<int, int>> qt_sizes;
    std::set<std::string> names;
    int wm_presets = 0;
    // Sizes must be even as well as positive: 854 passes, 853 would not.
    auto check_video = [](const foMediaRecord& v) {
        EXPECT_GT(v.Width(), 0);
        EXPECT_GT(v.Height(), 0);
        EXPECT_EQ(0, v.Width() % 2);
        EXPECT_EQ(0, v.Height() % 2);
        EXPECT_FLOAT_EQ(30.0f, v.FPS());
    };
    for (unsigned long i = 0; i < list.ChildCount(); ++i) {
        const yRecord& preset = *list.Child(i);
        std::string name = preset.AsCString("name", "");
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.empty());
        EXPECT_LE(name.size(), kaExportPresetTable::kMaxNameLength);
        // insert reports false for a name already seen. The table finds presets by name, so
        // shipped names have to be unique.
        EXPECT_TRUE(names.insert(name).second) << "twice";
        EXPECT_STREQ("encoder", preset.AsCString("type"));
        // The broadcast presets came with version 2, so user files of version 1 merge them.
        EXPECT_EQ(name.compare(0, 19, "QuickTime Broadcast") == 0 ? 2 : 1, preset.AsInt32("merge_version", 0));
        EXPECT_FALSE(preset.ExistsName("only_for_os"));
        ASSERT_EQ(1ul, preset.ChildCount());
        const yRecord& settings = *preset.Child(0);
        EXPECT_STREQ("movie", settings.XMLTag());
        std::string format = settings.AsCString("format", "");
        if (format == "QuickTime") {
            // The order is fixed: the video track is child 0 and the audio track child 1.
            ASSERT_EQ(2ul, settings.ChildCount());
            foMediaRecord video(*settings.Child(0)), audio(*settings.Child(1));
            EXPECT_EQ(kfoVideo, video.Type());
            EXPECT_TRUE(video.IsEnabled());
            EXPECT_STREQ("H.264", video.CodecName());
            check_video(video);
            qt_sizes.insert({video.Width(), video.Height()});
            EXPECT_EQ(kfoAudio, audio.Type());
            EXPECT_TRUE(audio.IsEnabled());
            EXPECT_STREQ("AAC", audio.CodecName());
            EXPECT_EQ(48000, audio.SampleRate());
            EXPECT_EQ(2, audio.Channels());
            EXPECT_EQ(16, audio.BitsPerSample());
            for (const foMediaRecord* t : {&video, &audio}) {
                EXPECT_GE(t->Quality(), fo_quality_low);
                EXPECT_LE(t->Quality(), fo_quality_best);
            }
        } else if (format == "Windows Media") {
            ++wm_presets;
            // Read from the settings and then held against the tracks: with video enabled each
            // stream has exactly one video track, otherwise none. Audio is required either way,
            // one track per stream.
            bool has_video = settings.AsBool("wm_video_enabled", false);
            EXPECT_TRUE(settings.AsBool("wm_audio_enabled", false));
            EXPECT_GE(settings.ChildCount(), 1ul);
            for (unsigned long s = 0; s < settings.ChildCount(); ++s) {
                const yRecord& stream = *settings.Child(s);
                EXPECT_STREQ("stream", stream.XMLTag());
                EXPECT_TRUE(stream.AsBool('mena', false));
                int videos = 0, audios = 0;
                for (unsigned long t = 0; t < stream.ChildCount(); ++t) {
                    foMediaRecord track(*stream.Child(t));
                    EXPECT_STREQ("track", stream.Child(t)->XMLTag());
                    EXPECT_TRUE(track.IsCompressed());
                    EXPECT_GT(track.AsInt32("wm_bit_rate", 0), 0);
                    if (track.Type() == kfoVideo) {
                        ++videos;
                        EXPECT_TRUE(wmv.count(track.CodecName() ? track.CodecName() : "")) << track.CodecName();
                        EXPECT_EQ(int32_t('rgb '), track.ColourSpace());
                        check_video(track);
                    } else {
                        ++audios;
                        EXPECT_EQ(kfoAudio, track.Type());
                        EXPECT_STREQ("Windows Media Audio 2", track.CodecName());
                        EXPECT_EQ(16, track.BitsPerSample());
                        // The three numbers are looked up together, not one by one. 22050 Hz mono
                        // at 48000 bits would fail, although each of these numbers occurs in the
                        // catalogue.
                        EXPECT_TRUE(wma.count({track.SampleRate(), track.Channels(), track.AsInt32("wm_bit_rate", 0)}))
                            << track.SampleRate() << " " << track.Channels() << " " << track.AsInt32("wm_bit_rate", 0);
                    }
                }
                EXPECT_EQ(has_video ? 1 : 0, videos);
                EXPECT_EQ(1, audios);
            }
        } else {
            // A shipped preset of a further format fails until a branch here checks it.
            ADD_FAILURE() << "format " << format;
        }
    }
    // These sizes must be present among the QuickTime presets; others, such as 640x360, may be
    // there as well.
    for (std::pair<int, int> size : std::vector<std::pair<int, int>>{
             {720, 480}, {854, 480}, {720, 576}, {1024, 576}, {1920, 1080}, {1280, 720}})
        EXPECT_TRUE(qt_sizes.count(size)) << size.first << "x" << size.second;
    EXPECT_GE(wm_presets, 3);
}

// With the format plug-ins of the tree, every shipped preset of a format that is there is
// supported, and the "QuickTime" ones read as the movie plug-in's quality table has them.
TEST_F(kaExportPresetTableTest, ShippedPresetsAreWrittenByTheirFormats) {
    uint32_t id = 0;
    // A tree built without this plug-in skips the test and does not fail it.
    if (!LoadTreePlugins(id)) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;

    kaExportPresetTable table;
    ASSERT_EQ(0, table.Parse((std::string(CORVANE_RSRC_DIR) + "/encoder_presets.xml").c_str()));
    std::vector<Item> menu = Menu(table, false);
    std::set<std::string> listed;
    for (const Item& item : menu) listed.insert(item.command);
    // The root and the presets read below are pointers into the table, so the lock stays held
    // while they are in use.
    yAutoCriticalRead hold(&table.Lock());
    const yRecord* root = table.GetRecord(table.RootID());
    int quicktime = 0;
    for (unsigned long i = 0; i < root->ChildCount(); ++i) {
        const yRecord* preset = root->Child(i);
        const char* format = preset->Child(0)->AsCString("format");
        // Presets of formats without a loaded plug-in are passed over, so the test also holds when
        // just some of the plug-ins were built. The id itself is not used again.
        if (foFiles::GetFormatID(format, &id) != 0) continue;
        EXPECT_TRUE(listed.count(preset->AsCString("name"))) << preset->AsCString("name");
        quicktime += std::string(format) == "QuickTime";
    }
    // An exact count, so adding or removing a shipped QuickTime preset means changing this number.
    EXPECT_EQ(10, quicktime);
    long rate = 0;
    ASSERT_EQ(0, table.PresetBitRate("QuickTime Broadcast 640x360", &rate));
    // The rate of a preset is the sum of its tracks: 1500000 for video and 96000 for audio give
    // 1596000.
    EXPECT_EQ(1'500'000 + 96'000, rate);
    ASSERT_EQ(0, table.PresetBitRate("QuickTime HD 720 (1280x720)", &rate));
    EXPECT_EQ(4'000'000 + 128'000, rate);
    yString summary;
    ASSERT_EQ(0, table.DescribePreset("QuickTime HD 1080 high quality (1920x1080)", summary));
    EXPECT_NE(nullptr, std::strstr(summary.CString(), "1920x1080")) << summary.CString();
    EXPECT_NE(nullptr, std::strstr(summary.CString(), "CRF 20")) << summary.CString();
}

// The tool's --user mode loads as the program does and says what loading did: a new user's copy,
// a damaged copy renamed aside, newer shipped presets merged, other systems' presets left out.
TEST_F(kaExportPresetTableTest, PresetsMenuUserModeShowsWhatLoadingDid) {
    // Here this mainly fills the plug-in folder; the tool is a process of its own and loads the
    // libraries from the path it is given.
    LoadPlugins();
    // The error stream is joined to the output, so messages written to either one are found in the
    // text.
    const std::string command = std::string(PRESETS_MENU_PATH) + " --user --plugins " + plugins_.Path() +
                                " --resources " + rsrc_.Path() + " 2>&1";
    auto run = [&](int* status) {
        std::string text;
        FILE* p = popen(command.c_str(), "r");
        char buffer[4096];
        // Reads until nothing is left before closing, and pclose then gives the exit status. If
        // the process could not be started, the loop is not entered and the status is -1.
        for (size_t n; p && (n = fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
        *status = p ? pclose(p) : -1;
        return text;
    };
    int status = -1;
    // Nothing shipped and no copy: a failure, said.
    std::string out = run(&status);
    EXPECT_NE(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("no shipped presets")) << out;

    const std::string shipped =
        List(2, {Preset("A", "Writer"), Preset("B", "Recorder"), Preset("New", "Writer", 2)});
    rsrc_.WriteFile("encoder_presets.xml", shipped);
    // The copy is fresh, so it already has version 2 and all three presets; nothing needs merging.
    out = run(&status);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("made: the user file is a copy")) << out;
    EXPECT_EQ(shipped, ReadWholeFile(UserPath()));
    EXPECT_NE(std::string::npos, out.find("3 of 3 presets supported")) << out;

    const std::string garbage = "<preset_list><preset name=\"A\"";
    WriteUser(garbage);
    out = run(&status);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("damaged: the user file was kept as " + UserPath() + ".damaged")) << out;
    EXPECT_EQ(garbage, ReadWholeFile(UserPath() + ".damaged"));
    EXPECT_EQ(shipped, ReadWholeFile(UserPath()));

    // The user's version 1 lets "New" in, as its merge_version is 2, and keeps B out, as its own
    // is 1. "Elsewhere" is dropped, which leaves A, Mine and New: three presets, two formats,
    // version 2.
    WriteUser(List(1, {Preset("A", "Writer"), Preset("Mine", "Recorder"),
                       Preset("Elsewhere", "Writer", 1, " only_for_os=\"macos\"")}));
    out = run(&status);
    EXPECT_EQ(0, status) << out;
    EXPECT_EQ(std::string::npos, out.find("made:")) << out;
    EXPECT_EQ(std::string::npos, out.find("damaged:")) << out;
    EXPECT_NE(std::string::npos, out.find("merged: New (a newer shipped preset)")) << out;
    EXPECT_EQ(std::string::npos, out.find("merged: B")) << "B is not newer than the copy\n" << out;
    EXPECT_NE(std::string::npos, out.find("left out: Elsewhere (only for macos")) << out;
    EXPECT_NE(std::string::npos, out.find("3 of 3 presets supported, 2 formats, version 2")) << out;
}

// With the real "QuickTime" plug-in: the session description of a unicast and of a multicast
// output is written whole (encoders opened, nothing sent); an announced output is refused with
// no file and no connection tried.
TEST_F(kaExportPresetTableTest, SessionDescriptionOfRealUnicastAndMulticastOutputs) {
    uint32_t id = 0;
    if (!LoadTreePlugins(id)) GTEST_SKIP() << "no QuickTime plug-in in " << CORVANE_PLUGIN_DIR;
    kaExportPresetTable table;
    ASSERT_EQ(0, table.Parse((std::string(CORVANE_RSRC_DIR) + "/encoder_presets.xml").c_str()));
    yRecord destination("output");
    foOutputAccessor output(&destination);
    output.SetOutputType(fo_output_streaming);
    output.SetStreamingTransport(fo_transport_sdp_unicast);
    output.SetURL("127.0.0.1");
    const std::string unicast = rsrc_.File("unicast.sdp");
    ASSERT_EQ(0, table.WriteSessionDescription(unicast.c_str(), "QuickTime Broadcast 640x360", destination));
    const std::string text = ReadWholeFile(unicast);
    // The test sets no ports, so 5434 and 5432 are what the plug-in uses by default. The payload
    // types 96 and 97 come from RTP's dynamic range.
    EXPECT_NE(std::string::npos, text.find("m=video 5434 RTP/AVP 96")) << text;
    EXPECT_NE(std::string::npos, text.find("m=audio 5432 RTP/AVP 97")) << text;
    // The H.264 parameter sets come from the encoder, so this attribute shows that one was really
    // opened.
    EXPECT_NE(std::string::npos, text.find("sprop-parameter-sets=")) << text;

    // The same output record is reused; changing the transport is what makes the group addresses
    // and the TTL count.
    output.SetStreamingTransport(fo_transport_sdp_multicast);
    output.SetMulticastVideoAddress("239.1.1.1");
    output.SetMulticastAudioAddress("239.1.1.2");
    output.SetMulticastTTL(3);
    const std::string multicast = rsrc_.File("multicast.sdp");
    ASSERT_EQ(0, table.WriteSessionDescription(multicast.c_str(), "QuickTime Broadcast 640x360", destination));
    EXPECT_NE(std::string::npos, ReadWholeFile(multicast).find("c=IN IP4 239.1.1.2/3"));

    // A refused group: no file.
    output.SetMulticastVideoAddress("224.0.0.9");
    const std::string refused = rsrc_.File("refused.sdp");
    EXPECT_EQ(-1, table.WriteSessionDescription(refused.c_str(), "QuickTime Broadcast 640x360", destination));
    EXPECT_FALSE(std::filesystem::exists(refused));
    // Announced: nothing opened, nothing written.
    output.SetStreamingTransport(fo_transport_rtsp_announce);
    output.SetURL("127.0.0.1:9");
    EXPECT_EQ(-1, table.WriteSessionDescription(refused.c_str(), "QuickTime Broadcast 640x360", destination));
    EXPECT_FALSE(std::filesystem::exists(refused));
}

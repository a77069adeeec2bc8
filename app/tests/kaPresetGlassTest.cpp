// The encoder preset editor in the running application (headless, real widgets and the format
// plug-ins' real settings panels): which preset it opens with, the format popup, the panels kept
// per format, save as (and the names it refuses), delete, OK and cancel, the user presets file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "WindowHarness.h"
#include "foFiles.h"
#include "kaExportPresetTable.h"
#include "kaPresetGlass.h"
#include "uResources.h"
#include "uView.h"
#include "kaPopupUtils.h"
#include "yBuffer.h"
#include "yFSPath.h"
#include "yXML.h"
#include "yRecord.h"

namespace {

constexpr const char* kQuickTimePreset = "QuickTime Broadcast 640x360";
constexpr const char* kWindowsMediaPreset = "Windows Media broadcast 320x240 (350 kb/s)";

// Every preset's settings as text, by name (the first of a name).
std::map<std::string, std::string> AllSettings(kaExportPresetTable& table) {
    std::map<std::string, std::string> out;
    yRecord menu;
    table.BuildPresetMenu(menu, false);
    for (unsigned long i = 0; i < menu.ChildCount(); ++i) {
        const std::string name = menu.Child(i)->AsCString('cmd.', "");
        yRecord settings;
        table.GetPresetSettings(name.c_str(), settings);
        yBuffer xml;
        yXML::RecordToBuffer(&xml, settings, yXML::kAttributes, false, false);
        out.emplace(name, std::string(static_cast<const char*>(xml.Data()), xml.Size()));
    }
    return out;
}

bool HasPreset(kaExportPresetTable& table, const char* name) {
    yRecord settings;
    return table.GetPresetSettings(name, settings) == 0;
}

}  // namespace

class kaPresetGlassTest : public WindowHarness {
protected:
    struct Editor {
        AppFixtureApp& app;
        uWindow* window;
        kaPresetGlass& glass;
    };
    // The panels' descriptions beside the plug-ins.
    void SetUp() override {
        WindowHarness::SetUp();
        for (const char* d : {"qtmovie_gui.xml", "qtmovie_gui_dest.xml", "asfout_gui.xml", "asfout_gui_dest.xml"})
            ::symlink((std::string(CORVANE_PLUGIN_DIR) + "/" + d).c_str(), (plugins + "/" + d).c_str());
    }
    // The "Windows Media" plug-in beside "QuickTime".
    void AddWindowsMedia() { ::symlink(CORVANE_PLUGIN_DIR "/asfout.so", (plugins + "/asfout.so").c_str()); }
    // Opens the editor (with the preset name, or none), then runs body on it.
    void WithEditor(const char* preset, const std::function<void(Editor&)>& body, QueuedAnswers* answers = nullptr) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            if (answers) nws::SetAnswerSource(answers);
            ASSERT_EQ(0, a.OpenEncoderDetailsWindow(preset));
            Pump(a);
            uWindow* w = EditorWindow(a);
            ASSERT_NE(nullptr, w);
            auto* g = dynamic_cast<kaPresetGlass*>(a.GlassOf(w->WindowID()));
            ASSERT_NE(nullptr, g);
            Editor e{a, w, *g};
            body(e);
            if (answers) nws::SetAnswerSource(nullptr);
        }));
    }
    static uWindow* EditorWindow(AppFixtureApp& a) {
        for (long i = 0; uWindow* w = a.WindowManager()->WindowByIndex(i); ++i)
            if (dynamic_cast<kaPresetGlass*>(a.GlassOf(w->WindowID()))) return w;
        return nullptr;
    }
    static uint32_t FormatID(const char* name) {
        uint32_t id = 0;
        foFiles::GetFormatID(name, &id);
        return id;
    }
    static std::string PopupCommand(Editor& e) {
        return WithView(e.window, "encoder_preset", [&](uView* v) {
            yRecord item;
            std::string out;
            if (v && CopySelectedPopupItem(e.glass, e.glass.ViewIDByName("encoder_preset"), item) == 0)
                out = item.AsCString('cmd.', "");
            return out;
        });
    }
    static bool Visible(Editor& e, const char* name) {
        return WithView(e.window, name, [](uView* v) { return v && v->IsVisible(true); });
    }
    // The popup's choice of an item, as the widget writes it.
    static bool PickPreset(Editor& e, const char* name) {
        long index = -1;
        for (unsigned long i = 0; i < e.glass.PresetMenu().ChildCount(); ++i)
            if (std::string(e.glass.PresetMenu().Child(i)->AsCString('cmd.', "")) == name) index = long(i);
        if (index < 0) return false;
        return Input(e.app, e.window, "encoder_preset", [&](uView& v) {
            v.SetInt32('sele', int32_t(index), 1);
            v.SetCString('cmd.', name, 1);
        });
    }
    // An action item of the popup: it sends only its command.
    static bool PickAction(Editor& e, const char* command) {
        return Input(e.app, e.window, "encoder_preset", [&](uView& v) { v.SetCString('cmd.', command, 1); });
    }
    static bool PickFormat(Editor& e, const char* format) {
        const long index = [&] {
            for (unsigned long i = 0; i < e.glass.FormatMenu().ChildCount(); ++i)
                if (std::string(e.glass.FormatMenu().Child(i)->AsCString('cmd.', "")) == format) return long(i);
            return -1L;
        }();
        if (index < 0) return false;
        return Input(e.app, e.window, "output_format", [&](uView& v) {
            v.SetInt32('sele', int32_t(index), 1);
            v.SetCString('cmd.', format, 1);
        });
    }
    static bool AudioChecked(Editor& e) {
        return WithView(e.window, "wm_use_audio", [](uView* v) { return v && v->AsInt32('valu', 0) == 1; });
    }
    // A click on the Windows Media panel's audio check box.
    static bool SetAudio(Editor& e, bool on) {
        return Input(e.app, e.window, "wm_use_audio", [&](uView& v) {
            v.SetInt32('valu', on ? 1 : 0, 1);
            v.SetCString('cmd.', "cmd_wm_check_audio", 1);
        });
    }
    static std::string UserPresetsPath() {
        yFSPath folder;
        EXPECT_EQ(0, uResources::GetDataDirectory(folder, kDomainUser));
        return std::string(folder.CString()) + "/" + kaExportPresetTable::kUserFileName;
    }
};

// The names save as refuses, and why.
TEST_F(kaPresetGlassTest, NewPresetNameChecks) {
    kaExportPresetTable table;
    ASSERT_EQ(0, table.Parse(CORVANE_RSRC_DIR "/encoder_presets.xml"));
    const std::string longest(kaExportPresetTable::kMaxNameLength, 'n');
    struct Case {
        std::string name;
        kaPresetGlass::NameCheck check;
    } cases[] = {
        {"My preset", kaPresetGlass::kNameFit},
        {"", kaPresetGlass::kNameEmpty},
        {kQuickTimePreset, kaPresetGlass::kNameInUse},
        {"cmd_okay", kaPresetGlass::kNameReserved},
        {"cmd_", kaPresetGlass::kNameReserved},
        {"Cmd_okay", kaPresetGlass::kNameFit},
        {longest, kaPresetGlass::kNameFit},
        {longest + "n", kaPresetGlass::kNameTooLong},
    };
    for (const Case& c : cases) EXPECT_EQ(c.check, kaPresetGlass::CheckNewPresetName(table, c.name.c_str())) << c.name;
    EXPECT_EQ(kaPresetGlass::kNameEmpty, kaPresetGlass::CheckNewPresetName(table, nullptr));
}

// Opening: the named preset; without a name the saved "last_used_preset", else the first preset.
TEST_F(kaPresetGlassTest, OpensWithNamedSavedOrFirstPreset) {
    struct Case {
        const char* opened_with;
        const char* saved;
        const char* expected;   // null: the first supported preset
    } cases[] = {
        {kQuickTimePreset, nullptr, kQuickTimePreset},
        {kQuickTimePreset, "QuickTime HD 720 (1280x720)", kQuickTimePreset},
        {nullptr, "QuickTime HD 720 (1280x720)", "QuickTime HD 720 (1280x720)"},
        {nullptr, nullptr, nullptr},
        {"No such preset", nullptr, nullptr},
        {nullptr, "No such preset", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.opened_with ? c.opened_with : "-") + " / " + (c.saved ? c.saved : "-"));
        WithEditor(c.opened_with, [&](Editor& e) {
            if (c.saved) {
                yRecord info;
                info.SetCString("last_used_preset", c.saved);
                e.glass.SetWindowInformation(info);
                Pump(e.app);
            }
            yString first;
            ASSERT_EQ(0, kaExportPresetTable::Default()->FirstSupportedPreset(first));
            const std::string expected = c.expected ? c.expected : first.CString();
            EXPECT_EQ(expected, e.glass.CurrentPreset().CString());
            EXPECT_EQ(expected, PopupCommand(e));
            EXPECT_TRUE(e.glass.HasPanel());
            yRecord info;
            e.glass.GetWindowInformation(info);
            EXPECT_EQ(kaPresetGlass::kWindowClass, info.As4CCCC('winC', 0));
            EXPECT_STREQ(expected.c_str(), info.AsCString("last_used_preset", ""));
        });
        TearDown();
        SetUp();
    }
}

// With one format plug-in the format group is hidden and every preset shows that format's panel,
// made once.
TEST_F(kaPresetGlassTest, OneFormatHidesTheFormatGroup) {
    WithEditor(nullptr, [](Editor& e) {
        EXPECT_EQ(1u, e.glass.FormatMenu().ChildCount());
        EXPECT_FALSE(Visible(e, "output_fmt_group"));
        for (const char* preset : {kQuickTimePreset, "QuickTime HD 720 (1280x720)"}) {
            ASSERT_TRUE(PickPreset(e, preset)) << preset;
            EXPECT_STREQ(preset, e.glass.CurrentPreset().CString());
            EXPECT_EQ(FormatID("QuickTime"), e.glass.CurrentFormat());
            EXPECT_TRUE(e.glass.HasPanel());
        }
        EXPECT_EQ(1u, e.glass.CachedPanels());
        EXPECT_STREQ("QuickTime", e.glass.CurrentSettings().AsCString("format", ""));
    });
}

// Two formats: the popup shows; B, A, B brings back the edits left in B; choosing a preset forgets
// them; the panels are made once per format.
TEST_F(kaPresetGlassTest, FormatSwitchKeepsEditsUntilAPresetIsChosen) {
    AddWindowsMedia();
    WithEditor(kQuickTimePreset, [](Editor& e) {
        ASSERT_EQ(2u, e.glass.FormatMenu().ChildCount());
        EXPECT_TRUE(Visible(e, "output_fmt_group"));
        EXPECT_EQ(FormatID("QuickTime"), e.glass.CurrentFormat());
        ASSERT_TRUE(PickFormat(e, "Windows Media"));
        ASSERT_EQ(FormatID("Windows Media"), e.glass.CurrentFormat());
        ASSERT_TRUE(e.glass.HasPanel());
        const bool audio = AudioChecked(e);
        ASSERT_TRUE(SetAudio(e, !audio));
        ASSERT_TRUE(PickFormat(e, "QuickTime"));
        EXPECT_EQ(FormatID("QuickTime"), e.glass.CurrentFormat());
        ASSERT_TRUE(PickFormat(e, "Windows Media"));
        EXPECT_EQ(!audio, AudioChecked(e)) << "B's edit was lost on the way back";
        EXPECT_EQ(2u, e.glass.CachedPanels());
        EXPECT_GE(e.glass.CachedSettings(), 1u);
        // Another preset forgets what was left in the panels.
        ASSERT_TRUE(PickPreset(e, kWindowsMediaPreset));
        EXPECT_EQ(0u, e.glass.CachedSettings());
        EXPECT_EQ(FormatID("Windows Media"), e.glass.CurrentFormat());
        EXPECT_TRUE(AudioChecked(e)) << "the preset's own settings (audio on) are shown";
        EXPECT_EQ(2u, e.glass.CachedPanels());
    });
}

// OK stores the panel into the current preset; cancel stores nothing; both write the user file.
TEST_F(kaPresetGlassTest, OkStoresThePanelCancelDoesNot) {
    for (const char* close : {"cmd_okay", "cmd_cancel"}) {
        SCOPED_TRACE(close);
        AddWindowsMedia();
        bool shown = false;
        WithEditor(kWindowsMediaPreset, [&](Editor& e) {
            shown = AudioChecked(e);
            ASSERT_TRUE(SetAudio(e, !shown));
            ASSERT_TRUE(Click(e.app, e.window, "encoder_ok", close));
            ASSERT_TRUE(PumpUntil(e.app, [&] { return EditorWindow(e.app) == nullptr; }));
        });
        kaExportPresetTable file;
        ASSERT_EQ(0, file.Parse(UserPresetsPath().c_str()));
        yRecord settings;
        ASSERT_EQ(0, file.GetPresetSettings(kWindowsMediaPreset, settings));
        const bool stored = std::string(close) == "cmd_okay";
        EXPECT_EQ(stored ? !shown : shown, settings.AsBool("wm_audio_enabled", !shown));
        TearDown();
        SetUp();
    }
}

// Save as: the suggested name adds a preset and selects it; names in use, beginning with "cmd_"
// or too long are asked again and add nothing; cancel adds nothing.
TEST_F(kaPresetGlassTest, SaveAsAddsOrAsksAgain) {
    QueuedAnswers answers;
    answers.Button(1, "Unnamed preset");
    answers.Button(1, kQuickTimePreset);
    answers.Button(1, "cmd_okay");
    answers.Button(1, std::string(300, 'x').c_str());
    answers.Button(2, "Dropped");
    WithEditor(kQuickTimePreset, [&](Editor& e) {
        kaExportPresetTable& table = *kaExportPresetTable::Default();
        const unsigned long before = table.PresetCount();
        yRecord settings;
        ASSERT_EQ(0, table.GetPresetSettings(kQuickTimePreset, settings));
        ASSERT_TRUE(PickAction(e, "cmd_save_preset"));
        ASSERT_TRUE(PumpUntil(e.app, [&] { return PopupCommand(e) == "Unnamed preset"; }));
        EXPECT_STREQ("Unnamed preset", e.glass.CurrentPreset().CString());
        EXPECT_EQ(before + 1, table.PresetCount());
        yRecord added;
        ASSERT_EQ(0, table.GetPresetSettings("Unnamed preset", added));
        EXPECT_STREQ("QuickTime", added.AsCString("format", ""));
        // The refused names, then a cancel.
        ASSERT_TRUE(PickAction(e, "cmd_save_preset"));
        ASSERT_TRUE(PumpUntil(e.app, [&] { return answers.answers.empty(); }));
        Pump(e.app);
        EXPECT_EQ(before + 1, table.PresetCount());
        EXPECT_FALSE(HasPreset(table, "cmd_okay"));
        EXPECT_FALSE(HasPreset(table, "Dropped"));
        EXPECT_EQ(5, std::count(answers.asked.begin(), answers.asked.end(), answers.asked.front()));
        EXPECT_STREQ("Unnamed preset", e.glass.CurrentPreset().CString());
    }, &answers);
}

// Deleting: the action item runs the command and leaves the chosen preset; cancelled, nothing
// goes; confirmed and closed with cancel, the user file has lost it; the current preset deleted
// and OK changes no other preset.
TEST_F(kaPresetGlassTest, DeleteRemovesAndChangesNoOtherPreset) {
    const char* victim = "QuickTime HD 720 (1280x720)";
    QueuedAnswers answers;
    answers.Button(2);
    answers.Button(1);
    std::map<std::string, std::string> before;
    WithEditor(victim, [&](Editor& e) {
        kaExportPresetTable& table = *kaExportPresetTable::Default();
        ASSERT_TRUE(PickAction(e, "cmd_delete_preset"));
        Pump(e.app);
        EXPECT_STREQ(victim, e.glass.CurrentPreset().CString());
        EXPECT_TRUE(HasPreset(table, victim));
        before = AllSettings(table);
        before.erase(victim);
        ASSERT_TRUE(PickAction(e, "cmd_delete_preset"));
        ASSERT_TRUE(PumpUntil(e.app, [&] { return !HasPreset(table, victim); }));
        ASSERT_TRUE(PumpUntil(e.app, [&] { return e.glass.CurrentPreset() != yString(victim); }));
        // The popup's preset is loaded: OK stores what it shows into it.
        EXPECT_EQ(PopupCommand(e), e.glass.CurrentPreset().CString());
        ASSERT_TRUE(Click(e.app, e.window, "encoder_ok"));
        ASSERT_TRUE(PumpUntil(e.app, [&] { return EditorWindow(e.app) == nullptr; }));
        EXPECT_EQ(before, AllSettings(table));
    }, &answers);
    kaExportPresetTable file;
    ASSERT_EQ(0, file.Parse(UserPresetsPath().c_str()));
    EXPECT_FALSE(HasPreset(file, victim));
    EXPECT_TRUE(HasPreset(file, kQuickTimePreset));
}

// A preset deleted and the window cancelled: the user file no longer has it.
TEST_F(kaPresetGlassTest, DeleteThenCancelStillWritesTheUserFile) {
    QueuedAnswers answers;
    answers.Button(1);
    WithEditor(kQuickTimePreset, [&](Editor& e) {
        ASSERT_TRUE(Click(e.app, e.window, "encoder_help", "cmd_delete_preset"));
        ASSERT_TRUE(PumpUntil(e.app, [&] { return !HasPreset(*kaExportPresetTable::Default(), kQuickTimePreset); }));
        ASSERT_TRUE(Click(e.app, e.window, "encoder_cancel"));
        ASSERT_TRUE(PumpUntil(e.app, [&] { return EditorWindow(e.app) == nullptr; }));
    }, &answers);
    kaExportPresetTable file;
    ASSERT_EQ(0, file.Parse(UserPresetsPath().c_str()));
    EXPECT_FALSE(HasPreset(file, kQuickTimePreset));
    EXPECT_TRUE(HasPreset(file, "QuickTime HD 720 (1280x720)"));
}

// The toggle command flips the format popup between its first two formats and shows that panel;
// the preset popup's tooltip describes the preset it shows, no other view has one.
TEST_F(kaPresetGlassTest, ToggleFlipsFormatsAndTooltipDescribesThePreset) {
    AddWindowsMedia();
    WithEditor(kQuickTimePreset, [](Editor& e) {
        ASSERT_EQ(2u, e.glass.FormatMenu().ChildCount());
        const uint32_t first = FormatID(e.glass.FormatMenu().Child(0)->AsCString('cmd.', ""));
        const uint32_t second = FormatID(e.glass.FormatMenu().Child(1)->AsCString('cmd.', ""));
        const uint32_t shown = e.glass.CurrentFormat();
        ASSERT_TRUE(shown == first || shown == second);
        for (int i = 0; i < 2; ++i) {
            const uint32_t before = e.glass.CurrentFormat();
            ASSERT_TRUE(Click(e.app, e.window, "encoder_help", "cmd_documentation_toggle_encoding_format"));
            EXPECT_EQ(before == first ? second : first, e.glass.CurrentFormat()) << i;
            EXPECT_TRUE(e.glass.HasPanel()) << i;
        }
        EXPECT_EQ(2u, e.glass.CachedPanels());
        yString expected, text;
        ASSERT_EQ(0, kaExportPresetTable::Default()->DescribePreset(kQuickTimePreset, expected));
        yRect rect;
        yPoint point;
        const bool over_popup = WithView(e.window, "encoder_preset", [&](uView* v) {
            return v && e.glass.TooltipForView(*v, text, rect, point);
        });
        EXPECT_TRUE(over_popup);
        EXPECT_STREQ(expected.CString(), text.CString());
        yString none;
        EXPECT_FALSE(WithView(e.window, "for_export", [&](uView* v) {
            return v && e.glass.TooltipForView(*v, none, rect, point);
        }));
    });
}

// The preferences window in the running application (headless, real widgets): the widget table's
// codes both ways, pages stored on every switch, command and close, the status texts of each update
// and upload state, the upload's name request, the download link, and the window storing beside
// the application without losing either side's changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "FakeTool.h"
#include "WindowHarness.h"
#include "kaPrefsGlass.h"
#include "kaPrefsRecord.h"
#include "kaUpdateCheck.h"
#include "uResources.h"
#include "yRecord.h"

namespace {

// The application's interface with settable update and upload states.
class PrefsFakeApp : public hAppInterface {
public:
    // Keeps a reference, so the real application must outlive this object. Preferences, groups and
    // windows go through to it, which lets a page under test read and store the real file.
    explicit PrefsFakeApp(hAppInterface& real) : real_(real) {}
    void OpenHelpPage(const char* topic, const char* page) override { real_.OpenHelpPage(topic, page); }
    uPhoenix& Phoenix() override { return real_.Phoenix(); }
    uPurse& Purse() override { return real_.Purse(); }
    long GetGroup(const char* name, yRecord& out) override { return real_.GetGroup(name, out); }
    void SetGroup(const char* name, const yRecord& group) override { real_.SetGroup(name, group); }
    long OpenGlassWindow(const char* gui, const char* window, uGlass* glass, long parent) override {
        return real_.OpenGlassWindow(gui, window, glass, parent);
    }
    // The version that the seen versions in the tests are measured against: 2.7.0 is newer, 2.5 is
    // older.
    const char* Version_Current() override { return "2.6.4"; }
    bool NewerVersionAvailable() override { return false; }
    void DisableNewerVersionCheck() override {}
    yRecord* LoadGeneralPrefs(yRecord** page) override { return real_.LoadGeneralPrefs(page); }
    yRecord* LoadPerformancePrefs(yRecord** page) override { return real_.LoadPerformancePrefs(page); }
    yRecord* LoadAdvancedPrefs(yRecord** page) override { return real_.LoadAdvancedPrefs(page); }
    yRecord* LoadUpdatePrefs(yRecord** page) override { return real_.LoadUpdatePrefs(page); }
    yRecord* LoadMRUPrefs(yRecord** page) override { return real_.LoadMRUPrefs(page); }
    void SavePrefs() override { real_.SavePrefs(); }
    void OutputFrameSize(long* w, long* h, long preview) override { real_.OutputFrameSize(w, h, preview); }
    // Requests and observers are only counted, so no check or upload runs and a test can tell how
    // often the window asked.
    void RequestUpdateCheck() override { ++update_requests; }
    long UpdateCheckState(long* state) override {
        *state = update_state;
        return update_fault;
    }
    void AddUpdateCheckObserver(long) override { ++update_observers; }
    void RequestLogUpload() override { ++upload_requests; }
    long LogUploadState(long* state) override {
        *state = upload_state;
        return upload_fault;
    }
    void AddLogUploadObserver(long) override { ++upload_observers; }
    void GenerateDetailedTraceLogData() override { ++detailed; }

    long update_state = 0, update_fault = 0, upload_state = 0, upload_fault = 0;
    int update_requests = 0, update_observers = 0, upload_requests = 0, upload_observers = 0, detailed = 0;

private:
    hAppInterface& real_;
};

// The preferences file as it is on disk now.
struct PrefsOnDisk {
    yRecord record;
    // The file is read once, here. A fresh PrefsOnDisk sees the latest stores, while one kept in a
    // variable stays at the moment it was made.
    PrefsOnDisk() { uPrefs::LoadPrefs(kDomainUser, record, kaPrefsFileName); }
    // The page belongs to this object's record, so the pointer must not outlast the object; a
    // temporary serves within one expression. A name other than the three compared gives the
    // advanced page, without an error.
    yRecord* Group(const char* name) {
        kaPrefsRecord p(&record);
        if (!std::strcmp(name, "general")) return p.GetGeneralPage();
        if (!std::strcmp(name, "performance")) return p.GetPerformancePage();
        if (!std::strcmp(name, "update")) return p.GetUpdatePage();
        return p.GetAdvancedPage();
    }
};

// A stored code: four-character codes are kept as text, numbers and booleans as numbers.
uint32_t StoredCode(const yRecord& group, uint32_t key) {
    // A missing key reads as 0xffffffff, which no expected code in the tables equals.
    return group.VariableTypeByID(key) == yVarText ? group.As4CCCC(key, 0xffffffffu) : group.AsUInt32(key, 0xffffffffu);
}

const kaPrefsWidget& WidgetNamed(const char* view) {
    for (const kaPrefsWidget& w : kaPrefsGlass::Widgets())
        if (!std::strcmp(w.view, view)) return w;
    // The test is marked as failed, and the first row is returned so that the caller still holds a
    // valid reference.
    ADD_FAILURE() << view;
    return kaPrefsGlass::Widgets().front();
}

}  // namespace

class kaPrefsGlassTest : public WindowHarness {
protected:
    // Borrowed handles for one call of body; nothing here owns the window or the glass, so a test
    // must not keep them longer.
    struct Prefs {
        AppFixtureApp& app;
        uWindow* window;
        kaPrefsGlass& glass;
    };
    // Runs body with the application's preferences window open.
    void WithPrefs(const std::function<void(Prefs&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            ASSERT_EQ(0, a.OpenPrefsWindow());
            Pump(a);
            uWindow* w = Window(a, a.PrefsWindowID());
            ASSERT_NE(nullptr, w);
            auto* g = dynamic_cast<kaPrefsGlass*>(a.GlassOf(a.PrefsWindowID()));
            ASSERT_NE(nullptr, g);
            Prefs p{a, w, *g};
            body(p);
        }));
    }
    // Runs body with a preferences window over a fake application interface.
    void WithFakePrefs(const std::function<void(AppFixtureApp&, PrefsFakeApp&, uWindow*, kaPrefsGlass&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            // The glass gets a pointer to this local, so the window has to be closed before the
            // lambda returns.
            PrefsFakeApp fake(a);
            auto* glass = new kaPrefsGlass(a.Purse(), &fake);
            const long id = a.OpenGlassWindow("prefs", "prefs_window", glass, 0);
            ASSERT_GT(id, 0);
            Pump(a);
            uWindow* w = Window(a, id);
            ASSERT_NE(nullptr, w);
            body(a, fake, w, *glass);
            // An ASSERT that fails in body leaves body only, so the close still happens. The pump
            // after it lets the closing finish while the fake is alive.
            a.WindowManager()->CloseWindow(id);
            Pump(a);
        }));
    }
    static bool Box(uWindow* w, const char* name) {
        // A missing view reads as false here, as in Visible and Ghosted, so a check for false
        // alone does not prove that the view exists.
        return WithView(w, name, [](uView* v) { return v && v->AsBool('valu', false); });
    }
    static std::string Text(uWindow* w, const char* name, uint32_t id) {
        // Absent views give "<missing>", which keeps them apart from a view whose attribute is
        // empty.
        return WithView(w, name, [id](uView* v) { return std::string(v ? v->AsCString(id, "") : "<missing>"); });
    }
    static bool Visible(uWindow* w, const char* name) {
        return WithView(w, name, [](uView* v) { return v && v->IsVisible(false); });
    }
    static bool Ghosted(uWindow* w, const char* name) {
        return WithView(w, name, [](uView* v) { return v && v->IsGhosted(false); });
    }
    // A check box click as the widget makes it: the box flipped, 'clks' and its command touched.
    static bool ClickBox(AppFixtureApp& a, uWindow* w, const char* name) {
        return Input(a, w, name, [](uView& v) {
            v.SetBool('valu', !v.AsBool('valu', false), 1);
            v.SetInt32('clks', 1, 1);
            // The command comes after the value, so whoever reacts to it reads the new state. It
            // is written back with its own text: the write itself is the signal, not a new value.
            v.SetCString('cmd.', v.AsCString('cmd.', ""), 1);
        });
    }
    // A popup choice of the item with that command, as the widget makes it.
    static bool Choose(AppFixtureApp& a, uWindow* w, const char* name, const char* command) {
        return Input(a, w, name, [command](uView& v) {
            // 'sbcm' takes the chosen item's command, and the popup's own command is touched after
            // it, so the choice is in place when the store runs.
            v.SetCString('sbcm', command, 1);
            v.SetCString('cmd.', v.AsCString('cmd.', ""), 1);
        });
    }
    static bool PickPage(AppFixtureApp& a, uWindow* w, long row) {
        // Row numbers follow the page list: 0 general, 1 performance, 2 update, 3 advanced.
        return Input(a, w, "prefs_pagelist", [row](uView& v) { v.SetInt32('selC', int32_t(row), 1); });
    }
};

// Every widget row: the state stored into its key and the state a key gives back, with missing,
// unknown and negated values.
TEST_F(kaPrefsGlassTest, WidgetTableStoresAndLoadsEveryCode) {
    // The count ties the table under test to the rows below, which name each of these views at
    // least once. A new widget needs a new count and new rows.
    ASSERT_EQ(12u, kaPrefsGlass::Widgets().size());
    // Check box rows use box and leave command null; popup rows use command, where null stands for
    // a popup without a choice and must give the default code.
    struct Store {
        const char* view;
        bool box;
        // For the display rate the end of the command must be a plain positive number: "60" gives
        // 60, while "0", "-5", "25x" and "fast" give 'mon.'. No command at all gives 30.
        const char* command;
        uint32_t code;    // the 4CC or number stored (check boxes: 1 or 0)
    } stores[] = {
        {"pref_edit_bg_checkerboard", true, nullptr, 1},
        {"pref_edit_bg_checkerboard", false, nullptr, 0},
        {"pref_open_last_document", false, nullptr, 0},
        {"pref_perf_drop_shadows", true, nullptr, 0},   // negated
        {"pref_perf_drop_shadows", false, nullptr, 1},
        {"pref_perf_interp_icons", true, nullptr, 0},
        {"pref_update_check_for_updates", false, nullptr, 0},
        {"pref_adv_scale_video", true, nullptr, 1},
        {"pref_disable_yuv", true, nullptr, 1},
        {"pref_enable_matte", false, nullptr, 0},
        {"pref_output_aspect_ratio", false, "cmd_aspect_ratio_NTSC", 'ntsc'},
        {"pref_output_aspect_ratio", false, "cmd_aspect_ratio_PAL", 'pal.'},
        {"pref_output_aspect_ratio", false, "cmd_aspect_ratio_HD_1080", '1080'},
        {"pref_output_aspect_ratio", false, "cmd_aspect_ratio_NTSC_169", 'nt19'},
        {"pref_output_aspect_ratio", false, "cmd_aspect_ratio_PAL_169", 'pl19'},
        {"pref_output_aspect_ratio", false, nullptr, 'ntsc'},
        {"pref_output_aspect_ratio", false, "cmd_aspect_ratio_SECAM", 'ntsc'},
        {"pref_video_display_rate", false, "cmd_video_display_rate_60", 60},
        {"pref_video_display_rate", false, "cmd_video_display_rate_monitor", 'mon.'},
        {"pref_video_display_rate", false, nullptr, 30},
        {"pref_video_display_rate", false, "cmd_video_display_rate_fast", 'mon.'},
        {"pref_video_display_rate", false, "cmd_video_display_rate_0", 'mon.'},
        {"pref_video_display_rate", false, "cmd_video_display_rate_-5", 'mon.'},
        {"pref_video_display_rate", false, "cmd_video_display_rate_25x", 'mon.'},
        {"pref_capture_device_size", false, "cmd_device_size_low", 'low.'},
        {"pref_capture_device_size", false, "cmd_device_size_reduced", 'redu'},
        {"pref_capture_device_size", false, "cmd_device_size_native", 'nati'},
        {"pref_capture_device_size", false, nullptr, 'redu'},
        {"pref_capture_device_size", false, "cmd_device_size_huge", 'redu'},
        {"pref_device_deinterlacing", false, "cmd_deinterlancing_off", 0},
        {"pref_device_deinterlacing", false, "cmd_deinterlacing_blend", 'blnd'},
        {"pref_device_deinterlacing", false, nullptr, 0},
        {"pref_device_deinterlacing", false, "cmd_deinterlacing_weave", 0},
    };
    for (const Store& s : stores) {
        SCOPED_TRACE(std::string(s.view) + " " + (s.command ? s.command : "(none)") + (s.box ? " box" : ""));
        const kaPrefsWidget& w = WidgetNamed(s.view);
        yRecord group;
        kaPrefsGlass::StoreValue(w, s.box, s.command, group);
        ASSERT_TRUE(group.ExistsID(w.key));
        EXPECT_EQ(s.code, StoredCode(group, w.key));
        // What is stored loads back to the state that stores it again.
        bool box = !s.box;
        // box starts as the opposite of what was stored, so a load that leaves a check box
        // untouched fails the second comparison.
        yString command;
        kaPrefsGlass::LoadValue(w, &group, &box, &command);
        yRecord again;
        kaPrefsGlass::StoreValue(w, box, command.CString(), again);
        // Codes are compared, not commands, because a fallback does not come back as it went in:
        // cmd_device_size_huge stores 'redu', loads as cmd_device_size_reduced and stores 'redu'
        // again.
        EXPECT_EQ(s.code, StoredCode(again, w.key)) << command.CString();
    }
    // Loading missing keys and unknown codes.
    struct Load {
        // With present false the key is left out of the group and code is ignored. An empty
        // command marks a check box row, where box holds the expected state.
        const char* view;
        bool present;
        uint32_t code;
        bool box;
        const char* command;
    } loads[] = {
        {"pref_edit_bg_checkerboard", false, 0, true, ""},
        {"pref_disable_yuv", false, 0, false, ""},
        {"pref_perf_drop_shadows", false, 0, false, ""},  // missing: shadows on, box clear
        {"pref_perf_drop_shadows", true, 0, true, ""},
        {"pref_output_aspect_ratio", false, 0, false, "cmd_aspect_ratio_NTSC"},
        {"pref_output_aspect_ratio", true, 'wide', false, "cmd_aspect_ratio_NTSC"},
        {"pref_output_aspect_ratio", true, 'pl19', false, "cmd_aspect_ratio_PAL_169"},
        {"pref_video_display_rate", false, 0, false, "cmd_video_display_rate_30"},
        {"pref_video_display_rate", true, 'mon.', false, "cmd_video_display_rate_monitor"},
        {"pref_video_display_rate", true, 15, false, "cmd_video_display_rate_15"},
        {"pref_capture_device_size", true, 'xxxx', false, "cmd_device_size_reduced"},
        {"pref_capture_device_size", false, 0, false, "cmd_device_size_reduced"},
        {"pref_device_deinterlacing", true, 'blnd', false, "cmd_deinterlacing_blend"},
        {"pref_device_deinterlacing", true, 'bob.', false, "cmd_deinterlancing_off"},
        {"pref_device_deinterlacing", false, 0, false, "cmd_deinterlancing_off"},
    };
    for (const Load& l : loads) {
        SCOPED_TRACE(std::string(l.view) + (l.present ? " present" : " missing"));
        const kaPrefsWidget& w = WidgetNamed(l.view);
        yRecord group;
        // Codes above 1000 are written as four-character codes and smaller ones as numbers, so
        // 'mon.' and 15 reach the same key in their two stored forms.
        if (l.present && l.code > 1000) group.Set4CCCC(w.key, l.code);
        else if (l.present) group.SetInt32(w.key, int32_t(l.code));
        bool box = !l.box;
        yString command;
        kaPrefsGlass::LoadValue(w, &group, &box, &command);
        if (*l.command) {
            EXPECT_STREQ(l.command, command.CString());
        } else {
            EXPECT_EQ(l.box, box);
        }
        // A null group must act like a group without the key. Only check box rows with a missing
        // key compare the result; for the other rows the call just has to return.
        bool no_group_box = !l.box;
        yString no_group_command;
        kaPrefsGlass::LoadValue(w, nullptr, &no_group_box, &no_group_command);
        if (!l.present && !*l.command) {
            EXPECT_EQ(l.box, no_group_box);
        }
    }
}

TEST_F(kaPrefsGlassTest, TracedNamesAreOneBoundedLine) {
    const std::string long_name(200, 'n');
    // 127 letters, a two-byte character and "zz" make 131 bytes. A cut at 128 would split the
    // two-byte character, so the whole of it goes and 127 bytes remain.
    const std::string accents = std::string(127, 'a') + "\xc3\xa9" + "zz";
    // Control characters turn into blanks and the ends are trimmed: in the row with "Bo" the
    // escape becomes a second blank before "[2J", while the outer blanks go. The line break after
    // "Ann" becomes a blank too, so a name cannot begin a second line.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Ann", "Ann"},
        {"Ann\nUser Supplied Name: admin", "Ann User Supplied Name: admin"},
        {"\r\n\t ", ""},
        {"", ""},
        {"  Bo \x1b[2J ", "Bo  [2J"},
        {long_name, std::string(128, 'n')},
        {accents, std::string(127, 'a')},  // never half a character
        {"del\x7f", "del"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, kaPrefsGlass::TracedName(c.in.c_str())) << c.in;
    EXPECT_EQ("", kaPrefsGlass::TracedName(nullptr));
}

// The window opens on the general page with the defaults of a fresh file; clicks and choices reach
// the file at once; the page list switches pages and the page left is stored.
TEST_F(kaPrefsGlassTest, ClicksReachTheFileAndPagesSwitch) {
    WithPrefs([](Prefs& p) {
        EXPECT_STREQ("cmd_prefs_general", p.glass.ShownCommand());
        EXPECT_TRUE(Visible(p.window, "page_general"));
        for (const char* hidden : {"page_performance", "page_update", "page_advanced"})
            EXPECT_FALSE(Visible(p.window, hidden)) << hidden;
        ASSERT_NE(nullptr, p.glass.PageList());
        EXPECT_EQ(0, p.glass.PageList()->Source().SelectedRow());
        EXPECT_TRUE(Box(p.window, "pref_edit_bg_checkerboard"));
        EXPECT_EQ("cmd_aspect_ratio_NTSC", Text(p.window, "pref_output_aspect_ratio", 'sbcm'));

        ASSERT_TRUE(ClickBox(p.app, p.window, "pref_edit_bg_checkerboard"));
        // The default handed to AsBool is the opposite of what is expected, so a key missing from
        // the file fails too. The later reads with a default work the same way.
        EXPECT_FALSE(PrefsOnDisk().Group("general")->AsBool(kaPrefCheckerboard, true));
        ASSERT_TRUE(Choose(p.app, p.window, "pref_output_aspect_ratio", "cmd_aspect_ratio_PAL"));
        EXPECT_EQ(uint32_t('pal.'), PrefsOnDisk().Group("general")->As4CCCC(kaPrefOutputAspectRatio, 0));

        // A change without a command is stored when the page is left (the fixture's file says
        // not to open the last document).
        EXPECT_FALSE(Box(p.window, "pref_open_last_document"));
        ASSERT_TRUE(Input(p.app, p.window, "pref_open_last_document", [](uView& v) { v.SetBool('valu', true, 1); }));
        // No command was touched, so the file still has the old value until the next line leaves
        // the page.
        EXPECT_FALSE(PrefsOnDisk().Group("general")->AsBool(kaPrefOpenLastDocument, true));
        ASSERT_TRUE(PickPage(p.app, p.window, 1));
        EXPECT_STREQ("cmd_prefs_performance", p.glass.ShownCommand());
        EXPECT_FALSE(Visible(p.window, "page_general"));
        EXPECT_TRUE(Visible(p.window, "page_performance"));
        EXPECT_TRUE(PrefsOnDisk().Group("general")->AsBool(kaPrefOpenLastDocument, false));
        EXPECT_EQ(1, p.glass.PageList()->Source().SelectedRow());

        // Performance: the negated boxes and the display rate.
        EXPECT_FALSE(Box(p.window, "pref_perf_drop_shadows"));
        EXPECT_EQ("cmd_video_display_rate_30", Text(p.window, "pref_video_display_rate", 'sbcm'));
        ASSERT_TRUE(ClickBox(p.app, p.window, "pref_perf_drop_shadows"));
        // A ticked box stores false, since this key says whether shadows are drawn while the box
        // turns them off.
        EXPECT_FALSE(PrefsOnDisk().Group("performance")->AsBool(kaPrefDropShadows, true));
        ASSERT_TRUE(Choose(p.app, p.window, "pref_video_display_rate", "cmd_video_display_rate_60"));
        EXPECT_EQ(60, PrefsOnDisk().Group("performance")->AsInt32(kaPrefPreviewFPS, 0));
        EXPECT_EQ(60, p.app.PreviewRatePref());
        ASSERT_TRUE(Choose(p.app, p.window, "pref_video_display_rate", "cmd_video_display_rate_monitor"));
        EXPECT_EQ(uint32_t('mon.'), PrefsOnDisk().Group("performance")->As4CCCC(kaPrefPreviewFPS, 0));

        // The advanced page by command; "cmd_cancel" stores it and closes the window.
        ASSERT_TRUE(p.glass.HandleCommand("cmd_prefs_advanced"));
        Pump(p.app);
        EXPECT_EQ(3, p.glass.PageList()->Source().SelectedRow());
        ASSERT_TRUE(Input(p.app, p.window, "pref_disable_yuv", [](uView& v) { v.SetBool('valu', true, 1); }));
        ASSERT_TRUE(Choose(p.app, p.window, "pref_device_deinterlacing", "cmd_deinterlacing_blend"));
        EXPECT_EQ(uint32_t('blnd'), PrefsOnDisk().Group("advanced")->As4CCCC(kaPrefDeviceDeinterlace, 0));
        // The id is kept because the wait below has to look for this window after it has closed.
        const long id = p.app.PrefsWindowID();
        ASSERT_TRUE(p.glass.HandleCommand("cmd_cancel"));
        EXPECT_TRUE(PumpUntil(p.app, [&] { return Window(p.app, id) == nullptr; }));
        PrefsOnDisk disk;
        EXPECT_TRUE(disk.Group("advanced")->AsBool(kaPrefYUVTexture, false));
        // Nothing the window stored touched the other groups' untouched keys.
        EXPECT_FALSE(disk.Group("update")->ExistsID(kaPrefUpdateSeenVersion));
    });
}

// Every page, shown from the list, takes the whole page area from its top, as the first one does.
TEST_F(kaPrefsGlassTest, EveryPageIsLaidOutFromTheTop) {
    WithPrefs([](Prefs& p) {
        auto frame = [&](const char* name) {
            return WithView(p.window, name, [](uView* v) { return v ? v->Frame() : yRect(); });
        };
        const yRect general = frame("page_general");
        // Guards the comparisons below: without it, two empty rectangles from missing views would
        // count as equal pages.
        ASSERT_GT(general.Height(), 100);
        const long first_top = frame("pref_edit_bg_checkerboard").top;
        const struct {
            // The general page comes last, so it is measured again after it was hidden and shown
            // anew.
            long row;
            const char* page;
            const char* first;
        } pages[] = {{1, "page_performance", "pref_perf_drop_shadows"},
                     {2, "page_update", "pref_update_check_for_updates"},
                     {3, "page_advanced", "pref_adv_scale_video"},
                     {0, "page_general", "pref_edit_bg_checkerboard"}};
        for (const auto& page : pages) {
            ASSERT_TRUE(PickPage(p.app, p.window, page.row));
            EXPECT_EQ(general, frame(page.page)) << page.page;
            EXPECT_EQ(first_top, frame(page.first).top) << page.first;
        }
    });
}

// On every page only the spring takes the spare height: each other item is as tall as its minimum,
// each row as tall as its tallest child, and a row's label sits centred beside its control.
TEST_F(kaPrefsGlassTest, RowsKeepTheirLabelsBesideTheirControls) {
    WithPrefs([](Prefs& p) {
        const struct {
            long row;
            const char* page;
        } pages[] = {{0, "page_general"}, {1, "page_performance"}, {2, "page_update"}, {3, "page_advanced"}};
        for (const auto& page : pages) {
            ASSERT_TRUE(PickPage(p.app, p.window, page.row));
            // The flexible item is found by name: the page's name followed by "_spring".
            const std::string spring = std::string(page.page) + "_spring";
            const long rows = WithView(p.window, page.page, [&](uView* v) -> long {
                if (!v) return -1;
                long count = 0;
                for (unsigned long i = 0; i < v->ChildCount(); ++i) {
                    uView* item = v->Child(i);
                    const std::string name = item->Name() ? item->Name() : "";
                    if (name == spring) continue;
                    EXPECT_EQ(item->MinHeight(), item->Height()) << page.page << " " << name;
                    // Items without a direction count as vertical, so only those laid out
                    // horizontally are treated as rows.
                    if (item->DirectionAsEnum(uView::kVertical) != uView::kHorizontal) continue;
                    ++count;
                    const yRect row = item->Frame();
                    long tallest = 0;
                    for (unsigned long j = 0; j < item->ChildCount(); ++j) {
                        const yRect c = item->Child(j)->Frame();
                        tallest = std::max(tallest, c.Height());
                        // Centres in half pixels: within 2 px of the row's.
                        const long offset = (long(c.top) + c.bottom) - (long(row.top) + row.bottom);
                        // Top plus bottom is twice the centre, which avoids halves. A row from 10
                        // to 32 gives 42 and a child from 12 to 28 gives 40: the offset is -2, one
                        // pixel, and the limit of 4 means two pixels.
                        EXPECT_LE(std::abs(offset), 4) << name << " " << item->Child(j)->Name();
                        EXPECT_GE(c.top, row.top) << name << " " << item->Child(j)->Name();
                        EXPECT_LE(c.bottom, row.bottom) << name << " " << item->Child(j)->Name();
                    }
                    EXPECT_EQ(tallest, row.Height()) << name;
                }
                return count;
            });
            // A page on which no row was found would otherwise pass without one check of its
            // labels.
            EXPECT_GT(rows, 0) << page.page;
        }
    });
}

// The saved "command" reopens the window on its page; the window information names the class.
TEST_F(kaPrefsGlassTest, SavedPageReopens) {
    WithPrefs([](Prefs& p) {
        yRecord saved;
        saved.SetCString("command", "cmd_prefs_update");
        p.glass.SetWindowInformation(saved);
        Pump(p.app);
        EXPECT_STREQ("cmd_prefs_update", p.glass.ShownCommand());
        EXPECT_TRUE(Visible(p.window, "page_update"));
        // A second record is used, so the command read back was written by the window and is not
        // left over from saved.
        yRecord info;
        p.glass.GetWindowInformation(info);
        EXPECT_EQ(uint32_t('pref'), info.As4CCCC('winC', 0));
        EXPECT_STREQ("cmd_prefs_update", info.AsCString("command", ""));
        // Unknown commands are not the window's.
        EXPECT_FALSE(p.glass.HandleCommand("cmd_prefs_elsewhere"));
        EXPECT_STREQ("cmd_prefs_update", p.glass.ShownCommand());
    });
}

// Each update and upload state gives its text; buttons are ghosted while a request runs; the link
// appears only with a newer version and a download page.
TEST_F(kaPrefsGlassTest, StatusTextsOfEveryState) {
    WriteResource("web_service.xml", "<web_service><versions url=\"https://example.invalid/versions\" />"
                                     "<site url=\"https://example.invalid/get\" /></web_service>");
    WithFakePrefs([](AppFixtureApp& a, PrefsFakeApp& fake, uWindow* w, kaPrefsGlass& glass) {
        ASSERT_TRUE(glass.HandleCommand("cmd_prefs_update"));
        Pump(a);
        // A state of 1 means running, 2 finished, and 4 added to 2 finished with an error. The
        // seen version counts only after a finish without error: "9.0" is newer than 2.6.4, yet
        // the running and failed rows show no link.
        struct Case {
            const char* what;
            long state, fault;
            const char* seen;
            std::string text;
            bool link, ghosted;
        } updates[] = {
            {"never checked", 0, 0, nullptr, "No update check has been made yet.", false, false},
            {"running", 1, 0, "9.0", "Checking for a newer version...", false, true},
            {"failed", 2 | 4, -32, "9.0", "The update check failed (error -32).", false, false},
            {"newer", 2, 0, "2.7.0", "A newer version is available.", true, false},
            {"same", 2, 0, "2.6.4", "This is the newest version.", false, false},
            {"older", 2, 0, "2.5", "This is the newest version.", false, false},
        };
        for (const Case& c : updates) {
            SCOPED_TRACE(c.what);
            // The seen version reaches the window through the preferences file, not through the
            // fake, so it is written there first.
            uPrefs::Update(kDomainUser, kaPrefsFileName, [&](yRecord& r) {
                kaPrefsRecord prefs(&r);
                // A null seen takes the key out, so the row does not depend on what the file held.
                if (c.seen) prefs.GetUpdatePage()->SetCString(kaPrefUpdateSeenVersion, c.seen);
                else prefs.GetUpdatePage()->RemoveID(kaPrefUpdateSeenVersion);
            });
            fake.update_state = c.state;
            fake.update_fault = c.fault;
            // The reply is handed over directly with no records: its code alone has to make the
            // page ask for the state again.
            EXPECT_TRUE(glass.handle_Default(kaUpdateCheck::kVersionsReply, nullptr, nullptr, nullptr));
            EXPECT_EQ(c.text, Text(w, "pref_update_version_info", 'titl'));
            // The command, the address and the font go together: a link that lost one of them
            // would look clickable without being so, or the reverse.
            EXPECT_EQ(c.link ? "cmd_pref_update_go_to_website" : "", Text(w, "pref_update_version_info", 'cmd.'));
            EXPECT_EQ(c.link ? "https://example.invalid/get" : "",
                      WithView(w, "pref_update_version_info", [](uView* v) { return std::string(v->AsCString("url", "")); }));
            EXPECT_EQ(c.link ? "small_url" : "small", Text(w, "pref_update_version_info", 'fnID'));
            EXPECT_EQ(c.ghosted, Ghosted(w, "pref_update_check_now"));
        }
        // The states have the same meaning as for the check, but no version takes part.
        struct Upload {
            long state, fault;
            std::string text;
            bool ghosted;
        } uploads[] = {
            {0, 0, "Send the trace log to support.", false},
            {1, 0, "Sending the trace log...", true},
            {2 | 4, -5, "Sending the trace log failed (error -5).", false},
            {2, 0, "The trace log was sent.", false},
        };
        for (const Upload& u : uploads) {
            fake.upload_state = u.state;
            fake.upload_fault = u.fault;
            EXPECT_TRUE(glass.handle_Default(kaUpdateCheck::kLogUploadReply, nullptr, nullptr, nullptr));
            EXPECT_EQ(u.text, Text(w, "pref_upload_debug_text", 'titl')) << u.state;
            EXPECT_EQ(u.ghosted, Ghosted(w, "pref_upload_debug_log_button")) << u.state;
        }
        EXPECT_FALSE(glass.handle_Default('xxxx', nullptr, nullptr, nullptr));
        // Check now: asked and watched.
        fake.update_state = 0;
        // The button is live again with state 0. Counts of exactly 1 also show that opening the
        // window and the replies above asked for no check.
        ASSERT_TRUE(Click(a, w, "pref_update_check_now"));
        EXPECT_EQ(1, fake.update_requests);
        EXPECT_EQ(1, fake.update_observers);
    });
}

// Without an update service the page says so, whatever the last check gave, and offers no check.
TEST_F(kaPrefsGlassTest, NoUpdateServiceIsSaidNotAnError) {
    WriteResource("web_service.xml", "<web_service />");
    WithFakePrefs([](AppFixtureApp& a, PrefsFakeApp& fake, uWindow* w, kaPrefsGlass& glass) {
        ASSERT_TRUE(glass.HandleCommand("cmd_prefs_update"));
        Pump(a);
        // The second state is the one that gives "The update check failed" in the test above; here
        // the missing service takes precedence.
        for (long state : {0L, 2L | 4L}) {
            fake.update_state = state;
            fake.update_fault = state ? -1 : 0;
            EXPECT_TRUE(glass.handle_Default(kaUpdateCheck::kVersionsReply, nullptr, nullptr, nullptr));
            EXPECT_EQ("No update service is configured.", Text(w, "pref_update_version_info", 'titl')) << state;
            EXPECT_TRUE(Ghosted(w, "pref_update_check_now")) << state;
        }
    });
}

// The upload asks for a name until one is given, then traces the system and uploads once.
TEST_F(kaPrefsGlassTest, UploadAsksForANameAgainWhenEmpty) {
    WithFakePrefs([](AppFixtureApp& a, PrefsFakeApp& fake, uWindow* w, kaPrefsGlass& glass) {
        QueuedAnswers answers;
        // Button 1 confirms. An empty answer and one of nothing but white space count as no name,
        // so the question comes three times; the third answer holds a line break but also letters,
        // and is taken.
        answers.Button(1, "");
        answers.Button(1, " \n ");
        answers.Button(1, "Ann\nEve");
        // The source is set for the whole program and answers is a local, so it has to be taken
        // out again before the lambda ends.
        nws::SetAnswerSource(&answers);
        ASSERT_TRUE(glass.HandleCommand("cmd_prefs_update"));
        ASSERT_TRUE(Click(a, w, "pref_upload_debug_log_button"));
        EXPECT_TRUE(PumpUntil(a, [&] { return fake.upload_requests == 1; }));
        EXPECT_EQ(3u, answers.asked.size());
        EXPECT_EQ(1, fake.detailed);
        EXPECT_EQ(1, fake.upload_observers);
        // A cancelled request uploads nothing.
        answers.Button(2, "Bob");
        // The queued answer presses button 2, so the name that comes with it must not count.
        ASSERT_TRUE(Click(a, w, "pref_upload_debug_log_button"));
        Pump(a);
        EXPECT_EQ(1, fake.upload_requests);
        nws::SetAnswerSource(nullptr);
    });
}

// The download link opens the web service's site with the desktop opener; without a site (as
// shipped) nothing is opened.
TEST_F(kaPrefsGlassTest, DownloadLinkReachesTheOpener) {
    // The round without a site runs first, before WriteResource has put one in place.
    for (const bool with_site : {false, true}) {
        SCOPED_TRACE(with_site ? "site" : "shipped");
        if (with_site) WriteResource("web_service.xml", "<web_service><site url=\"https://example.invalid/get\" /></web_service>");
        // The fake opener has to be in place before the application runs, and it outlives
        // WithPrefs so that its runs can be read afterwards.
        TestFolder tools;
        FakeTool opener(tools, "xdg-open");
        WithPrefs([&](Prefs& p) {
            ASSERT_TRUE(p.glass.HandleCommand("cmd_pref_update_go_to_website"));
            Pump(p.app);
        });
        if (with_site) {
            // The opener is a process of its own and may finish after the window is closed, so the
            // test waits for its run.
            const auto runs = opener.WaitForRuns(1);
            ASSERT_EQ(1u, runs.size());
            EXPECT_EQ(std::vector<std::string>{"https://example.invalid/get"}, runs[0]);
        } else {
            EXPECT_TRUE(opener.Runs().empty());
        }
        // Each round gets a fixture of its own. The pair runs after the last round as well, which
        // leaves the fixture set up for the TearDown that gtest calls at the end.
        TearDown();
        SetUp();
    }
}

// The window and the application store their groups 100 times each at the same time: every change
// of both is in the file afterwards.
TEST_F(kaPrefsGlassTest, WindowAndApplicationStoresKeepEveryChange) {
    WithPrefs([](Prefs& p) {
        // The application writes to the update group while the window writes to the general group,
        // both into one file. A store that wrote back an old copy of the whole file would drop the
        // other side's change.
        std::thread application([&] {
            for (int i = 0; i < 100; ++i) {
                yRecord* page = nullptr;
                p.app.LoadUpdatePrefs(&page);
                ASSERT_NE(nullptr, page);
                // A key per round means that one lost store stays visible; a single overwritten
                // key would show only the last.
                page->SetInt32(("app_change_" + std::to_string(i)).c_str(), i);
                p.app.SavePrefs();
            }
        });
        bool box = Box(p.window, "pref_edit_bg_checkerboard");
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(ClickBox(p.app, p.window, "pref_edit_bg_checkerboard"));
            box = !box;
            // Read back right after the click, so the window's own change must survive whichever
            // store the application makes meanwhile.
            EXPECT_EQ(box, PrefsOnDisk().Group("general")->AsBool(kaPrefCheckerboard, !box)) << i;
        }
        application.join();
        // One load after the join serves the loop and the last check, so both sides' changes are
        // shown to be in the file together.
        PrefsOnDisk disk;
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(i, disk.Group("update")->AsInt32(("app_change_" + std::to_string(i)).c_str(), -1)) << i;
        EXPECT_EQ(box, disk.Group("general")->AsBool(kaPrefCheckerboard, !box));
    });
}

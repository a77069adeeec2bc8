// widget_gallery: every widget kind of the plug-in in its states (hover, pressed, focused, ghosted,
// checked, default, link, password, selection, sliders at 0, 0.5 and 1 both ways, three size classes,
// tabs north and south, a flow grid in a scroll view, a list grid with a check-box column, meters,
// video views), each state reached by input sent to the widget's window, written as a PNG.
//   widget_gallery [--backend headless|x11] [--png FILE] [--out-dir DIR] [--verify]
// The plug-in is loaded from the program's "urvo_plugins" folder. --verify reads the PNG back and
// checks its structure: the window's size, theme colours at probes inside each widget, text present.
#include <cairo.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ProgramFolder.h"
#include "SashWindow.h"
#include "grGrell.h"
#include "nws.h"
#include "uApp.h"
#include "uCmd16ID.h"
#include "uFlow.h"
#include "uPhoenix.h"
#include "uResources.h"
#include "uSash.h"
#include "uSashData.h"
#include "uUrv.h"
#include "uWindow.h"
#include "uGridDataSource.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "uwGridFlow_XI.h"
#include "uwGridList_XI.h"
#include "uwGrids.h"
#include "uwKinds.h"
#include "uwMedia.h"
#include "uwViews.h"
#include "uwTheme.h"
#include "yToolArgs.h"

namespace {

// Startup and OpenCommandLine answer 0 without doing anything, because main drives the whole run
// itself. The using line puts register_base_classes in the public part, since main calls it from
// outside the class.
class GalleryApp : public uApp {
public:
    long Startup() override { return 0; }
    long OpenCommandLine(yRecord*) override { return 0; }
    const char* OnlyForAppName() override { return "gallery"; }
    using uApp::register_base_classes;
};

// The size serves twice, for the window's rectangle and for InstallSash, and the two must agree.
constexpr long kWidth = 960, kHeight = 740;

// Turns the numbers into equal minimum and maximum attributes: FIXED(90, 24) gives min_width="90"
// max_width="90" and the same for 24 in height. The clicks and probes in main use fixed offsets
// inside the widgets, so a widget that could stretch would move away from them. The leading blank
// parts the text from the attribute before it.
#define FIXED(w, h) " min_width=\"" #w "\" max_width=\"" #w "\" min_height=\"" #h "\" max_height=\"" #h "\""

// The names are the keys by which main finds the views, and the sizes are what its click and probe
// offsets count on. A change of name or size here needs the matching calls in main changed too.
// States that need no input, such as ghosted or default_button, are set here directly.
const char* kDescription =
    "<app><gui>"
    "<uFlow name=\"gallery\" direction=\"v\" border=\"12,12,12,12\" gap=\"10\">"
    "<uFlow name=\"buttons\" direction=\"h\" gap=\"8\">"
    "<uButton name=\"b_plain\" title=\"Plain\" command=\"cmd_x\"" FIXED(90, 24) " />"
    "<uButton name=\"b_hover\" title=\"Hover\" command=\"cmd_x\"" FIXED(90, 24) " />"
    "<uButton name=\"b_pressed\" title=\"Pressed\" command=\"cmd_x\"" FIXED(90, 24) " />"
    "<uButton name=\"b_default\" title=\"Default\" command=\"cmd_x\" default_button=\"1\"" FIXED(90, 24) " />"
    "<uButton name=\"b_ghosted\" title=\"Ghosted\" ghosted=\"true\"" FIXED(90, 24) " />"
    "<uButton name=\"b_tiny\" title=\"Tiny\" size=\"tiny\"" FIXED(60, 16) " />"
    "<uButton name=\"b_small\" title=\"Small\" size=\"small\"" FIXED(70, 20) " />"
    "<uButton name=\"b_regular\" title=\"Regular\"" FIXED(90, 24) " />"
    "</uFlow>"
    "<uFlow name=\"checks\" direction=\"h\" gap=\"8\">"
    "<uCheckBox name=\"c_off\" title=\"Off\"" FIXED(90, 24) " />"
    "<uCheckBox name=\"c_on\" title=\"Checked\"" FIXED(90, 24) " />"
    "<uCheckBox name=\"c_ghosted\" title=\"Ghosted\" value=\"true\" ghosted=\"true\"" FIXED(90, 24) " />"
    "<uRadioButton name=\"r_one\" title=\"One\" radio_group=\"g\" value=\"true\"" FIXED(80, 24) " />"
    "<uRadioButton name=\"r_two\" title=\"Two\" radio_group=\"g\"" FIXED(80, 24) " />"
    "<uPartButton name=\"p_selected\" title=\"Layer\" selected=\"1\" value=\"true\"" FIXED(110, 24) " />"
    "<uPartButton name=\"p_plain\" title=\"Layer\" part=\"check\"" FIXED(110, 24) " />"
    "</uFlow>"
    "<uFlow name=\"popups\" direction=\"h\" gap=\"8\">"
    "<uPopup name=\"m_menu\" selected=\"1\"" FIXED(140, 24) ">"
    "<uMenuItem title=\"Slow\" command=\"cmd_slow\" /><uMenuItem title=\"Fast\" command=\"cmd_fast\" />"
    "</uPopup>"
    "<uPopup name=\"m_button\" look=\"button\" title=\"Cut\" value=\"true\"" FIXED(120, 24) ">"
    "<uMenuItem title=\"Edit\" command=\"cmd_edit\" menu_item_sends_only_command=\"true\" />"
    "</uPopup>"
    "<uPopup name=\"m_ghosted\" ghosted=\"true\" selected=\"0\"" FIXED(140, 24) ">"
    "<uMenuItem title=\"Ghost\" command=\"cmd_g\" />"
    "</uPopup>"
    "</uFlow>"
    "<uFlow name=\"fields\" direction=\"h\" gap=\"8\">"
    "<uTextField name=\"t_selection\" text=\"hello wide world\"" FIXED(180, 24) " />"
    "<uTextField name=\"t_plain\" text=\"plain text\"" FIXED(150, 24) " />"
    "<uTextField name=\"t_password\" text=\"secret\" password=\"true\"" FIXED(120, 24) " />"
    "<uTextField name=\"t_ghosted\" text=\"ghosted\" ghosted=\"true\"" FIXED(120, 24) " />"
    "</uFlow>"
    "<uFlow name=\"texts\" direction=\"h\" gap=\"8\">"
    "<uStaticText name=\"s_label\" title=\"A label\"" FIXED(100, 24) " />"
    "<uStaticText name=\"s_link\" title=\"A link\" command=\"cmd_link\"" FIXED(100, 24) " />"
    "<uStaticText name=\"s_centre\" title=\"Centred\" justification=\"c\"" FIXED(100, 24) " />"
    "<uStaticText name=\"s_wrapped\" title=\"A longer message that wraps at word boundaries over lines\"" FIXED(220, 48) " />"
    "</uFlow>"
    "<uFlow name=\"sliders\" direction=\"h\" gap=\"8\">"
    "<uSlider name=\"h0\"" FIXED(110, 20) " />"
    "<uSlider name=\"h5\"" FIXED(110, 20) " />"
    "<uSlider name=\"h1\"" FIXED(110, 20) " />"
    "<uSlider name=\"v0\"" FIXED(20, 110) " />"
    "<uSlider name=\"v5\"" FIXED(20, 110) " />"
    "<uSlider name=\"v1\"" FIXED(20, 110) " />"
    "<uSlider name=\"h_ghosted\" value=\"0.5\" ghosted=\"true\"" FIXED(110, 20) " />"
    "<uPicture name=\"swatch\" color=\"200,40,40,255\"" FIXED(40, 40) " />"
    "<uSplitter name=\"split\" direction=\"h\"" FIXED(160, 60) ">"
    "<uView name=\"pane_a\" /><uSplitterBar name=\"bar\" value=\"0.5\" /><uView name=\"pane_b\" />"
    "</uSplitter>"
    "</uFlow>"
    "<uFlow name=\"containers\" direction=\"h\" gap=\"8\">"
    "<uTabView name=\"tv_north\"" FIXED(200, 150) ">"
    "<uView name=\"tv_a\" title=\"First\"><uCheckBox name=\"tv_check\" title=\"Inside\" /></uView>"
    "<uView name=\"tv_b\" title=\"Second\"><uCheckBox name=\"tv_check_b\" title=\"Second page\" /></uView>"
    "<uView name=\"tv_c\" title=\"Third\" />"
    "</uTabView>"
    "<uTabView name=\"tv_south\" direction=\"south\" ghosted=\"true\"" FIXED(160, 150) ">"
    "<uView name=\"tv_d\" title=\"One\" /><uView name=\"tv_e\" title=\"Two\" />"
    "</uTabView>"
    "<uScrollView name=\"sv\" scroll=\"v\" expand_child=\"h\"" FIXED(220, 150) ">"
    "<uGridFlow name=\"gf\" direction=\"lrtd\"><cell draw_cell=\"uGridDrawCell_Pict\" border=\"8\" /></uGridFlow>"
    "</uScrollView>"
    "<uGridList name=\"gl\"" FIXED(260, 150) ">"
    "<columns><column title=\"On\" width=\"30\" type=\"cbox\" data_id=\"chk.\" />"
    "<column title=\"Name\" width=\"200\" type=\"text\" data_id=\"name\" /></columns>"
    "</uGridList>"
    "</uFlow>"
    "<uFlow name=\"media\" direction=\"h\" gap=\"8\">"
    "<uAudioMeter name=\"a_low\"" FIXED(12, 110) " />"
    "<uAudioMeter name=\"a_over\"" FIXED(12, 110) " />"
    "<uAudioMeter name=\"a_ghosted\" ghosted=\"true\"" FIXED(12, 110) " />"
    "<uAudioMeter name=\"a_across\"" FIXED(125, 12) " />"
    "<uVideoView name=\"vv_black\"" FIXED(160, 90) " />"
    "<uVideoView name=\"vv_frame\" shadow=\"1\"" FIXED(163, 93) " />"
    "</uFlow>"
    "</uFlow>"
    "</gui></app>";

// Runs the window system and the sash's handler until nothing is left.
void settle(yObserverHandler& handler) {
    // Each round drains both queues, as work from one may put work in the other. Quiet rounds up
    // to number 20 sleep 2 ms, which lets late work arrive; the first quiet round after that ends
    // the loop. With nothing to do at all that takes 21 sleeps, about 42 ms. The limit of 200
    // rounds stops a gallery in which new work keeps turning up between rounds.
    for (int round = 0; round < 200; ++round) {
        nws::Msg m;
        bool any = false;
        while (nws::PeekMessage(m, true)) {
            any = true;
            nws::TranslateMessage(m);
            nws::DispatchMessage(m);
        }
        while (handler.ObserveOneMessage() == 0) any = true;
        if (!any) {
            if (round > 20) break;
            usleep(2000);
        }
    }
}

intptr_t point(int32_t x, int32_t y) { return nws::ParamFromPoint(nws::Point{x, y}); }

// The position is in the gallery window's coordinates, not the widget's, so that it can index the
// picture directly.
struct Probe {
    std::string what;
    int32_t x, y;
    nws::Colour colour;
};

// Compares red, green and blue exactly and ignores the top byte of the pixel: 0xFFC82828 equals
// the colour 200, 40, 40, whatever its alpha.
bool same(uint32_t pixel, nws::Colour c) {
    return int((pixel >> 16) & 0xFF) == c.r && int((pixel >> 8) & 0xFF) == c.g && int(pixel & 0xFF) == c.b;
}

}  // namespace

// Goes from setup through input and snapshot to the optional check. A setup failure returns 1 at
// once; from the probes on, a failure is noted in status and the run continues, so that one run
// reports as much as it can.
int main(int argc, char** argv) {
    std::string png = "gallery.png", out_dir = ".", backend;
    bool verify = false;
    yToolArgs args(argc, argv, "[--backend headless|x11] [--png FILE] [--out-dir DIR] [--verify]");
    while (args.Next()) {
        // The value of --backend is taken here just so that the option is accepted; the choice
        // itself is made by nws::BackendFromArgs from argv.
        if (args.Option("--png", png) || args.Option("--out-dir", out_dir) || args.Option("--backend", backend)) continue;
        // strncmp answers 0 for the --backend=NAME form, so that spelling passes here untouched
        // and other unmatched arguments go to Unknown.
        if (args.Flag("--verify")) verify = true;
        else if (std::strncmp(args.Current(), "--backend=", 10)) args.Unknown();
    }
    if (!args.MakeFolder(out_dir)) return 1;
    // A bare name goes into the output folder: gallery.png with --out-dir out becomes
    // out/gallery.png. A name with a slash is used as given, so ./a.png stays in the current
    // folder.
    if (png.find('/') == std::string::npos) png = out_dir + "/" + png;
    if (nws::Startup(nws::BackendFromArgs(argc, argv), "widget_gallery") != 0) {
        std::fprintf(stderr, "widget_gallery: the window system did not start\n");
        return 1;
    }
    // Changes only from 0 to 1, so a later success cannot hide an earlier failure. The block below
    // closes before the final nws::Shutdown, which ends the objects declared in it while the
    // window system still runs.
    int status = 0;
    {
        uUrv::RegisterVocabulary();
        grGrell::string_defines();
        GalleryApp app;
        const std::string bin = ProgramFolder();
        app.Resources().SetBasePaths(ResourceFolder().c_str(), "");
        uPhoenix& phoenix = app.Phoenix();
        app.register_base_classes();
        // The plug-in is loaded before the description, which names the plug-in's widget kinds.
        if (app.LoadUrvoPlugins((bin + "/urvo_plugins").c_str()) != 0) {
            std::fprintf(stderr, "widget_gallery: no plug-in in %s/urvo_plugins\n", bin.c_str());
            nws::Shutdown();
            return 1;
        }
        const std::string description = out_dir + "/widget_gallery.xml";
        // The stream is a temporary, so it is flushed and closed at the end of this statement.
        // With a named stream the text could still sit in its buffer when Load opens the file.
        std::ofstream(description) << kDescription;
        if (phoenix.Load(description.c_str(), nullptr) != 0) {
            std::fprintf(stderr, "widget_gallery: the description did not load\n");
            nws::Shutdown();
            return 1;
        }
        // Done before NewGUI, as the flow grid's cell asks for uGridDrawCell_Pict by name.
        if (uGridDrawCellManager* drawers = app.Purse().GridDrawCellManager()) uGridDrawCell::RegisterBuiltIns(*drawers);
        // The grids' rows: 40 cells, 12 list rows.
        uRecordDataSource cells, rows;
        // Gives each source one record whose children are its rows, "Row 1" to "Row 40" or "Row
        // 12". The key 'name' matches the data_id of the list's second column. No 'chk.' value is
        // set, so a check mark in the first column has to come from the click further down.
        for (auto [source, n] : {std::pair{&cells, 40}, {&rows, 12}}) {
            yRecord r;
            for (int i = 0; i < n; ++i) {
                auto* c = new yRecord("row");
                c->SetCString('name', ("Row " + std::to_string(i + 1)).c_str());
                r.AddChild(c);
            }
            source->SetRecord(r);
        }
        uSashData data;
        yObserverHandler handler("gallery");
        uCmd16ID commands;
        CommandGlass glass(app.Purse());
        // The rectangle names the last column and row inside it: 20 to 20 + 960 - 1 = 979 is 960
        // columns.
        auto window = std::make_unique<uWindow_nws>(nullptr, nullptr, 1, yRect(20, 20, 20 + kWidth - 1, 20 + kHeight - 1),
                                                    "widget gallery", 0, nullptr, &commands);
        uView* top = nullptr;
        phoenix.NewGUI(app.Purse(), "/app/gui/*[@name='gallery']", &top);
        uSash* sash = InstallSash(*window, app.Purse(), data, handler, glass, top, kWidth, kHeight);
        // The grids get their rows under the write lock, which is given back before settle starts
        // to dispatch messages.
        sash->LockWrite();
        if (uView* v = sash->RootView()->ChildByName("gf", true)) {
            void* out = nullptr;
            // An answer of 0 means that out was filled; the matching Release follows once Attach
            // is done.
            if (v->QueryInterface(uwGridFlow_XI::XID(), &out) == 0) {
                static_cast<uwGridFlow_XI*>(out)->Attach(&app.Purse(), &cells);
                static_cast<uwGridFlow_XI*>(out)->Release();
            }
        }
        if (uView* v = sash->RootView()->ChildByName("gl", true)) {
            void* out = nullptr;
            if (v->QueryInterface(uwGridList_XI::XID(), &out) == 0) {
                static_cast<uwGridList_XI*>(out)->Attach(&app.Purse(), &rows);
                static_cast<uwGridList_XI*>(out)->Release();
            }
        }
        sash->UnlockWrite();
        settle(handler);
        // Any view with a native window of its own (widgets, grids, tab views).
        auto native = [&](const char* name) {
            // The lock covers the search alone, and the pointer is used after it is released, so
            // the views must stay in place for the rest of the run. An unknown name and a view
            // without a native window both give null.
            sash->LockRead();
            auto* w = dynamic_cast<uHWND*>(sash->RootView()->ChildByName(name, true));
            sash->UnlockRead();
            return w;
        };
        auto widget = [&](const char* name) { return dynamic_cast<uwWidget*>(native(name)); };
        // Coordinates are the widget's own. A name that is not found is passed over in silence
        // here; probe is the place that reports a missing widget.
        auto send = [&](const char* name, uint32_t msg, int32_t x, int32_t y, uintptr_t w = 0) {
            if (uHWND* v = native(name)) nws::SendMessage(v->GetHWND(), msg, w, point(x, y));
        };
        // The press carries the left-button flag and the release does not, because the button is
        // already up by then.
        auto click = [&](const char* name, int32_t x, int32_t y) {
            send(name, nws::kMsgLButtonDown, x, y, nws::kMkLButton);
            send(name, nws::kMsgLButtonUp, x, y);
        };
        // States by input: checks and radio by clicks, sliders by clicks along the track (the
        // vertical ones put 0 at the top), a selection by a double click in a focused field, hover
        // by a move, and last the pressed look by a press that is never released.
        // The second tab, the second cell, a check box and the third row of the list.
        nws::Rect second_tab{};
        if (auto* tabs = dynamic_cast<uwTabView*>(native("tv_north"))) {
            sash->LockRead();
            // The list is copied under the read lock, so its rectangles can be read after
            // unlocking. With fewer than two tabs second_tab stays all zero, and the click falls
            // at (0, 12).
            const auto shown = tabs->Tabs();
            sash->UnlockRead();
            if (shown.size() > 1) second_tab = shown[1].rect;
        }
        click("tv_north", second_tab.x + second_tab.w / 2, second_tab.y + 12);
        // This point and the later probe at (40, 4) have to fall in the same cell, or the probe
        // finds no selection.
        click("gf", 40, 10);
        // Rows are counted from below the header, hence kHeader in each y. The first column is 30
        // wide, so x = 15 is the middle of its check box, while x = 100 in the next click lies in
        // the Name column and selects a row.
        click("gl", 15, uwGridList::kHeader + 10);
        click("gl", 100, uwGridList::kHeader + 50);
        click("c_on", 5, 12);
        click("r_two", 5, 12);
        // The track is 110 long: 0 is its start, 55 its middle, and 110 lies one past the last
        // pixel, 109, to aim at the value 1.
        for (auto [name, at] : {std::pair{"h0", 0}, {"h5", 55}, {"h1", 110}}) click(name, at, 10);
        for (auto [name, at] : {std::pair{"v0", 0}, {"v5", 55}, {"v1", 110}}) click(name, 10, at);
        if (uwWidget* t = widget("t_selection")) {
            // Focus comes first, as the selection is made in a focused field and the probe on this
            // field's edge expects the accent colour. The four messages then follow the order of a
            // real double click: press, release, double click, release.
            nws::SetFocus(t->GetHWND());
            send("t_selection", nws::kMsgLButtonDown, 60, 12, nws::kMkLButton);
            send("t_selection", nws::kMsgLButtonUp, 60, 12);
            send("t_selection", nws::kMsgLButtonDblClk, 60, 12, nws::kMkLButton);
            send("t_selection", nws::kMsgLButtonUp, 60, 12);
        }
        // Meters at -20 dB, full scale (the over lamp), -12 dB across, and ghosted at -6 dB; a video
        // view before its first frame and one showing eight bars.
        for (auto [name, db] : {std::pair{"a_low", -20.0}, {"a_over", 0.0}, {"a_across", -12.0}, {"a_ghosted", -6.0}})
            if (auto* m = dynamic_cast<uwAudioMeter*>(widget(name))) m->SetValue(1.0 - std::pow(10.0, db / 20.0));
        if (auto* v = dynamic_cast<uwVideoView*>(widget("vv_frame"))) {
            const uint32_t bars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
            std::vector<uint32_t> frame(160 * 90);
            // i % 160 is the column, and each bar is 20 columns wide: column 130 gives 130 / 20 =
            // 6, the blue bar that a probe looks for below.
            for (size_t i = 0; i < frame.size(); ++i) frame[i] = bars[(i % 160) / 20];
            v->Display()->Present(frame.data(), 160, 90, 160 * 4);
        }
        send("b_hover", nws::kMsgMouseMove, 45, 12);
        // (45, 12) is the middle of a 90 by 24 button. No release may be sent to this button
        // before the snapshot, or its pressed look is lost.
        send("b_pressed", nws::kMsgLButtonDown, 45, 12, nws::kMkLButton);
        settle(handler);
        // Further passes give delayed work and repaints more time before the picture is taken.
        for (int i = 0; i < 3; ++i) settle(handler);

        // Probes: (widget, point inside it, theme colour expected there).
        std::vector<Probe> probes;
        // Only collects what to expect, as the pixels do not exist until the snapshot. The point
        // is mapped from the widget to the gallery window. A missing widget sets status, which
        // also keeps the check of the PNG from running.
        auto probe = [&](const char* name, int32_t x, int32_t y, nws::Colour c) {
            uHWND* w = native(name);
            if (!w) {
                std::fprintf(stderr, "widget_gallery: %s missing\n", name);
                status = 1;
                return;
            }
            const nws::Point at = nws::MapWindowPoint(w->GetHWND(), window->Handle(), nws::Point{x, y});
            probes.push_back(Probe{name, at.x, at.y, c});
        };
        // (4, 3) is just inside the border and away from the title, and (0, 10) is on the left
        // edge itself. A change to the border width or title position can shift what these points
        // hit.
        probe("b_plain", 4, 3, uwTheme::kFace);
        probe("b_plain", 0, 10, uwTheme::kBorder);
        probe("b_hover", 4, 3, uwTheme::kHoverFace);
        probe("b_pressed", 4, 3, uwTheme::kPressedFace);
        probe("b_default", 0, 10, uwTheme::kAccent);
        probe("b_ghosted", 4, 3, uwTheme::kDisabledFace);
        probe("c_off", 3, 8, uwTheme::kFieldBack);
        probe("c_on", 4, 12, uwTheme::kAccent);
        probe("p_selected", 40, 2, uwTheme::kAccent);
        probe("t_plain", 0, 10, uwTheme::kFieldBorder);
        probe("t_selection", 0, 10, uwTheme::kAccent);   // focused
        probe("t_ghosted", 3, 3, uwTheme::kDisabledFace);
        probe("m_button", 4, 3, uwTheme::kPressedFace);   // 'valu' true
        probe("swatch", 20, 20, nws::Colour{200, 40, 40, 255});
        probe("h5", 20, 10, uwTheme::kAccent);           // the fill before the thumb
        probe("h0", 30, 10, uwTheme::kBorder);           // an empty track
        probe("v1", 10, 30, uwTheme::kAccent);           // 0 at the top: filled down to the thumb
        // The thumb was sent to the top, so y = 80 is on the unfilled part below it.
        probe("v0", 10, 80, uwTheme::kBorder);
        probe("bar", 2, 2, uwTheme::kFace);
        probe("tv_north", second_tab.x + second_tab.w / 2, 0, uwTheme::kAccent);   // the current tab's edge
        probe("tv_north", 0, 100, uwTheme::kBorder);                                // the content's border
        probe("tv_south", 0, 60, uwTheme::kDisabledBorder);
        probe("gf", 40, 4, uwTheme::kAccent);                                      // the selected cell
        probe("gl", 15, uwGridList::kHeader + 16, uwTheme::kAccent);              // a check mark
        probe("gl", 200, uwGridList::kHeader + 50, uwTheme::kAccent);             // the selected row
        probe("gl", 150, 2, uwTheme::kFace);                                       // the header
        probe("a_low", 6, 109, uwTheme::kMeterGreen);    // the lowest step
        probe("a_low", 6, 19, uwTheme::kMeterGround);    // above the bar
        probe("a_over", 6, 10, uwTheme::kMeterRed);      // near the top
        probe("a_over", 6, 1, uwTheme::kMeterRed);       // the over lamp
        probe("a_ghosted", 6, 109, uwTheme::kDisabledText);
        probe("a_across", 1, 6, uwTheme::kMeterGreen);
        // Together with the probe at x = 1 this brackets the bar: at -12 dB it must start at the
        // left and end before x = 100 of 125.
        probe("a_across", 100, 6, uwTheme::kMeterGround);
        probe("vv_black", 80, 45, nws::Colour{0, 0, 0, 255});
        probe("vv_frame", 10, 45, nws::Colour{255, 255, 255, 255});
        probe("vv_frame", 130, 45, nws::Colour{0, 0, 255, 255});
        // The view is 163 wide for a 160 wide frame, so x = 162 is the last column of the strip
        // kept for the shadow. At the top row the shadow has not begun and the window's background
        // shows.
        probe("vv_frame", 162, 0, uwTheme::WindowBack());   // beside the shadow's start

        nws::Bitmap shot;
        // The PNG is written only if the snapshot succeeded. A failure of either sets status, so
        // no older file of that name is checked in its place.
        if (nws::Snapshot(window->Handle(), shot) != 0 ||
            cairo_surface_write_to_png(shot.Surface(), png.c_str()) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "widget_gallery: %s not written\n", png.c_str());
            status = 1;
        } else {
            std::printf("widget_gallery: %s (%dx%d)\n", png.c_str(), shot.Width(), shot.Height());
        }
        // Written with or without --verify, one probe a line as name, x, y and r,g,b, so that the
        // picture can also be checked by other means.
        std::ofstream regions(out_dir + "/widget_gallery_probes.txt");
        for (const Probe& p : probes)
            regions << p.what << ' ' << p.x << ' ' << p.y << ' ' << int(p.colour.r) << ',' << int(p.colour.g) << ','
                    << int(p.colour.b) << '\n';
        if (verify && status == 0) {
            // For an unreadable file cairo returns an error surface, not null. Its width and
            // height are 0, so pixel then answers 0 without touching the data.
            cairo_surface_t* read = cairo_image_surface_create_from_png(png.c_str());
            const int w = cairo_image_surface_get_width(read), h = cairo_image_surface_get_height(read);
            const int stride = cairo_image_surface_get_stride(read);
            const unsigned char* bytes = cairo_image_surface_get_data(read);
            // Rows are stride bytes apart, which may be more than w * 4, and a pixel is a 32-bit
            // word with red in bits 16 to 23. A point outside the picture reads as 0, which is
            // black.
            auto pixel = [&](int x, int y) {
                return x < 0 || y < 0 || x >= w || y >= h ? 0u
                                                          : *reinterpret_cast<const uint32_t*>(bytes + y * stride + x * 4);
            };
            if (cairo_surface_status(read) != CAIRO_STATUS_SUCCESS || w != shot.Width() || h != shot.Height()) {
                std::fprintf(stderr, "widget_gallery: the PNG does not read back at %dx%d\n", shot.Width(), shot.Height());
                status = 1;
            }
            // PNG loses nothing, so the colours are compared without tolerance. The loop goes on
            // after a mismatch to list them all.
            for (const Probe& p : probes) {
                const uint32_t got = pixel(p.x, p.y);
                if (!same(got, p.colour)) {
                    std::fprintf(stderr, "widget_gallery: %s at (%d, %d) is %06x, not %02x%02x%02x\n", p.what.c_str(), p.x,
                                 p.y, got & 0xFFFFFF, p.colour.r, p.colour.g, p.colour.b);
                    status = 1;
                }
            }
            // Text present: dark pixels inside the labels and buttons.
            for (const char* name : {"s_label", "s_wrapped", "b_plain", "c_on", "t_plain", "m_menu"}) {
                uwWidget* v = widget(name);
                if (!v) continue;
                const nws::Point o = nws::MapWindowPoint(v->GetHWND(), window->Handle(), nws::Point{0, 0});
                long dark = 0;
                for (int y = 0; y < v->Height(); ++y)
                    for (int x = 0; x < v->Width(); ++x) {
                        const uint32_t c = pixel(o.x + x, o.y + y);
                        // Adds 1 when all three parts are below 90: 40, 40, 40 counts, while 200,
                        // 40, 40 does not. At least 10 such pixels pass as text.
                        dark += ((c >> 16) & 0xFF) < 90 && ((c >> 8) & 0xFF) < 90 && (c & 0xFF) < 90;
                    }
                if (dark < 10) {
                    std::fprintf(stderr, "widget_gallery: no text in %s\n", name);
                    status = 1;
                }
            }
            cairo_surface_destroy(read);
            std::printf("widget_gallery: %zu probes checked, %s\n", probes.size(), status ? "FAILED" : "ok");
        }
        // Taken down by hand while the handler, data, commands, glass and row sources it works
        // with still exist.
        window.reset();
    }
    nws::Shutdown();
    return status;
}

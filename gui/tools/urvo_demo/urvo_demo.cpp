// urvo_demo: the framework on its own. A main window with a menu bar and hot keys, splitters and
// flows of demo panels (each paints its name, frame and colour, and has a tooltip), a grid of
// 10,000 rows, a second window on a thread of its own; the menu opens an alert and a file panel.
//
//   urvo_demo [--backend headless|x11] [--size WxH] [--snapshot FILE] [--store FILE] [--answers FILE]
//
// --snapshot writes the main window's backing store as PNG once everything is painted and quits
// (exit 0); --store writes it and keeps running (the X11 test compares it with a screenshot).
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nws.h"
#include "uApp.h"
#include "uDialogOptions.h"
#include "uFilePanelRecord.h"
#include "uFilePanel_nws.h"
#include "uGridDataSource.h"
#include "uGridList_pi.h"
#include "uHWND.h"
#include "uPhoenix.h"
#include "uResources.h"
#include "uSash.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowSnapshot.h"
#include "uWindowManager.h"
#include "yBoot.h"
#include "yCmdLine.h"
#include "yRecord.h"
#include "yToolArgs.h"
#include "yTrace.h"

namespace {

// A view that paints its name, a frame and its colour ("color" = "r,g,b") in a child window.
class DemoPanel : public uView, public uHWND {
public:
    DemoPanel(uPurse& purse, const yRecord& element) : uView(purse, element) {
        // sscanf writes only the channels it can read, so each one left out keeps 128: "10,20"
        // gives 10, 20, 128 and a missing attribute gives mid grey. The casts keep the low eight
        // bits, so 300 would become 44; the descriptions should stay within 0 to 255.
        int r = 128, g = 128, b = 128;
        std::sscanf(element.AsCString("color", ""), "%d,%d,%d", &r, &g, &b);
        colour_ = nws::Colour{uint8_t(r), uint8_t(g), uint8_t(b), 255};
        HWND_SetOptions(kNoErase);
    }
    // Destroys the window while the DemoPanel part is still whole, so a message sent during the
    // destruction can still reach WindowProc and colour_.
    ~DemoPanel() override { DoDestroyWindow(); }
    static uView* Factory(uPurse& purse, const char*, const yRecord& element) { return new DemoPanel(purse, element); }

    void AttachToWindow() override {
        uView::AttachToWindow();
        uOSData parent;
        // A second attach keeps the window already made. Without a parent window there is nothing
        // to be a child of, and the panel stays windowless until another attach.
        if (GetHWND() || GetOSData_Parent(parent) != 0 || !parent.window) return;
        // Only the main thread asks for the widget class; a panel attached on another thread goes
        // straight to creating its window by class name.
        if (nws::IsMainThread()) EnsureWidgetClass();
        DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, parent.window, Frame(), "");
    }
    // The reverse of AttachToWindow: the child window goes first, while the view is still attached
    // to its parent.
    void DetachFromWindow() override {
        DoDestroyWindow();
        uView::DetachFromWindow();
    }
    void SetFrame(const yRect& frame) override {
        uView::SetFrame(frame);
        // Before the attach there is no window to move. The frame is not lost, since
        // AttachToWindow creates the window from Frame().
        if (GetHWND()) DoMoveWindow(Frame(), true);
    }
    intptr_t WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) override {
        // Only painting is handled here; uHWND keeps every other message, including those that
        // come while the window is made and destroyed.
        if (msg != nws::kMsgPaint) return uHWND::WindowProc(previous, hwnd, msg, w, l);
        nws::PaintStruct ps;
        nws::DC& dc = nws::BeginPaint(hwnd, ps);
        const nws::Rect r = nws::GetClientRect(hwnd);
        // The fill comes first because the frames and the name are drawn over it. In a 100 x 50
        // client area the light frame starts at 3,3 and measures 94 x 44, three pixels in from
        // each side.
        dc.FillRect(r, colour_);
        dc.FrameRect(r, nws::Colour{20, 20, 20, 255});
        dc.FrameRect(nws::Rect{r.x + 3, r.y + 3, r.w - 6, r.h - 6}, nws::Colour{250, 250, 250, 255});
        dc.SetBkMode(true);
        dc.SetTextColor(nws::Colour{255, 255, 255, 255});
        nws::Rect text = r;
        dc.DrawText(Name(), text, nws::kDtCenter | nws::kDtVCenter | nws::kDtSingleLine);
        nws::EndPaint(hwnd, ps);
        return 0;
    }

private:
    nws::Colour colour_;
};

// The main window's glass: the grid's rows, the alert and the file panel.
class DemoGlass : public uGlass {
public:
    explicit DemoGlass(uPurse& purse) : uGlass(purse) {
        yRecord rows;
        for (int i = 0; i < 10000; ++i) {
            auto* r = new yRecord("row");
            char name[32];
            std::snprintf(name, sizeof name, "Row %05d", i + 1);
            r->SetCString('name', name);
            // 10007 is prime and larger than the row count, so no two rows share a value and
            // sorting by it gives a definite order that differs from the names'. The first rows
            // get 0, 7919 and 5831 (15838 - 10007). The largest product, 9999 * 7919, still fits
            // in 32 bits.
            r->SetInt32('valu', (i * 7919) % 10007);
            rows.AddChild(r);
        }
        rows_.SetRecord(rows);
    }
    // Connects the rows to the grid under the window's write lock. If the lock is refused, the
    // grid is left without this source. The source is passed by address, so rows_ has to stay
    // alive while the grid uses it.
    void Setup() override {
        if (LockWrite() != 0) return;
        uGridList_pi::AttachSource(RootView() ? RootView()->ChildByName("demo_grid", true) : nullptr, Purse(), &rows_);
        UnlockWrite();
    }
    // True means the command was dealt with here, false that it is not one of the demo's. Neither
    // branch takes the user's answer: the alert's arrives in WindowModalAlert_Response, the file
    // panel's in handle_Default.
    bool HandleCommand(const char* c) override {
        if (std::strcmp(c, "cmd_demo_alert") == 0) {
            uDialogOptions o('demo', "Hello from the urvo demo", "A window-modal alert of the main window.");
            o.cancel_title = "dialog_cancel";
            WindowModalAlert(o);
            return true;
        }
        if (std::strcmp(c, "cmd_demo_open") == 0) {
            if (auto* panel = dynamic_cast<uFilePanel_nws*>(FilePanel())) {
                // Emptied first, so that opening the same panel again does not add the two filters
                // a second time.
                panel->EmptyFilters();
                panel->AddFilter("Movies", "mov");
                panel->AddFilter("Pictures", "png");
                yRecord request;
                uFilePanelRecord::SetWhat(request, 'open');
                panel->OpenFile(request, nullptr, nullptr, nullptr);
            }
            // Also reached when the file panel is of another type: the command counts as handled
            // although nothing opens.
            return true;
        }
        return false;
    }
    void Menu_RebuildItem(yRecord& item, const char*, const char* command) override {
        // Nine characters are the length of "cmd_demo_", so this is a prefix test. Any new command
        // with that prefix is enabled without a change here; other items are left as they came.
        if (std::strncmp(command, "cmd_demo_", 9) == 0) item.SetBool('dim.', false);
    }
    void WindowModalAlert_Response(long, long button, bool) override {
        yTraceNote("urvo_demo - the alert answered %ld\n", button);
    }
    bool handle_Default(uint32_t what, yRecord* message, yRecord*, yRecord*) override {
        // 'cont' is what marks a message as the file panel's answer here; a null message or one
        // without it is reported as not handled.
        if (!message || !message->ExistsID('cont')) return false;
        yTraceNote("urvo_demo - the file panel answered %ld file(s)\n", uFilePanelRecord::GetFileCount(*message));
        return true;
    }

private:
    uRecordDataSource rows_;
};

// main fills the public fields before Run, because Startup reads them for the folders, the window
// size and the choice of a snapshot. After Run, main reads result for the exit code.
class DemoApp : public uApp {
public:
    std::string program_folder, description, snapshot, store;
    long width = 1024, height = 700;

    long Startup() override {
        // Registered before the descriptions are loaded and the windows made, so that the name
        // uDemoPanel is known when views are built from them.
        Phoenix().RegisterView("uDemoPanel", DemoPanel::Factory);
        // The widgets are the plug-in's, from the program's plug-in folder.
        if (LoadUrvoPlugins((program_folder + "/urvo_plugins").c_str()) != 0)
            std::fprintf(stderr, "urvo_demo: no widget plug-in in %s/urvo_plugins\n", program_folder.c_str());
        yString dialogs;
        if (Phoenix().Load(description.c_str(), "urvo_demo") != 0 ||
            Resources().GetResourcePath("dialogs_gui.xml", &dialogs, false) != 0 ||
            Phoenix().Load(dialogs, "urvo_demo") != 0) {
            std::fprintf(stderr, "urvo_demo: the descriptions could not be loaded\n");
            return -1;
        }
        uWindow* main_window = NewWindow("demo_main", "demo_main_gui", nullptr, 0, false);
        if (!main_window) return -1;
        // The ID is kept rather than the pointer; write_snapshot asks the window manager for the
        // window again when the time comes.
        main_ = main_window->WindowID();
        main_window->Sash()->EmbedGlass(new DemoGlass(Purse()));
        // --size is the whole window, as its snapshot shows it: the content is what its frame and
        // menu bar leave.
        yRect content;
        // The rectangle's right and bottom edges are inclusive: 1024 x 700 is passed as 0,0 to
        // 1023,699.
        main_window->FrameInsets(&content, yRect(0, 0, int32_t(width - 1), int32_t(height - 1)));
        main_window->SetWindowSize(content);
        main_window->Show(true);
        // The side window is optional: without it the program still starts, whereas a missing main
        // window ends Startup with -1.
        if (uWindow* side = NewWindow("demo_side", "demo_side_gui", nullptr, 0, false)) side->Show(true);
        // The timer is started only when a file was asked for; snapshot_tick then sets it again
        // itself until it writes.
        if (!snapshot.empty() || !store.empty()) nws::SetThreadTimer(0, snapshot_tick, this);
        return 0;
    }
    long OpenCommandLine(yRecord*) override { return 0; }
    const char* OnlyForAppName() override { return "urvo_demo"; }
    int result = 0;

private:
    // Once nothing is left to do (windows made on other threads, paints), the backing store.
    static void snapshot_tick(uint32_t, void* user) {
        auto* self = static_cast<DemoApp*>(user);
        nws::Msg m;
        const bool busy = nws::PeekMessage(m, false) || self->WindowManager()->MainHandler().QueuedCount() > 0;
        // An idle tick adds two rounds and a busy one adds one. With nothing to do from the start,
        // the first tick takes rounds_ from 0 to 2 and the second reaches 3 and writes. After two
        // or more busy ticks the first idle one writes. The limit of 500 makes sure a window that
        // never falls idle is still written.
        if ((busy || ++self->rounds_ < 3) && self->rounds_ < 500) {
            ++self->rounds_;
            nws::SetThreadTimer(0, snapshot_tick, self);
            return;
        }
        self->write_snapshot();
    }
    void write_snapshot() {
        // When both options are given, the snapshot's name wins and the store file is not written.
        const std::string& file = snapshot.empty() ? store : snapshot;
        if (uWriteWindowPNG(WindowManager()->WindowByID(main_), file.c_str()) != 0) {
            std::fprintf(stderr, "urvo_demo: %s not written\n", file.c_str());
            result = 1;
        }
        // A failed snapshot quits as well, with result already 1, so a calling script gets an exit
        // code instead of waiting. With --store alone the program runs on.
        if (!snapshot.empty()) Quit_Request();
    }
    long main_ = 0;
    int rounds_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string snapshot, store;
    long width = 1024, height = 700;
    // The words handed on to the framework's own command line, which expects the program name
    // first. The demo's own options stay out of it.
    std::vector<const char*> passed{argv[0]};
    yToolArgs args(argc, argv, "[--backend headless|x11] [--size WxH] [--snapshot FILE] [--store FILE] [--answers FILE]");
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that is the last word has no value, fails the i + 1 test and ends up as an
        // unknown option. "1280x720" reads two numbers; "1280" reads one and is refused.
        if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%ldx%ld", &width, &height) != 2 || width < 200 || height < 150 ||
                width > 8192 || height > 8192)
                args.Usage("--size wants WIDTHxHEIGHT from 200x150 to 8192x8192, not \"%s\"", argv[i]);
        } else if (a == "--snapshot" && i + 1 < argc) {
            snapshot = argv[++i];
        } else if (a == "--store" && i + 1 < argc) {
            store = argv[++i];
        } else if ((a == "--backend" || a == "--answers") && i + 1 < argc) {
            passed.push_back(argv[i]);
            passed.push_back(argv[++i]);
        } else if (a.rfind("--backend=", 0) == 0 || a.rfind("--answers=", 0) == 0 || a.rfind("--headless-clock", 0) == 0) {
            passed.push_back(argv[i]);
        } else {
            args.Usage("unknown option %s", argv[i]);
        }
    }
    char exe[PATH_MAX] = {};
    // readlink does not terminate its result; the zeroed buffer and the byte held back do. If the
    // link cannot be read, argv[0] stands in.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string folder = n > 0 ? std::string(exe, size_t(n)) : std::string(argv[0]);
    folder = folder.substr(0, folder.rfind('/'));

    yBoot::Startup();
    int code;
    {
        // The inner block destroys the application before nws and yBoot are shut down below, since
        // its destructor still needs them.
        DemoApp app;
        app.program_folder = folder;
        app.description = folder + "/urvo_demo.xml";
        app.snapshot = snapshot;
        app.store = store;
        app.width = width;
        app.height = height;
        app.SetAppName("urvo demo");
        // The resources: "rsrc" beside the program, else two levels above its folder.
        std::string rsrc = folder + "/rsrc";
        if (access(rsrc.c_str(), R_OK) != 0) rsrc = folder + "/../../rsrc";
        app.Resources().SetBasePaths(rsrc.c_str(), (folder + "/urvo_plugins").c_str());
        yRecord line;
        yCmdLine::Parse(line, long(passed.size()), passed.data(), true);
        const long r = app.Run(false, &line);
        // A failed Run gives 1 whatever result holds; otherwise result tells whether the picture
        // was written.
        code = r != 0 ? 1 : app.result;
    }
    nws::Shutdown();
    yBoot::Shutdown();
    return code;
}

// video_view_demo: colour bars and a moving box, rendered by the engine at 30 frames a second,
// played into a video view through the engine's display device; prints the counters.
//   video_view_demo [--seconds 10] [--external ID] [--backend headless|x11] [--png FILE]
// --external shows the live output full screen on display ID as well (the offered displays are
// listed); --png writes the window after the last frame (also headless).
#include <cairo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "ProgramFolder.h"
#include "SashWindow.h"
#include "grGrell.h"
#include "neBuffer.h"
#include "neBuiltinRenderers.h"
#include "neDisplayDevice.h"
#include "neKeys.h"
#include "neNerva.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererList.h"
#include "neSceneList.h"
#include "neTheater.h"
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
#include "uwMedia.h"
#include "yCritical.h"
#include "yToolArgs.h"

namespace {

// Plays rendered frames into a video view from one thread while the main thread keeps the window
// alive. The program loads a small description, asks the view for its display interface and builds
// an output device on it; a render session then joins that device with the theater's events and
// the installed renderers. The render thread moves the box, sets the session's time and renders at
// a steady pace, and the main loop handles window messages until the thread sets the done flag.
// Counters and the optional picture are taken before teardown, which releases the session, the
// device and the window in that order.
class DemoApp : public uApp {
public:
    long Startup() override { return 0; }
    long OpenCommandLine(yRecord*) override { return 0; }
    const char* OnlyForAppName() override { return "video_view_demo"; }
};

constexpr int32_t kFrameW = 640, kFrameH = 360;
// The picture plus the flow's border of 12 on each side: 640 + 24 = 664 and 360 + 24 = 384.
constexpr long kWidth = 664, kHeight = 384;

const char* kDescription =
    "<app><gui>"
    "<uFlow name=\"demo\" direction=\"v\" border=\"12,12,12,12\">"
    "<uVideoView name=\"live\" min_width=\"640\" max_width=\"640\" min_height=\"360\" max_height=\"360\" />"
    "</uFlow>"
    "</gui></app>";

// Empties both queues and returns without waiting. Window messages go first, so that records they
// send to the handler are observed in the same call.
void pump(yObserverHandler& handler) {
    nws::Msg m;
    while (nws::PeekMessage(m, true)) {
        nws::TranslateMessage(m);
        nws::DispatchMessage(m);
    }
    while (handler.ObserveOneMessage() == 0) {}
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    int32_t external = 0;
    std::string png, backend;
    yToolArgs args(argc, argv, "[--seconds 10] [--external ID] [--backend headless|x11] [--png FILE]");
    while (args.Next()) {
        // The || chain stops at the first option that matches; an argument that none of them takes
        // is reported as unknown. The lower limit of 1 for --external leaves 0 to mean that no
        // display was asked for.
        if (args.Option("--seconds", seconds, 0.1, 3600) || args.Option("--external", external, 1, INT32_MAX) ||
            args.Option("--png", png) || args.Option("--backend", backend))
            continue;
        args.Unknown();
    }
    // The back-end is picked from the raw arguments; the --backend string stored above just lets
    // the option pass the parser.
    if (nws::Startup(nws::BackendFromArgs(argc, argv), "video_view_demo") != 0) args.Fail("the window system did not start");
    // The block that follows ends the life of the application and its helpers before the window
    // system is shut down.
    int status = 0;
    {
        uUrv::RegisterVocabulary();
        grGrell::string_defines();
        DemoApp app;
        const std::string bin = ProgramFolder();
        app.Resources().SetBasePaths(ResourceFolder().c_str(), "");
        uPhoenix& phoenix = app.Phoenix();
        phoenix.RegisterView("uView", uView::Factory);
        phoenix.RegisterView("uFlow", uFlow::Factory);
        phoenix.RegisterSash("uSash", uSash::Factory);
        // The program registers the plain view, flow and sash itself; the video view used in the
        // description is not among them and has to come from a plug-in.
        if (app.LoadUrvoPlugins((bin + "/urvo_plugins").c_str()) != 0) args.Fail("no plug-in in %s/urvo_plugins", bin.c_str());
        // mkdtemp writes the folder's final name over the X's, so this must be a writable array
        // and not a literal pointer.
        char folder[] = "/tmp/video_view_demo.XXXXXX";
        if (!mkdtemp(folder)) args.Fail("no temporary folder");
        const std::string description = std::string(folder) + "/demo.xml";
        // The unnamed stream is closed at the end of this statement, so the file is complete when
        // Load reads it.
        std::ofstream(description) << kDescription;
        const long loaded = phoenix.Load(description.c_str(), nullptr);
        // The file and folder are removed before the result is checked, so a failed load leaves
        // nothing behind.
        unlink(description.c_str());
        rmdir(folder);
        if (loaded != 0) args.Fail("the description did not load");
        uSashData data;
        yObserverHandler handler("demo");
        uCmd16ID commands;
        CommandGlass glass(app.Purse());
        // The rectangle's right and bottom edges are inclusive: 40 to 40 + 664 - 1 = 703 is 664
        // pixels wide.
        auto window = std::make_unique<uWindow_nws>(nullptr, nullptr, 1, yRect(40, 40, 40 + kWidth - 1, 40 + kHeight - 1),
                                                    "video view demo", 0, nullptr, &commands);
        uView* top = nullptr;
        phoenix.NewGUI(app.Purse(), "/app/gui/*[@name='demo']", &top);
        uSash* sash = InstallSash(*window, app.Purse(), data, handler, glass, top, kWidth, kHeight);
        pump(handler);
        sash->LockRead();
        auto* view = dynamic_cast<uwVideoView*>(sash->RootView()->ChildByName("live", true));
        sash->UnlockRead();
        if (!view) args.Fail("no video view");
        void* out = nullptr;
        view->QueryInterface(neXIDisplay::XID(), &out);
        auto* display = static_cast<neXIDisplay*>(out);

        // The engine: bars under a white box that crosses the frame every 4 seconds.
        neTheater theater;
        neRendererList list;
        neSceneList scenes;
        const int32_t stage = theater.CreateAuxContainer();
        // The ids 1 and 2 are what the two events below refer to. The list takes over the
        // renderers, which RemoveAndDeleteAll deletes at the end.
        list.InstallRenderer(new neToneRenderer(1000.0, 0.5, kFrameW, kFrameH), 1, 0);
        list.InstallRenderer(new neSolidColourRenderer(0xFFFFFFFFu), 2, 0);
        int32_t bars = 0, box = 0;
        theater.AddEvent(kneTypeSource, stage, &bars, 1, 0);
        theater.AddEvent(kneTypeSource, stage, &box, 2, 1);
        // Maps a phase from 0 to 1 onto a centre x from 0.1 to 0.9, so 0.5 is the middle. The
        // render thread calls it while the session uses the same events, hence the theater's write
        // lock.
        auto place_box = [&](double phase) {
            yAutoCriticalWrite lock(&theater.Lock());
            yRecord* e = theater.GetEvent(box);
            e->SetFloatPoint(knePosActualCentre, yFloatPoint(float(0.1 + 0.8 * phase), 0.5f));
            e->SetFloatPoint(knePosActualSize, yFloatPoint(0.1f, 0.18f));
            e->SetFloat(knePosOpacity, 1.0f);
        };
        place_box(0.0);
        neBufferGroup* group = nullptr;
        nePlatform::CreateVideoBufferGroup(&group, 0);
        foMediaRecord vf;
        neUtils::MakeVideoFormat(kFrameW, kFrameH, 0, vf);
        neOutputDevice* screen = nullptr;
        if (group->MakeVideoOutputDevice(display, vf, 2, &screen) != 0 || !screen) args.Fail("no display device");
        display->Release();   // the device holds its own
        neXIExternalDisplay* ext = nullptr;
        screen->QueryInterface(kneXIExternalDisplay, reinterpret_cast<void**>(&ext));
        {
            yString name;
            int32_t id = 0;
            // Index after index until the call reports no further display; without the interface
            // nothing is listed.
            for (long i = 0; ext && ext->EnumerateDisplays(i, name, &id) == 0; ++i)
                std::printf("display %d: %s\n", id, name.CString());
        }
        // A display that is not offered sets the exit status, but the demo still plays in the
        // window.
        if (external != 0 && (!ext || ext->ShowOn(external) != 0)) {
            std::fprintf(stderr, "video_view_demo: display %d is not offered\n", external);
            status = 1;
        }

        auto session = std::make_unique<neRenderSession>(group, screen, &theater, &list, &scenes, kneSessionLive);
        std::atomic<bool> done{false};
        std::atomic<long> ticks{0}, late{0};
        std::thread render([&] {
            neNerva::BeginThreadUsage();
            const auto start = std::chrono::steady_clock::now();
            auto next = start;
            // Ten seconds give 300 frames.
            const long frames = long(seconds * 30.0);
            for (long n = 0; n < frames && !done; ++n) {
                const double t = double(n) / 30.0;
                // The phase starts over every four seconds: at t = 5 it is 1 / 4 = 0.25, which
                // puts the box's centre at 0.3.
                place_box(std::fmod(t, 4.0) / 4.0);
                // Microseconds, kept above zero by the added 1: the first frame gets 1 and the
                // second 33334.
                session->SetTime(int64_t(t * 1e6) + 1);
                if (session->PrepareRender(0, stage) == 0) session->Render();
                ++ticks;
                // Each deadline is counted from the previous deadline and not from the current
                // time, so a slow frame does not shift the later ones.
                next += std::chrono::microseconds(33333);
                // A frame that finishes after its deadline counts as late; the sleep then returns
                // at once and the loop catches up.
                if (std::chrono::steady_clock::now() > next) ++late;
                std::this_thread::sleep_until(next);
            }
            neNerva::EndThreadUsage();
            // Set last, so the main loop keeps handling messages until the thread has finished its
            // work with the engine.
            done = true;
        });
        while (!done) {
            pump(handler);
            // The headless back-end gets its pending work run explicitly in each pass.
            if (nws::RunningBackend() == nws::BackendKind::kHeadless) nws::test::RunUntilIdle();
            usleep(2000);
        }
        render.join();
        // A few more rounds after the last frame, so that it can be drawn before the counters and
        // the picture are taken.
        for (int i = 0; i < 5; ++i) pump(handler);
        if (nws::RunningBackend() == nws::BackendKind::kHeadless) nws::test::RunUntilIdle();

        const auto sink = view->Sink();
        // Without a sink the line is still printed, with all three counters at zero.
        const auto c = sink ? sink->GetCounters() : nws::VideoSink::Counters{0, 0, 0};
        std::printf("ticks %ld (late %ld), presented %llu, drawn %llu, replaced %llu, external %d\n", ticks.load(),
                    late.load(), (unsigned long long)c.presented, (unsigned long long)c.drawn,
                    (unsigned long long)c.replaced, ext ? ext->ActiveDisplay() : 0);
        // Taken while the window still exists; a failed snapshot and a failed write both end in
        // exit status 1.
        if (!png.empty()) {
            nws::Bitmap shot;
            if (nws::Snapshot(window->Handle(), shot) != 0 ||
                cairo_surface_write_to_png(shot.Surface(), png.c_str()) != CAIRO_STATUS_SUCCESS) {
                std::fprintf(stderr, "video_view_demo: %s not written\n", png.c_str());
                status = 1;
            } else {
                std::printf("video_view_demo: %s (%dx%d)\n", png.c_str(), shot.Width(), shot.Height());
            }
        }
        if (ext) {
            ext->Off();
            ext->Release();
        }
        // The session uses the device and the renderers, so it goes first; the device is then
        // detached and released before its buffer group, and the renderers are deleted once no
        // session can call them.
        session.reset();
        screen->Detach();
        screen->Release();
        group->Release();
        list.RemoveAndDeleteAll();
        window.reset();
    }
    nws::Shutdown();
    return status;
}

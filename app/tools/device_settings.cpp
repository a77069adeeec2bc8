// device_settings: a capture device's settings window on a running capture of it.
//
//   device_settings --device NAME [--backend headless|x11] [--snapshot FILE]
//
// The device is opened and started; its settings window opens at once. With --snapshot the window's
// backing store is written as PNG once everything is painted and the program ends (exit 0); without
// it the program runs until the window is closed.
#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "ProgramFolder.h"
#include "caDevices.h"
#include "caSession.h"
#include "kaDeviceSettingsHost.h"
#include "nws.h"
#include "uApp.h"
#include "uPhoenix.h"
#include "uResources.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowSnapshot.h"
#include "uWindowManager.h"
#include "yBoot.h"
#include "yCmdLine.h"
#include "yRecord.h"
#include "yToolArgs.h"

namespace {

class SettingsApp : public uApp {
public:
    std::string device, snapshot, program_folder;
    int result = 0;

    long Startup() override {
        LoadUrvoPlugins((program_folder + "/urvo_plugins").c_str());
        // Widget tags the plug-in does not answer, as plain views (the first entry wins).
        for (const char* tag : {"uStaticText", "uButton", "uPicture", "uPopup", "uTextField", "uCheckBox", "uSlider",
                                "uMenuItem", "columns", "column"})
            Phoenix().RegisterView(tag, uView::Factory);
        if (!WindowMaker() || kaDeviceSettingsHost::Install(*WindowMaker(), Purse()) != 0) return -1;
        caDevices::CreateSession(&session_, nullptr);
        client_ = new caDirect3DClient(this);
        yRecord settings;
        long index = -1;
        long r = -1;
        for (const char* format : {"video", "audio"}) {
            settings.SetCString("format", format);
            if ((r = session_->Initialize(&settings, device.c_str(), client_, &index)) == 0) break;
        }
        if (r != 0 || session_->PrepareToStart() != 0 || session_->Start() != 0) {
            std::fprintf(stderr, "device_settings: \"%s\" cannot be opened and started (%ld)\n", device.c_str(), r);
            return -1;
        }
        if (!session_->HasPropertyPages()) {
            std::fprintf(stderr, "device_settings: \"%s\" has no settings\n", device.c_str());
            return -1;
        }
        if (kaDeviceSettingsHost::Instance()->ShowDeviceSettings(session_, index, device.c_str(), 0, 0) != 0) return -1;
        window_ = kaDeviceSettingsHost::Instance()->WindowFor(session_, index);
        // Snapshots wait on zero-delay rounds (the headless clock may stand still); otherwise the
        // window is looked at five times a second.
        nws::SetThreadTimer(snapshot.empty() ? 200 : 0, tick, this);
        return 0;
    }
    long OpenCommandLine(yRecord*) override { return 0; }
    const char* OnlyForAppName() override { return "device_settings"; }
    int Shutdown() override {
        kaDeviceSettingsHost::Uninstall();
        if (session_) {
            session_->Stop();
            session_->Release();
        }
        if (client_) client_->Concrete_Release();
        return 0;
    }

private:
    static void tick(uint32_t, void* user) {
        auto* self = static_cast<SettingsApp*>(user);
        if (!self->snapshot.empty()) {
            nws::Msg m;
            const bool busy = nws::PeekMessage(m, false) || self->WindowManager()->MainHandler().QueuedCount() > 0;
            if ((busy || ++self->rounds_ < 20) && self->rounds_ < 2000) {
                ++self->rounds_;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the window's own thread sets up
                nws::SetThreadTimer(0, tick, self);
                return;
            }
            self->write_snapshot();
            self->Quit_Request();
            return;
        }
        if (kaDeviceSettingsHost::Instance()->OpenCount() == 0) {
            self->Quit_Request();
            return;
        }
        nws::SetThreadTimer(200, tick, self);
    }
    void write_snapshot() {
        if (uWriteWindowPNG(WindowManager()->WindowByID(window_), snapshot.c_str()) != 0) {
            std::fprintf(stderr, "device_settings: %s not written\n", snapshot.c_str());
            result = 1;
        }
    }
    caSession* session_ = nullptr;
    caDirect3DClient* client_ = nullptr;
    long window_ = 0;
    int rounds_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string device, snapshot;
    std::vector<const char*> passed{argv[0]};
    yToolArgs args(argc, argv, "--device NAME [--backend headless|x11] [--snapshot FILE]");
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--device" && i + 1 < argc) device = argv[++i];
        else if (a == "--snapshot" && i + 1 < argc) snapshot = argv[++i];
        else if (a == "--backend" && i + 1 < argc) {
            passed.push_back(argv[i]);
            passed.push_back(argv[++i]);
        } else if (a.rfind("--backend=", 0) == 0) passed.push_back(argv[i]);
        else args.Usage("unknown option %s", argv[i]);
    }
    if (device.empty()) args.Usage("--device NAME is needed");
    const std::string folder = ProgramFolder();

    yBoot::Startup();
    int code;
    {
        SettingsApp app;
        app.device = device;
        app.snapshot = snapshot;
        app.program_folder = folder;
        app.SetAppName("device settings");
        app.Resources().SetBasePaths(ResourceFolderOf(folder).c_str(), (folder + "/urvo_plugins").c_str());
        yRecord line;
        yCmdLine::Parse(line, long(passed.size()), passed.data(), true);
        const long r = app.Run(false, &line);
        code = r != 0 ? 1 : app.result;
    }
    nws::Shutdown();
    yBoot::Shutdown();
    return code;
}

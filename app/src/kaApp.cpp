// kaApp's construction, start-up steps, command line, first document and shut-down.
#include "kaApp.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "caDevices.h"
#include "foFiles.h"
#include "hobbModule.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaDeviceSettingsHost.h"
#include "kaDocument.h"
#include "kaExportPresetTable.h"
#include "kaPrefsRecord.h"
#include "kaScreenSaverSuspender.h"
#include "kaShell.h"
#include "kaSplash.h"
#include "kaSystemChecks.h"
#include "kaUpdateCheck.h"
#include "kaVeilRenderer.h"
#include "kaWindowMakers.h"
#include "neBuffer.h"
#include "nePlatform.h"
#include "neRendererFactory.h"
#include "uDialogOptions.h"
#include "uDialog_nws.h"
#include "uFilePanel_nws.h"
#include "kaAutomationDocuments.h"
#include "uHandOver.h"
#include "uKeyBoard.h"
#include "uOSFileExtn.h"
#include "uPatois.h"
#include "uPhoenix.h"
#include "uResources.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "yCmdLine.h"
#include "yDirectory.h"
#include "yErrCodeManager.h"
#include "yFSPath.h"
#include "yFileStream.h"
#include "yList.h"
#include "yMD5.h"
#include "yRecord.h"
#include "yStringID.h"
#include "yTrace.h"

namespace {
double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

kaApp::kaApp() : hApp(kaPrefsFileName) {
    factory_ = new neRendererFactory();
    yErrCodeManager::RegisterCodeRange(-50000, -1000, "corvane errors");
    // The splash (only when the window system already runs: the program starts it first).
    splash_text = [](const char* text) { kaSplash::SetStatus(text, nullptr); };
    splash_remove = [] { kaSplash::Close(); };
    system_checks = [this](yString& message, yString& link) {
        return kaSystemChecks::Run(&JigsawManager(), message, link, nullptr);
    };
    kaSplash::Show("Corvane", kaSplash::kPictureID);
    kaSplash::SetStatus(kaSplash::kNoticeLine, nullptr);
    kaExportPresetTable::Default()->SetUserFileName("user_encoder_presets.xml");
    kaScreenSaverSuspender::Instance();
    caDevices::StartDeviceWatch(ObserverID());
    DevicesEnabled();
}

kaApp::~kaApp() {
    // Windows a run left open (it ended without asking them: a signal, a headless quit) close
    // first, newest first: their threads end before the glasses they tick go.
    bool windows_left = false;
    if (uWindowManager* wm = WindowManager()) {
        for (long n = wm->WindowCount(); n > 0; --n)
            if (uWindow* w = wm->WindowByIndex(n - 1)) wm->CloseWindow(w->WindowID());
        // A window whose view table a thread holds at this moment is deleted once released (its
        // close was put off): its glass waits for that, within a bound far above any hold.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (wm->DeferredCount() > 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            wm->AttemptCloseAll();
        }
        windows_left = wm->DeferredCount() > 0;
    }
    if (windows_left) {
        // A thread still holds a window: its glass may still be used there, so the glasses are
        // left rather than deleted under it.
        yTraceNote("kaApp::~kaApp - %ld window(s) still held by a thread: their glasses are not deleted\n",
                   long(WindowManager()->DeferredCount()));
    } else {
        for (auto& g : glasses_) delete g.second;
    }
    glasses_.clear();
    delete pending_hand_over_;
    caDevices::StopDeviceWatch();
    for (kaDocumentController* c : documents_) delete c;
    documents_.clear();
    delete factory_;
    factory_ = nullptr;
    delete clocks_;
    clocks_ = nullptr;
    if (audio_group_) audio_group_->Release();
    audio_group_ = nullptr;
    // Shutdown may have let go of the video group already: it is released once.
    if (video_group_) video_group_->Release();
    video_group_ = nullptr;
    delete last_capture_settings_;
    last_capture_settings_ = nullptr;
    delete file_panel_;
    file_panel_ = nullptr;
    kaScreenSaverSuspender::DeleteInstance();
    // The movie formats came from this application's plug-ins, which go with it.
    foFiles::LoadAddons(nullptr);
}

bool kaApp::DevicesEnabled() {
    if (devices_enabled_) {
        const long mods = modifiers_source ? modifiers_source() : uKeyBoard::GetModifiers();
        devices_enabled_ = (mods & 3) != 3;
    }
    return devices_enabled_;
}

void kaApp::set_splash_text(const char* text) {
    if (splash_text) splash_text(text);
}

void kaApp::remove_splash() {
    if (splash_remove) splash_remove();
}

void kaApp::step_done(const char* name) {
    const double t = now_ms();
    steps_.emplace_back(name, t - step_start_);
    if (trace_steps) yTraceNote("kaApp::Startup - %s %.1f ms\n", name, t - step_start_);
    step_start_ = t;
}

void kaApp::RegisterStringIds() {
    static const struct {
        uint32_t id;
        const char* name;
    } kIds[] = {{'kaSC', "ka_last_clicked_shot"}, {'kaDu', "ka_duration"},      {'asID', "asset_id"},
                {'ksTx', "sort_on_text"},         {'ksOv', "sort_on_overlay"},  {'ksNm', "sort_on_normal"},
                {'ksUn', "sort_on_underlay"},     {'ksAu', "sort_on_audio"}};
    for (const auto& e : kIds) yStringID::Default()->Add(int32_t(e.id), e.name);
}

bool kaApp::FileHasDigest(const char* path, const char* expected) {
    if (!path || !expected || !*path) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::string data;
    char buffer[65536];
    size_t n;
    // The shipped file is small; a file past 64 MiB is not it.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && data.size() < (64u << 20)) data.append(buffer, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || data.size() >= (64u << 20)) return false;
    char hex[33];
    if (md5_make_hash_return_hex(data.data(), unsigned(data.size()), hex) != 0) return false;
    return std::strncmp(hex, expected, 32) == 0 && std::strlen(expected) >= 32;
}

long kaApp::TitlesFolderPath(yString& out) {
    yFSPath docs;
    if (uResources::GetDocumentDirectory(docs) != 0) return -1;
    out = docs.CString();
    out += "/CorvaneTitles";
    return yDirectory::Exists(out.CString()) ? 0 : -1;
}

long kaApp::alert_options(const uDialogOptions& options) {
    // Said on the console too when there is no display: no one reads the alert there.
    if (nws::RunningBackend() == nws::BackendKind::kHeadless) {
        auto text = [](const yString& key) {
            uPatois* texts = uPatois::Default();
            return key.IsEmpty() ? "" : texts ? texts->Lookup(key.CString()) : key.CString();
        };
        std::fprintf(stderr, "corvane: %s %s\n", text(options.message), text(options.message2));
    }
    // The GPU capture alert's answer also comes back as 'DlgW' (its check box).
    const long parent = alert_parent_ && WindowManager() && WindowManager()->WindowByID(alert_parent_) ? alert_parent_ : 0;
    uDialog_nws dialog(Purse(), parent, nullptr, options.what == 'xGPc' ? ObserverID() : 0);
    return dialog.AppModalAlert(options);
}

long kaApp::AppAlert(const char* header, const char* body) {
    uDialogOptions options(0, header, body);
    return alert_options(options);
}

long kaApp::alert3(const char* header, const char* body, const char* second_button, const char* third_button) {
    uDialogOptions options(0, header, body);
    options.ok_title = "dialog_ok";
    if (second_button) options.cancel_title = second_button;
    if (third_button) options.other_title = third_button;
    return alert_options(options);
}

long kaApp::startup_choke_point(const char* message, const char* web_address) {
    remove_splash();
    yTraceNote("kaApp::startup_choke_point - '%s'\n", message ? message : "");
    if (web_address && *web_address) {
        // The address is opened when its own button is chosen (the second one).
        if (alert3("startup_fail", message, web_address, "dialog_cancel") == 2) kaShell::OpenPath(web_address);
    } else {
        alert3("startup_fail", message, nullptr, nullptr);
    }
    start_refused_ = true;
    StopRunning();
    return -1;
}

long kaApp::ShowAlert(const char* message_key, const char* second_message_key) {
    return AppAlert(message_key, second_message_key);
}

long kaApp::Startup() {
    step_start_ = now_ms();
    steps_.clear();
    in_startup_ = true;
    // 1.
    DevicesEnabled();
    RegisterStringIds();
    // The single-instance lock was held since before Run: the window manager takes it over and
    // listens, without a moment where neither holds it.
    if (uWindowManager* wm = WindowManager()) {
        if (pending_hand_over_) {
            wm->HandOver_Adopt(pending_hand_over_);
            pending_hand_over_ = nullptr;
        }
        if (wm->HandOver() && !wm->HandOver()->IsListening() && wm->HandOver_Listen() != 0)
            yTraceNote("kaApp::Startup - no hand-over socket\n");
    }
    kaAssetManager::SetLocalizer([](const char* key) -> const char* { return uPatois::Default()->Lookup(key); });
    step_done("string ids");
    // 2.
    if (uOSFileExtn* extn = uOSFileExtn::Factory()) {
        extn->AssociateToApp("Corvane", "Document", ".crvd");
        delete extn;
    }
    kaAutomationDocuments::Start(*this);   // the session bus: automation and its activation file
    step_done("file association");
    // 3.
    ReloadPrefs();
    yRecord* page = nullptr;
    LoadGeneralPrefs(&page);
    SavePrefs();
    step_done("preferences");
    // 4.
    yString path;
    if (Resources().GetResourcePath("veil_private.xml", &path, false) != 0 ||
        !FileHasDigest(path.CString(), PrivateTitlesDigest()))
        return startup_choke_point(kaStartupFail::kResourcesDamaged);
    step_done("private titles");
    // 5. The plug-in folder must exist; a plug-in that does not load is skipped.
    {
        yString plugins;
        Resources().GetPluginPath(&plugins);
        if (plugins.IsEmpty() || !yDirectory::Exists(plugins.CString()) || LoadUrvoPlugins(plugins.CString()) != 0)
            return startup_choke_point(kaStartupFail::kPlugins);
    }
    step_done("plug-ins");
    // 6. The stand-in views first: the descriptions name them.
    kaWindowMakers::RegisterViews(Phoenix());
    if (Resources().GetResourcePath("prefs_gui.xml", &path, false) == 0) Phoenix().Load(path, OnlyForAppName());
    if (Resources().GetResourcePath("corvane.xml", &path, false) != 0 || Phoenix().Load(path, OnlyForAppName()) != 0)
        return startup_choke_point(kaStartupFail::kCorvaneXML);
    if (Resources().GetResourcePath("dialogs_gui.xml", &path, false) != 0 ||
        Phoenix().Load(path, OnlyForAppName()) != 0)
        return startup_choke_point(kaStartupFail::kDialogsXML);
    // Capture devices' settings windows; without them a device has no settings, nothing more.
    if (WindowMaker()) kaDeviceSettingsHost::Install(*WindowMaker(), Purse());
    step_done("descriptions");
    // 7, 8.
    foFiles::LoadAddons(JigsawManager());
    neRendererStartup::Startup(&JigsawManager(), factory_, !IsOtherUserUsingApplication());
    step_done("media and engine");
    // 9.
    // Only when there: a missing title font table leaves the titles on the default fonts.
    if (Resources().GetResourcePath("veil_fonts.xml", &path, false) == 0) LoadFontTable("veil_fonts.xml");
    // 10.
    {
        yString graphics, titles;
        yList<const char*> folders;
        if (Resources().GetResourcePath("graphics", &graphics, false) == 0) folders.Append(graphics.CString());
        if (TitlesFolderPath(titles) == 0) folders.Append(titles.CString());
        auto* renderer = new kaVeilRendererFactory(folders, &FontManager());
        factory_->InstallRenderer(renderer);
        renderer->Release();
    }
    step_done("titles");
    // 11.
    if (system_checks) {
        yString message, address;
        if (system_checks(message, address) != 0) return startup_choke_point(message.CString(), address.CString());
    }
    step_done("system checks");
    // 12.
    if (kaExportPresetTable::Default()->Load(Resources()) != 0) return startup_choke_point(kaStartupFail::kExportXML);
    kaUpdateCheck::LoadWebService(Resources());
    step_done("presets");
    // 13.
    nePlatform::CreateVideoBufferGroup(&video_group_, 0);
    const long status = video_group_ ? video_group_->Status() : -1;
    if (video_group_) RegisterForDeviceReset(video_group_, ObserverID());
    if (status != 0 || !video_group_) {
        if (video_group_) video_group_->Release();
        video_group_ = nullptr;
        return startup_choke_point(kaStartupFail::kBufferGroup);
    }
    // 14.
    const long audio = audio_group_maker ? audio_group_maker(&audio_group_) : nePlatform::CreateAudioBufferGroup(&audio_group_);
    if (audio != 0 || !audio_group_) {
        if (audio_group_) audio_group_->Release();
        audio_group_ = nullptr;
        AppAlert("no_audio_initialize_header", "no_audio_initialize");
    }
    step_done("buffer groups");
    // 15.
    set_splash_text("Initializing Media System");
    clocks_ = new kaClockSet(video_group_, audio_group_, PreviewRatePref());
    if (clock_sources) clock_sources(*clocks_);
    clocks_->Start(0);
    clocks_->StartPreview();
    step_done("clocks");
    // 16, 17.
    documents_made_ = true;
    yRecord info;
    if (GetGroup("window_information", info) == 0 && WindowManager()) WindowManager()->SetWindowClassInfo(&info);
    // 18.
    PrefsChanged();
    modifier_state_ = false;
    step_done("preferences applied");
    return IsRunning() ? 0 : -1;
}

namespace {
// Arguments that are neither a switch nor a switch's value.
std::vector<std::string> positional(const yRecord& args) {
    std::vector<std::string> out;
    bool value_next = false;
    for (long i = 0;; ++i) {
        const char* a = yCmdLine::Arg_IdxAsCString(args, i, nullptr);
        if (!a) break;
        if (value_next) {
            value_next = false;
            continue;
        }
        if (a[0] == '-' && a[1]) {
            value_next = std::strcmp(a, "-m") == 0 || std::strcmp(a, "-f") == 0;
            continue;
        }
        out.push_back(a);
    }
    return out;
}
}  // namespace

long kaApp::OpenCommandLine(yRecord* command_line) {
    DevicesEnabled();
    if (command_line) {
        bool handled = false;
        if (const char* folder = yCmdLine::Arg_AsCString(*command_line, "-m", nullptr)) {
            handled = true;
            if (kaDocumentController* c = NewDocument()) {
                AddMediaFolder(c, folder);
                OpenMainWindow(c);
            }
        }
        if (!handled && yCmdLine::SwitchExists(*command_line, 't')) {
            handled = true;
            OpenStartupDocument();
        }
        if (const char* file = yCmdLine::Arg_AsCString(*command_line, "-f", nullptr)) OpenDocument(file);
        if (!handled)
            for (const std::string& p : positional(*command_line)) OpenDocument(p.c_str());
        // A copy started with nothing to open (handed over once this one runs) brings this copy's
        // window to the front, where the operator looks for it.
        if (!handled && !yCmdLine::Arg_AsCString(*command_line, "-f", nullptr) && positional(*command_line).empty() &&
            WindowManager() && !documents_.empty() && documents_.front()->MainWindowID())
            WindowManager()->MakeWindowFormost(documents_.front()->MainWindowID());
    }
    // Only a refused start fails the run; a quit that came meanwhile (a signal's) ends it as a
    // quit does.
    return start_refused_ ? -1 : 0;
}

void kaApp::Startup_OSDoneLoadingDocuments() {
    if (documents_.empty()) {
        yRecord* page = nullptr;
        LoadGeneralPrefs(&page);
        const bool open_last = !page || page->AsBool(kaPrefOpenLastDocument, true);
        if (!open_last || OpenLastDocument() != 0) {
            if (kaDocumentController* c = NewDocument()) {
                OpenMainWindow(c);
                CheckGPUCaptureModes(c, 0);
                remove_splash();
            }
        }
    }
    if (!DevicesEnabled()) {
        remove_splash();
        AppAlert("devices_not_loaded_1", "devices_not_loaded_2");
    }
    if (IsOtherUserUsingApplication()) {
        remove_splash();
        if (other_copy_is_own_) AppAlert("own_copy_running_elsewhere", "own_copy_running_elsewhere_2");
        else AppAlert("other_user_using_app", "other_user_using_app_2");
    }
    yRecord* update = nullptr;
    LoadUpdatePrefs(&update);
    const bool automatic = !update || update->AsBool(kaPrefUpdateAutomatic, true);
    const bool seen_newer = update && update->ExistsID(kaPrefUpdateSeenVersion) &&
                            hApp::IsNewerVersionSeen(update, Version_Current());
    if (automatic && !seen_newer) RequestUpdateCheck();
    remove_splash();
    in_startup_ = false;
    // Whether scenes draw in 3D goes to the trace once the window is up: asking makes the 3D
    // device (half a second with a software renderer), which the first window does not need.
    OneShot_Start(kTrace3DLive, 1500);
}

long kaApp::OpenLastDocument() {
    yRecord* page = nullptr;
    LoadMRUPrefs(&page);
    const std::string path = kaPrefsRecord::MRUPath(page, 0, "");
    if (path.empty() || !yFileStream::Exists(path.c_str())) return -1;
    return OpenDocument(path.c_str());
}

int kaApp::Shutdown() {
    if (documents_.empty() && video_group_) {
        video_group_->Release();
        video_group_ = nullptr;
    }
    if (WindowManager()) {
        yRecord info;
        WindowManager()->GetWindowClassInfo(info);
        SetGroup("window_information", info);
    }
    EndRequests();
    kaDeviceSettingsHost::Uninstall();
    const int result = hApp::Shutdown();
    // A start refused after Startup (its first document) still ends the run as refused.
    return start_refused_ ? -1 : result;
}

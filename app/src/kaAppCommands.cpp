// kaApp's messages, commands, menus, preferences and windows.
#include <cstdio>
#include <cstring>
#include <string>

#include "hobbModule.h"
#include "kaActions.h"
#include "kaApp.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaEditorPlayer.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaPrefsRecord.h"
#include "kaShell.h"
#include "kaShotUtils.h"
#include "kaSystemChecks.h"
#include "kaTheaterPlayer.h"
#include "kaWindowMakers.h"
#include "neBuffer.h"
#include "neNuvAssets.h"
#include "neRendererList.h"
#include "neTheater.h"
#include "nuTextureManager.h"
#include "uDialogOptions.h"
#include "uDialog_nws.h"
#include "uFilePanelRecord.h"
#include "uFilePanel_nws.h"
#include "uMenuRecord.h"
#include "uPatois.h"
#include "uResources.h"
#include "uSash.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yTrace.h"

namespace {
constexpr const char* kMakerSite = "https://www.ostrel.example";
}

// ---- messages ----

void kaApp::HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    switch (what) {
    case 'devA':
    case 'devR': OneShot_Start(long(what), 2000); break;
    case '_rSe':
        if (video_group_) {
            std::vector<hDocument*> docs;
            for (kaDocumentController* c : documents_) docs.push_back(c->Document());
            HandleDeviceReset(video_group_, docs, &Purse(), message,
                              [](uPurse* purse, const char* header, const char* body) -> long {
                                  uDialogOptions options(0, header, body);
                                  return uDialog_nws::AppModalAlert(*purse, options, 0);
                              });
        }
        break;
    case 'DlgW':
        if (message && message->As4CCCC('dgWh', 0) == 'xGPc' && message->AsBool('chk.', false))
            SetDialogCheckbox("cannot_capture_with_GPU", true);
        break;
    case 'vPnl':
        if (message && uFilePanelRecord::GetType(*message) == 'open')
            if (const char* file = uFilePanelRecord::GetFile(*message, 0, nullptr)) OpenDocument(file);
        break;
    case 'wClo':
        if (message) {
            drop_glass(message->AsInt32('wnID', 0));
            if (kaDocumentController* c = DocumentByMainWindow(message->AsInt32('wnID', 0))) {
                c->SetMainWindowID(0);
                CloseDocument(c);
            }
            if (documents_.empty()) Quit_Request();
        }
        break;
    case 'uRPC': return;   // no responder is installed: nothing sends it
    default: break;
    }
    hApp::HandleMessage(what, message, new_values, old_values);
}

bool kaApp::HandleCommand(const char* command) {
    if (!command) return false;
    auto is = [command](const char* c) { return std::strcmp(command, c) == 0; };
    if (is("cmd_open")) {
        delete file_panel_;
        file_panel_ = uFilePanel::Factory(Purse(), ObserverID(), nullptr);
        if (auto* panel = dynamic_cast<uFilePanel_nws*>(file_panel_)) {
            panel->AddFilter("Corvane Document", "crvd");
            yRecord request;
            uFilePanelRecord::SetWhat(request, 'vPnl');
            panel->OpenFile(request, nullptr, "", nullptr);
        }
        return true;
    }
    if (is("cmd_new")) {
        if (kaDocumentController* c = NewDocument()) {
            OpenMainWindow(c);
            CheckGPUCaptureModes(c, 0);
        }
        return true;
    }
    if (is("cmd_quit")) {
        Quit_Request();
        return true;
    }
    if (is("cmd_about_box")) {
        std::string text = std::string("Corvane ") + Version_Current();
        if (*Version_SVNRevision()) text += std::string(" (") + Version_SVNRevision() + ")";
        AppAlert(text.c_str(), "about_notice");
        return true;
    }
    if (is("cmd_open_tutorial_document")) {
        OpenStartupDocument();
        return true;
    }
    if (is("cmd_prefs_changed")) {
        PrefsChanged();
        return true;
    }
    if (is("cmd_bug_report") || is("cmd_app_feedback")) {
        const std::string url = std::string(kMakerSite) + "/support/feedback.html?type=" + (is("cmd_bug_report") ? "bug" : "feedback");
        kaShell::OpenPath(url.c_str());
        return true;
    }
    if (is("cmd_ostrel_website")) {
        kaShell::OpenPath(kMakerSite);
        return true;
    }
    long index = -1;
    if (std::sscanf(command, "cmd_recent_file_%ld", &index) == 1 && index >= 0) {
        yRecord* page = nullptr;
        LoadMRUPrefs(&page);
        const std::string path = kaPrefsRecord::MRUPath(page, static_cast<unsigned long>(index), "");
        if (!path.empty()) OpenDocument(path.c_str());
        return true;
    }
    if (is("cmd_open_help")) {
        OpenHelpPage("intro", "welcome");
        return true;
    }
    yString topic, page;
    if (uDialogOptions::HelpButton_IsCommand(command) && uDialogOptions::HelpButton_ParseCommand(command, topic, page)) {
        OpenHelpPage(topic.CString(), page.CString());
        return true;
    }
    return false;
}

void kaApp::ModifierKeysModified(long modifiers) {
    const bool held = (modifiers & 3) == 3;
    if (held == modifier_state_) return;
    modifier_state_ = held;
    for (kaDocumentController* c : documents_) {
        c->Document()->SetAutoLiveInversion(held);
        if (WindowManager()) WindowManager()->KickMainMessageLoop();
    }
}

void kaApp::OneShot_Fire(long value) {
    if (value == kTrace3DLive) {
        if (video_group_) kaSystemChecks::Trace3DLive(video_group_);
        return;
    }
    if (value != 'devA' && value != 'devR') return;
    for (kaDocumentController* c : documents_) {
        kaDocument& d = *c->Document();
        std::vector<int32_t> relinked, unlinked;
        d.Assets()->RefreshCaptureAssets(relinked, unlinked);
        for (int32_t asset : relinked)
            kaShotUtils::NewCaptureShots(*d.Assets(), asset, *d.FirstPlayer(), d.OneQuadAssetID());
    }
}

void kaApp::Menu_RebuildItem(yRecord& item, const char* name, const char* command) {
    uMenuRecord menu(item);
    if (name && std::strcmp(name, "recent") == 0) {
        while (item.ChildCount() > 0) delete item.RemoveChild(0);
        yRecord* page = nullptr;
        LoadMRUPrefs(&page);
        long count = 0;
        for (unsigned long i = 0; page && i < page->ChildCount(); ++i) {
            const char* path = kaPrefsRecord::MRUPath(page, i, nullptr);
            if (!path) continue;
            char cmd[64];
            std::snprintf(cmd, sizeof cmd, "%s%ld", "cmd_recent_file_", long(i));
            menu.Item_Add(path, false, cmd, nullptr, 0x7FFFFFFF);
            ++count;
        }
        menu.SetDimmed(count == 0);
        return;
    }
    if (!command) return;
    static const char* const kEnabled[] = {"cmd_new", "cmd_open", "cmd_quit", "cmd_urvo_preferences",
                                           "cmd_open_tutorial_document", "cmd_open_tutorial", "cmd_bug_report",
                                           "cmd_app_feedback", "cmd_ostrel_website", "cmd_open_help", "cmd_about_box"};
    for (const char* c : kEnabled)
        if (std::strcmp(command, c) == 0) {
            menu.SetDimmed(false);
            return;
        }
    if (std::strncmp(command, "cmd_recent_file_", 16) == 0) {
        menu.SetDimmed(false);
        return;
    }
    if (std::strcmp(command, "cmd_close") == 0) {
        menu.SetDimmed(!WindowManager() || WindowManager()->WindowCount() == 0);
        return;
    }
    if (std::strcmp(command, "cmd_broadcast_toggle") == 0) {
        menu.SetDimmed(true);
        menu.SetTitle(uPatois::Default()->Lookup("menu_ToggleBroadcast"));
        return;
    }
    if (std::strcmp(command, "cmd_save_to_disk_toggle") == 0) {
        menu.SetDimmed(true);
        menu.SetTitle(uPatois::Default()->Lookup("menu_ToggleRecording"));
        return;
    }
    menu.SetDimmed(true);
}

void kaApp::OpenHelpPage(const char* topic, const char* page) {
    yString folder;
    if (!topic || !page || Resources().GetResourcePath("documentation", &folder, false) != 0) return;
    const std::string path = std::string(folder.CString()) + "/" + topic + "_" + page + ".html";
    kaShell::OpenPath(path.c_str());
}

// ---- preferences ----

bool kaApp::CheckerboardPref() {
    yRecord* page = nullptr;
    LoadGeneralPrefs(&page);
    return !page || page->AsBool(kaPrefCheckerboard, true);
}

long kaApp::PreviewRatePref() {
    yRecord* page = nullptr;
    LoadPerformancePrefs(&page);
    if (!page || !page->ExistsID(kaPrefPreviewFPS)) return 30;
    if (page->As4CCCC(kaPrefPreviewFPS, 0) == 'mon.') return -1;
    return page->AsInt32(kaPrefPreviewFPS, 30);
}

void kaApp::PrefsChanged() {
    if (WindowManager()) WindowManager()->Prefs_Changed(ReloadPrefs());
    ApplyCheckerboardPref();
    ReloadPrefs();
    ApplyDisplayRate();
    ReloadPrefs();
    ApplyCaptureSettings();
    ReloadPrefs();
    ApplyMultitexturingPref();
    ReloadPrefs();
}

void kaApp::ApplyCheckerboardPref() {
    const bool show = CheckerboardPref();
    for (kaDocumentController* c : documents_) {
        kaEditorPlayer* editor = c->EditorPlayer();
        if (!editor) continue;
        neTheater& t = editor->Theater();
        if (t.LockWrite() != 0) continue;
        if (editor->EnsureBackgroundLayer() == 0) {
            kaEventAccessor container;
            if (container.Set(editor->BackgroundContainer(), &t) == 0) container.SetInvisible(!show);
        }
        t.UnlockWrite();
    }
}

void kaApp::ApplyDisplayRate() {
    if (!clocks_) return;
    const long rate = PreviewRatePref();
    clocks_->SetDisplayRate(rate == 0 ? 30.0 : rate == -1 ? 60.0 : double(rate));
}

void kaApp::ApplyMultitexturingPref() {
    if (!video_group_) return;
    neXINuvAssets* nuv = nullptr;
    if (video_group_->QueryInterface(neXINuvAssets::XID(), reinterpret_cast<void**>(&nuv)) != 0 || !nuv) return;
    yRecord* page = nullptr;
    LoadAdvancedPrefs(&page);
    if (nuTextureManager* textures = nuv->TextureManager())
        textures->SetMultitexturingEnabled(!page || page->AsBool(kaPrefMultitexturing, true));
    nuv->Release();
}

// ---- services ----

yObserverHandler* kaApp::MainHandler() { return WindowManager() ? &MainThreadObserverHandler() : nullptr; }

long kaApp::ResourcePath(const char* name, yString& out) { return Resources().GetResourcePath(name, &out, false); }

void kaApp::AddMainThreadObserver(yObserver* observer) {
    if (observer && WindowManager()) MainThreadObserverHandler().AddObserver(observer);
}

void kaApp::RemoveMainThreadObserver(yObserver* observer) {
    if (observer && WindowManager()) MainThreadObserverHandler().RemoveObserver(observer->ObserverID());
}

bool kaApp::GetDialogCheckbox(const char* name) {
    kaPrefsRecord prefs(&ReloadPrefs());
    return prefs.GetDialogCheckbox(name);
}

void kaApp::SetDialogCheckbox(const char* name, bool value) {
    kaPrefsRecord prefs(&ReloadPrefs());
    prefs.SetDialogCheckbox(name, value);
    SavePrefs();
    PrefsChanged();
}

// ---- windows ----

void kaApp::drop_glass(long window_id) {
    for (auto it = glasses_.begin(); it != glasses_.end(); ++it)
        if (it->first == window_id) {
            delete it->second;
            glasses_.erase(it);
            return;
        }
}

long kaApp::OpenGlassWindow(const char* gui_name, const char* window_name, uGlass* glass, long parent_id) {
    uWindow* w = NewWindow(window_name, gui_name, nullptr, parent_id, false);
    if (!w) {
        delete glass;
        return -1;
    }
    if (glass) {
        w->EmbedGlass(glass);
        keep_glass(w->WindowID(), glass);
    }
    w->Prefs_Changed(ReloadPrefs());
    w->Show(true);
    return w->WindowID();
}

long kaApp::AttachRenderersToVideo(kaDocumentController* c) {
    if (!c) return -1;
    kaAssetManager& assets = *c->Document()->Assets();
    neBufferGroup* group = assets.BufferGroup();
    if (!group) return 0;
    yRecord errors;
    assets.Renderers().AttachAllToGroup(group, &errors);
    for (unsigned long i = 0; i < errors.ChildCount(); ++i) {
        const yRecord* e = errors.Child(i);
        if (e->AsInt32("error", 0) != -2002) continue;
        const std::string format = uPatois::Default()->Lookup("dv_bus_full_body");
        char body[512];
        std::snprintf(body, sizeof body, "%s", format.c_str());
        if (format.find("%s") != std::string::npos && format.find('%', format.find("%s") + 2) == std::string::npos)
            std::snprintf(body, sizeof body, format.c_str(), e->AsCString("name", "<unknown>"));
        AppAlert("dv_bus_full_header", body);
        break;
    }
    return 0;
}

long kaApp::OpenMainWindow(kaDocumentController* c) {
    if (!c) return -1;
    uWindowManager* wm = WindowManager();
    if (c->MainWindowID() && wm) {
        wm->MakeWindowFormost(c->MainWindowID());
        return 0;
    }
    const kaWindowMaker* row = kaWindowMakers::Find("OpenMainWindow");
    if (!row) return -1;
    uWindow* w = NewWindow(row->window_name, row->gui_name, nullptr, 0, false);
    if (!w) return -1;
    c->SetMainWindowID(w->WindowID());
    const yRecord& state = c->Document()->OpenWindowsRecord();
    const yRecord* glass_state = nullptr;
    for (unsigned long i = 0; i < state.ChildCount(); ++i)
        if (std::strcmp(state.Child(i)->XMLTag(""), "kamWindowGlass") == 0) glass_state = state.Child(i);
    uGlass* glass = row->glass(Purse(), c, kaWindowMakerArgs{});
    w->EmbedGlass(glass);
    keep_glass(w->WindowID(), glass);
    if (glass_state) w->SetWindowInformation(*glass_state);
    set_splash_text("Initializing Video System");
    AttachRenderersToVideo(c);
    ApplyMultitexturingPref();
    w->Prefs_Changed(ReloadPrefs());
    set_splash_text("Initialization Complete");
    remove_splash();
    w->Show(true);
    // The first shot goes live: the controller's, else the normal layer's first shot.
    kaDocument& d = *c->Document();
    kaAssetManager& assets = *d.Assets();
    int32_t shot = c->FirstLiveShot();
    if (!shot) shot = FirstNormalShot(assets);
    if (shot && c->Actions() && d.FirstPlayer()) {
        c->Actions()->TakeShotToLayer(shot, 'norm');
        c->Actions()->Take('norm', false, d.FirstPlayer()->CutAsset(), 'sync');
        if (const int32_t next = FirstNormalShot(assets)) c->Actions()->TakeShotToLayer(next, 'norm');
    }
    return 0;
}

int32_t kaApp::FirstNormalShot(kaAssetManager& assets) {
    long view = 0;
    if (assets.CreateView(&view) != 0) return 0;
    yRecord criteria;
    criteria.SetInt32(kkaAssetMediaType, kkaShot);
    criteria.SetInt32(kkaAssetLayer, 2);
    int32_t id = 0;
    if (assets.SetViewCriteria(view, criteria) == 0) {
        assets.SortView(view, 'ksNm');
        id = int32_t(assets.AssetIDAtIndex(view, 0));
    }
    assets.DestroyView(view);
    return id;
}

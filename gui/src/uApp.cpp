/*
 * Builds and owns the services an application shares, such as resources, fonts, icons and
 * plug-ins, and carries commands and quits through the message loop. A quit enters at
 * Quit_Request, which holds it, passes it to the window manager or stops the run directly.
 * Quit_Response takes the verdict: a refusal reopens the way for later quits, an agreement posts
 * kQuitNow, on which HandleMessage stops the loop. The window manager is made separately from the
 * constructor, so most methods check for it.
 */
#include "uApp.h"

#include <cstring>

#include "grFontManager.h"
#include "jigManager.h"
#include "nws.h"
#include "uAnswerFile.h"
#include "uHiero.h"
#include "uHieroBus.h"
#include "uGridDrawCellManager.h"
#include "uIconGroups.h"
#include "uOSMenu.h"
#include "uPatois.h"
#include "uPhoenix.h"
#include "uReadFile.h"
#include "uResources.h"
#include "uView.h"
#include "uWindowMaker.h"
#include "uWindowManager.h"
#include "yRecord.h"
#include "yTrace.h"
#include "yXML.h"

// Members are initialised in the order the class declares them, whatever the order here. So
// resources_ must be declared ahead of icon_groups_ and pictures_, and everything whose pointer
// purse_ receives ahead of purse_.
uApp::uApp()
    : phoenix_(std::make_unique<uPhoenix>()),
      draw_cells_(std::make_unique<uGridDrawCellManager>()),
      jig_manager_(std::make_unique<jigManager>()),
      resources_(std::make_unique<uResources>()),
      fonts_(std::make_unique<grFontManager>()),
      icon_groups_(std::make_unique<uIconGroups>(resources_.get())),
      tracking_(std::make_unique<uTrackingState>()),
      pictures_(std::make_unique<uResourcePictures>(resources_.get())),
      purse_(std::make_unique<uPurse>(resources_.get(), draw_cells_.get(), fonts_.get(), icon_groups_.get(),
                                       tracking_.get(), pictures_.get())) {}

uApp::~uApp() {
    // The order runs from users to what they use: the window maker was built on the phoenix, purse
    // and window manager, and the purse, pictures and icon groups hold plain pointers to objects
    // reset after them.
    release_run();
    window_manager_.reset();   // takes the application off its "main" handler
    if (Owner()) RemoveFromOwner();
    phoenix_.reset();
    jig_manager_.reset();
    purse_.reset();
    pictures_.reset();
    icon_groups_.reset();
    resources_.reset();
    draw_cells_.reset();
    fonts_.reset();
    tracking_.reset();
    delete app_menu_bar_;
}

long uApp::make_window_manager() {
    if (window_manager_) return -1;
    window_manager_ = std::make_unique<uWindowManager>(this, *purse_);
    return 0;
}

void uApp::HandleMessage(uint32_t what, yRecord* message, yRecord*, yRecord*) {
    switch (what) {
    case kQuitNow:
        tell_automation_quit(true, "");
        StopRunning();   // the loop ends after this message
        return;
    case kQuitAskAgain:
        Quit_Request();
        return;
    case kWindowClosed:
        // The window count is looked at first; the same message may also carry a command, which
        // the fall-through then executes.
        if (window_manager_ && window_manager_->WindowCount() == 0) NoWindowsLeft();
        [[fallthrough]];
    case kCommand:
        if (message && message->ExistsID('cmd.')) Cmd_Execute(message->AsCString('cmd.', ""));
        return;
    default:
        return;
    }
}

bool uApp::Cmd_Execute(const char* command) {
    if (!command) return false;
    // HandleCommand has the first say, so it can take cmd_quit over by returning true.
    if (HandleCommand(command)) return true;
    if (std::strcmp(command, "cmd_quit") != 0) return false;
    Quit_Request();
    return true;
}

void uApp::Quit_Request() {
    ++quit_asks_;
    if (uHiero_Command::FromAutomation()) automation_quit_ = true;
    // A held quit leaves quit_requested_ false, otherwise the repeat posted by ReleaseQuits would
    // be dropped below as a duplicate.
    if (quit_holds_ > 0) {
        quit_held_ = true;
        return;
    }
    if (quit_requested_) return;
    quit_requested_ = true;
    if (window_manager_ && IsRunning()) window_manager_->Quit_Request();
    else StopRunning();
}

// Holds nest: with two of them, the first release only lowers the count to 1 and the second posts
// the quit. However many quits were held, one is asked again.
void uApp::ReleaseQuits() {
    if (quit_holds_ > 0) --quit_holds_;
    if (quit_holds_ > 0 || !quit_held_) return;
    quit_held_ = false;
    // From the loop: the caller that held the quits goes on with what it opened first.
    auto* m = new yRecord();
    m->SetInt32(kMsgWhatID, int32_t(kQuitAskAgain));
    yObserverHandler::PostNotification(ObserverID(), m, 0);
}

void uApp::tell_automation_quit(bool ended, const char* why) {
    if (!automation_quit_) return;
    // Cleared before the server is told, so one automation quit gets at most one answer.
    automation_quit_ = false;
    if (window_manager_)
        if (uHiero_BusServer* server = window_manager_->Hiero_OSConduit()->Server()) server->QuitAnswered(ended, why);
}

bool uApp::Quit_Refused(yString& why) {
    why = "a window stayed open";
    return false;
}

void uApp::Quit_Response(bool agreed) {
    if (!agreed) {
        yString why;
        const bool ended = Quit_Refused(why);
        tell_automation_quit(ended, why.CString());
        // After an agreement the flag stays set instead, so further quits are ignored until
        // kQuitNow arrives.
        quit_requested_ = false;
        return;
    }
    auto* m = new yRecord();
    m->SetInt32(kMsgWhatID, int32_t(kQuitNow));
    yObserverHandler::PostNotification(ObserverID(), m, 0);
}

long uApp::OneShot_Start(long value, long milliseconds) {
    if (!window_manager_) return -1;
    return window_manager_->StartOneShotForApp(value, milliseconds) ? 0 : -1;
}

// Valid only once make_window_manager has run, since the pointer is dereferenced unchecked.
yObserverHandler& uApp::MainThreadObserverHandler() { return window_manager_->MainHandler(); }

void uApp::NoWindowsLeft() {
    if (app_menu_bar_) app_menu_bar_->install();
}

void uApp::NoVisibleWindows() {
    if (app_menu_bar_) app_menu_bar_->install();
}

void uApp::SwitchLanguage(const char* language) {
    uPatois::Default()->LoadLanguage(language);
    fonts_->SwitchLanguage(language);
    if (window_manager_) window_manager_->SwitchLanguage(language);
}

void uApp::SetAppName(const char* name) { app_name_ = name ? name : ""; }

void uApp::Version_SetCurrentVersionString(const char* version, const char* revision) {
    version_ = version ? version : "";
    // A null revision keeps the earlier one, whereas a null version clears the version.
    if (revision) revision_ = revision;
}

// Takes ownership of the bar. Passing the current one again must do nothing, or it would be
// deleted while still in use.
void uApp::SetAppMenuBar(uOSMenuBar* bar) {
    if (bar == app_menu_bar_) return;
    delete app_menu_bar_;
    app_menu_bar_ = bar;
}

long uApp::LoadFontTable(const char* resource_name) {
    yString path;
    yRecord table;
    if (!resource_name || resources_->GetResourcePath(resource_name, &path, false) != 0 ||
        urvo_parse_file(path.CString(), yXML::kAttributes, table) != 0) {
        yTraceNote("uApp - font table \"%s\" not read\n", resource_name ? resource_name : "");
        StopRunning();
        return -1;
    }
    fonts_->AddTable(table);
    return 0;
}

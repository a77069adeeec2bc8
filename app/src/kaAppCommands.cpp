// kaApp's messages, commands, menus, preferences and windows.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "hobbModule.h"
#include "kaActions.h"
#include "kaApp.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaCommandTable.h"
#include "kaDocument.h"
#include "kaEditorPlayer.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaLocalizedFormat.h"
#include "kaMissingAssets.h"
#include "kaPrefsRecord.h"
#include "kaShell.h"
#include "kaShotUtils.h"
#include "kaSystemChecks.h"
#include "kaTheaterPlayer.h"
#include "kaUpdateCheck.h"
#include "kaWindowMakers.h"
#include "neBuffer.h"
#include "neNuvAssets.h"
#include "neRendererList.h"
#include "neTheater.h"
#include "nuTextureManager.h"
#include "uDialogOptions.h"
#include "uDialog_nws.h"
#include "uFilePanelRecord.h"
#include "nws.h"
#include "uFilePanel_nws.h"
#include "uMenuRecord.h"
#include "uPatois.h"
#include "uPhoenix.h"
#include "uResources.h"
#include "uSash.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "yFileStream.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yTrace.h"

namespace {
// A help topic or page word: no separators, no climbing.
bool plain_word(const char* w) {
    // The null and empty tests come first because strchr and strstr need a real string. "welcome"
    // passes; "a/b" fails on the separator, and "a..b" fails on the two dots although it has no
    // separator.
    return w && *w && !std::strchr(w, '/') && !std::strchr(w, '\\') && !std::strstr(w, "..");
}

// The maker's page (path and query appended to the site's address); empty without a site.
std::string maker_page(const char* path_and_query) {
    std::string site = kaUpdateCheck::SiteURL();
    if (site.empty()) return site;
    // A missing slash is added here, so the callers pass paths without a leading one. The empty
    // test above has to stay before this line, since back() on an empty string is undefined. An
    // empty path gives the site's address with its slash.
    if (site.back() != '/') site += '/';
    return site + path_and_query;
}

void open_maker_page(const char* command, const char* path_and_query) {
    const std::string url = maker_page(path_and_query);
    if (url.empty()) {
        yTraceNote("kaApp::HandleCommand - %s: no web site is set\n", command);
        return;
    }
    kaShell::OpenPath(url.c_str());
}
}  // namespace

// ---- messages ----

void kaApp::HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    switch (what) {
    case 'devA':
    // The message code doubles as the timer's value. OneShot_Fire gets it back after the delay and
    // refreshes the capture assets then, so nothing is looked up while the device is still
    // arriving or leaving.
    case 'devR': OneShot_Start(long(what), 2000); break;
    case '_rSe':
        // Without a video group there is nothing to reset. The list of documents is copied out of
        // their controllers because HandleDeviceReset takes documents, not controllers.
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
        // A box left unticked stores nothing, so the alert can come again. alert_options names
        // this object as the dialog's observer for 'xGPc' alone, which is why that code is tested
        // here.
        if (message && message->As4CCCC('dgWh', 0) == 'xGPc' && message->AsBool('chk.', false))
            SetDialogCheckbox("cannot_capture_with_GPU", true);
        break;
    case 'vPnl':
        if (message && uFilePanelRecord::GetType(*message) == 'open')
            if (const char* file = uFilePanelRecord::GetFile(*message, 0, nullptr)) {
                // The panel's window is still the foremost one and closes after this: an alert
                // about the file stands over a main window, not as the panel's child closed with it.
                alert_parent_ = 0;
                // The loop does not stop at a match, so the last document with a main window wins:
                // with window ids 4, 0 and 7 the parent becomes 7. With no main window it stays 0,
                // and the alert has no parent.
                for (kaDocumentController* c : documents_)
                    if (c->MainWindowID()) alert_parent_ = c->MainWindowID();
                OpenDocument(file);
                alert_parent_ = 0;
            }
        break;
    case 'wClo':
        // The glass is dropped for whichever window closed, document window or not. This is where
        // a glass kept by OpenGlassWindow, open_from_row or OpenMainWindow gets deleted, so
        // pointers from GlassOfWindow must not be used after it.
        if (message) {
            drop_glass(message->AsInt32('wnID', 0));
            // Only a document's main window ends the program: an alert closed before the first
            // document is made (one the command line could not open) does not.
            if (kaDocumentController* c = DocumentByMainWindow(message->AsInt32('wnID', 0))) {
                // The id is cleared before the document is closed, so that nothing run by
                // CloseDocument finds the controller still naming a window that is gone. The
                // controller is not touched after CloseDocument.
                c->SetMainWindowID(0);
                CloseDocument(c);
                if (documents_.empty()) Quit_Request();
            }
        }
        break;
    case 'stDy':
        // Comes from SetDirty itself when a window calls it off the main thread. A message without
        // 'valu' clears the mark, whereas for 'lvRz' below a missing 'valu' counts as true.
        if (message) kaApp::SetDirty(message->AsInt32('wnID', 0), message->AsBool('valu', false));
        break;
    case 'lvRz':
        if (message) kaApp::LiveResizing(message->AsBool('valu', true));
        break;
    case 'pfCh':
        // Posted by SetDialogCheckbox from a window's thread, after the preferences have been
        // saved.
        PrefsChanged();
        break;
    case 'stDc':
        OpenStartupDocument();
        break;
    case 'hlpX':
        if (message) AppAlert("help_cannot_show", named_text("help_cannot_show_body", message->AsCString("path", "")).c_str());
        break;
    case 'uRPC':
        // No responder is installed: the request is answered as unsupported, in the reply record
        // (record 2) when one is given, else in the request itself.
        if (yRecord* reply = new_values ? new_values : message) kaAnswerUnsupportedCall(reply);
        // Returns instead of breaking: the reply is already written, so the base class must not
        // handle the request as well.
        return;
    default: break;
    }
    // The cases that break arrive here too, so the base class sees those messages after this class
    // has acted on them. By then a 'wClo' may have closed its document and asked for the quit.
    hApp::HandleMessage(what, message, new_values, old_values);
}

// Collects at most one reason per document and joins them with "; ", as in: the recording or
// broadcast of "A" runs on; the changes to "B" are not saved. The base class is asked just when no
// document gave a reason. Controllers without a document are passed over.
bool kaApp::Quit_Refused(yString& why) {
    why = "";
    for (kaDocumentController* c : documents_) {
        kaDocument* d = c ? c->Document() : nullptr;
        if (!d) continue;
        yString name;
        d->DisplayName(name);
        kaActions* actions = c->Actions();
        yString reason;
        // A running session is tested before unsaved changes and hides them: a document with both
        // is named for its session alone.
        if (actions && actions->HasRunningSession())
            reason.sprintf("the recording or broadcast of \"%s\" runs on", name.CString());
        else if (d->IsModified())
            reason.sprintf("the changes to \"%s\" are not saved", name.CString());
        if (reason.IsEmpty()) continue;
        if (!why.IsEmpty()) why += "; ";
        why += reason.CString();
    }
    if (why.IsEmpty()) return uApp::Quit_Refused(why);
    return false;
}

bool kaApp::HandleCommand(const char* command) {
    return Commands().Handle(*this, command);
}

void kaApp::open_recent_file(const char* command) {
    // Only a number scanned whole and inside the list opens anything.
    long index = -1;
    int used = 0;
    // The prefix "cmd_recent_file_" is 16 characters long, so "cmd_recent_file_3" leaves "3". The
    // table's row guarantees the prefix; a shorter command must not be passed in. A renamed prefix
    // needs this number changed, and the text in Menu_RebuildItem too.
    const char* number = command + 16;
    // The digit test keeps out the leading blanks and signs that sscanf would accept. %n stores
    // how many characters were read without adding to the result, so "3" gives 1 with used at the
    // terminator, while "3x" stops at the x and is refused.
    if (*number >= '0' && *number <= '9' && std::sscanf(number, "%ld%n", &index, &used) == 1 && number[used] == '\0') {
        yRecord* page = nullptr;
        LoadMRUPrefs(&page);
        // The sign is tested before the cast, as a negative index would turn into a huge unsigned
        // one. The menu may be older than the list, so an index past its end ends in the trace
        // below.
        if (page && index >= 0 && static_cast<unsigned long>(index) < page->ChildCount()) {
            const std::string path = kaPrefsRecord::MRUPath(page, static_cast<unsigned long>(index), "");
            if (!path.empty()) OpenDocument(path.c_str());
            return;
        }
    }
    yTraceNote("kaApp::HandleCommand - %s: no such recent file\n", command);
}

// One table serves both running a command and setting up its menu item. A row holds the command (a
// trailing * stands for a varying tail), its action, its menu state and where the command comes
// from. The rows are static like the table, so they stay valid as long as it does, and both are
// built once, on the first call.
const kaCommandTable<kaApp>& kaApp::Commands() {
    constexpr auto kFiles = kaCommandFrom::kDescription, kProgram = kaCommandFrom::kProgram;
    constexpr auto on = &kaMenuEnabled<kaApp>, off = &kaMenuDimmed<kaApp>;
    static const kaCommandRow<kaApp> rows[] = {
        {"cmd_new",
         [](kaApp& a, const char*) {
             // When no document can be made nothing is opened, yet the command still answers true.
             // The capture check runs after the main window is open, as it does for the first
             // document at start-up.
             if (kaDocumentController* c = a.NewDocument()) {
                 a.OpenMainWindow(c);
                 a.CheckGPUCaptureModes(c, 0);
             }
             return true;
         },
         on, kFiles},
        {"cmd_open",
         [](kaApp& a, const char*) {
             // A panel from an earlier command is deleted first, so one panel at most is held;
             // deleting null is harmless.
             delete a.file_panel_;
             a.file_panel_ = uFilePanel::Factory(a.Purse(), a.ObserverID(), nullptr);
             if (auto* panel = dynamic_cast<uFilePanel_nws*>(a.file_panel_)) {
                 panel->AddFilter("Corvane Document", "crvd");
                 yRecord request;
                 // The chosen file does not come back from OpenFile. It arrives later as a 'vPnl'
                 // message to this object, and HandleMessage opens it there.
                 uFilePanelRecord::SetWhat(request, 'vPnl');
                 panel->OpenFile(request, nullptr, "", nullptr);
             }
             return true;
         },
         on, kFiles},
        {"cmd_recent_file_*", [](kaApp& a, const char* command) { a.open_recent_file(command); return true; }, on,
         kProgram},
        {"cmd_quit", [](kaApp& a, const char*) { a.Quit_Request(); return true; }, on, kFiles},
        {"cmd_urvo_preferences", [](kaApp& a, const char*) { a.OpenPrefsWindow(); return true; }, on, kFiles},
        {"cmd_prefs_changed", [](kaApp& a, const char*) { a.PrefsChanged(); return true; }, off, kProgram},
        {"cmd_edit_encoder", [](kaApp& a, const char*) { a.OpenEncoderDetailsWindow(nullptr); return true; }, off,
         kFiles},
        // Help.
        {"cmd_open_help", [](kaApp& a, const char*) { a.OpenHelpPage("intro", "welcome"); return true; }, on, kFiles},
        {"cmd_open_tutorial_document", [](kaApp& a, const char*) { a.OpenStartupDocument(); return true; }, on,
         kFiles},
        {"cmd_open_tutorial", [](kaApp& a, const char*) { a.OpenTutorial(); return true; }, on, kProgram},
        {"cmd_bug_report",
         [](kaApp&, const char* command) {
             open_maker_page(command, "support/feedback.html?type=bug");
             return true;
         },
         on, kFiles},
        {"cmd_app_feedback",
         [](kaApp&, const char* command) {
             open_maker_page(command, "support/feedback.html?type=feedback");
             return true;
         },
         on, kFiles},
        {"cmd_ostrel_website", [](kaApp&, const char* command) { open_maker_page(command, ""); return true; }, on,
         kFiles},
        {"cmd_about_box",
         [](kaApp& a, const char*) {
             std::string text = std::string("Corvane ") + a.Version_Current();
             // The revision is added in parentheses when its string is not empty. The alert's
             // header is therefore finished text, while its second argument is the key of a text.
             if (*a.Version_SVNRevision()) text += std::string(" (") + a.Version_SVNRevision() + ")";
             a.AppAlert(text.c_str(), "about_notice");
             return true;
         },
         on, kFiles},
        // A dialog's help button.
        {"cmd_dialog_help_html:*",
         [](kaApp& a, const char* command) {
             yString topic, page;
             // The command is parsed only after it is recognised, and a failure in either answers
             // false, leaving it unhandled. The parsed words still pass plain_word in OpenHelpPage
             // before they become part of a file name.
             if (!uDialogOptions::HelpButton_IsCommand(command) ||
                 !uDialogOptions::HelpButton_ParseCommand(command, topic, page))
                 return false;
             a.OpenHelpPage(topic.CString(), page.CString());
             return true;
         },
         off, kProgram},
        // Items a window carries out; without one they stay dimmed.
        {"cmd_close", nullptr,
         [](kaApp& a, yRecord& item, const char*) {
             uMenuRecord(item).SetDimmed(!a.WindowManager() || a.WindowManager()->WindowCount() == 0);
         },
         kFiles},
        {"cmd_broadcast_toggle", nullptr,
         [](kaApp&, yRecord& item, const char*) {
             uMenuRecord menu(item);
             menu.SetDimmed(true);
             menu.SetTitle(uPatois::Default()->Lookup("menu_ToggleBroadcast"));
         },
         kFiles},
        {"cmd_save_to_disk_toggle", nullptr,
         [](kaApp&, yRecord& item, const char*) {
             uMenuRecord menu(item);
             menu.SetDimmed(true);
             menu.SetTitle(uPatois::Default()->Lookup("menu_ToggleRecording"));
         },
         kFiles},
    };
    static const kaCommandTable<kaApp> table(rows);
    return table;
}

void kaApp::ModifierKeysModified(long modifiers) {
    // Both low bits must be set: 1 or 2 gives false, 3 and 7 give true. Repeated reports of the
    // same state return on the next line, so the documents are told about changes alone.
    const bool held = (modifiers & 3) == 3;
    if (held == modifier_state_) return;
    modifier_state_ = held;
    // The inversion shows through the auto-live record; the stored setting stays as it is.
    for (kaDocumentController* c : documents_) {
        c->Document()->SetAutoLiveInversion(held);
        if (WindowManager()) WindowManager()->KickMainMessageLoop();
    }
}

void kaApp::OneShot_Fire(long value) {
    // This timer is started at the end of start-up and shares the callback with the device timers,
    // so it is told apart by its value. The video group may have been released by then, hence the
    // test.
    if (value == kTrace3DLive) {
        if (video_group_) kaSystemChecks::Trace3DLive(video_group_);
        return;
    }
    if (value != 'devA' && value != 'devR') return;
    for (kaDocumentController* c : documents_) {
        kaDocument& d = *c->Document();
        // Devices back again keep their asset and shots; only new ones get default shots.
        std::vector<int32_t> relinked, unlinked, added;
        // All three lists are filled, but only the added assets are used: relinked and unlinked
        // ones already have their shots, and making defaults for them would give duplicates each
        // time a device is plugged in again.
        d.Assets()->RefreshCaptureAssets(relinked, unlinked, &added);
        for (int32_t asset : added)
            kaShotUtils::NewCaptureShots(*d.Assets(), asset, *d.FirstPlayer(), d.OneQuadAssetID());
    }
}

void kaApp::Menu_RebuildItem(yRecord& item, const char* name, const char* command) {
    uMenuRecord menu(item);
    // The "recent" submenu is emptied and built again from the stored list at each call.
    // RemoveChild detaches a child and leaves it to the caller, so each one is deleted here.
    if (name && std::strcmp(name, "recent") == 0) {
        while (item.ChildCount() > 0) delete item.RemoveChild(0);
        yRecord* page = nullptr;
        LoadMRUPrefs(&page);
        long count = 0;
        for (unsigned long i = 0; page && i < page->ChildCount(); ++i) {
            const char* path = kaPrefsRecord::MRUPath(page, i, nullptr);
            if (!path) continue;
            char cmd[64];
            // The number is the entry's place in the stored list, not in the menu, because
            // open_recent_file looks it up there. If entry 1 has no path, the menu shows entries 0
            // and 2, and the second item still carries "cmd_recent_file_2".
            std::snprintf(cmd, sizeof cmd, "%s%ld", "cmd_recent_file_", long(i));
            menu.Item_Add(path, false, cmd, nullptr, 0x7FFFFFFF);
            ++count;
        }
        menu.SetDimmed(count == 0);
        return;
    }
    // A submenu carries no command: its window fills it or its items say what they allow.
    if (!command || !*command) return;
    // What no row names stays dimmed unless the window's glasses enable it.
    if (!Commands().RebuildItem(*this, item, command)) menu.SetDimmed(true);
}

// Builds the page's path as topic_page.html in the documentation folder, so "intro" and "welcome"
// give intro_welcome.html. It then checks that the file opens and hands it to the shell. Refused
// words and a missing folder are just traced; a missing page or a failed opening is shown to the
// user.
void kaApp::OpenHelpPage(const char* topic, const char* page) {
    if (!plain_word(topic) || !plain_word(page)) {
        yTraceNote("kaApp::OpenHelpPage - refused: '%s' '%s'\n", topic ? topic : "", page ? page : "");
        return;
    }
    yString folder;
    if (Resources().GetResourcePath("documentation", &folder, false) != 0) {
        yTraceNote("kaApp::OpenHelpPage - no documentation\n");
        return;
    }
    // Named cleaned ("build/bin/../../rsrc" is the resource folder as the program found it).
    const std::string path =
        std::filesystem::path(std::string(folder.CString()) + "/" + topic + "_" + page + ".html").lexically_normal().string();
    // A page that is not there is named as missing; no browser is asked for it.
    const int probe = yFileStream::OpenRegular(path.c_str());
    // The probe is a file descriptor opened merely to learn whether the page is there. This branch
    // has none to close; past it the descriptor must be closed, or each help page would leak one.
    if (probe < 0) {
        AppAlert("help_cannot_show", named_text("help_page_missing", path.c_str()).c_str());
        return;
    }
    ::close(probe);
    // A help file no browser took is named in an alert.
    const long observer = ObserverID();
    // Failure can be told in two ways: at once through the return value, or later through the
    // callback. The callback holds copies of the observer id and the path, so it does not depend
    // on this call's locals or on the object. It posts 'hlpX' instead of showing an alert on
    // whatever thread it runs.
    if (kaShell::OpenPath(path.c_str(), [observer, path](long status) {
            if (status == 0) return;
            auto* msg = new yRecord();
            msg->SetInt32('what', int32_t('hlpX'));
            msg->SetCString("path", path.c_str());
            yObserverHandler::PostNotification(observer, msg, 0);
        }) != 0)
        AppAlert("help_cannot_show", named_text("help_cannot_show_body", path.c_str()).c_str());
}

void kaApp::OpenTutorial() {
    yString path;
    if (Resources().GetResourcePath("tutorial", &path, false) != 0) {
        yTraceNote("kaApp::OpenTutorial - no tutorial\n");
        return;
    }
    kaShell::OpenPath(path.CString());
}

// ---- preferences ----

bool kaApp::CheckerboardPref() {
    yRecord* page = nullptr;
    LoadGeneralPrefs(&page);
    // The checkerboard is on by default: a missing page and a missing entry both give true.
    return !page || page->AsBool(kaPrefCheckerboard, true);
}

// Gives 30 when nothing is stored, -1 when the entry is the code 'mon.', else the stored number.
// Callers have to deal with -1 and with a stored 0, as ApplyDisplayRate does. The code is tested
// first because the same entry holds either a code or a number.
long kaApp::PreviewRatePref() {
    yRecord* page = nullptr;
    LoadPerformancePrefs(&page);
    if (!page || !page->ExistsID(kaPrefPreviewFPS)) return 30;
    if (page->As4CCCC(kaPrefPreviewFPS, 0) == 'mon.') return -1;
    return page->AsInt32(kaPrefPreviewFPS, 30);
}

void kaApp::PrefsChanged() {
    // Each step starts from the file as it is; one read serves them all unless a save comes between.
    struct Hold {
        hApp& app;
        // Holding in the constructor and releasing in the destructor keeps the two paired on
        // whichever way the method is left.
        explicit Hold(hApp& a) : app(a) { app.HoldPrefs(); }
        ~Hold() { app.ReleasePrefs(); }
    } hold(*this);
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
        // A theater that cannot be locked is skipped without an unlock, and its background stays
        // as it was until the preferences are applied again.
        if (t.LockWrite() != 0) continue;
        // The layer must exist before its container is asked for. The accessor lives in this inner
        // block, so it is destroyed before UnlockWrite, while the theater is still locked.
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
    // Turns the two special values into real rates: 0 becomes 30, -1 becomes 60, and another value
    // such as 25 is passed on as 25.0.
    clocks_->SetDisplayRate(rate == 0 ? 30.0 : rate == -1 ? 60.0 : double(rate));
}

void kaApp::ApplyMultitexturingPref() {
    if (!video_group_) return;
    neXINuvAssets* nuv = nullptr;
    // A successful query hands out a reference, which the Release at the end gives back. Returning
    // between the two would leak it, so a missing texture manager skips just the setting.
    if (video_group_->QueryInterface(neXINuvAssets::XID(), reinterpret_cast<void**>(&nuv)) != 0 || !nuv) return;
    yRecord* page = nullptr;
    LoadAdvancedPrefs(&page);
    if (nuTextureManager* textures = nuv->TextureManager())
        textures->SetMultitexturingEnabled(!page || page->AsBool(kaPrefMultitexturing, true));
    nuv->Release();
}

// ---- services ----

yObserverHandler* kaApp::MainHandler() { return WindowManager() ? &MainThreadObserverHandler() : nullptr; }

fo_localizer kaApp::Localizer() {
    // The lambda captures nothing and looks up the text table at each call, so it does not hold on
    // to a table that may be replaced. It gives null when there is no table or no key.
    return [](const char* key) -> const char* {
        uPatois* patois = uPatois::Default();
        return patois && key ? patois->Lookup(key) : nullptr;
    };
}

long kaApp::ResourcePath(const char* name, yString& out) { return Resources().GetResourcePath(name, &out, false); }

// Without a window manager, adding and removing do nothing, in step with MainHandler, which then
// gives null.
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

// The box is set in preferences just read from the file, so saving them does not write back older
// values of other settings. Saving comes before the notification because PrefsChanged reads the
// file again.
void kaApp::SetDialogCheckbox(const char* name, bool value) {
    kaPrefsRecord prefs(&ReloadPrefs());
    prefs.SetDialogCheckbox(name, value);
    SavePrefs();
    // Windows answer their alerts on their own threads: the windows are walked on the main
    // thread only (a window thread walking them waits on threads that wait on it).
    if (WindowManager() && !nws::IsMainThread()) {
        auto* msg = new yRecord();
        msg->SetInt32('what', int32_t('pfCh'));
        // If the message cannot be posted, the call falls through and applies the preferences on
        // this thread after all, rather than losing the change.
        if (yObserverHandler::PostNotification(ObserverID(), msg, 0) == 0) return;
    }
    PrefsChanged();
}

// ---- windows ----

void kaApp::drop_glass(long window_id) {
    // Returns right after the erase because the iterator is no longer valid. A window has one
    // glass at most, and an unknown id changes nothing.
    for (auto it = glasses_.begin(); it != glasses_.end(); ++it)
        if (it->first == window_id) {
            delete it->second;
            glasses_.erase(it);
            return;
        }
}

// Takes over the glass in all cases: it is deleted here when the window cannot be made, else kept
// until the window's 'wClo' message. The caller must not delete it. A null glass is allowed and
// opens the window without one. Answers the window's id, or -1.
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
    // The glass is embedded by now and the window is still hidden, so it first appears with the
    // current preferences applied.
    w->Prefs_Changed(ReloadPrefs());
    w->Show(true);
    return w->WindowID();
}

// The glass stays owned by the application and is valid until its window closes; null when the
// window has none here.
uGlass* kaApp::GlassOfWindow(long window_id) const {
    for (const auto& g : glasses_)
        if (g.first == window_id) return g.second;
    return nullptr;
}

// Lets a window exist once: true means the kept window was brought to the front. If that fails the
// id is stale, so it is set to 0 and the caller opens a new window and stores its id there.
bool kaApp::raise_kept(long* keep) {
    if (!keep || !*keep) return false;
    if (WindowManager() && WindowManager()->MakeWindowFormost(*keep) == 0) return true;
    *keep = 0;
    return false;
}

// The shared way to open a window from its row in kaWindowMakers. With keep, a window still open
// is raised instead of making a second one; with null, each call makes a new one. Answers 0 when a
// window was raised or opened, -1 when none could be. The window's id comes back through keep
// alone, and just on success.
long kaApp::open_from_row(const char* opener, kaDocumentController* c, const kaWindowMakerArgs& args, bool flag,
                          long* keep, long window_class, const yRecord* state) {
    if (raise_kept(keep)) return 0;
    const kaWindowMaker* row = kaWindowMakers::Find(opener);
    if (!row || !row->glass) {
        yTraceNote("kaApp::%s - no window to open yet\n", opener);
        return -1;
    }
    uWindow* w = NewWindow(row->window_name, row->gui_name, nullptr, c ? c->MainWindowID() : 0, flag);
    if (!w) {
        yTraceNote("kaApp::%s - the window \"%s\" could not be made\n", opener, row->window_name);
        return -1;
    }
    const long id = w->WindowID();
    // The window exists before its glass, so a failure here has to close it again, or an empty
    // hidden window would stay behind.
    uGlass* glass = row->glass(Purse(), c, args);
    if (!glass) {
        yTraceNote("kaApp::%s - no glass was made\n", opener);
        if (WindowManager()) WindowManager()->CloseWindow(id);
        return -1;
    }
    w->EmbedGlass(glass);
    keep_glass(id, glass);
    w->Prefs_Changed(ReloadPrefs());
    if (window_class && WindowManager()) WindowManager()->SetWindowInfoForClass(w, window_class);
    // Applied after the window class's information, so a state saved with the document has the
    // last word, and before Show, so the window does not jump once visible.
    if (state) w->SetWindowInformation(*state);
    w->Show(true);
    if (keep) *keep = id;
    return 0;
}

long kaApp::OpenInspector(kaDocumentController* c, int32_t shot, bool inspector, uint32_t layer, const yRecord* state) {
    if (state && state->AsBool("inspector", false)) inspector = true;
    // The inspector works as a toggle: when its window is open, this call starts closing it and
    // opens nothing. The id is forgotten only if the closing started; an id whose window is gone
    // falls through to a new window.
    if (inspector && inspector_window_ && WindowManager() && WindowManager()->WindowByID(inspector_window_) &&
        WindowManager()->WinClose_StartSession(inspector_window_, false) == 0) {
        inspector_window_ = 0;
        return 0;
    }
    kaWindowMakerArgs args;
    args.shot = shot;
    args.inspector = inspector;
    args.layer = layer;
    // Starts at 0, so raise_kept finds nothing to raise and a new window is made. Its id is stored
    // below for an inspector alone; other shot windows may be open several at a time.
    long id = 0;
    if (open_from_row("OpenInspector", c, args, inspector, &id, 0, state) < 0) return -1;
    if (inspector) inspector_window_ = id;
    return 0;
}

long kaApp::OpenLayerWindow(kaDocumentController* c, uint32_t layer) {
    kaWindowMakerArgs args;
    args.layer = layer;
    // No id is kept, so layer windows can be open side by side, unlike the alias selectors below,
    // which raise the one already open.
    return open_from_row("OpenLayerWindow", c, args, false, nullptr, 0, nullptr);
}

long kaApp::OpenCameraAliasSelector(kaDocumentController* c) {
    return open_from_row("OpenCameraAliasSelector", c, kaWindowMakerArgs{}, false, &camera_alias_window_, 0, nullptr);
}

long kaApp::OpenMediaAliasSelector(kaDocumentController* c) {
    return open_from_row("OpenMediaAliasSelector", c, kaWindowMakerArgs{}, false, &media_alias_window_, 0, nullptr);
}

long kaApp::OpenOutputWindow(kaDocumentController* c, long kind, long add_new) {
    // Must come before the window is made, since this file describes it. The result is not tested:
    // LoadExportGUI traces a failure, and a window that cannot be made is reported by
    // open_from_row.
    LoadExportGUI();
    kaWindowMakerArgs args;
    args.value1 = kind;
    args.value2 = add_new;
    return open_from_row("OpenOutputWindow", c, args, false, nullptr, 'kWEO', nullptr);
}

long kaApp::OpenEncoderDetailsWindow(const char* preset) {
    LoadExportGUI();
    kaWindowMakerArgs args;
    args.preset = preset;
    args.app = this;
    return open_from_row("OpenEncoderDetailsWindow", nullptr, args, false, &encoder_window_, 'hEnP', nullptr);
}

long kaApp::OpenPrefsWindow() {
    kaWindowMakerArgs args;
    args.app = this;
    return open_from_row("OpenPrefsWindow", nullptr, args, false, &prefs_window_, 'pref', nullptr);
}

long kaApp::LoadExportGUI() {
    // The flag is set after a successful load alone, so later calls skip the file but a failed
    // load is tried again the next time.
    if (export_gui_loaded_) return 0;
    yString path;
    if (Resources().GetResourcePath("export_gui.xml", &path, false) != 0 || Phoenix().Load(path, OnlyForAppName()) != 0) {
        yTraceNote("kaApp::LoadExportGUI - export_gui.xml not loaded\n");
        return -1;
    }
    export_gui_loaded_ = true;
    return 0;
}

void kaApp::OpenTransitionSelector(kaDocumentController*, kaRenderTickers*, long, long) { FeatureUnavailable("feature_needs_transitions"); }

void kaApp::SetDirty(long window_id, bool dirty) {
    // The window list is the main thread's; windows tell it from their own threads.
    if (!nws::IsMainThread()) {
        // The call comes back as 'stDy' in HandleMessage, which calls this method again, now on
        // the main thread. The mark therefore changes some time after the caller has gone on.
        // LiveResizing does the same with 'lvRz'.
        auto* msg = new yRecord();
        msg->SetInt32('what', int32_t('stDy'));
        msg->SetInt32('wnID', int32_t(window_id));
        msg->SetBool('valu', dirty);
        yObserverHandler::PostNotification(ObserverID(), msg, 0);
        return;
    }
    if (WindowManager()) WindowManager()->SetWindowAsDirty(window_id, dirty);
}

void kaApp::LiveResizing(bool live) {
    // The window system takes it on the main thread only; windows ask from their own threads.
    if (!nws::IsMainThread()) {
        auto* msg = new yRecord();
        msg->SetInt32('what', int32_t('lvRz'));
        msg->SetBool('valu', live);
        yObserverHandler::PostNotification(ObserverID(), msg, 0);
        return;
    }
    if (WindowManager()) WindowManager()->SetLiveWindowResizing(live);
}

long kaApp::GetWindowInformation(yRecord& info, long window_id) {
    // The window system tells a frame on the main thread only; elsewhere it would give an empty one.
    if (!nws::IsMainThread()) return -1;
    return WindowManager() ? WindowManager()->GetWindowInformation(info, window_id) : -1;
}

std::string kaApp::named_text(const char* key, const char* name) {
    // The text itself stands in when its conversions are not the one text.
    const char* format = uPatois::Default()->Lookup(key);
    return kaFormatChecked(format, format, {kaFormatArg::Text(name)}).CString();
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
        // Other errors are passed over without an alert. The break after the alert keeps it to
        // one, naming the first renderer with this error, even when several failed for the same
        // reason. The method still answers 0.
        if (e->AsInt32("error", 0) != -2002) continue;
        AppAlert("dv_bus_full_header", named_text("dv_bus_full_body", e->AsCString("name", "<unknown>")).c_str());
        break;
    }
    return 0;
}

// Opens the document's main window, or raises it when it is already open. The window is made
// hidden, then given its glass, saved state, renderers and preferences; the splash goes just
// before it is shown. Then the first shot is taken and missing media are reported. Answers -1
// without a controller, a row or a window.
long kaApp::OpenMainWindow(kaDocumentController* c) {
    if (!c) return -1;
    uWindowManager* wm = WindowManager();
    if (c->MainWindowID() && wm) {
        wm->MakeWindowFormost(c->MainWindowID());
        return 0;
    }
    const kaWindowMaker* row = kaWindowMakers::Find("OpenMainWindow");
    if (!row) return -1;
    // A quit that comes while the window opens (its showing and alerts run messages) waits until
    // the opening is done: its close would delete the window and the controller used below.
    struct QuitsHeld {
        uApp& app;
        explicit QuitsHeld(uApp& a) : app(a) { app.HoldQuits(); }
        // Runs on each return below, after the closing alert too, so a quit that comes while that
        // alert is up waits until it is answered.
        ~QuitsHeld() { app.ReleaseQuits(); }
    } held(*this);
    uWindow* w = NewWindow(row->window_name, row->gui_name, nullptr, 0, false);
    if (!w) return -1;
    // Set before the steps that follow, so that alerts, child windows and a 'wClo' message coming
    // meanwhile can already match the window to its document.
    c->SetMainWindowID(w->WindowID());
    const yRecord& state = c->Document()->OpenWindowsRecord();
    // Points into the document's own record and is not to be deleted. If several children carry
    // the tag, the last one is used.
    const yRecord* glass_state = nullptr;
    for (unsigned long i = 0; i < state.ChildCount(); ++i)
        if (std::strcmp(state.Child(i)->XMLTag(""), "kamWindowGlass") == 0) glass_state = state.Child(i);
    uGlass* glass = row->glass(Purse(), c, kaWindowMakerArgs{});
    w->EmbedGlass(glass);
    keep_glass(w->WindowID(), glass);
    if (glass_state) w->SetWindowInformation(*glass_state);
    set_splash_text("Initializing Video System");
    // The renderers are attached while the splash still shows its video text; an alert about a
    // failed device can therefore come before the main window is visible.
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
    // A first live shot of 0 means the controller has none. If the normal layer has none either,
    // the shot stays 0 and no take is asked for.
    if (!shot) shot = FirstNormalShot(assets);
    if (shot && c->Actions() && d.FirstPlayer()) {
        // The order matters: the layer is given its shot before the take, which names the first
        // player's cut as transition. Afterwards the layer is given its first normal shot, which
        // may be the same one again.
        c->Actions()->TakeShotToLayer(shot, 'norm');
        c->Actions()->Take('norm', false, d.FirstPlayer()->CutAsset(), 'sync');
        if (const int32_t next = FirstNormalShot(assets)) c->Actions()->TakeShotToLayer(next, 'norm');
    }
    // What the document misses is told once its main window shows.
    std::string missing;
    const char* heading = nullptr;
    if (kaMissingAssets(assets, missing, &heading)) {
        uDialogOptions options('unlk', heading, missing.c_str());
        options.what = 'unlk';
        options.ok_title = "dialog_ok";
        alert_options(options);
    }
    return 0;
}

// Finds the shot through a temporary view limited to shots on layer 2, sorted on 'ksNm', so that
// index 0 is the first in the normal layer's order. Without the sort, index 0 need not be that
// shot. Answers 0 when the view cannot be made or refuses the criteria.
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
    // Reached when the criteria were refused as well, so the temporary view does not outlive the
    // call.
    assets.DestroyView(view);
    return id;
}

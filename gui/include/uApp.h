// uApp: the base of the program's application object. It owns the framework's shared services
// (description store, resources, fonts, icon groups, grid drawers, plug-ins, the service bag), the
// window manager and the window threads' handlers; it routes application commands, carries the
// quit handshake and the application one-shot timer, and switches the interface language. The
// program derives from it and implements the pure hooks.
//
// Threads: the application is an observer on the window manager's "main" handler, so HandleMessage,
// Quit_Request, Quit_Response, Cmd_Execute, OneShot_Start and every hook run on the main thread.
// No lock of its own: the window threads' handlers live in the window maker (Run makes it), whose
// list has its own leaf lock, so NewWindow may run on window threads.
#pragma once
#include <cstdint>
#include <memory>

#include "uPurse.h"
#include "yObserver.h"
#include "yString.h"

class grFontManager;
class jigManager;
class uGridDrawCellManager;
class uIconGroups;
class uOSMenuBar;
class uPhoenix;
class uResourcePictures;
class uResources;
class uTrackingState;
class uAnswerFile;
class uHiero_DocumentSource;
class uSash;
class uWindow;
class uWindowMaker;
class uWindowManager;
class yRecord;

class uApp : public yObserver {
public:
    // Messages the application handles.
    static constexpr uint32_t kQuitNow = 'eaQr', kWindowClosed = 'wClo', kCommand = 'uCmd';

    uApp();
    ~uApp() override;
    uApp(const uApp&) = delete;
    uApp& operator=(const uApp&) = delete;

    // 1: 'eaQr' stops the application (the loop ends after the message); 'wClo' calls
    // NoWindowsLeft when no window is left; 'wClo' and 'uCmd' run their 'cmd.' as Cmd_Execute does.
    void HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    virtual long Startup() = 0;                                   // 2: nonzero ends Run
    virtual long OpenCommandLine(yRecord* command_line) = 0;      // 3: nonzero ends Run
    virtual const char* OnlyForAppName() = 0;                     // 4
    virtual long OpenDocument(const char* path) { return -1; }    // 5
    virtual void Startup_OSDoneLoadingDocuments() {}              // 6
    virtual void Scripting_Startup() {}                           // 7
    virtual void Scripting_Shutdown() {}                          // 8
    virtual int Shutdown() { return 0; }                          // 9: Run's result
    virtual bool HandleCommand(const char* command) { return false; }   // 10
    // 11: control 1, shift 2, alt 4; called when Shift or Control changes the combination.
    virtual void ModifierKeysModified(long modifiers) {}
    // 12: while quits are held, kept until the release; nothing while a quit is requested; else
    // sets the flag and asks every window (a quit session), or stops the application when no
    // window manager runs. A quit automation asked for (uHiero_Command) is marked as automation's
    // until it is answered.
    virtual void Quit_Request();
    virtual bool Cmd_Status(const char* command, bool& enabled, bool& checked) { return false; }   // 13
    virtual void OneShot_Fire(long value) {}                      // 14
    virtual void NoWindowsLeft();                                 // 15: re-installs the application menu bar
    virtual void NoVisibleWindows();                              // 16: likewise
    // 17: loads the language into the process-wide table, switches the fonts, tells every window.
    virtual void SwitchLanguage(const char* language);
    virtual void Menu_RebuildItem(yRecord& item, const char* name, const char* command) {}   // 18

    // HandleCommand; when it declines "cmd_quit", Quit_Request. True when either took the command.
    bool Cmd_Execute(const char* command);
    // The answer of a quit session: true posts 'eaQr' to the application; false asks Quit_Refused,
    // tells automation's waiting quit calls the outcome and clears the flags.
    void Quit_Response(bool agreed);
    // While held (a window is being opened and callers on the stack still use it and its
    // document), a quit waits: it is asked from the loop once the last hold is released. Main
    // thread.
    void HoldQuits() { ++quit_holds_; }
    void ReleaseQuits();
    bool IsQuitRequested() const { return quit_requested_; }
    // A quit under way (or held) that automation asked for: its calls are answered with its outcome.
    bool IsQuitFromAutomation() const { return (quit_requested_ || quit_held_) && automation_quit_; }
    // How many times a quit was asked (Quit_Request), whether it started one or joined one under way.
    unsigned long QuitAsks() const { return quit_asks_; }
    // A quit session was refused: true when the application ends all the same (it stopped
    // itself), else false with why in words for automation. Here: false, a window stayed open.
    virtual bool Quit_Refused(yString& why);
    // An application one-shot: OneShot_Fire (value) follows once, on the main thread. -1 without a
    // window manager.
    long OneShot_Start(long value, long milliseconds);
    // The window manager's "main" handler (the window manager must exist).
    yObserverHandler& MainThreadObserverHandler();

    void SetAppName(const char* name);
    const char* AppName() const { return app_name_.CString(); }
    // A null revision leaves the stored one.
    void Version_SetCurrentVersionString(const char* version, const char* revision);
    const char* Version_Current() const { return version_.CString(); }
    const char* Version_SVNRevision() const { return revision_.CString(); }
    void SetOtherUserUsingApplication(bool other) { other_user_ = other; }
    bool IsOtherUserUsingApplication() const { return other_user_; }

    uPurse& Purse() { return *purse_; }
    uWindowManager* WindowManager() { return window_manager_.get(); }
    uPhoenix& Phoenix() { return *phoenix_; }
    uResources& Resources() { return *resources_; }
    jigManager& JigsawManager() { return *jig_manager_; }
    grFontManager& FontManager() { return *fonts_; }
    uGridDrawCellManager& GridDrawCellManager() { return *draw_cells_; }
    uIconGroups& IconGroups() { return *icon_groups_; }
    // The application menu bar (owned; none unless the program installs one).
    void SetAppMenuBar(uOSMenuBar* bar);
    uOSMenuBar* AppMenuBar() { return app_menu_bar_; }
    // The documents automation lists (the program's; null: none). Main thread.
    void SetDocumentSource(uHiero_DocumentSource* source) { document_source_ = source; }
    uHiero_DocumentSource* DocumentSource() { return document_source_; }

    // ---- run and windows (Run, NewWindow and their helpers) ----
    // The whole life of the user interface, on the main thread: the window system (backend from
    // "--backend"), the window manager and the window maker, the framework's view and sash
    // factories and grid drawers, the answer file of "--answers FILE", the font table "fonts.xml"
    // and the language files; then Startup, OpenCommandLine, the application menu bar, the
    // documents hook (unless skip_document_hook), the loop until the application stops, and
    // Shutdown's result. A missing "fonts.xml", "patois_common_en.xml" or "patois.xml", or an
    // answer file that cannot be loaded, gives an alert naming it and -1 before Startup.
    long Run(bool skip_document_hook, yRecord* command_line);
    // A window from the descriptions (any thread; see uWindowMaker). Null on any failure (a sash
    // passed in is deleted then), also before Run.
    uWindow* NewWindow(const yString& window_name, const yString& gui_name, uSash* sash, long parent_window_id,
                       bool floating);
    bool CanShowWindow(const yString& window_name, const yString& gui_name);
    long GetSashDNA(const char* name, yRecord& out);
    // Loads the folder's plug-ins and appends a factory for every "uXIPlugin" they answer and every
    // entry of their "uXIPluginList"s; the framework's own names stay first. -1 for a null folder,
    // the plug-in manager's error, or 0.
    long LoadUrvoPlugins(const char* folder);
    // Made by Run; null before.
    uWindowMaker* WindowMaker() { return maker_.get(); }

protected:
    // The window manager over this application (Run's first step; tests call it directly). Made
    // once, on the main thread of a running window system; 0, or -1 when one exists.
    long make_window_manager();
    // Reads the resource as XML and adds it to the font manager's tables; -1 (and the application
    // stopped) when it cannot be read.
    long LoadFontTable(const char* resource_name);

    void register_base_classes();
    void register_drawcell();
    // The application menu bar from the descriptions' menu bar and key map, when the program
    // installed one; 0, or -1 when there is nothing to build.
    long load_app_menu_bar();
    long GetMenuBarRecord(const char* name, yRecord& out);
    long find_keymap(const char* name, yRecord& out);
    yObserverHandler* handler_from_dna(const yRecord& thread_entry);
    // An application-modal alert (the message box stands in while no dialog GUI is loaded).
    long startup_alert(const char* message, const char* detail);
    // Lets go of what Run installed process-wide (dialog maker, factories, answer source).
    void release_run();

private:
    std::unique_ptr<uWindowManager> window_manager_;
    std::unique_ptr<uWindowMaker> maker_;          // goes before the window manager
    std::unique_ptr<uAnswerFile> answers_;
    std::unique_ptr<uPhoenix> phoenix_;
    std::unique_ptr<uGridDrawCellManager> draw_cells_;
    std::unique_ptr<jigManager> jig_manager_;
    std::unique_ptr<uResources> resources_;
    std::unique_ptr<grFontManager> fonts_;
    std::unique_ptr<uIconGroups> icon_groups_;
    std::unique_ptr<uTrackingState> tracking_;
    std::unique_ptr<uResourcePictures> pictures_;
    std::unique_ptr<uPurse> purse_;
    bool quit_requested_ = false;
    bool automation_quit_ = false;
    unsigned long quit_asks_ = 0;
    int quit_holds_ = 0;
    bool quit_held_ = false;   // a quit came while held
    static constexpr uint32_t kQuitAskAgain = 'eaQa';
    // Answers the quit calls of automation waiting for this quit (once).
    void tell_automation_quit(bool ended, const char* why);
    uOSMenuBar* app_menu_bar_ = nullptr;
    yString version_, revision_, app_name_;
    bool other_user_ = false;
    uHiero_DocumentSource* document_source_ = nullptr;   // not owned
};

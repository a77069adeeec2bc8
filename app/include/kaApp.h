// kaApp: the program's application object. It starts the program in timed steps (resources,
// plug-ins, engine, buffer groups, clocks), opens the command line's documents or the last one,
// answers the application's messages and commands, opens the program's windows from the table of
// window makers, and goes down in reverse order. It implements the services the documents and
// windows ask of the application (kaAppServices, kaGUIServices, kaPreferencesHolder).
//
// Threads: everything on the main thread of the window system, except the preferences (any
// thread, see hApp) and the services that say otherwise. Theaters of several documents are
// write-locked in the order of the open-documents list and let go in the same order.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hApp.h"
#include "kaCommandTable.h"
#include "kaDocumentController.h"
#include "yString.h"

class kaAssetManager;
class kaClockSet;
class kaDocument;
class neBufferGroup;
class neRendererFactory;
class uFilePanel;
class uDialogOptions;
class uGlass;
class uHandOver;
class uWindow;

// Start-up failure keys (the second text of the "startup_fail" alert).
namespace kaStartupFail {
inline constexpr const char* kResourcesDamaged = "startup_rsrc_damaged";
inline constexpr const char* kPlugins = "startup_load_plugins";
inline constexpr const char* kCorvaneXML = "startup_corvane_xml";
inline constexpr const char* kDialogsXML = "startup_dialogs_xml";
inline constexpr const char* kExportXML = "startup_export_xml";
inline constexpr const char* kBufferGroup = "startup_buffergroup";
inline constexpr const char* kSceneXML = "startup_scene_xml";
inline constexpr const char* kDocInit = "startup_doc_init";
inline constexpr const char* kMoviePlugin = "startup_quicktime";
}  // namespace kaStartupFail

class kaApp : public hApp, public kaAppServices, public kaGUIServices, public kaPreferencesHolder {
public:
    static constexpr const char* kVersion = "2.6.4";
    // The application one-shot that traces the 3D verdict after start-up.
    static constexpr long kTrace3DLive = 'tr3D';

    kaApp();
    ~kaApp() override;

    // ---- start-up and shut-down ----
    long Startup() override;
    long OpenCommandLine(yRecord* command_line) override;
    const char* OnlyForAppName() override { return "corvane"; }
    void Startup_OSDoneLoadingDocuments() override;
    int Shutdown() override;
    long OpenLastDocument();
    // Removes the splash, shows "startup_fail" with the message (a web address, when given, on the
    // second button, opened when that button is chosen), stops the application. Always -1.
    long startup_choke_point(const char* message, const char* web_address = nullptr);
    static void RegisterStringIds();
    static bool FileHasDigest(const char* path, const char* expected);
    static long TitlesFolderPath(yString& out);
    // The digest of the shipped "veil_private.xml" (made from the file by the build).
    static const char* PrivateTitlesDigest();
    // Ctrl and Shift were not both held at each evaluation so far.
    bool DevicesEnabled();
    // The steps of the last start-up, each with its time in milliseconds, in order.
    const std::vector<std::pair<std::string, double>>& StartupSteps() const { return steps_; }

    // ---- messages, commands, menus (main thread) ----
    void HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    bool HandleCommand(const char* command) override;
    // Why the documents stayed open: outputs that run on, changes not saved.
    bool Quit_Refused(yString& why) override;
    void ModifierKeysModified(long modifiers) override;
    void OneShot_Fire(long value) override;
    void Menu_RebuildItem(yRecord& item, const char* name, const char* command) override;
    // The application's commands: its dispatch and its menu items' states.
    static const kaCommandTable<kaApp>& Commands();
    const char* AppShortName() override { return "corvane"; }
    void PrefsChanged() override;
    void ApplyCheckerboardPref();
    void ApplyDisplayRate();
    void ApplyMultitexturingPref();
    bool CheckerboardPref();
    long PreviewRatePref();

    // ---- documents ----
    kaDocumentController* LoadDocumentResources();
    kaDocumentController* NewDocument();
    long OpenDocument(const char* path) override;
    void ConnectDevices(kaDocumentController* controller);
    void ApplyCaptureSettings();
    void CheckGPUCaptureModes(kaDocumentController* controller, long asset_id);
    void ReopenEditors(kaDocumentController* controller);
    void SetupEditorBackground(kaDocumentController* controller);
    static long AddBlankShotToLayer(kaDocument& document, uint32_t layer_code);
    static long LoadTitlesFolderDescription(kaDocumentController* controller);
    // One shot of each file of the folder (sub-folders skipped), in listing order.
    long AddMediaFolder(kaDocumentController* controller, const char* folder);
    // The aspect of the output frame from 'kpAR'.
    float OutputAspect();
    const std::vector<kaDocumentController*>& Documents() const { return documents_; }
    kaDocumentController* DocumentByMainWindow(long window_id);
    // Removes the controller from the list and deletes it.
    void CloseDocument(kaDocumentController* controller);

    // ---- windows ----
    long AttachRenderersToVideo(kaDocumentController* controller);
    // The first shot of the normal layer, by 'ksNm' order (0 when none).
    static int32_t FirstNormalShot(kaAssetManager& assets);
    // The page "<topic>_<page>.html" of "documentation"; words holding '/', '\\' or ".." are refused.
    void OpenHelpPage(const char* topic, const char* page) override;
    long OpenGlassWindow(const char* gui_name, const char* window_name, uGlass* glass, long parent_id) override;
    // Raises the open preferences window, else opens it (class 'pref'). 0 or -1.
    long OpenPrefsWindow();
    // "export_gui.xml" into the descriptions, once it loaded (a failed load is tried again). 0 or -1.
    long LoadExportGUI();
    bool ExportGUILoaded() const { return export_gui_loaded_; }
    // The window ids the openers keep (0 when none).
    long InspectorWindowID() const { return inspector_window_; }
    long PrefsWindowID() const { return prefs_window_; }
    long CameraAliasWindowID() const { return camera_alias_window_; }
    long MediaAliasWindowID() const { return media_alias_window_; }
    long EncoderDetailsWindowID() const { return encoder_window_; }
    // The glass the application keeps for a window (null when none).
    uGlass* GlassOfWindow(long window_id) const;
    // The open-file panel of the last "cmd_open" (null before).
    uFilePanel* FilePanel() { return file_panel_; }

    // ---- kaAppServices ----
    yObserverHandler* MainHandler() override;
    // The shipped localisation's text of a key; nullptr for a key it lacks.
    fo_localizer Localizer() override;
    long ResourcePath(const char* name, yString& out) override;
    void OpenStartupDocument() override;
    long OpenMainWindow(kaDocumentController* controller) override;
    void AddMainThreadObserver(yObserver* observer) override;
    void RemoveMainThreadObserver(yObserver* observer) override;
    bool GetDialogCheckbox(const char* name) override;
    void SetDialogCheckbox(const char* name, bool value) override;
    void OpenTutorial() override;
    long OpenInspector(kaDocumentController* controller, int32_t shot, bool inspector, uint32_t layer,
                       const yRecord* state) override;
    long OpenLayerWindow(kaDocumentController* controller, uint32_t layer) override;
    long OpenCameraAliasSelector(kaDocumentController* controller) override;
    long OpenMediaAliasSelector(kaDocumentController* controller) override;
    // 0, or Save's error with the document's path, the recent files and the window's document
    // information as they were (the document stays modified).
    long SaveDocumentAs(kaDocumentController* controller, const char* path) override;
    void SetDirty(long window_id, bool dirty) override;
    void LiveResizing(bool live) override;
    long OpenOutputWindow(kaDocumentController* controller, long kind, long add_new) override;
    long OpenEncoderDetailsWindow(const char* preset) override;
    long GetWindowInformation(yRecord& info, long window_id) override;
    void CurrentDocumentLocation(kaDocumentController* controller) override;
    void OpenTransitionSelector(kaDocumentController* controller, kaRenderTickers*, long, long) override;
    // ---- kaGUIServices, kaPreferencesHolder ----
    long ShowAlert(const char* message_key, const char* second_message_key) override;
    yRecord& Preferences() override { return ReloadPrefs(); }

    neBufferGroup* VideoGroup() { return video_group_; }
    neBufferGroup* AudioGroup() { return audio_group_; }
    kaClockSet* Clocks() { return clocks_; }
    neRendererFactory* RendererFactory() { return factory_; }

    // ---- seams (tests, and the start-up of the program) ----
    // The modifier word the start flag reads (uKeyBoard::GetModifiers).
    std::function<long()> modifiers_source;
    // Splash and system checks (the splash window and the checks live beside the application).
    std::function<void(const char*)> splash_text;
    std::function<void()> splash_remove;
    // 0, or the failing check's message and web address.
    std::function<long(yString& message, yString& web_address)> system_checks;
    // Called with the clock set before it starts (tests put it on manual time).
    std::function<void(kaClockSet&)> clock_sources;
    // Each start-up step's time goes to the trace.
    bool trace_steps = true;

protected:
    void step_done(const char* name);
    void remove_splash();
    void set_splash_text(const char* text);
    long alert3(const char* header, const char* body, const char* second_button, const char* third_button);

    neRendererFactory* factory_ = nullptr;
    std::vector<kaDocumentController*> documents_;
    bool documents_made_ = false;
    neBufferGroup* video_group_ = nullptr;
    neBufferGroup* audio_group_ = nullptr;
    kaClockSet* clocks_ = nullptr;
    bool modifier_state_ = false;
    uFilePanel* file_panel_ = nullptr;
    // "cmd_recent_file_<n>": the list's file n opened.
    void open_recent_file(const char* command);
    long prefs_window_ = 0;
    long inspector_window_ = 0, camera_alias_window_ = 0, media_alias_window_ = 0, encoder_window_ = 0;
    bool export_gui_loaded_ = false;
    // Opens the window of the makers' row under the controller's main window: its glass over the
    // controller and arguments, the class's saved information, the state record as window
    // information; the id kept in *keep. A window *keep names that is still open comes to the front
    // instead. 0, or -1 (an empty row: a trace line).
    long open_from_row(const char* opener, kaDocumentController* controller, const struct kaWindowMakerArgs& args,
                       bool flag, long* keep, long window_class, const yRecord* state);
    // A kept window still open comes to the front: true.
    bool raise_kept(long* keep);
    yRecord* last_capture_settings_ = nullptr;
    bool devices_enabled_ = true;
    std::vector<std::pair<std::string, double>> steps_;
    bool in_startup_ = false;
    // Glasses of the windows the application opened, by window id (owned; deleted when the window
    // closes, or with the application).
    std::vector<std::pair<long, uGlass*>> glasses_;
    void keep_glass(long window_id, uGlass* glass) { glasses_.emplace_back(window_id, glass); }
    void drop_glass(long window_id);
    // The localised text of key with name in its one "%s" (the text as it is without a lone "%s").
    static std::string named_text(const char* key, const char* name);
    bool start_refused_ = false;
    long capture_settings_applied_ = 0;
    // The window the application's alerts stand over (0: the foremost one).
    long alert_parent_ = 0;
public:
    // Every alert of the application passes here (tests record them); the button answered.
    virtual long alert_options(const uDialogOptions& options);
    long AppAlert(const char* header, const char* body) override;
    // A hand-over acquired before Run (owned until Startup gives it to the window manager).
    void SetPendingHandOver(uHandOver* hand_over) { pending_hand_over_ = hand_over; }
    // The other copy is this user's own (another display or runtime folder), not another user's:
    // it keeps the devices all the same, and the alert says whose copy it is.
    void SetOtherCopyIsOwn(bool own) { other_copy_is_own_ = own; }
protected:
    bool other_copy_is_own_ = false;
    uHandOver* pending_hand_over_ = nullptr;
public:
    // Capture settings handed to the devices so far (tests).
    long CaptureSettingsApplied() const { return capture_settings_applied_; }
    // Seam: makes the audio buffer group (the platform's by default).
    std::function<long(neBufferGroup**)> audio_group_maker;
    // Seam: makes each document (a plain kaDocument by default).
    std::function<kaDocument*()> document_maker;
    double step_start_ = 0;
};

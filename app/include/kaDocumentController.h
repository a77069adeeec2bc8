// kaDocumentController: what works on an open document while it is open: the actions layer, the
// worker thread, the theater watcher, the editor player, the render tickers and the icon maker.
// It is the actions layer's host (kaActionsHost) over the document.
//
// Set-up (constructor): render tickers (empty), controller id, actions layer, worker thread (given
// to the icon maker), theater watcher (on the application's main handler), editor player, audio
// frame buffer. Teardown: stop the worker, delete the actions layer, tear down the tickers, delete
// the editor player, the watcher, the worker object, tear down and delete the icon maker, delete
// the document, release the audio frame buffer. The caller then frees the controller.
//
// Threads: built and torn down on the main thread; the host operations on window, worker and
// main threads (what they hand out takes its own locks). No lock of its own.
#pragma once
#include <cstdint>

#include "kaActionsHost.h"

class kaActions;
class kaDocument;
class kaEditorPlayer;
class kaIconMaker;
class kaTheaterWatcher;
class neBuffer;
class neOutputDevice;
class hAppInterface;
class kaDocumentController;
class uPurse;
class yObserver;
class yObserverHandler;
class yRecord;

// The application's GUI services the controller uses: alerts.
class kaGUIServices {
public:
    virtual ~kaGUIServices() = default;
    // Shows an alert of two message keys; the answer (1 the first button).
    virtual long ShowAlert(const char* message_key, const char* second_message_key) = 0;
};

// The application's services: its main-thread observer handler (which carries the theater
// watcher), the localiser, resources and the screen saver suspender, then the operations the
// windows ask of the application, in slot order (1 to 19). An operation the application does not
// offer answers -1 or does nothing.
class kaAppServices {
public:
    virtual ~kaAppServices() = default;
    virtual yObserverHandler* MainHandler() = 0;
    virtual fo_localizer Localizer() { return nullptr; }
    virtual long ResourcePath(const char* name, yString& out);
    virtual kaSuspender& ScreenSaver();

    virtual void OpenStartupDocument() {}                                                         // 1
    virtual void OpenTutorial() {}                                                                // 2
    virtual long OpenMainWindow(kaDocumentController*) { return -1; }                             // 3
    virtual long OpenInspector(kaDocumentController*, int32_t /*shot*/, bool /*inspector*/, uint32_t /*layer*/,
                               const yRecord* /*state*/) { return -1; }                           // 4
    virtual long OpenLayerWindow(kaDocumentController*, uint32_t /*layer*/) { return -1; }        // 5
    virtual long OpenCameraAliasSelector(kaDocumentController*) { return -1; }                    // 6
    virtual long OpenMediaAliasSelector(kaDocumentController*) { return -1; }                     // 7
    virtual long SaveDocumentAs(kaDocumentController*, const char* /*path*/) { return -1; }       // 8
    virtual void SetDirty(long /*window_id*/, bool) {}                                            // 9
    virtual void LiveResizing(bool) {}                                                            // 10
    virtual long OpenOutputWindow(kaDocumentController*, long, long) { return -1; }               // 11
    virtual long OpenEncoderDetailsWindow(const char* /*preset*/) { return -1; }                  // 12
    virtual void AddMainThreadObserver(yObserver*) {}                                             // 13
    virtual void RemoveMainThreadObserver(yObserver*) {}                                          // 14
    virtual bool GetDialogCheckbox(const char*) { return false; }                                 // 15
    virtual void SetDialogCheckbox(const char*, bool) {}                                          // 16
    virtual long GetWindowInformation(yRecord&, long /*window_id*/) { return -1; }                // 17
    virtual void CurrentDocumentLocation(kaDocumentController*) {}                                // 18
    virtual void OpenTransitionSelector(kaDocumentController*, kaRenderTickers*, long /*window_id*/,
                                        long /*asset*/) {}                                        // 19
};

// The application's preferences.
class kaPreferencesHolder {
public:
    virtual ~kaPreferencesHolder() = default;
    virtual yRecord& Preferences() = 0;
};

class kaDocumentController : public kaActionsHost {
public:
    // The document and the icon maker (set up already) pass to the controller; the others are the
    // application's and are not owned. The clock set may be null (no audio frame buffer).
    kaDocumentController(kaGUIServices* gui, kaDocument* document, kaClockSet* clocks, kaAppServices* app,
                         kaPreferencesHolder* prefs, kaIconMaker* icons);
    // Tears down when Teardown was not called.
    ~kaDocumentController() override;
    kaDocumentController(const kaDocumentController&) = delete;
    kaDocumentController& operator=(const kaDocumentController&) = delete;

    // Destroys what the controller owns, in order (see above); a second call does nothing.
    void Teardown();

    kaDocument* Document() { return document_; }
    kaActions* Actions() { return actions_; }
    kaTheaterWatcher* Watcher() { return watcher_; }
    kaEditorPlayer* EditorPlayer() { return editor_; }
    kaIconMaker* IconMaker() { return icons_; }
    kaRenderTickers* RenderTickers() { return tickers_; }
    neBuffer* AudioFrameBuffer() { return audio_frame_; }
    // The live audio output: the device behind the audio frame buffer (null without one).
    neOutputDevice* LiveAudioDevice();
    kaGUIServices* GUIServices() { return gui_; }
    kaAppServices* AppServices() { return app_; }
    kaPreferencesHolder* PreferencesHolder() { return prefs_; }
    unsigned long ControllerID() const { return id_; }
    // The application's side (main thread): the document's main window (0 when none), the
    // service bag and the framework interface, set by the application after it made the controller.
    long MainWindowID() const { return main_window_id_; }
    void SetMainWindowID(long id) { main_window_id_ = id; }
    uPurse* Purse() { return purse_; }
    hAppInterface* AppInterface() { return app_interface_; }
    void SetApplication(uPurse* purse, hAppInterface* app) {
        purse_ = purse;
        app_interface_ = app;
    }
    // The shot to take live when the main window opens (0: the normal layer's first).
    int32_t FirstLiveShot() const { return first_live_shot_; }
    void SetFirstLiveShot(int32_t asset_id) { first_live_shot_ = asset_id; }

    // ---- kaActionsHost ----
    yTable& DocumentTable() override;
    int32_t StateRecordID(kaStateRecord which) override;
    bool IsAutoLive() override;
    void LegacyPresetName(yString& out) override;
    void SetLegacyPresetName(const char* name) override;
    kaTheaterPlayer& LivePlayer() override;
    kaLayerPlayer* PreviewPlayer() override;
    kaAssetManager& Assets() override;
    kaWorkerThread* Worker() override { return worker_; }
    kaClockSet* Clocks() override { return clocks_; }
    kaRenderTickers* LiveRenderBlock() override { return tickers_; }
    int32_t SplashShot() override { return splash_shot_; }
    void SetSplashShot(int32_t asset_id) override { splash_shot_ = asset_id; }
    int32_t OneQuadAssetID() override;
    fo_localizer Localizer() override;
    long ResourcePath(const char* name, yString& out) override;
    kaSuspender& ScreenSaver() override;

private:
    kaWorkerThread* worker_ = nullptr;
    kaGUIServices* gui_;
    kaClockSet* clocks_;
    kaDocument* document_;
    kaAppServices* app_;
    kaPreferencesHolder* prefs_;
    kaIconMaker* icons_;
    void* empty_slot_ = nullptr;
    kaActions* actions_ = nullptr;
    kaTheaterWatcher* watcher_ = nullptr;
    kaEditorPlayer* editor_ = nullptr;
    neBuffer* audio_frame_ = nullptr;
    kaRenderTickers* tickers_ = nullptr;
    int32_t splash_shot_ = 0;
    unsigned long id_ = 0;
    long main_window_id_ = 0;
    uPurse* purse_ = nullptr;
    hAppInterface* app_interface_ = nullptr;
    int32_t first_live_shot_ = 0;
};

// hApp: the application framework's base of the program's application object. It keeps the
// preferences ("Corvane Preferences", per user), the update-check and log-upload request
// holders, and implements hAppInterface, through which windows and documents reach the
// preferences, the version, the output frame size and the web service without knowing kaApp.
//
// Preferences: each thread works on its own copy of the record, read again from the file by every
// page call (within a hold, copied from one read while nothing was saved); a page handed out stays
// valid until that thread's next preferences call. A save applies the pages that thread changed to
// the file as it is then (uPrefs::Update), so two threads changing different pages lose nothing.
//
// Threads: preferences from the main and window threads; messages, update-check answers and
// PrefsChanged on the main thread. One leaf lock guards the map of per-thread copies.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "uApp.h"
#include "yString.h"

class uGlass;
class uPhoenix;
class uPurse;
class yRecord;
#include "kaUpdateCheck.h"

// Output frame sizes of the video standards ('kpAR').
class kaVideoStandard {
public:
    // 0 and the size; -1 and 0 x 0 for an unknown code; -22 for a missing pointer.
    static long FrameSize(uint32_t code, long* width, long* height);
};

class hAppInterface {
public:
    virtual ~hAppInterface() = default;
    virtual void OpenHelpPage(const char* topic, const char* page) = 0;
    virtual uPhoenix& Phoenix() = 0;
    virtual uPurse& Purse() = 0;
    virtual long GetGroup(const char* name, yRecord& out) = 0;
    virtual void SetGroup(const char* name, const yRecord& group) = 0;
    virtual long OpenGlassWindow(const char* gui_name, const char* window_name, uGlass* glass, long parent_id) = 0;
    virtual const char* Version_Current() = 0;
    virtual bool NewerVersionAvailable() = 0;
    virtual void DisableNewerVersionCheck() = 0;
    virtual yRecord* LoadGeneralPrefs(yRecord** page) = 0;
    virtual yRecord* LoadPerformancePrefs(yRecord** page) = 0;
    virtual yRecord* LoadAdvancedPrefs(yRecord** page) = 0;
    virtual yRecord* LoadUpdatePrefs(yRecord** page) = 0;
    virtual yRecord* LoadMRUPrefs(yRecord** page) = 0;
    virtual void SavePrefs() = 0;
    virtual void OutputFrameSize(long* width, long* height, long preview) = 0;
    virtual void RequestUpdateCheck() = 0;
    virtual long UpdateCheckState(long* state) = 0;
    virtual void AddUpdateCheckObserver(long observer_id) = 0;
    virtual void RequestLogUpload() = 0;
    virtual long LogUploadState(long* state) = 0;
    virtual void AddLogUploadObserver(long observer_id) = 0;
    virtual void GenerateDetailedTraceLogData() = 0;
};

class hApp : public uApp, public hAppInterface {
public:
    static constexpr uint32_t kVersionsReply = 'whVC', kLogUploadReply = 'whLU';

    explicit hApp(const char* prefs_file);
    ~hApp() override;

    // ---- uApp ----
    void HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    long OpenDocument(const char*) override { return -1; }
    void Startup_OSDoneLoadingDocuments() override {}
    bool HandleCommand(const char*) override { return false; }
    void ModifierKeysModified(long) override {}
    void OneShot_Fire(long) override {}
    void Menu_RebuildItem(yRecord&, const char*, const char*) override {}
    bool Cmd_Status(const char*, bool&, bool&) override { return false; }
    // The lower-case program name given with the version to the web service.
    virtual const char* AppShortName() = 0;
    // Re-applies the preferences after a change.
    virtual void PrefsChanged() = 0;

    // ---- hAppInterface ----
    uPhoenix& Phoenix() override { return uApp::Phoenix(); }
    uPurse& Purse() override { return uApp::Purse(); }
    long GetGroup(const char* name, yRecord& out) override;
    void SetGroup(const char* name, const yRecord& group) override;
    const char* Version_Current() override { return uApp::Version_Current(); }
    bool NewerVersionAvailable() override;
    void DisableNewerVersionCheck() override { newer_check_disabled_ = true; }
    yRecord* LoadGeneralPrefs(yRecord** page) override;
    yRecord* LoadPerformancePrefs(yRecord** page) override;
    yRecord* LoadAdvancedPrefs(yRecord** page) override;
    yRecord* LoadUpdatePrefs(yRecord** page) override;
    yRecord* LoadMRUPrefs(yRecord** page) override;
    void SavePrefs() override;
    void OutputFrameSize(long* width, long* height, long preview) override;
    void RequestUpdateCheck() override;
    long UpdateCheckState(long* state) override;
    void AddUpdateCheckObserver(long observer_id) override;
    void RequestLogUpload() override;
    long LogUploadState(long* state) override;
    void AddLogUploadObserver(long observer_id) override;
    void GenerateDetailedTraceLogData() override;

    void AddRecentFile(const char* path);
    void RemoveRecentFile(const char* path);
    // The feature alert; always false (the feature is not on this platform).
    bool FeatureUnavailable(const char* feature_key);

    // This thread's copy of the preferences, read again from the file (made on first use). While
    // the thread holds the preferences, a reload copies what the hold read as long as no save
    // has begun in this process since.
    yRecord& ReloadPrefs();
    // Holds are counted per thread and nest; the first reload inside the outermost one reads.
    void HoldPrefs();
    void ReleasePrefs();
    const char* PrefsFileName() const { return prefs_file_.CString(); }
    kaRequestHolder& UpdateCheckHolder() { return update_check_; }
    kaRequestHolder& LogUploadHolder() { return log_upload_; }
    // An application-modal alert of two texts (keys or text); the button answered (1 the first).
    virtual long AppAlert(const char* header, const char* body);

protected:
    // The processor clock in MHz for the trace, -1 when unknown.
    virtual long CpuMHz();

private:
    struct ThreadPrefs {
        std::unique_ptr<yRecord> record;     // this thread's copy
        std::unique_ptr<yRecord> loaded;     // as read from the file
        std::unique_ptr<yRecord> held;       // the file as the hold last read it
        int holds = 0;
        bool held_valid = false;
        uint64_t held_saves = 0;             // uPrefs::SaveCount before that read
    };
    ThreadPrefs& thread_prefs();
    yRecord* load_page(yRecord** page, const char* tag);
    static long holder_state(const kaRequestHolder& holder, long* state);
    // The web-service side (hAppWebService.cpp): start a call, add an observer to a running one,
    // take an answer, end every call at quit, and the version comparison.
    void StartVersionsCall(kaRequestHolder& holder, const yRecord& note);
    void StartLogCall(kaRequestHolder& holder, const yRecord& note);
    static void AddCallObserver(kaRequestHolder& holder, long observer_id);
    void OnVersionsReply(kaRequestHolder& holder, yRecord& reply);
    static void OnLogUploadReply(kaRequestHolder& holder, yRecord& reply);
public:
    // Ends every running web-service call (at quit; each is aborted and joined).
    void EndRequests();
    // True when the page holds a newer version than current and automatic checks are on.
    static bool IsNewerVersionSeen(yRecord* update_page, const char* current);
private:

    yString prefs_file_;
    std::mutex prefs_lock_;   // leaf: the map only
    std::map<std::thread::id, ThreadPrefs> prefs_;
    kaRequestHolder log_upload_;
    kaRequestHolder update_check_;
    bool newer_check_disabled_ = false;
};

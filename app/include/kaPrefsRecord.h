// kaPrefsRecord: the binder placed on the stack over the program's preferences record for one
// preferences operation. It tags the record "preferences", migrates the old key names of records
// older than version 1, stamps version 1, and finds or creates the pages the settings live in.
//
// The binder never reads or writes a file: the record is the one uPrefs::LoadPrefs fills and
// uPrefs::SavePrefs writes ("Corvane Preferences", per user). No lock of its own: the record's
// owner serialises (uPrefs::Update runs load, change and save under the preferences lock).
#pragma once
#include <cstdint>

class yRecord;

// The preferences file of the per-user domain.
inline constexpr const char* kaPrefsFileName = "Corvane Preferences";

// Preference keys (their names are in kaKeyNames.h), with the page each is read from and the
// default the program uses when the page or key is missing.
enum : uint32_t {
    kaPrefCheckerboard = 'kpCb',        // general, true
    kaPrefOpenLastDocument = 'kpOL',    // general, true
    kaPrefOutputAspectRatio = 'kpAR',   // general, 'ntsc' ('ntsc', 'nt19', 'pal.', 'pl19', '1080')
    kaPrefDropShadows = 'kpPS',         // performance, true (flag bit 0)
    kaPrefIconsInterpolate = 'kpPI',    // performance, true (flag bit 1)
    kaPrefPreviewFPS = 'kpPP',          // performance, 30 ('mon.' follows the display)
    kaPrefScaleVideo = 'kpPV',          // advanced, true
    kaPrefMultitexturing = 'pMTx',      // advanced, true
    kaPrefCaptureDeviceSize = 'kpCS',   // advanced, 'redu' ('low.', 'redu', 'nati')
    kaPrefDeviceDeinterlace = 'kpDI',   // advanced, 0 ('blnd' blends fields)
    kaPrefYUVTexture = 'kp-Y',          // preferences window only, false
    kaPrefUpdateAutomatic = 'kpUA',     // update, true
    kaPrefUpdateSeenVersion = 'kpUS',   // update, none
    kaPrefUpdateLastSeconds = 'kpUL',   // update, 0 (seconds since 1970)
};

class kaPrefsRecord {
public:
    // Binds record (not owned); null binds nothing and every getter answers null or its default.
    explicit kaPrefsRecord(yRecord* record);
    virtual ~kaPrefsRecord();
    kaPrefsRecord(const kaPrefsRecord&) = delete;
    kaPrefsRecord& operator=(const kaPrefsRecord&) = delete;

    // Moves the values of the old key names to the current ones, as text; of two old names the
    // second one's value wins.
    virtual void Upgrade();

    yRecord* Record() const { return record_; }

    // The page with that tag, appended when missing; null without a record.
    yRecord* GetGeneralPage();
    yRecord* GetPerformancePage();
    yRecord* GetUpdatePage();
    yRecord* GetAdvancedPage();
    yRecord* GetMRUPage();

    // The do-not-tell-again box of an alert (false when never ticked).
    bool GetDialogCheckbox(const char* name);
    void SetDialogCheckbox(const char* name, bool value);

    // Puts path at the head of the recent files (removing it further down) and drops the oldest
    // entries beyond maximum. 0; -1 without page or path.
    static long AddMRUFile(yRecord* page, const char* path, unsigned long maximum);
    // Removes every entry whose path is exactly path.
    static void RemoveMRUFile(yRecord* page, const char* path);
    // The path of entry index, or def.
    static const char* MRUPath(const yRecord* page, unsigned long index, const char* def);

    // flags with bit 0 = drop shadows and bit 1 = icon interpolation of the page (each true when
    // the page or key is missing); the other bits are kept.
    static uint32_t PerformanceFlags(const yRecord* page, uint32_t flags);

    // Recent files the application keeps.
    static constexpr unsigned long kMRUMaximum = 15;

private:
    yRecord* page(const char* tag);

    yRecord* record_;
};

// kaUpdateCheck: the two calls to the maker's web service, "GetVersions" (the update check) and
// "SendLog" (the trace log for support), each on a kaSilentRPC, and the handling of their answers.
//
// Endpoints: the environment variable CORVANE_WEB_SERVICE (one URL for both calls) when set,
// else the "versions" and "log" elements' "url" of the resource "web_service.xml", read by
// LoadWebService. The file ships empty: nothing leaves the machine and each call answers the
// local fault -1.
//
// The log upload sends at most the last kMaxLogBytes of the trace log (from a line start), with
// password values blanked (BlankSecrets); only the preferences window asks for it, after the user
// agreed.
//
// Threads: everything here runs on the main thread (holders are changed only there); the reply
// arrives as the notification on the framework's observer, served by the main loop.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class kaSilentRPC;
class uResources;
class yRecord;
class yString;

// A request holder: one for the update check, one for the log upload (kept by the framework).
struct kaRequestHolder {
    kaSilentRPC* call = nullptr;   // owned; null when idle
    long fault = 0;                // the last answer's faultCode, 0 when it was not a fault
    bool completed = false;        // an answer has arrived

    kaRequestHolder() = default;
    kaRequestHolder(const kaRequestHolder&) = delete;
    kaRequestHolder& operator=(const kaRequestHolder&) = delete;
    // Deletes a running call (aborted and joined).
    ~kaRequestHolder();
};

class kaUpdateCheck {
public:
    // Notification 'what' values of the two answers.
    static constexpr uint32_t kVersionsReply = 'whVC';
    static constexpr uint32_t kLogUploadReply = 'whLU';
    // The most of the trace log one upload sends.
    static constexpr unsigned long kMaxLogBytes = 4ul << 20;

    // Applies a change to the preferences' "update" page and saves the preferences; the save's
    // result. The framework's save operation.
    using UpdatePageChange = std::function<long(const std::function<void(yRecord& update_page)>& change)>;
    // The change made on the per-user preferences file file (uPrefs::Update, kaPrefsRecord's page).
    static UpdatePageChange ChangeInPrefsFile(const char* file);

    // Reads the endpoints of "web_service.xml" (a missing or empty file leaves none). 0, or -1
    // when the file exists but cannot be read.
    static long LoadWebService(uResources& resources);
    static long LoadWebServiceFile(const char* path);
    // The endpoint of "GetVersions" / "SendLog" ("" when none).
    static std::string VersionsURL();
    static std::string LogURL();
    // The maker's web site ("url" of <site>), empty when the file names none.
    static std::string SiteURL();

    // Starts "GetVersions" (application name, current version) unless the holder's call runs.
    static void GetVersions(kaRequestHolder& holder, const char* app_name, const char* version, long observer_id,
                            const yRecord& notification);
    // Starts "SendLog" (application name, version, the log's tail as Base64) unless one runs.
    static void SendLog(kaRequestHolder& holder, const char* app_name, const char* version, long observer_id,
                        const yRecord& notification);

    // The framework's handling of the 'whVC' reply (the notification's first child): records the
    // fault and completion, deletes the call, and stores a version found for app_name as 'kpUS'
    // with the time as 'kpUL' through save.
    static void OnVersionsReply(kaRequestHolder& holder, const yRecord& reply, const char* app_name,
                                const UpdatePageChange& save);
    static void OnLogUploadReply(kaRequestHolder& holder, const yRecord& reply);

    // The parameter after the first one equal to app_name: 0 and it; -1 and "" otherwise.
    static long FindVersion(const yRecord& reply, const char* app_name, yString& out);
    // Up to three numbers split at '.' and ','; each output starts at 0; true when the first piece
    // was a number. At most the first 31 characters are read.
    static bool ParseVersion(const char* text, long* major, long* minor, long* patch);
    // 1 when a is newer than b, -1 when older, 0 when equal.
    static long CompareVersions(const char* a, const char* b);
    // The page exists, 'kpUA' is true (default), 'kpUS' is present and newer than current.
    static bool IsNewerVersionSeen(const yRecord* update_page, const char* current);
    // "Never", "Today at ...", "Yesterday at ..." or the date of 'kpUL'.
    static const char* LastCheckText(const yRecord* update_page, yString& out);

    // The last max_bytes of the trace log file (all of a smaller one), read without following a
    // link. 0, or -1 without a log.
    static long ReadLogTail(std::string& out, size_t max_bytes);
    // The log as sent: at most max_bytes from its end (starting after a line end when cut), with
    // password values blanked.
    static std::string LogForUpload(const char* log, size_t size, size_t max_bytes = kMaxLogBytes);
    // Replaces the values of password and authorisation keys ('mpas', 'mpaS',
    // "output_password", "output_password_sealed", "password", "passwd", "Authorization", ...) in
    // text: key=value, key: value (to the line end), "key": "value", <key>value</key>.
    static void BlankSecrets(std::string& text);
};

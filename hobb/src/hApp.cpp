/*
 * Serves the preferences from a per-thread pair of records, derives the output frame size and the
 * version answer from them, and passes web-service requests and replies on to the call functions.
 * A page load goes through load_page and ReloadPrefs, which leave one record to edit and one as
 * the file was read. SavePrefs compares the two and applies the differences. Load, edit and save
 * therefore belong on one thread, with no other preferences load between the edit and the save, as
 * that would replace the edited record. Replies return through HandleMessage under the code put
 * into the request's note.
 */
#include "hApp.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kaMachine.h"
#include "kaPrefsRecord.h"
#include "uDialogOptions.h"
#include "uDialog_nws.h"
#include "uFilePanel_nws.h"
#include "uPatois.h"
#include "uResources.h"
#include "yOS.h"
#include "yRecord.h"
#include "yTrace.h"
#include "yXML.h"

long kaVideoStandard::FrameSize(uint32_t code, long* width, long* height) {
    if (!width || !height) return -22;
    struct Row {
        uint32_t code;
        long w, h;
    };
    // Codes match only as whole four-character values, dot included: 'pal.' finds 720 x 576. A new
    // standard needs just a row here.
    static const Row kRows[] = {
        {'ntsc', 720, 480}, {'nt19', 854, 480}, {'pal.', 720, 576}, {'pl19', 1024, 576}, {'1080', 1920, 1080}};
    for (const Row& r : kRows)
        if (r.code == code) {
            *width = r.w;
            *height = r.h;
            return 0;
        }
    *width = *height = 0;
    return -1;
}

hApp::hApp(const char* prefs_file) : prefs_file_(prefs_file ? prefs_file : "") {
    // During construction a virtual call stops at hApp, so this trace uses hApp's own CpuMHz even
    // if a derived class overrides it.
    if (yTrace::IsFirstTime()) GenerateDetailedTraceLogData();
    // The file panels keep the folder each purpose last answered from in the same file.
    uFilePanel_nws::SetFoldersFile(prefs_file_.CString());
}

hApp::~hApp() {
    // The calls are the web-service side's; ending them is its part (see EndRequests).
    EndRequests();
}

// ---- preferences ----

hApp::ThreadPrefs& hApp::thread_prefs() {
    // The lock covers only the lookup. The reference may be used after it is released because a
    // std::map does not move its entries when others are added, and each thread works on the entry
    // under its own id.
    std::lock_guard<std::mutex> hold(prefs_lock_);
    ThreadPrefs& p = prefs_[std::this_thread::get_id()];
    if (!p.record) p.record = std::make_unique<yRecord>();
    if (!p.loaded) p.loaded = std::make_unique<yRecord>();
    return p;
}

yRecord& hApp::ReloadPrefs() {
    ThreadPrefs& p = thread_prefs();
    // The held copy serves only while the save count is the one noted before it was read. If that
    // was 4 and the count is now 5, the file is read again and the hold carries on with the new
    // copy.
    if (p.holds > 0 && p.held_valid && p.held_saves == uPrefs::SaveCount()) {
        p.record->MakeEmpty();
        p.record->Copy(*p.held, true, false);
    } else {
        // Counted before the read: a save racing with it makes the next reload read again.
        const uint64_t saves = uPrefs::SaveCount();
        uPrefs::LoadPrefs(kDomainUser, *p.record, prefs_file_.CString());
        if (p.holds > 0) {
            if (!p.held) p.held = std::make_unique<yRecord>();
            p.held->MakeEmpty();
            p.held->Copy(*p.record, true, false);
            p.held_saves = saves;
            p.held_valid = true;
        }
    }
    // The baseline SavePrefs compares against, taken on both paths and before the caller can edit.
    // Without it every page would look changed, or another load's changes would be taken for this
    // one's.
    p.loaded->Copy(*p.record, true, false);
    return *p.record;
}

void hApp::HoldPrefs() { ++thread_prefs().holds; }

void hApp::ReleasePrefs() {
    ThreadPrefs& p = thread_prefs();
    // Only the outermost release drops the held copy: after two holds the first release leaves the
    // count at 1. A release without a hold changes nothing.
    if (p.holds > 0 && --p.holds == 0) {
        p.held_valid = false;
        p.held.reset();
    }
}

yRecord* hApp::load_page(yRecord** page, const char* tag) {
    yRecord& record = ReloadPrefs();
    kaPrefsRecord prefs(&record);
    // A record without a version counts as 0 and is upgraded. This happens after ReloadPrefs took
    // its baseline, so what the upgrade changes counts as this thread's edit and goes to the file
    // with its next save.
    if (record.AsInt32("version", 0) < 1) prefs.Upgrade();
    record.SetXMLTag("preferences");
    record.SetInt32("version", 1);
    yRecord* found = nullptr;
    // Any tag not named in this chain yields the recent-files page, so a new page needs its own
    // branch.
    if (std::strcmp(tag, "general") == 0) found = prefs.GetGeneralPage();
    else if (std::strcmp(tag, "performance") == 0) found = prefs.GetPerformancePage();
    else if (std::strcmp(tag, "advanced") == 0) found = prefs.GetAdvancedPage();
    else if (std::strcmp(tag, "update") == 0) found = prefs.GetUpdatePage();
    else found = prefs.GetMRUPage();
    if (page) *page = found;
    return found;
}

yRecord* hApp::LoadGeneralPrefs(yRecord** page) { return load_page(page, "general"); }
yRecord* hApp::LoadPerformancePrefs(yRecord** page) { return load_page(page, "performance"); }
yRecord* hApp::LoadAdvancedPrefs(yRecord** page) { return load_page(page, "advanced"); }
yRecord* hApp::LoadUpdatePrefs(yRecord** page) { return load_page(page, "update"); }
yRecord* hApp::LoadMRUPrefs(yRecord** page) { return load_page(page, "mru"); }

void hApp::SavePrefs() {
    ThreadPrefs& p = thread_prefs();
    yRecord& mine = *p.record;
    const yRecord& before = *p.loaded;
    // What this thread changed since it read the file, applied to the file as it is now: the
    // record's own variables and every page that differs from what was read.
    uPrefs::Update(kDomainUser, prefs_file_.CString(), [&](yRecord& file) {
        // Both loops walk what this thread's record holds. A variable or page that is absent from
        // it is not touched in the file.
        for (unsigned long i = 0; i < mine.VariableCount(); ++i) {
            const uint32_t id = mine.VariableID(i);
            if (!before.ExistsID(id) || before.VariableCompare(mine, id) != 0) file.VariablePutOne(mine, id);
        }
        for (unsigned long i = 0; i < mine.ChildCount(); ++i) {
            const yRecord* page = mine.Child(i);
            const char* tag = page->XMLTag("");
            yRecord old;
            const bool had = uPrefs::GetGroup(const_cast<yRecord&>(before), tag, old) == 0;
            // A page is the unit of saving: one changed value writes the whole page, and an equal
            // page is skipped so that another thread's newer version of it survives.
            if (had && yXML::AreRecordsEqualUsingXMLBuffers(old, *page)) continue;
            uPrefs::SetGroup(file, tag, *page);
        }
    });
    // The saved state becomes the new baseline, so a second save without edits finds no
    // difference. It is this thread's record, not the merged file; changes by others show up at
    // the next reload.
    p.loaded->Copy(mine, true, false);
}

long hApp::GetGroup(const char* name, yRecord& out) {
    yRecord& record = ReloadPrefs();
    return uPrefs::GetGroup(record, name, out);
}

void hApp::SetGroup(const char* name, const yRecord& group) {
    // Starts from a fresh read, so edits this thread made to a page but did not save are dropped
    // here.
    yRecord& record = ReloadPrefs();
    uPrefs::SetGroup(record, name, group);
    SavePrefs();
    // Once a quit is requested the group is still saved, but no longer applied to the running
    // program.
    if (!IsQuitRequested()) PrefsChanged();
}

void hApp::AddRecentFile(const char* path) {
    yRecord* page = nullptr;
    LoadMRUPrefs(&page);
    // Already the newest entry: nothing changes, nothing is written or re-applied.
    const char* newest = page && path ? kaPrefsRecord::MRUPath(page, 0, nullptr) : nullptr;
    if (newest && std::strcmp(newest, path) == 0) return;
    kaPrefsRecord::AddMRUFile(page, path, kaPrefsRecord::kMRUMaximum);
    SavePrefs();
    PrefsChanged();
}

// There is no early return here as in AddRecentFile: the preferences are re-applied even when the
// path was not in the list.
void hApp::RemoveRecentFile(const char* path) {
    yRecord* page = nullptr;
    LoadMRUPrefs(&page);
    kaPrefsRecord::RemoveMRUFile(page, path);
    SavePrefs();
    PrefsChanged();
}

void hApp::OutputFrameSize(long* width, long* height, long preview) {
    yRecord* page = nullptr;
    LoadGeneralPrefs(&page);
    const uint32_t code = page ? page->As4CCCC(kaPrefOutputAspectRatio, 'ntsc') : 'ntsc';
    long w = 0, h = 0;
    // Local variables are used because FrameSize refuses null pointers while this method accepts
    // them. A code it does not know falls back to 720 x 480.
    if (kaVideoStandard::FrameSize(code, &w, &h) != 0) {
        w = 720;
        h = 480;
    }
    // Only the value 1 halves the size: 'nt19' gives 427 x 240 instead of 854 x 480.
    if (preview == 1) {
        w /= 2;
        h /= 2;
    }
    if (width) *width = w;
    if (height) *height = h;
}

bool hApp::NewerVersionAvailable() {
    if (newer_check_disabled_) return false;
    yRecord* page = nullptr;
    LoadUpdatePrefs(&page);
    return IsNewerVersionSeen(page, Version_Current());
}

// ---- web service ----

long hApp::holder_state(const kaRequestHolder& holder, long* state) {
    // The state is a set of bits: 1 for a call present, 2 for completed, 4 for a fault. A
    // completed request that failed and has no call left reads 6. The fault itself is returned,
    // also when state is null.
    if (state) *state = (holder.call ? 1 : 0) | (holder.completed ? 2 : 0) | (holder.fault != 0 ? 4 : 0);
    return holder.fault;
}

long hApp::UpdateCheckState(long* state) { return holder_state(update_check_, state); }
long hApp::LogUploadState(long* state) { return holder_state(log_upload_, state); }

void hApp::RequestUpdateCheck() {
    yRecord note;
    // The code in the note is what HandleMessage later compares, so the two must stay the same
    // constant.
    note.SetInt32(kMsgWhatID, int32_t(kVersionsReply));
    StartVersionsCall(update_check_, note);
}

void hApp::RequestLogUpload() {
    yRecord note;
    note.SetInt32(kMsgWhatID, int32_t(kLogUploadReply));
    StartLogCall(log_upload_, note);
}

void hApp::AddUpdateCheckObserver(long observer_id) { AddCallObserver(update_check_, observer_id); }
void hApp::AddLogUploadObserver(long observer_id) { AddCallObserver(log_upload_, observer_id); }

void hApp::HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    // The answer is the message's first child. A reply message without one skips both handlers;
    // the base class is given each message in either case.
    yRecord* reply = message && message->ChildCount() > 0 ? message->Child(0) : nullptr;
    if (what == kVersionsReply && reply) OnVersionsReply(update_check_, *reply);
    else if (what == kLogUploadReply && reply) OnLogUploadReply(log_upload_, *reply);
    uApp::HandleMessage(what, message, new_values, old_values);
}

// ---- trace, alerts ----

long hApp::CpuMHz() {
    long mhz = 0;
    return kaMachine::ProcessorMHz(&mhz) == 0 ? mhz : -1;
}

void hApp::GenerateDetailedTraceLogData() {
    yTraceStack frame("hobb/src/hApp", 257, "hApp::GenerateDetailedTraceLogData");
    yString os;
    yOS::GetDetailedOSVersion(os);
    yTraceNote("%s\n", os.CString());
    const long mhz = CpuMHz();
    // Leaves the line out when CpuMHz answers -1 for unknown.
    if (mhz > 0) yTraceNote("CPU MHz=%ld\n", mhz);
}

long hApp::AppAlert(const char* header, const char* body) {
    uDialogOptions options(0, header, body);
    return uDialog_nws::AppModalAlert(Purse(), options, 0);
}

bool hApp::FeatureUnavailable(const char* feature_key) {
    uPatois* patois = uPatois::Default();
    // A null key gives an empty name. Without a patois the name is the key itself and the format
    // is a bare "%s", so the header is just the key.
    const std::string feature = patois && feature_key ? std::string(patois->Lookup(feature_key)) : std::string(feature_key ? feature_key : "");
    const std::string format = patois ? std::string(patois->Lookup("feature_needs_tiger_coreimage1")) : std::string("%s");
    // snprintf cuts a longer header to 511 characters and still terminates it.
    char header[512];
    if (format.find("%s") != std::string::npos && format.find('%', format.find("%s") + 1) == std::string::npos)
        std::snprintf(header, sizeof header, format.c_str(), feature.c_str());
    else   // a text without its place for the feature: the feature follows it
        std::snprintf(header, sizeof header, "%s %s", format.c_str(), feature.c_str());
    AppAlert(header, "feature_needs_tiger_coreimage2");
    return false;
}

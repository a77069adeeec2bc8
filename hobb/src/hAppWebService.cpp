// hApp's side of the web-service calls: the request holders, through kaUpdateCheck.
#include "hApp.h"
#include "kaSilentRPC.h"
#include "kaUpdateCheck.h"
#include "yRecord.h"

bool hApp::IsNewerVersionSeen(yRecord* page, const char* current) {
    return kaUpdateCheck::IsNewerVersionSeen(page, current);
}

void hApp::StartVersionsCall(kaRequestHolder& holder, const yRecord& note) {
    kaUpdateCheck::GetVersions(holder, AppShortName(), Version_Current(), ObserverID(), note);
}

void hApp::StartLogCall(kaRequestHolder& holder, const yRecord& note) {
    kaUpdateCheck::SendLog(holder, AppShortName(), Version_Current(), ObserverID(), note);
}

// An observer can join only a call that is already in the holder. With none the id is dropped
// without notice, so the call has to be started first.
void hApp::AddCallObserver(kaRequestHolder& holder, long observer_id) {
    if (holder.call) holder.call->AddObserver(observer_id);
}

void hApp::OnVersionsReply(kaRequestHolder& holder, yRecord& reply) {
    kaUpdateCheck::OnVersionsReply(holder, reply, AppShortName(), kaUpdateCheck::ChangeInPrefsFile(PrefsFileName()));
}

void hApp::OnLogUploadReply(kaRequestHolder& holder, yRecord& reply) { kaUpdateCheck::OnLogUploadReply(holder, reply); }

// A call running at quit is aborted and joined (the call's destructor).
void hApp::EndRequests() {
    // Deleting a null call does nothing, so a holder without a request needs no test. The pointer
    // is cleared so that a second EndRequests, or AddCallObserver, finds no call instead of a
    // freed one.
    for (kaRequestHolder* h : {&update_check_, &log_upload_}) {
        delete h->call;
        h->call = nullptr;
    }
}

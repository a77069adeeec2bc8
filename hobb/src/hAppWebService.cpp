// hApp's side of the web-service calls: the request holders and the version comparison.
#include <cstdio>
#include <cstdlib>

#include "hApp.h"
#include "kaPrefsRecord.h"
#include "yRecord.h"

namespace {
// Up to three numbers separated by '.' or ','; missing ones are 0. False when none is read.
bool parse_version(const char* text, long v[3]) {
    v[0] = v[1] = v[2] = 0;
    if (!text) return false;
    const char* p = text;
    bool first = false;
    for (int i = 0; i < 3 && *p; ++i) {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        if (end == p) break;
        v[i] = value;
        if (i == 0) first = true;
        p = end;
        if (*p != '.' && *p != ',') break;
        ++p;
    }
    return first;
}
}  // namespace

bool hApp::IsNewerVersionSeen(yRecord* page, const char* current) {
    if (!page || !page->AsBool(kaPrefUpdateAutomatic, true) || !page->ExistsID(kaPrefUpdateSeenVersion)) return false;
    long seen[3], now[3];
    parse_version(page->AsCString(kaPrefUpdateSeenVersion, ""), seen);
    parse_version(current, now);
    for (int i = 0; i < 3; ++i)
        if (seen[i] != now[i]) return seen[i] > now[i];
    return false;
}

void hApp::StartVersionsCall(hRequestHolder&, const yRecord&) {}
void hApp::StartLogCall(hRequestHolder&, const yRecord&) {}
void hApp::AddCallObserver(hRequestHolder&, long) {}
void hApp::OnVersionsReply(hRequestHolder& holder, yRecord&) { holder.completed = true; }
void hApp::OnLogUploadReply(hRequestHolder& holder, yRecord&) { holder.completed = true; }
void hApp::EndRequests() {}

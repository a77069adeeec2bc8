#include "uIconGroups.h"

#include "uReadFile.h"
#include "uResources.h"
#include "uUrv.h"
#include "yRecord.h"
#include "yString.h"
#include "yXML.h"

// Group names are the 'name' of the vocabulary.
uIconGroups::uIconGroups(uResources* resources) : resources_(resources) { uUrv::RegisterVocabulary(); }

uIconGroups::~uIconGroups() { delete groups_.load(); }

const yRecord* uIconGroups::groups() {
    yRecord* g = groups_.load(std::memory_order_acquire);
    if (g) return g;
    std::lock_guard<std::mutex> hold(lock_);
    g = groups_.load(std::memory_order_relaxed);
    if (g) return g;
    g = new yRecord;
    yString path;
    // An unreadable file leaves an empty record in its place: it is not tried again.
    if (resources_ && resources_->GetResourcePath("icons.xml", &path, false) == 0 &&
        urvo_parse_file(path.CString(), yXML::kAttributes, *g) != 0)
        g->MakeEmpty();
    groups_.store(g, std::memory_order_release);
    return g;
}

const yRecord* uIconGroups::find_by_name(const char* group) {
    if (!group) return nullptr;
    const yRecord* root = groups();
    // The root itself is the file's document element, not a group.
    yRecordIterator it(*root);
    for (it.Init(); const yRecord* child = it(); it.Next())
        if (const yRecord* found = yXML::LocateTag(*child, 'name', group)) return found;
    return nullptr;
}

const char* uIconGroups::GetIconName(const char* group, long state, const char* def) {
    const yRecord* g = find_by_name(group);
    if (!g) return def;
    uint32_t id = state >= 0 && state < 6 ? kStateIDs[state] : static_cast<uint32_t>(state);
    const yVariable* v = g->Variable(id);
    // Names are text; a name that reads as a number keeps its cached text form.
    return v ? v->AsCString(def, nullptr) : def;
}

float uIconGroups::GetDisabledAlpha(const char* group, float def) {
    const yRecord* g = find_by_name(group);
    return g ? g->AsFloat('disA', def) : def;
}

/*
 * Wraps a preferences record whose settings live in child records called pages. Construction tags
 * the record, moves settings stored under old names to their current codes and stamps the version.
 * Pages are found by tag and created on first request, so even a getter may change the record. The
 * class also keeps a recent-files list and turns performance settings into flag bits. The wrapped
 * record is not deleted here.
 */
#include "kaPrefsRecord.h"

#include <cstring>
#include <string>

#include "yRecord.h"
#include "kaRecordCodes.h"

namespace {

constexpr int32_t kCurrentVersion = 1;

// Old key names, in the order they are applied: of two old names the second one's value wins.
struct Legacy {
    const char* page;
    const char* old_name;
    uint32_t current;
};
constexpr Legacy kLegacy[] = {
    {"performance", "ka_performance_drop_shadows", kaPrefDropShadows},
    {"performance", "ry_performance_drop_shadows", kaPrefDropShadows},
    {"performance", "ka_performance_icons_interpolate", kaPrefIconsInterpolate},
    {"performance", "ry_performance_icons_interpolate", kaPrefIconsInterpolate},
    {"performance", "ka_performance_preview_fps", kaPrefPreviewFPS},
    {"performance", "ry_performance_preview_fps", kaPrefPreviewFPS},
    {"advanced", "ka_performance_scale_video", kaPrefScaleVideo},
    {"advanced", "ry_performance_scale_video", kaPrefScaleVideo},
};

}  // namespace

kaPrefsRecord::kaPrefsRecord(yRecord* record) : record_(record) {
    if (!record_) return;
    record_->SetXMLTag("preferences");
    int32_t version = record_->AsInt32("version", 0);
    // A record without a version reads as 0 and is therefore upgraded. The stamp that follows
    // keeps the upgrade from running again.
    if (version < kCurrentVersion) Upgrade();
    if (version != kCurrentVersion) record_->SetInt32("version", kCurrentVersion);
}

kaPrefsRecord::~kaPrefsRecord() = default;

void kaPrefsRecord::Upgrade() {
    if (!record_) return;
    // With "0" under the ka_ name and "1" under the ry_ name, the current code first gets "0",
    // then "1". A current value is overwritten too if an old name exists.
    for (const Legacy& row : kLegacy) {
        yRecord* p = page(row.page);
        if (!p || !p->ExistsName(row.old_name)) continue;
        char buffer[64];
        const char* text = p->AsCString(row.old_name, "", &buffer);
        // Copied first: the text may live in the variable that goes next.
        p->SetCString(row.current, std::string(text).c_str());
        p->RemoveVariable(row.old_name);
    }
}

yRecord* kaPrefsRecord::page(const char* tag) {
    if (!record_) return nullptr;
    yRecordIterator it(*record_);
    for (it.Init(); it(); it.Next()) {
        yRecord* child = it();
        if (child && same(child->XMLTag(), tag)) return child;
    }
    auto* made = new yRecord(tag);
    // Once added, the page belongs to the record; if adding fails it is still ours to delete.
    if (record_->AddChild(made) < 0) {
        delete made;
        return nullptr;
    }
    return made;
}

yRecord* kaPrefsRecord::GetGeneralPage() { return page("general"); }
yRecord* kaPrefsRecord::GetPerformancePage() { return page("performance"); }
yRecord* kaPrefsRecord::GetUpdatePage() { return page("update"); }
yRecord* kaPrefsRecord::GetAdvancedPage() { return page("advanced"); }
yRecord* kaPrefsRecord::GetMRUPage() { return page("mru"); }

bool kaPrefsRecord::GetDialogCheckbox(const char* name) {
    yRecord* p = name ? page("dialog_checkboxes") : nullptr;
    return p ? p->AsBool(name, false) : false;
}

void kaPrefsRecord::SetDialogCheckbox(const char* name, bool value) {
    yRecord* p = name ? page("dialog_checkboxes") : nullptr;
    if (p) p->SetBool(name, value);
}

// Puts the path at the front, first removing earlier entries for it so that it appears once, then
// trims from the end. With a maximum of 0 the new entry goes as well. The path must not point into
// an entry of this page, since that entry is deleted before the text is copied.
long kaPrefsRecord::AddMRUFile(yRecord* page, const char* path, unsigned long maximum) {
    if (!page || !path) return -1;
    RemoveMRUFile(page, path);
    auto* entry = new yRecord("mru_file");
    entry->SetCString('path', path);
    if (page->AddChild(entry, 0) < 0) {
        delete entry;
        return -1;
    }
    while (page->ChildCount() > maximum) delete page->RemoveChild(page->ChildCount() - 1);
    return 0;
}

// Removes every entry with this path, not just the first.
void kaPrefsRecord::RemoveMRUFile(yRecord* page, const char* path) {
    if (!page || !path) return;
    yRecordIterator it(*page);
    for (it.InitAtEnd(); it(); it.Previous())
        if (same(it()->AsCString('path'), path)) delete it.RmCurrent();
}

const char* kaPrefsRecord::MRUPath(const yRecord* page, unsigned long index, const char* def) {
    const yRecord* child = page && index < page->ChildCount() ? page->Child(index) : nullptr;
    return child ? child->AsCString('path', def) : def;
}

// Replaces the two lowest bits and keeps the rest. Missing settings and a null page count as on.
// For flags 0x13 with shadows off and interpolation on, the result is 0x12.
uint32_t kaPrefsRecord::PerformanceFlags(const yRecord* page, uint32_t flags) {
    flags &= ~uint32_t(3);
    if (!page || page->AsBool(kaPrefDropShadows, true)) flags |= 1;
    if (!page || page->AsBool(kaPrefIconsInterpolate, true)) flags |= 2;
    return flags;
}

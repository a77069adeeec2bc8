/*
 * Turns a criteria record into a popup menu, and into the filter a view applies together with the
 * line describing it. Both read the same popup part, so the check marks shown and the filters used
 * agree. The input record is only read; what goes into the filter is copied.
 */
#include "kaMediaSearchCriteria.h"

#include <string>

#include "kaAssetManager.h"
#include "kamState.h"
#include "uMenuRecord.h"
#include "uPatois.h"
#include "yRecord.h"
#include "yString.h"

namespace {

// Returns the first child of that kind, or null. The pointer leads into the criteria record and
// lasts no longer than that child.
const yRecord* part(const yRecord& criteria, uint32_t kind) {
    yRecordIterator it(criteria);
    for (it.Init(); it(); it.Next()) {
        const yRecord* c = it();
        if (c->ExistsID(kkamContainer) && c->As4CCCC(kkamContainer) == kind) return c;
    }
    return nullptr;
}

const char* localised(const char* key) {
    const char* text = uPatois::Default()->Lookup(key);
    return text ? text : "";
}

// The first entry of that name decides; without one the checked entries apply.
bool filter_all_checked(const yRecord& popup) {
    yRecordIterator it(popup);
    for (it.Init(); it(); it.Next()) {
        const char* name = it()->AsCString(kkaAssetName, nullptr);
        if (name && std::string(name) == kkaFilterAllEntry) return it()->AsBool(kkaCriteriaChecked, false);
    }
    return false;
}

}  // namespace

void CriteriaPopupMenu(const yRecord* criteria, yRecord& menu) {
    if (!criteria) return;
    const yRecord* popup = part(*criteria, kkamPopupData);
    if (!popup) return;
    uMenuRecord items(menu);
    yRecordIterator it(*popup);
    for (it.Init(); it(); it.Next())
        items.Item_Add(it()->AsCString(kkaAssetName, ""), it()->AsBool(kkaCriteriaChecked, false), "", nullptr,
                       0x7FFFFFFF);
}

long BuildSearchCriteria(const yRecord* criteria, yRecord& filter, yString& text) {
    filter.MakeEmpty();
    std::string out = localised("filter_showing_");
    if (!criteria) {
        text = out.c_str();
        return -1;
    }
    const char* search = criteria->AsCString(kkaCriteriaSearchText, nullptr);
    if (search && *search) filter.SetCString(kkaAssetName, search);
    if (const yRecord* base = part(*criteria, kkamBase); base && base->HasChildren())
        AppendRecordCopy(filter, *base->Child(0));
    // The group is added even when no entry goes into it, as when "filter_all" is checked.
    auto* group = new yRecord();
    group->SetInt32(kkaFilterOperator, 1);
    bool described = false;
    if (const yRecord* popup = part(*criteria, kkamPopupData); popup && !filter_all_checked(*popup)) {
        yRecordIterator it(*popup);
        for (it.Init(); it(); it.Next()) {
            const yRecord* entry = it();
            // An entry without a filter child adds neither filter nor description; one without a
            // description still filters.
            if (!entry->HasChildren() || !entry->AsBool(kkaCriteriaChecked, false)) continue;
            AppendRecordCopy(*group, *entry->Child(0));
            const char* description = entry->AsCString("description", nullptr);
            if (!description || !*description) continue;
            const char* shown = localised(description);
            if (!*shown) continue;
            // Two entries described as "A" and "B" give "A, B". Nothing is put before the first,
            // so any space after the prefix must come from its localised text.
            if (described) out += ", ";
            out += shown;
            described = true;
        }
    }
    if (!described) out += localised("filter_show_all");
    // The parent owns the group once AddChild succeeds; a negative result leaves it with us to
    // delete.
    if (filter.AddChild(group) < 0) delete group;
    text = out.c_str();
    return 0;
}

void AppendRecordCopy(yRecord& parent, const yRecord& record) {
    yRecord* copy = yRecord::CopySubtree(record, false);
    if (parent.AddChild(copy) < 0) delete copy;
}

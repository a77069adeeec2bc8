// Media search criteria of the media browser grids: the criteria record's popup part as a menu and
// the effective filter that a view of the asset manager applies, with the text that tells the
// operator what is shown.
//
// A criteria record holds a base part (child 'cont' = 'base' whose first child is a filter), a
// popup part (child 'cont' = 'pdat': one child per popup entry with 'name', 'chk.', "description"
// and its filter as first child) and the search text 'curr'. SetCriteriaBase and
// SetCriteriaPopupData (kamState.h) fill the first two.
//
// Threads: any; the records are the caller's and no lock is taken.
#pragma once
#include <cstdint>

class yRecord;
class yString;

enum : uint32_t {
    kkaCriteriaSearchText = 'curr',   // the search field's text
    kkaCriteriaChecked = 'chk.',      // a popup entry's check mark
};

// The popup entry that shows everything while it is checked.
inline constexpr char kkaFilterAllEntry[] = "filter_all";

// Appends one menu item per popup entry, in order: titled by the entry's 'name' ("" when missing),
// checked by its 'chk.', with an empty command. Nothing without a criteria record.
void CriteriaPopupMenu(const yRecord* criteria, yRecord& menu);

// Builds into filter (emptied first) the effective filter: 'name' = the search text when it is not
// empty, a copy of the base filter, and one group ('hfop' 1: any child matches) holding the filters
// of the checked popup entries (none while "filter_all" is checked). text = the localised
// "filter_showing_" followed by the localised descriptions of those entries joined by ", ", or by
// the localised "filter_show_all" when there is none. 0; -1 without a criteria record.
long BuildSearchCriteria(const yRecord* criteria, yRecord& filter, yString& text);

// Appends a copy of record (variables and children, no ids) as parent's last child.
void AppendRecordCopy(yRecord& parent, const yRecord& record);

// Popup menus and radio groups of a glass's views: selecting items by command or by name, reading
// the current item, watching every view of a radio group, reading the id of an item's command.
//
// The view-table lock: the caller holds it for every function that reads or writes a view (all but
// MenuIndexOfName). Functions that ask a view for "uwPopup_XI" release it before they return.
#pragma once
#include <cstdint>

#include "yString.h"

class uGlass;
class yRecord;

// 'sele' of the popup = index of the first item of menu (its children) whose command is command,
// 0 when none has it (observers told always). Nothing when the view is missing.
void SelectPopupItemByCommand(uGlass& glass, long popup_view_id, const yRecord& menu, const char* command);
// The widget's item whose name, title or command is name (or second, when given) becomes 'sele':
// 0; -1 when the id is 0, the view is missing, it is no popup or no item matches.
long SelectPopupItemByName(uGlass& glass, long popup_view_id, const char* name, const char* second);
// A copy of the current item (variables and children) into out: 0; -1 when there is none.
long CopySelectedPopupItem(uGlass& glass, long popup_view_id, yRecord& out);
// The current item's string variable, def when the view, the widget or the item is missing.
yString SelectedPopupItemString(uGlass& glass, long popup_view_id, uint32_t variable_id, const char* def);
// 'sele' = index (observers told always); nothing when the view is missing.
void SetPopupSelection(uGlass& glass, long popup_view_id, long index);
// Index of the first item of menu whose name is name, -1 when none.
long MenuIndexOfName(const yRecord& menu, const char* name);
// Every view under the glass's root whose 'rgrp' is group is observed for 'valu'. The views
// found.
long ObserveRadioGroup(uGlass& glass, const char* group);
// The id of a command "<prefix><id>": true with *id when the rest is a whole decimal number (digits
// only) from 1 to 2147483647; false for anything else.
bool ParseIdCommand(const char* command, const char* prefix, int32_t* id);

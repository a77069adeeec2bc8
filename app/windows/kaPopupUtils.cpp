/*
 * Selects and reads popup items by view id, and holds small helpers for menus, radio groups and
 * commands that carry an id. A selection is made by writing the item's index to the view's 'sele',
 * while reading asks the popup widget for its current item. A zero or unknown view id changes
 * nothing and yields a failure or the default.
 */
#include "kaPopupUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kaGlass.h"
#include "uMenuRecord.h"
#include "uSash.h"
#include "uView.h"
#include "uwPopup_XI.h"
#include "yRecord.h"
#include "kaRecordCodes.h"

namespace {

uView* popup_view(uGlass& glass, long id) { return id ? glass.ViewByID(id) : nullptr; }

}  // namespace

// The index is counted in menu, so menu must list the items in the popup's own order. A command
// that is not found selects item 0: among "a", "b" and "c", "c" gives 2 and "x" gives 0.
void SelectPopupItemByCommand(uGlass& glass, long popup_view_id, const yRecord& menu, const char* command) {
    uView* v = popup_view(glass, popup_view_id);
    if (!v) return;
    long index = 0, n = 0;
    yRecordIterator it(menu);
    for (it.Init(); it(); it.Next(), ++n) {
        if (same(uMenuRecord(*it()).Command(""), command ? command : "")) {
            index = n;
            break;
        }
    }
    v->SetInt32('sele', int32_t(index), 2);
}

// Searches the popup's own items and, unlike the search by command, leaves the selection alone
// when nothing matches.
long SelectPopupItemByName(uGlass& glass, long popup_view_id, const char* name, const char* second) {
    uView* v = popup_view(glass, popup_view_id);
    kaInterfaceRef<uwPopup_XI> popup;
    if (!v || popup.Query(v) != 0) return -1;
    long index = -1;
    if (popup->FindItem(&index, name ? name : "", second) != 0 || index < 0) return -1;
    v->SetInt32('sele', int32_t(index), 2);
    return 0;
}

long CopySelectedPopupItem(uGlass& glass, long popup_view_id, yRecord& out) {
    uView* v = popup_view(glass, popup_view_id);
    kaInterfaceRef<uwPopup_XI> popup;
    if (!v || popup.Query(v) != 0) return -1;
    const yRecord* item = popup->CurrentItem();
    if (!item) return -1;
    return out.Copy(*item, true, false);
}

yString SelectedPopupItemString(uGlass& glass, long popup_view_id, uint32_t variable_id, const char* def) {
    uView* v = popup_view(glass, popup_view_id);
    kaInterfaceRef<uwPopup_XI> popup;
    if (v && popup.Query(v) == 0)
        if (const yRecord* item = popup->CurrentItem()) return yString(item->AsCString(variable_id, def ? def : ""));
    return yString(def ? def : "");
}

void SetPopupSelection(uGlass& glass, long popup_view_id, long index) {
    if (uView* v = popup_view(glass, popup_view_id)) v->SetInt32('sele', int32_t(index), 2);
}

// The first of several equal names wins, and a null name finds the first item without one.
long MenuIndexOfName(const yRecord& menu, const char* name) {
    long n = 0;
    yRecordIterator it(menu);
    for (it.Init(); it(); it.Next(), ++n)
        if (same(uMenuRecord(*it()).Name(""), name ? name : "")) return n;
    return -1;
}

long ObserveRadioGroup(uGlass& glass, const char* group) {
    uView* root = glass.RootView();
    if (!root || !group) return 0;
    struct Walk {
        uGlass* glass;
        const char* group;
        long found;
    } walk{&glass, group, 0};
    // The callback captures nothing, so the glass, group and count travel through the context
    // pointer.
    root->Walk(
        [](yRecord& r, long, void* context) {
            auto* w = static_cast<Walk*>(context);
            if (same(r.AsCString('rgrp', nullptr), w->group)) {
                w->glass->ObserveView(r.RecordID(), 'valu');
                ++w->found;
            }
            return true;
        },
        &walk, yRecord::kMaxTreeDepth);
    return walk.found;
}

// The id is written only on success, and a null id merely tests the command. With the prefix "as",
// "as12" gives 12, while "as", "as0" and "as-3" are refused.
bool ParseIdCommand(const char* command, const char* prefix, int32_t* id) {
    const size_t n = prefix ? std::strlen(prefix) : 0;
    if (!command || std::strncmp(command, prefix ? prefix : "", n) != 0) return false;
    const char* digits = command + n;
    // INT32_MAX has ten digits, so longer text is refused, even with leading zeros.
    if (!*digits || std::strlen(digits) > 10) return false;
    // strtoll would accept leading blanks and a sign, so each character is checked first.
    for (const char* p = digits; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    errno = 0;
    const long long v = std::strtoll(digits, nullptr, 10);
    // Ten digits can still exceed 32 bits: 2147483648 is parsed but refused here.
    if (errno != 0 || v <= 0 || v > INT32_MAX) return false;
    if (id) *id = int32_t(v);
    return true;
}

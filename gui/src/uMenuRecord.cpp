/*
 * Builds and reads menu items kept as child records of one record, addressed by position. The
 * getters and setters go through item(), so a bad index yields the caller's default or leaves the
 * menu unchanged.
 */
#include "uMenuRecord.h"

yRecord* uMenuRecord::item(long index) const {
    if (index < 0 || (unsigned long)index >= record_.ChildCount()) return nullptr;
    return record_.Child((unsigned long)index);
}

// A template supplies further fields, but title, command and check mark are overwritten, with null
// text stored as empty. A negative or too large position appends: with 3 items, both -1 and 9
// become 3. After a successful AddChild the menu's record holds the item, so callers must not
// delete the result.
yRecord* uMenuRecord::Item_Add(const char* title, bool checked, const char* command, const yRecord* item_template,
                               long position) {
    yRecord* added = item_template ? yRecord::CopySubtree(*item_template, false) : new yRecord;
    if (!added) return nullptr;
    added->SetCString(kTitle, title ? title : "");
    added->SetCString('cmd.', command ? command : "");
    added->SetBool('chk.', checked);
    long count = long(record_.ChildCount());
    if (position < 0 || position > count) position = count;
    if (record_.AddChild(added, position) < 0) {
        delete added;
        return nullptr;
    }
    return added;
}

const char* uMenuRecord::Item_Title(long index, const char* def) const {
    yRecord* r = item(index);
    return r ? r->AsCString(kTitle, def) : def;
}

const char* uMenuRecord::Item_Name(long index, const char* def) const {
    yRecord* r = item(index);
    return r ? r->AsCString('name', def) : def;
}

void uMenuRecord::Item_SetName(long index, const char* name) {
    if (yRecord* r = item(index)) r->SetCString('name', name ? name : "");
}

const char* uMenuRecord::Item_Command(long index, const char* def) const {
    yRecord* r = item(index);
    return r ? r->AsCString('cmd.', def) : def;
}

bool uMenuRecord::Item_Checked(long index, bool def) const {
    yRecord* r = item(index);
    return r ? r->AsBool('chk.', def) : def;
}

void uMenuRecord::Item_SetChecked(long index, bool checked) {
    if (yRecord* r = item(index)) r->SetBool('chk.', checked);
}

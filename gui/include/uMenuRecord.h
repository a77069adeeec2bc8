// uMenuRecord: reads and edits a menu record (a menu bar, menu or item) for application code.
// Items are children; a missing item gives the defaults. Setters notify only on change.
#pragma once
#include "yRecord.h"

class uMenuRecord {
public:
    explicit uMenuRecord(yRecord& record) : record_(record) {}

    bool IsChecked() const { return record_.AsBool('chk.', false); }
    void SetChecked(bool checked) { record_.SetBool('chk.', checked); }
    bool IsDimmed() const { return record_.AsBool('dim.', false); }
    void SetDimmed(bool dimmed) { record_.SetBool('dim.', dimmed); }
    const char* Title(const char* def = "") const { return record_.AsCString(kTitle, def); }
    void SetTitle(const char* title) { record_.SetCString(kTitle, title ? title : ""); }
    const char* Name(const char* def = "") const { return record_.AsCString('name', def); }
    const char* Command(const char* def = "") const { return record_.AsCString('cmd.', def); }

    // A copy of the template (or a new item) with title, command and check mark, inserted at position
    // (past the end: appended). The new item, owned by the record.
    yRecord* Item_Add(const char* title, bool checked, const char* command, const yRecord* item_template,
                      long position);
    const char* Item_Title(long index, const char* def = "") const;
    const char* Item_Name(long index, const char* def = "") const;
    void Item_SetName(long index, const char* name);
    const char* Item_Command(long index, const char* def = "") const;
    bool Item_Checked(long index, bool def = false) const;
    void Item_SetChecked(long index, bool checked);

    // Menu titles are kept under the description's attribute "title", by id: a use by name before
    // the vocabulary is registered would pair "title" with a made-up id for the whole process.
    static constexpr uint32_t kTitle = 'titl';

private:
    yRecord* item(long index) const;

    yRecord& record_;
};

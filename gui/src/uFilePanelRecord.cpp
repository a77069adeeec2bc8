/*
 * Holds a file panel's request and its answer in one yRecord: purpose and options as fields, and
 * the files as direct children with a 'name'. The type goes through uDragRecord into 'cont', but
 * the files don't use its nested layout, so the two sets of file calls can't be mixed.
 */
#include "uFilePanelRecord.h"

#include "uDragRecord.h"
#include "yFSPath.h"
#include "yRecord.h"

void uFilePanelRecord::SetWhat(yRecord& panel, uint32_t what) { panel.SetUInt32('what', what); }

uint32_t uFilePanelRecord::GetWhat(const yRecord& panel) { return panel.AsUInt32('what', 0); }

void uFilePanelRecord::SetOptions(yRecord& panel, uint32_t options) { panel.SetUInt32('opts', options); }

uint32_t uFilePanelRecord::GetOptions(const yRecord& panel) { return panel.AsUInt32('opts', 0); }

void uFilePanelRecord::SetType(yRecord& panel, uint32_t type) { uDragRecord::SetContents(panel, type); }

uint32_t uFilePanelRecord::GetType(const yRecord& panel) { return uDragRecord::GetContents(panel); }

void uFilePanelRecord::AppendFile(yRecord& panel, const char* path) {
    auto* file = new yRecord;
    file->SetCString('name', path ? path : "");
    panel.AddChild(file);
}

// Joins folder and name with yFSPath and stores the outcome as one path through the other
// overload.
void uFilePanelRecord::AppendFile(yRecord& panel, const char* folder, const char* name) {
    yFSPath path(folder);
    path.GoChild(name ? name : "");
    AppendFile(panel, path.CString());
}

long uFilePanelRecord::GetFileCount(const yRecord& panel) { return long(panel.ChildCount()); }

const char* uFilePanelRecord::GetFile(const yRecord& panel, long index, const char* def) {
    // The negative test comes before the cast, which would otherwise turn -1 into a huge index.
    if (index < 0 || (unsigned long)index >= panel.ChildCount()) return def;
    yRecord* file = panel.Child((unsigned long)index);
    return file ? file->AsCString('name', def) : def;
}

void uFilePanelRecord::Sort(yRecord& panel) { panel.SortByVariableID('name'); }

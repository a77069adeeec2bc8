// uFilePanelRecord: the request and answer record of a file panel. 'what' is the caller's code
// and comes back unchanged; 'opts' bit 1 asks for several files when opening; 'cont' is the
// outcome ('open', 'save' or 'cncl'; the drag record's contents attribute); one child per chosen
// file with 'name' = its full path (UTF-8; a folder and a name are joined with "/").
// No locks: the caller owns the record.
#pragma once
#include <cstdint>

class yRecord;

class uFilePanelRecord {
public:
    static constexpr uint32_t kOpen = 'open', kSave = 'save', kCancel = 'cncl';
    static constexpr uint32_t kMultipleSelection = 1;

    static void SetWhat(yRecord& panel, uint32_t what);
    static uint32_t GetWhat(const yRecord& panel);
    static void SetOptions(yRecord& panel, uint32_t options);
    static uint32_t GetOptions(const yRecord& panel);
    static void SetType(yRecord& panel, uint32_t type);
    static uint32_t GetType(const yRecord& panel);
    static void AppendFile(yRecord& panel, const char* path);
    // folder + "/" + name (one separator, whatever folder ends in).
    static void AppendFile(yRecord& panel, const char* folder, const char* name);
    static long GetFileCount(const yRecord& panel);
    // The index-th path, or def when there is none.
    static const char* GetFile(const yRecord& panel, long index, const char* def);
    // Orders the files by path.
    static void Sort(yRecord& panel);
};

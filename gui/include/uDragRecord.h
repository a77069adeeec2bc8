// uDragRecord: the drag record. Its root's children are masters, each with 'cont' giving its kind
// (1 files: one child per file with 'cont' 1 and 'name'; 2 records and text: the records as
// children, the text in 'text'); the root's 'cont' is the set of kinds present (1 files,
// 2 record, 4 text). No locks: the caller owns the record.
#pragma once
#include <cstdint>

class yRecord;

class uDragRecord {
public:
    static constexpr uint32_t kFiles = 1, kRecord = 2, kText = 4;
    static constexpr const char* kRecordFormat = "com.tolk.korb.yRecord";

    static void AppendFile(yRecord& drag, const char* path);
    static long GetFileCount(const yRecord& drag);
    static const char* GetFile(const yRecord& drag, long index, const char* def);
    static void SortByName(yRecord& drag);
    static void SetRecord(yRecord& drag, const yRecord& record);
    static yRecord* GetRecord(const yRecord& drag, yRecord* def);
    // Null removes the text.
    static void SetText(yRecord& drag, const char* text);
    static const char* GetText(const yRecord& drag, const char* def);
    static void SetContents(yRecord& drag, uint32_t contents);
    static uint32_t GetContents(const yRecord& drag);
};

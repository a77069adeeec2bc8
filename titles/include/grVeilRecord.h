// grVeilRecord: the editor's view of a title description record (not owned, not copied), and
// grVeilRecord::Text, the view of one text element in it. Getters answer their default argument when
// there is no record or the key is missing; setters do nothing without a record.
// No lock: the caller owns the record for the time of the call.
#pragma once
#include "yColor.h"
#include "yRect.h"

#include <cstdint>

class yRecord;

class grVeilRecord {
public:
    class Text {
    public:
        Text() = default;
        explicit Text(yRecord* record) : record_(record) {}

        yRecord* Record() const { return record_; }
        void SetRecord(yRecord* record) { record_ = record; }

        // 'txID' read as a number.
        long TextID(long def = 0) const;
        // 'text'; a number is written into buffer.
        const char* String(const char* def = "", char (*buffer)[64] = nullptr) const;
        const char* FontFamily(const char* def = "") const;
        const char* FontJust(const char* def = "") const;
        int32_t FontSize(int32_t def = 0) const;
        const char* FontStyle(const char* def = "") const;
        yColor Color(const yColor& def = yColor()) const;
        yRect Rect(const yRect& def = yRect()) const;

        void SetString(const char* text);
        void SetFontFamily(const char* face);
        void SetFontStyle(const char* style);
        void SetFontSize(int32_t size);
        void SetFontJust(const char* letters);
        void SetColor(const yColor& color);
        void SetRect(const yRect& rect);
        // Null removes the key.
        void SetTextID(const char* id);
        void SetFontID(const char* id);

    private:
        yRecord* record_ = nullptr;
    };

    explicit grVeilRecord(yRecord* description) : record_(description) {}

    bool HasBackGroundColor() const;
    void SetBackGroundColor(const yColor& color);
    yColor BackGroundColor(const yColor& def = yColor()) const;
    const char* DefaultPosition(const char* def = "") const;
    // Points text at the first record (the description itself included, at any depth, a record before
    // its children) whose 'txID' read as a number equals id: 0, or -1 and text has no record.
    long GetText(Text& text, long id) const;

private:
    yRecord* record_;
};

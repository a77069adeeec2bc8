/*
 * Gives typed access to the fields of a description record and of the text elements inside it.
 * GetText searches the tree for a text id and points a Text at the element found, so setters on
 * that Text change the record tree itself. Without a record, getters return the caller's default
 * and setters do nothing.
 */
#include "grVeilRecord.h"

#include "yRecord.h"

#include <climits>

namespace {

// 'txID' read as a number; false when the record has none or it is not a number.
bool text_id(const yRecord& r, int64_t& out)
{
    if (!r.ExistsID('txID'))
        return false;
    // Two reads with different defaults tell a real number from a failed conversion: "7" gives 7
    // both times, while "abc" gives 0 and 1 and is refused.
    const int64_t a = r.AsInt64('txID', 0), b = r.AsInt64('txID', 1);
    if (a != b)
        return false;
    out = a;
    return true;
}

// Tests the record itself before its children, depth first, so with duplicate ids the first in
// document order is returned. The result points into the tree and lives no longer than it does.
yRecord* find_text(yRecord& r, long id, int depth)
{
    // The root has depth 0, so 65 levels are searched and anything deeper is passed over.
    if (depth > 64)
        return nullptr;
    int64_t v;
    if (text_id(r, v) && v == id)
        return &r;
    yRecordIterator it(r);
    for (it.Init(); it(); it.Next())
        if (yRecord* found = find_text(*it(), id, depth + 1))
            return found;
    return nullptr;
}

}  // namespace

// ---- grVeilRecord ----

bool grVeilRecord::HasBackGroundColor() const
{
    return record_ && record_->ExistsID('colr');
}

void grVeilRecord::SetBackGroundColor(const yColor& color)
{
    if (record_)
        record_->SetColor('colr', color);
}

yColor grVeilRecord::BackGroundColor(const yColor& def) const
{
    return record_ ? record_->AsColor('colr', def) : def;
}

const char* grVeilRecord::DefaultPosition(const char* def) const
{
    return record_ ? record_->AsCString('dPos', def) : def;
}

long grVeilRecord::GetText(Text& text, long id) const
{
    yRecord* found = record_ ? find_text(*record_, id, 0) : nullptr;
    // Set even when nothing was found: the Text then has no record, and a target from an earlier
    // search cannot be changed by mistake.
    text.SetRecord(found);
    return found ? 0 : -1;
}

// ---- grVeilRecord::Text ----

long grVeilRecord::Text::TextID(long def) const
{
    int64_t v;
    // An id that is present but not numeric gives the default too, the same as a missing one.
    return record_ && text_id(*record_, v) ? static_cast<long>(v) : def;
}

const char* grVeilRecord::Text::String(const char* def, char (*buffer)[64]) const
{
    return record_ ? record_->AsCString('text', def, buffer) : def;
}

const char* grVeilRecord::Text::FontFamily(const char* def) const
{
    return record_ ? record_->AsCString('FFam', def) : def;
}

const char* grVeilRecord::Text::FontJust(const char* def) const
{
    return record_ ? record_->AsCString('just', def) : def;
}

int32_t grVeilRecord::Text::FontSize(int32_t def) const
{
    return record_ ? record_->AsInt32('FSiz', def) : def;
}

const char* grVeilRecord::Text::FontStyle(const char* def) const
{
    return record_ ? record_->AsCString('FSty', def) : def;
}

yColor grVeilRecord::Text::Color(const yColor& def) const
{
    return record_ ? record_->AsColor('colr', def) : def;
}

yRect grVeilRecord::Text::Rect(const yRect& def) const
{
    return record_ ? record_->AsRect('rect', def) : def;
}

void grVeilRecord::Text::SetString(const char* text)
{
    // Null is stored as an empty text, so the field exists afterwards and String no longer falls
    // back to its default.
    if (record_)
        record_->SetCString('text', text ? text : "");
}

void grVeilRecord::Text::SetFontFamily(const char* face)
{
    if (record_)
        record_->SetCString('FFam', face ? face : "");
}

void grVeilRecord::Text::SetFontStyle(const char* style)
{
    if (record_)
        record_->SetCString('FSty', style ? style : "");
}

void grVeilRecord::Text::SetFontSize(int32_t size)
{
    if (record_)
        record_->SetInt32('FSiz', size);
}

void grVeilRecord::Text::SetFontJust(const char* letters)
{
    if (record_)
        record_->SetCString('just', letters ? letters : "");
}

void grVeilRecord::Text::SetColor(const yColor& color)
{
    if (record_)
        record_->SetColor('colr', color);
}

void grVeilRecord::Text::SetRect(const yRect& rect)
{
    if (record_)
        record_->SetRect('rect', rect);
}

// Takes the id as text, but GetText and TextID find it only if it reads as a number. Null removes
// the field, so ExistsID then reports it as absent.
void grVeilRecord::Text::SetTextID(const char* id)
{
    if (!record_)
        return;
    if (id)
        record_->SetCString('txID', id);
    else
        record_->RemoveID('txID');
}

void grVeilRecord::Text::SetFontID(const char* id)
{
    if (!record_)
        return;
    // Null removes the field instead of storing an empty id.
    if (id)
        record_->SetCString('fnID', id);
    else
        record_->RemoveID('fnID');
}

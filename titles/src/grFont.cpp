/*
 * Holds a text's face, style, size, colour, justification and shadow, and fills them from records
 * in two forms. A GUI record may name a font table entry, which is read first and then overlaid
 * with the record's own keys; a plain record carries the values themselves and is the form
 * GetAsRecord writes. Names go through copy_name so that they fit their fixed buffers.
 */
#include "grFont.h"

#include "grFontManager.h"
#include "yRecord.h"

#include <cstdio>
#include <cstring>

namespace {

// At most 127 bytes, cut at a character boundary so that the name stays UTF-8.
void copy_name(char* out, const char* in)
{
    std::snprintf(out, grFont::kNameBytes, "%s", in ? in : "");
    size_t n = std::strlen(out);
    // in[n] is the first byte left out; a continuation byte there means the cut split a character.
    // A name of exactly 127 bytes has its terminator there and stays whole. A two-byte character
    // after 126 ASCII bytes is dropped entirely, leaving 126 bytes.
    if (in && n == grFont::kNameBytes - 1 && (static_cast<unsigned char>(in[n]) & 0xc0) == 0x80) {
        while (n > 0 && (static_cast<unsigned char>(out[n - 1]) & 0xc0) == 0x80)
            --n;
        if (n > 0 && static_cast<unsigned char>(out[n - 1]) >= 0xc0)
            --n;   // the lead byte of the character that did not fit whole
        out[n] = 0;
    }
}

}  // namespace

grFont::grFont()
    : face_{}, style_{}, size_(0), glyph_(0, 0, 0, 0), just_(0), shadowColor_(0, 0, 0, 0), shadowOffset_(0, 0),
      shadowBlur_(0)
{
}

grFont::grFont(grFontManager& manager, const yRecord& record) : grFont()
{
    SetFromGUIRecord(manager, record);
}

// The reset matters because read_gui writes the shadow only for keys that exist; an earlier shadow
// would otherwise stay.
void grFont::SetFromGUIRecord(grFontManager& manager, const yRecord& record)
{
    *this = grFont();
    read_gui(&manager, record, 0);
}

void grFont::read_gui(grFontManager* manager, const yRecord& record, int depth)
{
    if (record.ExistsID('fnID') && manager && depth == 0) {
        // The table entry is read by these same steps (its own 'fnID' is not followed again).
        yRecord entry;
        // The result is ignored: an unknown id leaves entry empty, so the defaults of the other
        // branch apply (size 9, Arial, opaque black).
        manager->GetFontRecord(record.AsCString('fnID', ""), entry);
        read_gui(manager, entry, depth + 1);
        // Size and face come from the table entry alone; the record overrides colour,
        // justification and style, and only with keys it has.
        if (record.ExistsID('colr'))
            glyph_ = record.AsColor('colr', yColor(0, 0, 0, 255));
        if (record.ExistsID('just'))
            just_ = JustificationFromString(record.AsCString('just', ""));
        if (record.ExistsID('FSty'))
            copy_name(style_, record.AsCString('FSty', ""));
    } else {
        size_ = record.AsInt32('FSiz', 9);
        copy_name(style_, record.AsCString('FSty', ""));
        copy_name(face_, record.AsCString('FFam', "Arial"));
        glyph_ = record.AsColor('colr', yColor(0, 0, 0, 255));
        just_ = JustificationFromString(record.AsCString('just', ""));
    }
    // The key's presence is enough, whatever its value. The keys after it replace single parts, so
    // 'shdT' with a 'shdB' of 0 keeps the offset (2, 2) but has no blur.
    if (record.ExistsID('shdT')) {
        shadowColor_ = yColor(0, 0, 0, 127);
        shadowOffset_ = yPoint(2, 2);
        shadowBlur_ = 2.0f;
    }
    if (record.ExistsID('shdC'))
        shadowColor_ = record.AsColor('shdC', yColor(0, 0, 0, 127));
    if (record.ExistsID('shdO'))
        shadowOffset_ = record.AsPoint('shdO', yPoint(0, 0));
    if (record.ExistsID('shdB'))
        shadowBlur_ = record.AsFloat('shdB', shadowBlur_);
}

// Unlike in the GUI form, 'just' is the flag number and nothing is reset: justification and shadow
// keep their values when their keys are missing.
void grFont::SetFromRecord(const yRecord& record)
{
    size_ = record.AsInt32('FSiz', 12);
    copy_name(style_, record.AsCString('FSty', ""));
    copy_name(face_, record.AsCString('FFam', "Arial"));
    if (record.ExistsID('just'))
        just_ = static_cast<uint8_t>(record.AsInt32('just', 0));
    if (record.ExistsID('shdB'))
        shadowBlur_ = record.AsFloat('shdB', 0);
    if (record.ExistsID('shdC'))
        shadowColor_ = record.AsColor('shdC', yColor(0, 0, 0, 0));
    if (record.ExistsID('shdO'))
        shadowOffset_ = record.AsPoint('shdO', yPoint(0, 0));
}

void grFont::GetAsRecord(yRecord& record) const
{
    record.SetCString('FFam', face_, 0);
    record.SetCString('FSty', style_, 0);
    record.SetInt32('FSiz', size_, 0);
    if (just_)
        record.SetInt32('just', just_, 0);
    if (shadowBlur_ != 0)
        record.SetFloat('shdB', shadowBlur_, 0);
    // Written whenever set, so that a shadow offset along one axis or a black shadow survives the trip.
    if (shadowOffset_.x != 0 || shadowOffset_.y != 0)
        record.SetPoint('shdO', shadowOffset_, 0);
    if (shadowColor_.ARGB() != 0)
        record.SetColor('shdC', shadowColor_, 0);
}

// Letters add up, so "c" equals "hv"; unknown ones are skipped.
uint8_t grFont::JustificationFromString(const char* letters)
{
    uint8_t flags = 0;
    for (const char* p = letters ? letters : ""; *p; ++p) {
        switch (*p) {
        case 'l': flags |= kJustLeft; break;
        case 't': flags |= kJustTop; break;
        case 'r': flags |= kJustRight; break;
        case 'b': flags |= kJustBottom; break;
        case 'h': flags |= kJustHCenter; break;
        case 'v': flags |= kJustVCenter; break;
        case 'c': flags |= kJustHCenter | kJustVCenter; break;
        default: break;
        }
    }
    return flags;
}

void grFont::SetRequiredUTF8(const char* face, const char* style, long size)
{
    copy_name(face_, face);
    copy_name(style_, style);
    size_ = static_cast<int32_t>(size);
}

void grFont::SetShadow(const yColor& color, const yPoint& offset, float blur)
{
    shadowColor_ = color;
    shadowOffset_ = offset;
    shadowBlur_ = blur;
}

bool grFont::HasShadow() const
{
    // The colour does not count: a shadow colour with neither offset nor blur is no shadow.
    return shadowOffset_.x != 0 || shadowOffset_.y != 0 || shadowBlur_ != 0;
}

bool grFont::HasStyle(char letter) const
{
    // strchr finds the terminator for letter 0, hence the second test.
    return std::strchr(style_, letter) != nullptr && letter != 0;
}

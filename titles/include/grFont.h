// grFont: one resolved font (face, style letters, size in points) with glyph colour, justification
// and shadow, read from a title element, a GUI description or a plain font record. A plain value.
#pragma once
#include "yColor.h"
#include "yRect.h"

#include <cstdint>

class grFontManager;
class yRecord;

class grFont {
public:
    // Justification flags and their letters.
    enum : uint8_t {
        kJustLeft = 0x01,      // 'l'
        kJustTop = 0x02,       // 't'
        kJustRight = 0x04,     // 'r'
        kJustBottom = 0x08,    // 'b'
        kJustHCenter = 0x10,   // 'h'
        kJustVCenter = 0x20,   // 'v'; 'c' sets both centres
    };
    static constexpr int kNameBytes = 128;   // face and style hold at most 127 bytes

    // Every field zero (colours all-zero too), empty names.
    grFont();
    // SetFromGUIRecord.
    grFont(grFontManager& manager, const yRecord& record);

    // From a GUI description or title element: 'fnID' names an entry of the manager's tables, else the
    // record's own 'FFam', 'FSiz', 'FSty', 'colr', 'just'; then the shadow keys.
    void SetFromGUIRecord(grFontManager& manager, const yRecord& record);
    // From a plain font record: 'FSiz', 'FSty', 'FFam', 'just' (flag byte), 'shdB', 'shdC', 'shdO'.
    void SetFromRecord(const yRecord& record);
    // Writes 'FFam', 'FSty', 'FSiz', and 'just', 'shdB', 'shdO', 'shdC' when they are set.
    void GetAsRecord(yRecord& record) const;

    static uint8_t JustificationFromString(const char* letters);

    void SetRequiredUTF8(const char* face, const char* style, long size);
    void SetGlyphColor(const yColor& color) { glyph_ = color; }
    void SetJustification(uint8_t flags) { just_ = flags; }
    void SetShadow(const yColor& color, const yPoint& offset, float blur);
    bool HasShadow() const;

    const char* Face() const { return face_; }
    const char* Style() const { return style_; }
    int32_t Size() const { return size_; }
    const yColor& GlyphColor() const { return glyph_; }
    uint8_t Justification() const { return just_; }
    const yColor& ShadowColor() const { return shadowColor_; }
    const yPoint& ShadowOffset() const { return shadowOffset_; }
    float ShadowBlur() const { return shadowBlur_; }
    bool HasStyle(char letter) const;

private:
    void read_gui(grFontManager* manager, const yRecord& record, int depth);

    char face_[kNameBytes];
    char style_[kNameBytes];
    int32_t size_;
    yColor glyph_;
    uint8_t just_;
    yColor shadowColor_;
    yPoint shadowOffset_;
    float shadowBlur_;
};

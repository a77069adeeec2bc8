// One typed value with a 32-bit identifier: the unit every record is made of.
// A variable converts its value to any other type on request; its text forms are a file format
// ("%g"-style numbers, "r,g,b[,a]" colours, "l,t,r,b" rectangles, "x,y" points, "1"/"0" booleans).
// Not locked by itself: the owning record's table lock covers it. The one process-wide variable lock
// serialises only the caching of text forms, so readers under a shared table lock may ask for text.
#pragma once
#include <cstdint>

#include "yColor.h"
#include "yRect.h"

// Type codes: one ASCII character each, 0 = no value.
using yVariableType = uint8_t;
inline constexpr yVariableType yVarNone = 0;
inline constexpr yVariableType yVarBool = 'b';
inline constexpr yVariableType yVarInt8 = '8';
inline constexpr yVariableType yVarUInt8 = '*';
inline constexpr yVariableType yVarInt16 = '6';
inline constexpr yVariableType yVarUInt16 = '^';
inline constexpr yVariableType yVarInt32 = '2';
inline constexpr yVariableType yVarUInt32 = '@';
inline constexpr yVariableType yVarInt64 = '4';
inline constexpr yVariableType yVarUInt64 = '$';
inline constexpr yVariableType yVarFloat = 'f';
inline constexpr yVariableType yVarDouble = 'd';
inline constexpr yVariableType yVarText = 's';
inline constexpr yVariableType yVarRect = 'r';
inline constexpr yVariableType yVarPoint = 'p';
inline constexpr yVariableType yVarColor = 'c';
inline constexpr yVariableType yVarFloatPoint = 'P';

class yVariable {
public:
    yVariable() = default;
    yVariable(const yVariable& other);
    yVariable& operator=(const yVariable& other);
    // Takes other's value and text storage; other is left without a value.
    yVariable(yVariable&& other) noexcept;
    yVariable& operator=(yVariable&& other) noexcept;
    ~yVariable();

    uint32_t VariableID() const { return id_; }
    void SetVariableID(uint32_t id) { id_ = id; }
    yVariableType Type() const { return type_; }
    // Back to identifier 0 and no value.
    void Clear();

    // Each setter sets identifier, type and value and returns whether any of them changed
    // (floats by numeric equality, texts byte by byte).
    bool SetBool(uint32_t id, bool value);
    bool SetInt8(uint32_t id, int8_t value);
    bool SetUInt8(uint32_t id, uint8_t value);
    bool SetInt16(uint32_t id, int16_t value);
    bool SetUInt16(uint32_t id, uint16_t value);
    bool SetInt32(uint32_t id, int32_t value);
    bool SetUInt32(uint32_t id, uint32_t value);
    bool SetInt64(uint32_t id, int64_t value);
    bool SetUInt64(uint32_t id, uint64_t value);
    bool SetFloat(uint32_t id, float value);
    bool SetDouble(uint32_t id, double value);
    bool SetCString(uint32_t id, const char* text);
    // The first length bytes of text (all of it for length -1).
    bool SetText(uint32_t id, const char* text, unsigned long length);
    // Four printable characters, most significant byte first; else an empty text.
    bool Set4CCCC(uint32_t id, uint32_t code);
    bool SetRect(uint32_t id, const yRect& value);
    bool SetPoint(uint32_t id, const yPoint& value);
    bool SetColor(uint32_t id, const yColor& value);
    bool SetFloatPoint(uint32_t id, const yFloatPoint& value);
    // Chooses the type from the text's shape (integer, point, colour, rectangle, float, float point,
    // "#RRGGBB[AA]" colour, else text). Integers beyond 32 bits become int64 (or uint64 above the
    // int64 range); a number with a dot that a float cannot hold exactly becomes a double; a
    // colour with a channel outside 0..255 stays text.
    bool SetAuto(uint32_t id, const char* text);

    // Each getter gives the value converted to the asked type, or def when there is no conversion.
    bool AsBool(bool def = false) const;
    int8_t AsInt8(int8_t def = 0) const;
    uint8_t AsUInt8(uint8_t def = 0) const;
    int16_t AsInt16(int16_t def = 0) const;
    uint16_t AsUInt16(uint16_t def = 0) const;
    int32_t AsInt32(int32_t def = 0) const;
    uint32_t AsUInt32(uint32_t def = 0) const;
    int64_t AsInt64(int64_t def = 0) const;
    uint64_t AsUInt64(uint64_t def = 0) const;
    float AsFloat(float def = 0.0f) const;
    double AsDouble(double def = 0.0) const;
    uint32_t As4CCCC(uint32_t def = 0) const;
    yRect AsRect(const yRect& def = yRect()) const;
    yPoint AsPoint(const yPoint& def = yPoint()) const;
    yColor AsColor(const yColor& def = yColor()) const;
    yFloatPoint AsFloatPoint(const yFloatPoint& def = yFloatPoint()) const;
    // The text form. With a buffer it is written there and the buffer returned; without one it is
    // cached in the variable and stays valid until the variable changes. def when there is no value.
    const char* AsCString(const char* def = nullptr, char (*buffer)[64] = nullptr) const;

    // Converts the value in place; an unknown code clears the variable (identifier 0, no value).
    void Convert(yVariableType type);
    // Same identifier, type and value (floats by numeric equality, texts byte by byte).
    bool SameAs(const yVariable& other) const;
    // Orders by this variable's type: the other is converted to it. 0 equal, negative when this first.
    int32_t Compare(const yVariable& other) const;

    // Create and delete the process-wide variable lock (the foundation's boot runs them).
    static void Startup();
    static void Shutdown();

private:
    // raw comes first: Value{} and "= {}" initialise the first member only, and the comparisons
    // read all 16 bytes, so every one of them must start at zero.
    union Value {
        uint8_t raw[16];
        bool b;
        int8_t i8;
        uint8_t u8;
        int16_t i16;
        uint16_t u16;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        float f;
        double d;
        yRect r;
        yPoint p;
        yColor c;
        yFloatPoint fp;
    };
    static_assert(sizeof(Value) == 16);

    const char* stored_text() const { return inplace_[0] ? inplace_ : heap_; }
    void drop_text() const;
    void store_text(const char* text, unsigned long length);
    bool begin_set(uint32_t id, yVariableType type, bool same_value);
    bool is_integer() const;
    int64_t integer_bits() const;
    bool format(char (&out)[64]) const;
    bool parse_text_int(int64_t* out) const;

    uint32_t id_ = 0;
    yVariableType type_ = yVarNone;
    // Set when the text form of a non-text value was cached on the heap.
    mutable uint8_t cached_ = 0;
    // Texts of up to 10 bytes live in place (a non-zero first byte says so); longer ones on the heap.
    mutable char inplace_[11] = {};
    mutable char* heap_ = nullptr;
    Value value_ = {};
};

/*
 * Holds one identified value of a chosen type and converts it to the other types on request.
 * Setters record the id and type, fill the value and report whether anything changed; getters
 * convert from the stored type and fall back to a default. Text of up to 10 characters sits in
 * inplace_ and longer text in heap_. For non-text types the same storage caches the text form made
 * by AsCString, so each change of value must drop it. SetAuto picks a type by reading a text, and
 * Compare and Convert are built on the getters.
 */
#include "yVariable.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <atomic>
#include <string>
#include <utility>

#include "yCritical.h"
#include "yNumberText.h"
#include "yString.h"

namespace {

// Guards only the caching of text forms (readers under a shared table lock may race on it).
// Made by Startup, or on first use when the boot has not run (tests, tools).
std::atomic<yCritical*> g_text_cache_lock{nullptr};

yCritical* text_cache_lock() {
    yCritical* lock = g_text_cache_lock.load(std::memory_order_acquire);
    if (lock)
        return lock;
    yCritical* made = yCritical::Factory(1);
    // Several threads may get here together, and one exchange wins. A loser deletes its own lock
    // and returns the winner's, which the failed exchange has loaded into lock.
    if (g_text_cache_lock.compare_exchange_strong(lock, made, std::memory_order_acq_rel))
        return made;
    delete made;
    return lock;
}

uint32_t pack_rgba(const yColor& c) { return c.RGBA(); }

bool fits_int32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A signed 32-bit result that keeps the sign of a wider difference.
int32_t clamp_diff(int64_t d) {
    if (d > INT32_MAX)
        return INT32_MAX;
    if (d < INT32_MIN)
        return INT32_MIN;
    return int32_t(d);
}

int32_t clamp_diff_double(double d) {
    // NaN would fail both range tests and then be cast, which is undefined, so it counts as no
    // difference.
    if (std::isnan(d))
        return 0;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return int32_t(d);
}

// The smaller value is always subtracted from the larger, so the unsigned difference cannot wrap.
// 3 against 10 gives -7, and distances above INT32_MAX become INT32_MIN or INT32_MAX.
int32_t sign_of_ordering(uint64_t a, uint64_t b) {
    if (a == b)
        return 0;
    return a < b ? (b - a > uint64_t(INT32_MAX) ? INT32_MIN : -int32_t(b - a))
                 : (a - b > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(a - b));
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

void yVariable::Startup() { text_cache_lock(); }

// Only when no other thread can still ask for text forms.
void yVariable::Shutdown() { delete g_text_cache_lock.exchange(nullptr); }

yVariable::yVariable(const yVariable& other) { *this = other; }

yVariable& yVariable::operator=(const yVariable& other) {
    if (this == &other)
        return *this;
    // Text goes through SetText so that this object gets its own storage. For other types only the
    // value is copied, not a cached text form, which AsCString rebuilds when asked.
    if (other.type_ == yVarText) {
        const char* t = other.stored_text();
        SetText(other.id_, t ? t : "", t ? std::strlen(t) : 0);
        return *this;
    }
    drop_text();
    id_ = other.id_;
    type_ = other.type_;
    value_ = other.value_;
    return *this;
}

yVariable::yVariable(yVariable&& other) noexcept { *this = std::move(other); }

yVariable& yVariable::operator=(yVariable&& other) noexcept {
    if (this == &other)
        return *this;
    // The old heap text is freed before the source's pointer is taken over. Clearing other.heap_
    // below is what stops both objects from freeing the same block.
    std::free(heap_);
    id_ = other.id_;
    type_ = other.type_;
    cached_ = other.cached_;
    std::memcpy(inplace_, other.inplace_, sizeof inplace_);
    heap_ = other.heap_;
    value_ = other.value_;
    other.heap_ = nullptr;
    other.inplace_[0] = 0;
    other.cached_ = 0;
    other.id_ = 0;
    other.type_ = yVarNone;
    return *this;
}

yVariable::~yVariable() { drop_text(); }

void yVariable::Clear() {
    drop_text();
    id_ = 0;
    type_ = yVarNone;
    value_ = Value{};
}

// Const because it touches only text storage. For a text variable this discards the value itself,
// for other types just the cached form.
void yVariable::drop_text() const {
    if (heap_) {
        std::free(heap_);
        heap_ = nullptr;
    }
    inplace_[0] = 0;
    cached_ = 0;
}

void yVariable::store_text(const char* text, unsigned long length) {
    if (length == 0) {
        drop_text();
        return;
    }
    // 10 characters and the terminator take 11 bytes of inplace_. AsCString uses the same limit
    // for cached forms.
    if (length <= 10) {
        std::memmove(inplace_, text, length);
        inplace_[length] = 0;
        std::free(heap_);
        heap_ = nullptr;
        return;
    }
    inplace_[0] = 0;
    // No capacity is kept, so the current string length is the only proof of room. A 20-character
    // text replaced by 15 reuses the block, but going on to 18 allocates anew.
    if (heap_ && std::strlen(heap_) > length) {
        std::memmove(heap_, text, length);
    } else {
        char* block = static_cast<char*>(std::malloc(length + 1));
        std::memcpy(block, text, length);
        std::free(heap_);
        heap_ = block;
    }
    heap_[length] = 0;
}

// Common start of the non-text setters: drops the text (value or cache) and says whether
// identifier, type or value differ.
bool yVariable::begin_set(uint32_t id, yVariableType type, bool same_value) {
    // Compared before anything is overwritten, since the old id and type are lost below.
    bool changed = id_ != id || type_ != type || !same_value;
    drop_text();
    id_ = id;
    if (type_ != type) {
        type_ = type;
        // Clearing on a type change keeps the bytes a smaller type leaves unused at zero, which
        // SameAs relies on when it compares raw bytes.
        value_ = Value{};
    }
    return changed;
}

// Each setter compares with the old member before begin_set can clear it, and only if the type
// already matches, so a member of another type is never read. A NaN is unequal to itself, so
// storing one always reports a change.
#define Y_SETTER(Name, T, member, code)                                   \
    bool yVariable::Name(uint32_t id, T v) {                              \
        bool changed = begin_set(id, code, type_ == code && value_.member == v); \
        value_.member = v;                                                \
        return changed;                                                   \
    }

Y_SETTER(SetBool, bool, b, yVarBool)
Y_SETTER(SetInt8, int8_t, i8, yVarInt8)
Y_SETTER(SetUInt8, uint8_t, u8, yVarUInt8)
Y_SETTER(SetInt16, int16_t, i16, yVarInt16)
Y_SETTER(SetUInt16, uint16_t, u16, yVarUInt16)
Y_SETTER(SetInt32, int32_t, i32, yVarInt32)
Y_SETTER(SetUInt32, uint32_t, u32, yVarUInt32)
Y_SETTER(SetInt64, int64_t, i64, yVarInt64)
Y_SETTER(SetUInt64, uint64_t, u64, yVarUInt64)
Y_SETTER(SetFloat, float, f, yVarFloat)
Y_SETTER(SetDouble, double, d, yVarDouble)
Y_SETTER(SetRect, const yRect&, r, yVarRect)
Y_SETTER(SetPoint, const yPoint&, p, yVarPoint)
Y_SETTER(SetColor, const yColor&, c, yVarColor)
Y_SETTER(SetFloatPoint, const yFloatPoint&, fp, yVarFloatPoint)
#undef Y_SETTER

bool yVariable::SetCString(uint32_t id, const char* text) {
    // The length of -1 tells SetText to measure the text itself.
    return SetText(id, text, (unsigned long)-1);
}

// Returns true if the id, the type or the text changed. Null is stored as empty text, and a given
// length is an upper bound, since the text also ends at its first zero byte.
bool yVariable::SetText(uint32_t id, const char* text, unsigned long length) {
    if (!text)
        text = "";
    if (length == (unsigned long)-1)
        length = std::strlen(text);
    else
        length = strnlen(text, length);
    bool changed = id_ != id;
    id_ = id;
    // The text may lie inside this variable's own storage: then it is copied first.
    const char* own = stored_text();
    bool inside = (text >= inplace_ && text < inplace_ + sizeof inplace_) ||
                  (heap_ && text >= heap_ && text <= heap_ + std::strlen(heap_));
    std::string copy;
    if (inside) {
        // Without this copy, drop_text or store_text could free or overwrite the characters while
        // they are still needed.
        copy.assign(text, length);
        text = copy.data();
    }
    if (type_ == yVarText) {
        size_t now_len = own ? std::strlen(own) : 0;
        // Equal text leaves the storage alone, so pointers handed out earlier by AsCString stay
        // valid, and only a changed id is reported.
        if (now_len == length && (length == 0 || std::memcmp(own, text, length) == 0))
            return changed;
        store_text(text, length);
        return true;
    }
    // Removes a cached form of the former value along with the cached_ flag, which store_text does
    // not reset for non-empty text.
    drop_text();
    type_ = yVarText;
    value_ = Value{};
    store_text(text, length);
    return true;
}

// The code is stored as four characters of text. If yString::Set4CCCC reports failure, the
// variable becomes empty text.
bool yVariable::Set4CCCC(uint32_t id, uint32_t code) {
    char text[5];
    bool printable = yString::Set4CCCC(text, code) == 0;
    return SetText(id, printable ? text : "", printable ? 4 : 0);
}

// Chooses the type from the shape of the text: "5" is Int32, "0.5" Float, "10,20" a point,
// "255,128,0" a colour and "1,2,3,4" a rectangle. Whatever fits no shape exactly is stored
// unchanged as text, including null, which is taken as empty.
bool yVariable::SetAuto(uint32_t id, const char* text) {
    if (!text)
        text = "";
    const char* p = text[0] == '#' ? text + 1 : text;
    bool numeric = true, at_start = true;
    int commas = 0, dots = 0;
    // A quick filter that counts separators and stops at the first foreign character, so "1e5" and
    // "+5" remain text. A '-' is accepted only before the digits of a component; the parsers below
    // do the strict checking.
    for (const char* q = p; *q && numeric; ++q) {
        char c = *q;
        if (c >= '0' && c <= '9')
            at_start = false;
        else if (c == ',') {
            ++commas;
            at_start = true;
        } else if (c == '-') {
            if (!at_start)
                numeric = false;
            at_start = false;
        } else if (c == '.')
            ++dots;
        else
            numeric = false;
    }

    if (p != text) {
        // "#RRGGBB" or "#RRGGBBAA"; any other text after '#' stays text.
        size_t n = std::strlen(p);
        bool hex = (n == 6 || n == 8);
        for (size_t i = 0; hex && i < n; ++i)
            hex = is_hex(p[i]);
        if (hex && commas == 0 && dots == 0) {
            // At most eight hex digits reach this point, so the value fits 32 bits. "#FF8000"
            // gives 255, 128, 0 with alpha 255, while eight digits are passed on as one packed
            // value.
            uint32_t v = uint32_t(std::strtoul(p, nullptr, 16));
            yColor c = n == 6 ? yColor(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255) : yColor(v);
            return SetColor(id, c);
        }
        return SetCString(id, text);
    }
    if (!numeric || !*p)
        return SetCString(id, text);

    // Every component must be a whole number (digits with an optional leading '-') that fits 64 bits.
    auto whole_numbers = [&](int64_t* out, int count) -> bool {
        const char* q = p;
        for (int i = 0; i < count; ++i) {
            const char* e = std::strchr(q, ',');
            if (!e)
                e = q + std::strlen(q);
            // A comma must follow each component except the last, so a list with too few or too
            // many numbers is refused.
            if ((i < count - 1) != (*e == ','))
                return false;
            // from_chars skips no blanks and must stop exactly at the component's end. An empty
            // component, as in "1,,2", therefore fails.
            auto r = std::from_chars(q, e, out[i]);
            if (r.ec != std::errc() || r.ptr != e)
                return false;
            q = *e ? e + 1 : e;
        }
        return true;
    };

    if (dots == 0) {
        int64_t v[4];
        if (commas == 0) {
            // The narrowest fit wins: "2147483647" becomes Int32, and "2147483648" becomes Int64.
            if (whole_numbers(v, 1)) {
                if (fits_int32(v[0]))
                    return SetInt32(id, int32_t(v[0]));
                return SetInt64(id, v[0]);
            }
            // Above the int64 range: unsigned 64-bit when it fits, else text.
            uint64_t u;
            const char* e = p + std::strlen(p);
            auto r = std::from_chars(p, e, u);
            // "18446744073709551615" still fits here and one more does not. A negative number
            // below the int64 range also ends as text, because from_chars takes no '-' for an
            // unsigned type.
            if (r.ec == std::errc() && r.ptr == e)
                return SetUInt64(id, u);
            return SetCString(id, text);
        }
        if (commas > 3 || !whole_numbers(v, commas + 1))
            return SetCString(id, text);
        // Points and rectangles hold 32-bit coordinates, so one component out of range turns the
        // whole list back into text.
        for (int i = 0; i <= commas; ++i)
            if (!fits_int32(v[i]))
                return SetCString(id, text);
        if (commas == 1)
            return SetPoint(id, yPoint(v[0], v[1]));
        if (commas == 3)
            return SetRect(id, yRect(v[0], v[1], v[2], v[3]));
        // Three numbers make a colour only if each is a byte: "1,2,300" stays text.
        for (int i = 0; i < 3; ++i)
            if (v[i] < 0 || v[i] > 255)
                return SetCString(id, text);
        return SetColor(id, yColor(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), 255));
    }

    if (commas == 0 && dots == 1) {
        double d;
        float f;
        // The common shape reads without the C library's scan; anything unusual takes the scan.
        const char* stop = p + std::strlen(p);
        auto rd = std::from_chars(p, stop, d);
        if (rd.ec == std::errc() && rd.ptr == stop && std::isfinite(d)) {
            auto rf = std::from_chars(p, stop, f);
            // Float is chosen only when it loses nothing against the double. "0.5" is exact in
            // both and becomes Float; "0.1" differs and becomes Double.
            if (rf.ec == std::errc() && rf.ptr == stop)
                return double(f) == d ? SetFloat(id, f) : SetDouble(id, d);
        }
        const char* end = ynum::ScanDouble(p, &d);
        if (!end || *end || !std::isfinite(d))
            return SetCString(id, text);
        ynum::ScanFloat(p, &f);
        if (double(f) == d)
            return SetFloat(id, f);
        return SetDouble(id, d);
    }
    // One fractional component is enough, so "1.5,2" is a float point, while "1,2" was already
    // taken as an integer point above.
    if (commas == 1 && (dots == 1 || dots == 2)) {
        float f[2];
        const char* comma = std::strchr(p, ',');
        const char* end0 = ynum::ScanFloat(p, &f[0]);
        // The first scan must stop right at the comma; otherwise the second is skipped and the
        // input stays text.
        const char* end1 = end0 == comma ? ynum::ScanFloat(comma + 1, &f[1]) : nullptr;
        if (!end1 || *end1 || !std::isfinite(f[0]) || !std::isfinite(f[1]))
            return SetCString(id, text);
        return SetFloatPoint(id, yFloatPoint(f[0], f[1]));
    }
    return SetCString(id, text);
}

bool yVariable::is_integer() const {
    // Bool is left out, so the getters that accept it test for it separately.
    switch (type_) {
    case yVarInt8: case yVarUInt8: case yVarInt16: case yVarUInt16:
    case yVarInt32: case yVarUInt32: case yVarInt64: case yVarUInt64:
        return true;
    default:
        return false;
    }
}

// The integer value, sign- or zero-extended by its own type, as 64-bit two's complement bits.
int64_t yVariable::integer_bits() const {
    switch (type_) {
    case yVarInt8: return value_.i8;
    case yVarUInt8: return value_.u8;
    case yVarInt16: return value_.i16;
    case yVarUInt16: return value_.u16;
    case yVarInt32: return value_.i32;
    case yVarUInt32: return value_.u32;
    case yVarInt64: return value_.i64;
    // Values from 2^63 up turn negative here but keep their bits, so a cast back to uint64_t
    // restores them.
    case yVarUInt64: return int64_t(value_.u64);
    case yVarBool: return value_.b ? 1 : 0;
    default: return 0;
    }
}

bool yVariable::parse_text_int(int64_t* out) const {
    const char* t = stored_text();
    if (!t || !*t)
        return false;
    // Negative texts read signed; others unsigned, so "%lu"-style values above the signed range keep their bits.
    const char* q = t;
    while (*q == ' ' || *q == '\t')
        ++q;
    // Only the null result is tested, not where the scan stopped, so this check does not itself
    // refuse trailing characters.
    if (*q == '-')
        return ynum::ScanInt64(t, out) != nullptr;
    uint64_t u;
    if (!ynum::ScanUInt64(t, &u))
        return false;
    *out = int64_t(u);
    return true;
}

bool yVariable::AsBool(bool def) const {
    if (is_integer() || type_ == yVarBool)
        return integer_bits() != 0;
    if (type_ == yVarFloat)
        return value_.f != 0.0f;
    if (type_ == yVarDouble)
        return value_.d != 0.0;
    if (type_ == yVarText) {
        const char* t = stored_text();
        if (!t || !*t)
            return def;
        // Only the first letter counts, in either case, so "no" and "false" are false while "yes"
        // and "true" are true.
        switch (t[0]) {
        case 'F': case 'f': case 'N': case 'n': return false;
        case 'T': case 't': case 'Y': case 'y': return true;
        }
        int64_t v;
        // Just the low 16 bits of the number decide: "65537" is true, but "65536" is false.
        return parse_text_int(&v) ? int16_t(v) != 0 : def;
    }
    return def;
}

// Integer getters share one path: integer bits, truncated floats, scanned texts, packed colours.
#define Y_INT_GETTER(Name, T, colour_ok)                                  \
    T yVariable::Name(T def) const {                                      \
        if (is_integer() || type_ == yVarBool)                            \
            return T(integer_bits());                                     \
        if (type_ == yVarFloat)                                           \
            return T(ynum::TruncBits(value_.f));                          \
        if (type_ == yVarDouble)                                          \
            return T(ynum::TruncBits(value_.d));                          \
        if (type_ == yVarText) {                                          \
            int64_t v;                                                    \
            return parse_text_int(&v) ? T(v) : def;                       \
        }                                                                 \
        if (colour_ok && type_ == yVarColor)                              \
            return T(pack_rgba(value_.c));                                \
        return def;                                                       \
    }

// Narrowing keeps the low bits and does not clamp: an Int32 of 300 reads as 44 through AsUInt8,
// and 200 reads as -56 through AsInt8. The last argument lets a colour through only where its 32
// packed bits fit.
Y_INT_GETTER(AsInt8, int8_t, false)
Y_INT_GETTER(AsUInt8, uint8_t, false)
Y_INT_GETTER(AsInt16, int16_t, false)
Y_INT_GETTER(AsUInt16, uint16_t, false)
Y_INT_GETTER(AsInt32, int32_t, true)
Y_INT_GETTER(AsUInt32, uint32_t, true)
Y_INT_GETTER(AsInt64, int64_t, true)
Y_INT_GETTER(AsUInt64, uint64_t, true)
#undef Y_INT_GETTER

float yVariable::AsFloat(float def) const {
    if (type_ == yVarFloat)
        return value_.f;
    if (type_ == yVarDouble)
        return float(value_.d);
    // Must come before the general integer case, where integer_bits would make values from 2^63 up
    // negative.
    if (type_ == yVarUInt64)
        return float(value_.u64);
    if (is_integer() || type_ == yVarBool)
        return float(integer_bits());
    if (type_ == yVarText) {
        float f;
        return ynum::ScanFloat(stored_text(), &f) ? f : def;
    }
    return def;
}

double yVariable::AsDouble(double def) const {
    if (type_ == yVarFloat)
        return value_.f;
    if (type_ == yVarDouble)
        return value_.d;
    if (type_ == yVarUInt64)
        return double(value_.u64);
    if (is_integer() || type_ == yVarBool)
        return double(integer_bits());
    if (type_ == yVarText) {
        double d;
        return ynum::ScanDouble(stored_text(), &d) ? d : def;
    }
    // A double holds all 32 packed bits exactly. AsFloat has no such case and returns its default
    // for a colour.
    if (type_ == yVarColor)
        return double(pack_rgba(value_.c));
    return def;
}

uint32_t yVariable::As4CCCC(uint32_t def) const {
    // The local buffer keeps this call away from the text cache and its lock. A number is read
    // through its decimal digits, not taken as a packed code, and a type without a text form gives
    // def.
    char buf[64];
    const char* t = AsCString(nullptr, &buf);
    if (!t)
        return def;
    uint32_t code = 0;
    yString::Get4CCCC(&code, t);
    return code;
}

yRect yVariable::AsRect(const yRect& def) const {
    if (type_ == yVarRect)
        return value_.r;
    if (type_ == yVarColor)
        return yRect(value_.c.red, value_.c.green, value_.c.blue, value_.c.alpha);
    if (type_ == yVarText) {
        int64_t v[4];
        // The text must yield all four numbers; with fewer, def is returned rather than a partly
        // filled rectangle.
        if (ynum::ScanInt64List(stored_text(), v, 4) == 4)
            return yRect(v[0], v[1], v[2], v[3]);
    }
    return def;
}

yPoint yVariable::AsPoint(const yPoint& def) const {
    if (type_ == yVarPoint)
        return value_.p;
    // Coordinates are truncated toward zero, so 1.9 becomes 1 and -1.9 becomes -1.
    if (type_ == yVarFloatPoint)
        return yPoint(long(ynum::TruncBits(value_.fp.x)), long(ynum::TruncBits(value_.fp.y)));
    if (type_ == yVarText) {
        int64_t v[2];
        if (ynum::ScanInt64List(stored_text(), v, 2) == 2)
            return yPoint(v[0], v[1]);
    }
    return def;
}

yFloatPoint yVariable::AsFloatPoint(const yFloatPoint& def) const {
    if (type_ == yVarFloatPoint)
        return value_.fp;
    if (type_ == yVarPoint)
        return yFloatPoint(float(value_.p.x), float(value_.p.y));
    if (type_ == yVarText) {
        float v[2];
        if (ynum::ScanFloatList(stored_text(), v, 2) == 2)
            return yFloatPoint(v[0], v[1]);
    }
    return def;
}

yColor yVariable::AsColor(const yColor& def) const {
    switch (type_) {
    case yVarColor:
        return value_.c;
    // Integers are taken as packed colours, using the low 32 bits of the wider types. Bool, Float
    // and the 8-bit and 16-bit integers fall through to def.
    case yVarInt32: case yVarUInt32: case yVarInt64: case yVarUInt64:
        return yColor(uint32_t(integer_bits()));
    case yVarDouble:
        return yColor(uint32_t(ynum::TruncBits(value_.d)));
    case yVarRect:
        // Red, green, blue and alpha come from left, top, right and bottom, each cut to its low 8
        // bits, so 256 becomes 0.
        return yColor(uint8_t(value_.r.left), uint8_t(value_.r.top), uint8_t(value_.r.right),
                      uint8_t(value_.r.bottom));
    case yVarText: {
        int64_t v[4];
        int n = ynum::ScanInt64List(stored_text(), v, 4);
        if (n == 4)
            return yColor(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3]));
        // Three numbers mean an opaque colour, matching format, which leaves out an alpha of 255.
        if (n == 3)
            return yColor(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), 255);
        return def;
    }
    default:
        return def;
    }
}

// The text form of a non-text value; false when the type has none.
bool yVariable::format(char (&out)[64]) const {
    switch (type_) {
    case yVarBool: std::snprintf(out, 64, "%s", value_.b ? "1" : "0"); break;
    case yVarInt8: std::snprintf(out, 64, "%d", int(value_.i8)); break;
    case yVarInt16: std::snprintf(out, 64, "%d", int(value_.i16)); break;
    case yVarUInt8: std::snprintf(out, 64, "%u", unsigned(value_.u8)); break;
    case yVarUInt16: std::snprintf(out, 64, "%u", unsigned(value_.u16)); break;
    case yVarInt32: std::snprintf(out, 64, "%" PRId32, value_.i32); break;
    case yVarUInt32: std::snprintf(out, 64, "%" PRIu32, value_.u32); break;
    case yVarInt64: std::snprintf(out, 64, "%" PRId64, value_.i64); break;
    case yVarUInt64: std::snprintf(out, 64, "%" PRIu64, value_.u64); break;
    case yVarFloat: ynum::FormatFloat(out, value_.f); break;
    case yVarDouble: ynum::FormatDouble(out, value_.d); break;
    case yVarPoint: std::snprintf(out, 64, "%" PRId32 ",%" PRId32, value_.p.x, value_.p.y); break;
    case yVarRect:
        // The longest result is four numbers of 11 characters and three commas, 47 in all, which
        // fits the 64 bytes with its terminator.
        std::snprintf(out, 64, "%" PRId32 ",%" PRId32 ",%" PRId32 ",%" PRId32, value_.r.left, value_.r.top,
                      value_.r.right, value_.r.bottom);
        break;
    case yVarColor:
        // Three numbers let SetAuto read an opaque colour back as a colour. With alpha the text
        // has four, which SetAuto takes for a rectangle, though AsColor still accepts it.
        if (value_.c.alpha == 255)
            std::snprintf(out, 64, "%u,%u,%u", value_.c.red, value_.c.green, value_.c.blue);
        else
            std::snprintf(out, 64, "%u,%u,%u,%u", value_.c.red, value_.c.green, value_.c.blue, value_.c.alpha);
        break;
    case yVarFloatPoint: {
        int n = ynum::FormatFloat(out, value_.fp.x);
        out[n++] = ',';
        ynum::FormatFloat(out + n, value_.fp.y);
        break;
    }
    default:
        return false;
    }
    return true;
}

// A text variable returns its own storage. Other types write into the caller's buffer if there is
// one, and otherwise into the cache inside this object, where the pointer lasts until the value is
// next set, moved or cleared. def is returned only for a type without a text form.
const char* yVariable::AsCString(const char* def, char (*buffer)[64]) const {
    if (type_ == yVarText) {
        const char* t = stored_text();
        return t ? t : "";
    }
    // With a buffer nothing in the object changes, so neither the lock nor the cache is needed.
    if (buffer)
        return format(*buffer) ? *buffer : def;
    // Checking and filling the cache happen under one lock, so two readers cannot both allocate
    // heap_ and lose a block.
    yAutoCritical lock(text_cache_lock());
    if (const char* cached = stored_text())
        return cached;
    char local[64];
    if (!format(local))
        return def;
    size_t n = std::strlen(local);
    // Below 11 characters the form fits inplace_ with its terminator, for example "2147483647"
    // with 10; "-2147483648" has 11 and goes to the heap.
    if (n < 11) {
        std::memcpy(inplace_, local, n + 1);
        return inplace_;
    }
    if (!cached_) {
        heap_ = static_cast<char*>(std::malloc(n + 1));
        std::memcpy(heap_, local, n + 1);
        cached_ = 1;
    }
    return heap_;
}

void yVariable::Convert(yVariableType type) {
    // The setters wipe the old value and text, so the conversion reads from a copy. Where no
    // conversion exists, the getter's own default is stored.
    yVariable from(*this);
    uint32_t id = id_;
    switch (type) {
    case yVarBool: SetBool(id, from.AsBool()); break;
    case yVarInt8: SetInt8(id, from.AsInt8()); break;
    case yVarUInt8: SetUInt8(id, from.AsUInt8()); break;
    case yVarInt16: SetInt16(id, from.AsInt16()); break;
    case yVarUInt16: SetUInt16(id, from.AsUInt16()); break;
    case yVarInt32: SetInt32(id, from.AsInt32()); break;
    case yVarUInt32: SetUInt32(id, from.AsUInt32()); break;
    case yVarInt64: SetInt64(id, from.AsInt64()); break;
    case yVarUInt64: SetUInt64(id, from.AsUInt64()); break;
    case yVarFloat: SetFloat(id, from.AsFloat()); break;
    case yVarDouble: SetDouble(id, from.AsDouble()); break;
    case yVarRect: SetRect(id, from.AsRect()); break;
    case yVarPoint: SetPoint(id, from.AsPoint()); break;
    case yVarColor: SetColor(id, from.AsColor()); break;
    case yVarFloatPoint: SetFloatPoint(id, from.AsFloatPoint()); break;
    case yVarText: {
        char buf[64];
        const char* t = from.AsCString(nullptr, &buf);
        SetCString(id, t ? t : "");
        break;
    }
    default:
        // Any other type, yVarNone among them, empties the variable and also resets its id to 0.
        Clear();
        break;
    }
}

// Strict equality with no conversion: the same number held as Int32 and as Int64 is not the same.
bool yVariable::SameAs(const yVariable& o) const {
    if (id_ != o.id_ || type_ != o.type_)
        return false;
    switch (type_) {
    // Floating values are compared as numbers because 0.0 and -0.0 are equal but differ in their
    // bytes. A NaN is never the same, even as itself.
    case yVarFloat: return value_.f == o.value_.f;
    case yVarDouble: return value_.d == o.value_.d;
    case yVarFloatPoint: return value_.fp == o.value_.fp;
    case yVarText: {
        const char* a = stored_text();
        const char* b = o.stored_text();
        return std::strcmp(a ? a : "", b ? b : "") == 0;
    }
    default:
        // Bytes a type does not use stay zero (a type change clears the value).
        return std::memcmp(value_.raw, o.value_.raw, sizeof(value_.raw)) == 0;
    }
}

// The other value is first converted to this one's type, so the order of the operands matters. A
// UInt8 of 44 against an Int32 of 300 gives 0, since 300 narrows to 44, while the reverse gives
// 256. Negative means that this value sorts first.
int32_t yVariable::Compare(const yVariable& o) const {
    switch (type_) {
    case yVarNone:
        return o.type_ == yVarNone ? 0 : 1;
    case yVarBool:
        return int32_t(value_.b ? 1 : 0) - int32_t(o.AsBool() ? 1 : 0);
    // Both operands have at most 16 bits, so the plain difference cannot overflow 32 bits here or
    // in the next three cases.
    case yVarInt8: return int32_t(value_.i8) - int32_t(o.AsInt8());
    case yVarUInt8: return int32_t(value_.u8) - int32_t(o.AsUInt8());
    case yVarInt16: return int32_t(value_.i16) - int32_t(o.AsInt16());
    case yVarUInt16: return int32_t(value_.u16) - int32_t(o.AsUInt16());
    // Wider integers: the difference when it fits, else a result of the right sign.
    case yVarInt32: return clamp_diff(int64_t(value_.i32) - int64_t(o.AsInt32()));
    case yVarUInt32: return clamp_diff(int64_t(value_.u32) - int64_t(o.AsUInt32()));
    case yVarInt64: {
        int64_t b = o.AsInt64();
        // Flipping the top bit maps signed order onto unsigned order. -1 becomes
        // 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000, so -1 against 0 gives -1.
        return sign_of_ordering(uint64_t(value_.i64) ^ (uint64_t(1) << 63), uint64_t(b) ^ (uint64_t(1) << 63));
    }
    case yVarUInt64:
        return sign_of_ordering(value_.u64, o.AsUInt64());
    // Floating values: the difference truncated toward zero (less than 1 apart compare equal).
    case yVarFloat: return clamp_diff_double(double(value_.f) - double(o.AsFloat()));
    // A NaN on either side gives 0 through clamp_diff_double and so compares as equal, although
    // SameAs says otherwise.
    case yVarDouble: return clamp_diff_double(value_.d - o.AsDouble());
    case yVarPoint: {
        yPoint b = o.AsPoint();
        // x decides first, and y matters only when the x values are equal.
        if (int32_t d = clamp_diff(int64_t(value_.p.x) - b.x))
            return d;
        return clamp_diff(int64_t(value_.p.y) - b.y);
    }
    case yVarRect: {
        yRect b = o.AsRect();
        // The sides are weighed in the order left, right, top, bottom, which differs from the
        // order in the text form. Changing it would change how rectangles sort.
        if (int32_t d = clamp_diff(int64_t(value_.r.left) - b.left))
            return d;
        if (int32_t d = clamp_diff(int64_t(value_.r.right) - b.right))
            return d;
        if (int32_t d = clamp_diff(int64_t(value_.r.top) - b.top))
            return d;
        return clamp_diff(int64_t(value_.r.bottom) - b.bottom);
    }
    case yVarColor: {
        yColor b = o.AsColor();
        // The channels are bytes, so these differences stay between -255 and 255 and need no
        // clamping.
        if (int32_t d = int32_t(value_.c.red) - b.red)
            return d;
        if (int32_t d = int32_t(value_.c.green) - b.green)
            return d;
        if (int32_t d = int32_t(value_.c.blue) - b.blue)
            return d;
        return int32_t(value_.c.alpha) - b.alpha;
    }
    case yVarFloatPoint: {
        yFloatPoint b = o.AsFloatPoint();
        // Only the sign is returned, so unlike single floats, coordinates less than 1 apart still
        // differ: 1.2 against 1.7 gives -1.
        if (value_.fp.x != b.x)
            return value_.fp.x > b.x ? 1 : -1;
        if (value_.fp.y != b.y)
            return value_.fp.y > b.y ? 1 : -1;
        return 0;
    }
    case yVarText: {
        char buf[64];
        const char* b = o.AsCString(nullptr, &buf);
        // A value without a text form sorts before any text, even an empty one.
        if (!b)
            return 1;
        const char* a = stored_text();
        // Numbers are compared by their digits here: text "10" against an Int32 of 9 gives -1,
        // because '1' sorts before '9'.
        int c = std::strcmp(a ? a : "", b);
        // strcmp promises only a sign, so the result is reduced to -1, 0 or 1.
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    default:
        return 0;
    }
}

#include "wmAsf.h"

#include <cstring>

#define WM_EXPORT WMRT_API

const uint8_t kAsfHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfFilePropertiesObject[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                        0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kAsfDataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfSimpleIndexObject[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                                     0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
const uint8_t kAsfIndexObject[16] = {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11,
                                               0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE};

namespace {

constexpr size_t kObjectHeader = 24;  // GUID + 64-bit size
constexpr size_t kMaxObjects = 4096;

uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Objects laid end to end from begin to end.
bool walk(const wmAsfReader& read, uint64_t begin, uint64_t end, std::vector<wmAsfObject>& out) {
    uint64_t at = begin;
    while (at < end) {
        if (end - at < kObjectHeader || out.size() >= kMaxObjects) return false;
        uint8_t head[kObjectHeader];
        if (!read(at, head, sizeof head)) return false;
        wmAsfObject object;
        std::memcpy(object.guid, head, 16);
        object.offset = at;
        object.size = le64(head + 16);
        if (object.size < kObjectHeader || object.size > end - at) return false;
        out.push_back(object);
        at += object.size;
    }
    return true;
}

}  // namespace

WM_EXPORT bool wmAsfWalk(const wmAsfReader& read, uint64_t file_size, std::vector<wmAsfObject>& top,
                         std::vector<wmAsfObject>* header_children) {
    top.clear();
    if (!walk(read, 0, file_size, top) || top.empty() || std::memcmp(top[0].guid, kAsfHeaderObject, 16) != 0)
        return false;
    if (header_children) {
        header_children->clear();
        // The header object carries a 32-bit count and two reserved bytes before its children.
        const wmAsfObject& header = top[0];
        if (header.size < kObjectHeader + 6) return false;
        return walk(read, header.offset + kObjectHeader + 6, header.offset + header.size, *header_children);
    }
    return true;
}

WM_EXPORT const wmAsfObject* wmAsfFind(const std::vector<wmAsfObject>& objects, const uint8_t guid[16]) {
    for (const wmAsfObject& o : objects)
        if (std::memcmp(o.guid, guid, 16) == 0) return &o;
    return nullptr;
}

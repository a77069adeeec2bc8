// Walks the objects of an ASF file: the top-level objects (header, data, indices) and the
// children of the header object. Bounded: sizes are checked against the file size and counts
// are capped, so a damaged file gives false, never a long walk.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "wmrt.h"

struct wmAsfObject {
    uint8_t guid[16];
    uint64_t offset;
    uint64_t size;
};

// GUIDs in file byte order.
extern WMRT_API const uint8_t kAsfHeaderObject[16];
extern WMRT_API const uint8_t kAsfFilePropertiesObject[16];
extern WMRT_API const uint8_t kAsfDataObject[16];
extern WMRT_API const uint8_t kAsfSimpleIndexObject[16];
extern WMRT_API const uint8_t kAsfIndexObject[16];

// read(offset, buffer, length) fills length bytes or answers false.
using wmAsfReader = std::function<bool(uint64_t offset, void* buffer, size_t length)>;

// The top-level objects in file order (and, when header_children is given, the header's
// children). False when the file does not start with a header object or an object runs past
// the file.
WMRT_API bool wmAsfWalk(const wmAsfReader& read, uint64_t file_size, std::vector<wmAsfObject>& top,
               std::vector<wmAsfObject>* header_children);
// The first object with that GUID, or null.
WMRT_API const wmAsfObject* wmAsfFind(const std::vector<wmAsfObject>& objects, const uint8_t guid[16]);

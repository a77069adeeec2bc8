// Walks the objects of an ASF file: the top-level objects (header, data, indices) and the
// children of the header object, and parses data packets. Bounded: sizes are checked against the
// file or packet size and counts are capped, so damaged input gives false, never a long walk.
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

// One payload of a data packet. Byte positions are within the packet.
struct wmAsfPayload {
    uint8_t stream = 0;  // 1..127
    bool key = false;
    uint32_t object = 0;      // media object number
    uint32_t offset = 0;      // offset into the media object (presentation time when compressed)
    uint32_t replicated = 0;  // replicated data length (1: compressed sub-payloads)
    size_t at = 0, size = 0;  // the whole payload, from its stream number byte
    size_t data_at = 0, data_size = 0;
};

struct wmAsfPacket {
    size_t header_size = 0;  // the parsing information, the payload flags byte included
    bool multiple = false;
    uint32_t padding = 0;
    std::vector<wmAsfPayload> payloads;
};

// Parses one data packet of size bytes (the header's fixed packet size). False when a field or a
// payload runs past the packet, the payloads and the padding do not fill it exactly (sub-payloads
// their payload), or it holds no payload.
WMRT_API bool wmAsfParsePacket(const uint8_t* data, size_t size, wmAsfPacket& out);

// The stream numbers an ASF header declares (its stream properties objects), in header order.
// False when the header does not walk.
WMRT_API bool wmAsfDeclaredStreams(const uint8_t* header, size_t size, std::vector<int>& streams);

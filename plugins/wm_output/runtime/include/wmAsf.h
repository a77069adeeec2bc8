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
    uint32_t send_time = 0;  // ms
    uint16_t duration = 0;   // ms, from the send time to the last payload's
    std::vector<wmAsfPayload> payloads;
};

// Parses one data packet of size bytes (the header's fixed packet size). False when a field or a
// payload runs past the packet, the payloads and the padding do not fill it exactly (sub-payloads
// their payload), or it holds no payload.
WMRT_API bool wmAsfParsePacket(const uint8_t* data, size_t size, wmAsfPacket& out);

// The stream numbers an ASF header declares (its stream properties objects), in header order.
// False when the header does not walk.
WMRT_API bool wmAsfDeclaredStreams(const uint8_t* header, size_t size, std::vector<int>& streams);

// Where a file's data packets lie and what its header says of them: the file properties object
// (its offset, the file size, packet count, preroll and fixed packet size it declares) and the
// data object (its offset, declared size and first packet).
struct wmAsfLayout {
    uint64_t properties_at = 0;
    uint64_t declared_file_size = 0;
    uint64_t declared_packets = 0;
    uint64_t preroll = 0;  // ms
    uint32_t packet_size = 0;
    uint64_t data_at = 0;
    uint64_t declared_data_size = 0;
    uint64_t packets_at = 0;
};

// The layout of an ASF file of file_size bytes: false when its header object does not walk, lacks
// the file properties, declares no fixed packet size of 20 bytes to 64 KiB, or is not followed
// by the data object's head. Only the header object is walked: the rest of the file may be cut.
WMRT_API bool wmAsfFindLayout(const wmAsfReader& read, uint64_t file_size, wmAsfLayout& out);

// Whether the header was finished for the file as it is: the declared file size is the file's,
// the data object holds the declared packets and ends within the file. A header written at the
// start of a recording that never ended (a crash, a power cut, a full disk) is not.
WMRT_API bool wmAsfHeaderFinished(const wmAsfLayout& layout, uint64_t file_size);

// The packets a file holds up to end (its size, or the end of a finished data object): the last
// whole packet that parses, looked for back from end over at most 256 packets, gives their count
// and the time its last payload is sent (ms); the first packet's send time is where they start
// (0 when it does not parse). False when none of those packets parses.
struct wmAsfHeld {
    uint64_t packets = 0;
    uint64_t first_ms = 0;
    uint64_t last_ms = 0;
};
WMRT_API bool wmAsfPacketsHeld(const wmAsfReader& read, const wmAsfLayout& layout, uint64_t end, wmAsfHeld& out);

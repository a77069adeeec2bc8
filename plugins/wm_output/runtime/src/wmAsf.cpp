/*
 * Checks the structure of ASF data: it splits a file or header into its objects, parses data
 * packets and works out how many packets a file really holds. Files are read through a caller's
 * callback, while packets and streamed headers come as memory blocks; nothing is kept between
 * calls. wmAsfFindLayout comes first for a file, since the layout it fills is what
 * wmAsfHeaderFinished and wmAsfPacketsHeld work from. Sizes found in the data are compared with
 * the bytes remaining before they are used, and a mismatch makes the call return false.
 */
#include "wmAsf.h"

#include <cstring>

#define WM_EXPORT WMRT_API

// Identifiers are held in the byte order they have in the file, so memcmp against the raw bytes is
// enough.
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

const uint8_t kAsfStreamPropertiesObject[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

constexpr size_t kObjectHeader = 24;  // GUID + 64-bit size
// Bounds the list, and with it the reads, when a file is packed with tiny objects.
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
        // A tail too short for an object header fails the walk, so the objects must fill the range
        // exactly.
        if (end - at < kObjectHeader || out.size() >= kMaxObjects) return false;
        uint8_t head[kObjectHeader];
        if (!read(at, head, sizeof head)) return false;
        wmAsfObject object;
        std::memcpy(object.guid, head, 16);
        object.offset = at;
        object.size = le64(head + 16);
        // A size below 24 could leave the walk standing still (0) or overlapping the same header.
        // Comparing with end - at, not adding to at, keeps a huge 64-bit size from wrapping round.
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
    // An empty range walks successfully with no objects, so top must be tested before its first
    // entry is read.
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

namespace {

// A little-endian field of 0, 1, 2 or 4 bytes (its size code 0..3); false past the end.
bool field(const uint8_t* p, size_t n, size_t& at, int code, uint32_t* value) {
    static const int kSize[4] = {0, 1, 2, 4};
    // The mask lets callers pass flags merely shifted, with higher bits still set. Code 3 means
    // four bytes, and code 0 reads nothing and yields 0.
    size_t size = size_t(kSize[code & 3]);
    if (at > n || n - at < size) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < size; ++i) v |= uint32_t(p[at + i]) << (8 * i);
    at += size;
    if (value) *value = v;
    return true;
}

}  // namespace

// Positions stored in out are offsets into p, so they are meaningful only alongside the same
// bytes. After a false return out may hold the part parsed so far.
WM_EXPORT bool wmAsfParsePacket(const uint8_t* p, size_t n, wmAsfPacket& out) {
    out.header_size = 0;  // the payload list keeps its capacity: no allocation once warm
    out.multiple = false;
    out.padding = 0;
    out.send_time = 0;
    out.duration = 0;
    out.payloads.clear();
    if (!p || n < 2) return false;
    size_t at = 0;
    if (p[0] & 0x80) {  // error correction data
        if (p[0] & 0x60) return false;  // only the plain length form is defined
        // The low four bits give the number of bytes to skip after this one: 0x82 puts the length
        // flags at offset 3.
        at = 1 + (p[0] & 0x0F);
    }
    if (at + 2 > n) return false;
    uint8_t length_flags = p[at], property_flags = p[at + 1];
    at += 2;
    uint32_t packet_length = 0;
    // The fields lie in the order packet length, sequence (skipped), padding, which is not the
    // order of their bits. With flags 0x10 the first two are absent and the padding length takes
    // two bytes.
    if (!field(p, n, at, length_flags >> 5, &packet_length) || !field(p, n, at, length_flags >> 1, nullptr) ||
        !field(p, n, at, length_flags >> 3, &out.padding))
        return false;
    if ((length_flags >> 5) & 3) {
        if (packet_length != n) return false;
    }
    // Send time (4 bytes) and duration (2) are covered by this check, so the results of the next
    // two reads can be ignored.
    if (n - at < 6) return false;
    field(p, n, at, 3, &out.send_time);
    uint32_t duration = 0;
    field(p, n, at, 2, &duration);
    out.duration = uint16_t(duration);
    out.multiple = length_flags & 1;
    int count = 1, length_code = 0;
    if (out.multiple) {
        if (at >= n) return false;
        // One byte holds both values: 0x82 means two payloads, each with a two-byte length (code
        // 2).
        count = p[at] & 0x3F;
        length_code = p[at] >> 6;
        ++at;
        if (count == 0 || length_code == 0) return false;
    }
    out.header_size = at;
    // Keeps end from falling below at, which the later end - at subtractions rely on.
    if (out.padding > n - at) return false;
    size_t end = n - out.padding;  // where the payloads end
    for (int i = 0; i < count; ++i) {
        wmAsfPayload payload;
        payload.at = at;
        if (at >= end) return false;
        payload.stream = p[at] & 0x7F;
        payload.key = p[at] & 0x80;
        ++at;
        // Property flags 0x5D give a one-byte object number, a four-byte offset and a one-byte
        // replicated length. Fields are bounded by end, not n, so a payload cannot reach into the
        // padding.
        if (!field(p, end, at, property_flags >> 4, &payload.object) ||
            !field(p, end, at, property_flags >> 2, &payload.offset) ||
            !field(p, end, at, property_flags, &payload.replicated) || payload.replicated > end - at)
            return false;
        at += payload.replicated;
        uint32_t length = 0;
        if (out.multiple) {
            if (!field(p, end, at, length_code, &length) || length > end - at) return false;
        } else {
            // A single payload carries no length and takes everything up to the padding.
            length = uint32_t(end - at);
        }
        payload.data_at = at;
        payload.data_size = length;
        at += length;
        payload.size = at - payload.at;
        if (payload.stream == 0) return false;
        if (payload.replicated == 1) {  // compressed (the replicated byte is the time delta):
            // For example, seven data bytes starting with length 2 step to 3, where a length of 3
            // steps to 7, the exact end. A length that overshoots is refused.
            size_t sub = payload.data_at;  // sub-payloads, each a length byte and its data
            while (sub < at) sub += 1 + size_t(p[sub]);
            if (sub != at) return false;
        }
        out.payloads.push_back(payload);
    }
    // With several payloads, bytes left between the last one and the padding make the packet
    // invalid.
    return at == end;
}

WM_EXPORT bool wmAsfDeclaredStreams(const uint8_t* header, size_t size, std::vector<int>& streams) {
    streams.clear();
    auto read = [&](uint64_t offset, void* buffer, size_t length) {
        if (offset > size || size - offset < length) return false;
        std::memcpy(buffer, header + offset, length);
        return true;
    };
    std::vector<wmAsfObject> top, children;
    // The header alone (as streamed) ends inside the data object: walk the header object only.
    if (size < kObjectHeader || std::memcmp(header, kAsfHeaderObject, 16) != 0) return false;
    uint64_t header_size = le64(header + 16);
    // Passing header_size as the file size makes the walk stop where the header object ends.
    if (header_size > size || !wmAsfWalk(read, header_size, top, &children)) return false;
    for (const wmAsfObject& o : children) {
        // GUID, size, stream type, error correction type, time offset, two lengths, then flags.
        constexpr size_t kFlagsAt = kObjectHeader + 16 + 16 + 8 + 4 + 4;
        // Stream objects too short to hold the flags at offset 72 are skipped without failing the
        // call.
        if (std::memcmp(o.guid, kAsfStreamPropertiesObject, 16) != 0 || o.size < kFlagsAt + 2) continue;
        streams.push_back(header[o.offset + kFlagsAt] & 0x7F);
    }
    return true;
}

namespace {

constexpr size_t kDataHead = 50;  // the data object's head: GUID, size, file id, packet count, 2 reserved
constexpr uint64_t kFilePropertiesSize = 104;
constexpr uint32_t kMinPacket = 20, kMaxPacket = 64 * 1024;
constexpr uint64_t kLookBack = 256;  // packets

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// out is reset first and filled only after all checks pass, so a failure leaves it at its
// defaults.
WM_EXPORT bool wmAsfFindLayout(const wmAsfReader& read, uint64_t file_size, wmAsfLayout& out) {
    out = wmAsfLayout();
    uint8_t head[kObjectHeader];
    if (file_size < kObjectHeader || !read(0, head, sizeof head) || std::memcmp(head, kAsfHeaderObject, 16) != 0)
        return false;
    const uint64_t header_size = le64(head + 16);
    if (header_size > file_size || file_size - header_size < kDataHead) return false;
    std::vector<wmAsfObject> top, children;
    if (!wmAsfWalk(read, header_size, top, &children)) return false;
    const wmAsfObject* props = wmAsfFind(children, kAsfFilePropertiesObject);
    if (!props || props->size < kFilePropertiesSize) return false;
    uint8_t p[kFilePropertiesSize];
    if (!read(props->offset, p, sizeof p)) return false;
    const uint32_t min_packet = le32(p + 92), max_packet = le32(p + 96);
    // Packets are located by multiplying an index by the size, which needs one fixed packet size.
    if (min_packet != max_packet || min_packet < kMinPacket || min_packet > kMaxPacket) return false;
    uint8_t data[kDataHead];
    // The data object must follow the header object directly.
    if (!read(header_size, data, sizeof data) || std::memcmp(data, kAsfDataObject, 16) != 0) return false;
    out.properties_at = props->offset;
    out.declared_file_size = le64(p + 40);
    out.declared_packets = le64(p + 56);
    out.preroll = le64(p + 80);
    out.packet_size = min_packet;
    out.data_at = header_size;
    out.declared_data_size = le64(data + 16);
    out.packets_at = header_size + kDataHead;
    return true;
}

WM_EXPORT bool wmAsfHeaderFinished(const wmAsfLayout& layout, uint64_t file_size) {
    // Bounding the packet count by the file size also keeps the multiplication below from
    // overflowing.
    if (layout.packet_size == 0 || layout.declared_file_size != file_size || layout.declared_packets == 0 ||
        layout.declared_packets > file_size / layout.packet_size)
        return false;
    const uint64_t data_size = kDataHead + layout.declared_packets * layout.packet_size;
    // Ten packets of 1000 bytes need a declared data size of 10050. Bytes after the data object
    // are allowed, as an index may follow it.
    return layout.declared_data_size == data_size && layout.data_at <= file_size &&
           data_size <= file_size - layout.data_at;
}

WM_EXPORT bool wmAsfPacketsHeld(const wmAsfReader& read, const wmAsfLayout& layout, uint64_t end, wmAsfHeld& out) {
    out = wmAsfHeld();
    const uint32_t size = layout.packet_size;
    if (size < kMinPacket || size > kMaxPacket || end < layout.packets_at) return false;
    // A partial last packet is left out: with packets from 5050, size 1000 and end 8550, whole is
    // 3.
    const uint64_t whole = (end - layout.packets_at) / size;
    std::vector<uint8_t> bytes(size);
    wmAsfPacket packet;
    auto parses = [&](uint64_t index) {
        return read(layout.packets_at + index * size, bytes.data(), size) &&
               wmAsfParsePacket(bytes.data(), size, packet);
    };
    // Searches backwards for the last packet that parses, at most 256 tries. Earlier packets are
    // counted without being checked.
    for (uint64_t back = 0; back < kLookBack && back < whole; ++back) {
        const uint64_t index = whole - 1 - back;
        if (!parses(index)) continue;
        out.packets = index + 1;
        // Must be taken before parses(0) below, which overwrites packet.
        out.last_ms = uint64_t(packet.send_time) + packet.duration;
        // If the first packet does not parse, first_ms keeps its default and the call still
        // succeeds.
        if (index == 0 || parses(0)) out.first_ms = packet.send_time;
        return true;
    }
    return false;
}

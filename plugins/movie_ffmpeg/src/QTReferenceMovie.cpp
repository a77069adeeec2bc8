#include "QTReferenceMovie.h"

#include <cstring>

#include "QTPresetTable.h"
#include "QTSessionDescription.h"
#include "foMediaRecord.h"
#include "ySaveStream.h"
#include "yRecord.h"

namespace {

constexpr size_t kMaxStreams = 64;

// Box files are big-endian whatever the machine: 0x01020304 goes out as 01 02 03 04.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
uint32_t get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Opens a box: its start; close_box writes the size.
size_t open_box(std::vector<uint8_t>& out, uint32_t type) {
    // The start is kept as an offset, not a pointer, because later appends may move the vector's
    // storage.
    size_t start = out.size();
    put32(out, 0);
    put32(out, type);
    return start;
}
void close_box(std::vector<uint8_t>& out, size_t start) {
    // The size counts the 8 header bytes too, so an empty box gets 8. Close a box only after all
    // its contents, inner boxes included, have been appended.
    uint32_t size = static_cast<uint32_t>(out.size() - start);
    for (int i = 0; i < 4; ++i) out[start + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
}

void text_box(std::vector<uint8_t>& out, uint32_t type, const char* text) {
    // The 1024-byte cap keeps the length within its 16-bit field.
    const std::string clean = QTSessionDescription::Clean(text, 1024);
    if (clean.empty()) return;
    size_t box = open_box(out, type);
    put16(out, static_cast<uint16_t>(clean.size()));
    put16(out, 0);  // language
    out.insert(out.end(), clean.begin(), clean.end());
    close_box(out, box);
}

// body points into the caller's buffer, so a Box is usable only while that buffer lives; size
// leaves out the 8-byte header.
struct Box {
    uint32_t type;
    const uint8_t* body;
    size_t size;
};

// The boxes inside [data, data + size); false when one runs past the end.
bool children(const uint8_t* data, size_t size, std::vector<Box>& out) {
    size_t at = 0;
    while (at < size) {
        if (size - at < 8) return false;
        uint32_t length = get32(data + at);
        // The lower bound keeps length - 8 from wrapping and makes the loop advance. Comparing
        // with size - at, rather than adding length to at, avoids overflow.
        if (length < 8 || length > size - at) return false;
        out.push_back(Box{get32(data + at + 4), data + at + 8, length - 8});
        at += length;
    }
    return true;
}

}  // namespace

// The field counts tens of bits per second: 1,234,567 is stored as 123456, and Read gives back
// 1,234,560. Rates too large for 32 bits are clamped rather than wrapped.
uint32_t QTReferenceMovie::RateField(int64_t bit_rate) {
    if (bit_rate <= 0) return 0;
    int64_t field = bit_rate / 10;
    return field > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(field);
}

long QTReferenceMovie::CheckURL(const std::string& url) {
    // The scheme must be lower case here, though StreamURL takes any case: Build writes the string
    // as given, not the normalised copy in checked.
    if (url.size() > kQTMaxURLLength || url.compare(0, 7, "rtsp://") != 0) return -1;
    std::string checked;
    if (QTNetworkTarget::StreamURL(url.c_str(), nullptr, checked) != 0) return -1;
    return 0;
}

long QTReferenceMovie::Build(const std::vector<QTReferenceStream>& streams, const yRecord* annotations,
                             std::vector<uint8_t>& out) {
    out.clear();
    if (streams.empty() || streams.size() > kMaxStreams) return -1;
    // Every address is checked before the first byte is appended, so a refusal leaves out empty.
    for (const QTReferenceStream& s : streams)
        if (CheckURL(s.url) != 0) return -1;
    size_t moov = open_box(out, 'moov');
    size_t rmra = open_box(out, 'rmra');
    for (const QTReferenceStream& s : streams) {
        size_t rmda = open_box(out, 'rmda');
        size_t rdrf = open_box(out, 'rdrf');
        put32(out, 0);  // version and flags
        put32(out, 'url ');
        put32(out, static_cast<uint32_t>(s.url.size() + 1));
        out.insert(out.end(), s.url.begin(), s.url.end());
        out.push_back(0);
        close_box(out, rdrf);
        size_t rmdr = open_box(out, 'rmdr');
        put32(out, 0);
        put32(out, RateField(s.bit_rate));
        close_box(out, rmdr);
        close_box(out, rmda);
    }
    close_box(out, rmra);
    if (annotations) {
        // Built apart so that a udta holding nothing but its 8-byte header can be dropped.
        std::vector<uint8_t> udta;
        size_t box = open_box(udta, 'udta');
        text_box(udta, 0xA96E616Du, annotations->AsCString('mMTi'));  // (c)nam
        text_box(udta, 0xA9617574u, annotations->AsCString('mMAu'));  // (c)aut
        text_box(udta, 0xA9696E66u, annotations->AsCString('mMIn'));  // (c)inf
        text_box(udta, 0xA9637079u, annotations->AsCString('mMCo'));  // (c)cpy
        close_box(udta, box);
        if (udta.size() > 8) out.insert(out.end(), udta.begin(), udta.end());
    }
    close_box(out, moov);
    return 0;
}

long QTReferenceMovie::Write(const std::vector<QTReferenceStream>& streams, const yRecord* annotations,
                             const char* path) {
    if (!path || !*path) return -1;
    std::vector<uint8_t> bytes;
    if (Build(streams, annotations, bytes) != 0) return -1;
    ySaveStream file(path);
    if (file.Open() != 0) return -1;
    unsigned long done = 0;
    // A short write counts as a failure, so Commit is reached only once every byte has been
    // accepted.
    if (file.Write(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &done) != 0 || done != bytes.size())
        return -1;
    return file.Commit() == 0 ? 0 : -1;
}

long QTReferenceMovie::Read(const uint8_t* data, size_t size, std::vector<QTReferenceStream>& out) {
    out.clear();
    std::vector<Box> top;
    // The data must be one moov and nothing else. Deeper down, boxes of unknown type are skipped
    // instead.
    if (!data || !children(data, size, top) || top.size() != 1 || top[0].type != 'moov') return -1;
    std::vector<Box> in_moov;
    if (!children(top[0].body, top[0].size, in_moov)) return -1;
    for (const Box& box : in_moov) {
        if (box.type != 'rmra') continue;
        std::vector<Box> descriptors;
        if (!children(box.body, box.size, descriptors)) return -1;
        for (const Box& rmda : descriptors) {
            if (rmda.type != 'rmda') continue;
            std::vector<Box> parts;
            if (!children(rmda.body, rmda.size, parts)) return -1;
            QTReferenceStream stream;
            bool named = false;
            for (const Box& part : parts) {
                if (part.type == 'rdrf') {
                    if (part.size < 12 || get32(part.body + 4) != 'url ') return -1;
                    uint32_t length = get32(part.body + 8);
                    // part.size is at least 12 here, so the subtraction cannot wrap.
                    if (length == 0 || length > part.size - 12) return -1;
                    const char* text = reinterpret_cast<const char*>(part.body + 12);
                    // strnlen drops the terminating zero that Build counts, and stops at length
                    // when there is none.
                    stream.url.assign(text, strnlen(text, length));
                    named = true;
                } else if (part.type == 'rmdr') {
                    if (part.size < 8) return -1;
                    stream.bit_rate = int64_t(get32(part.body + 4)) * 10;
                }
            }
            // One descriptor without an address fails the whole read, while a missing rmdr just
            // leaves bit_rate at its initial value. Entries read before a failure can remain in
            // out, so go by the return value.
            if (!named || out.size() >= kMaxStreams) return -1;
            out.push_back(stream);
        }
    }
    return out.empty() ? -1 : 0;
}

long QTQuickTimeUtils::Concrete_QueryInterface(const char* name, void** out) {
    if (CompareInterfaceName(name, foXIQuickTimeUtils::XID()))
        return GetInterface(static_cast<foXIQuickTimeUtils*>(this), out);
    return xCUnknown::Concrete_QueryInterface(name, out);
}

long QTQuickTimeUtils::WriteStreamMovie(const char* url, const char* path, const yRecord* annotations,
                                        const yRecord* video_format) {
    QTReferenceStream stream;
    // A null URL becomes an empty string, which CheckURL refuses, so the call returns -1 before
    // any file is opened.
    stream.url = url ? url : "";
    if (video_format) stream.bit_rate = QTQualityFor(foMediaRecord(*video_format).Quality()).video_cap;
    return QTReferenceMovie::Write({stream}, annotations, path);
}

long QTQuickTimeUtils::WriteReferenceMovie(const std::vector<foQTReferenceEntry*>& entries, const char* path) {
    std::vector<QTReferenceStream> streams;
    for (const foQTReferenceEntry* entry : entries) {
        // Null entries are skipped, but one bad address fails the whole list. If nothing is left,
        // Build refuses the empty list.
        if (!entry) continue;
        QTReferenceStream stream;
        stream.url = entry->url.CString() ? entry->url.CString() : "";
        stream.bit_rate = QTSettingsBitRate(entry->settings);
        streams.push_back(stream);
    }
    return QTReferenceMovie::Write(streams, nullptr, path);
}

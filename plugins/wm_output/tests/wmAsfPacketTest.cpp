// The ASF data packet parser and the header's stream list, on packets and headers built here.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wmAsf.h"

namespace {

struct Piece {
    uint8_t stream;
    bool key;
    uint32_t offset;
    size_t size;
};

// A packet as FFmpeg's muxer writes it: error correction, a byte padding length, byte object
// number, 32-bit offset, byte replicated length (8), and with several pieces a 16-bit length each.
std::vector<uint8_t> Packet(const std::vector<Piece>& pieces, size_t size, int padding_fix = 0) {
    bool multiple = pieces.size() > 1;
    std::vector<uint8_t> p = {0x82, 0x00, 0x00, uint8_t(0x08 | (multiple ? 1 : 0)), 0x5D, 0 /* padding */,
                              1, 0, 0, 0, 0, 0};
    if (multiple) p.push_back(uint8_t(0x80 | pieces.size()));
    for (const Piece& piece : pieces) {
        p.push_back(uint8_t(piece.stream | (piece.key ? 0x80 : 0)));
        p.push_back(7);  // object number
        for (int i = 0; i < 4; ++i) p.push_back(uint8_t(piece.offset >> (8 * i)));
        p.push_back(8);
        p.insert(p.end(), 8, 0);
        if (multiple) {
            p.push_back(uint8_t(piece.size));
            p.push_back(uint8_t(piece.size >> 8));
        }
        p.insert(p.end(), piece.size, uint8_t(piece.stream));
    }
    size_t padding = size - p.size();
    p[5] = uint8_t(int(padding) + padding_fix);
    p.resize(size, 0);
    return p;
}

}  // namespace

TEST(wmAsfPacketTest, ParsesPayloadsAndRefusesInconsistentLengths) {
    const size_t kSize = 200;
    std::vector<Piece> two = {{1, false, 300, 40}, {1, true, 0, 60}};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"two pieces", Packet(two, kSize), true},
        {"one piece", Packet({{2, true, 0, 100}}, kSize), true},
        {"padding one short", Packet(two, kSize, -1), false},
        {"padding one long", Packet(two, kSize, 1), false},
        {"stream 0", Packet({{0, false, 0, 10}, {1, true, 0, 10}}, kSize), false},
    };
    for (const Case& c : cases) {
        wmAsfPacket packet;
        EXPECT_EQ(wmAsfParsePacket(c.bytes.data(), c.bytes.size(), packet), c.ok) << c.name;
    }
    wmAsfPacket packet;
    std::vector<uint8_t> bytes = Packet(two, kSize);
    ASSERT_TRUE(wmAsfParsePacket(bytes.data(), bytes.size(), packet));
    EXPECT_TRUE(packet.multiple);
    ASSERT_EQ(packet.payloads.size(), 2u);
    EXPECT_EQ(packet.payloads[0].offset, 300u);
    EXPECT_FALSE(packet.payloads[0].key);
    EXPECT_TRUE(packet.payloads[1].key);
    EXPECT_EQ(packet.payloads[1].data_size, 60u);
    EXPECT_EQ(bytes[packet.payloads[1].data_at], 1);
    EXPECT_EQ(packet.payloads[0].at + packet.payloads[0].size, packet.payloads[1].at);
    // A payload length past the packet, a count of 0, and every cut of a good packet are refused.
    std::vector<uint8_t> long_piece = bytes;
    long_piece[packet.payloads[1].data_at - 2] = 0xFF;
    EXPECT_FALSE(wmAsfParsePacket(long_piece.data(), long_piece.size(), packet));
    std::vector<uint8_t> none = bytes;
    none[12] = 0x80;
    EXPECT_FALSE(wmAsfParsePacket(none.data(), none.size(), packet));
    for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(wmAsfParsePacket(bytes.data(), n, packet)) << n;
    EXPECT_FALSE(wmAsfParsePacket(nullptr, 10, packet));
}

TEST(wmAsfPacketTest, CompressedPayloadsCheckTheirSubPayloads) {
    // One compressed payload (replicated length 1: the time delta) of two sub-payloads, 3 and 4 bytes.
    std::vector<uint8_t> p = {0x82, 0x00, 0x00, 0x08, 0x5D, 0, 1, 0, 0, 0, 0, 0,
                              0x81, 7, 0x10, 0, 0, 0, 1, 40 /* delta */, 3, 1, 1, 1, 4, 2, 2, 2, 2};
    size_t size = p.size() + 5;
    p[5] = 5;
    p.resize(size, 0);
    wmAsfPacket packet;
    ASSERT_TRUE(wmAsfParsePacket(p.data(), p.size(), packet));
    EXPECT_EQ(packet.payloads[0].replicated, 1u);
    p[24] = 9;  // the second sub-payload runs past the payload
    EXPECT_FALSE(wmAsfParsePacket(p.data(), p.size(), packet));
}

TEST(wmAsfPacketTest, DeclaredStreamsComeFromTheStreamPropertiesObjects) {
    static const uint8_t kStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                  0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    std::vector<uint8_t> header(30, 0);
    std::memcpy(header.data(), kAsfHeaderObject, 16);
    for (uint8_t stream : {3, 5}) {
        std::vector<uint8_t> object(78, 0);
        std::memcpy(object.data(), kStreamProperties, 16);
        object[16] = 78;
        object[72] = stream;
        header.insert(header.end(), object.begin(), object.end());
    }
    header[16] = uint8_t(header.size());
    header[24] = 2;
    std::vector<uint8_t> with_data = header;
    with_data.insert(with_data.end(), 50, 0);  // the data object's head follows in a stream
    std::vector<int> streams;
    ASSERT_TRUE(wmAsfDeclaredStreams(with_data.data(), with_data.size(), streams));
    EXPECT_EQ(streams, (std::vector<int>{3, 5}));
    for (size_t n = 0; n < header.size(); ++n) EXPECT_FALSE(wmAsfDeclaredStreams(header.data(), n, streams)) << n;
}

namespace {

constexpr uint32_t kPacketSize = 200;
constexpr size_t kPropertiesAt = 30, kDataAt = 30 + 104, kPacketsAt = kDataAt + 50;

void Put(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// A recording as the muxer leaves it: the header object with the file properties (fixed packets of
// 200 bytes, preroll 3,100 ms), the data object's head and `packets` packets sent every 40 ms, each
// 33 ms long. Finished: the sizes, packet count and durations put into the header.
std::vector<uint8_t> Recording(int packets, bool finished) {
    std::vector<uint8_t> f(kPacketsAt, 0);
    std::memcpy(f.data(), kAsfHeaderObject, 16);
    Put(f, 16, kDataAt, 8);
    f[24] = 1;  // one child
    std::memcpy(f.data() + kPropertiesAt, kAsfFilePropertiesObject, 16);
    Put(f, kPropertiesAt + 16, 104, 8);
    Put(f, kPropertiesAt + 80, 3100, 8);
    Put(f, kPropertiesAt + 92, kPacketSize, 4);
    Put(f, kPropertiesAt + 96, kPacketSize, 4);
    std::memcpy(f.data() + kDataAt, kAsfDataObject, 16);
    Put(f, kDataAt + 16, 50, 8);
    for (int i = 0; i < packets; ++i) {
        std::vector<uint8_t> p = Packet({{1, i % 3 == 0, 0, 100}}, kPacketSize);
        Put(p, 6, uint64_t(40 * i), 4);
        Put(p, 10, 33, 2);
        f.insert(f.end(), p.begin(), p.end());
    }
    if (finished) {
        Put(f, kPropertiesAt + 40, f.size(), 8);
        Put(f, kPropertiesAt + 56, uint64_t(packets), 8);
        Put(f, kDataAt + 16, 50 + uint64_t(packets) * kPacketSize, 8);
        Put(f, kDataAt + 40, uint64_t(packets), 8);
    }
    return f;
}

}  // namespace

// Where the packets of a finished or cut recording lie, what its header says of them and which of
// them are whole, read only from the bytes the file holds.
TEST(wmAsfPacketTest, LayoutAndHeldPacketsOfAFinishedOrCutRecording) {
    const std::vector<uint8_t> finished = Recording(10, true), unfinished = Recording(10, false);
    std::vector<uint8_t> cut = unfinished, zeroed = unfinished, long_zeroed = unfinished;
    cut.resize(cut.size() - 77);
    zeroed.resize(zeroed.size() + 3 * kPacketSize + 50, 0);
    long_zeroed.resize(long_zeroed.size() + 300 * kPacketSize, 0);  // past the 256 packets looked at
    auto changed = [&](size_t at, uint64_t value, int size) {
        std::vector<uint8_t> f = unfinished;
        Put(f, at, value, size);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool laid_out, header_finished, held;
        uint64_t packets, last_ms;
    } const cases[] = {
        {"finished", finished, true, true, true, 10, 9 * 40 + 33},
        {"header as written at the start", unfinished, true, false, true, 10, 9 * 40 + 33},
        {"last packet cut", cut, true, false, true, 9, 8 * 40 + 33},
        {"zeroed blocks after the packets", zeroed, true, false, true, 10, 9 * 40 + 33},
        {"more zeroed blocks than are looked at", long_zeroed, true, false, false, 0, 0},
        {"no packet", Recording(0, false), true, false, false, 0, 0},
        {"packet size 0", changed(kPropertiesAt + 92, 0, 8), false, false, false, 0, 0},
        {"packet sizes differ", changed(kPropertiesAt + 96, kPacketSize + 1, 4), false, false, false, 0, 0},
        {"packets of 4 GiB", changed(kPropertiesAt + 92, ~0ull, 8), false, false, false, 0, 0},
        {"header past the file", changed(16, ~0ull, 8), false, false, false, 0, 0},
        {"file properties short", changed(kPropertiesAt + 16, 103, 8), false, false, false, 0, 0},
        {"no data object", changed(kDataAt, 0, 8), false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = [&](uint64_t offset, void* out, size_t length) {
            if (offset > c.bytes.size() || length > c.bytes.size() - offset) return false;
            std::memcpy(out, c.bytes.data() + offset, length);
            return true;
        };
        wmAsfLayout layout;
        ASSERT_EQ(wmAsfFindLayout(read, c.bytes.size(), layout), c.laid_out);
        if (!c.laid_out) continue;
        EXPECT_EQ(layout.packet_size, kPacketSize);
        EXPECT_EQ(layout.preroll, 3100u);
        EXPECT_EQ(layout.properties_at, kPropertiesAt);
        EXPECT_EQ(layout.data_at, kDataAt);
        EXPECT_EQ(layout.packets_at, kPacketsAt);
        EXPECT_EQ(wmAsfHeaderFinished(layout, c.bytes.size()), c.header_finished);
        wmAsfHeld held;
        EXPECT_EQ(wmAsfPacketsHeld(read, layout, c.bytes.size(), held), c.held);
        EXPECT_EQ(held.packets, c.packets);
        EXPECT_EQ(held.first_ms, 0u);
        EXPECT_EQ(held.last_ms, c.last_ms);
    }
    // A finished header no longer tells a file cut after it, nor one that grew.
    wmAsfLayout layout;
    auto read = [&](uint64_t offset, void* out, size_t length) {
        if (offset > finished.size() || length > finished.size() - offset) return false;
        std::memcpy(out, finished.data() + offset, length);
        return true;
    };
    ASSERT_TRUE(wmAsfFindLayout(read, finished.size(), layout));
    EXPECT_FALSE(wmAsfHeaderFinished(layout, finished.size() - 1));
    EXPECT_FALSE(wmAsfHeaderFinished(layout, finished.size() + kPacketSize));
    // Every cut before the first packet leaves no layout.
    for (size_t n = 0; n < kPacketsAt; ++n) EXPECT_FALSE(wmAsfFindLayout(read, n, layout)) << n;
}

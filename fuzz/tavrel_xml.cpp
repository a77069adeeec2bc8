// The XML reader on any input: no crash, no overrun; whatever it builds, the writer turns into XML
// that the reader accepts again, and a second round writes the same bytes. Also runs the path
// lookup and the XML-RPC getters over the tree. The text is also fed to the reader in pieces of
// a size the input chooses, which must build what one piece builds, and reads may keep some
// attributes as text (text keys).
// Input: byte 0 read options (bits 0-3) and text keys (bit 4); byte 1 the piece size (0: 4096);
// then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "yBuffer.h"
#include "yMemoryStream.h"
#include "yRecord.h"
#include "yString.h"
#include "yStringID.h"
#include "yXML.h"
#include "yXMLRPC.h"

namespace {
std::string write(const yRecord& r, unsigned long options) {
    yMemoryStream s(256);
    if (yXML::WriteStream(options, &r, &s, "\n", 0) != 0) std::abort();
    yBuffer b;
    s.ReadAll(&b);
    return std::string(static_cast<const char*>(b.Data()), b.Size());
}
}  // namespace

// Reads text through a stream that hands it over in pieces of piece bytes.
long parse_in_pieces(unsigned long options, yRecord* into, const std::string& text, unsigned long piece,
                     const yXMLTextKeys* keys) {
    yMemoryStream s(piece);
    s.SetReadOnlyBuffer(const_cast<char*>(text.data()), text.size());
    return yXML::ParseStream(options, into, &s, keys);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    unsigned long read_options = data[0] & 15;
    unsigned long write_options = read_options & 7;
    static const uint32_t text_ids[] = {uint32_t(yStringID::ID("id")), uint32_t(yStringID::ID("name")),
                                        uint32_t(yStringID::ID("value")), uint32_t(yStringID::ID("a")),
                                        uint32_t(yStringID::ID("b")), uint32_t(yStringID::ID("text"))};
    static const yXMLTextKeys text_keys{text_ids, sizeof text_ids / sizeof text_ids[0]};
    const yXMLTextKeys* keys = (data[0] & 16) ? &text_keys : nullptr;
    const unsigned long piece = data[1] ? data[1] : 4096;
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    // Whole and in pieces: the same tree (compared as written) when both are taken.
    {
        yRecord whole, pieces;
        long a = parse_in_pieces(read_options, &whole, text, 1 << 20, keys);
        long b = parse_in_pieces(read_options, &pieces, text, piece, keys);
        if (a == 0 && b == 0 && write(whole, write_options) != write(pieces, write_options)) std::abort();
    }

    yRecord first;
    long parsed = yXML::ParseBuffer(read_options, &first, text.c_str(), static_cast<long>(text.size()), keys);
    yXPath::Exact(&first, text.c_str());
    yXMLRPC view(first);
    yString s;
    bool b;
    long code;
    yRecord out;
    view.GetStringParam(0, s);
    view.GetBoolParam(0, b);
    view.GetStructParam(0, out);
    view.GetStructArrayParam(0, out);
    view.FaultInfo(s, code);
    if (parsed != 0) return 0;

    std::string once = write(first, write_options);
    yRecord second;
    if (yXML::ParseBuffer(read_options, &second, once.c_str(), static_cast<long>(once.size()), keys) != 0) std::abort();
    // Indentation comes back as text unless the reader trims it.
    bool indent_becomes_text = (write_options & 4) && (read_options & 2) && !(read_options & 8);
    if (!indent_becomes_text && write(second, write_options) != once) std::abort();
    return 0;
}

// The XML reader on any input: no crash, no overrun; whatever it builds, the writer turns into XML
// that the reader accepts again, and a second round writes the same bytes. Also runs the path
// lookup and the XML-RPC getters over the tree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "yBuffer.h"
#include "yMemoryStream.h"
#include "yRecord.h"
#include "yString.h"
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    unsigned long read_options = data[0] & 15;
    unsigned long write_options = read_options & 7;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    yRecord first;
    long parsed = yXML::ParseBuffer(read_options, &first, text.c_str(), static_cast<long>(text.size()));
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
    if (yXML::ParseBuffer(read_options, &second, once.c_str(), static_cast<long>(once.size())) != 0) std::abort();
    // Indentation comes back as text unless the reader trims it.
    bool indent_becomes_text = (write_options & 4) && (read_options & 2) && !(read_options & 8);
    if (!indent_becomes_text && write(second, write_options) != once) std::abort();
    return 0;
}

// The baseline of the XML benchmarks: expat's own parse of the bytes with handlers that do
// nothing. Needs EXPAT::EXPAT linked.
#pragma once
#include <expat.h>

#include <string>

namespace expat_baseline {
inline void XMLCALL no_start(void*, const XML_Char*, const XML_Char**) {}
inline void XMLCALL no_end(void*, const XML_Char*) {}
inline void XMLCALL no_text(void*, const XML_Char*, int) {}
}  // namespace expat_baseline

// True when expat accepted the whole text.
inline bool ExpatParseOnly(const std::string& text) {
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, expat_baseline::no_start, expat_baseline::no_end);
    XML_SetCharacterDataHandler(p, expat_baseline::no_text);
    const bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

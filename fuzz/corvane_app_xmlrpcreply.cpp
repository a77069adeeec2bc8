// An update server's reply on any bytes, as the update check meets it: the body kept with its
// closing zero as the transport keeps it, parsed with every XML option (255) over that length,
// then every parameter walked for the program's name and the version after it, which is read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kaCurlXMLRPCTransport.h"
#include "kaUpdateCheck.h"
#include "yRecord.h"
#include "yString.h"
#include "yXML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kaCurlXMLRPCTransport::kMaxResponse) return 0;
    std::vector<char> body(data, data + size);
    body.push_back(0);
    yRecord reply;
    if (yXML::ParseBuffer(255, &reply, body.data(), long(size) + 1) != 0) return 0;
    // The name the server is asked about, and one taken from the reply's own first bytes.
    const std::string own(reinterpret_cast<const char*>(data), std::min<size_t>(size, 8));
    for (const char* name : {"Corvane", own.c_str()}) {
        yString version;
        if (kaUpdateCheck::FindVersion(reply, name, version) != 0) continue;
        long major = 0, minor = 0, patch = 0;
        kaUpdateCheck::ParseVersion(version.CString(), &major, &minor, &patch);
    }
    return 0;
}

// Dropped content from outside: URI lists and record XML, parsed into a drag record.
#include "nws.h"
#include "uDragSinkHelper.h"
#include "yRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The first byte modulo 3 picks which payload fields are filled, so 7 gives record XML alone; a
// single byte leaves n at 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t n = size - 1;
    nws::DragPayload payload;
    switch (data[0] % 3) {
    case 0:
        payload.files = nws::ParseUriList(text, n);
        break;
    case 1:
        payload.record_xml = std::string(text, n);
        break;
    default:
        // With n = 5 the URI list gets 2 bytes, the XML the other 3, and text repeats the first 1.
        payload.files = nws::ParseUriList(text, n / 2);
        payload.record_xml = std::string(text + n / 2, n - n / 2);
        payload.text = std::string(text, n / 3);
        break;
    }
    yRecord drag;
    uDragSinkHelper::RecordFromPayload(payload, drag);
    return 0;
}

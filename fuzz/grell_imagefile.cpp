// Image decoding (PNG, JPEG, BMP) of arbitrary bytes: must fail cleanly, never overrun or over-allocate.
#include "../titles/src/grImageFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<grBitmap> out;
    grImageFile::ReadMemory(data, size, out);
    return 0;
}

// ASF files on any bytes, opened as a source the way the program opens one (the runtime's
// synchronous reader over its own I/O): the profile and attributes read, every output's formats
// listed, every stream read to its end (bounded) and read again from a seek into it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzFiles.h"
#include "wmrt.h"

namespace {
std::string g_path;

void read_samples(IWMSyncReader* reader, int budget) {
    for (int n = 0; n < budget; ++n) {
        INSSBuffer* sample = nullptr;
        int64_t time = 0, duration = 0;
        uint32_t flags = 0, output = 0;
        uint16_t stream = 0;
        if (reader->GetNextSample(0, &sample, &time, &duration, &flags, &output, &stream) != WM_S_OK) return;
        if (sample) sample->Release();
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = FuzzFolder("wmrt_asfread") + "/in.wmv";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzWriteFile(g_path, data, size);
    IWMSyncReader* reader = nullptr;
    if (WMCreateSyncReader(nullptr, 0, &reader) != WM_S_OK || !reader) return 0;
    if (reader->Open(g_path.c_str()) == WM_S_OK) {
        IWMProfile* profile = nullptr;
        if (reader->GetProfile(&profile) == WM_S_OK && profile) profile->Release();
        for (const char* name : {"Duration", "Title", "Author", "Copyright", "Description"}) {
            WMT_ATTR_DATATYPE type{};
            uint32_t length = 0;
            if (reader->GetAttributeByName(0, name, &type, nullptr, &length) != WM_S_OK || length > 65536) continue;
            std::string value(length, '\0');
            reader->GetAttributeByName(0, name, &type, reinterpret_cast<uint8_t*>(value.data()), &length);
        }
        uint32_t outputs = 0;
        reader->GetOutputCount(&outputs);
        for (uint32_t o = 0; o < outputs && o < 8; ++o) {
            uint32_t formats = 0;
            reader->GetOutputFormatCount(o, &formats);
            for (uint32_t f = 0; f < formats && f < 8; ++f) {
                IWMInputMediaProps* props = nullptr;
                if (reader->GetOutputFormat(o, f, &props) != WM_S_OK || !props) continue;
                if (f + 1 == formats) reader->SetOutputProps(o, props);
                props->Release();
            }
        }
        read_samples(reader, 64);
        reader->SetRange(10000000 / 3, 0);
        read_samples(reader, 16);
        reader->Close();
    }
    reader->Release();
    return 0;
}

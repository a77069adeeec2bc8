// Language files on any input: loading never crashes or overruns, and every lookup answers a text
// (the key itself when the file gave none).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzFiles.h"
#include "uPatois.h"

namespace {
std::string g_base;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_base = FuzzFolder("urvo_patois") + "/patois";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input is split at its first zero byte into the main file and one sibling.
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    size_t main_size = split ? static_cast<size_t>(split - data) : size;
    FuzzWriteFile(g_base + ".xml", data, main_size);
    FuzzWriteFile(g_base + "_sibling.xml", split ? split + 1 : data, split ? size - main_size - 1 : 0);

    uPatois table;
    table.Initialize("Fuzz #APPLICATION_NAME#", g_base.c_str());
    for (const char* language : {"en", "de"}) {
        table.LoadLanguage(language);
        for (const char* key : {"dialog_ok", "a", "key", "menu_key_control"}) {
            const char* text = table.Lookup(key);
            if (!text) std::abort();
            (void)std::strlen(text);
        }
    }
    return 0;
}

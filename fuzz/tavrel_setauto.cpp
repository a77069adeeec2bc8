// Any text through SetAuto: no crash, and the text form it yields is stable when read back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "yVariable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    yVariable v;
    v.SetAuto('fuzz', text.c_str());
    std::string form = v.AsCString("");
    yVariable back;
    back.SetAuto('fuzz', form.c_str());
    if (form != back.AsCString(""))
        __builtin_trap();
    char buf[64];
    v.AsCString(nullptr, &buf);
    v.AsRect();
    v.AsColor();
    v.AsFloatPoint();
    v.AsInt64();
    v.AsDouble();
    for (yVariableType t : {yVarBool, yVarInt32, yVarDouble, yVarRect, yVarColor, yVarFloatPoint, yVarText})
        yVariable(v).Convert(t);
    return 0;
}

#include "wmrt.h"
extern "C" __attribute__((visibility("default"))) wm_result WMCreateWriterPushSink(IWMWriterPushSink** out) {
    if (out) *out = nullptr;
    return WM_E_FAIL;
}

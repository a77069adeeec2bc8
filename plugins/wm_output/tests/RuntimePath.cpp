// The plug-in's code in this program opens the runtime built beside it.
#include "wmRuntime.h"

namespace {
const bool kRuntimePath = (wmRuntimeSetPath(WMRT_PATH), true);
}

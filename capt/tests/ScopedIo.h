// Puts a fake V4L2 or ALSA layer in place for a scope.
#pragma once
#include "caDeviceIo.h"

// Puts a fake in place for a test's lifetime.
template <class Io, void (*Set)(Io*)>
struct ScopedIo {
    explicit ScopedIo(Io* io) { Set(io); }
    ~ScopedIo() { Set(nullptr); }
};
using ScopedV4L2 = ScopedIo<caV4L2Io, caSetV4L2Io>;
using ScopedAlsa = ScopedIo<caAlsaIo, caSetAlsaIo>;

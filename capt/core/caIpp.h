// The routines of libintel_ipp.so that the capture library calls, loaded on first use.
#pragma once
#include "intel_ipp.h"

struct caIppApi {
    my_ippsResamplePolyphaseFixedInitAlloc_16s_fn resampleInitAlloc;
    my_ippsResamplePolyphaseFixedFree_16s_fn resampleFree;
    my_ippsResamplePolyphaseFixed_16s_fn resample;
};

// Loads the library once per process (thread-safe) and keeps it loaded; null when it or one of
// the routines cannot be found (written to the trace log once).
const caIppApi* caIppLoad();

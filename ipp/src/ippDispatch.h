// Choice of processor-specific kernels, made once when the library loads.
#pragma once
#include <cstdlib>

// CORVANE_IPP_BASELINE=1 keeps to the SSE2 kernels, so that they are tested on machines that
// would otherwise pick AVX2.
inline bool ippBaselineOnly()
{
    const char* v = std::getenv("CORVANE_IPP_BASELINE");
    return v && v[0] == '1';
}

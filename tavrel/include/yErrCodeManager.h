// Error-code ranges: modules declare their range at boot. Nothing is kept; the calls exist so that
// every module states its range in one place.
#pragma once

class yErrCodeManager {
public:
    // Always 0.
    static long RegisterCodeRange(long low, long high, const char* name);
    static void FreeMemory();
};

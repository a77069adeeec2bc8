// Heap allocations of the whole test program (every thread) between Start and Stop.
#pragma once

struct neAllocCounter {
    static void Start();
    // Allocations since Start.
    static long Stop();
};

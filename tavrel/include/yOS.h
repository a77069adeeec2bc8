// Questions about the operating system and the processor. All static; safe from any thread.
#pragma once
#include <cstdint>

class yString;

class yOS {
public:
    // Family code of this platform: 3 (Linux). The Windows family of the older builds was 2.
    static long GetFamily();
    // Writes "linux" (out holds at least 8 bytes).
    static void GetShortName(char* out);
    // Writes "linux" (out holds at least 8 bytes).
    static void GetFamilyName(char* out);

    // '2k2k' and 'xpxp' name the oldest platforms the program supports; every Linux system meets
    // both, so they answer true. Any other code answers false.
    static bool IsVersionOrLater(unsigned long code);
    // No Linux system is exactly one of those versions: false.
    static bool IsVersion(unsigned long code);

    // Processors this process may run on, at least 1.
    static int GetCPUCount();
    // Vector units from CPUID leaf 1 EDX: 2 MMX (bit 23), 4 SSE (bit 25), 8 SSE2 (bit 26).
    // 16 (AltiVec) is never set here. 0 on processors without CPUID.
    static unsigned long GetVectorUnitCaps();
    // One line for the trace log, built from uname: "Linux <release> <version> <machine> with N CPUs.  "
    // then "Vector Caps:" and " MMX", " SSE", " SSE2" (or "No Vector Unit."), then "\n".
    static void GetDetailedOSVersion(yString& out);
    // Same line with the vector caps given (for tests).
    static void FormatDetailedOSVersion(yString& out, const char* release, const char* version,
                                        const char* machine, long cpus, unsigned long caps);
    // The system's text for an errno code; out is empty when the code has none. Returns out's text.
    static const char* ErrorAsString(long code, yString& out);

    // Starts argv[0] (looked up on PATH) with argv: by argument vector, never through a shell, with
    // no descriptors but 0-2. With wait, waits and answers its exit status (-1 when it could not be
    // started or did not exit normally); without, answers 0 once started and reaps it on a thread
    // of its own.
    static long RunProgram(const char* const argv[], bool wait);
};

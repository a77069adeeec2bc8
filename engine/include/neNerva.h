// The engine's process-level services: the bracket around every application thread that calls
// the engine, and the names of the interfaces engine objects answer through
// xIUnknown::QueryInterface (an object that does not offer one answers -1; every caller handles
// that). Interfaces handed out carry a reference: release them after use.
#pragma once
#include <cstdint>

#include "xIUnknown.h"

inline constexpr char kneXIDisplay[] = "neXIDisplay";
inline constexpr char kneXIExternalDisplay[] = "neXIExternalDisplay";
inline constexpr char kneXIVolume[] = "neXIVolume";
inline constexpr char kneXIAudioLevels[] = "neXIAudioLevels";
inline constexpr char kneXICapturePlugs[] = "neXICapturePlugs";
inline constexpr char kneXIChromaKey[] = "neXIChromaKey";
inline constexpr char kneXICoreImageAccess[] = "neXICoreImageAccess";
inline constexpr char kneXINuvAssets[] = "neXINuvAssets";
inline constexpr char kneXID3DResetManager[] = "neXID3DResetManager";
inline constexpr char kneXID3DResetable[] = "neXID3DResetable";

class neNerva {
public:
    // Bracket a thread's use of the engine (calls nest). The engine keeps per-thread scratch
    // state between them; EndThreadUsage of the outermost bracket frees it.
    static void BeginThreadUsage();
    static void EndThreadUsage();
    // Nesting depth on the calling thread, and threads inside a bracket now.
    static long ThreadUsageDepth();
    static long ThreadsInUse();

    // Asks object for an interface by name: 0 and *out (one reference added), else -1 and null.
    static long QueryInterface(xIUnknown* object, const char* name, void** out);
};

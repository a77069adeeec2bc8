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

class yRecord;

// The image filter types of the filter renderer (the asset whose 'url.' is
// "neCoreImageFilterRenderer"). Slots after the common ones: 4 count; 5 type name of type i;
// 6 display name of type i; 7 the parameter description of type i (yGUIAccessor widgets).
class neXICoreImageAccess : public xIUnknown {
public:
    static const char* XID() { return kneXICoreImageAccess; }
    virtual long FilterCount() = 0;
    // Null outside 0 .. count - 1; valid while the interface is held.
    virtual const char* FilterTypeName(long index) = 0;
    virtual const char* FilterDisplayName(long index) = 0;
    // Appends the type's widgets to out. 0; -1 outside 0 .. count - 1.
    virtual long DescribeFilter(long index, yRecord& out) = 0;
};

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

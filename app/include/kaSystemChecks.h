// kaSystemChecks: what the machine must offer before the application starts: the movie-file
// plug-in named "QuickTime", the engine's 3D verdict and the operating system. Messages are
// localised through the localisation table (uPatois).
//
// Threads: main thread at start-up (the plug-in manager is only read).
#pragma once
#include <cstdint>

class foXIMovieFile;
class jigManager;
class neBufferGroup;
class yString;

class kaSystemChecks {
public:
    // The movie-file plug-in the application requires.
    static constexpr const char* kMovieFormatName = "QuickTime";
    // Offered with "startup_no_d3d9": where the platform's 3D runtime comes from.
    static constexpr const char* k3DRuntimeLink = "https://www.mesa3d.org/";

    // 0 when the machine passes; -1 with the localised message in message (and for a missing 3D
    // runtime the link in link; otherwise link is emptied). A null manager has no plug-ins.
    // With a video buffer group, whether it draws in 3D (nePlatform::Is3DLive) goes to the trace.
    static long Run(jigManager* plugins, yString& message, yString& link, neBufferGroup* video_group = nullptr);
    // The same with the 3D verdict and the OS answer given (the seam for tests).
    static long Check(jigManager* plugins, long verdict_3d, bool os_ok, yString& message, yString& link);
    // The message key (null for 0, which passes) and link (null when none) of a 3D verdict.
    static const char* VerdictKey(long verdict_3d, const char** link);
    // Writes whether the group draws in 3D to the trace.
    static void Trace3DLive(neBufferGroup* video_group);

    // The first plug-in answering "foXIMovieFile" whose format name equals format_name byte for
    // byte, with its reference (the caller releases it); the others are released. Null when none.
    static foXIMovieFile* FindMovieFilePlugin(jigManager* plugins, const char* format_name);
};

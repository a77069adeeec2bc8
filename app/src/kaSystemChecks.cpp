/*
 * Decides whether the program can start on this system, and supplies the message and link to show
 * if it cannot. Run gathers the 3D verdict and the OS version; Check combines them with a search
 * for the movie plug-in and reports the first failure.
 */
#include "kaSystemChecks.h"

#include <cstring>

#include "foMovie.h"
#include "jigManager.h"
#include "nePlatform.h"
#include "uPatois.h"
#include "yOS.h"
#include "yString.h"
#include "yTrace.h"
#include "kaRecordCodes.h"

namespace {

}  // namespace

// Returns the first plug-in whose format name matches exactly, case included. The caller owns the
// returned reference and must release it; those passed over are released here.
foXIMovieFile* kaSystemChecks::FindMovieFilePlugin(jigManager* plugins, const char* format_name) {
    if (!plugins || !format_name)
        return nullptr;
    jigIterator it(*plugins, foXIMovieFile::XID());
    for (it.Init(); !it.Done(); it.Next()) {
        void* raw = nullptr;
        if (it.GetInterface(&raw) != 0 || !raw)
            continue;
        auto* file = static_cast<foXIMovieFile*>(raw);
        const char* name = file->FormatName();
        if (name && strcmp(name, format_name) == 0)
            return file;
        file->Release();
    }
    return nullptr;
}

// Maps a verdict to a message key, with null meaning that 3D is fine. Only -50 sets a link; codes
// not listed get the general 3D error.
const char* kaSystemChecks::VerdictKey(long verdict_3d, const char** link) {
    if (link)
        *link = nullptr;
    switch (verdict_3d) {
    case 0:
        return nullptr;
    case -50:
        if (link)
            *link = k3DRuntimeLink;
        return "startup_no_d3d9";
    case -51:
    case -53:
        return "startup_old_3dhw";
    case -57:
        return "startup_win3k_server_no_accel";
    case -58:
        return "startup_remote_session_direct3d";
    default:
        return "startup_3d_error";
    }
}

long kaSystemChecks::Check(jigManager* plugins, long verdict_3d, bool os_ok, yString& message, yString& link) {
    // Cleared first, so a pass or an early failure leaves no text from an earlier check.
    message = "";
    link = "";
    foXIMovieFile* movie_file = FindMovieFilePlugin(plugins, kMovieFormatName);
    if (!movie_file) {
        message = localize("startup_no_qtdll");
        return -1;
    }
    // Only the plug-in's presence matters here, so the reference is given back at once.
    movie_file->Release();
    if (!os_ok) {
        message = localize("startup_win2k_or_greater");
        return -1;
    }
    const char* url = nullptr;
    const char* key = VerdictKey(verdict_3d, &url);
    if (!key)
        return 0;
    message = localize(key);
    if (url)
        link = url;
    return -1;
}

void kaSystemChecks::Trace3DLive(neBufferGroup* video_group) {
    yTrace::Default()->TraceNote("kaSystemChecks - 3D live: %s\n",
                                 video_group && nePlatform::Is3DLive(video_group) ? "yes" : "no");
}

long kaSystemChecks::Run(jigManager* plugins, yString& message, yString& link, neBufferGroup* video_group) {
    long verdict = nePlatform::HasMinimum3DSystem();
    yTrace::Default()->TraceNote("kaSystemChecks - 3D verdict %ld\n", verdict);
    // This only writes to the trace; the result does not depend on the video group.
    if (video_group)
        Trace3DLive(video_group);
    return Check(plugins, verdict, yOS::IsVersionOrLater('2k2k'), message, link);
}

/*
 * Ties the Windows Media runtime to the host's movie-file plug-in interfaces. A start function
 * builds the plug-in object only if the runtime can supply codec information. The object then
 * opens ASF files, makes write movies and answers questions about settings and destinations.
 * Methods that need the runtime ask wmRuntime() on each call and fail when it gives null. The
 * actual reading, writing, bit-rate sums and summary text are delegated to the other WMedia
 * modules.
 */
#include "WMediaMovieFile.h"

#include <cstring>
#include <string>

#include "WMediaProfile.h"
#include "WMediaReadMovie.h"
#include "WMediaSummary.h"
#include "WMediaWriteMovie.h"
#include "wmRuntime.h"
#include "yString.h"
#include "yTrace.h"

// On every failure path *context_out stays unwritten. The object is passed on as its
// jigXIPluginInfo base because the receiver sees only a void pointer: with several base classes,
// the address of another base could differ.
long WMediaStartup(void** context_out) {
    if (!context_out) return -1;
    const wmRuntimeEntries* rt = wmRuntime();
    if (!rt) return -1;
    wmHold<IWMProfileManager> manager;
    if (WM_FAILED(rt->CreateProfileManager(&manager)) || !manager) {
        yTraceNote("jigPlugin_Startup() -- unable to create profileManager\n");
        return -1;
    }
    // The result is not used further here. Asking for it proves that codec queries work, which
    // CanWriteSettings and the profile code depend on later.
    wmHold<IWMCodecInfo> info;
    if (WM_FAILED(manager->GetCodecInfo(&info)) || !info) {
        yTraceNote("jigPlugin_Startup() -- unable to create IWMCodecInfo3, vanilla SDK\n");
        return -1;
    }
    *context_out = static_cast<jigXIPluginInfo*>(new WMediaMovieFile());
    return 0;
}

// Each cast picks the base subobject that belongs to the requested name, so the pointer handed out
// matches the interface the caller will use it as.
long WMediaMovieFile::Concrete_QueryInterface(const char* name, void** out) {
    if (CompareInterfaceName(name, jigXIPluginInfo::XID())) return GetInterface(static_cast<jigXIPluginInfo*>(this), out);
    if (CompareInterfaceName(name, foXIMovieFile::XID())) return GetInterface(static_cast<foXIMovieFile*>(this), out);
    return xCUnknown::Concrete_QueryInterface(name, out);
}

long WMediaMovieFile::GetInfo(const char** name, const char** author, const char** copyright) {
    if (name) *name = "Name";
    if (author) *author = "Author";
    if (copyright) *copyright = "Copyright";
    return 0;
}

long WMediaMovieFile::GetVersion(const char** text, long* major, long* minor, long* build) {
    if (text) *text = "Version";
    if (major) *major = 666;
    if (minor) *minor = 667;
    if (build) *build = 668;
    return 0;
}

// The reader belongs to the read movie once that is constructed. If the allocation fails, nobody
// has taken it, so it is released here.
long WMediaMovieFile::OpenMovie(const char* path, foMovie** out) {
    if (!out) return -22;
    *out = nullptr;
    if (!wmRuntime()) return -1;
    IWMSyncReader* reader = nullptr;
    // Anything but an ASF file gives -1, so that the next plug-in is asked.
    if (WMediaOpenSyncReader(path, &reader) != 0) return -1;
    yRecord info;
    info.SetCString("url", path);
    *out = new (std::nothrow) WMediaReadMovie(reader, info);
    if (!*out) reader->Release();
    return 0;
}

long WMediaMovieFile::CreateWriteMovie(foMovie** out) {
    if (!out) return -22;
    *out = nullptr;
    if (!wmRuntime()) return -1;
    *out = new (std::nothrow) WMediaWriteMovie();
    return 0;
}

// True means that each named codec of the compressed tracks in enabled stream rows is installed.
// Uncompressed tracks and tracks without a codec name are passed over, so settings with no enabled
// row also give true.
bool WMediaMovieFile::CanWriteSettings(const yRecord& settings) {
    const wmRuntimeEntries* rt = wmRuntime();
    if (!rt) return false;
    wmHold<IWMProfileManager> manager;
    wmHold<IWMCodecInfo> info;
    if (WM_FAILED(rt->CreateProfileManager(&manager)) || !manager || WM_FAILED(manager->GetCodecInfo(&info)) || !info)
        return false;
    for (unsigned long r = 0; r < settings.ChildCount(); ++r) {
        const yRecord& row = *settings.Child(r);
        const char* tag = row.XMLTag();
        if (!tag || std::strcmp(tag, "stream") != 0 || !row.AsBool('mena', false)) continue;
        for (unsigned long t = 0; t < row.ChildCount(); ++t) {
            foMediaRecord track(*row.Child(t));
            const char* wanted = track.CodecName();
            if (!track.IsCompressed() || !wanted) continue;
            wm_guid major = track.Type() == kfoVideo ? WMMEDIATYPE_Video : WMMEDIATYPE_Audio;
            if (!WMediaFindCodecIndex(info.p, major, wanted, nullptr)) return false;
        }
    }
    return true;
}

bool WMediaMovieFile::QueryCount(const yRecord&, long* count) {
    if (!count) return false;
    *count = 0;
    return true;
}

void WMediaStreamingURL(foOutputAccessor& output, yString& out) {
    std::string text = "mms://";
    if (const char* url = output.URL()) text += url;
    if (output.StreamingAction() & 4) {
        if (int32_t port = output.GetAsfoutPullPort(); port != 0) text += ":" + std::to_string(port);
    } else if (const char* location = output.LocationOnServer(); location && *location) {
        text += "/";
        text += location;
    }
    out = text.c_str();
}

long WMediaMovieFile::DestinationText(foOutputAccessor& output, yString& out, fo_localizer) {
    switch (output.OutputType()) {
    case fo_output_archive: out = output.URL() ? output.URL() : ""; return 0;
    case fo_output_streaming: WMediaStreamingURL(output, out); return 0;
    default: out = "T_Windows Media Destination"; return -1;
    }
}

long WMediaMovieFile::SettingsSummary(const yRecord& settings, yString& out, fo_localizer localizer) {
    return WMediaSettingsSummary(settings, out, localizer);
}

long WMediaMovieFile::SettingsBitRate(const yRecord& settings, long* out) {
    if (!out) return -22;
    *out = WMediaTotalBitRate(settings);
    return 0;
}

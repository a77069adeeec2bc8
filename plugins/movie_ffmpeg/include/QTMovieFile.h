// The movie-file plug-in object of the format "QuickTime" (id 2, extension "mov"): opens any file
// FFmpeg reads and records fragmented QuickTime movies with H.264 and AAC, and broadcasts them over
// RTSP and RTP. Answers "foXIMovieFile", "jigXIPluginInfo" and "foXIQuickTimeUtils".
#pragma once
#include "foMovie.h"
#include "jigXIPluginInfo.h"

class QTMovieFile final : public foXIMovieFile, public jigXIPluginInfo, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* interface_name, void** out) override;

    long GetInfo(const char** name, const char** author, const char** copyright) override;
    long GetVersion(const char** text, long* major, long* minor, long* build) override;

    // -1 when FFmpeg cannot open the file (the next plug-in is asked), -1007 when its video has no
    // decoder, another error for a file that breaks the limits.
    long OpenMovie(const char* path, foMovie** out) override;
    // -1 when this FFmpeg has no libx264 or AAC encoder.
    long CreateWriteMovie(foMovie** out) override;
    bool CanWriteSettings(const yRecord& settings) override;
    bool QueryCount(const yRecord& settings, long* count) override { return false; }
    // Output type 1: the URL. Type 2: the RTSP URL and the user name, or the RTP address or groups
    // with ports and TTL. 0; otherwise the localised "T_QuickTime Destination" and -1.
    long DestinationText(foOutputAccessor& output, yString& out, fo_localizer localizer) override;
    long SettingsSummary(const yRecord& settings, yString& out, fo_localizer localizer) override;
    long SettingsBitRate(const yRecord& settings, long* out) override;
    uint32_t FormatID() override;
    const char* FormatName() override;
};

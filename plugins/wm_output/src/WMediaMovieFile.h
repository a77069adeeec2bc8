// The plug-in object of asfout: the movie-file format "Windows Media" (id 1) and its information.
// No state of its own; every interface it hands out carries its own reference.
#pragma once
#include "foMovie.h"
#include "jigXIPluginInfo.h"

class WMediaMovieFile final : public foXIMovieFile, public jigXIPluginInfo, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override;

    long GetInfo(const char** name, const char** author, const char** copyright) override;
    long GetVersion(const char** text, long* major, long* minor, long* build) override;

    // A read movie over an ASF file; -1 for any other file.
    long OpenMovie(const char* path, foMovie** out) override;
    long CreateWriteMovie(foMovie** out) override;
    bool CanWriteSettings(const yRecord& settings) override;
    bool QueryCount(const yRecord& settings, long* count) override;
    long DestinationText(foOutputAccessor& output, yString& out, fo_localizer localizer) override;
    long SettingsSummary(const yRecord& settings, yString& out, fo_localizer localizer) override;
    long SettingsBitRate(const yRecord& settings, long* out) override;
    uint32_t FormatID() override { return 1; }
    const char* FormatName() override { return "Windows Media"; }
};

// "mms://" + URL, then ":" + pull port (pull bit 4, port non-zero) or "/" + location on server.
void WMediaStreamingURL(foOutputAccessor& output, yString& out);
// The plug-in's start: 0 and the object (one reference) when the runtime is there, else -1.
long WMediaStartup(void** context_out);

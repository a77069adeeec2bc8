// The QuickTime helper interface a movie-file plug-in may answer (asked for as "foXIQuickTimeUtils"
// from the plug-ins): movies that refer to announced streams. The caller releases it after use.
#pragma once
#include <vector>

#include "xIUnknown.h"
#include "yRecord.h"
#include "yString.h"

// One announced stream: its URL and the settings of its preset.
struct foQTReferenceEntry {
    yString url;
    yRecord settings;
};

class foXIQuickTimeUtils : public xIUnknown {
public:
    // A movie that refers to one stream. 0 or an error.
    virtual long WriteStreamMovie(const char* url, const char* path, const yRecord* annotations,
                                  const yRecord* video_format) = 0;
    // A reference movie listing streams. 0 or an error.
    virtual long WriteReferenceMovie(const std::vector<foQTReferenceEntry*>& entries, const char* path) = 0;
    static const char* XID() { return "foXIQuickTimeUtils"; }
};

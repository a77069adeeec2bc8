// Reference movies in QuickTime's own form: a 'moov' holding 'rmra' (reference movie record) with
// one 'rmda' (reference movie descriptor) per stream: 'rdrf' of type 'url ' naming the stream and
// 'rmdr' its data rate; the annotations go in 'udta' ('\xa9nam', '\xa9aut', '\xa9inf', '\xa9cpy').
// Players that read reference movies pick the alternate that fits their connection and play the
// stream it names. Stream URLs: rtsp:// only, at most 4 KiB, no user information, no controls.
//
// QTQuickTimeUtils is the plug-in's "foXIQuickTimeUtils" answer over these movies.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foXIQuickTimeUtils.h"

class yRecord;

struct QTReferenceStream {
    std::string url;
    int64_t bit_rate = 0;  // bits per second
};

class QTReferenceMovie {
public:
    // 0 for an rtsp:// URL we may name, else -1.
    static long CheckURL(const std::string& url);
    // The movie's bytes. -1 without streams, for a refused URL, or above 64 streams.
    static long Build(const std::vector<QTReferenceStream>& streams, const yRecord* annotations,
                      std::vector<uint8_t>& out);
    // Writes the movie to path, whole or not at all (the old file stays). 0 or -1.
    static long Write(const std::vector<QTReferenceStream>& streams, const yRecord* annotations, const char* path);
    // The streams of a reference movie (what Build writes). -1 for anything else or a broken box.
    static long Read(const uint8_t* data, size_t size, std::vector<QTReferenceStream>& out);
    // 'rmdr' holds the rate in units of 10 bit/s (QuickTime's data-rate constants: 1 Mbit/s is 100000).
    static uint32_t RateField(int64_t bit_rate);
};

class QTQuickTimeUtils final : public foXIQuickTimeUtils, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* interface_name, void** out) override;
    // A reference movie of one stream; its rate from the video format's quality when given.
    long WriteStreamMovie(const char* url, const char* path, const yRecord* annotations,
                          const yRecord* video_format) override;
    // One alternate per entry, its rate the preset's bit rate.
    long WriteReferenceMovie(const std::vector<foQTReferenceEntry*>& entries, const char* path) override;
};

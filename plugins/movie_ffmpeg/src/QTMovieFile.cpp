/*
 * Thin front of a movie plugin: it answers interface queries, reports name and version, opens
 * movies for reading and creates writers. The work is handed on to QTReadMovie, QTWriteMovie and
 * the preset table functions, and the code here keeps no state between calls. The longest part
 * turns an output's settings into one line of text for display. Methods return 0 on success and a
 * negative code otherwise.
 */
#include "QTMovieFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "QTPresetTable.h"
#include "QTReadMovie.h"
#include "QTReferenceMovie.h"
#include "QTSessionDescription.h"
#include "QTWriteMovie.h"
#include "yString.h"

long QTMovieFile::Concrete_QueryInterface(const char* name, void** out) {
    if (CompareInterfaceName(name, jigXIPluginInfo::XID())) return GetInterface(static_cast<jigXIPluginInfo*>(this), out);
    if (CompareInterfaceName(name, foXIMovieFile::XID())) return GetInterface(static_cast<foXIMovieFile*>(this), out);
    // The utilities live in an object of their own, made anew for each query and handed to the
    // caller. With no out pointer nobody would own it, so it is released at once.
    if (CompareInterfaceName(name, foXIQuickTimeUtils::XID())) {
        auto* utils = new QTQuickTimeUtils();
        if (out)
            *out = static_cast<foXIQuickTimeUtils*>(utils);
        else
            utils->Release();
        return 0;
    }
    return xCUnknown::Concrete_QueryInterface(name, out);
}

long QTMovieFile::GetInfo(const char** name, const char** author, const char** copyright) {
    if (name) *name = "movie_ffmpeg";
    if (author) *author = "Ostrel Software";
    if (copyright) *copyright = "FFmpeg (LGPL), libx264 (GPL)";
    return 0;
}

long QTMovieFile::GetVersion(const char** text, long* major, long* minor, long* build) {
    if (text) *text = "1.0.0";
    if (major) *major = 1;
    if (minor) *minor = 0;
    if (build) *build = 0;
    return 0;
}

long QTMovieFile::OpenMovie(const char* path, foMovie** out) { return QTReadMovie::Open(path, out); }

long QTMovieFile::CreateWriteMovie(foMovie** out) {
    // Out is nulled before the encoder check, so a caller that gets -1 also finds a null movie.
    if (!out) return -22;
    *out = nullptr;
    // Both encoders are looked up before a writer exists, so an FFmpeg build lacking one fails
    // here and not in the middle of a recording. Video needs libx264 by name, while any AAC
    // encoder will do.
    if (!avcodec_find_encoder_by_name("libx264") || !avcodec_find_encoder(AV_CODEC_ID_AAC)) return -1;
    *out = new QTWriteMovie();
    return 0;
}

bool QTMovieFile::CanWriteSettings(const yRecord& settings) { return QTCanWrite(settings); }

long QTMovieFile::DestinationText(foOutputAccessor& output, yString& out, fo_localizer localizer) {
    // Type 1 shows the URL as it stands; a null URL gives empty text and still counts as success.
    if (output.OutputType() == 1) {
        out = output.URL() ? output.URL() : "";
        return 0;
    }
    if (output.OutputType() == 2) {
        std::string text;
        const int32_t transport = output.StreamingTransport();
        if (transport == 1 || transport == 2) {
            // When no stream URL can be built from the two parts, the bare URL is shown instead.
            if (QTNetworkTarget::StreamURL(output.URL(), output.LocationOnServer(), text) != 0) text = output.URL() ? output.URL() : "";
            text = QTSessionDescription::Clean(text.c_str(), kQTMaxURLLength);
            if (output.Username() && *output.Username()) text += " (" + QTSessionDescription::Clean(output.Username(), 255) + ")";
        } else if (transport == 3) {
            text = "rtp://" + QTSessionDescription::Clean(output.URL(), 255) + " video " +
                   std::to_string(output.VideoDataPort()) + ", audio " + std::to_string(output.AudioDataPort());
        } else if (transport == 4) {
            // Multicast has an address per medium, so both are written out, each with its port,
            // and the TTL closes the line.
            text = "rtp://" + QTSessionDescription::Clean(output.MulticastVideoAddress(), 255) + ":" +
                   std::to_string(output.VideoDataPort()) + ", rtp://" +
                   QTSessionDescription::Clean(output.MulticastAudioAddress(), 255) + ":" +
                   std::to_string(output.AudioDataPort()) + " TTL " + std::to_string(output.MulticastTTL());
        }
        if (!text.empty()) {
            out = text.c_str();
            return 0;
        }
    }
    const char* key = "T_QuickTime Destination";
    const char* text = localizer ? localizer(key) : nullptr;
    // Reached for other output types and when the text came out empty: out still gets a usable
    // label, and -1 tells the caller that it names no real destination.
    out = text ? text : key;
    return -1;
}

long QTMovieFile::SettingsSummary(const yRecord& settings, yString& out, fo_localizer) {
    QTSettingsSummary(settings, out);
    return 0;
}

long QTMovieFile::SettingsBitRate(const yRecord& settings, long* out) {
    if (!out) return -22;
    *out = static_cast<long>(QTSettingsBitRate(settings));
    return 0;
}

uint32_t QTMovieFile::FormatID() { return kQTFormatID; }
const char* QTMovieFile::FormatName() { return kQTFormatName; }

/*
 * Maps the quality setting to encoder numbers and answers questions about a settings record:
 * whether it can be written, its bit rate and its description. The three questions walk the
 * record's children through each_enabled_track, so disabled tracks count for none of them. Nothing
 * is kept between calls.
 */
#include "QTPresetTable.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foMediaRecord.h"
#include "yString.h"

QTQuality QTQualityFor(int32_t quality) {
    switch (quality) {
        // Each row is the CRF, the video rate cap and the audio rate, in bits per second. A lower
        // CRF means better pictures, so it falls while the rates rise. Unknown values get the
        // middle row.
        case fo_quality_low: return {28, 1'500'000, 96'000};
        case fo_quality_high: return {20, 8'000'000, 160'000};
        case fo_quality_best: return {18, 16'000'000, 192'000};
        default: return {23, 4'000'000, 128'000};
    }
}

namespace {

template <typename Visit>
void each_enabled_track(const yRecord& settings, Visit visit) {
    for (unsigned long i = 0; i < settings.ChildCount(); ++i) {
        const yRecord* child = settings.Child(i);
        // A missing child is passed over, so gaps in the record do no harm.
        if (!child) continue;
        foMediaRecord track(*child);
        if (track.IsEnabled()) visit(track);
    }
}

bool codec_is(const foMediaRecord& track, const char* name) {
    const char* codec = track.CodecName();
    // A track that names no codec accepts whatever this writer uses.
    return !codec || !*codec || std::strcmp(codec, name) == 0;
}

}  // namespace

bool QTCanWrite(const yRecord& settings) {
    // One unsuitable track spoils the whole record, and a kind other than video or audio is
    // unsuitable. With no enabled track the answer stays true.
    bool ok = true;
    each_enabled_track(settings, [&](const foMediaRecord& track) {
        if (track.Type() == kfoVideo)
            ok = ok && codec_is(track, kQTVideoCodec);
        else if (track.Type() == kfoAudio)
            ok = ok && codec_is(track, kQTAudioCodec);
        else
            ok = false;
    });
    return ok;
}

int64_t QTSettingsBitRate(const yRecord& settings) {
    int64_t total = 0;
    each_enabled_track(settings, [&](const foMediaRecord& track) {
        QTQuality row = QTQualityFor(track.Quality());
        // Video counts with its cap, so the sum is an upper estimate: one video and one audio
        // track at the default quality give 4,000,000 + 128,000 = 4,128,000.
        if (track.Type() == kfoVideo) total += row.video_cap;
        if (track.Type() == kfoAudio) total += row.audio_rate;
    });
    return total;
}

void QTSettingsSummary(const yRecord& settings, yString& out) {
    std::string text;
    char part[160];
    each_enabled_track(settings, [&](const foMediaRecord& track) {
        QTQuality row = QTQualityFor(track.Quality());
        if (track.Type() == kfoVideo)
            std::snprintf(part, sizeof part, "%s %dx%d %g fps, CRF %d up to %lld kbit/s", kQTVideoCodec,
                          static_cast<int>(track.Width()), static_cast<int>(track.Height()),
                          static_cast<double>(track.FPS()), row.crf, static_cast<long long>(row.video_cap / 1000));
        else if (track.Type() == kfoAudio)
            std::snprintf(part, sizeof part, "%s %d Hz %d ch %lld kbit/s", kQTAudioCodec,
                          static_cast<int>(track.SampleRate() ? track.SampleRate() : 48000),
                          static_cast<int>(track.Channels() ? track.Channels() : 2),
                          static_cast<long long>(row.audio_rate / 1000));
        else
            return;
        // Added before each part except the first; other track kinds have returned already and
        // leave no stray separator.
        if (!text.empty()) text += "; ";
        text += part;
    });
    out = text.c_str();
}

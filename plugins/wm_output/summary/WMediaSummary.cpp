/*
 * Walks a movie record's enabled "stream" rows to add up their bit rates and to build the
 * localised line that names the codecs. The rate comes from the tracks inside the rows, while the
 * summary takes its codec names from the movie record itself and uses the rows just for their
 * number. Localised formats pass a check of their conversions before snprintf gets them.
 */
#include "WMediaSummary.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foMediaRecord.h"
#include "yRecord.h"
#include "yString.h"

namespace {

bool is_tag(const yRecord& r, const char* tag) {
    const char* t = r.XMLTag();
    return t && std::strcmp(t, tag) == 0;
}

// k is in kb/s, the allowance in b/s. A row of 250000 + 96024 b/s gives k = 346 and 9000, so it
// counts as 355024.
long overhead(long k) {
    if (k < 10) return 0;
    if (k <= 16) return 3000;
    if (k <= 30) return 4000;
    if (k <= 45) return 5000;
    if (k <= 70) return 6000;
    if (k <= 225) return 7000;
    return 9000;
}


}  // namespace

long WMediaTotalBitRate(const yRecord& movie) {
    long total = 0;
    for (unsigned long r = 0; r < movie.ChildCount(); ++r) {
        const yRecord& row = *movie.Child(r);
        if (!is_tag(row, "stream") || !row.AsBool('mena', false)) continue;
        long rate = 0;
        for (int32_t type : {kfoVideo, kfoAudio}) {
            // The first track of a type decides: when it is disabled, the row adds nothing for
            // that type.
            const yRecord* t = WMediaFirstTrack(row, type);
            if (t && t->AsBool('mena', false)) rate += t->AsInt32("wm_bit_rate", 0);
        }
        total += rate + overhead(rate / 1000);
    }
    return total;
}

bool WMediaFormatHolds(const char* format, std::initializer_list<const char*> conversions) {
    if (!format) return false;
    auto next = conversions.begin();
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        if (next == conversions.end()) return false;
        const size_t n = std::strlen(*next);
        // A width ("%5ld") or a lone "%" at the end of the format fails here.
        if (std::strncmp(p, *next, n) != 0) return false;
        // Lands on the conversion's last character; the loop's ++p then steps past it.
        p += n - 1;
        ++next;
    }
    return next == conversions.end();
}

bool WMediaIsLongTextFormat(const char* format) { return WMediaFormatHolds(format, {"%ld", "%s"}); }

long WMediaSettingsSummary(const yRecord& movie, yString& out, fo_localizer localizer) {
    if (!localizer) return -22;
    long rows = 0;
    for (unsigned long r = 0; r < movie.ChildCount(); ++r) {
        const yRecord& row = *movie.Child(r);
        rows += is_tag(row, "stream") && row.AsBool('mena', false);
    }
    out = "";
    if (rows == 0) return -1;
    const char* video = movie.AsBool("wm_video_enabled", false) ? movie.AsCString("wm_video_codec") : nullptr;
    const char* audio = movie.AsBool("wm_audio_enabled", false) ? movie.AsCString("wm_audio_codec") : nullptr;
    if (!video && !audio) {
        const char* text = localizer("encoder_no_settings");
        out = text ? text : "encoder_no_settings";
        return -1;
    }
    std::string names = video ? video : "";
    if (video && audio) names += ", ";
    if (audio) names += audio;
    const char* key = rows == 1 ? "wmv_codec_summary" : "wmv_codec_plural_summary";
    const char* format = localizer(key);
    // A translation with other conversions would make snprintf read arguments of the wrong type,
    // so the key is shown instead.
    if (!WMediaIsLongTextFormat(format)) {
        out = key;
        return 0;
    }
    int size = std::snprintf(nullptr, 0, format, rows, names.c_str());
    if (size < 0) {
        out = key;
        return 0;
    }
    // One byte more for the terminator snprintf writes; the resize below drops it.
    std::string text(size_t(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, rows, names.c_str());
    text.resize(size_t(size));
    out = text.c_str();
    return 0;
}

yRecord* WMediaFirstTrack(yRecord& row, int32_t type) {
    for (unsigned long i = 0; i < row.ChildCount(); ++i) {
        yRecord* t = row.Child(i);
        if (t->AsInt32('type', 0) == type) return t;
    }
    return nullptr;
}

const yRecord* WMediaFirstTrack(const yRecord& row, int32_t type) {
    return WMediaFirstTrack(const_cast<yRecord&>(row), type);
}

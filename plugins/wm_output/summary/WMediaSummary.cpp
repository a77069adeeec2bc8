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

long overhead(long k) {
    if (k < 10) return 0;
    if (k <= 16) return 3000;
    if (k <= 30) return 4000;
    if (k <= 45) return 5000;
    if (k <= 70) return 6000;
    if (k <= 225) return 7000;
    return 9000;
}

// The row's first track of that type, or null.
const yRecord* first_track(const yRecord& row, int32_t type) {
    for (unsigned long i = 0; i < row.ChildCount(); ++i) {
        const yRecord* t = row.Child(i);
        if (t->AsInt32('type', 0) == type) return t;
    }
    return nullptr;
}

}  // namespace

long WMediaTotalBitRate(const yRecord& movie) {
    long total = 0;
    for (unsigned long r = 0; r < movie.ChildCount(); ++r) {
        const yRecord& row = *movie.Child(r);
        if (!is_tag(row, "stream") || !row.AsBool('mena', false)) continue;
        long rate = 0;
        for (int32_t type : {kfoVideo, kfoAudio}) {
            const yRecord* t = first_track(row, type);
            if (t && t->AsBool('mena', false)) rate += t->AsInt32("wm_bit_rate", 0);
        }
        total += rate + overhead(rate / 1000);
    }
    return total;
}

bool WMediaIsLongTextFormat(const char* format) {
    if (!format) return false;
    int seen = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        if (seen == 0 && std::strncmp(p, "%ld", 3) == 0) {
            p += 2;
        } else if (seen == 1 && std::strncmp(p, "%s", 2) == 0) {
            p += 1;
        } else {
            return false;
        }
        ++seen;
    }
    return seen == 2;
}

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
    if (!WMediaIsLongTextFormat(format)) {
        out = key;
        return 0;
    }
    int size = std::snprintf(nullptr, 0, format, rows, names.c_str());
    if (size < 0) {
        out = key;
        return 0;
    }
    std::string text(size_t(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, rows, names.c_str());
    text.resize(size_t(size));
    out = text.c_str();
    return 0;
}

// The one-line summary and the total bit rate of a "Windows Media" movie record, shared by the
// writer plug-in and the settings GUI plug-in (static library wmsummary).
#pragma once
#include <cstdint>
#include <initializer_list>

#include "foMovie.h"

class yRecord;
class yString;

// Sum over the enabled rows of (first video + first audio enabled "wm_bit_rate") plus the
// container allowance of the row's rate in kb/s.
long WMediaTotalBitRate(const yRecord& movie);
// 0 and the localised summary; -1 when nothing is enabled; -22 without a localiser. The formats
// "wmv_codec_summary" / "wmv_codec_plural_summary" are filled only when their conversions are a
// long then a text; otherwise the key itself is the text.
long WMediaSettingsSummary(const yRecord& movie, yString& out, fo_localizer localizer);
// Whether a printf format holds exactly two conversions, a long ("%ld") then a text ("%s");
// "%%" is a literal percent sign.
bool WMediaIsLongTextFormat(const char* format);
// Whether a printf format holds exactly these conversions, in order ("%%" is a literal percent).
bool WMediaFormatHolds(const char* format, std::initializer_list<const char*> conversions);
// A stream row's first track of that type ('type'), or null.
yRecord* WMediaFirstTrack(yRecord& row, int32_t type);
const yRecord* WMediaFirstTrack(const yRecord& row, int32_t type);

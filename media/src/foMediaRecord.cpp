/*
 * Gives typed access to the properties of a media track, stored in a yRecord under four-character
 * keys. Eight integer keys are also held in cache_: their setters write both places, and their
 * getters go to the record when the cache holds 0. Copying has to carry or rebuild the cache along
 * with the record. The remaining properties live in the record alone. Other methods derive row
 * size and timescale from stored values, find a child track by type, and pair the keys with
 * readable names.
 */
#include "foMediaRecord.h"

#include "foColourSpace.h"
#include "yStringID.h"
#include "yTrace.h"

namespace {
// Cached keys in cache order.
constexpr uint32_t kCachedIDs[] = {'mwid', 'mhei', 'type', 'mcol', 'mbpr', 'mbps', 'mcha', 'msmr'};
}  // namespace

foMediaRecord::foMediaRecord() = default;

foMediaRecord::foMediaRecord(int32_t type) { SetType(type); }

// A plain yRecord has no cache to take over, so this goes through Copy(), which builds one from
// the keys.
foMediaRecord::foMediaRecord(const yRecord& source) { Copy(source, true, true); }

foMediaRecord::foMediaRecord(const foMediaRecord& source) : yRecord(source) {
    // The base class copy knows nothing of the cache; without this loop the getters could answer
    // from values that do not belong to the copied record.
    for (int i = 0; i < kCached; ++i) cache_[i] = source.cache_[i];
}

foMediaRecord& foMediaRecord::operator=(const foMediaRecord& source) {
    if (this == &source) return *this;
    yRecord::operator=(source);
    for (int i = 0; i < kCached; ++i) cache_[i] = source.cache_[i];
    return *this;
}

foMediaRecord::~foMediaRecord() = default;

long foMediaRecord::Copy(const yRecord& source, bool with_children, bool with_id) {
    long result = yRecord::Copy(source, with_children, with_id);
    // Has to follow each copy from a plain record, since a non-zero entry left in the cache would
    // hide the new value.
    refresh_cache(source);
    return result;
}

void foMediaRecord::refresh_cache(const yRecord& source) {
    // One lookup for the eight keys, then the cache from what was found (missing gives 0).
    const yVariable* found[kCached];
    static const yVariable missing;
    source.VariableGetList(kCachedIDs, found, kCached, &missing);
    // Keys that are absent point at missing, so no entry needs a null test. Entry i belongs to
    // kCachedIDs[i], and the index passed to cached() must match that order: kWidth has to be the
    // position of 'mwid', and so on.
    for (int i = 0; i < kCached; ++i) cache_[i] = found[i]->AsInt32(0);
}

int32_t foMediaRecord::cached(int index, uint32_t id) const {
    // 0 in the cache means "ask the record", so a key that was added by id while the cache held 0
    // is still found. A stored 0 and a missing key both end up as 0.
    return cache_[index] != 0 ? cache_[index] : AsInt32(id, 0);
}

void foMediaRecord::set_cached(int index, uint32_t id, int32_t value) {
    // Both places change together. Code that writes one of the eight keys by id, past this method,
    // leaves a non-zero cache entry in force, so use the setters for them.
    cache_[index] = value;
    SetInt32(id, value);
}

void foMediaRecord::SetType(int32_t type) { set_cached(kType, 'type', type); }
int32_t foMediaRecord::Type() const { return cached(kType, 'type'); }
void foMediaRecord::SetWidth(int32_t width) { set_cached(kWidth, 'mwid', width); }
int32_t foMediaRecord::Width() const { return cached(kWidth, 'mwid'); }
void foMediaRecord::SetHeight(int32_t height) { set_cached(kHeight, 'mhei', height); }
int32_t foMediaRecord::Height() const { return cached(kHeight, 'mhei'); }
void foMediaRecord::SetColourSpace(int32_t colour_space) { set_cached(kColourSpace, 'mcol', colour_space); }
int32_t foMediaRecord::ColourSpace() const { return cached(kColourSpace, 'mcol'); }
void foMediaRecord::SetBytesPerRow(int32_t bytes_per_row) { set_cached(kBytesPerRow, 'mbpr', bytes_per_row); }
int32_t foMediaRecord::BytesPerRow() const { return cached(kBytesPerRow, 'mbpr'); }
void foMediaRecord::SetBitsPerSample(int32_t bits) { set_cached(kBitsPerSample, 'mbps', bits); }
int32_t foMediaRecord::BitsPerSample() const { return cached(kBitsPerSample, 'mbps'); }
void foMediaRecord::SetChannels(int32_t channels) {
    if (channels != cache_[kChannels]) set_cached(kChannels, 'mcha', channels);
}
int32_t foMediaRecord::Channels() const { return cached(kChannels, 'mcha'); }
void foMediaRecord::SetSampleRate(int32_t rate) { set_cached(kSampleRate, 'msmr', rate); }
int32_t foMediaRecord::SampleRate() const { return cached(kSampleRate, 'msmr'); }

// From here on the properties have no cache entry; each getter reads the record and gives a fixed
// fallback when the key is missing, so writing these by id is equally good.
void foMediaRecord::SetCompressed(bool compressed) { SetBool('momp', compressed); }
bool foMediaRecord::IsCompressed() const { return AsBool('momp', false); }
void foMediaRecord::SetTimescale(int64_t timescale) { SetInt64('tmsc', timescale); }
int64_t foMediaRecord::Timescale() const { return AsInt64('tmsc', 0); }
void foMediaRecord::SetDuration(uint64_t duration) { SetUInt64('dura', duration); }
uint64_t foMediaRecord::Duration() const { return AsUInt64('dura', 0); }
void foMediaRecord::SetTime(uint64_t time) { SetUInt64('mtim', time); }
uint64_t foMediaRecord::Time() const { return AsUInt64('mtim', 0); }
void foMediaRecord::SetQuality(int32_t quality) { SetInt32('mqua', quality); }
int32_t foMediaRecord::Quality() const { return AsInt32('mqua', 0); }
void foMediaRecord::SetFPS(float fps) { SetFloat('mfps', fps); }
float foMediaRecord::FPS() const { return AsFloat('mfps', 0.0f); }
void foMediaRecord::SetDisplayRect(const yRect& rect) { SetRect('mdiR', rect); }
yRect foMediaRecord::DisplayRect() const { return AsRect('mdiR', yRect()); }
void foMediaRecord::SetCodecName(const char* name) { SetCString('mcon', name); }
const char* foMediaRecord::CodecName() const { return AsCString('mcon', nullptr); }
void foMediaRecord::SetIsSequence(bool value) { SetBool('mseq', value); }
bool foMediaRecord::IsSequence() const { return AsBool('mseq', false); }
void foMediaRecord::SetIsLiveSequence(bool value) { SetBool('mleq', value); }
bool foMediaRecord::IsLiveSequence() const { return AsBool('mleq', false); }
void foMediaRecord::SetKeyFramedSequence(bool value) { SetBool('mkeq', value); }
bool foMediaRecord::IsKeyFramedSequence() const { return AsBool('mkeq', false); }
void foMediaRecord::SetEnabled(bool value) { SetBool('mena', value); }
bool foMediaRecord::IsEnabled() const { return AsBool('mena', false); }

void foMediaRecord::SetBytesPerRowBasedOnFormat() {
    // Width and colour space must be set before this call. Adding 31 and clearing the low five
    // bits rounds up to 32: width 101 in 'rgb2' gives 303, then 334, then 320. An unknown colour
    // space has 0 bits and gives 0. The 64-bit product matters for large widths, as 67108864
    // pixels of 32 bits already pass the int32_t range.
    int64_t bytes = int64_t(Width()) * foColourSpace::BitsPerPixel(ColourSpace()) / 8 + 31;
    SetBytesPerRow(int32_t(bytes & ~int64_t(31)));
}

void foMediaRecord::SetTimescaleBasedOnFPS() {
    // The float as held, scaled in double: 29.97f (slightly below 29.97) gives 2996.
    double scaled = double(FPS()) * 100.0;
    // The cast cuts the fraction off, and 25 fps gives 2500. Done in float, the product for 29.97f
    // would round to 2997, so changing the type changes stored timescales. Without an FPS value
    // the timescale becomes 0.
    SetInt64('tmsc', int64_t(scaled));
}

long foMediaRecord::FindFirstByType(const yRecord& parent, int32_t type, foMediaRecord& out) {
    yRecord* child = nullptr;
    if (FindFirstByType(parent, type, &child) != 0) return -1;
    // A full copy with children, so later changes to out do not reach the parent; when nothing
    // matches, out is left alone.
    out.Copy(*child, true, true);
    return 0;
}

long foMediaRecord::FindFirstByType(const yRecord& parent, int32_t type, yRecord** out) {
    if (!out) return -1;
    for (unsigned long i = 0, n = parent.ChildCount(); i < n; ++i) {
        yRecord* child = parent.Child(i);
        // Looks at direct children, not deeper ones. A child without a 'type' key counts as type
        // 0, so a search for 0 finds it too. The pointer handed out is the parent's own child, not
        // a copy, and *out is not written when the search fails.
        if (child && child->AsInt32('type', 0) == type) {
            *out = child;
            return 0;
        }
    }
    return -1;
}

long foMediaRecord::RegisterVariableNames() {
    static const struct {
        int32_t id;
        const char* name;
    } kNames[] = {
        {'momp', "compressed"},
        {'type', "type"},
        {'tmsc', "timescale"},
        {'dura', "duration"},
        {'mtim', "time"},
        {'mqua', "quality"},
        {'mwid', "fo_width"},
        {'mhei', "fo_height"},
        {'mbpr', "bpr"},
        {'mcol', "colourspace"},
        {'mfps', "fps"},
        {'mdiR', "display_rect"},
        {'msmr', "samplerate"},
        {'mcha', "channels"},
        {'mbps', "bps"},
        {'mvid', "video_tracks"},
        {'maut', "audio_tracks"},
        {'mvit', "still_image_tracks"},
        {'mVMA', "multicast_video_address"},
        {'mAMA', "multicast_audio_address"},
        {'mAMT', "multicast_ttl"},
        {'mcon', "codecname"},
        {'mseq', "sequence"},
        {'mleq', "live_sequence"},
        {'mkeq', "key_sequence"},
        {'mena', "fo_enabled"},
    };
    yStringID* registry = yStringID::Default();
    if (!registry) return -1;
    long result = 0;
    for (const auto& entry : kNames) {
        // A clash is noted and the loop goes on, so the other keys still get their names; the
        // final -1 tells that at least one did not.
        if (registry->Add(entry.id, entry.name) != 0) {
            yTraceNote("foMediaRecord::RegisterVariableNames -- \"%s\" already paired otherwise\n", entry.name);
            result = -1;
        }
    }
    return result;
}

/*
 * Builds descriptions of uncompressed video and PCM audio, and flattens such a description into
 * the media record that is handed on with samples. Video and Audio fill a fresh caMediaType from a
 * few numbers and derive the sizes from them; caMediaTypeToRecord goes the other way and copies
 * out only the fields a record has. The functions share no state, and none of them checks its
 * arguments.
 */
#include "caMediaType.h"

#include "foMediaRecord.h"

caMediaType caMediaType::Video(uint32_t subtype, int32_t width, int32_t height) {
    caMediaType t;
    t.major = kcaMajorVideo;
    t.subtype = subtype;
    t.formatKind = kcaFormatVideoInfo;
    caVideoFormat& v = t.video;
    v.width = width;
    v.height = height;
    if (subtype == kcaSubYUY2 || subtype == kcaSubUYVY) {
        v.bitCount = 16;
        v.compression = subtype;
    } else {
        v.bitCount = 32;
        v.compression = 0;
    }
    // Widened before the sign is turned, since the lowest int32_t has no positive counterpart.
    // Only the size uses the absolute value; the height fields keep their sign.
    const int64_t rows = height < 0 ? -(int64_t)height : height;
    // Each row is padded to a multiple of 4 bytes: 3 pixels at 16 bits are 48 bits, (48 + 31) / 32
    // gives 2 words, so 8 bytes a row.
    v.imageSize = (uint32_t)((((int64_t)width * v.bitCount + 31) / 32) * 4 * rows);
    t.sampleSize = v.imageSize;
    v.source[2] = v.target[2] = width;
    v.source[3] = v.target[3] = height;
    return t;
}

caMediaType caMediaType::Audio(int32_t channels, int32_t sample_rate, int32_t bits_per_sample) {
    caMediaType t;
    t.major = kcaMajorAudio;
    t.subtype = kcaSubPCM;
    t.formatKind = kcaFormatWaveFormatEx;
    t.fixedSizeSamples = false;
    caWaveFormat& w = t.wave;
    w.formatTag = 1;
    w.channels = (uint16_t)channels;
    w.samplesPerSec = (uint32_t)sample_rate;
    w.bitsPerSample = (uint16_t)bits_per_sample;
    // Bytes in one frame over all channels: 2 channels of 16 bits give 4, and at 48000 Hz 192000
    // bytes a second.
    w.blockAlign = (uint16_t)(channels * bits_per_sample / 8);
    w.avgBytesPerSec = w.samplesPerSec * w.blockAlign;
    w.extraSize = 18;
    t.sampleSize = (uint32_t)sample_rate;
    return t;
}

void caMediaTypeToRecord(const caMediaType& type, foMediaRecord& record, bool keep_negative_height) {
    if (type.major == kcaMajorVideo) {
        record.SetType(kfoVideo);
        if (type.formatKind == kcaFormatVideoInfo || type.formatKind == kcaFormatVideoInfo2) {
            int32_t h = type.video.height;
            if (h < 0 && !keep_negative_height) h = -h;
            record.SetWidth(type.video.width);
            record.SetHeight(h);
            // The frame time is in 100 ns units, so 333667 gives about 29.97. Zero means unknown:
            // it would divide by zero, and the record's rate is left alone.
            if (type.video.avgTimePerFrame != 0) record.SetFPS((float)(10000000.0 / (double)type.video.avgTimePerFrame));
        }
        // A subtype without a case leaves the colour space unset. The 565 and 555 layouts share
        // one code and cannot be told apart from the record.
        switch (type.subtype) {
        case kcaSubRGB32: record.SetColourSpace('rgb '); break;
        case kcaSubYUY2: record.SetColourSpace('yuvs'); break;
        case kcaSubUYVY: record.SetColourSpace('2vuy'); break;
        case kcaSubRGB24: record.SetColourSpace('rgb2'); break;
        case kcaSubRGB565:
        case kcaSubRGB555: record.SetColourSpace('rgb6'); break;
        case kcaSubARGB32: record.SetColourSpace('rgba'); break;
        default: break;
        }
    } else if (type.major == kcaMajorAudio) {
        record.SetType(kfoAudio);
        record.SetChannels(type.wave.channels);
        record.SetBitsPerSample(type.wave.bitsPerSample);
        record.SetSampleRate((int32_t)type.wave.samplesPerSec);
    }
}

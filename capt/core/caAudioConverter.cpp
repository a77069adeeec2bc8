/*
 * Converts interleaved 16-bit PCM from one sample rate to another, either by picking the nearest
 * earlier frame or by running a polyphase filter loaded through caIppLoad. The base class does the
 * picking; the derived class falls back on it for certain rate pairs and filters the rest. Init
 * chooses the rates and, for the filter, makes the state and buffers that Convert works in, so it
 * must succeed first. Between calls the filter path keeps unread input and a fractional read
 * position, so consecutive blocks join up. Convert reports its output in frames, not bytes.
 */
#include "caAudioConverter.h"

#include "caIpp.h"
#include "foMediaRecord.h"
#include "yTrace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Bounds what a description can make us allocate.
constexpr int32_t kMaxChannels = 32;
// Per channel: input held beyond the filter's history, and output made per resampler call.
constexpr int32_t kPendingFrames = 8192;
constexpr int32_t kChunkFrames = 4096;
// Scale handed to each filter call. It brings a full-scale 32767 down to about 32112, which leaves
// a little room for filter overshoot.
constexpr float kNorm = 0.98f;

} // namespace

// Returns null when memory runs out; otherwise the caller owns the converter.
caAudioConverter* caAudioConverter::Factory()
{
    return new (std::nothrow) caPolyphaseConverter();
}

caAudioConverter::~caAudioConverter() = default;

// Only records the formats and never fails. The nearest-pick Convert checks them itself on each
// call.
long caAudioConverter::Init(const caAudioFormat& input, const caAudioFormat& output)
{
    input_ = input;
    output_ = output;
    return 0;
}

long caAudioConverter::Init(const foMediaRecord& input, const foMediaRecord& output)
{
    const caAudioFormat in{input.SampleRate(), input.Channels(), input.BitsPerSample()};
    const caAudioFormat out{output.SampleRate(), output.Channels(), output.BitsPerSample()};
    return Init(in, out);
}

unsigned long caAudioConverter::PreferredExtraInputBytes() const
{
    return 0;
}

double caAudioConverter::PreferredExtraInputFrames() const
{
    return 0.0;
}

void caAudioConverter::Reset()
{
}

// Nearest-sample pick. Per-sample path: no allocation, no lock.
long caAudioConverter::Convert(void* input, void* output, unsigned long input_bytes, unsigned long reserved,
                               unsigned long output_bytes, unsigned long* output_count)
{
    // Cleared before the checks, so a call that fails them reports no output.
    if (output_count)
        *output_count = 0;
    if (input_.bitsPerSample != 16 || input_.channels <= 0 || input_.channels > kMaxChannels ||
        input_.sampleRate <= 0 || output_.sampleRate <= 0 || !input || !output)
        return -1;
    // Stereo frames are 4 bytes. The divisions below drop any partial frame at the end of either
    // buffer.
    const unsigned long frameBytes = static_cast<unsigned long>(input_.channels) * 2;
    const unsigned long framesOut = output_bytes / frameBytes;
    const unsigned long framesIn = input_bytes / frameBytes;
    // Input frames advanced per output frame. For 48000 to 44100 it is about 1.088: output 11
    // reads input 11 (11.97 truncated) and output 12 reads input 13 (13.06), so input 12 is
    // skipped.
    const float step = static_cast<float>(input_.sampleRate) / static_cast<float>(output_.sampleRate);
    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<uint8_t*>(output);
    float position = 0.0f;
    unsigned long i = 0;
    for (; i < framesOut; ++i) {
        const unsigned long from = static_cast<unsigned long>(position);
        if (from >= framesIn)
            break; // never past the input given
        std::memcpy(out + i * frameBytes, in + from * frameBytes, frameBytes);
        position += step;
    }
    if (output_count)
        *output_count = i;
    return 0;
}

caPolyphaseConverter::~caPolyphaseConverter()
{
    FreeState();
}

// Shared by the destructor and Init, so a converter can be initialised again without leaking the
// old filter state.
void caPolyphaseConverter::FreeState()
{
    if (state_ && ipp_)
        ipp_->resampleFree(state_);
    state_ = nullptr;
    filled_ = 0;
    time_ = 0.0;
}

bool caPolyphaseConverter::UsesNearestPick() const
{
    // Init and Convert both ask this. They must agree: for these pairs Init makes no filter state,
    // and Resample can't run without it. Equal rates give a step of 1, a plain copy.
    return input_.sampleRate == output_.sampleRate ||
           (input_.sampleRate == 48000 && output_.sampleRate == 44100);
}

long caPolyphaseConverter::Init(const caAudioFormat& input, const caAudioFormat& output)
{
    caAudioConverter::Init(input, output);
    FreeState();
    dropped_ = 0;
    if (input.channels <= 0 || input.channels > kMaxChannels)
        return -22;
    if (UsesNearestPick())
        return 0;

    // Loaded only when a rate pair needs the filter, then kept for later calls to Init.
    if (!ipp_)
        ipp_ = caIppLoad();
    if (!ipp_)
        return -1;
    IppStatus status = ipp_->resampleInitAlloc(&state_, input.sampleRate, output.sampleRate, 1, 0.95f, 9.0f,
                                               ippAlgHintFast);
    if (status != ippStsNoErr || !state_) {
        yTraceNote("caPolyphaseConverter::Init -- resampler %d to %d Hz: %x\n", input.sampleRate,
                   output.sampleRate, static_cast<unsigned>(status));
        state_ = nullptr;
        return -1;
    }
    try {
        // The size for one channel. The channels lie one after another in pending_, channel c
        // starting at c * capacity_.
        capacity_ = 2 * state_->history + kPendingFrames;
        pending_.assign(static_cast<size_t>(capacity_) * input.channels, 0);
        produced_.assign(static_cast<size_t>(kChunkFrames) * input.channels, 0);
    } catch (const std::bad_alloc&) {
        FreeState();
        return -1;
    }
    // Silence before the first sample fills the filter's reach into the past.
    filled_ = state_->history - 1;
    // Puts the first output position on the first real sample. With a history of 32, slots 0 to 30
    // hold silence, the first input lands in slot 31 and time_ is 31.
    time_ = state_->history - 1;
    return 0;
}

long caPolyphaseConverter::Convert(void* input, void* output, unsigned long input_bytes, unsigned long reserved,
                                   unsigned long output_bytes, unsigned long* output_count)
{
    if (UsesNearestPick())
        return caAudioConverter::Convert(input, output, input_bytes, reserved, output_bytes, output_count);
    if (output_count)
        *output_count = 0;
    if (input_.bitsPerSample != 16 || !state_ || !input || !output)
        return -1;
    const unsigned long frameBytes = static_cast<unsigned long>(input_.channels) * 2;
    unsigned long produced = 0;
    long result = Resample(static_cast<const int16_t*>(input), static_cast<int16_t*>(output),
                           input_bytes / frameBytes, output_bytes / frameBytes, &produced);
    if (output_count)
        *output_count = produced;
    return result;
}

// Per-sample path: works in the buffers made by Init; no allocation, no lock.
long caPolyphaseConverter::Resample(const int16_t* in, int16_t* out, unsigned long framesIn,
                                    unsigned long framesOut, unsigned long* produced)
{
    const int channels = input_.channels;
    const long history = state_->history;
    const long phases = state_->outStep;
    const long inStep = state_->inStep;
    unsigned long consumed = 0;
    unsigned long made = 0;
    // Each pass takes in input, filters what it can and discards what is used up. The loop ends
    // when a pass can neither take input nor make output.
    for (;;) {
        // Take in what fits, one buffer per channel.
        const unsigned long take = std::min<unsigned long>(capacity_ - filled_, framesIn - consumed);
        for (int c = 0; c < channels; ++c) {
            int16_t* dst = pending_.data() + static_cast<size_t>(c) * capacity_ + filled_;
            const int16_t* src = in + consumed * channels + c;
            for (unsigned long k = 0; k < take; ++k)
                dst[k] = src[k * channels];
        }
        filled_ += static_cast<int32_t>(take);
        consumed += take;

        // Positions whose filter has all its input, limited so the output fits.
        const long whole = static_cast<long>(std::floor(time_));
        // The fraction of time_ in steps of 1/outStep: with an outStep of 3, a fraction of 2/3 is
        // phase 2.
        const long phase = std::lround((time_ - whole) * phases);
        // With a history of 32, 511 samples held and time_ at 31, 448 input positions are ready.
        const long ready = filled_ - history - whole;
        const long room = static_cast<long>(std::min<unsigned long>(framesOut - made, kChunkFrames));
        // Turns room for output into input positions. With inStep 2, outStep 3, phase 1 and room
        // for 10 frames, (20 + 1) / 3 = 7 positions, which yield exactly 10.
        const long len = std::min(ready, (room * inStep + phase) / phases);
        if (len <= 0) {
            // If input was taken, another pass may take more and make some ready. If none was,
            // nothing can change, so the loop stops.
            if (take == 0)
                break;
            continue;
        }

        double time = time_;
        int count = 0;
        for (int c = 0; c < channels; ++c) {
            // Every channel must start from the same position, as the call advances the copy it is
            // given. time_ itself moves only after all channels succeed.
            time = time_;
            IppStatus status = ipp_->resample(state_, pending_.data() + static_cast<size_t>(c) * capacity_,
                                              static_cast<int>(len), produced_.data() + static_cast<size_t>(c) * kChunkFrames,
                                              kNorm, &time, &count);
            if (status != ippStsNoErr) {
                yTraceNote("caPolyphaseConverter::Convert -- resample: %x\n", static_cast<unsigned>(status));
                *produced = made;
                return -1;
            }
        }
        for (int c = 0; c < channels; ++c) {
            const int16_t* src = produced_.data() + static_cast<size_t>(c) * kChunkFrames;
            int16_t* dst = out + made * channels + c;
            for (int k = 0; k < count; ++k)
                dst[static_cast<size_t>(k) * channels] = src[k];
        }
        made += static_cast<unsigned long>(count);
        time_ = time;

        // Drop what no later position reaches.
        const long keepFrom = static_cast<long>(std::floor(time_)) - (history - 1);
        // Keeps history - 1 samples before the current position for the filter to look back on.
        // With a history of 32 and time_ at 479, 448 samples go and time_ returns to 31.
        if (keepFrom > 0) {
            for (int c = 0; c < channels; ++c) {
                int16_t* buf = pending_.data() + static_cast<size_t>(c) * capacity_;
                // The old and new ranges can overlap, so memcpy would not do.
                std::memmove(buf, buf + keepFrom, static_cast<size_t>(filled_ - keepFrom) * sizeof(int16_t));
            }
            filled_ -= static_cast<int32_t>(keepFrom);
            time_ -= static_cast<double>(keepFrom);
        }
    }
    // Input is left over only when the output is full and pending_ has no space. It is discarded
    // and added to the total since Init, and the call still returns 0.
    if (consumed < framesIn) {
        dropped_ += framesIn - consumed;
        yTraceNote("caPolyphaseConverter::Convert -- no room for output, %lu input frames dropped\n",
                   framesIn - consumed);
    }
    *produced = made;
    return 0;
}

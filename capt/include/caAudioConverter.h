// Audio sample-rate converter: blocks of interleaved 16-bit PCM from a capture device's rate to
// the rate the engine mixes at.
//
// Use: caAudioConverter::Factory(), Init with the input and output description, then Convert
// block by block on one thread (an object is not shared between threads; distinct objects are
// independent). Convert allocates nothing and takes no lock.
#pragma once
#include <cstdint>
#include <vector>

class foMediaRecord;

// The fields of a media description that the converter reads. Init(const foMediaRecord&,
// const foMediaRecord&) fills one of these from SampleRate(), Channels() and BitsPerSample() and
// calls the Init below.
struct caAudioFormat {
    int32_t sampleRate = 0;    // frames per second
    int32_t channels = 0;      // interleaved samples per frame
    int32_t bitsPerSample = 0; // only 16-bit audio is converted
};

class caAudioConverter {
public:
    // A new caPolyphaseConverter; null when memory runs out. Delete it through this base.
    static caAudioConverter* Factory();

    virtual ~caAudioConverter();

    // Copies both descriptions. 0, or -1 (-22 for a description the converter cannot hold).
    virtual long Init(const caAudioFormat& input, const caAudioFormat& output);
    // The same from two media descriptions (their sample rate, channels and bits per sample).
    long Init(const foMediaRecord& input, const foMediaRecord& output);
    virtual unsigned long PreferredExtraInputBytes() const;
    virtual double PreferredExtraInputFrames() const;
    virtual void Reset();

    // Converts input_bytes of input into at most output_bytes of output; output_count (when not
    // null) receives the number of frames written (a frame is one 16-bit sample per input
    // channel). The output has the input's channel count. 0, or -1 when the input is not 16-bit
    // or the converter is not set up. This base picks the nearest input frame and never reads
    // past input_bytes.
    virtual long Convert(void* input, void* output, unsigned long input_bytes, unsigned long reserved,
                         unsigned long output_bytes, unsigned long* output_count);

    const caAudioFormat& Input() const { return input_; }
    const caAudioFormat& Output() const { return output_; }

protected:
    caAudioFormat input_;
    caAudioFormat output_;
};

struct IppsResamplingPolyphaseFixed_16s;
struct caIppApi;

// Resamples with the polyphase filter of libintel_ipp.so, each channel on its own, keeping the
// filter history and the fractional position from block to block. Equal rates and 48000 to 44100
// Hz take the nearest-sample pick of the base.
class caPolyphaseConverter : public caAudioConverter {
public:
    caPolyphaseConverter() = default;
    caPolyphaseConverter(const caPolyphaseConverter&) = delete;
    caPolyphaseConverter& operator=(const caPolyphaseConverter&) = delete;
    ~caPolyphaseConverter() override;

    using caAudioConverter::Init;
    // Also makes the resampler (filter length 1, roll-off 0.95, Kaiser alpha 9, fast hint) when
    // the rates need it: -1 when libintel_ipp.so cannot be loaded or refuses.
    long Init(const caAudioFormat& input, const caAudioFormat& output) override;
    long Convert(void* input, void* output, unsigned long input_bytes, unsigned long reserved,
                 unsigned long output_bytes, unsigned long* output_count) override;

    // Input frames thrown away because the output had no room and the history buffer was full.
    uint64_t DroppedFrames() const { return dropped_; }

private:
    bool UsesNearestPick() const;
    void FreeState();
    long Resample(const int16_t* in, int16_t* out, unsigned long framesIn, unsigned long framesOut,
                  unsigned long* produced);

    const caIppApi* ipp_ = nullptr;
    IppsResamplingPolyphaseFixed_16s* state_ = nullptr;
    std::vector<int16_t> pending_;  // per channel: capacity_ samples of history and unread input
    std::vector<int16_t> produced_; // per channel: a chunk of resampled samples
    int32_t capacity_ = 0;
    int32_t filled_ = 0; // samples held per channel
    double time_ = 0.0;  // next output position, in samples of pending_
    uint64_t dropped_ = 0;
};

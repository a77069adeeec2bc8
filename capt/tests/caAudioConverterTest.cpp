/*
 * Checks sample rate conversion on its different paths: a polyphase filter when the rate rises,
 * picking the nearest frame when it falls, and a plain copy when the rates are equal. Convert
 * takes its sizes in bytes but reports the frames made, so the tests multiply by the sample or
 * frame size on the way in and by the channels on the way out. Filtered output is judged by how
 * well a sine fits it, picked output by exact values. A converter has to pass Init before Convert
 * will work.
 */
#include "caAudioConverter.h"
#include "foMediaRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

caAudioFormat Pcm16(int32_t rate, int32_t channels)
{
    return caAudioFormat{rate, channels, 16};
}

// Interleaved stereo: left and right are sines of their own frequency and level.
std::vector<int16_t> StereoSines(int rate, int frames, double leftHz, double rightHz)
{
    std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        // The channels differ in level and phase as well as frequency, and both peaks stay well
        // inside 16 bits, so the input does not clip.
        s[2 * i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * kPi * leftHz * i / rate)));
        s[2 * i + 1] = static_cast<int16_t>(std::lround(9000.0 * std::sin(2 * kPi * rightHz * i / rate + 0.7)));
    }
    return s;
}

// Signal-to-noise ratio in dB of one channel against the best-fitting sine of frequency hz
// (least squares over sin, cos and a constant), over frames [from, to).
double SineSnr(const std::vector<int16_t>& s, int channels, int channel, int rate, double hz, size_t from, size_t to)
{
    // Sums of products over the range: ss, sc and cc for sine and cosine, s1 and c1 for each
    // alone, n for the constant, and ys, yc and y1 for the samples against the three.
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n = 0, ys = 0, yc = 0, y1 = 0;
    for (size_t i = from; i < to; ++i) {
        double w = 2 * kPi * hz * static_cast<double>(i) / rate;
        double sv = std::sin(w), cv = std::cos(w), y = s[i * channels + channel];
        ss += sv * sv, sc += sv * cv, cc += cv * cv, s1 += sv, c1 += cv, n += 1;
        ys += y * sv, yc += y * cv, y1 += y;
    }
    // Solve the 3x3 normal equations by Cramer's rule.
    auto det = [](double a, double b, double c, double d, double e, double f, double g, double h, double k) {
        return a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    };
    // The range must span enough of the sine for its three terms to differ, or this determinant
    // nears zero and the divisions below lose their meaning.
    double D = det(ss, sc, s1, sc, cc, c1, s1, c1, n);
    double a = det(ys, sc, s1, yc, cc, c1, y1, c1, n) / D;
    double b = det(ss, ys, s1, sc, yc, c1, s1, y1, n) / D;
    double c = det(ss, sc, ys, sc, cc, yc, s1, c1, y1) / D;
    double signal = 0, noise = 0;
    for (size_t i = from; i < to; ++i) {
        double w = 2 * kPi * hz * static_cast<double>(i) / rate;
        // The constant belongs to the fit, so an offset in the samples counts as signal and not as
        // noise.
        double fit = a * std::sin(w) + b * std::cos(w) + c;
        double e = s[i * channels + channel] - fit;
        signal += fit * fit;
        noise += e * e;
    }
    // The floor avoids a division by zero on a perfect fit. A result of 60 dB means the noise has
    // a millionth of the signal's power.
    return 10.0 * std::log10(signal / std::max(noise, 1e-9));
}

std::unique_ptr<caAudioConverter> Make(caAudioFormat in, caAudioFormat out)
{
    std::unique_ptr<caAudioConverter> c(caAudioConverter::Factory());
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(c->Init(in, out), 0);
    return c;
}

// Converts all of `in` in one call with room to spare; returns the frames made.
std::vector<int16_t> ConvertWhole(caAudioConverter& c, std::vector<int16_t> in, int channels)
{
    // Twice the input is enough for the rates used here, the steepest being 32000 to 48000, a
    // factor of 1.5. Without that room frames would be held back and the result would come out
    // short.
    std::vector<int16_t> out(in.size() * 2 + 64);
    unsigned long count = 0;
    EXPECT_EQ(c.Convert(in.data(), out.data(), in.size() * 2, 0, out.size() * 2, &count), 0);
    out.resize(count * channels);
    return out;
}

TEST(caAudioConverterTest, UpConversionKeepsEachStereoChannelApart)
{
    const int frames = 32000;
    auto c = Make(Pcm16(32000, 2), Pcm16(48000, 2));
    std::vector<int16_t> out = ConvertWhole(*c, StereoSines(32000, frames, 1000.0, 2500.0), 2);
    const size_t made = out.size() / 2;
    // All positions whose filter has its input; the filter's reach ahead stays pending.
    EXPECT_GT(made, 47500u);
    // One second of input can make at most one second of output.
    EXPECT_LE(made, 48000u);
    const size_t settle = 400; // past the filter's start from silence
    EXPECT_GT(SineSnr(out, 2, 0, 48000, 1000.0, settle, made), 60.0);
    EXPECT_GT(SineSnr(out, 2, 1, 48000, 2500.0, settle, made), 60.0);
    // A channel smeared with its neighbour would not fit its own sine at all.
    EXPECT_LT(SineSnr(out, 2, 0, 48000, 2500.0, settle, made), 10.0);
}

TEST(caAudioConverterTest, SmallBlocksGiveTheSameSamplesAsOneBlock)
{
    const int frames = 44100 / 2;
    const std::vector<int16_t> in = StereoSines(44100, frames, 1000.0, 330.0);
    auto whole = Make(Pcm16(44100, 2), Pcm16(48000, 2));
    const std::vector<int16_t> reference = ConvertWhole(*whole, in, 2);

    auto blocks = Make(Pcm16(44100, 2), Pcm16(48000, 2));
    // A fixed seed, so each run cuts the input into the same blocks of 1 to 97 frames.
    std::mt19937 random(7);
    std::vector<int16_t> joined;
    std::vector<int16_t> out(4096);
    for (size_t at = 0; at < static_cast<size_t>(frames);) {
        size_t n = std::min<size_t>(1 + random() % 97, frames - at);
        // Output room just under the block's share, so input is sometimes held over.
        unsigned long room = n * 48000 / 44100;
        unsigned long count = 0;
        ASSERT_EQ(blocks->Convert(const_cast<int16_t*>(in.data() + at * 2), out.data(), n * 4, 0, room * 4, &count), 0);
        ASSERT_LE(count, room);
        joined.insert(joined.end(), out.begin(), out.begin() + count * 2);
        at += n;
    }
    // What was held over comes out with no new input.
    unsigned long count = 0;
    int16_t none = 0;
    // A call without input drains the backlog. Each block leaves less than one frame behind, so
    // the 2048 frames of out are ample.
    ASSERT_EQ(blocks->Convert(&none, out.data(), 0, 0, out.size() * 2, &count), 0);
    joined.insert(joined.end(), out.begin(), out.begin() + count * 2);

    // Equal length shows that the block run leaves the same filter tail pending as the single
    // call.
    ASSERT_EQ(joined.size(), reference.size());
    EXPECT_EQ(joined, reference);
    EXPECT_GT(SineSnr(joined, 2, 0, 48000, 1000.0, 400, joined.size() / 2), 60.0);
    // Relies on the factory giving a caPolyphaseConverter. Zero means that no held-over input was
    // lost for want of room.
    EXPECT_EQ(static_cast<caPolyphaseConverter*>(blocks.get())->DroppedFrames(), 0u);
}

TEST(caAudioConverterTest, NearestPickFor48000To44100)
{
    auto c = Make(Pcm16(48000, 2), Pcm16(44100, 2));
    std::vector<int16_t> in(2 * 100);
    // Left counts up and right counts down, so each output value tells which frame and channel it
    // came from.
    for (int i = 0; i < 100; ++i)
        in[2 * i] = static_cast<int16_t>(i), in[2 * i + 1] = static_cast<int16_t>(-i);
    std::vector<int16_t> out(2 * 50, 0x7777);
    unsigned long count = 0;
    ASSERT_EQ(c->Convert(in.data(), out.data(), in.size() * 2, 0, out.size() * 2, &count), 0);
    // The output room ends this run: 50 frames fit, although the input would give more.
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(out[2 * 1], 1);
    EXPECT_EQ(out[2 * 1 + 1], -1);
    // Output frame 12 lies at 12 * 48000 / 44100 = 13.06 in the input, so one input frame has been
    // passed over by then.
    EXPECT_EQ(out[2 * 12], 13);
    EXPECT_EQ(out[2 * 12 + 1], -13);
}

TEST(caAudioConverterTest, EqualRatesAreAByteCopy)
{
    auto c = Make(Pcm16(44100, 2), Pcm16(44100, 2));
    std::vector<int16_t> in(2 * 1000);
    std::mt19937 random(3);
    for (auto& v : in)
        v = static_cast<int16_t>(random());
    // Room for 800 of the 1000 frames, so the copy must stop at the output's end.
    std::vector<int16_t> out(2 * 800);
    unsigned long count = 0;
    ASSERT_EQ(c->Convert(in.data(), out.data(), in.size() * 2, 0, out.size() * 2, &count), 0);
    EXPECT_EQ(count, 800u);
    EXPECT_EQ(0, std::memcmp(in.data(), out.data(), out.size() * 2));
}

TEST(caAudioConverterTest, NearestPickStopsAtTheEndOfItsInput)
{
    auto c = Make(Pcm16(44100, 2), Pcm16(44100, 2));
    // Exactly ten frames on the heap, so a read past them is caught by the address sanitizer.
    std::unique_ptr<int16_t[]> in(new int16_t[20]);
    for (int i = 0; i < 20; ++i)
        in[i] = static_cast<int16_t>(i + 1);
    // Room for 20 frames when only 10 can be made; the fill pattern shows whether anything is
    // written after them.
    std::vector<int16_t> out(40, 0x5555);
    unsigned long count = 0;
    ASSERT_EQ(c->Convert(in.get(), out.data(), 20 * 2, 0, out.size() * 2, &count), 0);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(0, std::memcmp(in.get(), out.data(), 40));
    for (size_t i = 20; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0x5555) << i;
}

TEST(caAudioConverterTest, NearestPickCopiesWholeFramesOfManyChannels)
{
    auto c = Make(Pcm16(48000, 4), Pcm16(44100, 4));
    std::vector<int16_t> in(4 * 20);
    for (int i = 0; i < 20; ++i)
        for (int k = 0; k < 4; ++k)
            in[4 * i + k] = static_cast<int16_t>(100 * i + k);
    std::vector<int16_t> out(4 * 13);
    // The frame count is optional, and a null pointer is accepted for it.
    ASSERT_EQ(c->Convert(in.data(), out.data(), in.size() * 2, 0, out.size() * 2, nullptr), 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(out[4 * 12 + k], 100 * 13 + k);
}

TEST(caAudioConverterTest, EightBitInputFails)
{
    // Nearest pick and polyphase path.
    for (auto [inRate, outRate] : {std::pair{44100, 44100}, std::pair{32000, 48000}}) {
        std::unique_ptr<caAudioConverter> c(caAudioConverter::Factory());
        // Init accepts the 8-bit format; the refusal comes only from Convert.
        ASSERT_EQ(c->Init(caAudioFormat{inRate, 2, 8}, Pcm16(outRate, 2)), 0);
        std::vector<uint8_t> in(400, 0x80), out(800, 0);
        // Starts at a wrong value, to show that a failed call resets the count to 0 and does not
        // just leave it.
        unsigned long count = 99;
        EXPECT_EQ(c->Convert(in.data(), out.data(), in.size(), 0, out.size(), &count), -1) << inRate;
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(out, std::vector<uint8_t>(800, 0));
    }
}

TEST(caAudioConverterTest, RefusesWhatItCannotHold)
{
    std::unique_ptr<caAudioConverter> c(caAudioConverter::Factory());
    // Unusable channel counts, none or too many, give -22, while a negative rate gives -1.
    EXPECT_EQ(c->Init(Pcm16(32000, 0), Pcm16(48000, 0)), -22);
    EXPECT_EQ(c->Init(Pcm16(32000, 1000), Pcm16(48000, 1000)), -22);
    EXPECT_EQ(c->Init(Pcm16(-5, 2), Pcm16(48000, 2)), -1);
    int16_t buf[8] = {};
    // After failed Inits the converter still counts as not set up, so it refuses to convert and
    // suggests no extra input.
    EXPECT_EQ(c->Convert(buf, buf, sizeof buf, 0, sizeof buf, nullptr), -1) << "not set up";
    EXPECT_EQ(c->PreferredExtraInputBytes(), 0u);
    EXPECT_EQ(c->PreferredExtraInputFrames(), 0.0);
}

TEST(caAudioConverterTest, InitFromMediaDescriptions)
{
    foMediaRecord input(kfoAudio);
    input.SetSampleRate(48000);
    input.SetChannels(2);
    input.SetBitsPerSample(16);
    // The output as a document would carry it: plain record variables, read through the cache rule.
    yRecord stored;
    stored.SetInt32('type', kfoAudio);
    stored.SetInt32('msmr', 44100);
    stored.SetInt32('mcha', 2);
    stored.SetInt32('mbps', 16);
    const foMediaRecord output(stored);

    std::unique_ptr<caAudioConverter> c(caAudioConverter::Factory());
    ASSERT_EQ(c->Init(input, output), 0);
    EXPECT_EQ(c->Input().sampleRate, 48000);
    EXPECT_EQ(c->Input().channels, 2);
    EXPECT_EQ(c->Input().bitsPerSample, 16);
    EXPECT_EQ(c->Output().sampleRate, 44100);
    EXPECT_EQ(c->Output().channels, 2);
    EXPECT_EQ(c->Output().bitsPerSample, 16);

    std::vector<int16_t> in(2 * 480, 7);
    std::vector<int16_t> out(2 * 480);
    unsigned long count = 0;
    ASSERT_EQ(c->Convert(in.data(), out.data(), in.size() * 2, 0, out.size() * 2, &count), 0);
    // Ten milliseconds in, ten out: 480 * 44100 / 48000 = 441. There is room for 480 frames, so
    // here the input sets the limit.
    EXPECT_EQ(count, 441u);

    foMediaRecord empty(kfoAudio);
    // A converter already in use checks a new description just as strictly.
    EXPECT_EQ(c->Init(empty, output), -22) << "no channels";
}

} // namespace

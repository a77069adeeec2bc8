// "Test DV": loops a DV file. Open reads the whole file (at most 64 MiB) through FFmpeg's dv
// demuxer: the DV frames are kept as they are, the audio is decoded and resampled to 44.1 kHz
// stereo once. The loop then decodes each frame with dvvideo at the session's resolution and paces
// frames and 1/30 s audio blocks by the monotonic clock, allocating nothing.
#include <sys/stat.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "caAVDecoder.h"
#include "caFramePresenter.h"
#include "caSource.h"
#include "yThread.h"
#include "yTrace.h"

namespace {

constexpr long kMaxFileBytes = 64L << 20;
// A block is 1470 frames, or 5880 bytes of 16-bit stereo.
constexpr int kRate = 44100, kBlock = kRate / 30;

class caDVFileSource : public caSource {
public:
    caDVFileSource(std::string file, std::string name) : caSource(std::move(name)), file_(std::move(file)) {}
    // Loop uses this class's vectors and decoder, so it must be stopped here, before those members
    // are destroyed.
    ~caDVFileSource() override { Stop(); }

    long Open() override {
        struct stat st;
        if (stat(file_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxFileBytes) {
            yTraceNote("caDVFileSource::Open() - %s missing or too large\n", file_.c_str());
            return -1;
        }
        if (load() != 0) return -1;
        // SetLowres, called at the end of load, does not return the decoder's result, so it is
        // opened here to report a failure.
        return decoder_.Open(caAVDecoder::kDV, lowres_) == 0 ? 0 : -1;
    }
    bool HasVideo() const override { return true; }
    bool HasAudio() const override { return true; }
    bool IsDV() const override { return true; }
    // Each step halves both sides: 720 x 480 becomes 360 x 240 at 1 and 180 x 120 at 2. The
    // decoder takes its lowres only when opened, so it is reopened once frames are loaded; before
    // that only the sizes change.
    void SetLowres(int lowres) override {
        lowres_ = lowres;
        width_ = full_width_ >> lowres;
        height_ = full_height_ >> lowres;
        if (!frames_.empty()) decoder_.Open(caAVDecoder::kDV, lowres_);
        sample_.assign((size_t)width_ * height_ * 4, 0);
    }

protected:
    long StreamOn() override { return 0; }
    void StreamOff() override {}

    // Per frame: decodes into a presenter buffer (or the sample buffer); no allocation.
    void Loop() override {
        // Not zero after a successful Open, because load fails without frames; the modulo below
        // depends on that.
        const size_t count = offsets_.size();
        int64_t n = 0, audio_pos = 0;
        while (!Stopping()) {
            // Computed from the frame number, not from the previous due time, so neither rounding
            // nor a late frame shifts the ones after it. At 30000/1001, frame 30 is due 1001000
            // microseconds after the start.
            const int64_t due = start_micro_ + n * 1000000 * fps_den_ / fps_num_;
            yThread::MicroSleepUntil(due);
            // A stop may have been requested during the sleep.
            if (Stopping()) break;
            const int64_t time = SinceStart(due);
            // n goes on counting across loops of the file, so times keep rising while k wraps:
            // with 300 frames, n = 301 shows frame 1.
            const size_t k = (size_t)(n % (int64_t)count);
            int w = 0, h = 0;
            // A frame that fails to decode is skipped, but the audio and the clock below still
            // advance.
            if (decoder_.Decode(frames_.data() + offsets_[k], frame_bytes_, w, h) == 0) {
                if (caFrameBuffer* b = AcquireFrame()) {
                    // An acquired buffer must be either presented or released; a failed conversion
                    // releases it.
                    if (decoder_.ToBGRA(b->Data(), b->BytesPerRow(), b->Width(), b->Height()) == 0) PresentFrame(b, time, n);
                    else b->Release();
                } else if (sinks_.videoPin && decoder_.ToBGRA(sample_.data(), width_ * 4L, width_, height_) == 0) {
                    DeliverVideoSample(sample_.data(), (long)sample_.size(), time, n);
                }
            }
            // Audio in whole 1/30 s blocks, as many as are due by this frame.
            const int64_t audio_due = (n + 1) * kRate * fps_den_ / fps_num_;
            while (!audio_.empty() && audio_pos + kBlock <= audio_due) {
                const size_t total = audio_.size() / 2;
                // The sound wraps at its own length, whether or not that equals the length of the
                // video.
                const size_t at = (size_t)(audio_pos % (int64_t)total);
                const int16_t* data = audio_.data() + at * 2;
                if (at + kBlock > total) {  // wraps: copy into the block buffer
                    // The modulo on each sample also copes with sound shorter than one block,
                    // which then repeats within it.
                    for (size_t i = 0; i < (size_t)kBlock * 2; ++i) block_[i] = audio_[(at * 2 + i) % audio_.size()];
                    data = block_.data();
                }
                // Four bytes per stereo frame, times in 100 ns units. Only the very first block is
                // flagged as a discontinuity; wrapping to the start of the file is not.
                DeliverAudio(data, kBlock * 4, audio_pos * 10000000 / kRate, (audio_pos + kBlock) * 10000000 / kRate,
                             audio_pos == 0);
                audio_pos += kBlock;
            }
            ++n;
        }
    }

private:
    long load() {
        AVFormatContext* fmt = nullptr;
        const AVInputFormat* dv = av_find_input_format("dv");
        if (avformat_open_input(&fmt, file_.c_str(), dv, nullptr) < 0) {
            yTraceNote("caDVFileSource::Open() - %s is not a DV file\n", file_.c_str());
            return -1;
        }
        // Stays -1 until at least one frame is stored, and all paths below share one cleanup,
        // whose free functions accept null.
        long result = -1;
        AVCodecContext* adec = nullptr;
        SwrContext* swr = nullptr;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        if (avformat_find_stream_info(fmt, nullptr) >= 0 && pkt && frame) {
            const int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            const int as = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            if (vs >= 0) {
                AVStream* v = fmt->streams[vs];
                full_width_ = v->codecpar->width;
                full_height_ = v->codecpar->height;
                // A file that gives no average rate is played at 30000/1001.
                fps_num_ = v->avg_frame_rate.num > 0 ? v->avg_frame_rate.num : 30000;
                fps_den_ = v->avg_frame_rate.den > 0 ? v->avg_frame_rate.den : 1001;
                if (as >= 0) {
                    const AVCodecParameters* ap = fmt->streams[as]->codecpar;
                    const AVCodec* codec = avcodec_find_decoder(ap->codec_id);
                    // Sound is optional: if the decoder or resampler cannot be set up, swr stays
                    // null, audio_ stays empty and Loop plays the pictures alone.
                    adec = codec ? avcodec_alloc_context3(codec) : nullptr;
                    if (adec && avcodec_parameters_to_context(adec, ap) >= 0 && avcodec_open2(adec, codec, nullptr) >= 0) {
                        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
                        swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, kRate, &adec->ch_layout, adec->sample_fmt,
                                            adec->sample_rate, 0, nullptr);
                        if (swr && swr_init(swr) < 0) swr_free(&swr);
                    }
                }
                while (av_read_frame(fmt, pkt) >= 0) {
                    if (pkt->stream_index == vs && pkt->size > 0) {
                        // The first video packet fixes the frame size and packets of other sizes
                        // are dropped, so Loop can use one length for each offset.
                        if (frame_bytes_ == 0) frame_bytes_ = pkt->size;
                        if (pkt->size == frame_bytes_) {
                            offsets_.push_back(frames_.size());
                            frames_.insert(frames_.end(), pkt->data, pkt->data + pkt->size);
                        }
                    } else if (pkt->stream_index == as && swr && avcodec_send_packet(adec, pkt) >= 0) {
                        while (avcodec_receive_frame(adec, frame) >= 0) resample(swr, frame);
                    }
                    av_packet_unref(pkt);
                }
                // A null input drains the samples the resampler still holds back, which would
                // otherwise be missing at the end.
                if (swr) resample(swr, nullptr);
                result = offsets_.empty() || full_width_ <= 0 ? -1 : 0;
            }
        }
        if (result != 0) yTraceNote("caDVFileSource::Open() - no DV video in %s\n", file_.c_str());
        av_frame_free(&frame);
        av_packet_free(&pkt);
        swr_free(&swr);
        avcodec_free_context(&adec);
        avformat_close_input(&fmt);
        block_.assign((size_t)kBlock * 2, 0);
        // The full size is known only now, so the reduced size and the sample buffer are worked
        // out again.
        SetLowres(lowres_);
        return result;
    }

    void resample(SwrContext* swr, const AVFrame* in) {
        // An upper bound on the output: audio_ grows by that much, is written in place and is then
        // cut to the count really converted, or to its old length on an error.
        const int room = swr_get_out_samples(swr, in ? in->nb_samples : 0);
        if (room <= 0) return;
        const size_t at = audio_.size();
        audio_.resize(at + (size_t)room * 2);
        uint8_t* out = reinterpret_cast<uint8_t*>(audio_.data() + at);
        const int got = swr_convert(swr, &out, room, in ? (const uint8_t**)in->extended_data : nullptr, in ? in->nb_samples : 0);
        audio_.resize(at + (size_t)(got > 0 ? got : 0) * 2);
    }

    std::string file_;
    // The DV frames lie back to back, and offsets_ holds where each begins: 120000-byte frames
    // start at 0, 120000 and 240000.
    std::vector<uint8_t> frames_;
    std::vector<size_t> offsets_;
    int frame_bytes_ = 0;
    std::vector<int16_t> audio_;   // 44.1 kHz stereo
    std::vector<int16_t> block_;
    std::vector<uint8_t> sample_;  // BGRA frame for the video pin
    int full_width_ = 720;
    int full_height_ = 480;
    int64_t fps_num_ = 30000;
    int64_t fps_den_ = 1001;
    // Half size in each direction unless SetLowres says otherwise.
    int lowres_ = 1;
    caAVDecoder decoder_;
};

}  // namespace

caSource* caMakeDVFileSource(const std::string& file, const std::string& name) { return new caDVFileSource(file, name); }

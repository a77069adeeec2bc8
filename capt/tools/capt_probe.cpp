// capt_probe: lists the capture devices, or captures from one for a while and reports what came.
//   capt_probe --list
//   capt_probe --capture NAME [--format video|audio] [--seconds N] [--png FILE] [--wav FILE]
//   capt_probe --controls NAME
//   capt_probe --set NAME "Control Name=value"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "caDeviceControls.h"
#include "caDevices.h"
#include "caFireWireIo.h"
#include "caFramePresenter.h"
#include "caReceiver.h"
#include "caSession.h"
#include "yBoot.h"
#include "yRecord.h"
#include "yThread.h"
#include "yToolArgs.h"
#include "yTime.h"

namespace {

// The engine's side in miniature: an opaque device, the newest frame kept, audio counted.
class Client : public caDirect3DClient, public caSurfaceReceiver, public caTickAction {
public:
    Client() : caDirect3DClient(this) {}
    // newest_ owns one reference. The new buffer is referenced before the old one is released, so
    // a buffer delivered twice in a row keeps its count above zero.
    void ReceiveSurface(caFrameBuffer* buffer, int64_t time) override {
        std::lock_guard<std::mutex> guard(lock_);
        buffer->AddRef();
        if (newest_) newest_->Release();
        newest_ = buffer;
        ++frames_;
    }
    // Kind 2 is counted as audio and anything else as a frame. The counters are atomics and need
    // no lock; only the kept sound does.
    long Tick(long kind, int64_t, const void* data, long length, long frames, long, double, long,
              const foMediaRecord& record) override {
        if (kind == 2) {
            audio_frames_ += frames, ++audio_blocks_;
            std::lock_guard<std::mutex> guard(lock_);
            // The WAV header written later is fixed at 16-bit stereo, so blocks of another form
            // are counted but not kept.
            if (keep_sound && record.Channels() == 2 && record.BitsPerSample() == 16) {
                if (rate_ == 0) rate_ = record.SampleRate();
                // The first kept block sets the rate, and blocks of another rate are left out
                // since the file has just one. The limit is ten minutes: at 48000 Hz that is 48000
                // x 2 x 600 = 57,600,000 samples, about 115 MB. It is tested before the insert, so
                // the last block may run past it.
                if (record.SampleRate() == rate_ && sound_.size() < (size_t)rate_ * 2 * 600) {
                    const auto* s = static_cast<const int16_t*>(data);
                    // length is in bytes, and a sample takes two.
                    sound_.insert(sound_.end(), s, s + length / 2);
                }
            }
        } else {
            ++frames_;
        }
        return 0;
    }
    // Writes the kept sound as a 16-bit stereo WAV file.
    int WriteWav(const char* path) {
        std::lock_guard<std::mutex> guard(lock_);
        // rate_ stays 0 until a block is kept, so a run without usable sound fails here, before a
        // file is created.
        if (rate_ <= 0 || sound_.empty()) return -1;
        FILE* out = std::fopen(path, "wb");
        if (!out) return -1;
        const uint32_t bytes = (uint32_t)(sound_.size() * 2);
        // Values go out in the host's byte order, which is the order WAV wants on a little-endian
        // machine.
        auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, out); };
        auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, out); };
        std::fwrite("RIFF", 1, 4, out);
        // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk
        // and 8 for the data header make 36. One second at 48000 Hz has 192,000 data bytes, so
        // 192,036 is written.
        u32(36 + bytes);
        std::fwrite("WAVEfmt ", 1, 8, out);
        // In order: chunk size, PCM, channels, sample rate, bytes a second, bytes a frame, bits a
        // sample. A stereo frame is 2 x 2 = 4 bytes, hence rate_ * 4.
        u32(16), u16(1), u16(2), u32((uint32_t)rate_), u32((uint32_t)rate_ * 4), u16(4), u16(16);
        std::fwrite("data", 1, 4, out);
        u32(bytes);
        const bool ok = std::fwrite(sound_.data(), 2, sound_.size(), out) == sound_.size();
        // fclose comes first in the condition so that the file is closed even after a short write;
        // it also reports data that failed to flush.
        return std::fclose(out) == 0 && ok ? 0 : -1;
    }
    // A plain bool, so it has to be set before the session starts and Tick can read it; capture()
    // does so before opening the device.
    bool keep_sound = false;
    // Hands the held reference to the caller, who must release it. Null when no surface has come
    // since the last call.
    caFrameBuffer* TakeNewest() {
        std::lock_guard<std::mutex> guard(lock_);
        caFrameBuffer* b = newest_;
        newest_ = nullptr;
        return b;
    }
    std::atomic<long> frames_{0};
    std::atomic<long> audio_frames_{0};
    std::atomic<long> audio_blocks_{0};

private:
    std::mutex lock_;
    caFrameBuffer* newest_ = nullptr;
    int32_t rate_ = 0;
    std::vector<int16_t> sound_;
};

// Encodes the frame as a single PNG image. 0, or -1 when the encoder or the file fails; the caller
// keeps its reference to frame.
int write_png(const char* path, caFrameBuffer* frame) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) return -1;
    ctx->width = frame->Width();
    ctx->height = frame->Height();
    ctx->pix_fmt = AV_PIX_FMT_RGBA;
    // The PNG encoder takes RGBA: swap blue and red.
    std::vector<uint8_t> rgba((size_t)frame->BytesPerRow() * frame->Height());
    // Goes over whole rows, padding included, so rgba keeps the frame's row length and can use the
    // same linesize below. Bytes 10 20 30 255 become 30 20 10 255.
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const uint8_t* p = frame->Data() + i;
        rgba[i] = p[2], rgba[i + 1] = p[1], rgba[i + 2] = p[0], rgba[i + 3] = p[3];
    }
    // A still picture has no rate, but libavcodec wants a time base set before it opens a video
    // encoder.
    ctx->time_base = {1, 30};
    int result = -1;
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    if (f && pkt && avcodec_open2(ctx, codec, nullptr) >= 0) {
        f->width = ctx->width;
        f->height = ctx->height;
        f->format = AV_PIX_FMT_RGBA;
        // f only borrows this memory: it has no buffer reference, so av_frame_free leaves the
        // pixels alone, and rgba must live until the encoding is done.
        f->data[0] = rgba.data();
        f->linesize[0] = frame->BytesPerRow();
        if (avcodec_send_frame(ctx, f) >= 0 && avcodec_receive_packet(ctx, pkt) >= 0) {
            if (FILE* out = std::fopen(path, "wb")) {
                result = std::fwrite(pkt->data, 1, (size_t)pkt->size, out) == (size_t)pkt->size ? 0 : -1;
                if (std::fclose(out) != 0) result = -1;
            }
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return result;
}

int list() {
    caDevIterator* it = caDevices::CreateDeviceIterator();
    if (!it) return 1;
    it->Enumerate();
    caDevIterator::ca_dev d;
    long count = 0;
    while (it->Next(d)) {
        ++count;
        yString id;
        d.get_unique_id(id);
        std::printf("%s\t%s\t%s\t%s\t%s\n", d.kind == 0 ? "video" : "audio", d.name.CString(), d.description.CString(),
                    d.path.CString(), id.CString());
    }
    it->Release();
    // FireWire cameras and whether this user may open their nodes.
    std::vector<caFireWireCamera> cameras;
    // These rows come on top of the iterator's and are not part of count, so they may be followed
    // by the line that says there are no capture devices.
    caGetFireWireIo().ListCameras(cameras);
    for (const caFireWireCamera& c : cameras) {
        std::string reason;
        yString root;
        caDevices::GetDeviceRoot(root);
        const bool ok = caFireWireNodeReachable(std::string(root.CString()) + "/" + c.node, reason);
        std::printf("firewire\t%s\t%s\t%s\n", caFireWirePath(c.guid).c_str(), reason.c_str(),
                    ok ? "reachable" : "not reachable (see the \"video\" group)");
    }
    // Finding nothing is still a success; the tool returns 1 from here only when no iterator could
    // be made.
    if (count == 0) std::printf("no capture devices (no /dev/video* nor ALSA capture device answered)\n");
    else std::printf("%ld capture device%s\n", count, count == 1 ? "" : "s");
    return 0;
}

// A session holding the named device (video, else audio): 0 and the index, or the error.
long open_device(caSession* session, Client* client, const char* name, const char* format, long* index) {
    yRecord settings;
    long r = -1;
    // A given format is the only one tried, and its second slot is null and skipped. Without one,
    // video is tried and then audio.
    const char* formats[] = {format ? format : "video", format ? nullptr : "audio"};
    for (const char* f : formats) {
        if (!f) continue;
        settings.SetCString("format", f);
        // Stops at the first format that opens. When both fail, r holds the error of the audio
        // attempt.
        if ((r = session->Initialize(&settings, name, client, index)) == 0) break;
    }
    if (r != 0) std::fprintf(stderr, "capt_probe: cannot open \"%s\" (%ld)\n", name, r);
    return r;
}

const char* type_name(int32_t type) {
    switch (type) {
    case kcaControlInteger: return "integer";
    case kcaControlBoolean: return "boolean";
    case kcaControlMenu: return "menu";
    case kcaControlButton: return "button";
    case kcaControlInteger64: return "integer64";
    case kcaControlString: return "string";
    case kcaControlBitmask: return "bitmask";
    case kcaControlIntegerMenu: return "integer menu";
    default: return "?";
    }
}

// Lists the device's controls, or sets one ("Name=value").
int controls(const char* name, const char* assignment) {
    caSession* session = nullptr;
    caDevices::CreateSession(&session, nullptr);
    if (!session) return 1;
    auto* client = new Client;
    long index = -1;
    int rc = 1;
    void* raw = nullptr;
    // The order matters: controls are asked for only once the device is open, and raw stays null
    // otherwise. If either step fails, rc keeps its 1.
    if (open_device(session, client, name, nullptr, &index) == 0 &&
        session->QueryInterface(caXIDeviceControls::XID(), &raw) == 0 && raw) {
        auto* c = static_cast<caXIDeviceControls*>(static_cast<xIUnknown*>(raw));
        const long count = c->Count(index);
        if (assignment) {
            // Splits at the last '=', so a control's name may contain one: "A=B=3" sets "A=B" to
            // 3.
            const char* eq = std::strrchr(assignment, '=');
            const std::string wanted = eq ? std::string(assignment, eq) : "";
            char* end = nullptr;
            const long long value = eq ? std::strtoll(eq + 1, &end, 10) : 0;
            caControlInfo info;
            bool found = false;
            // The loop stops as soon as found is true, before another Describe can overwrite info,
            // so info.id below belongs to the match. With equal names the first one wins.
            for (long i = 0; i < count && !found; ++i) found = c->Describe(index, i, info) == 0 && info.name == wanted;
            // Refuses a missing '=', trailing text such as "12x", and an empty value, which
            // strtoll would otherwise turn into 0. It comes before the test of found, so a
            // malformed argument gets the message about its form.
            if (!eq || !end || *end || eq[1] == 0) {
                std::fprintf(stderr, "capt_probe: --set wants \"Control Name=number\"\n");
            } else if (!found) {
                std::fprintf(stderr, "capt_probe: \"%s\" has no control \"%s\"\n", name, wanted.c_str());
            } else {
                int64_t taken = 0;
                const long r = c->Set(index, info.id, value, &taken);
                if (r == 0) {
                    // Prints the value Set reports back, which need not be the one asked for.
                    std::printf("%s = %lld\n", info.name.c_str(), (long long)taken);
                    rc = 0;
                } else {
                    std::fprintf(stderr, "capt_probe: setting \"%s\" failed (%ld)\n", info.name.c_str(), r);
                }
            }
        } else {
            for (long i = 0; i < count; ++i) {
                caControlInfo info;
                // A control that can't be described is left out of the rows but still counted in
                // the total below.
                if (c->Describe(index, i, info) != 0) continue;
                int64_t v = 0;
                std::string text;
                const bool has = info.type == kcaControlString ? c->GetText(index, info.id, text) == 0
                                                                : c->Get(index, info.id, v) == 0;
                // An integer value that can't be read is shown as "-", so the row keeps its
                // columns and the listing goes on.
                if (info.type != kcaControlString) text = has ? std::to_string(v) : "-";
                std::printf("%s\t%s\t%s\t%lld..%lld step %lld default %lld\t%s%s%s%s%s%s\t%s %s\n", info.section.c_str(),
                            info.name.c_str(), type_name(info.type), (long long)info.minimum, (long long)info.maximum,
                            (long long)info.step, (long long)info.defaultValue,
                            info.flags & kcaControlReadOnly ? "read-only " : "", info.flags & kcaControlInactive ? "inactive " : "",
                            info.flags & kcaControlBusy ? "busy " : "", info.flags & kcaControlVolatile ? "volatile " : "",
                            info.flags & kcaControlWriteOnly ? "write-only " : "", info.flags & kcaControlUpdate ? "update" : "",
                            text.c_str(), info.unit.c_str());
            }
            std::printf("%ld control%s\n", count, count == 1 ? "" : "s");
            rc = 0;
        }
        c->Release();
    }
    // The session was given the client in open_device, so the client's own reference is dropped
    // after the session's.
    session->Release();
    client->Release();
    return rc;
}

int capture(const char* name, const char* format, double seconds, const char* png, const char* wav) {
    caSession* session = nullptr;
    caDevices::CreateSession(&session, nullptr);
    if (!session) return 1;
    auto* client = new Client;
    client->keep_sound = wav != nullptr;
    long index = -1;
    long r = open_device(session, client, name, format, &index);
    if (r != 0) {
        session->Release();
        client->Release();
        return 1;
    }
    void* raw = nullptr;
    // Without this interface the capture still runs and ticks are counted, but only ReceiveSurface
    // fills newest_, so --png then has no frame to write.
    if (session->QueryInterface(caXIDirect3DSession::XID(), &raw) == 0) {
        auto* d3d = static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw));
        d3d->SetSurfaceReceiver(client, index);
        d3d->Release();
    }
    // Every stream of the device reports to the same client, so the sound that comes with a video
    // device is counted too.
    for (long s = 0; s < session->StreamCount(index); ++s) session->SetTickAction(client, index, s);
    if (session->PrepareToStart() != 0 || (r = session->Start()) != 0) {
        std::fprintf(stderr, "capt_probe: start failed (%ld)\n", r);
        session->Release();
        client->Release();
        return 1;
    }
    // The wait is in microseconds: the default 2 seconds are 2,000,000.
    yThread::MicroSleepUntil(yTime::MicroNow() + (int64_t)(seconds * 1e6));
    session->Stop();
    std::printf("frames %ld\naudio frames %ld in %ld blocks\n", client->frames_.load(), client->audio_frames_.load(),
                client->audio_blocks_.load());
    int rc = 0;
    if (client->frames_.load() == 0 && client->audio_frames_.load() == 0) {
        std::fprintf(stderr, "capt_probe: nothing arrived from \"%s\" in %.1f s\n", name, seconds);
        // Sets the exit code without returning, so a requested PNG or WAV file that can't be
        // written gets its own message as well.
        rc = 1;
    }
    if (png) {
        caFrameBuffer* frame = client->TakeNewest();
        // frame is null when no surface came. A frame that was taken is released below whether or
        // not it was written.
        if (!frame || write_png(png, frame) != 0) {
            std::fprintf(stderr, "capt_probe: no frame written to %s\n", png);
            rc = 1;
        }
        if (frame) frame->Release();
    }
    if (wav && client->WriteWav(wav) != 0) {
        std::fprintf(stderr, "capt_probe: no sound written to %s\n", wav);
        rc = 1;
    }
    session->Release();
    client->Release();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name, format, png, wav, controls_of, set_on, assignment;
    double seconds = 2;
    bool do_list = false;
    yToolArgs args(argc, argv,
                   "--list | --capture NAME [--format video|audio] [--seconds N] [--png FILE] [--wav FILE] | "
                   "--controls NAME | --set NAME \"Control=value\"");
    while (args.Next()) {
        if (args.Flag("--list")) do_list = true;
        else if (args.Option("--capture", name) || args.Option("--format", format) ||
                 args.Option("--seconds", seconds, 0.1, 3600) || args.Option("--png", png) || args.Option("--wav", wav) ||
                 args.Option("--controls", controls_of))
            continue;
        else if (args.Option("--set", set_on)) {
            // --set takes two arguments: Option reads the device's name, and this further step
            // reads the assignment.
            if (!args.Next()) args.Usage("--set NAME needs \"Control=value\"");
            assignment = args.Current();
        } else args.Unknown();
    }
    // The control modes come before --list and --capture, and --set wins over --controls. A null
    // assignment is what makes controls() list instead of set.
    if (!controls_of.empty() || !set_on.empty()) {
        yBoot::Startup();
        const int rc = !set_on.empty() ? controls(set_on.c_str(), assignment.c_str()) : controls(controls_of.c_str(), nullptr);
        yBoot::Shutdown();
        return rc;
    }
    if (!do_list && name.empty()) args.Usage("--list, --capture NAME, --controls NAME or --set NAME is needed");
    if (!format.empty() && format != "video" && format != "audio")
        args.Usage("--format is video or audio, not \"%s\"", format.c_str());
    yBoot::Startup();
    const int rc = do_list ? list()
                           : capture(name.c_str(), format.empty() ? nullptr : format.c_str(), seconds,
                                     png.empty() ? nullptr : png.c_str(), wav.empty() ? nullptr : wav.c_str());
    yBoot::Shutdown();
    return rc;
}

// qtmovie_tool: the QuickTime movie plug-in's code from the command line.
//   qtmovie_tool info FILE
//   qtmovie_tool frame FILE SECONDS OUT.png
//   qtmovie_tool record [--seconds N] [--width W] [--height H] [--fps F] [--realtime]
//                       [--file-size-limit BYTES] OUT.mov
//   qtmovie_tool broadcast [--transport tcp|udp] [--user NAME] [--seconds N] [--timeout MS]
//                          [--width W] [--height H] [--fps F] [--record OUT.mov] rtsp://HOST:PORT/PATH
//   qtmovie_tool rtp (--to ADDRESS | --video-group G --audio-group G [--ttl N]) [--video-port P]
//                    [--audio-port P] [--sdp OUT.sdp] [--seconds N] [--width W] [--height H] [--fps F]
//   qtmovie_tool refmovie OUT.mov rtsp://URL...
// record writes numbered test frames and a 1 kHz tone and prints "fragment N" as each fragment
// reaches the file, then "finish CODE". broadcast announces the same frames to an RTSP server (the
// password, when one is needed, from $QTMOVIE_PASSWORD) and rtp sends them over plain RTP,
// writing the session description; both pace in real time, print the stream's URL or SDP and
// "finish CODE" with the packets dropped; a failure is also told in words on standard error. A
// broadcast that fails while --record writes a file is closed and the file records on to the end;
// the broadcast's code is then the status. refmovie writes a reference movie naming the streams.
// Exit status 0 on success.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "QTNetworkOutput.h"
#include "QTReferenceMovie.h"
#include "QTTestKit.h"
#include "QTReadMovie.h"
#include "QTWriteMovie.h"
#include "foMediaRecord.h"
#include "foOutputAccessor.h"
#include "foUtils.h"
#include "yThread.h"
#include "yToolArgs.h"

namespace {

// The first form stands without the program name while the later ones carry it, so a new command
// is added with both the name and the seven-space indent.
constexpr const char* kUsage =
    "info FILE\n"
    "       qtmovie_tool frame FILE SECONDS OUT.png\n"
    "       qtmovie_tool record [--seconds N] [--width W] [--height H] [--fps F] [--realtime]\n"
    "                           [--file-size-limit BYTES] OUT.mov\n"
    "       qtmovie_tool broadcast [--transport tcp|udp] [--user NAME] [--seconds N] [--timeout MS]\n"
    "                              [--width W] [--height H] [--fps F] [--record OUT.mov] rtsp://HOST:PORT/PATH\n"
    "       qtmovie_tool rtp (--to ADDRESS | --video-group G --audio-group G [--ttl N]) [--video-port P]\n"
    "                        [--audio-port P] [--sdp OUT.sdp] [--seconds N] [--width W] [--height H] [--fps F]\n"
    "       qtmovie_tool refmovie OUT.mov rtsp://URL...";

const char* type_text(int32_t type) { return type == kfoVideo ? "video" : type == kfoAudio ? "audio" : "other"; }

// Prints what the opened movie reports about itself without decoding a frame. Returns the
// process's exit status: 1 when the file cannot be opened, otherwise 0, even for a movie with no
// tracks.
int info(const char* path) {
    foMovie* movie = nullptr;
    std::string why;
    long result = QTReadMovie::Open(path, &movie, &why);
    if (result != 0) {
        std::fprintf(stderr, "cannot open %s: %s (%ld)\n", path, why.empty() ? "it cannot be read" : why.c_str(), result);
        return 1;
    }
    yRecord record;
    movie->GetInfoRecord(record);
    // 'dura' is divided by 1e6 because it counts microseconds: 5000000 prints as 5.000 s.
    std::printf("file %s\nvideo tracks %d, audio tracks %d, still pictures %d, duration %.3f s\n", path,
                record.AsInt32('mvid'), record.AsInt32('maut'), record.AsInt32('mvit'),
                static_cast<double>(record.AsUInt64('dura')) / 1e6);
    for (long i = 0; i < movie->TrackCount(); ++i) {
        foMediaRecord track;
        movie->TrackFormat(i, track);
        // A track's duration counts ticks of its own timescale, so 18000 ticks at 600 per second
        // are 30 s. A timescale of 0 prints 0 s instead of being divided by.
        double seconds = track.Timescale() ? static_cast<double>(track.Duration()) / track.Timescale() : 0;
        if (track.Type() == kfoVideo) {
            yRect shown = track.DisplayRect();
            std::printf("track %ld: %s %s %dx%d %.3f fps, %.3f s", i, type_text(track.Type()), track.CodecName(),
                        track.Width(), track.Height(), static_cast<double>(track.FPS()), seconds);
            // The display size is printed only when its rectangle is wider than 1, so an empty
            // rectangle adds nothing to the line.
            if (shown.Width() > 1) std::printf(", shown %ldx%ld", shown.Width(), shown.Height());
            std::printf("%s\n", track.ColourSpace() == 'rgba' ? ", alpha" : "");
        } else {
            std::printf("track %ld: %s %s %d Hz %d ch, %.3f s\n", i, type_text(track.Type()), track.CodecName(),
                        track.SampleRate(), track.Channels(), seconds);
        }
    }
    movie->Release();
    return 0;
}

// BGRA to a PNG file through FFmpeg's PNG encoder.
int write_png(const char* path, const uint8_t* bgra, int width, int height, int stride) {
    // A missing encoder leaves ctx null and ends the function before the frame and packet exist,
    // so there is nothing to free on that path.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) return 1;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_RGBA;
    // avcodec_open2 wants a time base from a video encoder. With a single picture its value has no
    // effect on the result.
    ctx->time_base = AVRational{1, 1};
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // Stays at failure until the last byte is written, so each step that fails on the way down
    // needs no code of its own.
    int status = 1;
    // The frame and packet are checked here rather than where they are allocated, so a failure of
    // either still reaches the three free calls at the end, which accept null.
    if (avcodec_open2(ctx, codec, nullptr) == 0 && frame && packet) {
        // A tightly packed copy: the source rows are stride bytes apart, which may be more than
        // width * 4, while the copy's rows are exactly width * 4.
        std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = bgra + static_cast<size_t>(y) * stride + x * 4;
                uint8_t* q = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
                // Blue and red change places and alpha is kept: the bytes 10, 20, 30, 255 become
                // 30, 20, 10, 255.
                q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
            }
        frame->format = AV_PIX_FMT_RGBA;
        frame->width = width;
        frame->height = height;
        // The frame only borrows the vector's memory and holds no buffer reference, so
        // av_frame_free leaves the pixels alone. The vector has to live until the frame has been
        // sent.
        frame->data[0] = rgba.data();
        frame->linesize[0] = width * 4;
        // One picture goes in and its packet is asked for at once, with no flush, so this works
        // only with an encoder that does not hold frames back.
        if (avcodec_send_frame(ctx, frame) == 0 && avcodec_receive_packet(ctx, packet) == 0) {
            FILE* f = std::fopen(path, "wb");
            if (f) {
                status = std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), f) ==
                                 static_cast<size_t>(packet->size)
                             ? 0
                             : 1;
                // Buffered bytes may reach the disk only on closing, so a full disk can show up
                // here after fwrite has reported success.
                if (std::fclose(f) != 0) status = 1;
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return status;
}

// Why a read stream gave no frame.
const char* read_failure(long code) {
    switch (code) {
    case -12: return "the track ends with no frame that can be decoded";
    case -14: return "reading took too long";
    case -22: return "the track cannot be read in this format";
    default: return "the track's frames cannot be decoded";
    }
}

// Takes the picture from the first video track and looks at no further one. The status is 0 only
// once the PNG has been written.
int frame(const char* path, double seconds, const char* out) {
    foMovie* movie = nullptr;
    std::string why;
    long result = QTReadMovie::Open(path, &movie, &why);
    if (result != 0) {
        std::fprintf(stderr, "cannot open %s: %s (%ld)\n", path, why.empty() ? "it cannot be read" : why.c_str(), result);
        return 1;
    }
    int status = 1;
    bool video = false;
    for (long i = 0; i < movie->TrackCount(); ++i) {
        foMediaRecord track;
        movie->TrackFormat(i, track);
        if (track.Type() != kfoVideo) continue;
        video = true;
        foStream* stream = nullptr;
        if (movie->CreateReadStream(i, &stream) != 0) break;
        // Sized for one whole picture in the stream's own output format, including padding at the
        // row ends, because BytesPerRow may exceed the visible width.
        std::vector<uint8_t> buffer(static_cast<size_t>(stream->OutputFormat()->BytesPerRow()) *
                                    stream->OutputFormat()->Height());
        unsigned long size = 0;
        // Seconds become ticks of the stream's timescale, cut to a whole number: 1.5 s at 600
        // ticks is 900.
        stream->SeekToTime(static_cast<int64_t>(seconds * static_cast<double>(stream->Timescale())));
        result = stream->ReadSample(buffer.data(), buffer.size(), &size, 0);
        if (result == 0) {
            status = write_png(out, buffer.data(), stream->OutputFormat()->Width(), stream->OutputFormat()->Height(),
                               stream->OutputFormat()->BytesPerRow());
            // The time printed is the stream's own position after the read, which need not equal
            // the seconds asked for.
            if (status == 0) std::printf("frame at %.3f s written to %s\n",
                                         static_cast<double>(stream->CurrentTime()) / stream->Timescale(), out);
            else std::fprintf(stderr, "qtmovie_tool: cannot write %s\n", out);
        } else {
            std::fprintf(stderr, "no frame at %.3f s: %s (%ld)\n", seconds, read_failure(result), result);
        }
        // The stream is given back before the movie it was created from.
        stream->Release();
        break;
    }
    if (!video) std::fprintf(stderr, "qtmovie_tool: %s has no video track\n", path);
    movie->Release();
    return status;
}

// Without pacing a queue would overflow: then a dropped sample is written again once there is room.
long write(foStream* stream, const void* data, int32_t size, int64_t time, bool wait) {
    // Without wait, a sample dropped for lack of room is not looked for here. With it,
    // QTWriteWaiting compares the dropped count before and after the write and tries again until
    // the count stays put or the write returns an error.
    return wait ? QTWriteWaiting(stream, data, size, time) : stream->WriteSample(data, size, time, 1, 0);
}

// The listener's context goes unused, since record registers a null one. The flush matters when
// standard output is a pipe: the lines would otherwise sit in the buffer and not show progress.
void print_fragment(void*, long count) {
    std::printf("fragment %ld\n", count);
    std::fflush(stdout);
}

// Runs a whole recording in the order the movie needs: create the streams, attach the file, begin,
// feed, release the streams, finish. Exactly one "finish" line is printed once the options have
// been accepted, also when the recording cannot start.
int record(yToolArgs& args) {
    double seconds = 5;
    int width = 640, height = 360;
    double fps = 30;
    bool realtime = false;
    long long size_limit = 0;
    std::string out;
    while (args.Next()) {
        if (args.Option("--seconds", seconds, 0.001, 86400) || args.Option("--width", width, 2, 8192) ||
            args.Option("--height", height, 2, 8192) || args.Option("--fps", fps, 0.01, 240) ||
            args.Option("--file-size-limit", size_limit, 0, (1ll << 50)))
            continue;
        // The first plain argument becomes the output file. A second one falls through to Unknown
        // because out is no longer empty.
        if (args.Flag("--realtime")) realtime = true;
        else if (out.empty() && args.Positional(out)) continue;
        else args.Unknown();
    }
    // The code below uses out without another check, so it relies on Usage not returning.
    if (out.empty()) args.Usage("the movie to write is needed");
    if (size_limit > 0) {
        // Past the limit a write fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        // Lowering the hard limit along with the soft one keeps an unprivileged process from
        // raising it again. The limit holds for each file the process writes, including standard
        // output when that is redirected to a file.
        struct rlimit limit = {static_cast<rlim_t>(size_limit), static_cast<rlim_t>(size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    QTWriteMovie* movie = new QTWriteMovie();
    yRecord settings;
    QTRecordingTracks(settings, width, height, static_cast<float>(fps), true);
    long result = movie->CreateStreams(settings);
    yRecord destination;
    destination.AddChild(QTFileOutput(out.c_str()));
    // Each step runs only when the one before gave 0, so result keeps the first failure.
    if (result == 0) result = movie->BeginWritingFromDestination(destination, nullptr, nullptr);
    if (result == 0) result = movie->BeginWriting(nullptr);
    if (result != 0) {
        std::printf("finish %ld\n", result);
        movie->Release();
        return 1;
    }
    // Registered before the first sample is written, so no fragment made from the frames below
    // goes unreported.
    movie->SetFragmentListener(print_fragment, nullptr);
    foStream* vs = nullptr;
    foStream* as = nullptr;
    movie->GetWriteStreamForType(kfoVideo, &vs);
    movie->GetWriteStreamForType(kfoAudio, &as);
    // Rounded to the nearest frame: 5 s at 30 fps is 150. A very short time can round to none, as
    // 0.001 s at 30 fps does; the loop is then skipped and the movie finished without samples.
    const int frames = static_cast<int>(seconds * fps + 0.5);
    // The row length comes from the stream's format, not from width * 4, so the picture buffer
    // matches what WriteSample is given.
    const int stride = vs->OutputFormat()->BytesPerRow();
    std::vector<uint8_t> picture(static_cast<size_t>(stride) * height);
    std::vector<int16_t> tone;
    // Sample pairs written so far. It doubles as the time of the next audio write and as the
    // tone's starting phase, so the sine runs on without a jump between writes.
    int64_t audio_written = 0;
    const int64_t start = yThread::MicroClock();
    long write_result = 0;
    for (int n = 0; n < frames && write_result == 0; ++n) {
        // The wait is measured from the common start, not from the previous frame, so a late frame
        // does not push back those after it. Frame 45 at 30 fps is due 1.5 s after the start.
        if (realtime) yThread::MicroSleepUntil(start + static_cast<int64_t>(n * 1e6 / fps));
        QTDrawFrameNumber(picture.data(), width, height, stride, n);
        // Worked out from the frame number each time, so rounding errors do not add up. With a
        // timescale of 600 and 29.97 fps, frame 100 falls at 2002.002 and is written at 2002.
        int64_t time = static_cast<int64_t>(std::llround(n * vs->Timescale() / fps));
        write_result = write(vs, picture.data(), static_cast<int32_t>(picture.size()), time, !realtime);
        int64_t audio_due = static_cast<int64_t>((n + 1) * 48000 / fps);
        int count = static_cast<int>(audio_due - audio_written);
        tone.resize(static_cast<size_t>(count) * 2);
        QTDrawTone(tone.data(), count, 2, 48000, 1000.0, audio_written);
        // A sample pair takes 4 bytes, two channels of 16 bits, so 1600 pairs are 6400 bytes. The
        // tone is left out when the picture's write has failed, which keeps the first error.
        if (write_result == 0) write_result = write(as, tone.data(), count * 4, audio_written, !realtime);
        audio_written += count;
    }
    // Both streams are released before FinishWriting, and the movie itself only after its failure
    // text has been read.
    vs->Release();
    as->Release();
    result = movie->FinishWriting();
    if (movie->Failure() != 0)
        std::fprintf(stderr, "qtmovie_tool: the recording of %s ended in %s\n", out.c_str(), movie->FailureText().c_str());
    // A write error outranks what FinishWriting returns, since it came first and is what ended the
    // loop.
    std::printf("finish %ld\n", write_result != 0 ? write_result : result);
    std::fflush(stdout);
    movie->Release();
    return result == 0 && write_result == 0 ? 0 : 1;
}

// Why the broadcast ended: the server's own answer when it refused the stream, else the code's
// meaning; the code follows either.
std::string broadcast_failure(const QTNetworkOutput* net, long code) {
    // A null net is allowed: stream_out passes one for errors that are not the network output's
    // own, and the words then come from the code alone.
    std::string words;
    if (net && net->FailureStatus())
        words = "the server answered " + std::to_string(net->FailureStatus()) + " " + net->FailureReason();
    else
        words = foUtils::OutputErrorMeaning(code);
    return words + " (" + std::to_string(code) + ")";
}

// Sends (and records, when a file output is given) numbered frames in real time.
int stream_out(yRecord* output, const std::string& record_path, double seconds, int width, int height, double fps,
               const std::string& sdp_path) {
    {
        // The address is checked before a movie exists, so a bad one is told in words and nothing
        // needs undoing. The output belongs to no other record yet, which is why this is the one
        // path that deletes it.
        QTNetworkTarget target;
        std::string why;
        if (QTNetworkTarget::FromOutput(foOutputAccessor(output), target, &why) != 0) {
            std::fprintf(stderr, "qtmovie_tool: %s\n", why.c_str());
            delete output;
            return 1;
        }
    }
    QTWriteMovie* movie = new QTWriteMovie();
    yRecord settings;
    QTRecordingTracks(settings, width, height, static_cast<float>(fps), true);
    long result = movie->CreateStreams(settings);
    yRecord destination;
    if (!record_path.empty()) destination.AddChild(QTFileOutput(record_path));
    // From here the output hangs in destination and is not deleted separately. It is still read
    // through its pointer when a failed broadcast is closed, so destination has to outlive the
    // feeding loop.
    destination.AddChild(output);
    yRecord details;
    // The details record is filled while connecting; a server's refusal is read from it further
    // down.
    if (result == 0) result = movie->BeginWritingFromDestination(destination, nullptr, &details);
    if (result == 0 && movie->Network()) {
        // The session description is read and written out before any frame is fed, so a receiver
        // can be set up from it first.
        const std::string& sdp = movie->Network()->SessionDescription();
        if (!sdp_path.empty()) {
            FILE* file = std::fopen(sdp_path.c_str(), "w");
            // A description that cannot be written in full counts as a failure to start: result
            // turns to -1, BeginWriting is skipped and the tool ends below.
            if (!file || std::fwrite(sdp.data(), 1, sdp.size(), file) != sdp.size()) result = -1;
            if (file && std::fclose(file) != 0) result = -1;
            if (result != 0) std::fprintf(stderr, "cannot write %s\n", sdp_path.c_str());
        }
        // Transports 1 and 2, which broadcast uses, are reached through a URL; 3 and 4, which rtp
        // uses, have only the description to tell a receiver.
        if (movie->Network()->Transport() <= 2)
            std::printf("stream %s\n", movie->Network()->Target().url.c_str());
        else
            std::printf("%s", sdp.c_str());
        std::fflush(stdout);
    }
    if (result == 0) result = movie->BeginWriting(nullptr);
    if (result != 0) {
        // What went wrong, and the server's own answer when it refused.
        std::string answer;
        // A code of 0 means there is no server answer to quote, and the message then names only
        // the result.
        if (const int32_t code = details.AsInt32("rtsp:error_code")) {
            answer = "; the server answered " + std::to_string(code);
            const char* said = details.AsCString("rtsp:error_message", "");
            if (*said) answer += std::string(" ") + said;
        }
        std::fprintf(stderr, "qtmovie_tool: cannot start: %s (%ld)%s\n", foUtils::OutputErrorMeaning(result), result,
                     answer.c_str());
        std::printf("finish %ld\n", result);
        movie->Release();
        return 1;
    }
    foStream* vs = nullptr;
    foStream* as = nullptr;
    movie->GetWriteStreamForType(kfoVideo, &vs);
    movie->GetWriteStreamForType(kfoAudio, &as);
    const int frames = static_cast<int>(seconds * fps + 0.5);
    // A broadcast that fails while a file is recorded is closed and the file goes on to the end, as
    // in the program; the failure is reported and is the tool's status.
    long error = 0, broadcast_error = 0;
    int64_t dropped = 0;
    // QTFeed stops at the first error but counts the failing frame, so done moves past it. If
    // frame 299 of 900 fails, done becomes 300 and the next round feeds 300 to 899: the file's
    // numbering goes on and the pacing starts afresh.
    for (int done = 0; done < frames;) {
        const QTFeedResult fed = QTFeed(vs, as, width, height, fps, done, frames - done, true, true);
        done += fed.frames;
        if (fed.first_error == 0) break;
        QTNetworkOutput* net = movie->Network();
        // Only codes from -1207 to -1200 are taken as the broadcast's own. Any other error, or a
        // broadcast with no file beside it, leaves nothing to go on with and ends the loop.
        const bool network = fed.first_error <= -1200 && fed.first_error >= -1207;
        if (!network || !net || record_path.empty()) {
            error = fed.first_error;
            break;
        }
        broadcast_error = fed.first_error;
        // Read before the output is removed, because Network() may give null afterwards. The later
        // reading replaces it only if the network output still exists.
        dropped = net->Dropped();
        std::fprintf(stderr, "broadcast failed: %s; the recording goes on\n",
                     broadcast_failure(net, broadcast_error).c_str());
        yRecord closing;
        // The change is asked for with a disabled copy, so the record in destination stays as it
        // was.
        closing.Copy(*output, true, false);
        foOutputAccessor stop(&closing);
        stop.SetOutputEnabled(false);
        movie->UpdateOutput(stop, nullptr, nullptr, fo_output_update_remove);
    }
    vs->Release();
    as->Release();
    // The server's answer is read before the output closes with the movie.
    std::string told;
    if (movie->Network()) {
        dropped = movie->Network()->Dropped();
        // The server's words are used only when the network output failed with this very error;
        // otherwise they could explain the wrong failure.
        if (error != 0 && movie->Network()->Failure() == error) told = broadcast_failure(movie->Network(), error);
    }
    result = movie->FinishWriting();
    // The order of importance is the error that stopped the feeding, then that of finishing the
    // movie, then a broadcast failure the recording survived.
    if (error == 0) error = result != 0 ? result : broadcast_error;
    if (told.empty() && error != 0) told = broadcast_failure(nullptr, error);
    // A broadcast failure was already told when it happened, so it is not printed a second time.
    if (error != 0 && error != broadcast_error) std::fprintf(stderr, "qtmovie_tool: %s\n", told.c_str());
    std::printf("finish %ld, %lld packets dropped\n", error, static_cast<long long>(dropped));
    std::fflush(stdout);
    movie->Release();
    return error == 0 ? 0 : 1;
}

int broadcast(yToolArgs& args) {
    double seconds = 30, fps = 30;
    int width = 640, height = 360, timeout = 10000;
    std::string transport = "tcp", user, url, record_path;
    while (args.Next()) {
        if (args.Option("--seconds", seconds, 0.001, 86400) || args.Option("--width", width, 2, 8192) ||
            args.Option("--height", height, 2, 8192) || args.Option("--fps", fps, 0.01, 240) ||
            args.Option("--timeout", timeout, 1, 600000) || args.Option("--transport", transport) ||
            args.Option("--user", user) || args.Option("--record", record_path))
            continue;
        if (url.empty() && args.Positional(url)) continue;
        args.Unknown();
    }
    if (url.empty()) args.Usage("the stream's rtsp:// URL is needed");
    if (transport != "tcp" && transport != "udp") args.Usage("--transport is tcp or udp");
    // The record is new and stream_out takes it over, deleting it or placing it in its
    // destination. The settings below must therefore be made before that call.
    yRecord* output = QTStreamOutput(transport == "tcp" ? 1 : 2, url);
    foOutputAccessor access(output);
    access.SetMilliTimeout(timeout);
    if (!user.empty()) access.SetUsername(user.c_str());
    // Taken from the environment and not offered as an option, so it does not appear among the
    // process's arguments.
    if (const char* password = std::getenv("QTMOVIE_PASSWORD")) access.SetPassword(password);
    return stream_out(output, record_path, seconds, width, height, fps, "");
}

int rtp(yToolArgs& args) {
    double seconds = 30, fps = 30;
    int width = 640, height = 360, video_port = 5434, audio_port = 5432, ttl = 15;
    std::string to, video_group, audio_group, sdp;
    while (args.Next()) {
        // The ports stop at 65534, which leaves the port number above each one valid too.
        if (args.Option("--seconds", seconds, 0.001, 86400) || args.Option("--width", width, 2, 8192) ||
            args.Option("--height", height, 2, 8192) || args.Option("--fps", fps, 0.01, 240) ||
            args.Option("--video-port", video_port, 1, 65534) || args.Option("--audio-port", audio_port, 1, 65534) ||
            args.Option("--ttl", ttl, 0, 255) || args.Option("--to", to) ||
            args.Option("--video-group", video_group) || args.Option("--audio-group", audio_group) ||
            args.Option("--sdp", sdp))
            continue;
        args.Unknown();
    }
    // The two sides are equal in the cases refused: neither an address nor a full pair of groups,
    // or both at once. An address with only one group passes, and that group is then ignored.
    if (to.empty() == (video_group.empty() || audio_group.empty()))
        args.Usage("either --to or both --video-group and --audio-group are needed");
    yRecord* output = QTStreamOutput(to.empty() ? 4 : 3, to);
    foOutputAccessor access(output);
    access.SetVideoDataPort(video_port);
    access.SetAudioDataPort(audio_port);
    // The groups and the TTL go in only for multicast, so --ttl together with --to is read but has
    // no effect.
    if (to.empty()) {
        access.SetMulticastVideoAddress(video_group.c_str());
        access.SetMulticastAudioAddress(audio_group.c_str());
        access.SetMulticastTTL(ttl);
    }
    return stream_out(output, "", seconds, width, height, fps, sdp);
}

// Reads argv directly: argv[2] is the movie and the URLs start at argv[3]. main has made sure that
// argc is at least 4.
int refmovie(int argc, char** argv) {
    std::vector<QTReferenceStream> streams;
    for (int i = 3; i < argc; ++i) {
        QTReferenceStream stream;
        stream.url = argv[i];
        // All URLs are checked before anything is written, so a bad one in last place still leaves
        // no new movie behind.
        if (QTReferenceMovie::CheckURL(stream.url) != 0) {
            std::fprintf(stderr, "not a stream URL we can name: %s\n", argv[i]);
            return 1;
        }
        streams.push_back(stream);
    }
    if (QTReferenceMovie::Write(streams, nullptr, argv[2]) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    for (const QTReferenceStream& stream : streams) std::printf("stream %s\n", stream.url.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    yToolArgs args(argc, argv, kUsage);
    // This first step takes the command word, so the loops in record, broadcast and rtp begin with
    // the argument after it.
    if (!args.Next()) args.Usage("a command is needed");
    const std::string command = args.Current();
    if (command == "record") return record(args);
    if (command == "broadcast") return broadcast(args);
    if (command == "rtp") return rtp(args);
    if (command == "refmovie") {
        if (argc < 4) args.Usage("refmovie needs the movie and at least one URL");
        return refmovie(argc, argv);
    }
    // info and frame use argv by position, so options are refused here. A lone "-" passes, while a
    // time such as -1 is reported as an unknown option.
    for (int i = 2; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1]) args.Usage("unknown option %s", argv[i]);
    if (command == "info" && argc == 3) return info(argv[2]);
    if (command == "frame" && argc == 5) {
        char* end = nullptr;
        const double at = std::strtod(argv[3], &end);
        // Text left over after the number, as in "1.5s", is refused. The comparison is written as
        // a negation so that NaN, which compares false with everything, is refused as well.
        if (*end || !(at >= 0)) args.Usage("SECONDS is a time from 0, not \"%s\"", argv[3]);
        return frame(argv[2], at, argv[4]);
    }
    args.Usage(command == "info" || command == "frame" ? "wrong number of arguments" : "unknown command");
}

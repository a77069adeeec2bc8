// Recording fragmented QuickTime movies: QTWriteMovie (one file output) and QTWriteStream (one
// H.264 or AAC track).
//
// Order of use: CreateStreams (preset tracks) -> SetFormat on each stream (the format samples come
// in; default: the track's size in 'rgb ', 16-bit PCM at the track's rate) -> outputs opened
// (OpenOutput type 1: the URL is a plain path) -> BeginWriting -> WriteSample ... -> FinishWriting.
//
// The file: the movie header first, then one fragment a second (each opening on a key frame),
// written through to the file as soon as it is complete, so a recorder that is killed leaves every
// finished fragment playable; FinishWriting writes the last fragment and the trailer.
// Video tracks have a timescale of frames per second x 100; WriteSample times are in the stream's
// Timescale() (video: fps x 100, audio: the sample rate).
//
// Threads: WriteSample (any thread, one at a time per stream) copies the sample into a pooled slot
// and queues it; it never blocks on the encoder and allocates nothing. Each stream has its own
// encoding thread ("qt video" / "qt audio") that converts and encodes; packets reach the muxer under
// the movie's mux lock. A full queue drops the sample (counted in GetLastStatistics) and answers 0.
// A failure that ends the recording (a full disk, a failed fragment) makes every later WriteSample
// and FinishWriting answer the error. Beside a streaming output, a failure of the file ends the
// file only: the broadcast goes on, and the writes answer -36 (the file's failure) until its
// output is closed.
// Locks, outermost first: the movie's output lock (foBaseWriteMovie, shared per sample) -> a
// stream's queue lock; the mux lock is taken alone, by the encoding threads and FinishWriting.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "foMediaRecord.h"
#include "foMovie.h"
#include "foXIExportGUI.h"
#include "foXINetworkPush.h"

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct AVAudioFifo;
struct SwsContext;
struct SwrContext;
}

// The free space a new file output needs (see QTWriteMovie::SetStartRoom): two seconds at the
// default preset's rate, so that a start on a full disk is refused rather than making a file
// that cannot hold a fragment.
inline constexpr int64_t kQTStartRoom = 1024 * 1024;

class QTFileSink;
class QTNetworkOutput;
class QTWriteMovie;
class jigPlugin;
class yThread;

class QTWriteStream final : public foStream {
public:
    QTWriteStream(QTWriteMovie* movie, const foMediaRecord& track);
    ~QTWriteStream() override;

    int64_t Timescale() override;
    int32_t ID() override { return index_; }
    // The format samples come in: video 'rgb ' or 'rgba' (BGRA byte order) of any size (scaled to
    // the track's) with its bytes per row; audio 16-bit interleaved PCM at any rate and channel
    // count (1 to 8). -22 for what cannot be taken; -1 once writing has begun.
    long SetFormat(const foMediaRecord& format) override;
    long CanOutputFormat(const foMediaRecord& format, bool exact) override;
    // Per sample: converts video into a free slot (the encoder's picture, swscale's slice
    // threads) or copies audio, and queues it; never waits for the encoder. 0 (also when the
    // sample is dropped), -22 for video short of a frame or audio short of one sample frame, -1
    // before BeginWriting, or the error that ended the recording.
    long WriteSample(const void* data, int32_t size, int64_t time, int32_t sample_count, int64_t duration) override;
    using foStream::WriteSample;
    // Samples are copied on WriteSample: no buffer stays in flight.
    long GetInFlightWriteBufferCount(long* count, bool* exact) override;
    foMediaRecord* OutputFormat() override { return &input_; }
    foMediaRecord* TrackFormat() override { return &track_; }
    long GetLastStatistics(fo_perf_stats& out) override;
    // Bytes written: the stream's encoded bytes handed to the file and the broadcast so far.
    long GetOutputStatistics(fo_output_statistics& out) override;

    bool IsVideo() const { return video_; }
    // The open encoder (after the movie's first streaming output or BeginWriting), or null.
    const AVCodecContext* Codec() const { return codec_; }

private:
    friend class QTWriteMovie;
    struct Slot {
        std::vector<uint8_t> data;  // audio
        AVFrame* picture = nullptr;  // video: the encoder's picture
        AVFrame* view = nullptr;     // video: where the sample lands in it, when it is fitted
        int32_t size = 0;
        int64_t time = 0;
    };
    // The slot's picture (black) and its view of the fitted place.
    long make_picture(Slot& slot);
    // The caller's BGRA frame into the slot's picture.
    long convert(Slot& slot, const uint8_t* bytes);
    // The encoder alone (global headers: the file and the RTP muxers both take them).
    long open_codec(int index);
    // Conversion and the slot pool for the format samples come in (BeginWriting).
    long open_input();
    // The file's track for this encoder.
    long add_to_file(AVFormatContext* format);
    long start();
    // Ends the thread after the queue is drained; the encoder is flushed on that thread.
    void stop();
    void run();
    long encode_video(Slot& slot);
    long encode_audio(const Slot& slot);
    long drain_audio(bool last);
    long send(AVFrame* frame);
    void release_encoder();

    QTWriteMovie* movie_;
    foMediaRecord track_;
    foMediaRecord input_;
    bool video_;
    int index_ = -1;
    int64_t timescale_ = 0;

    // Queue (queue lock): free slot indices and queued slot indices, fixed capacity.
    std::mutex queue_lock_;
    std::condition_variable queue_signal_;
    std::vector<Slot> slots_;
    std::vector<int> free_;
    std::vector<int> ready_;
    size_t ready_head_ = 0, ready_count_ = 0;
    bool stopping_ = false;
    std::atomic<bool> running_{false};
    yThread* thread_ = nullptr;

    std::atomic<int64_t> written_{0}, dropped_{0}, last_write_us_{0}, encoded_{0};
    std::atomic<int64_t> muxed_bytes_{0};  // encoded bytes handed to the outputs
    // The next picture encoded is a key frame: an output joined the running encoder.
    std::atomic<bool> key_wanted_{false};

    // The writing thread's (one WriteSample at a time): the conversion and the sample's frame.
    SwsContext* sws_ = nullptr;
    AVFrame* source_ = nullptr;
    int fit_x_ = 0, fit_y_ = 0, fit_w_ = 0, fit_h_ = 0;  // where the sample lands in the encoded frame

    // Encoding thread only.
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    int64_t last_pts_ = INT64_MIN;
    int64_t audio_pts_ = -1;  // encoder samples written; -1 until the first sample
    std::vector<uint8_t> staging_;
};

class QTWriteMovie final : public foBaseWriteMovie {
public:
    QTWriteMovie();
    ~QTWriteMovie() override;

    // A stream for a 'vido' track (codec none or "H.264", width and height even and above 0, fps
    // above 0) or an 'audo' track (none or "AAC"); -1 for anything else.
    // The movie's list keeps a reference to every stream made, however it was asked for.
    long CreateWriteStream(const foMediaRecord& format, foStream** out) override;
    // Type 1: creates the file named by the URL, a plain path ("scheme://" refused); with automatic
    // numbering a taken name becomes "name 1.mov", "name 2.mov"... One file at a time; a file
    // opened while writing starts at a key frame asked of the encoder for it, its times from 0.
    // Type 2 (one streaming output, see QTNetworkOutput): opens the encoders, prepares the RTP
    // muxers and the session description; transports 1/2 connect and announce here, 3/4 open their
    // sockets when writing begins (at once on a movie already writing). Errors of the output's
    // setting -1107, of the network and server as QTRTSPClient says; -1 for a second one.
    long OpenOutput(foOutputAccessor& output, const yRecord* annotations, yRecord* settings) override;
    // Type 1: finishes the file (as FinishWriting, or alone while a streaming output goes on). A
    // file that failed answers its failure: settings get "output:failure", "destination" (the
    // path it was opened at) and, for a file moved or renamed, "output:moved_to" (where it is now,
    // when the system tells).
    // Type 2: stops sending and tears the session down (after the output lock is given back when
    // called through UpdateOutput).
    long CloseOutput(foOutputAccessor& output, foOutputAccessor& stored, yRecord* settings) override;
    // As the base; a streaming output added while writing connects and announces before the output
    // lock is taken, so samples never wait on the network; kind 3 pauses or resumes sending.
    long UpdateOutput(foOutputAccessor& output, const yRecord* annotations, yRecord* settings,
                      int32_t kind) override;
    // Type 2: the connection and announce under way in UpdateOutput give up soon.
    void CancelOutput(int32_t output_kind) override;
    // Encoders, the movie header and the encoding threads; -1 without streams. A movie without
    // outputs encodes and drops until a streaming output is added.
    long BeginWriting(const yRecord* settings) override;
    // Drains the queues, writes the last fragment and the trailer. 0, or the error that ended the
    // recording; a second call gives the same answer.
    long FinishWriting() override;
    long TrackCount() override { return StreamCount(); }
    long TrackFormat(long track_index, foMediaRecord& out) override;
    uint32_t FormatID() override;
    const char* FormatName() override;
    bool GetInfoRecord(yRecord& out) override;
    bool ExtensionAt(long index, yString& out) override;
    // Also answers "foXIExportGUI" and "foXINetworkPush".
    long Concrete_QueryInterface(const char* interface_name, void** out) override;

    // The path of the file being written (after OpenOutput).
    const std::string& Path() const { return path_; }
    // Fragments written through so far.
    long Fragments() const { return fragments_.load(); }
    int64_t BytesWritten() const { return bytes_.load(); }
    // Told on the muxing thread after each fragment reaches the file (count so far).
    void SetFragmentListener(void (*listener)(void* context, long fragments), void* context);
    // The error that ended the recording, or 0 (also while only the file failed, beside a
    // broadcast that goes on).
    long Failure() const { return failure_.load(); }
    // -36 when only the file ended, beside a broadcast that goes on, until the file's output is
    // closed; else 0.
    long FileFailure() const { return file_failure_.load(); }
    // What ended the recording, in words ("a fragment: No space left on device"); "" while none did.
    std::string FailureText() const {
        std::lock_guard<std::mutex> hold(failure_lock_);
        return failure_text_;
    }
    // The message key of what ended the file (the info record's "output:failure"): "output_disk_full"
    // (ENOSPC, EDQUOT), "output_file_size_limit" (EFBIG: the process's file size limit),
    // "output_file_removed" (no folder holds the file being written any more: it or its folder was
    // removed), "output_file_moved" (it or its folder was moved or renamed: the file ended whole
    // where it is now, see MovedTo), "output_file_write_failed" (any other failure of the file); ""
    // while none.
    std::string FailureKey() const {
        std::lock_guard<std::mutex> hold(failure_lock_);
        return failure_key_;
    }
    // Where the file is now, after "output_file_moved" ("" when the system does not tell; the info
    // record's "output:moved_to" when known).
    std::string MovedTo() const {
        std::lock_guard<std::mutex> hold(failure_lock_);
        return moved_to_;
    }
    // The free space (bytes) a file output needs where it is created, else OpenOutput refuses it
    // with -36 and "output_disk_full" (kQTStartRoom unless changed; tests make a disk "full" so).
    static void SetStartRoom(int64_t bytes);
    static int64_t StartRoom();
    // The session description of the streaming output: 0, or -1 without one.
    long SessionDescription(std::string& out);
    // The streaming output (owner's thread), or null.
    QTNetworkOutput* Network() const { return net_.get(); }

private:
    friend class QTWriteStream;
    // Muxes one packet of a stream (any encoding thread); a key frame of video first closes the
    // fragment in progress.
    long mux(QTWriteStream* stream, AVPacket* packet);
    // Under the mux lock: the fragment in progress, once the file is found where its path says.
    long flush_fragment();
    // The fragment in progress into the file; a failure ends the file. 0 or -1.
    long write_fragment_locked();
    // The whole recording ends.
    void fail(long code, const char* what, int av_error, const char* key = nullptr, const std::string& moved_to = "");
    // Under the mux lock: the file ends, failed (closed with the fragments it holds); the whole
    // recording with it when no streaming output goes on.
    void fail_file_locked(const char* what, int av_error, const char* key = nullptr, const std::string& moved_to = "");
    void end_failed_file_locked();
    // Under the mux lock: the fragment in progress, the trailer and the file's commit; false once
    // a failure of them was told.
    bool write_trailer_locked();
    // Under the mux lock: a file moved or renamed while it recorded ends whole (the fragment in
    // progress and the trailer) and says where it is now.
    void end_moved_file_locked(const std::string& now);
    // Under the mux lock: a new file, or the failed one's output closed.
    void clear_file_failure_locked();
    // Under the mux lock: whether path_ still names the file on fd_ (same device and inode).
    bool path_names_file_locked();
    enum FilePlace { kFileThere, kFileMoved, kFileRemoved };
    // Under the mux lock: the file is where path_ says, or moved (now: its place, "" when unknown),
    // or held by no folder any more.
    FilePlace file_place_locked(std::string& now);
    // Closes fd_; a file that holds no fragment (the recording failed before its first, or never
    // began) is removed, when its path still names it.
    void close_file_dropping_empty();
    long finish();
    void close_file();
    long open_encoders();
    // An output joined while writing: the video encoders make their next picture a key frame, so
    // that the output starts there rather than at the next of the one-second grid.
    void want_key_frame();
    long prepare_network(foOutputAccessor& output, const yRecord* annotations, yRecord* result,
                         std::unique_ptr<QTNetworkOutput>& out);
    // Under the mux lock: the last fragment and the trailer; the file is closed.
    void finish_file_locked();
    // Under the mux lock (or before writing): the file's muxer and header on fd_; fatal: a failure
    // ends the movie. 0 or -1.
    long open_file_locked(bool fatal);
    void free_format_locked();
    void finish_closing();

    std::string path_;
    int fd_ = -1;
    dev_t file_dev_ = 0;  // the file on fd_, to tell whether path_ still names it
    ino_t file_ino_ = 0;
    long file_fragments_ = 0;  // fragments in the file on fd_ (mux lock)
    std::unique_ptr<QTFileSink> sink_;
    AVFormatContext* format_ = nullptr;
    std::mutex mux_lock_;
    bool began_ = false, finished_ = false;
    long finish_result_ = 0;
    int64_t fragment_packets_ = 0;
    int64_t fragment_video_packets_ = 0;  // a fragment closes at a key frame once it holds video
    int64_t fragment_start_ = 0;  // audio-only: microseconds of the fragment's first packet
    int64_t file_base_us_ = 0;    // the file's time 0 in stream microseconds; -1 until its first packet
    bool has_video_ = false;
    std::string refusal_;  // why CreateWriteStream refused a track (the info record's "writer_refusal")
    std::atomic<long> failure_{0};
    std::atomic<long> file_failure_{0};  // the file alone failed (a broadcast goes on)
    mutable std::mutex failure_lock_;
    std::string failure_text_;
    std::string failure_key_;
    std::string moved_to_;
    std::atomic<long> fragments_{0};
    std::atomic<int64_t> bytes_{0};
    void (*listener_)(void*, long) = nullptr;
    void* listener_context_ = nullptr;
    yRecord info_;
    jigPlugin* gui_plugin_ = nullptr;   // movie_ffmpeg_gui.so, opened on the first ask
    bool encoders_open_ = false;
    bool file_open_ = false;             // the file takes packets (mux lock)
    // The streaming output: changed under the output write lock and the mux lock.
    std::unique_ptr<QTNetworkOutput> net_;
    std::unique_ptr<QTNetworkOutput> pending_net_;  // announced before the output lock was taken
    std::unique_ptr<QTNetworkOutput> closing_net_;  // closed once the output lock is given back
    // The cancel flag of the streaming output being announced (null between announces).
    std::mutex connect_lock_;
    std::shared_ptr<std::atomic<bool>> connect_cancel_;
};

// "foXINetworkPush" of a writing movie: the session description of its streaming output.
class QTNetworkPush final : public foXINetworkPush, public xCUnknown {
public:
    explicit QTNetworkPush(QTWriteMovie* movie);
    ~QTNetworkPush() override;
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* interface_name, void** out) override;
    long SessionDescription(yString& out) override;

private:
    QTWriteMovie* movie_;
};

// "foXIExportGUI" of the format: only the default destination; no panels here.
class QTExportGUI final : public foBaseExportGUI {
public:
    // Type 1: enabled, the user's videos folder + "/MyStream.mov", automatic numbering on. Other types -1.
    long SetDefaultOutput(yRecord& output, int32_t output_type) override;
    long SettingsSummary(const yRecord& settings, yString& out, fo_localizer localizer) override;

    // $XDG_VIDEOS_DIR from the XDG user-dirs file, else ~/Videos (no trailing '/'), made when missing.
    static std::string VideosFolder();
};

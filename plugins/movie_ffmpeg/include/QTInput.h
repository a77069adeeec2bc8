// Where a movie's bytes come from, and the guarded opening of a container over them.
//
// Paths come from documents, so a movie is read only from a regular file that we open ourselves
// (never a FIFO, device, directory or "scheme://" URL) or from memory (the fuzz target). FFmpeg
// reads through our own I/O callbacks and may open nothing else: its io_open is refused, its
// protocol whitelist is "file", demuxers that follow lists of other files are refused, probing is
// capped, streams and picture sizes are capped before anything is allocated for them, and every
// blocking step runs under a deadline.
//
// A QTInput is shared (read only) by every container opened over it; each container keeps its own
// read position. Thread-safe: reads use pread / memcpy at the container's own offset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
struct AVFormatContext;
}

// Limits on what a movie may declare before we allocate for it.
inline constexpr int kQTMaxDimension = 8192;          // width or height of a picture
inline constexpr int64_t kQTMaxPixels = 8192LL * 4608;  // pixels of a picture
inline constexpr int kQTMaxStreams = 64;
inline constexpr int64_t kQTProbeBytes = 5'000'000;
inline constexpr int64_t kQTOpenDeadlineMicros = 10'000'000;   // opening and stream probing
inline constexpr int64_t kQTStepDeadlineMicros = 5'000'000;    // one seek or one read
// The largest block FFmpeg may allocate at once, process-wide (av_max_alloc): above the largest
// picture we accept as 16-bit RGBA (kQTMaxPixels x 8 bytes, 302 MB) and far above a 1080p frame
// (8 MB) or what the Windows Media runtime, which shares FFmpeg in the process, allocates; below
// what a file declaring millions of samples makes FFmpeg ask for its index.
inline constexpr size_t kQTMaxAllocation = size_t(320) << 20;

class QTInput {
public:
    ~QTInput();
    // -1 when path is empty, holds "://", or is not a regular file we can open (why, when given,
    // gets the reason).
    static long OpenFile(const char* path, std::shared_ptr<QTInput>& out, std::string* why = nullptr);
    // A copy of the bytes.
    static std::shared_ptr<QTInput> FromMemory(const uint8_t* data, size_t size);

    // The same bytes cut at size (a new reader of its own); null when size is not shorter.
    std::shared_ptr<QTInput> CutAt(int64_t size) const;
    // For an ISO media file (QuickTime, MP4) whose last top-level box is cut short (a recorder
    // killed while writing a fragment): the end of the last whole box; 0 otherwise.
    int64_t WholeBoxesEnd() const;
    // For an ISO media file: false when its fragment runs ('trun') declare more samples than the
    // file has bytes (each sample takes at least one), so FFmpeg never sizes an index from them.
    bool DeclaredSamplesFit() const;

    const std::string& Name() const { return name_; }
    int64_t Size() const { return size_; }
    // Up to size bytes at offset; the count, 0 at the end, <0 on error.
    long ReadAt(int64_t offset, uint8_t* out, int size) const;

private:
    QTInput() = default;
    int fd_ = -1;
    std::string memory_;
    std::string name_;
    int64_t size_ = 0;
};

// One container opened over an input. Its interrupt callback ends any FFmpeg call past the
// deadline set by Arm.
class QTContainer {
public:
    QTContainer() = default;
    ~QTContainer();
    QTContainer(const QTContainer&) = delete;
    QTContainer& operator=(const QTContainer&) = delete;

    // Opens and probes. 0; -1 when FFmpeg finds no format it may read (or the file declares more
    // samples than it can hold: DeclaredSamplesFit); -2 when the file is
    // recognised but its streams break the limits or cannot be probed. why, when given, gets the
    // reason of a refusal.
    long Open(std::shared_ptr<QTInput> input, std::string* why = nullptr);
    AVFormatContext* Format() const { return format_; }
    // Closes the container (Open may follow).
    void Close();
    // Sets the deadline of the next blocking step, microseconds from now.
    void Arm(int64_t micros);

    // The I/O state, public for the C callbacks.
    std::shared_ptr<QTInput> input_;
    int64_t offset_ = 0;
    int64_t deadline_ = 0;

private:
    AVFormatContext* format_ = nullptr;
};

// Codec threads for one decoder or encoder: a few, one under the thread sanitizer.
int QTCodecThreads();
// Once per process: FFmpeg logs only what is fatal (our own trace says what failed) and allocates
// at most kQTMaxAllocation bytes at once.
void QTSetUpFFmpeg();
// FFmpeg's text for an error code.
std::string QTErrorText(int av_error);

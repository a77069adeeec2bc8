/*
 * Gives FFmpeg's demuxers a movie's bytes from a local file or from memory, and refuses movies
 * beyond set limits before their streams are probed. A QTInput has a fixed size and is read by
 * absolute position, so it keeps no read cursor; each QTContainer holds its own offset_, which the
 * read and seek callbacks move. Open checks the declared sample counts first, then lets FFmpeg
 * read the header, checks the tracks and probes the streams, with one deadline over the FFmpeg
 * steps. After a refusal that follows the header, the container stays occupied until Close.
 */
#include "QTInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "foFFmpegLog.h"
#include "yFileStream.h"
#include "yOS.h"
#include "yThread.h"
#include "yTrace.h"

namespace {

constexpr int kIOBufferSize = 64 * 1024;

// Demuxers that open other files or URLs named inside the one we give them.
bool refused_demuxer(const char* name) {
    static const char* const kRefused[] = {"hls", "applehttp", "concat", "dash", "imf", "webm_dash_manifest",
                                           "image2", "ffmetadata", "tee"};
    for (const char* refused : kRefused)
        if (std::strcmp(name, refused) == 0) return true;
    return false;
}

int read_packet(void* opaque, uint8_t* buf, int size) {
    auto* c = static_cast<QTContainer*>(opaque);
    // ReadAt may deliver less than asked, so offset_ advances by what arrived. Zero bytes must
    // become AVERROR_EOF, as FFmpeg expects an error code at the end rather than 0.
    long got = c->input_->ReadAt(c->offset_, buf, size);
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    c->offset_ += got;
    return static_cast<int>(got);
}

int64_t input_seek(void* opaque, int64_t offset, int whence) {
    auto* c = static_cast<QTContainer*>(opaque);
    int64_t size = c->input_->Size();
    // AVSEEK_FORCE is only a hint bit and is masked off before the choice. AVSEEK_SIZE asks for
    // the length and must leave offset_ alone. A position past the end is accepted; the next read
    // there reports the end of the file.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return size;
        case SEEK_SET: break;
        case SEEK_CUR: offset += c->offset_; break;
        case SEEK_END: offset += size; break;
        default: return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    c->offset_ = offset;
    return offset;
}

int interrupted(void* opaque) {
    auto* c = static_cast<QTContainer*>(opaque);
    // A deadline_ of 0 means no limit. A nonzero answer makes FFmpeg give up the operation under
    // way.
    return c->deadline_ != 0 && yThread::MicroClock() > c->deadline_;
}

// A demuxer may name no further file: every nested open is refused.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

QTInput::~QTInput() {
    if (fd_ >= 0) ::close(fd_);
}

// Returns 0 and sets out, or returns -1 with out untouched and the reason in why, which may be
// null.
long QTInput::OpenFile(const char* path, std::shared_ptr<QTInput>& out, std::string* why) {
    if (!path || !*path || std::strstr(path, "://")) {
        if (why) *why = "it is no local file";
        return -1;
    }
    // Only a regular file: a FIFO or a device is refused at once, never opened.
    int fd = yFileStream::OpenRegular(path);
    if (fd < 0) {
        if (why) *why = errno == EISDIR ? "it is a folder"
                        : errno == EINVAL ? "it is no regular file"
                                          : std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        if (why) *why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    std::shared_ptr<QTInput> input(new QTInput());
    input->fd_ = fd;
    // The size is taken once. ReadAt stops there, so bytes appended to the file later stay unseen.
    input->size_ = st.st_size;
    input->name_ = path;
    out = std::move(input);
    return 0;
}

std::shared_ptr<QTInput> QTInput::FromMemory(const uint8_t* data, size_t size) {
    std::shared_ptr<QTInput> input(new QTInput());
    input->memory_.assign(reinterpret_cast<const char*>(data), size);
    input->size_ = static_cast<int64_t>(size);
    input->name_ = "memory";
    return input;
}

// Makes a second input that ends at size; this one is unchanged. A size that is not strictly
// between 0 and the full length gives nullptr, as does a descriptor that cannot be duplicated.
std::shared_ptr<QTInput> QTInput::CutAt(int64_t size) const {
    if (size <= 0 || size >= size_) return nullptr;
    std::shared_ptr<QTInput> cut(new QTInput());
    if (fd_ >= 0) {
        // Each input closes its own descriptor in its destructor, so the cut needs a duplicate.
        // The file position the two share does not matter, because ReadAt uses pread.
        cut->fd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (cut->fd_ < 0) return nullptr;
    } else {
        cut->memory_ = memory_.substr(0, static_cast<size_t>(size));
    }
    cut->size_ = size;
    cut->name_ = name_;
    return cut;
}

namespace {

// Reads a big-endian number: bytes 00 00 01 02 give 258. The casts come before the shifts so that
// a high first byte does not overflow a signed int.
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// Walks the top-level boxes of an ISO media file (its first box 'ftyp'): step(at, box, head, type)
// gets each box's position, declared size (the 64-bit form read), head size and type, and answers
// how far to go on, or 0 to stop. Where the walk stopped; -1 when the file is not one.
template <class Step>
int64_t walk_top_boxes(const QTInput& input, Step step) {
    uint8_t header[16];
    if (input.ReadAt(0, header, 8) != 8 || std::memcmp(header + 4, "ftyp", 4) != 0) return -1;
    int64_t at = 0;
    // Top-level boxes only: a few dozen per second of a fragmented recording.
    for (int boxes = 0; at < input.Size() && boxes < 1'000'000; ++boxes) {
        long got = input.ReadAt(at, header, 16);
        if (got < 8) break;
        int64_t box = be32(header), head = 8;
        // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes the
        // head 16 bytes long instead of 8.
        if (box == 1) {
            if (got < 16) break;
            box = (int64_t(be32(header + 8)) << 32) | be32(header + 12);
            head = 16;
        }
        int64_t next = step(at, box, head, header + 4);
        if (next <= 0) break;
        at += next;
    }
    return at;
}

}  // namespace

// Tells where a torn file's last whole box ends, or 0 when there is nothing to cut: no ISO file,
// no whole first box, or boxes that fill the file exactly. In a file of 1000 bytes with boxes of
// 24 and 700, a third box declaring 400 would end at 1124, so the answer is 724. A nonzero result
// lies in the range CutAt accepts.
int64_t QTInput::WholeBoxesEnd() const {
    const int64_t at = walk_top_boxes(*this, [&](int64_t where, int64_t box, int64_t, const uint8_t*) -> int64_t {
        return box < 8 || where + box > size_ ? 0 : box;
    });
    return at > 0 && at < size_ ? at : 0;
}

// Adds up the sample counts that all fragment runs declare and compares the sum with the file
// size. In a file of 5000 bytes, two runs of 3000 samples make 6000 and the answer is false. Input
// that does not start with 'ftyp' is not walked and counts as fitting.
bool QTInput::DeclaredSamplesFit() const {
    uint64_t samples = 0;
    bool fit = true;
    std::vector<uint8_t> moof;
    walk_top_boxes(*this, [&](int64_t at, int64_t box, int64_t head, const uint8_t* type) -> int64_t {
        if (box < head || at + box > size_) box = size_ - at;   // the last box runs to the end
        // A fragment's header: its track fragments ('traf') and their runs ('trun'), each run's
        // sample count at bytes 12..15.
        if (std::memcmp(type, "moof", 4) == 0 && box - head <= (16 << 20)) {
            // The bound of 16 MiB above limits this allocation, whatever size the box declares,
            // and keeps the length within ReadAt's int.
            moof.resize(size_t(box - head));
            if (ReadAt(at + head, moof.data(), int(moof.size())) != long(moof.size())) return 0;
            for (size_t t = 0; t + 8 <= moof.size();) {
                size_t traf = be32(&moof[t]);
                // A child box with an impossible size is stretched to the end of its parent. The
                // loop condition leaves at least 8 bytes there, so t always moves forward; the
                // runs below follow the same rule with r.
                if (traf < 8 || traf > moof.size() - t) traf = moof.size() - t;
                if (std::memcmp(&moof[t + 4], "traf", 4) == 0)
                    for (size_t r = t + 8; r + 8 <= t + traf;) {
                        size_t run = be32(&moof[r]);
                        if (run < 8 || run > t + traf - r) run = t + traf - r;
                        // A run under 16 bytes has no complete count field, and reading it could
                        // pass the end of moof.
                        if (std::memcmp(&moof[r + 4], "trun", 4) == 0 && run >= 16) samples += be32(&moof[r + 12]);
                        r += run;
                    }
                t += traf;
            }
            if (samples > uint64_t(size_)) {
                fit = false;
                return 0;
            }
        }
        return box;
    });
    return fit;
}

// Returns the bytes read, 0 at or past the end, or -1 on failure. The request is clipped to size_:
// with 100 bytes, asking for 64 at offset 90 gives at most 10. A negative fd_ marks an input held
// in memory.
long QTInput::ReadAt(int64_t offset, uint8_t* out, int size) const {
    if (offset < 0 || size < 0) return -1;
    if (offset >= size_) return 0;
    size = static_cast<int>(std::min<int64_t>(size, size_ - offset));
    if (fd_ < 0) {
        std::memcpy(out, memory_.data() + offset, static_cast<size_t>(size));
        return size;
    }
    for (;;) {
        ssize_t got = ::pread(fd_, out, static_cast<size_t>(size), offset);
        if (got >= 0) return got;
        // A signal may interrupt pread before it has read anything; only then is the call
        // repeated.
        if (errno != EINTR) return -1;
    }
}

QTContainer::~QTContainer() { Close(); }

void QTContainer::Close() {
    if (format_) {
        // With AVFMT_FLAG_CUSTOM_IO, avformat_close_input frees the context but not pb, so the
        // pointer is saved first. The buffer is freed through pb because FFmpeg may have replaced
        // the one Open allocated. format_ ends up null, which makes a second Close harmless and
        // lets Open run again.
        AVIOContext* pb = format_->pb;
        avformat_close_input(&format_);
        if (pb) {
            av_freep(&pb->buffer);
            avio_context_free(&pb);
        }
    }
    deadline_ = 0;
}

// Counts from now and replaces any earlier deadline; interrupted compares the clock with it.
void QTContainer::Arm(int64_t micros) { deadline_ = yThread::MicroClock() + micros; }

void QTSetUpFFmpeg() {
    // These settings hold for the whole process, so they are made once even if several threads
    // open movies together. av_max_alloc limits each single allocation, not their sum.
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_FATAL);
        foRouteFFmpegLog();
        av_max_alloc(kQTMaxAllocation);
    });
}

// Returns 0 when the movie is ready, -1 when it could not be opened or its format is refused, and
// -2 when the format was read but its tracks are not acceptable. Some -1 results, such as a
// container already open, leave why unset.
long QTContainer::Open(std::shared_ptr<QTInput> input, std::string* why) {
    QTSetUpFFmpeg();
    if (format_ || !input) return -1;
    if (!input->DeclaredSamplesFit()) {
        yTraceNote("QTContainer::Open -- %s declares more samples than it has bytes\n", input->Name().c_str());
        if (why) *why = "its fragments declare more samples than the file has bytes";
        return -1;
    }
    auto refuse = [why](long code, const std::string& text) {
        if (why) *why = text;
        return code;
    };
    // Set before FFmpeg is called, because the callbacks read through input_ and offset_ while the
    // header is being parsed.
    input_ = std::move(input);
    offset_ = 0;
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return -1;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIOBufferSize));
    AVIOContext* pb = buffer ? avio_alloc_context(buffer, kIOBufferSize, 0, this, read_packet, nullptr, input_seek) : nullptr;
    if (!pb) {
        // Either allocation may have failed; av_free accepts null, so one path serves both.
        av_free(buffer);
        avformat_free_context(ctx);
        return -1;
    }
    ctx->pb = pb;
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->io_open = refuse_open;
    ctx->interrupt_callback.callback = interrupted;
    ctx->interrupt_callback.opaque = this;
    ctx->max_streams = kQTMaxStreams;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set_int(&options, "probesize", kQTProbeBytes, 0);
    av_dict_set_int(&options, "formatprobesize", 1 << 20, 0);
    // In microseconds: at most 5 seconds of stream time are analysed.
    av_dict_set_int(&options, "analyzeduration", 5'000'000, 0);
    av_dict_set_int(&options, "max_streams", kQTMaxStreams, 0);
    Arm(kQTOpenDeadlineMicros);
    // The file name only helps probing by extension; the bytes come through pb.
    int result = avformat_open_input(&ctx, input_->Name().c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (result < 0) {
        // avformat_open_input frees the context but leaves a custom pb to us.
        av_freep(&pb->buffer);
        avio_context_free(&pb);
        // Must be worked out before deadline_ is cleared, or a timeout would be reported as a
        // damaged file.
        const bool late = deadline_ != 0 && yThread::MicroClock() > deadline_;
        deadline_ = 0;
        return refuse(-1, late                           ? "reading it took too long"
                          : result == AVERROR(ENOMEM) ? "its tables need more memory than a movie may take"
                                                      : "it is damaged or no movie this plug-in reads (" + QTErrorText(result) + ")");
    }
    // From here on format_ owns the context, so the refusals below free nothing and leave that to
    // Close.
    format_ = ctx;
    if (refused_demuxer(ctx->iformat->name))
        return refuse(-1, std::string("it is a ") + ctx->iformat->name + " file, which this plug-in does not read");
    if (ctx->nb_streams == 0) return refuse(-2, "it holds no track");
    if (ctx->nb_streams > static_cast<unsigned>(kQTMaxStreams))
        return refuse(-2, "it holds more than " + std::to_string(kQTMaxStreams) + " tracks");
    // Picture sizes are checked before avformat_find_stream_info, which may decode frames and
    // allocate memory for them. The product is taken in 64 bits, since 60000 x 60000 is
    // 3,600,000,000 and does not fit an int.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVCodecParameters* par = ctx->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO &&
            (par->width > kQTMaxDimension || par->height > kQTMaxDimension ||
             static_cast<int64_t>(par->width) * par->height > kQTMaxPixels))
            return refuse(-2, "its picture of " + std::to_string(par->width) + "x" + std::to_string(par->height) +
                                  " is larger than " + std::to_string(kQTMaxDimension) + " a side or " +
                                  std::to_string(kQTMaxPixels) + " pixels");
    }
    result = avformat_find_stream_info(ctx, nullptr);
    // The time limit covers opening and probing together; later reads have none until Arm is
    // called again.
    deadline_ = 0;
    if (result < 0) return refuse(-2, "its tracks cannot be read (" + QTErrorText(result) + ")");
    return 0;
}

#if defined(__SANITIZE_THREAD__)
#define QT_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QT_UNDER_TSAN 1
#endif
#endif

int QTCodecThreads() {
#ifdef QT_UNDER_TSAN
    return 1;
#else
    // Keeps the count between 1 and 4: 16 processors give 4, and a reported 0 gives 1.
    return std::clamp(yOS::GetCPUCount(), 1, 4);
#endif
}

std::string QTErrorText(int av_error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    // For a code it does not know, av_strerror still fills in a generic text, so its result need
    // not be checked.
    av_strerror(av_error, text, sizeof text);
    return text;
}

// The file sink: FFmpeg's asf muxer over a file descriptor of ours, so that write errors keep
// their errno (a full disk fails the write that met it) and the index can be left out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "wmAsf.h"
#include "wmInternal.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

class FileSink final : public wmObject<IWMWriterFileSink>, public wmSinkImpl {
public:
    wm_result LastError() override { return Error(); }

    wm_result Open(const char* path) override {
        if (!path) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ >= 0) return WM_E_INVALID_REQUEST;
        int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return WMResultFromErrno(errno);
        fd_ = fd;
        state_ = kOpen;
        error_ = WM_S_OK;
        return WM_S_OK;
    }

    wm_result Close() override {
        wm_result r = End();
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ >= 0 && ::close(fd_) != 0 && r == WM_S_OK) r = WMResultFromErrno(errno);
        fd_ = -1;
        state_ = kClosed;
        return r;
    }

    wm_result SetAutoIndexing(bool on) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto_index_ = on;
        return WM_S_OK;
    }

    wm_result Begin(const std::vector<wmSinkStream>& streams, const std::map<std::string, std::string>& metadata,
                    bool at_clean_point, int64_t after) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != kOpen) return WM_E_INVALID_REQUEST;
        if (avformat_alloc_output_context2(&fmt_, nullptr, "asf", nullptr) < 0 || !fmt_) return fail(WM_E_OUTOFMEMORY);
        io_buffer_ = static_cast<uint8_t*>(av_malloc(kIOBuffer));
        if (!io_buffer_) return fail(WM_E_OUTOFMEMORY);
        fmt_->pb = avio_alloc_context(io_buffer_, kIOBuffer, 1, this, nullptr, &FileSink::write_cb, &FileSink::seek_cb);
        if (!fmt_->pb) return fail(WM_E_OUTOFMEMORY);
        io_buffer_ = nullptr;  // owned by the context now
        fmt_->pb->seekable = AVIO_SEEKABLE_NORMAL;
        fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
        for (const wmSinkStream& s : streams) {
            AVStream* st = avformat_new_stream(fmt_, nullptr);
            if (!st || avcodec_parameters_copy(st->codecpar, s.params) < 0) return fail(WM_E_OUTOFMEMORY);
            st->codecpar->codec_tag = 0;
            st->time_base = AVRational{1, 1000};
        }
        for (const auto& [key, value] : metadata) av_dict_set(&fmt_->metadata, key.c_str(), value.c_str(), 0);
        if (avformat_write_header(fmt_, nullptr) < 0) return fail(io_error());
        if (!packet_) packet_ = av_packet_alloc();
        if (!packet_) return fail(WM_E_OUTOFMEMORY);
        retime_.Begin(streams, at_clean_point, after);
        state_ = kWriting;
        return WM_S_OK;
    }

    void Packet(int stream, const AVPacket* packet) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != kWriting || stream < 0 || size_t(stream) >= fmt_->nb_streams) return;
        int r = retime_.Take(stream, packet, fmt_->streams[stream]->time_base, packet_);
        if (r < 0) {
            fail(WM_E_OUTOFMEMORY);
        } else if (r > 0 && av_interleaved_write_frame(fmt_, packet_) < 0) {
            fail(io_error());
            finish_held();
        }
        av_packet_unref(packet_);
    }

    wm_result End() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == kWriting) {
            int r = av_write_trailer(fmt_);
            avio_flush(fmt_->pb);
            if (r < 0 || fmt_->pb->error < 0) {
                fail(io_error());
                finish_held();
            } else if (!auto_index_) {
                strip_index();
            }
            state_ = kEnded;
        }
        free_context();
        if (state_ == kFailed) state_ = kEnded;
        return error_;
    }

    wm_result Error() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }

private:
    enum State { kClosed, kOpen, kWriting, kFailed, kEnded };
    static constexpr int kIOBuffer = 64 * 1024;

    ~FileSink() override {
        free_context();
        if (fd_ >= 0) ::close(fd_);
        av_packet_free(&packet_);
    }

    wm_result fail(wm_result r) {
        if (error_ == WM_S_OK) error_ = r;
        if (state_ == kWriting || state_ == kOpen) state_ = kFailed;
        return r;
    }

    wm_result io_error() const { return last_errno_ ? WMResultFromErrno(last_errno_) : WM_E_FAIL; }

    void free_context() {
        if (fmt_) {
            if (fmt_->pb) {
                av_freep(&fmt_->pb->buffer);
                avio_context_free(&fmt_->pb);
            }
            avformat_free_context(fmt_);
            fmt_ = nullptr;
        }
        av_freep(&io_buffer_);
    }

    // The muxer always indexes a seekable file: cut the objects after the data object and put
    // the new size into the file properties.
    void strip_index() {
        struct stat st;
        if (fstat(fd_, &st) != 0) return;
        int fd = fd_;
        auto read = [fd](uint64_t offset, void* buffer, size_t length) {
            return pread(fd, buffer, length, off_t(offset)) == ssize_t(length);
        };
        std::vector<wmAsfObject> top, header;
        if (!wmAsfWalk(read, uint64_t(st.st_size), top, &header)) return;
        const wmAsfObject* data = wmAsfFind(top, kAsfDataObject);
        const wmAsfObject* props = wmAsfFind(header, kAsfFilePropertiesObject);
        if (!data || !props || props->size < 48) return;
        uint64_t end = data->offset + data->size;
        if (end >= uint64_t(st.st_size)) return;
        uint8_t size_le[8];
        for (int i = 0; i < 8; ++i) size_le[i] = uint8_t(end >> (8 * i));
        if (ftruncate(fd_, off_t(end)) != 0 || pwrite(fd_, size_le, 8, off_t(props->offset + 40)) != 8)
            fail(WMResultFromErrno(errno));
    }

    // A write failed (a full disk, the file size limit): the muxer writes nothing more, and its
    // header still has the values written at the start (no size, no packet, no duration), which
    // readers take for an empty file. Finish the file as far as the disk allows: cut it back to
    // its last whole packet (leaving out a cut packet and whatever index was begun) and put the
    // sizes, packet count and durations of what it holds into the header's fields in place, so
    // that neither the cut nor the header needs a byte more room.
    void finish_held() {
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0) return;
        int fd = fd_;
        auto read = [fd](uint64_t offset, void* buffer, size_t length) {
            return pread(fd, buffer, length, off_t(offset)) == ssize_t(length);
        };
        wmAsfLayout layout;
        if (!wmAsfFindLayout(read, uint64_t(st.st_size), layout)) return;  // the header itself was cut
        wmAsfHeld held;
        wmAsfPacketsHeld(read, layout, uint64_t(st.st_size), held);  // none: an empty data object
        const uint64_t data_size = layout.packets_at - layout.data_at + held.packets * layout.packet_size;
        const uint64_t file_size = layout.data_at + data_size;
        const uint64_t send = (held.last_ms > held.first_ms ? held.last_ms - held.first_ms : 0) * 10000;
        const uint64_t play = send + layout.preroll * 10000;
        struct Field {
            uint64_t at, value;
        } const fields[] = {{layout.properties_at + 40, file_size}, {layout.properties_at + 56, held.packets},
                            {layout.properties_at + 64, play},      {layout.properties_at + 72, send},
                            {layout.data_at + 16, data_size},       {layout.data_at + 40, held.packets}};
        bool ok = ftruncate(fd_, off_t(file_size)) == 0;
        for (const Field& f : fields) {
            uint8_t le[8];
            for (int i = 0; i < 8; ++i) le[i] = uint8_t(f.value >> (8 * i));
            ok = ok && pwrite(fd_, le, 8, off_t(f.at)) == 8;
        }
        if (!ok) fail(WMResultFromErrno(errno));
    }

    static int write_cb(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<FileSink*>(opaque);
        int done = 0;
        while (done < size) {
            ssize_t n = ::write(self->fd_, buffer + done, size_t(size - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                self->last_errno_ = errno;
                return AVERROR(errno);
            }
            done += int(n);
        }
        return done;
    }

    static int64_t seek_cb(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<FileSink*>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat st;
            return fstat(self->fd_, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
        }
        off_t at = lseek(self->fd_, off_t(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : int64_t(at);
    }

    std::mutex mutex_;
    int fd_ = -1;
    State state_ = kClosed;
    bool auto_index_ = true;
    wm_result error_ = WM_S_OK;
    int last_errno_ = 0;
    AVFormatContext* fmt_ = nullptr;
    uint8_t* io_buffer_ = nullptr;
    AVPacket* packet_ = nullptr;
    wmRetime retime_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) wm_result WMCreateWriterFileSink(IWMWriterFileSink** out) {
    foRouteFFmpegLog();
    if (!out) return WM_E_POINTER;
    *out = new FileSink();
    return WM_S_OK;
}

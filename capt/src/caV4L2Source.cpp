// A V4L2 capture node: the default size at up to 30 fps in YUYV, UYVY, MJPEG or RGB (in that order
// of preference), mmap buffers, poll, DQBUF / QBUF, each frame converted once to BGRA into a
// presenter buffer. A DV node ('dvsd') decodes through libavcodec at the session's resolution.
// ENODEV (the camera was unplugged) ends the source.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "caAVDecoder.h"
#include "caConvert.h"
#include "caDVDemux.h"
#include "caDeviceIo.h"
#include "caErrnoName.h"
#include "caFramePresenter.h"
#include "caSource.h"
#include "yTime.h"
#include "yTrace.h"

namespace {

// The index is the rank: Open keeps the lowest one offered, so DV is taken only from a node that
// offers none of the others.
constexpr uint32_t kPreferred[] = {V4L2_PIX_FMT_YUYV,  V4L2_PIX_FMT_UYVY,  V4L2_PIX_FMT_MJPEG,
                                   V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_XBGR32,
                                   V4L2_PIX_FMT_BGR32, V4L2_PIX_FMT_DV};
constexpr unsigned kBuffers = 4;

// Bytes a pixel of the packed formats takes; 0 for the compressed ones.
long bytes_per_pixel(uint32_t pixfmt) {
    switch (pixfmt) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY: return 2;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: return 3;
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_BGR32: return 4;
    default: return 0;
    }
}

// Open negotiates format, size and rate and leaves fd_ open across any number of starts; the
// mapped buffers exist only from StreamOn to StreamOff. The members carry no lock: the session's
// thread changes them while the source's thread is not running.
class caV4L2Source : public caSource {
public:
    caV4L2Source(std::string node, std::string name) : caSource(std::move(name)), node_(std::move(node)) {}
    ~caV4L2Source() override {
        // The thread calls this class's overrides and uses its members, so it must be joined here,
        // before they are destroyed and before the descriptor is closed; the base destructor would
        // be too late.
        Stop();
        if (fd_ >= 0) caGetV4L2Io().Close(fd_);
    }

    long Open() override {
        caV4L2Io& io = caGetV4L2Io();
        // Non-blocking, so that VIDIOC_DQBUF answers EAGAIN instead of holding the loop where it
        // cannot see the stop flag.
        fd_ = io.Open(node_.c_str(), O_RDWR | O_NONBLOCK);
        if (fd_ < 0) {
            yTraceNote("caV4L2Source::Open() - open(%s) failed %s\n", node_.c_str(), errno_name(errno));
            return -1;
        }
        // The best format the node offers.
        int best = -1;
        v4l2_fmtdesc desc{};
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The enumeration ends at the first index the driver refuses, or at 64. A node listing
        // MJPEG and then YUYV moves best from 2 to 0.
        for (desc.index = 0; desc.index < 64 && io.Ioctl(fd_, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index)
            for (int k = 0; k < (int)(sizeof kPreferred / sizeof kPreferred[0]); ++k)
                if (desc.pixelformat == kPreferred[k] && (best < 0 || k < best)) best = k;
        if (best < 0) {
            yTraceNote("caV4L2Source::Open() - %s offers no format we take\n", node_.c_str());
            return fail();
        }
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Reading the current format first keeps the node's own size; only the pixel format and
        // field are changed before it is set.
        if (io.Ioctl(fd_, VIDIOC_G_FMT, &fmt) != 0) {
            yTraceNote("caV4L2Source::Open() - VIDIOC_G_FMT failed %s\n", errno_name(errno));
            return fail();
        }
        fmt.fmt.pix.pixelformat = kPreferred[best];
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        if (io.Ioctl(fd_, VIDIOC_S_FMT, &fmt) != 0) {
            yTraceNote("caV4L2Source::Open() - VIDIOC_S_FMT failed %s\n", errno_name(errno));
            return fail();
        }
        // VIDIOC_S_FMT writes back what the driver settled on, which may differ from the request,
        // so everything later works from these values.
        pixfmt_ = fmt.fmt.pix.pixelformat;
        src_width_ = (int)fmt.fmt.pix.width;
        src_height_ = (int)fmt.fmt.pix.height;
        stride_ = (long)fmt.fmt.pix.bytesperline;
        // The upper bound also keeps the byte counts small: 8192 x 8192 at 4 bytes a pixel is
        // 268435456, which fits a 32-bit long.
        if (src_width_ <= 0 || src_height_ <= 0 || src_width_ > 8192 || src_height_ > 8192) {
            yTraceNote("caV4L2Source::Open() - %s gives a size of %d x %d\n", node_.c_str(), src_width_, src_height_);
            return fail();
        }
        // A row is at least its pixels: a shorter line length from the driver would make the
        // conversions read past the buffer (frames shorter than their rows are then dropped).
        const long row = (long)src_width_ * bytes_per_pixel(pixfmt_);
        // For 720 pixels of YUYV the floor is 1440 bytes. Compressed formats have a floor of 0 and
        // keep the driver's value.
        if (stride_ < row) stride_ = row;
        // Up to 30 fps: ask for 1/30 where the driver lets us set the rate.
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io.Ioctl(fd_, VIDIOC_G_PARM, &parm) == 0 && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
            const v4l2_fract& f = parm.parm.capture.timeperframe;
            // timeperframe is seconds per frame, so the rate is denominator / numerator, compared
            // here without dividing. 1/60 gives 60 > 30 and is lowered; 1001/30000 gives 30000 >
            // 30030, which is false, and stays. If the request is refused the node keeps its rate.
            if (f.numerator == 0 || (uint64_t)f.denominator * 1 > (uint64_t)f.numerator * 30) {
                parm.parm.capture.timeperframe = {1, 30};
                io.Ioctl(fd_, VIDIOC_S_PARM, &parm);
            }
        }
        if (pixfmt_ == V4L2_PIX_FMT_MJPEG || pixfmt_ == V4L2_PIX_FMT_DV) {
            if (decoder_.Open(pixfmt_ == V4L2_PIX_FMT_DV ? caAVDecoder::kDV : caAVDecoder::kMJPEG, lowres_) != 0)
                return fail();
        }
        frame_size();
        return 0;
    }

    bool HasVideo() const override { return true; }
    // A DV node's frames carry sound: stream 1 through the DV demuxer.
    bool HasAudio() const override { return IsDV(); }
    // A nominal type: rate_ starts at 0, so the first DV frame with sound announces its real rate.
    caMediaType AudioType() const override { return caMediaType::Audio(2, 48000, 16); }
    bool IsDV() const override { return pixfmt_ == V4L2_PIX_FMT_DV; }
    void SetLowres(int lowres) override {
        lowres_ = lowres;
        // Before Open pixfmt_ is 0, so the value is only stored and Open applies it. Afterwards
        // the decoder is reopened and the size recomputed; the loop uses the same decoder without
        // a lock, hence the rule that the source be stopped.
        if (IsDV()) {
            decoder_.Open(caAVDecoder::kDV, lowres_);
            frame_size();
        }
    }
    uint32_t PixelFormat() const { return pixfmt_; }

protected:
    long StreamOn() override {
        caV4L2Io& io = caGetV4L2Io();
        v4l2_requestbuffers req{};
        req.count = kBuffers;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        // The driver may grant another count than asked. With a single buffer it would have
        // nothing to fill while the loop converts, so fewer than 2 is a failure.
        if (io.Ioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count < 2) {
            yTraceNote("caV4L2Source::StreamOn() - VIDIOC_REQBUFS failed %s\n", errno_name(errno));
            return -1;
        }
        // maps_ and lengths_ have kBuffers slots; buffers granted beyond that are never queued,
        // and Loop checks the index against count_.
        count_ = req.count > kBuffers ? kBuffers : req.count;
        for (unsigned i = 0; i < count_; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (io.Ioctl(fd_, VIDIOC_QUERYBUF, &b) != 0) return unmap_fail("VIDIOC_QUERYBUF");
            maps_[i] = io.Mmap(b.length, fd_, b.m.offset);
            if (maps_[i] == MAP_FAILED) {
                // MAP_FAILED is not null, and unmap releases every slot that is not null, so the
                // slot is cleared first.
                maps_[i] = nullptr;
                return unmap_fail("mmap");
            }
            lengths_[i] = b.length;
            // Each buffer is queued before streaming starts, so the driver has somewhere to put
            // the first frames.
            if (io.Ioctl(fd_, VIDIOC_QBUF, &b) != 0) return unmap_fail("VIDIOC_QBUF");
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io.Ioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
            // Saved first, because the cleanup in unmap_fail makes calls that can change errno.
            const int e = errno;
            unmap_fail("VIDIOC_STREAMON");
            return e == ENOSPC && IsDV() ? -2002 : -1;
        }
        return 0;
    }

    void StreamOff() override {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Streaming stops before the mappings go. This also runs after the device has vanished, so
        // the results are not looked at.
        caGetV4L2Io().Ioctl(fd_, VIDIOC_STREAMOFF, &type);
        unmap();
    }

    // Per frame: converts into a presenter buffer; allocates nothing (the MJPEG decoder after its
    // first frame).
    void Loop() override {
        caV4L2Io& io = caGetV4L2Io();
        while (!Stopping()) {
            // WakeLoop is not overridden here; the 100 ms limit is what lets the loop notice Stop
            // when no frames arrive.
            const int p = io.Poll(fd_, 100);
            if (p == 0) continue;
            if (p < 0) {
                if (errno == EINTR) continue;
                yTraceNote("caV4L2Source::Loop() - %s ended: poll %s\n", node_.c_str(), errno_name(errno));
                return;
            }
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            if (io.Ioctl(fd_, VIDIOC_DQBUF, &b) != 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                yTraceNote("caV4L2Source::Loop() - %s ended: VIDIOC_DQBUF %s\n", node_.c_str(), errno_name(errno));
                return;
            }
            // The driver's byte count is believed only within the buffer that was mapped.
            if (b.index < count_ && !(b.flags & V4L2_BUF_FLAG_ERROR))
                deliver(static_cast<const uint8_t*>(maps_[b.index]),
                        b.bytesused ? std::min(b.bytesused, lengths_[b.index]) : lengths_[b.index], b.sequence);
            // The buffer goes back even when its frame was skipped, or the driver would run out of
            // buffers. deliver has finished reading the mapping by now, since it converts before
            // returning.
            if (io.Ioctl(fd_, VIDIOC_QBUF, &b) != 0) {
                yTraceNote("caV4L2Source::Loop() - %s ended: VIDIOC_QBUF %s\n", node_.c_str(), errno_name(errno));
                return;
            }
        }
    }

private:
    long fail() {
        caGetV4L2Io().Close(fd_);
        // Marks the descriptor as closed, so the destructor does not close it again.
        fd_ = -1;
        return -1;
    }
    long unmap_fail(const char* what) {
        // Traced before the cleanup, while errno still names the call that failed.
        yTraceNote("caV4L2Source::StreamOn() - %s failed %s\n", what, errno_name(errno));
        unmap();
        return -1;
    }
    void unmap() {
        // Walks all the slots and skips the null ones, so it also serves a StreamOn that failed
        // halfway.
        for (unsigned i = 0; i < kBuffers; ++i)
            if (maps_[i]) {
                caGetV4L2Io().Munmap(maps_[i], lengths_[i]);
                maps_[i] = nullptr;
            }
        v4l2_requestbuffers req{};
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        // A count of 0 frees the driver's buffers. It follows the unmapping because a driver may
        // answer EBUSY while buffers are still mapped.
        caGetV4L2Io().Ioctl(fd_, VIDIOC_REQBUFS, &req);
        count_ = 0;
    }
    void frame_size() {
        width_ = src_width_;
        height_ = src_height_;
        if (IsDV()) {
            // A 720 x 480 node gives 360 x 240 at lowres 1 and 180 x 120 at lowres 2.
            width_ = src_width_ >> lowres_;
            height_ = src_height_ >> lowres_;
        }
    }

    void deliver(const uint8_t* data, uint32_t length, uint32_t sequence) {
        // Taken on entry, so the time spent demuxing and converting does not shift the stamp; a DV
        // frame's sound and picture share it.
        const int64_t time = SinceStart(yTime::MicroNow());
        caDVFrame frame;
        if (pixfmt_ == V4L2_PIX_FMT_DV) {
            // Sound first: it goes on while no picture buffer is free.
            if (demux_.Push(data, length, frame) != 0) return;
            DeliverDVAudio(frame, time, frame.formatChanged, rate_);
        }
        caFrameBuffer* f = AcquireFrame();
        if (!f) return;
        // Used by the packed formats: 640 x 480 YUYV with a stride of 1280 needs 614400 bytes, and
        // a shorter frame is dropped.
        const long need = stride_ * src_height_;
        bool ok = true;
        switch (pixfmt_) {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
            ok = (long)length >= need;
            if (ok) caYUV422ToBGRA(data, stride_, f->Data(), f->BytesPerRow(), f->Width(), f->Height(), pixfmt_ == V4L2_PIX_FMT_UYVY);
            break;
        case V4L2_PIX_FMT_RGB24:
        case V4L2_PIX_FMT_BGR24:
            ok = (long)length >= need;
            if (ok) caRGB24ToBGRA(data, stride_, f->Data(), f->BytesPerRow(), f->Width(), f->Height(), pixfmt_ == V4L2_PIX_FMT_BGR24);
            break;
        case V4L2_PIX_FMT_XBGR32:
        case V4L2_PIX_FMT_BGR32:
            ok = (long)length >= need;
            if (ok) caBGRXToBGRA(data, stride_, f->Data(), f->BytesPerRow(), f->Width(), f->Height());
            break;
        case V4L2_PIX_FMT_DV: {
            int w = 0, h = 0;
            // Decodes the video that the demuxer split off, not the raw buffer.
            ok = decoder_.Decode(frame.video, frame.videoBytes, w, h) == 0 &&
                 decoder_.ToBGRA(f->Data(), f->BytesPerRow(), f->Width(), f->Height()) == 0;
            break;
        }
        default: {
            int w = 0, h = 0;
            ok = decoder_.Decode(data, length, w, h) == 0 && decoder_.ToBGRA(f->Data(), f->BytesPerRow(), f->Width(), f->Height()) == 0;
            break;
        }
        }
        if (!ok) {
            // A buffer that was acquired but will not be presented has to be given back here, or
            // the presenter would lose it.
            f->Release();
            return;
        }
        // The sequence is the driver's own count, so frames dropped on the way leave gaps in it.
        PresentFrame(f, time, sequence);
    }

    std::string node_;
    int fd_ = -1;
    uint32_t pixfmt_ = 0;
    int src_width_ = 0;
    int src_height_ = 0;
    long stride_ = 0;
    // DV decodes at half size unless SetLowres says otherwise.
    int lowres_ = 1;
    unsigned count_ = 0;
    void* maps_[kBuffers] = {};
    uint32_t lengths_[kBuffers] = {};
    caAVDecoder decoder_;
    caDVDemux demux_;
    int32_t rate_ = 0;
};

}  // namespace

caSource* caMakeV4L2Source(const std::string& node, const std::string& name) { return new caV4L2Source(node, name); }

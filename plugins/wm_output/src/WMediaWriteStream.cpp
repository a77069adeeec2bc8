/*
 * Carries the samples of one track into the runtime writer: each is checked, copied into a buffer
 * of the writer, stamped in the runtime's time units and queued. The result passes outward through
 * layers, where an error of the push connection replaces the writer's answer and a failure of the
 * archive file replaces only a success. The writer and the movie are borrowed pointers that Detach
 * clears, while the callback is held by reference.
 */
#include "WMediaWriteStream.h"

#include "WMediaNetworkCallback.h"
#include "WMediaWriteMovie.h"
#include "yTrace.h"
#include "foColourSpace.h"
#include "intel_ipp.h"

// Keeps two formats: stream_format_ describes the track, write_format_ the samples handed in,
// which start out uncompressed and, for video, as 'rgb '. The timescale is filled in first and
// then copied, so both count time alike.
WMediaWriteStream::WMediaWriteStream(IWMWriter* writer, WMediaWriteMovie* movie, uint32_t input,
                                     const foMediaRecord& format, WMediaNetworkCallback* callback)
    : writer_(writer), movie_(movie), input_(input), stream_format_(format), write_format_(format), callback_(callback) {
    if (callback_) callback_->AddRef();
    fill_timescale(stream_format_);
    write_format_.SetTimescale(stream_format_.Timescale());
    write_format_.SetCompressed(false);
    if (write_format_.Type() == kfoVideo) write_format_.SetColourSpace('rgb ');
}

void WMediaWriteStream::fill_timescale(foMediaRecord& format) {
    // Without a timescale of its own a stream counts video in hundredths of a frame (the engine's
    // consumers pace each stream by it) and audio in samples.
    if (format.Timescale() != 0) return;
    // Audio at 48,000 Hz gets a timescale of 48,000. Video without a frame rate stays at 0, and
    // write_runtime then refuses its samples with -22.
    if (format.Type() == kfoVideo && format.FPS() > 0) format.SetTimescaleBasedOnFPS();
    else if (format.Type() == kfoAudio) format.SetTimescale(format.SampleRate());
}

WMediaWriteStream::~WMediaWriteStream() {
    if (callback_) callback_->Release();
}

// Called as the movie goes away. A stream that others still hold answers writes with -1 from then
// on.
void WMediaWriteStream::Detach() {
    writer_ = nullptr;
    movie_ = nullptr;
}

// Changes only how later samples are read; the track's own format stays as it was.
long WMediaWriteStream::SetFormat(const foMediaRecord& format) {
    write_format_ = format;
    fill_timescale(write_format_);
    return 0;
}

// BeginStreamWrite and EndStreamWrite must stay paired, so nothing returns between them. The movie
// pointer is copied once so that both calls reach the same movie.
long WMediaWriteStream::WriteSample(const void* data, int32_t size, int64_t time, int32_t, int64_t) {
    WMediaWriteMovie* movie = movie_;
    if (!movie) return -1;
    movie->BeginStreamWrite();
    const int64_t timescale = write_format_.Timescale();
    // The sample reaches the writer also once the file failed: a broadcast beside it goes on; the
    // file's failure is the answer until its output is closed.
    long result = write_sample(data, size, time);
    // Stream time becomes microseconds: 5,994 at a timescale of 2,997 gives 2,000,000. A timescale
    // of 0 skips the check and with it a division by zero.
    const long file = timescale > 0 ? movie->CheckFilePath(time * 1000000 / timescale) : 0;
    if (result == 0) result = file;
    movie->EndStreamWrite();
    return result;
}

// A push error arrives on the callback, apart from any sample. While it stands, every write
// reports it, even one the writer took, until the callback is reset.
long WMediaWriteStream::write_sample(const void* data, int32_t size, int64_t time) {
    long result = write_runtime(data, size, time);
    if (!callback_) return result;
    int32_t status;
    wm_result error;
    callback_->LastStatus(&status, &error);
    if (status != WMT_ERROR) return result;
    long code = WMediaErrorFromResult(error);
    // The error comes back with each sample, so only the first is traced.
    if (code == -1 && error_traces_.fetch_add(1) == 0)
        yTraceNote("WMediaWriteStream::write_sample() - error from handler 0x%x\n", unsigned(error));
    return code;
}

// Only 'rgb ' video is flipped and repacked; all else is copied byte for byte as size says.
long WMediaWriteStream::write_runtime(const void* data, int32_t size, int64_t time) {
    if (!writer_) return -1;
    if (!data || size <= 0) return -22;
    int64_t timescale = write_format_.Timescale();
    if (timescale <= 0) return -22;
    bool mirror = write_format_.Type() == kfoVideo && write_format_.ColourSpace() == 'rgb ';
    int32_t width = write_format_.Width(), height = write_format_.Height();
    int32_t stride = 0;
    uint32_t length = uint32_t(size);
    if (mirror) {
        stride = write_format_.BytesPerRow();
        if (stride == 0) stride = foColourSpace::BytesPerRow(width, 'rgb ', false);
        // The product is taken in 64 bits so that large sizes cannot wrap past the check. For
        // 640x480 with rows of 2,624 bytes, 1,259,520 bytes must come in, and 1,228,800 go out
        // once the padding is dropped.
        if (width <= 0 || height <= 0 || stride < width * 4 || int64_t(stride) * height > size) return -22;
        length = uint32_t(width) * 4 * uint32_t(height);  // the runtime's rows are packed
    }
    INSSBuffer* buffer = nullptr;
    wm_result r = writer_->AllocateSample(length, &buffer);
    if (r == WM_S_FALSE) {  // every buffer is queued: the writer is a second behind
        ++dropped_;
        return 0;
    }
    if (WM_FAILED(r) || !buffer) return r == WM_E_INVALIDARG ? -22 : -1;
    uint8_t* out = nullptr;
    uint32_t capacity = 0;
    if (WM_FAILED(buffer->GetBuffer(&out)) || WM_FAILED(buffer->GetMaxLength(&capacity)) || capacity < length) {
        buffer->Release();
        return -1;
    }
    const auto* in = static_cast<const Ipp8u*>(data);
    // Mirroring about the horizontal axis reverses the order of the rows, so the top row is stored
    // last.
    if (mirror)
        my_ippiMirror_8u_AC4R(in, stride, out, width * 4, IppiSize{width, height}, ippAxsHorizontal);
    else
        my_ippsCopy_8u(in, out, int(length));
    buffer->SetLength(length);
    // The runtime counts in 100 ns units: 24,000 at a timescale of 48,000 becomes 5,000,000, half
    // a second. Going through double avoids overflow in the large product.
    int64_t runtime_time = int64_t(double(time) * (10000000.0 / double(timescale)));
    // Read once, so that the flag sent and the decision to clear it agree.
    bool clean = clean_point_.load();
    r = writer_->WriteSample(input_, runtime_time, clean ? WM_SF_CLEANPOINT : 0, buffer);
    buffer->Release();
    if (WM_FAILED(r)) {
        if (WMediaWriteMovie* movie = movie_) movie->NoteWriteFailure(r);
        return -1;
    }
    // The writer can also turn a sample away here, after giving out a buffer. Like the drop above
    // it is counted and answered with 0.
    if (r == WM_S_FALSE) {
        ++dropped_;
        return 0;
    }
    // Cleared only once queued: a dropped sample leaves the next one to be the clean point.
    if (clean) clean_point_ = false;
    ++written_;
    return 0;
}

// A fixed answer marked as not exact; the runtime's queue is not consulted.
long WMediaWriteStream::GetInFlightWriteBufferCount(long* count, bool* exact) {
    if (count) *count = 1;
    if (exact) *exact = false;
    return 0;
}

long WMediaWriteStream::CanOutputFormat(const foMediaRecord& format, bool) {
    if (stream_format_.Type() != kfoVideo) return -1;
    int32_t cs = format.ColourSpace();
    return cs == 'YV12' || cs == '2vuy' ? 0 : -1;
}

// Comes from the stream's own counters and so works after Detach, unlike the writer's figures
// below. Dropped samples include those that got no buffer.
long WMediaWriteStream::GetLastStatistics(fo_perf_stats& out) {
    out.samples_written = written_;
    out.samples_dropped = dropped_;
    return 0;
}

long WMediaWriteStream::GetOutputStatistics(fo_output_statistics& out) {
    if (!writer_) return -1;
    WM_WRITER_STATISTICS stats{};
    // Runtime stream numbers start at 1, in input order for the movie's streams.
    if (WM_FAILED(writer_->GetStatistics(uint16_t(input_ + 1), &stats))) return -1;
    out.kind = 2;
    out.bytes_written = int64_t(stats.qwByteCount);
    out.current_bit_rate = int32_t(stats.dwCurrentBitrate);
    return 0;
}

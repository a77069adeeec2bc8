/*
 * Supplies the shared parts of movies and streams: interface lookup, a record describing a movie's
 * tracks, and writing from a stream buffer.
 */
#include "foMovie.h"

#include "foMediaRecord.h"
#include "foStreamBuffer.h"

long foMovie::Concrete_QueryInterface(const char* interface_name, void** out) {
    // The cast to xIUnknown fixes which base address goes into the void*; receivers must cast back
    // through the same type.
    if (CompareInterfaceName(interface_name, XID())) return GetInterface(static_cast<xIUnknown*>(this), out);
    return xCUnknown::Concrete_QueryInterface(interface_name, out);
}

long foMovie::ArchiveTracksToRecord(yRecord& record) {
    long count = TrackCount();
    // Tested before the record is touched, so a movie without tracks leaves it unchanged.
    if (count <= 0) return -1;
    record.SetXMLTag("movie");
    record.SetCString("format_name", FormatName());
    record.SetInt32("format_id", static_cast<int32_t>(FormatID()));
    for (long i = 0; i < count; ++i) {
        foMediaRecord track;
        TrackFormat(i, track);
        // A plain yRecord copy loses nothing, because foMediaRecord's cached setters also write
        // the record.
        auto* child = new yRecord(track);
        child->SetXMLTag("track");
        // A negative answer means the parent did not take the child, so it is freed here.
        if (record.AddChild(child) < 0) delete child;
    }
    return 0;
}

long foStream::Concrete_QueryInterface(const char* interface_name, void** out) {
    if (CompareInterfaceName(interface_name, XID())) return GetInterface(static_cast<xIUnknown*>(this), out);
    return xCUnknown::Concrete_QueryInterface(interface_name, out);
}

// Per-sample path: no allocation, no lock.
long foStream::WriteSample(foStreamBuffer* buffer, int64_t time) {
    if (!buffer) return -22;
    long result = WriteSample(buffer->GetPointer(), buffer->GetDataSize(), time, buffer->GetNumberOfSamples(),
                              buffer->GetDurationForData());
    // Released after a failed write too, and not before, since the write uses the buffer's memory.
    buffer->ReleaseWriting();
    return result;
}

long foStream::GetInFlightWriteBufferCount(long* count, bool* exact) {
    if (count) *count = 1;
    if (exact) *exact = true;
    return 0;
}

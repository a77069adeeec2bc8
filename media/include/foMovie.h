// Movies, streams and the movie-file plug-in interface.
//
// foMovie and foStream are reference-counted interface objects with default answers that format
// plug-ins override; foBaseWriteMovie is the base of a writable movie: it keeps the output
// settings (the destination record) under a readers-writer lock and the write streams it made.
// foXIMovieFile is the interface a movie-file plug-in answers (asked for as "foXIMovieFile").
//
// Ownership: whoever receives a movie or stream from a call owns one reference and releases it.
//
// Threads and locks (foBaseWriteMovie): writers call BeginStreamWrite / EndStreamWrite (shared
// lock) around every sample; UpdateOutput and BeginWritingFromDestination hold the lock
// exclusively while they open or close outputs, so no sample is ever in flight during an open or
// close. OpenOutput and CloseOutput run with that write lock held; they may take the lock again
// (it is re-entrant for its writer) but must not wait for a writing thread.
#pragma once
#include <cstdint>

#include "foOutputAccessor.h"
#include "xIUnknown.h"
#include "yList.h"
#include "yRecord.h"

class foMediaRecord;
class foStream;
class foStreamBuffer;
class foStreamBufferGroup;
class yCriticalRW;
class yString;

// Result of an operation a movie or stream does not offer.
inline constexpr long kfoNotImplemented = -28;
// A file output that could not be written, or whose file went (removed, moved, full disk, size
// limit): beside a broadcast, the code that tells the file's failure from the broadcast's.
inline constexpr long kfoFileWriteFailed = -36;
// An output whose opening was given up at its owner's ask (CancelOutput): not a failure to tell.
inline constexpr long kfoOutputCancelled = -128;

// The last write of a stream, as a format measures it.
struct fo_perf_stats {
    int64_t samples_written = 0;
    int64_t samples_dropped = 0;
    int64_t last_write_microseconds = 0;
};

// Statistics of a writing stream.
struct fo_output_statistics {
    int32_t kind = 0;
    int64_t bytes_written = 0;
    int32_t current_bit_rate = 0;
};

// Localised text of a key (the GUI framework's string lookup); null when it has none.
using fo_localizer = const char* (*)(const char* key);

class foMovie : public xIUnknown, public xCUnknown {
public:
    foMovie() = default;

    // A track list record: one child per track, a stream for each child with 'mena' set.
    virtual long CreateStreams(const yRecord& track_list) { return kfoNotImplemented; }
    virtual long GetWriteStreamForType(int32_t media_type, foStream** out) { return kfoNotImplemented; }
    virtual long CreateWriteStream(const foMediaRecord& format, foStream** out) { return -1; }
    virtual long CreateReadStream(long track_index, foStream** out) { return -1; }
    virtual long CreateDiskFile(const char* path) { return -1; }
    // destination: the output records ("output" children); annotations: optional record of
    // foOutputAnnotations; settings: the encoder settings.
    virtual long BeginWritingFromDestination(const yRecord& destination, const yRecord* annotations,
                                             yRecord* settings) {
        return -1;
    }
    virtual long UpdateOutput(foOutputAccessor& output, const yRecord* annotations, yRecord* settings,
                              int32_t kind) {
        return -1;
    }
    virtual bool IsOutputActive(int32_t output_kind) { return false; }
    // Any thread, while another is in UpdateOutput adding an output of that kind: a connection it
    // waits on is given up soon, and that UpdateOutput answers kfoOutputCancelled. Nothing is
    // remembered for a later UpdateOutput.
    virtual void CancelOutput(int32_t output_kind) {}
    virtual long BeginWriting(const yRecord* settings) { return -1; }
    virtual long FinishWriting() { return -1; }
    virtual long TrackCount() = 0;
    virtual long TrackFormat(long track_index, foMediaRecord& out) = 0;
    virtual uint32_t FormatID() = 0;
    virtual const char* FormatName() = 0;
    // Copies the movie's information record (children and id) into out; true.
    virtual bool GetInfoRecord(yRecord& out) = 0;
    // True and the extension for a valid index, false past the last.
    virtual bool ExtensionAt(long index, yString& out) = 0;

    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* interface_name, void** out) override;

    // -1 without tracks (record untouched); else tags it "movie", sets "format_name" and
    // "format_id" and appends one "track" child per track (filled by TrackFormat). 0.
    long ArchiveTracksToRecord(yRecord& record);

    static const char* XID() { return "foMovie"; }
};

class foStream : public xIUnknown, public xCUnknown {
public:
    foStream() = default;

    virtual int64_t Timescale() { return 0; }
    virtual int64_t Duration() { return 0; }
    virtual int64_t CurrentTime() { return 0; }
    virtual int64_t CurrentSample() { return 0; }
    virtual int64_t SampleForTime(int64_t time) { return 0; }
    virtual int32_t ID() { return 0; }
    virtual long SetFormat(const foMediaRecord& format) { return -1; }
    virtual long SeekToTime(int64_t time) { return -1; }
    virtual void Sleep() {}
    virtual void Wake() {}
    virtual long GetNextSampleTime(int64_t time, int64_t* out) { return -1; }
    virtual long ReadSample(void* buffer, unsigned long capacity, unsigned long* out_size, long flags) { return -1; }
    virtual long InitalizeWritingWithGroup(foStreamBufferGroup* group) { return 0; }
    // Writes the buffer's data through the data form below, then drops one writing reference of
    // the buffer (whatever that result), which gives it back to its group at zero. No allocation.
    virtual long WriteSample(foStreamBuffer* buffer, int64_t time);
    virtual long WriteSample(const void* data, int32_t size, int64_t time, int32_t sample_count, int64_t duration) {
        return -1;
    }
    // Buffers the stream still holds for writing, and whether that count is exact.
    virtual long GetInFlightWriteBufferCount(long* count, bool* exact);
    // The format last given to SetFormat.
    virtual foMediaRecord* OutputFormat() = 0;
    // The stream's own track description.
    virtual foMediaRecord* TrackFormat() = 0;
    virtual long SetRawSamples(bool raw) { return -1; }
    virtual long CanOutputFormat(const foMediaRecord& format, bool exact) { return -1; }
    virtual long GetLastStatistics(fo_perf_stats& out) { return -1; }
    virtual long GetOutputStatistics(fo_output_statistics& out) { return kfoNotImplemented; }

    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* interface_name, void** out) override;

    static const char* XID() { return "foStream"; }
};

class foBaseWriteMovie : public foMovie {
public:
    foBaseWriteMovie();
    // Releases every stream in list order, then the lock and the destination record.
    ~foBaseWriteMovie() override;

    // A stream for each child with 'mena' set (CreateWriteStream with a media record copy of it),
    // added to the list unless CreateWriteStream listed it already; the first error is returned at
    // once (the streams made so far stay). 0.
    long CreateStreams(const yRecord& track_list) override;
    // The first stream whose track format type is media_type, with a reference; -22 for a null
    // out, -1 when none.
    long GetWriteStreamForType(int32_t media_type, foStream** out) override;
    // Opens every enabled output in order (OpenOutput) until one fails, then keeps a copy of the
    // destination. The outputs that did not open (the failed one and those after it) are stored
    // disabled, so that IsOutputActive never reports an output that is not writing. The first
    // error, or 0. Holds the write lock throughout.
    long BeginWritingFromDestination(const yRecord& destination, const yRecord* annotations,
                                     yRecord* settings) override;
    // kind 1 add (OpenOutput, then the stored output of its type takes a copy), 2 remove
    // (CloseOutput, the stored output goes whatever that gives), 3 enable (the stored output's
    // 'mOen' becomes the given one's). Under the write lock; -1 for another kind.
    long UpdateOutput(foOutputAccessor& output, const yRecord* annotations, yRecord* settings,
                      int32_t kind) override;
    // IsWritingType under the read lock.
    bool IsOutputActive(int32_t output_kind) override;

    // The stored output of that kind is there and enabled.
    virtual bool IsWritingType(int32_t output_kind);
    // Shared lock around each sample a writer writes.
    virtual void BeginStreamWrite();
    virtual void EndStreamWrite();
    virtual long OpenOutput(foOutputAccessor& output, const yRecord* annotations, yRecord* settings) = 0;
    virtual long CloseOutput(foOutputAccessor& output, foOutputAccessor& stored, yRecord* settings) = 0;

    // Under the read lock, copies the stored output at index into accessor's record (when it has
    // one that is not that output). 0, or -1 when there is no such output.
    long get_output_at(long index, foOutputAccessor& accessor);

    // For formats and tests: the streams made by CreateStreams, in order (not referenced).
    long StreamCount() const { return streams_.Count(); }

protected:
    yRecord destination_;
    yCriticalRW* lock_;
    yList<foStream*> streams_;
};

// The interface of a movie-file plug-in.
class foXIMovieFile : public xIUnknown {
public:
    // 0 and a movie for reading; -1 when this format cannot open the file (the next plug-in is
    // asked); any other code stops the search.
    virtual long OpenMovie(const char* path, foMovie** out) = 0;
    // 0 and a new writable movie; non-zero on failure.
    virtual long CreateWriteMovie(foMovie** out) = 0;
    // Every enabled track of the settings can be written by this format.
    virtual bool CanWriteSettings(const yRecord& settings) = 0;
    // Reserved: nothing calls it.
    virtual bool QueryCount(const yRecord& settings, long* count) = 0;
    virtual long DestinationText(foOutputAccessor& output, yString& out, fo_localizer localizer) = 0;
    virtual long SettingsSummary(const yRecord& settings, yString& out, fo_localizer localizer) = 0;
    // -22 for a null out, else 0 and the bit rate.
    virtual long SettingsBitRate(const yRecord& settings, long* out) = 0;
    virtual uint32_t FormatID() = 0;
    // UTF-8, compared byte for byte by the lookups.
    virtual const char* FormatName() = 0;

    static const char* XID() { return "foXIMovieFile"; }
};

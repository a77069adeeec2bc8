// The movie of "Windows Media" that records and broadcasts: one runtime writer encodes the live
// program once and hands the packets to its sinks (here the archive file sink).
//
// Threads and locks: the application calls the movie from its output-control thread; the engine's
// output threads write into the streams under the base's read lock; outputs open and close under
// its write lock (OpenOutput / CloseOutput), which waits for at most one sample copy per stream,
// never an encode (encoding runs on the runtime's threads).
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "foMediaRecord.h"
#include "foMovie.h"
#include "foXINetworkSource.h"
#include "wmrt.h"

class WMediaNetworkCallback;
class WMediaWriteStream;
class jigPlugin;

// Runtime results as the system's codes: -1201..-1207, else -1.
long WMediaErrorFromResult(wm_result result);

// The free space a new archive output needs: two seconds of the largest preset's rate, so that a
// start on a full disk is refused rather than making a file that holds no frame.
inline constexpr int64_t kWMStartRoom = 1024 * 1024;

class WMediaWriteMovie final : public foBaseWriteMovie, public foXINetworkSource {
public:
    WMediaWriteMovie();
    ~WMediaWriteMovie() override;
    XCUNKNOWN_FORWARD

    long Concrete_QueryInterface(const char* name, void** out) override;
    long CreateStreams(const yRecord& movie) override;
    long CreateWriteStream(const foMediaRecord& format, foStream** out) override;
    long CreateDiskFile(const char* path) override;
    long BeginWriting(const yRecord* settings) override;
    long FinishWriting() override;
    long TrackCount() override { return StreamCount(); }
    long TrackFormat(long, foMediaRecord&) override { return 0; }
    uint32_t FormatID() override { return 1; }
    const char* FormatName() override { return "Windows Media"; }
    bool GetInfoRecord(yRecord& out) override;
    bool ExtensionAt(long index, yString& out) override;
    long OpenOutput(foOutputAccessor& output, const yRecord* annotations, yRecord* settings) override;
    long CloseOutput(foOutputAccessor& output, foOutputAccessor& stored, yRecord* settings) override;

    // foXINetworkSource
    long Open(uint32_t* port) override;
    long Close() override;
    long Disconnect() override;
    long GetClientCount(uint32_t* count) override;
    void SetSyncTolerance(uint32_t milliseconds) override;

    // The free space (bytes) an archive output needs where its file goes, else OpenOutput refuses
    // it with -36 and "output_disk_full" and makes no file (kWMStartRoom unless changed).
    static void SetStartRoom(int64_t bytes);
    static int64_t StartRoom();
    // Per sample (any writing thread, under the output lock), once a second of media: whether the
    // archive file goes on: its path still names the file being written (same device and inode),
    // and its sink has not failed. 0, else from then on until its output is closed -1 (-36 beside a
    // streaming output: the file alone failed), and the info
    // record tells what ended it: "output_file_removed" (no folder holds it any more: it or its
    // folder was removed), "output_file_moved" with "output:moved_to" (moved or renamed: the file
    // records on until its output is closed, and is finished there), or the sink's failure (a full
    // disk, the size limit, another write failure). The samples still reach the writer: a
    // broadcast beside the file goes on.
    long CheckFilePath(int64_t media_us);
    // A sample the writer refused (any writing thread): a full disk or the file size limit is
    // what the info record tells ended the file ("output:failure").
    void NoteWriteFailure(int32_t result);

    // For tests and tools.
    IWMWriter* Writer() const { return writer_; }
    IWMWriterNetworkSink* NetworkSink() const { return network_sink_; }
    WMediaNetworkCallback* Callback() const { return callback_; }
    IWMProfile* Profile() const { return profile_; }
    long AttributeCount() const { return attribute_count_; }

private:
    long init_writer();
    void close_file_watch();
    void close_file_sink();
    long create_network(foOutputAccessor& output);
    void close_network_sinks();
    long drop_network_sink();
    long drop_push_sink(bool disconnect);
    WMediaWriteStream* stream_at(long index);
    long refuse(const std::string& why, long result);

    std::atomic<int32_t> write_failure_{0};  // the first refusal NoteWriteFailure kept
    // The archive file's path and what it named when it was made (dev 0: none), and a descriptor
    // of that file, to tell where it is once the path no longer names it.
    std::string file_path_;
    uint64_t file_dev_ = 0, file_ino_ = 0;
    int file_watch_ = -1;
    std::atomic<int64_t> last_path_check_us_{INT64_MIN};
    enum FileState : int32_t { kFileThere = 0, kFileMoved = 1, kFileRemoved = 2 };
    std::atomic<int32_t> file_state_{kFileThere};
    std::atomic<int32_t> file_sink_failure_{0};  // the archive sink's own failure, seen by CheckFilePath
    mutable std::mutex moved_lock_;
    std::string moved_to_;  // where a moved file is now ("" unknown)
    // Where the archive file is now (moved: its place in now, "" when unknown).
    FileState file_place(std::string& now) const;
    // Notes what the file's place tells (a moved file's place too); the state kept.
    FileState note_file_place();
    // The info record's words of what ended the file ("" none); moved_to for a moved file.
    const char* file_failure_key(std::string& moved_to) const;
    void forget_file_failure();
    IWMWriter* writer_ = nullptr;
    IWMWriterFileSink* file_sink_ = nullptr;
    IWMWriterNetworkSink* network_sink_ = nullptr;
    IWMWriterPushSink* push_sink_ = nullptr;
    IWMProfileManager* profile_manager_ = nullptr;
    IWMProfile* profile_ = nullptr;
    yRecord info_;
    std::string refusal_;  // why a track was refused (the info record's "writer_refusal")
    bool writing_ = false;
    bool finished_ = false;
    jigPlugin* gui_plugin_ = nullptr;
    long attribute_count_ = 0;
    yRecord annotations_;
    WMediaNetworkCallback* callback_ = nullptr;
};

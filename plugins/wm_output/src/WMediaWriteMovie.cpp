/*
 * Drives one runtime writer through the life of a movie: tracks are added to a profile, the
 * writer's inputs get their media types when writing begins, and sinks for a disk file, for
 * pulling clients or for a push server are put into the writer and taken out again. The writer and
 * its profile are made on first need by the track calls, so a track has to be created before an
 * output can open. The streams return to the movie with each sample to check the archive file.
 * What ended that file is kept in atomics, set on the writing threads and turned into words by
 * CloseOutput and the info record.
 */
#include "WMediaWriteMovie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>

#include "WMediaNetworkCallback.h"
#include "WMediaProfile.h"
#include "WMediaWriteStream.h"
#include "foUtils.h"
#include "jigManager.h"
#include "wmRuntime.h"
#include "yString.h"
#include "yTrace.h"

// The cast to unsigned lets the negative failure results match the hexadecimal labels. The callers
// take -1 as "no code of its own" and then trace the raw result, so a new case here also silences
// that trace.
long WMediaErrorFromResult(wm_result result) {
    switch (uint32_t(result)) {
    case 0x80070005: return -1201;
    case 0xC00D2EE6: return -1202;
    case 0xC00D001C: return -1203;
    case 0xC00D0028: return -1204;
    case 0xC00D2F0C: return -1205;
    case 0xC00D2F0B: return -1206;
    case 0xC00D0035: return -1207;
    default: return -1;
    }
}

WMediaWriteMovie::WMediaWriteMovie() = default;

// The order matters. Streams hold plain pointers to the writer and the movie, and others may still
// hold references to a stream, so each is detached before it is released: a late write then gets
// -1 instead of reaching freed memory. The sinks go before the writer because closing them calls
// RemoveSink on it.
WMediaWriteMovie::~WMediaWriteMovie() {
    while (!streams_.IsEmpty()) {
        auto* stream = static_cast<WMediaWriteStream*>(streams_.RemoveFirst());
        stream->Detach();
        stream->Release();
    }
    if (profile_) profile_->Release();
    if (profile_manager_) profile_manager_->Release();
    close_file_sink();
    close_network_sinks();
    if (writer_) writer_->Release();
    if (callback_) callback_->Release();
    delete gui_plugin_;
}

// Null outside the list. The callers here use the result unchecked, so they have to stay below
// streams_.Count().
WMediaWriteStream* WMediaWriteMovie::stream_at(long index) {
    return index >= 0 && index < streams_.Count() ? static_cast<WMediaWriteStream*>(streams_.Index(index)) : nullptr;
}

// The export GUI comes from a plug-in that is loaded when first asked for and kept until the movie
// goes. A load that fails leaves gui_plugin_ null, so the base answers this time and the next
// query tries the load again.
long WMediaWriteMovie::Concrete_QueryInterface(const char* name, void** out) {
    if (CompareInterfaceName(name, foXINetworkSource::XID())) return GetInterface(static_cast<foXINetworkSource*>(this), out);
    if (CompareInterfaceName(name, "foXIExportGUI")) {
        if (!gui_plugin_) {
            // By full path beside this plug-in only, never through the library search path.
            std::string path = wmOwnFolder() + "/asfout_gui.so";
            auto* plugin = new jigPlugin();
            if (path[0] == '/' && plugin->Open(path.c_str()) == 0) gui_plugin_ = plugin;
            else delete plugin;
        }
        if (gui_plugin_) return gui_plugin_->QueryInterface(name, out);
    }
    return foBaseWriteMovie::Concrete_QueryInterface(name, out);
}

// Makes the callback, the writer, the profile manager and an empty profile, in that order. The
// profile comes last, so a profile_ that is not null tells the track calls that the others exist
// too; that is their test for calling this.
long WMediaWriteMovie::init_writer() {
    const wmRuntimeEntries* rt = wmRuntime();
    if (!rt) return -1;
    if (!callback_) callback_ = new WMediaNetworkCallback();
    if (WM_FAILED(rt->CreateWriter(nullptr, &writer_)) || !writer_) return -1;
    if (WM_FAILED(rt->CreateProfileManager(&profile_manager_)) || !profile_manager_) return -1;
    if (WM_FAILED(profile_manager_->CreateEmptyProfile(WMT_VER_9_0, &profile_)) || !profile_) return -1;
    writer_->SetLiveSource(true);
    return 0;
}

// A failure with the writer's reason (none when the runtime failed): kept for the info record.
long WMediaWriteMovie::refuse(const std::string& why, long result) {
    // An empty reason leaves the previous one standing, so the info record tells the last refusal
    // that had words. The result passes through unchanged, which lets callers return this call
    // directly.
    if (!why.empty()) {
        refusal_ = why;
        yTraceNote("WMediaWriteMovie - track refused: %s\n", why.c_str());
    }
    return result;
}

// Video goes into the profile before audio, and that order numbers the writer's inputs. One write
// stream is made per media type, however many profile streams the type has: with 3 video and 1
// audio streams on a new movie, input 0 takes the video and input 1 the audio. BeginWriting
// refuses to start when the writer counts its inputs otherwise.
long WMediaWriteMovie::CreateStreams(const yRecord& movie) {
    if (!profile_) {
        long r = init_writer();
        if (r != 0) return r;
    }
    if (!profile_ || !profile_manager_) return -29;
    long videos = 0, audios = 0;
    std::string why;
    long r = WMediaAddStreamsOfType(profile_manager_, profile_, movie, kfoVideo, &videos, &why);
    if (r != 0) return refuse(why, r);
    r = WMediaAddStreamsOfType(profile_manager_, profile_, movie, kfoAudio, &audios, &why);
    if (r != 0) return refuse(why, r);
    // The writer needs the profile before the loop below can ask it for the format of each input.
    writer_->SetProfile(profile_);
    for (long pass = 0; pass < 2; ++pass) {
        if ((pass == 0 ? videos : audios) == 0) continue;
        // The count before the append is the new stream's input number, so nothing may be appended
        // between here and the Append below.
        uint32_t input = uint32_t(streams_.Count());
        foMediaRecord format;
        WMediaInputFormat(writer_, format, input);
        streams_.Append(new WMediaWriteStream(writer_, this, input, format, callback_));
    }
    return 0;
}

// Adds a single track of a given format. The profile is only extended here; the writer receives it
// in BeginWriting, once all tracks are known.
long WMediaWriteMovie::CreateWriteStream(const foMediaRecord& format, foStream** out) {
    if (!out) return -22;
    *out = nullptr;
    if (!profile_) {
        long r = init_writer();
        if (r != 0) return r;
    }
    std::string why;
    long r = WMediaAddProfileStream(nullptr, format, profile_manager_, profile_, &why);
    if (r != 0) return refuse(why, r);
    auto* stream = new WMediaWriteStream(writer_, this, uint32_t(streams_.Count()), format, callback_);
    // Two holders, two references: the one from construction belongs to the list and is released
    // in the destructor, this one goes to the caller through out.
    stream->AddRef();
    streams_.Append(stream);
    *out = stream;
    return 0;
}

// The reset to -1 makes a second call harmless; otherwise a descriptor number reused elsewhere in
// the process could be closed by mistake.
void WMediaWriteMovie::close_file_watch() {
    if (file_watch_ >= 0) ::close(file_watch_);
    file_watch_ = -1;
}

// Ends the file output from any state; without a sink only the watch descriptor is closed.
// Clearing file_sink_ also turns CheckFilePath and file_place into plain "all is well" answers.
void WMediaWriteMovie::close_file_sink() {
    close_file_watch();
    if (!file_sink_) return;
    // Out of the writer first: a closed sink left in it would fail the writer's next start.
    if (writer_) writer_->RemoveSink(file_sink_);
    file_sink_->Close();
    file_sink_->Release();
    file_sink_ = nullptr;
}

// A movie has one archive file at a time, so an earlier one is closed first. The url is noted
// before the open and therefore stands in the info record even when the file cannot be made.
long WMediaWriteMovie::CreateDiskFile(const char* path) {
    if (!path) return -22;
    close_file_sink();
    info_.SetCString("url", path);
    const wmRuntimeEntries* rt = wmRuntime();
    if (!rt || !writer_) return -1;
    if (WM_FAILED(rt->CreateWriterFileSink(&file_sink_)) || !file_sink_) return -1;
    wm_result r = file_sink_->Open(path);
    if (WM_FAILED(r)) {
        switch (uint32_t(r)) {
        case 0x80070003:
        case 0x8007007B: return -1001;
        case 0x80070005: return -1006;
        default: return -1;
        }
    }
    if (WM_FAILED(writer_->AddSink(file_sink_))) return -1;
    struct stat st;
    file_path_ = path;
    // Device 0 means "identity unknown". If the open or fstat below fails it stays so, and
    // file_place then answers kFileThere instead of reporting a loss it cannot prove.
    file_dev_ = file_ino_ = 0;
    // The file the sink just made, held open to follow it wherever it is moved.
    file_watch_ = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file_watch_ >= 0 && ::fstat(file_watch_, &st) == 0) {
        file_dev_ = uint64_t(st.st_dev);
        file_ino_ = uint64_t(st.st_ino);
    }
    // INT64_MIN makes the first sample of the new file check at once, and the state of an earlier
    // file is forgotten so that it does not answer for this one.
    last_path_check_us_.store(INT64_MIN);
    forget_file_failure();
    return 0;
}

void WMediaWriteMovie::forget_file_failure() {
    file_state_.store(kFileThere);
    file_sink_failure_.store(0);
    std::lock_guard<std::mutex> hold(moved_lock_);
    moved_to_.clear();
}

// Compares what the path names now with the identity taken when the file was made. Existence is
// not enough: another file put under the same name has a different inode, and only then, or when
// the path is gone, is the held descriptor asked where the file went.
WMediaWriteMovie::FileState WMediaWriteMovie::file_place(std::string& now) const {
    now.clear();
    if (!file_sink_ || file_dev_ == 0) return kFileThere;
    struct stat st;
    if (::stat(file_path_.c_str(), &st) == 0 && uint64_t(st.st_dev) == file_dev_ && uint64_t(st.st_ino) == file_ino_)
        return kFileThere;
    return foUtils::FileWhereabouts(file_watch_, now) > 0 ? kFileMoved : kFileRemoved;
}

// Raises file_state_ to what file_place finds and never lowers it, so a file moved back to its
// path still counts as moved. It answers with the stored state, which may be worse than the place
// just seen.
WMediaWriteMovie::FileState WMediaWriteMovie::note_file_place() {
    std::string now;
    const FileState place = file_place(now);
    if (place == kFileThere) return FileState(file_state_.load());
    // A failed exchange reloads before. Say this thread read 0 and wants 1 (moved) while another
    // stores 2 (removed): the exchange fails, before becomes 2, the loop ends and 2 stays.
    int32_t before = file_state_.load();
    // Removed outweighs moved: a file moved and then removed is lost.
    while (before < place && !file_state_.compare_exchange_weak(before, place)) {
    }
    if (place == kFileMoved) {
        // Stored on each call that finds the file moved, even when the state was moved already, so
        // the look taken at close or finish replaces an older place with the latest one.
        std::lock_guard<std::mutex> hold(moved_lock_);
        moved_to_ = now;
    }
    // Still true only for the thread whose exchange succeeded, so each step up is traced once.
    if (before < place) {
        if (place == kFileRemoved)
            yTraceNote("WMediaWriteMovie - the recording of %s ended: no folder holds the file any more\n",
                       file_path_.c_str());
        else
            yTraceNote("WMediaWriteMovie - the recording of %s ended: the file was moved to %s\n", file_path_.c_str(),
                       now.empty() ? "a place the system does not tell" : now.c_str());
    }
    return FileState(file_state_.load());
}

// Runs for every sample, so the cheap answers come first: no file, then a failure already noted,
// then a check made less than a second of media ago. Only what gets past these touches the file
// system and the sink.
long WMediaWriteMovie::CheckFilePath(int64_t media_us) {
    if (!file_sink_) return 0;
    // Beside a broadcast, the file's own code ("the file could not be written"): whoever hears it
    // late, once the file's output is closed, knows it for the file's and not the broadcast's.
    const long failed = push_sink_ || network_sink_ ? kfoFileWriteFailed : -1;
    if (file_state_.load() != kFileThere || file_sink_failure_.load() != 0) return failed;
    // With last at 5,000,000, a sample at 5,999,999 returns here and one at 6,000,000 checks. A
    // time before last also checks, so a clock that jumps back does not stop the checks. INT64_MIN
    // is tested first because subtracting it would overflow.
    int64_t last = last_path_check_us_.load();
    if (last != INT64_MIN && media_us >= last && media_us - last < 1000000) return 0;
    // One writing thread checks; the others go on.
    if (!last_path_check_us_.compare_exchange_strong(last, media_us)) return 0;
    if (note_file_place() != kFileThere) return failed;
    // A sink that failed beside a broadcast fails only itself (the writer goes on for the
    // broadcast): its failure is read here.
    if (const wm_result error = file_sink_->LastError(); WM_FAILED(error)) {
        // Exchanged against 0, so the first failure is the one kept and traced; later ones do not
        // replace it.
        int32_t none = 0;
        if (file_sink_failure_.compare_exchange_strong(none, error))
            yTraceNote("WMediaWriteMovie - the recording of %s ended: its file could not be written (0x%x)\n",
                       file_path_.c_str(), unsigned(error));
        return failed;
    }
    return 0;
}

// Chooses the words by rank: the file's place first, then its sink's failure, then what the writer
// refused. The result is never null, so callers test its first character.
const char* WMediaWriteMovie::file_failure_key(std::string& moved_to) const {
    moved_to.clear();
    switch (file_state_.load()) {
        case kFileRemoved: return "output_file_removed";
        case kFileMoved: {
            std::lock_guard<std::mutex> hold(moved_lock_);
            moved_to = moved_to_;
            return "output_file_moved";
        }
        default: break;
    }
    // The sink's own failure is the more exact one and wins. A refusal by the writer gives words
    // only for a full disk or the size limit; any other yields "", as it need not concern the
    // file.
    const int32_t sink = file_sink_failure_.load();
    const int32_t failure = sink ? sink : write_failure_.load();
    if (failure == WM_E_DISK_FULL) return "output_disk_full";
    if (failure == WM_E_FILE_TOO_LARGE) return "output_file_size_limit";
    return sink ? "output_file_write_failed" : "";
}

namespace {
// One value for the whole process: a change applies to the archive starts of every movie from then
// on.
std::atomic<int64_t> g_start_room{kWMStartRoom};

// The free bytes of the file system that would hold path (its folder's); -1 when unknown: no such
// folder, a read-only file system, or one that counts no blocks (the open tells what is wrong).
int64_t free_bytes_for(const char* path) {
    // The file does not exist yet, so its folder is measured: "a.wmv" gives ".", "/a.wmv" gives
    // "/" and "/rec/a.wmv" gives "/rec".
    std::string folder = path;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    struct statvfs disk;
    if (::statvfs(folder.c_str(), &disk) != 0 || (disk.f_flag & ST_RDONLY) || disk.f_blocks == 0) return -1;
    // f_bavail counts blocks of f_frsize bytes that ordinary users may fill. 256 blocks of 4096
    // bytes make 1,048,576, exactly the default room, and pass, since only less is refused. The
    // casts come before the product to keep it in 64 bits.
    return int64_t(disk.f_bavail) * int64_t(disk.f_frsize);
}
}  // namespace

void WMediaWriteMovie::SetStartRoom(int64_t bytes) { g_start_room.store(bytes); }
int64_t WMediaWriteMovie::StartRoom() { return g_start_room.load(); }

// Opens what the accessor describes, a file or network sinks; a disabled output counts as success
// and opens nothing.
long WMediaWriteMovie::OpenOutput(foOutputAccessor& output, const yRecord* annotations, yRecord* settings) {
    if (!output.OutputEnabled()) return 0;
    // Only kept here. BeginWriting hands them to the writer, so they must arrive before writing
    // starts to take effect.
    if (annotations && attribute_count_ == 0) annotations_.Copy(*annotations, true, false);
    switch (output.OutputType()) {
    case fo_output_archive: {
        const char* url = output.URL();
        if (!url) return -1;
        // A disk without room for the first seconds: the start fails now, in words, with no file.
        if (const int64_t room = free_bytes_for(url); room >= 0 && room < g_start_room.load()) {
            yTraceNote("WMediaWriteMovie - %s: the disk has %lld bytes free, below the %lld a recording needs\n", url,
                       (long long)room, (long long)g_start_room.load());
            if (settings) {
                settings->SetCString("output:failure", "output_disk_full");
                settings->SetCString("destination", url);
            }
            return kfoFileWriteFailed;
        }
        long r = CreateDiskFile(url);
        if (r != 0) return r;
        // Must follow CreateDiskFile, whose success is what guarantees a file_sink_ here.
        if (!output.IndexASFFile()) file_sink_->SetAutoIndexing(false);
        break;
    }
    case fo_output_streaming:
        if (long r = create_network(output); r != 0) return r;
        break;
    default: return -1;
    }
    // An output may open in the middle of the program. Each stream's next queued sample is asked
    // to be a clean point, so that the new sink gets a place where decoding can begin.
    for (long i = 0; i < streams_.Count(); ++i) stream_at(i)->SetCleanPoint();
    return 0;
}

// Closes one kind of output and leaves the writer running for the other. For a file already closed
// by FinishWriting the answer is 0.
long WMediaWriteMovie::CloseOutput(foOutputAccessor& output, foOutputAccessor&, yRecord* settings) {
    if (!writer_) return -1;
    if (output.OutputType() == fo_output_archive) {
        if (!file_sink_) return 0;
        // A file no folder holds any more is lost, and one moved is not where it was: the stop
        // says so, and where a moved file is now (finished there as any), rather than success.
        note_file_place();
        // The place had to be noted before this point: close_file_sink gives up the sink and the
        // watch descriptor, and without them file_place can tell nothing.
        const std::string path = file_path_;
        long result = WM_FAILED(writer_->RemoveSink(file_sink_)) ? -1 : 0;
        // Read after RemoveSink and before the sink is released, so that a failure during the last
        // writes is still caught.
        if (const wm_result failed = file_sink_->LastError(); WM_FAILED(failed)) {
            int32_t none = 0;
            file_sink_failure_.compare_exchange_strong(none, failed);
        }
        close_file_sink();
        std::string moved_to;
        // A key alone is not enough: it may stem from write_failure_, a refusal by the writer.
        // Only the file's own sink or place turns this close into a failure.
        if (const char* key = file_failure_key(moved_to); *key && (file_sink_failure_.load() != 0 || file_state_.load() != kFileThere)) {
            result = -1;
            if (settings) {
                settings->SetCString("output:failure", key);
                settings->SetCString("destination", path.c_str());
                if (!moved_to.empty()) settings->SetCString("output:moved_to", moved_to.c_str());
            }
        }
        // Its output closed, the file's failure is no answer of the writes any more, nor the words
        // of what ends the broadcast that goes on.
        if (push_sink_ || network_sink_) forget_file_failure();
        return result;
    }
    if (output.OutputType() != fo_output_streaming) return 0;
    long result = 0;
    if (network_sink_) result = drop_network_sink();
    if (push_sink_) {
        result = drop_push_sink(true);
        // The push output that reported an error is gone: writes succeed again.
        if (callback_) callback_->Reset();
    }
    return result;
}

// Both signal the sink's thread; nothing here waits for a connection or a time-out. The result
// is that of RemoveSink: 0 or -1.
long WMediaWriteMovie::drop_network_sink() {
    // With no sink there is nothing to fail, so callers may drop before they create without a
    // test. The sink leaves the writer before it is closed, so the writer no longer hands it
    // packets.
    if (!network_sink_) return 0;
    long result = writer_ && !WM_FAILED(writer_->RemoveSink(network_sink_)) ? 0 : -1;
    network_sink_->Close();
    network_sink_->Release();
    network_sink_ = nullptr;
    return result;
}

// The session is ended in either case. With disconnect the connection is given up as well, as when
// an output closes or a new push replaces this one; the destructor goes without.
long WMediaWriteMovie::drop_push_sink(bool disconnect) {
    if (!push_sink_) return 0;
    long result = writer_ && !WM_FAILED(writer_->RemoveSink(push_sink_)) ? 0 : -1;
    push_sink_->EndSession();
    if (disconnect) push_sink_->Disconnect();
    push_sink_->Release();
    push_sink_ = nullptr;
    return result;
}

void WMediaWriteMovie::close_network_sinks() {
    drop_network_sink();
    drop_push_sink(false);
}

// Pull and push are independent: bit 4 of the action with a port asks for pull, bit 2 with a URL
// and a location for push. An action of 6 can open both in one call, and one that matches neither
// returns 0 with nothing made.
long WMediaWriteMovie::create_network(foOutputAccessor& output) {
    const wmRuntimeEntries* rt = wmRuntime();
    if (!rt || !writer_) return -1;
    int32_t action = output.StreamingAction();
    int32_t pull_port = output.GetAsfoutPullPort();
    if (pull_port != 0 && (action & 4)) {
        drop_network_sink();
        if (WM_FAILED(rt->CreateWriterNetworkSink(&network_sink_)) || !network_sink_) return -1;
        if (const char* url = output.URL()) network_sink_->SetNetworkAddress(url);
        uint32_t port = uint32_t(pull_port);
        wm_result r = network_sink_->Open(&port);
        if (r == WM_E_PORT_IN_USE) return -1200;
        if (WM_FAILED(r)) {
            long code = WMediaErrorFromResult(r);
            if (code == -1) yTraceNote("WMediaWriteMovie::create_network() - Open() pull generic 0x%x\n", unsigned(r));
            return code;
        }
        int32_t max = output.GetMaxWMPullConnections();
        // Limits outside 5 to 50 are ignored and the sink keeps its own. A refused limit is only
        // traced, since the broadcast can run without it.
        if (max >= 5 && max <= 50) {
            r = network_sink_->SetMaximumClients(uint32_t(max));
            if (WM_FAILED(r))
                yTraceNote("WMediaWriteMovie::create_network() - SetMaximumClients() failed %ld 0x%x\n", long(max),
                           unsigned(r));
        }
        if (WM_FAILED(writer_->AddSink(network_sink_))) return -1;
    }
    const char* url = output.URL();
    const char* location = output.LocationOnServer();
    if (url && *url && location && *location && (action & 2)) {
        drop_push_sink(true);
        wm_result r = WM_FAILED(rt->CreateWriterPushSink(&push_sink_)) || !push_sink_ ? WM_E_FAIL : WM_S_OK;
        if (!WM_FAILED(r)) {
            // The writer exists only after init_writer, which makes the callback first, so no null
            // test is needed. The reset clears the error of an earlier push, which would otherwise
            // go on failing every sample written.
            callback_->Refresh(output);
            callback_->Reset();
            // Registered before Connect so that the callback can hear how the connection attempt
            // goes.
            push_sink_->Advise(callback_, nullptr);
            std::string address = std::string("http://") + url + "/" + location;
            r = push_sink_->Connect(address.c_str(), nullptr, output.GetAutoRemovePushConnection());
            if (!WM_FAILED(r)) r = writer_->AddSink(push_sink_);
        }
        if (WM_FAILED(r)) {
            long code = WMediaErrorFromResult(r);
            if (code == -1) yTraceNote("WMediaWriteMovie::create_network() - Open() push generic 0x%x\n", unsigned(r));
            return code;
        }
    }
    return 0;
}

// Another way to a pull sink, replacing one that create_network made. It sets no address or client
// limit, and every failure is a plain -1.
long WMediaWriteMovie::Open(uint32_t* port) {
    const wmRuntimeEntries* rt = wmRuntime();
    if (!port || !rt || !writer_) return -1;
    drop_network_sink();
    if (WM_FAILED(rt->CreateWriterNetworkSink(&network_sink_)) || !network_sink_) return -1;
    if (WM_FAILED(network_sink_->Open(port)) || WM_FAILED(writer_->AddSink(network_sink_))) return -1;
    return 0;
}

long WMediaWriteMovie::Close() { return network_sink_ && !WM_FAILED(network_sink_->Close()) ? 0 : -1; }

long WMediaWriteMovie::Disconnect() { return network_sink_ && !WM_FAILED(network_sink_->Disconnect()) ? 0 : -1; }

// Without a pull sink the answer is -1, not a count of zero.
long WMediaWriteMovie::GetClientCount(uint32_t* count) {
    return count && network_sink_ && !WM_FAILED(network_sink_->GetClientCount(count)) ? 0 : -1;
}

void WMediaWriteMovie::SetSyncTolerance(uint32_t) {
    // The runtime's writer has no sync tolerance: samples are timed by their own stamps.
}

// A movie is written once: after a finished run this refuses, while a second call during writing
// is a harmless 0.
long WMediaWriteMovie::BeginWriting(const yRecord*) {
    if (finished_) return -1;
    if (writing_) return 0;
    if (!writer_ || !profile_) return -1;
    uint32_t streams = 0, inputs = 0;
    // The profile is set again because CreateWriteStream may have extended it since the writer
    // last saw it.
    if (WM_FAILED(profile_->GetStreamCount(&streams)) || WM_FAILED(writer_->SetProfile(profile_)) ||
        WM_FAILED(writer_->GetInputCount(&inputs)))
        return -1;
    // Inputs and streams are paired by index below and stream_at is used unchecked, so the counts
    // have to match.
    if (long(inputs) != streams_.Count()) return -1;
    for (uint32_t i = 0; i < inputs; ++i) {
        wmHold<IWMInputMediaProps> props;
        // An input that offers no properties keeps the writer's default format rather than
        // stopping the start.
        if (WM_FAILED(writer_->GetInputProps(i, &props)) || !props) continue;
        WM_MEDIA_TYPE* type = WMediaBuildMediaType(*stream_at(long(i))->OutputFormat(), 0, nullptr);
        if (type) props->SetMediaType(type);
        WMediaFreeMediaType(type);
        if (WM_FAILED(writer_->SetInputProps(i, props.p))) return -1;
    }
    if (annotations_.VariableCount() > 0) {
        foOutputAnnotations annotations(&annotations_);
        WMediaSetAnnotations(writer_, annotations, attribute_count_);
    }
    if (WM_FAILED(writer_->BeginWriting())) return -1;
    writing_ = true;
    return 0;
}

// Ends the writing for all sinks and then closes the file. The file's place is noted first, while
// its sink and descriptor are still there to ask.
long WMediaWriteMovie::FinishWriting() {
    if (!writer_) return -1;
    // A file no folder holds any more, or one moved away, is not called whole where it was.
    const bool moved_or_lost = file_sink_ && note_file_place() != kFileThere;
    long result = WM_FAILED(writer_->EndWriting()) || moved_or_lost ? -1 : 0;
    // Set only if writing had begun, even when the end failed: BeginWriting then refuses another
    // run.
    if (writing_) finished_ = true;
    if (file_sink_) {
        // The finish writes too (the last packet, the index): a limit met there is told as such.
        if (wm_result closed = file_sink_->Close(); WM_FAILED(closed)) {
            // Lands in write_failure_, from where file_failure_key still finds it after the sink
            // is gone. An earlier refusal keeps its place.
            NoteWriteFailure(closed);
            result = -1;
        }
        file_sink_->Release();
        file_sink_ = nullptr;
    }
    close_file_watch();
    return result;
}

// The stored info is copied first, so the failure words are laid over it. The failure is worked
// out anew at each call and never stored in info_.
bool WMediaWriteMovie::GetInfoRecord(yRecord& out) {
    out.Copy(info_, true, true);
    if (!refusal_.empty()) out.SetCString("writer_refusal", refusal_.c_str());
    std::string moved_to;
    if (const char* key = file_failure_key(moved_to); *key) {
        out.SetCString("output:failure", key);
        if (!moved_to.empty()) out.SetCString("output:moved_to", moved_to.c_str());
    }
    return true;
}

// Only the first result is kept: once a disk is full, further refusals may follow that would hide
// the cause.
void WMediaWriteMovie::NoteWriteFailure(int32_t result) {
    int32_t none = 0;
    write_failure_.compare_exchange_strong(none, result);
}

// Made to be asked with 0, 1, 2 and so on until false, so the indices have to stay without gaps.
bool WMediaWriteMovie::ExtensionAt(long index, yString& out) {
    if (index == 0) out = "wmv";
    else if (index == 1) out = "asf";
    else return false;
    return true;
}

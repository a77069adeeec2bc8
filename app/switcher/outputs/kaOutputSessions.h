// Output sessions: recordings and broadcasts of the live program. A session ties the live render
// block's devices and tickers to two output consumers (one video, one audio, shared by all its
// runs) and to its runs: one movie per encoder preset, each serving up to one output of each kind
// (archive file, stream) through the movie's output updates.
//
// Threads: the operations come from the owner's thread (serialised by the owner); the list's own
// mutex also serialises them against the stream-error thread. The consumers' stream errors reach
// observers of the session on the list's delivery thread ("output errors"), which closes what
// failed (see the README) and then tells the caller's observer; callbacks run with no lock held.
// Lock order: the owner's lock, the list's mutex, a ticker's lock, a movie's lock.
#pragma once
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foMovie.h"
#include "foOutputAccessor.h"
#include "foXIQuickTimeUtils.h"
#include "yRecord.h"
#include "yString.h"

class kaExportPresetTable;
struct kaRenderTickers;

struct kaOutputStatistics {
    int64_t elapsed = 0;      // microseconds since the run's start
    yString elapsed_text;     // "hh:mm:ss"
    float frames = 0;         // video frames written since the previous poll
    float dropped = 0;        // video frames lost since then: ticks missed, full queues, the encoder's drops
    float cpu_load = 0;       // percent
    long byte_rate = 0;       // bytes a second
};

// The notification the caller's observer gets when a run fails while writing: 'errc' the code,
// 'rtag' the run's tag, 'okin' the output kinds closed (bit 1 archive, bit 2 stream),
// "destination" the failed output's destination as its format describes it (else its URL), when a
// streaming server refused the stream "rtsp:error_code" and "rtsp:error_message" its answer, and
// kaOutputFailureKey when the movie told what ended its output, and kaOutputMovedToKey when that
// was a file moved while it recorded. A failure of a run's file (see kaOutputFailureKey) beside
// its open stream closes the file alone: the broadcast goes on.
inline constexpr uint32_t kaOutputRunErrorMessage = 'oErr';
// In a movie's info record, a stop's result record and the notification: the message key of what
// ended an output (its server closed the connection, stopped taking the stream; its file's disk is
// full, the file reached the size limit, was removed ("output_file_removed": no folder holds it
// any more, what it recorded is lost), moved or renamed ("output_file_moved": whole where it is
// now), or could not be written).
inline constexpr const char* kaOutputFailureKey = "output:failure";
// Beside "output_file_moved": where the file is now, when the system tells.
inline constexpr const char* kaOutputMovedToKey = "output:moved_to";

class kaOutputSessions {
public:
    struct Session;
    struct Run;

    kaOutputSessions();
    // Stops the error thread, then ends every session.
    ~kaOutputSessions();
    kaOutputSessions(const kaOutputSessions&) = delete;
    kaOutputSessions& operator=(const kaOutputSessions&) = delete;

    // -22 for a null out (else it is cleared first); a new session over the block. 0.
    long CreateEmptySession(kaRenderTickers* block, long stream_error_observer, unsigned long* id_out);
    // A run of a movie made from the preset's settings, numbered tag. -1 for an unknown session.
    // why, when given, gets the writer's reason when it refused the settings ("" when it gave none).
    long AddRun(unsigned long session, const yRecord& settings, long tag, std::string* why = nullptr);
    // Runs of the session; -1 unknown.
    long GetOutputCount(unsigned long session);
    long FindRun(unsigned long session, long tag, Session** session_out, Run** run_out);
    // Starts consumers and movies; flags 2: the first paced tick sets the base time.
    long BeginSession(unsigned long session, int32_t flags);
    // kind 1 add, 2 remove, 3 enable (foMovie::UpdateOutput) of one output of the run. A streaming
    // output added waits on its server without the list's mutex: every other operation goes on
    // meanwhile, except those on that run's movie, which wait until it is done (or given up,
    // CancelConnects; the add then answers kfoOutputCancelled and leaves nothing open).
    long UpdateRunOutput(unsigned long session, long tag, foOutputAccessor& output, const yRecord* annotations,
                         int32_t kind, yRecord* result);
    // The numbered files opened until EndTake share one number: the next that is free for every
    // path given (0 when none). keep_files: an archive output without numbering whose file exists
    // takes the first free numbered name beside it (traced) instead of replacing it; outside a
    // take, and without keep_files, its file is replaced. -1 unknown, or no free number.
    long BeginTake(unsigned long session, const std::vector<yString>& paths, bool keep_files = false);
    void EndTake(unsigned long session);
    bool IsOutputActive(unsigned long session, int32_t output_kind);
    // Outputs of that kind of the session whose add waits on a server: each is given up, and so is
    // every such add that comes until AllowConnects. The number given up now.
    long CancelConnects(unsigned long session, int32_t output_kind);
    // A new start: the streaming adds of the session wait on their servers again.
    void AllowConnects(unsigned long session);
    // Outputs of the session whose add waits on a server; 0 for an unknown session.
    long ConnectingOutputs(unsigned long session);
    // Open and enabled outputs of that kind (fo_output_archive or fo_output_streaming) whose movie
    // has taken no frame (no sample, without video) since they opened: a stop now would leave
    // them empty; also those whose add waits on a server. 0 for an unknown session.
    long OutputsWithoutFrames(unsigned long session, int32_t output_kind);
    long GetRunDestination(unsigned long session, long index, yRecord& out, long* tag_out);
    long GetStatistics(unsigned long session, kaOutputStatistics* out);
    // Outputs open in the session (opened and enabled, less those closed); -1 unknown.
    long OpenOutputCount(unsigned long session);
    // Stops and deletes the session. 0; -1 unknown; the first failed FinishWriting's code.
    long EndSession(unsigned long session);
    // Every session, first to last; the first failed FinishWriting's code, else 0.
    long EndAll();
    bool IsRunning();
    // Samples every session has handed its writers and they have not yet written.
    int64_t PendingWrites();

    // Called (on the error thread, no lock held) when a write failure closed the session's last
    // open output; the owner ends the session.
    void SetIdleCallback(std::function<void(unsigned long session)> callback);

    static long CheckURLString(foOutputAccessor& output);
    static void NumberedFileName(const char* path, long* counter, yString& out);
    static long NextFreeNumberedName(const char* path, long* counter, yString& out);
    static long DescribeFormat(const char* format_name, foOutputAccessor& output, yString& out);

    // The localiser DescribeFormat hands the plug-ins (null: keys stay keys).
    static void SetLocalizer(fo_localizer localizer);

private:
    class ErrorObserver;
    class IdleRelay;
    struct Impl;

    Session* find(unsigned long id);
    static Run* find_run(Session& s, long tag);
    long create_run(Session& s, const yRecord& settings, long tag, Run** out, std::string* why = nullptr);
    long register_stream(Session& s, Run& run, foStream* stream);
    void set_running(Session& s, bool on, bool align);
    // connecting: the list's mutex, given back around the movie's call (the run is marked
    // connecting meanwhile).
    long update_locked(Session& s, Run& run, foOutputAccessor& output, const yRecord* annotations, int32_t kind,
                       yRecord* result, std::unique_lock<std::mutex>* connecting = nullptr);
    // Gives up the connections under way of the session (0: of every session) and waits until
    // their adds are done.
    void settle_connects(std::unique_lock<std::mutex>& hold, unsigned long session);
    // Waits until no add of the run waits on a server; false when the session or run went.
    bool wait_for_run(std::unique_lock<std::mutex>& hold, unsigned long session, long tag, Session** s, Run** run);
    long end_locked(std::unique_ptr<Session>& s, std::vector<std::unique_ptr<ErrorObserver>>& observers);
    void stream_error(unsigned long session, bool audio, int32_t index, long code);
    // Finishes a run still writing, drops its streams and movie; the result of the finish.
    static long close_run(Run& run);
    static void discard_run(Run* run);

    std::mutex mutex_;
    std::condition_variable connected_;  // a run's add that waited on a server is done
    std::vector<std::unique_ptr<Session>> sessions_;
    bool running_ = false;
    std::unique_ptr<Impl> impl_;
};

// "rtsp://" + URL + "/" + location for an RTSP announce output (0), with a URL's own "rtsp://"
// and the slashes around the "/" taken once; else "CreateURLString() dunno" and -1, or "" and -1
// when the URL or location holds a blank or a control character.
long CreateURLString(foOutputAccessor& output, yString& out);
// The preset's format fills its default output of that kind; null name: the first supported
// preset. 0, or the lookup's, the movie's or the format's error.
long ApplyPresetToOutput(kaExportPresetTable& presets, const char* preset_name, yRecord& output, int32_t kind);
// A document's single legacy output (and its preset name) becomes one entry of its outputs list;
// both legacy values are cleared.
void ConvertLegacyOutput(yRecord& legacy_output, yString& legacy_preset, yRecord& outputs, yRecord& annotations);
// One group per preset holding at most one output of each kind; the group carries 'mPRS'.
void GroupOutputsByPreset(const yRecord& outputs, yRecord& groups);
long CountEnabledOutputs(const yRecord& outputs, int32_t kind);
// Each announced broadcast output (streaming, RTSP announce transport) in list order, with its
// URL from CreateURLString; an output whose URL it refuses is left out.
void ForEachAnnouncedStream(const yRecord& outputs, const std::function<void(foOutputAccessor&, const yString&)>& each);
// Hands the announced RTSP streams with their preset settings to the QuickTime helper plug-in.
void PublishAnnouncedStreams(const yRecord* outputs, const char* destination);


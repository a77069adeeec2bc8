// A test movie-file plug-in; its behaviour is chosen at build time:
//   PLUGIN_NAME    the name its events carry
//   FORMAT_NAME    FormatName
//   FORMAT_ID      FormatID
//   OPENS          OpenMovie opens every path (0 and a one-track movie) except one holding
//                  "broken" (-43); without it OpenMovie refuses every path (-1)
//   WRITES         CreateWriteMovie makes a recording movie; without it -1
//   RECORDS        (with WRITES) the movie records what it is given: each stream counts its
//                  samples and bytes, each open archive output gets a line per sample in its file
//                  ("<v|a> <time> <size> <samples>"); the movie answers "foXIExportGUI" (default
//                  outputs); an output whose URL holds "unreachable" does not open (-20); one whose
//                  URL holds "failwriteN" makes writes fail from sample N on (-36, or -1202 for a
//                  streaming output), and with "refused" as well the movie's info record gives the
//                  server's answer to it ('rtsp:error_code' 454, "Session Not Found");
//                  "failfinish" makes FinishWriting fail (-1001); an archive output whose folder
//                  holds a file "disk-is-full" does not open (-36, with "output:failure"
//                  "output_disk_full" and "destination" its URL, as a writer tells a full disk)
//   DESCRIBES      (with WRITES) the write movie answers "foXINetworkPush" before its outputs are set
//                  up; the description of the output it opened follows the output's location:
//                  "empty" (""), "fail" (-1), "nul" (a NUL inside a line), "control" (an escape
//                  byte), "bigN" (a text of N bytes), any other a few lines naming URL and location;
//                  the plug-in answers "foXIQuickTimeUtils", whose movies list their URLs as text
// Events (through the test program's jig_test_event): "open <name> <path>", "create <name>",
// "openoutput <name> <type> <url>", "closeoutput <name> <type>".
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "foMediaRecord.h"
#include "foMovie.h"
#include "foXIExportGUI.h"
#include "foXINetworkPush.h"
#include "foXIQuickTimeUtils.h"
#include "yCriticalRW.h"
#include "TestPluginExports.h"
#include "yString.h"

namespace {

// Looks the logger up by name in the running process on each call, so the plug-in has no link-time
// need for it. In a host that doesn't export the symbol dlsym gives null and the event is dropped.
void event(const std::string& what) {
    using Proc = void (*)(const char*);
    auto proc = reinterpret_cast<Proc>(dlsym(RTLD_DEFAULT, "jig_test_event"));
    if (proc) proc(what.c_str());
}

// A fixed movie made without reading the file: one 320 by 240 video track at index 0, with any
// other index refused.
class ReadMovie final : public foMovie {
public:
    long TrackCount() override { return 1; }
    long TrackFormat(long index, foMediaRecord& out) override {
        if (index != 0) return -1;
        out.SetType(kfoVideo);
        out.SetWidth(320);
        out.SetHeight(240);
        return 0;
    }
    uint32_t FormatID() override { return FORMAT_ID; }
    const char* FormatName() override { return FORMAT_NAME; }
    bool GetInfoRecord(yRecord& out) override {
        yRecord info;
        info.SetInt32('mvid', 1);
        out.Copy(info, true, true);
        return true;
    }
    bool ExtensionAt(long index, yString& out) override {
        if (index != 0) return false;
        out = "tst";
        return true;
    }
};

// Accepts samples and drops them. Both formats start as the track's, so OutputFormat has an answer
// before SetFormat is called; SetFormat then replaces only the output side.
class WriteStream final : public foStream {
public:
    explicit WriteStream(const foMediaRecord& track) : track_(track), output_(track) {}
    long SetFormat(const foMediaRecord& format) override {
        output_ = format;
        return 0;
    }
    // The qualified name makes this a direct call to the base version; an unqualified one would
    // come back to this override and never end.
    long WriteSample(foStreamBuffer* buffer, int64_t time) override { return foStream::WriteSample(buffer, time); }
    long WriteSample(const void*, int32_t, int64_t, int32_t, int64_t) override { return 0; }
    foMediaRecord* OutputFormat() override { return &output_; }
    foMediaRecord* TrackFormat() override { return &track_; }

private:
    foMediaRecord track_;
    foMediaRecord output_;
};

#ifdef DESCRIBES
// The session description of the output a movie opened, chosen by its location.
class NetworkPush final : public foXINetworkPush, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    NetworkPush(foMovie* movie, const std::string* url, const std::string* location)
        : movie_(movie), url_(url), location_(location) {
        // url_ and location_ point into the movie's own members, so the movie has to stay alive as
        // long as this object does.
        movie_->AddRef();
    }
    ~NetworkPush() override { movie_->Release(); }
    long Concrete_QueryInterface(const char* name, void** out) override {
        // The cast picks the base the caller asked for. The class has two bases, and a pointer to
        // the other one would not work as this interface.
        if (CompareInterfaceName(name, foXINetworkPush::XID())) return GetInterface(static_cast<foXINetworkPush*>(this), out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    long SessionDescription(yString& out) override {
        // Logged before the checks below, so a test also sees the requests that end in -1.
        event(std::string("describe ") + PLUGIN_NAME + " " + *location_);
        // Read through the pointer at call time: an object handed out before OpenOutput still
        // describes the output opened later.
        const std::string& where = *location_;
        if (url_->empty() && where.empty()) return -1;  // nothing opened
        if (where == "fail") return -1;
        if (where == "empty") {
            out = "";
        } else if (where == "nul") {
            // An array rather than a pointer, so that sizeof counts past the NUL: 13 bytes less
            // the terminator leaves 12, where a plain C string would stop after the 8 bytes of
            // "v=0", its line end and "s=A".
            const char text[] = "v=0\r\ns=A\0B\r\n";
            out.SetString(text, sizeof text - 1);
        } else if (where == "control") {
            // The escape byte and "[2J" form the terminal sequence that clears the screen, so a
            // writer that prints the text unfiltered would show it.
            out = "v=0\r\ns=\x1b[2J\r\n";
        } else if (where.rfind("big", 0) == 0) {
            // Bounded: a text a little past any limit a writer keeps is all a test needs, and a
            // fuzzed location must not make the plug-in itself run out of memory.
            const size_t size = std::min<size_t>(std::strtoul(where.c_str() + 3, nullptr, 10), 1u << 20);
            std::string text = "v=0\r\n";
            // Fills up to the exact size: "big100" takes 5 bytes of header, 93 of 'a' and 2 of
            // line end. A size of 7 or less, or no number at all, gives the bare 7 bytes; the test
            // also keeps the unsigned subtraction from wrapping.
            text += std::string(size > text.size() + 2 ? size - text.size() - 2 : 0, 'a');
            text += "\r\n";
            out = text.c_str();
        } else {
            // The general case: location "live" gives the session name line "s=live", with the URL
            // standing in the origin line.
            out = ("v=0\r\no=- 0 0 IN IP4 " + *url_ + "\r\ns=" + where + "\r\nt=0 0\r\n").c_str();
        }
        return 0;
    }

private:
    foMovie* movie_;
    const std::string* url_;
    const std::string* location_;
};

// Movies that refer to streams, as text: "stream URL" or "reference" with one URL a line.
class QuickTimeUtils final : public foXIQuickTimeUtils, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, foXIQuickTimeUtils::XID()))
            return GetInterface(static_cast<foXIQuickTimeUtils*>(this), out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    // Only whether video is null matters here; its contents are not read. The "e" in the mode
    // closes the descriptor on exec.
    long WriteStreamMovie(const char* url, const char* path, const yRecord*, const yRecord* video) override {
        std::FILE* f = std::fopen(path, "we");
        if (!f) return -1;
        std::fprintf(f, "stream %s%s\n", url, video ? " video" : "");
        // The text is still buffered until fclose, so a full disk may only show in its result.
        return std::fclose(f) == 0 ? 0 : -1;
    }
    long WriteReferenceMovie(const std::vector<foQTReferenceEntry*>& entries, const char* path) override {
        std::FILE* f = std::fopen(path, "we");
        if (!f) return -1;
        std::fprintf(f, "reference\n");
        // One line per entry in the order given, so a test can check the order as well as the
        // URLs; an empty list leaves just the heading.
        for (const foQTReferenceEntry* e : entries)
            std::fprintf(f, "%s %s\n", e->url.CString(), e->settings.AsCString("format", "-"));
        return std::fclose(f) == 0 ? 0 : -1;
    }
};
#endif

class WriteMovie final : public foBaseWriteMovie {
public:
    long CreateWriteStream(const foMediaRecord& format, foStream** out) override {
        *out = new WriteStream(format);
        return 0;
    }
    long OpenOutput(foOutputAccessor& output, const yRecord*, yRecord*) override {
        const char* url = output.URL();
        // Logged before the refusal below, so a test can count failed attempts too. A null URL is
        // logged as nothing after the type.
        event(std::string("openoutput ") + PLUGIN_NAME + " " + std::to_string(output.OutputType()) + " " +
              (url ? url : ""));
        // Returns before the members are set, so a refused output leaves the description of the
        // previous one in place.
        if (url && std::strstr(url, "unreachable")) return -7;
        url_ = url ? url : "";
        // A std::string can't be assigned from null, so a missing location becomes empty.
        location_ = output.LocationOnServer() ? output.LocationOnServer() : "";
        return 0;
    }
#ifdef DESCRIBES
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, foXINetworkPush::XID())) {
            event(std::string("askpush ") + PLUGIN_NAME);
            // Passes the addresses of the members, not their values, because this interface may be
            // asked for before OpenOutput has filled them.
            auto* push = new NetworkPush(this, &url_, &location_);
            long r = push->QueryInterface(name, out);
            // Gives up the creating reference. After a successful query the caller's own reference
            // keeps the object; after a failed one this destroys it.
            push->Release();
            return r;
        }
        return foBaseWriteMovie::Concrete_QueryInterface(name, out);
    }
#endif
    long CloseOutput(foOutputAccessor& output, foOutputAccessor&, yRecord*) override {
        // Only logs: url_ and location_ stay, so the session description can still be asked for
        // after closing.
        event(std::string("closeoutput ") + PLUGIN_NAME + " " + std::to_string(output.OutputType()));
        return 0;
    }
    long BeginWriting(const yRecord*) override { return 0; }
    long FinishWriting() override { return 0; }
    long TrackCount() override { return StreamCount(); }
    long TrackFormat(long index, foMediaRecord& out) override { return -1; }
    uint32_t FormatID() override { return FORMAT_ID; }
    const char* FormatName() override { return FORMAT_NAME; }
    // Reports success with the record left as it came.
    bool GetInfoRecord(yRecord& out) override { return true; }
    bool ExtensionAt(long index, yString& out) override { return false; }

private:
    std::string url_;
    std::string location_;
};


#ifdef RECORDS
// Declared ahead because stream and movie refer to each other; RecordStream::WriteSample is
// defined after RecordMovie, where Write can be called.
class RecordMovie;

// Counts what it is given and hands each sample to the movie, which owns the outputs. It takes no
// reference on the movie, so the movie must outlive any write.
class RecordStream final : public foStream {
public:
    RecordStream(RecordMovie* movie, const foMediaRecord& track) : movie_(movie), track_(track), output_(track) {}
    int64_t Timescale() override { return track_.Timescale(); }
    long SetFormat(const foMediaRecord& format) override {
        output_ = format;
        return 0;
    }
    long WriteSample(foStreamBuffer* buffer, int64_t time) override { return foStream::WriteSample(buffer, time); }
    long WriteSample(const void* data, int32_t size, int64_t time, int32_t samples, int64_t duration) override;
    foMediaRecord* OutputFormat() override { return &output_; }
    foMediaRecord* TrackFormat() override { return &track_; }
    long GetLastStatistics(fo_perf_stats& out) override {
        // Sets this one field and leaves the rest of the caller's structure alone.
        out.samples_written = samples_;
        return 0;
    }
    long GetOutputStatistics(fo_output_statistics& out) override {
        out.kind = 1;
        out.bytes_written = bytes_;
        out.current_bit_rate = 0;
        return 0;
    }

private:
    RecordMovie* movie_;
    foMediaRecord track_;
    foMediaRecord output_;
    // Atomic so that statistics can be read while another thread writes. The two counters are
    // updated one after the other, so a reader may see a sample counted before its bytes.
    std::atomic<int64_t> samples_{0};
    std::atomic<int64_t> bytes_{0};
};

class ExportGUI final : public foBaseExportGUI {
public:
    long SetDefaultOutput(yRecord& output, int32_t output_type) override {
        event(std::string("defaultoutput ") + PLUGIN_NAME + " " + std::to_string(output_type));
        // The accessor works on the caller's record, so the setters below are what fill in the
        // default output.
        foOutputAccessor a(&output);
        a.SetOutputEnabled(true);
        a.SetOutputType(output_type);
        // The archive name has the extension that RecordMovie::ExtensionAt gives; every other
        // output type gets the stream address.
        a.SetURL(output_type == fo_output_archive ? "recording.rec" : "stream.example/live");
        return 0;
    }
    long SettingsSummary(const yRecord&, yString& out, fo_localizer) override {
        out = FORMAT_NAME;
        return 0;
    }
};

class RecordMovie final : public foBaseWriteMovie {
public:
    // Closes files left open when a movie is dropped without FinishWriting; the result has nowhere
    // to go.
    ~RecordMovie() override { close_all(); }
    long CreateWriteStream(const foMediaRecord& format, foStream** out) override {
        *out = new RecordStream(this, format);
        return 0;
    }
    long OpenOutput(foOutputAccessor& output, const yRecord*, yRecord* settings) override {
        // Null becomes an empty string because the searches below need a real one.
        const char* url = output.URL() ? output.URL() : "";
        const int32_t type = output.OutputType();
        event(std::string("openoutput ") + PLUGIN_NAME + " " + std::to_string(type) + " " + url);
        if (std::strstr(url, "unreachable")) return -20;
        // Looks beside the target: "/tmp/a/x.rec" checks for "/tmp/a/disk-is-full". A URL without
        // a slash names no folder and skips the check.
        if (const char* slash = std::strrchr(url, '/'); type == fo_output_archive && slash) {
            const std::string full = std::string(url, size_t(slash - url)) + "/disk-is-full";
            if (FILE* marker = std::fopen(full.c_str(), "re")) {
                std::fclose(marker);
                // The caller may pass no settings record, and then gets only the code.
                if (settings) {
                    settings->SetCString("output:failure", "output_disk_full");
                    settings->SetCString("destination", url);
                }
                return -36;
            }
        }
        Output o;
        if (const char* f = std::strstr(url, "failwrite")) {
            // Skips the 9 letters of "failwrite". "failwrite3" lets samples 0, 1 and 2 through and
            // fails the fourth; with no digits the number is 0 and the first sample fails.
            o.fail_from = std::strtoll(f + 9, nullptr, 10);
            o.fail_code = type == fo_output_streaming ? -1202 : -36;
            o.refused = std::strstr(url, "refused") != nullptr;
        }
        o.fail_finish = std::strstr(url, "failfinish") != nullptr;
        if (type == fo_output_archive) {
            // Opened before the lock is taken and before outputs_ changes, so a failure here
            // leaves an earlier output of this type running. An existing file is emptied.
            o.file = std::fopen(url, "we");
            if (!o.file) return -1001;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        // Only one output of a type exists at a time. The old one has to be closed first, since
        // overwriting its entry would lose its file handle.
        close_locked(type);
        outputs_[type] = o;
        return 0;
    }
    long CloseOutput(foOutputAccessor& output, foOutputAccessor&, yRecord*) override {
        event(std::string("closeoutput ") + PLUGIN_NAME + " " + std::to_string(output.OutputType()));
        std::lock_guard<std::mutex> hold(mutex_);
        // Returns 0 when no output of this type is open, so closing twice does no harm;
        // "failfinish" makes this return -1001 too.
        return close_locked(output.OutputType());
    }
    long BeginWriting(const yRecord*) override {
        event(std::string("begin ") + PLUGIN_NAME);
        return 0;
    }
    long FinishWriting() override {
        event(std::string("finish ") + PLUGIN_NAME);
        // lock_ is taken before mutex_, which close_all takes; keep that order in new code so that
        // two threads can't wait on each other.
        yAutoCriticalWrite hold(lock_);
        return close_all();
    }
    long TrackCount() override { return StreamCount(); }
    long TrackFormat(long, foMediaRecord&) override { return -1; }
    uint32_t FormatID() override { return FORMAT_ID; }
    const char* FormatName() override { return FORMAT_NAME; }
    bool GetInfoRecord(yRecord& out) override {
        std::lock_guard<std::mutex> hold(mutex_);
        for (auto& [type, o] : outputs_)
            if (o.refused && o.failed) {
                out.SetInt32("rtsp:error_code", 454);
                out.SetCString("rtsp:error_message", "Session Not Found");
            }
        return true;
    }
    bool ExtensionAt(long index, yString& out) override {
        if (index != 0) return false;
        out = "rec";
        return true;
    }
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, foXIExportGUI::XID())) {
            auto* gui = new ExportGUI();
            long r = gui->QueryInterface(name, out);
            gui->Release();
            return r;
        }
        return foBaseWriteMovie::Concrete_QueryInterface(name, out);
    }

    // A sample of a stream: a line in every open archive file, or the first failure due.
    long Write(char kind, int64_t index, int32_t size, int64_t time, int32_t samples) {
        // Paired with EndStreamWrite below; nothing between them may return early. The inner block
        // lets go of mutex_ before the write is ended.
        BeginStreamWrite();
        long result = 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            for (auto& [type, o] : outputs_) {
                if (o.fail_from >= 0 && index >= o.fail_from) {
                    // Goes on to the other outputs, so a healthy archive still gets its line when
                    // the stream fails. If several fail, the code of the last in type order is
                    // returned.
                    result = o.fail_code;
                    o.failed = true;
                    continue;
                }
                if (o.file) {
                    // A video sample of 1200 bytes at time 3000 gives "v 3000 1200 1".
                    std::fprintf(o.file, "%c %lld %d %d\n", kind, static_cast<long long>(time), size, samples);
                    // Flushed for each line, so the file can be read while recording is still
                    // going on.
                    std::fflush(o.file);
                }
            }
        }
        EndStreamWrite();
        return result;
    }

private:
    // One open output. It has no destructor, so copying it into the map copies the handle without
    // closing it, and close_locked is what ends the file.
    struct Output {
        std::FILE* file = nullptr;
        // Negative means writes never fail; 0 would fail the very first sample.
        int64_t fail_from = -1;
        long fail_code = 0;
        bool fail_finish = false;
        bool refused = false;
        bool failed = false;
    };
    // The caller must hold mutex_. It isn't taken here because std::mutex can't be locked twice by
    // one thread.
    long close_locked(int32_t type) {
        auto it = outputs_.find(type);
        if (it == outputs_.end()) return 0;
        long result = it->second.fail_finish ? -1001 : 0;
        // A failed close replaces the -1001 of "failfinish".
        if (it->second.file && std::fclose(it->second.file) != 0) result = -36;
        // Erased even after a failure, so a file is never closed twice and the loop in close_all
        // comes to an end.
        outputs_.erase(it);
        return result;
    }
    long close_all() {
        std::lock_guard<std::mutex> hold(mutex_);
        long result = 0;
        while (!outputs_.empty()) {
            long r = close_locked(outputs_.begin()->first);
            // Keeps the first failure but still closes the remaining outputs.
            if (result == 0) result = r;
        }
        return result;
    }
    std::mutex mutex_;
    std::map<int32_t, Output> outputs_;
};

long RecordStream::WriteSample(const void*, int32_t size, int64_t time, int32_t samples, int64_t) {
    // The index is the number of samples this stream has had accepted, so streams reach a
    // "failwriteN" limit separately. Any type other than audio is written as 'v'.
    const long result = movie_->Write(track_.Type() == kfoAudio ? 'a' : 'v', samples_.load(), size, time, samples);
    // A failed sample isn't counted, so the index stays at N and later writes keep failing while
    // that output is open.
    if (result != 0) return result;
    // Counts calls, not the samples argument: an audio block holding 1024 samples adds 1 here and
    // its size in bytes below.
    samples_.fetch_add(1);
    bytes_.fetch_add(size);
    return 0;
}
#endif

// The plug-in object itself. It answers for the movie-file and plug-in info interfaces, makes the
// movies above, and has its abilities fixed by the build macros.
class MovieFile final : public foXIMovieFile, public jigXIPluginInfo, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, jigXIPluginInfo::XID()))
            return GetInterface(static_cast<jigXIPluginInfo*>(this), out);
        if (CompareInterfaceName(name, foXIMovieFile::XID())) return GetInterface(static_cast<foXIMovieFile*>(this), out);
#ifdef DESCRIBES
        if (CompareInterfaceName(name, foXIQuickTimeUtils::XID())) {
            // A separate object with its own reference count, so it can outlive the query that
            // made it.
            auto* utils = new QuickTimeUtils();
            long r = utils->QueryInterface(name, out);
            utils->Release();
            return r;
        }
#endif
        return xCUnknown::Concrete_QueryInterface(name, out);
    }

    long GetInfo(const char** name, const char** author, const char** copyright) override {
        // Each pointer is optional, so a caller can ask for just the parts it wants; GetVersion
        // works the same way.
        if (name) *name = PLUGIN_NAME;
        if (author) *author = "corvane tests";
        if (copyright) *copyright = "none";
        return 0;
    }
    long GetVersion(const char** text, long* major, long* minor, long* build) override {
        if (text) *text = "1.0.0";
        if (major) *major = 1;
        if (minor) *minor = 0;
        if (build) *build = 0;
        return 0;
    }

    long OpenMovie(const char* path, foMovie** out) override {
        // Logged before the path is judged, so refused opens are seen as well. The path must not
        // be null, since it is appended to a string.
        event(std::string("open ") + PLUGIN_NAME + " " + path);
#ifdef OPENS
        if (std::strstr(path, "broken")) return -43;
        *out = new ReadMovie();
        return 0;
#else
        return -1;
#endif
    }
    long CreateWriteMovie(foMovie** out) override {
        // Logged even in a build that then refuses. RECORDS is tested first, so it wins when
        // WRITES is defined too.
        event(std::string("create ") + PLUGIN_NAME);
#if defined(RECORDS)
        *out = new RecordMovie();
        return 0;
#elif defined(WRITES)
        *out = new WriteMovie();
        return 0;
#else
        return -1;
#endif
    }
    // True when every enabled track is video or audio.
    bool CanWriteSettings(const yRecord& settings) override {
#ifdef WRITES
        for (unsigned long i = 0; i < settings.ChildCount(); ++i) {
            foMediaRecord track(*settings.Child(i));
            // Disabled tracks of other types don't matter, and settings with no children are
            // accepted.
            if (track.IsEnabled() && track.Type() != kfoVideo && track.Type() != kfoAudio) return false;
        }
        return true;
#else
        return false;
#endif
    }
    bool QueryCount(const yRecord&, long* count) override {
        if (!count) return false;
        *count = 0;
        return true;
    }
    long DestinationText(foOutputAccessor& output, yString& out, fo_localizer) override {
        // Shows the URL as it stands, or an empty text when the output has none.
        out = output.URL() ? output.URL() : "";
        return 0;
    }
    long SettingsSummary(const yRecord&, yString& out, fo_localizer) override {
        out = FORMAT_NAME;
        return 0;
    }
    long SettingsBitRate(const yRecord&, long* out) override {
        // Here a null pointer is an error code, while QueryCount answers it with false.
        if (!out) return -22;
        *out = 0;
        return 0;
    }
    uint32_t FormatID() override { return FORMAT_ID; }
    const char* FormatName() override { return FORMAT_NAME; }
};

}  // namespace

// Stands outside the unnamed namespace but in the same source file, the only place where MovieFile
// can be named.
TEST_PLUGIN_EXPORTS(MovieFile)

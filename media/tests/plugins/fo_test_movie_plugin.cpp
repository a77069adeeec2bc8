// A test movie-file plug-in; its behaviour is chosen at build time:
//   PLUGIN_NAME    the name its events carry
//   FORMAT_NAME    FormatName
//   FORMAT_ID      FormatID
//   OPENS          OpenMovie opens every path (0 and a one-track movie) except one holding
//                  "broken" (-43); without it OpenMovie refuses every path (-1)
//   WRITES         CreateWriteMovie makes a recording movie; without it -1
// Events (through the test program's jig_test_event): "open <name> <path>", "create <name>",
// "openoutput <name> <type> <url>", "closeoutput <name> <type>".
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "foMediaRecord.h"
#include "foMovie.h"
#include "jigXIPluginInfo.h"
#include "yString.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void event(const std::string& what) {
    using Proc = void (*)(const char*);
    auto proc = reinterpret_cast<Proc>(dlsym(RTLD_DEFAULT, "jig_test_event"));
    if (proc) proc(what.c_str());
}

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

class WriteStream final : public foStream {
public:
    explicit WriteStream(const foMediaRecord& track) : track_(track), output_(track) {}
    long SetFormat(const foMediaRecord& format) override {
        output_ = format;
        return 0;
    }
    long WriteSample(foStreamBuffer* buffer, int64_t time) override { return foStream::WriteSample(buffer, time); }
    long WriteSample(const void*, int32_t, int64_t, int32_t, int64_t) override { return 0; }
    foMediaRecord* OutputFormat() override { return &output_; }
    foMediaRecord* TrackFormat() override { return &track_; }

private:
    foMediaRecord track_;
    foMediaRecord output_;
};

class WriteMovie final : public foBaseWriteMovie {
public:
    long CreateWriteStream(const foMediaRecord& format, foStream** out) override {
        *out = new WriteStream(format);
        return 0;
    }
    long OpenOutput(foOutputAccessor& output, const yRecord*, yRecord*) override {
        const char* url = output.URL();
        event(std::string("openoutput ") + PLUGIN_NAME + " " + std::to_string(output.OutputType()) + " " +
              (url ? url : ""));
        return url && std::strstr(url, "unreachable") ? -7 : 0;
    }
    long CloseOutput(foOutputAccessor& output, foOutputAccessor&, yRecord*) override {
        event(std::string("closeoutput ") + PLUGIN_NAME + " " + std::to_string(output.OutputType()));
        return 0;
    }
    long BeginWriting(const yRecord*) override { return 0; }
    long FinishWriting() override { return 0; }
    long TrackCount() override { return StreamCount(); }
    long TrackFormat(long index, foMediaRecord& out) override { return -1; }
    uint32_t FormatID() override { return FORMAT_ID; }
    const char* FormatName() override { return FORMAT_NAME; }
    bool GetInfoRecord(yRecord& out) override { return true; }
    bool ExtensionAt(long index, yString& out) override { return false; }
};

class MovieFile final : public foXIMovieFile, public jigXIPluginInfo, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, jigXIPluginInfo::XID()))
            return GetInterface(static_cast<jigXIPluginInfo*>(this), out);
        if (CompareInterfaceName(name, foXIMovieFile::XID())) return GetInterface(static_cast<foXIMovieFile*>(this), out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }

    long GetInfo(const char** name, const char** author, const char** copyright) override {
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
        event(std::string("create ") + PLUGIN_NAME);
#ifdef WRITES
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
        out = output.URL() ? output.URL() : "";
        return 0;
    }
    long SettingsSummary(const yRecord&, yString& out, fo_localizer) override {
        out = FORMAT_NAME;
        return 0;
    }
    long SettingsBitRate(const yRecord&, long* out) override {
        if (!out) return -22;
        *out = 0;
        return 0;
    }
    uint32_t FormatID() override { return FORMAT_ID; }
    const char* FormatName() override { return FORMAT_NAME; }
};

}  // namespace

EXPORT long jigPlugin_Startup(void** context_out) {
    *context_out = static_cast<jigXIPluginInfo*>(new MovieFile());
    return 0;
}

EXPORT long jigPlugin_QueryInterface(void* context, const char* name, void** out) {
    return static_cast<jigXIPluginInfo*>(context)->QueryInterface(name, out);
}

EXPORT void jigPlugin_Shutdown(void* context) { static_cast<jigXIPluginInfo*>(context)->Release(); }

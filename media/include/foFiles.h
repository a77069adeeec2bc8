// Format plug-in lookup and the media module.
//
// foFiles finds movie-file plug-ins (those answering "foXIMovieFile") through the plug-in manager
// given to LoadAddons, in the manager's order; every lookup releases each interface it does not
// hand out. Before LoadAddons every lookup fails (-1, false, null). Failures are reported by
// return value only; nothing is traced.
//
// Threads: LoadAddons runs once on the main thread at start-up, before any lookup; lookups may
// then run on any thread (the manager is only read). No locks of its own.
#pragma once
#include <cstdint>

#include "xIUnknown.h"

class foMovie;
class foXIMovieFile;
class jigIterator;
class jigManager;
class yRecord;

class foFormatsIterator {
public:
    struct fo_format {
        uint32_t id = 0;
        // The plug-in's text, valid while the plug-in stays loaded.
        const char* name = nullptr;
    };

    explicit foFormatsIterator(jigManager& manager);
    foFormatsIterator(const foFormatsIterator&) = delete;
    foFormatsIterator& operator=(const foFormatsIterator&) = delete;

    void Init();
    bool Done() const;
    void Next();
    // Id and name of the current plug-in; out is left as it was when the plug-in does not give the
    // interface.
    void Current(fo_format& out);
    // Frees the plug-in iterator and this object.
    void Delete();

private:
    ~foFormatsIterator();
    jigIterator* iterator_;
};

class foFiles {
public:
    // Remembers the manager (borrowed, never freed here); null forgets it.
    static void LoadAddons(jigManager* manager);
    static void LoadAddons(jigManager& manager) { LoadAddons(&manager); }

    // The first plug-in answering other than -1 ends the search with its answer (0 and the movie,
    // or its error); -1 when none did; -22 for a null path or out.
    static long LoadFile(const char* path, foMovie** out);
    // The first plug-in with that format name, with its reference; -22 for a null name or out, -1
    // when none.
    static long GetMovieFileInterface(const char* format_name, foXIMovieFile** out);
    // False when no plug-in has that name, else its CanWriteSettings answer.
    static bool IsOutputSupported(const char* format_name, const yRecord& settings);
    // The first plug-in with that format id that creates a movie; -1 when none did.
    static long CreateMovie(foMovie** out, uint32_t format_id);
    // -1 for a null name; GetFormatID's error as it is; then CreateMovie.
    static long CreateMovieWithName(foMovie** out, const char* format_name);
    // The first non-zero id among the plug-ins with that name; -1 when there is none (*id is 0).
    static long GetFormatID(const char* format_name, uint32_t* id);
    // The interface from the first plug-in that answers the name; -1 when none does.
    static long QueryInterface(const char* interface_name, void** out);
    // Null without a manager; the caller frees it with Delete.
    static foFormatsIterator* CreateFormatIterator();
};

// The media module 'fora'.
class foFora {
public:
    // Depends on 'korb'; registers the key names and the error range -1000..-1000 "fora errors".
    static void boot_Startup();
    static void boot_Shutdown();
    // The anchor other modules name in yBoot::Depends('fora', foFora::boot_Module).
    static void boot_Module();
    // The media record keys, the output keys and the annotation names, in that order.
    static void string_defines();

    // Slot begin (end) of the first plug-in answering "foXIThreadSafety"; nothing without one.
    static void BeginThreadUsage();
    static void EndThreadUsage();
};

// What a plug-in answering "foXIThreadSafety" offers.
class foXIThreadSafety : public xIUnknown {
public:
    virtual void BeginThreadUsage() = 0;
    virtual void EndThreadUsage() = 0;
    static const char* XID() { return "foXIThreadSafety"; }
};

// Trace log: per-thread writer appending lines to one shared log file.
// Thread-safe: each thread formats into its own buffer; output is serialised by one process-wide lock.
#pragma once
#include <cstdarg>
#include <cstdint>

class yStream;
class yBuffer;
class yString;

class yTrace {
public:
    static void Startup();
    static void Shutdown();

    // The calling thread's writer, made on first use; null when it cannot be allocated.
    static yTrace* Default();

    // Formats and writes one piece of text; the text carries its own line end.
    void Trace(long kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void TraceV(long kind, const char* format, va_list args);
    void TraceNote(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void TraceNoteIf(bool condition, const char* format, ...) __attribute__((format(printf, 3, 4)));

    void Indent(long delta);
    static unsigned long SetGlobalOptions(unsigned long options);
    unsigned long SetThreadOptions(unsigned long options);
    static bool IsFirstTime();

    long GetCurrentLog(yBuffer& out);
    long GetCurrentLogAsBase64(yString& out);

    ~yTrace();

private:
    friend class yTraceToFile;
    yTrace();
    yStream* set_stream(yStream* stream);

    char line_[4096];
    unsigned long options_ = 0xFFFF;
    int32_t indent_ = 0;
    yStream* stream_ = nullptr;
};

// Writes one note line through the calling thread's writer (no-op when none can be made).
void yTraceNote(const char* format, ...) __attribute__((format(printf, 1, 2)));

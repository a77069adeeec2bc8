// Trace log: every library writes its diagnostic lines through the calling thread's yTrace, which
// formats a line in its own buffer and appends it, under one process-wide lock, to the log file
// "ostrel_trace_log.txt" in the private temporary folder (opened without following links).
//
// A line in the log reads: the thread id right-aligned in four places, ": ", two blanks per indent
// level, the text. Texts carry their own line ends. Lines of different threads never interleave.
//
// Before Startup (and after Shutdown) there is no log: lines go to stderr when the environment
// variable CORVANE_TRACE_STDERR is set and are dropped otherwise. When the log cannot be opened,
// Startup sends lines to the standard output.
//
// Threads: any. Locks: the output lock only (a leaf: nothing else is taken inside it).
#pragma once
#include <cstdarg>
#include <cstdint>

#include "yThread.h"

class yStream;
class yBuffer;
class yString;

class yTrace : public yThreadTLS {
public:
    // Opens the log (cut back to empty first when it is larger than 0x40000 bytes) and sets the
    // global options to 1. May run again after Shutdown.
    static void Startup();
    // Writes "------\n\n" and closes the log.
    static void Shutdown();
    // Folder of the log (ending in "/") in place of the temporary folder; null or "" restores the
    // default. Takes effect at the next Startup (tests point the log at their own folder with it).
    static void SetLogFolder(const char* folder);
    // The log's full path as Startup composes it.
    static void GetLogPath(yString& out);

    // The calling thread's writer, made on first use; null when it cannot be allocated.
    static yTrace* Default();

    // Formats and writes one piece of text; kind ('note', 'meth') does not change the output.
    void Trace(long kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void TraceV(long kind, const char* format, va_list args);
    void TraceNote(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void TraceNoteIf(bool condition, const char* format, ...) __attribute__((format(printf, 3, 4)));

    void Indent(long delta);
    long IndentLevel() const { return indent_; }
    // Option bit 1: write the thread prefix. Thread options 0xFFFF mean "use the global options".
    static unsigned long SetGlobalOptions(unsigned long options);
    unsigned long SetThreadOptions(unsigned long options);
    // The log did not exist when Startup ran.
    static bool IsFirstTime();

    // The whole log file; -1 when there is no log.
    long GetCurrentLog(yBuffer& out);
    // The log as Base64 text; -1 for an empty log or no log.
    long GetCurrentLogAsBase64(yString& out);

    ~yTrace() override;

    // Line buffer size; the text behind prefix and indent is cut to fit (and keeps its line end).
    static constexpr int kLineSize = 4096;
    // Indent levels deeper than this write no more blanks.
    static constexpr int kMaxIndent = 256;

private:
    friend class yTraceToFile;
    yTrace();
    yStream* set_stream(yStream* stream);

    // The prefix "%4ld: " takes up to 22 bytes for any 64-bit thread id.
    static constexpr int kPrefixRoom = 24;
    char line_[kPrefixRoom + kLineSize];
    int32_t prefix_length_ = 0;
    unsigned long options_ = 0xFFFF;
    int32_t indent_ = 0;
    yStream* stream_ = nullptr;
};

// Traces entry ("+method") and exit ("-method") of a scope and indents what is written between.
class yTraceStack {
public:
    yTraceStack(const char* file, long line, const char* method);
    ~yTraceStack();
    yTraceStack(const yTraceStack&) = delete;
    yTraceStack& operator=(const yTraceStack&) = delete;

    // The file name after the last '/' or '\'.
    const char* File() const { return file_; }
    long Line() const { return line_; }

private:
    const char* file_;
    long line_;
    const char* method_;
};

// Sends the calling thread's lines to another stream while it lives. With a null stream, opens
// file_name (a plain name) in the log's folder for appending and owns it; when that fails nothing is
// redirected.
class yTraceToFile {
public:
    yTraceToFile(const char* file_name, yStream* stream);
    ~yTraceToFile();
    yTraceToFile(const yTraceToFile&) = delete;
    yTraceToFile& operator=(const yTraceToFile&) = delete;

private:
    bool owns_stream_ = false;
    bool installed_ = false;
    yStream* stream_ = nullptr;
    yStream* replaced_ = nullptr;
};

// Process-wide allocation counters, changed only with interlocked operations.
class yStackerDebugStats {
public:
    static void Startup();
    static void ResetStatistics();
    static void AllocateStack(unsigned long size);
    static void AllocateHeap(unsigned long size, unsigned long wasted);
    static void ReallocateHeap(unsigned long size);
    static void FreeHeap();
    static uint32_t TotalStackAllocated();
    static uint32_t TotalStackAllocCount();
    static uint32_t TotalHeapAllocated();
    static uint32_t TotalHeapAllocCount();
    static uint32_t TotalHeapReallocated();
    static uint32_t TotalHeapReallocCount();
    static uint32_t TotalHeapFreeCount();
    static uint32_t TotalStackWasted();
};

// Writes one note through the calling thread's writer (nothing when none can be made).
void yTraceNote(const char* format, ...) __attribute__((format(printf, 1, 2)));

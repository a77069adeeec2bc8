// Minimal trace writer: lines go to stderr when CORVANE_TRACE_STDERR is set.
// The full log-file writer replaces this.
#include "yTrace.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace {
thread_local std::unique_ptr<yTrace> t_trace;
}

yTrace::yTrace() { line_[0] = 0; }
yTrace::~yTrace() = default;

void yTrace::Startup() {}
void yTrace::Shutdown() {}

yTrace* yTrace::Default() {
    if (!t_trace) t_trace.reset(new (std::nothrow) yTrace());
    return t_trace.get();
}

void yTrace::TraceV(long, const char* format, va_list args) {
    if (!std::getenv("CORVANE_TRACE_STDERR")) return;
    vsnprintf(line_, sizeof line_, format, args);
    fputs(line_, stderr);
}

void yTrace::Trace(long kind, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    TraceV(kind, format, ap);
    va_end(ap);
}

void yTrace::TraceNote(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    TraceV('note', format, ap);
    va_end(ap);
}

void yTrace::TraceNoteIf(bool condition, const char* format, ...) {
    if (!condition) return;
    va_list ap;
    va_start(ap, format);
    TraceV('note', format, ap);
    va_end(ap);
}

void yTrace::Indent(long delta) { indent_ += static_cast<int32_t>(delta); }
unsigned long yTrace::SetGlobalOptions(unsigned long) { return 1; }
unsigned long yTrace::SetThreadOptions(unsigned long options) {
    unsigned long old = options_;
    options_ = options;
    return old;
}
bool yTrace::IsFirstTime() { return false; }
long yTrace::GetCurrentLog(yBuffer&) { return -1; }
long yTrace::GetCurrentLogAsBase64(yString&) { return -1; }
yStream* yTrace::set_stream(yStream* stream) {
    yStream* old = stream_;
    stream_ = stream;
    return old;
}

void yTraceNote(const char* format, ...) {
    yTrace* t = yTrace::Default();
    if (!t) return;
    va_list ap;
    va_start(ap, format);
    t->TraceV('note', format, ap);
    va_end(ap);
}

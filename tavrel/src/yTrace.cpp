// Trace log writer. One lock: the output lock, a leaf (nothing is taken inside it). It is made once
// and never deleted, so threads still tracing while the log shuts down stay safe.
#include "yTrace.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "yBase64.h"
#include "yBuffer.h"
#include "yCritical.h"
#include "yFileStream.h"
#include "yString.h"
#include "yThread.h"

namespace {

const char kLogName[] = "ostrel_trace_log.txt";
// 262144 bytes. Startup compares with "greater than", so a log of exactly this size is left as it
// is.
constexpr int64_t kCutBackSize = 0x40000;

// Process-wide state. g_state_lock guards the folder, path, and the log stream pointer; lines are
// written under g_output (which also covers the stream while a line is written).
std::mutex g_state_lock;
std::string g_log_folder;  // empty: the temporary folder
std::string g_log_path;
std::atomic<bool> g_first_time{false};
// Tells TraceV where a line goes when there is no stream: to stdout while this is set, otherwise
// to stderr or nowhere.
std::atomic<bool> g_started{false};
std::atomic<unsigned long> g_global_options{1};
yCritical* g_output = nullptr;
std::once_flag g_output_once;
yFileStream* g_log_stream = nullptr;  // changed only under g_output

// The class slot holding each thread's writer; reserved on first use, never given back.
std::atomic<long> g_slot{-1};
std::mutex g_trace_slot_lock;
// TLS_ReserveClassSlot traces a note when the platform has no slot left, which leads back into
// trace_slot on the same thread. Without this flag that call would lock g_trace_slot_lock a second
// time and hang; with it, the note is dropped.
thread_local bool t_reserving = false;

long trace_slot() {
    long slot = g_slot.load(std::memory_order_acquire);
    if (slot >= 0) return slot;
    if (t_reserving) return -1;  // a trace from inside the reservation itself
    std::lock_guard<std::mutex> hold(g_trace_slot_lock);
    slot = g_slot.load(std::memory_order_relaxed);
    if (slot < 0) {
        t_reserving = true;
        slot = yThread::TLS_ReserveClassSlot();
        t_reserving = false;
        // The release store pairs with the acquire load at the top, which lets later calls skip
        // the lock. A failed reservation is not stored, so the next call tries again.
        if (slot >= 0) g_slot.store(slot, std::memory_order_release);
    }
    return slot;
}

yCritical* output_lock() {
    // Made on demand rather than in Startup, because lines may be traced before the log is
    // started.
    std::call_once(g_output_once, [] { g_output = yCritical::Factory(1); });
    return g_output;
}

std::string compose_log_path() {
    // Callers must not hold g_state_lock, as a std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> hold(g_state_lock);
    std::string folder = g_log_folder;
    if (folder.empty()) {
        yString tmp;
        yFileStream::GetTemporaryDirectory(tmp);
        folder = tmp.CString();
    }
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + kLogName;
}

std::string log_folder() {
    std::string path = compose_log_path();
    // sizeof counts the terminating zero, so one is taken off to cut exactly the file name. A
    // slash at the end of the folder stays, so a name can be appended directly.
    return path.substr(0, path.size() - (sizeof kLogName - 1));
}

}  // namespace

// ---- yTrace ----

yTrace::yTrace() {
    // The prefix holds the id of the constructing thread, so a writer must be made on the thread
    // that will use it. Thread 123 gives " 123: ", six characters; a prefix that does not fit is
    // left out.
    int n = std::snprintf(line_, kPrefixRoom, "%4ld: ", yThread::CurrentThreadID());
    prefix_length_ = (n > 0 && n < kPrefixRoom) ? n : 0;
    line_[prefix_length_] = 0;
}

yTrace::~yTrace() = default;

void yTrace::SetLogFolder(const char* folder) {
    std::lock_guard<std::mutex> hold(g_state_lock);
    // Null goes back to the temporary folder. A log that is already open stays where it is; the
    // new folder counts from the next time a path is composed.
    g_log_folder = folder ? folder : "";
}

void yTrace::GetLogPath(yString& out) {
    std::string path = compose_log_path();
    out.SetString(path.c_str(), path.size());
}

void yTrace::Startup() {
    std::string path = compose_log_path();

    // The log's own status, not a link's target: a link at its name is never followed.
    struct stat st;
    bool exists = lstat(path.c_str(), &st) == 0;
    g_first_time = !exists;
    if (exists && S_ISREG(st.st_mode) && st.st_size > kCutBackSize) {
        yFileStream cut(path.c_str(), 2, false);
        cut.FollowLinks(false);
        if (cut.Open() == 0) cut.Close();
    }

    trace_slot();
    yCritical* lock = output_lock();

    auto* stream = new (std::nothrow) yFileStream(path.c_str(), 2, true);
    if (stream) {
        stream->FollowLinks(false);
        // If the log cannot be opened, the stream stays null while g_started is still set below,
        // so lines go to stdout.
        if (stream->Open() != 0) {
            delete stream;
            stream = nullptr;
        }
    }
    yFileStream* old = nullptr;
    {
        yAutoCritical hold(lock);
        old = g_log_stream;
        g_log_stream = stream;
        g_global_options = 1;
        g_started = true;
    }
    {
        std::lock_guard<std::mutex> hold(g_state_lock);
        g_log_path = path;
    }
    // Deleted after the swap and outside the lock: writers use the shared stream only while
    // holding the output lock, so none can still be using the old one.
    delete old;
}

void yTrace::Shutdown() {
    // Must come before the stream is taken away, or this closing line would not reach the log.
    if (yTrace* t = Default()) t->TraceNote("------\n\n");
    yFileStream* old = nullptr;
    {
        yAutoCritical hold(output_lock());
        old = g_log_stream;
        g_log_stream = nullptr;
        g_started = false;
    }
    delete old;
}

yTrace* yTrace::Default() {
    long slot = trace_slot();
    if (slot < 0) return nullptr;
    // Each thread has its own writer, owned by its class slot and deleted when the thread's data
    // is released. Do not keep the pointer beyond that or hand it to another thread. Null is a
    // normal result that callers must test for.
    if (auto* t = static_cast<yTrace*>(yThread::TLS_GetClass(slot))) return t;
    auto* t = new (std::nothrow) yTrace();
    if (!t) return nullptr;
    if (yThread::TLS_SetClass(slot, t) != 0) return nullptr;  // the slot deleted t
    return t;
}

void yTrace::TraceV(long, const char* format, va_list args) {
    if (!format) return;
    // Build the line outside the lock, in this thread's own buffer.
    int indent = indent_ > 0 ? (indent_ < kMaxIndent ? indent_ : kMaxIndent) : 0;
    // The body starts right behind the prefix, so the line can later be sent with or without the
    // prefix just by choosing where to start, with no copying.
    char* body = line_ + prefix_length_;
    std::memset(body, ' ', static_cast<size_t>(indent) * 2);
    char* text = body + indent * 2;
    size_t room = static_cast<size_t>(body + kLineSize - text);  // prefix_length_ < kPrefixRoom: inside line_
    int n = std::vsnprintf(text, room, format, args);
    // On a formatting error only the indentation, and the prefix if enabled, is written.
    if (n < 0) {
        text[0] = 0;
        n = 0;
    } else if (static_cast<size_t>(n) >= room) {
        // Cut to fit; a cut line keeps its line end so the next line starts on its own.
        n = static_cast<int>(room - 1);
        // vsnprintf returns the length it wanted, not what it stored. With a room of 100 and a
        // result of 150, n becomes 99 and text[98] is overwritten with the line end.
        size_t len = std::strlen(format);
        if (len > 0 && format[len - 1] == '\n') text[n - 1] = '\n';
    }
    size_t body_length = static_cast<size_t>(text - body) + static_cast<size_t>(n);

    yAutoCritical hold(output_lock());
    // 0xFFFF in a writer's own options means that the global ones apply. Bit 1 turns the thread
    // prefix on.
    unsigned long options = (options_ == 0xFFFF) ? g_global_options.load() : options_;
    const char* start = (options & 1) ? line_ : body;
    size_t length = body_length + ((options & 1) ? static_cast<size_t>(prefix_length_) : 0);
    // A stream set for this thread replaces the shared log, it does not add to it. g_log_stream
    // has to be read under the lock, since Startup and Shutdown swap it there and then delete the
    // old one.
    yStream* stream = stream_ ? stream_ : g_log_stream;
    if (stream) {
        stream->Write(start, static_cast<unsigned long>(length), nullptr);
        // Flushing after each line lets GetCurrentLog, which reads the file through a second
        // stream, see what has been traced so far.
        stream->Flush();
    } else if (g_started) {
        std::fwrite(start, 1, length, stdout);
        std::fflush(stdout);
    } else if (std::getenv("CORVANE_TRACE_STDERR")) {
        std::fwrite(start, 1, length, stderr);
    }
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
    // Skips only the formatting; the caller has already evaluated the arguments.
    if (!condition) return;
    va_list ap;
    va_start(ap, format);
    TraceV('note', format, ap);
    va_end(ap);
}

// The sum is kept unclamped and TraceV limits just the copy it uses, so matching +1 and -1 calls
// still cancel out when nesting goes deeper than kMaxIndent.
void yTrace::Indent(long delta) { indent_ += static_cast<int32_t>(delta); }

// Returns the former options so that the caller can put them back.
unsigned long yTrace::SetGlobalOptions(unsigned long options) { return g_global_options.exchange(options); }

unsigned long yTrace::SetThreadOptions(unsigned long options) {
    unsigned long old = options_;
    options_ = options;
    return old;
}

bool yTrace::IsFirstTime() { return g_first_time; }

long yTrace::GetCurrentLog(yBuffer& out) {
    std::string path;
    {
        yAutoCritical hold(output_lock());
        if (!g_log_stream) return -1;
        // The name is copied because the stream may be deleted once the lock is released. Reading
        // then happens without the lock, so other threads can go on tracing meanwhile.
        path = g_log_stream->Name();
    }
    // A separate read stream, never following a link.
    yFileStream in(path.c_str(), 5, false);
    in.FollowLinks(false);
    long err = in.Open();
    if (err != 0) return err;
    err = in.ReadAll(&out);
    in.Close();
    return err;
}

long yTrace::GetCurrentLogAsBase64(yString& out) {
    yBuffer log;
    long err = GetCurrentLog(log);
    if (err != 0) return err;
    // -1 thus stands for an empty log as well as for no open log; in both cases out is left
    // untouched.
    if (log.Size() == 0) return -1;
    int size = static_cast<int>(log.Size());
    char* text = out.Preallocate(Base64encode_len(size));
    Base64encode(text, static_cast<const char*>(log.Data()), size);
    return 0;
}

yStream* yTrace::set_stream(yStream* stream) {
    yAutoCritical hold(output_lock());  // a line may be on its way out through the old stream
    yStream* old = stream_;
    stream_ = stream;
    return old;
}

// ---- yTraceStack ----

yTraceStack::yTraceStack(const char* file, long line, const char* method)
    : file_(file ? file : ""), line_(line), method_(method ? method : "") {
    // Keeps the part after the last separator of either kind: "src/a\b.cpp" gives "b.cpp". Only
    // pointers are stored, so both strings must outlive this object.
    for (const char* p = file_; *p; ++p)
        if (*p == '/' || *p == '\\') file_ = p + 1;
    if (yTrace* t = yTrace::Default()) {
        t->Trace('meth', "+%s\n", method_);
        // Indenting after the "+" line, and undoing it before the "-" line, puts the pair at the
        // same depth with everything between them one step deeper. Both ends must run on the same
        // thread, as the depth belongs to its writer.
        t->Indent(1);
    }
}

yTraceStack::~yTraceStack() {
    if (yTrace* t = yTrace::Default()) {
        t->Indent(-1);
        t->Trace('meth', "-%s\n", method_);
    }
}

// ---- yTraceToFile ----

yTraceToFile::yTraceToFile(const char* file_name, yStream* stream) {
    yTrace* t = yTrace::Default();
    if (!t) return;
    if (!stream) {
        // A plain name inside the log's folder: no separators, no "..".
        if (!file_name || !*file_name || std::strchr(file_name, '/') || std::strcmp(file_name, "..") == 0 ||
            std::strcmp(file_name, ".") == 0)
            return;
        std::string path = log_folder() + file_name;
        auto* file = new (std::nothrow) yFileStream(path.c_str(), 2, true);
        if (!file) return;
        file->FollowLinks(false);
        if (file->Open() != 0) {
            delete file;
            return;
        }
        stream = file;
        // Only a file opened here is deleted by the destructor; a stream passed in remains the
        // caller's and must outlive this object.
        owns_stream_ = true;
    }
    stream_ = stream;
    // Remembering the previous stream allows redirections to nest, provided they are destroyed in
    // reverse order on the same thread.
    replaced_ = t->set_stream(stream);
    installed_ = true;
}

yTraceToFile::~yTraceToFile() {
    if (installed_) {
        yTrace* t = yTrace::Default();
        yStream* current = t ? t->set_stream(replaced_) : nullptr;
        // Another stream was installed and not undone first. The note is written after the swap,
        // so it goes to the restored stream.
        if (current != stream_ && t) t->TraceNote("yTraceToFile::~yTraceToFile -- inernal error\n");
    }
    if (owns_stream_) delete stream_;
}

// ---- yStackerDebugStats ----

namespace {
// The counters are 32 bits wide and wrap around. Each is atomic by itself, but reading several
// does not give one consistent moment.
std::atomic<uint32_t> g_stack_bytes, g_stack_count, g_heap_bytes, g_heap_count, g_heap_realloc_bytes,
    g_heap_realloc_count, g_heap_free_count, g_stack_wasted;
}

void yStackerDebugStats::Startup() { ResetStatistics(); }
void yStackerDebugStats::ResetStatistics() {
    for (auto* c : {&g_stack_bytes, &g_stack_count, &g_heap_bytes, &g_heap_count, &g_heap_realloc_bytes,
                    &g_heap_realloc_count, &g_heap_free_count, &g_stack_wasted})
        c->store(0);
}
void yStackerDebugStats::AllocateStack(unsigned long size) {
    g_stack_bytes += static_cast<uint32_t>(size);
    ++g_stack_count;
}
void yStackerDebugStats::AllocateHeap(unsigned long size, unsigned long wasted) {
    g_heap_bytes += static_cast<uint32_t>(size);
    // Waste is reported along with a heap allocation but is added to the stack's wasted total.
    g_stack_wasted += static_cast<uint32_t>(wasted);
    ++g_heap_count;
}
void yStackerDebugStats::ReallocateHeap(unsigned long size) {
    ++g_heap_realloc_count;
    g_heap_realloc_bytes += static_cast<uint32_t>(size);
}
// Counts the call only; the heap byte total is not reduced, so it is a running sum and not the
// memory in use.
void yStackerDebugStats::FreeHeap() { ++g_heap_free_count; }
uint32_t yStackerDebugStats::TotalStackAllocated() { return g_stack_bytes; }
uint32_t yStackerDebugStats::TotalStackAllocCount() { return g_stack_count; }
uint32_t yStackerDebugStats::TotalHeapAllocated() { return g_heap_bytes; }
uint32_t yStackerDebugStats::TotalHeapAllocCount() { return g_heap_count; }
uint32_t yStackerDebugStats::TotalHeapReallocated() { return g_heap_realloc_bytes; }
uint32_t yStackerDebugStats::TotalHeapReallocCount() { return g_heap_realloc_count; }
uint32_t yStackerDebugStats::TotalHeapFreeCount() { return g_heap_free_count; }
uint32_t yStackerDebugStats::TotalStackWasted() { return g_stack_wasted; }

// ---- convenience ----

void yTraceNote(const char* format, ...) {
    yTrace* t = yTrace::Default();
    if (!t) return;
    va_list ap;
    va_start(ap, format);
    t->TraceV('note', format, ap);
    va_end(ap);
}

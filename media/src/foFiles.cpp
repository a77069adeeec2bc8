/*
 * Finds movie-file plug-ins through one shared jigManager and uses them to open, create or
 * describe movies. LoadAddons() must store the manager first; until then lookups fail and
 * CreateFormatIterator() gives null. The walks ask plug-ins in the manager's order and stop at the
 * first that accepts, so that order decides between two that could both do the job. Interfaces and
 * movies are reference counted, and a caller releases what it receives.
 */
#include "foFiles.h"

#include <atomic>

#include "foMovie.h"
#include "jigManager.h"

namespace {

std::atomic<jigManager*> g_manager{nullptr};

// Calls visit(interface) for each movie-file plug-in in order until it returns true; the visitor
// keeps a reference it wants (AddRef) — the walk releases its own.
template <class Visit>
bool for_each_format(Visit visit) {
    jigManager* manager = g_manager.load(std::memory_order_acquire);
    if (!manager) return false;
    jigIterator it(*manager, foXIMovieFile::XID());
    for (it.Init(); !it.Done(); it.Next()) {
        void* raw = nullptr;
        if (it.GetInterface(&raw) != 0 || !raw) continue;
        // The void* goes back through xIUnknown, the type foMovie also hands out; a direct cast to
        // foXIMovieFile could give a wrong address under multiple inheritance.
        auto* format = static_cast<foXIMovieFile*>(static_cast<xIUnknown*>(raw));
        bool stop = visit(format);
        format->Release();
        if (stop) return true;
    }
    return false;
}

bool same_name(const char* a, const char* b) { return xCUnknown::CompareInterfaceName(a, b); }

}  // namespace

// The release store pairs with the acquire loads, so a thread that sees the pointer also sees the
// set-up done before this call.
void foFiles::LoadAddons(jigManager* manager) { g_manager.store(manager, std::memory_order_release); }

long foFiles::LoadFile(const char* path, foMovie** out) {
    if (!path || !out) return -22;
    *out = nullptr;
    long result = -1;
    for_each_format([&](foXIMovieFile* format) {
        foMovie* movie = nullptr;
        long answer = format->OpenMovie(path, &movie);
        // -1 passes the file on to the next plug-in, while another error ends the search and is
        // returned. With answers -1 and then 5, the result is 5 and a third plug-in is not asked.
        if (answer == -1) return false;
        result = answer;
        if (answer == 0) *out = movie;
        else if (movie) movie->Release();
        return true;
    });
    return result;
}

long foFiles::GetMovieFileInterface(const char* format_name, foXIMovieFile** out) {
    if (!format_name || !out) return -22;
    *out = nullptr;
    bool found = for_each_format([&](foXIMovieFile* format) {
        if (!same_name(format->FormatName(), format_name)) return false;
        // The walk drops its own reference after the visit, so the caller needs this one and must
        // release it, as IsOutputSupported() does.
        format->AddRef();
        *out = format;
        return true;
    });
    return found ? 0 : -1;
}

bool foFiles::IsOutputSupported(const char* format_name, const yRecord& settings) {
    foXIMovieFile* format = nullptr;
    if (GetMovieFileInterface(format_name, &format) != 0) return false;
    bool answer = format->CanWriteSettings(settings);
    format->Release();
    return answer;
}

long foFiles::CreateMovie(foMovie** out, uint32_t format_id) {
    if (!out) return -22;
    *out = nullptr;
    bool made = for_each_format([&](foXIMovieFile* format) {
        if (format->FormatID() != format_id) return false;
        foMovie* movie = nullptr;
        // A plug-in that fails here does not end the search; a later one with the same id may
        // still make the movie.
        if (format->CreateWriteMovie(&movie) != 0 || !movie) {
            if (movie) movie->Release();
            return false;
        }
        *out = movie;
        return true;
    });
    return made ? 0 : -1;
}

long foFiles::CreateMovieWithName(foMovie** out, const char* format_name) {
    if (!format_name) return -1;
    if (out) *out = nullptr;
    uint32_t id = 0;
    // The name is turned into an id first, so the movie comes from the first plug-in with that id
    // that can make one, not necessarily the one whose name matched.
    long result = GetFormatID(format_name, &id);
    if (result != 0) return result;
    return CreateMovie(out, id);
}

long foFiles::GetFormatID(const char* format_name, uint32_t* id) {
    if (id) *id = 0;
    if (!format_name) return -1;
    uint32_t found = 0;
    for_each_format([&](foXIMovieFile* format) {
        if (!same_name(format->FormatName(), format_name)) return false;
        found = format->FormatID();
        // Id 0 stands for "not found", so a plug-in with the right name but id 0 is passed over.
        return found != 0;
    });
    if (id) *id = found;
    return found != 0 ? 0 : -1;
}

long foFiles::QueryInterface(const char* interface_name, void** out) {
    if (out) *out = nullptr;
    jigManager* manager = g_manager.load(std::memory_order_acquire);
    if (!manager || !interface_name) return -1;
    jigIterator it(*manager, interface_name);
    it.Init();
    // Just the first plug-in with this interface is asked; if it fails, its error is the answer.
    if (it.Done()) return -1;
    return it.GetInterface(out);
}

foFormatsIterator* foFiles::CreateFormatIterator() {
    jigManager* manager = g_manager.load(std::memory_order_acquire);
    if (!manager) return nullptr;
    // Made with new; the caller ends it with Delete() and must not touch it afterwards.
    return new foFormatsIterator(*manager);
}

foFormatsIterator::foFormatsIterator(jigManager& manager)
    : iterator_(new jigIterator(manager, foXIMovieFile::XID())) {}

foFormatsIterator::~foFormatsIterator() { delete iterator_; }

void foFormatsIterator::Init() { iterator_->Init(); }

bool foFormatsIterator::Done() const { return iterator_->Done(); }

void foFormatsIterator::Next() { iterator_->Next(); }

void foFormatsIterator::Current(fo_format& out) {
    void* raw = nullptr;
    // On failure out keeps its former values, so a caller that reuses one fo_format would see the
    // previous entry.
    if (iterator_->GetInterface(&raw) != 0 || !raw) return;
    auto* format = static_cast<foXIMovieFile*>(static_cast<xIUnknown*>(raw));
    out.id = format->FormatID();
    out.name = format->FormatName();
    format->Release();
}

void foFormatsIterator::Delete() { delete this; }

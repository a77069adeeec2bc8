// Names, paths, limits and the method tables of the bus objects; the view-object registry.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "uHieroBus.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowManager.h"

namespace {
using Method = uHiero_BusUtils::Method;

// In D-Bus signature letters s is a string, i a 32-bit integer and o an object path, so Set takes
// two strings and gives one back. Only the Set rows carry true.
const Method kApplicationMethods[] = {
    {"Get", "s", "s", false},          {"Set", "ss", "s", true},           {"FindWindow", "s", "o", false},
    {"DocumentByIndex", "i", "o", false}, {"WindowCount", "", "i", false}, {"WindowByIndex", "i", "o", false},
};
const Method kWindowMethods[] = {
    {"Get", "s", "s", false}, {"Set", "ss", "s", true}, {"FindView", "s", "o", false},
};
const Method kViewMethods[] = {
    {"Get", "s", "s", false},         {"Set", "ss", "s", true},          {"Parent", "", "o", false},
    {"ChildByName", "s", "o", false}, {"ChildByIndex", "i", "o", false},
};
const Method kDocumentMethods[] = {{"Get", "s", "s", false}};

// A decimal number above 0 without leading zeros, ending at '\0' or '/'; advances p.
bool read_number(const char*& p, uint64_t& out) {
    if (*p < '1' || *p > '9') return false;
    out = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Tested before multiplying: up to this bound, ten times the value plus 9 still fits in 64
        // bits, so out cannot wrap.
        if (out > (UINT64_MAX - 9) / 10) return false;
        out = out * 10 + uint64_t(*p - '0');
    }
    return *p == '\0' || *p == '/';
}

// Gives the text behind the prefix and its slash, or null. Asking for the slash keeps a longer
// name that merely begins like the prefix from matching.
const char* after(const char* path, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return std::strncmp(path, prefix, n) == 0 && path[n] == '/' ? path + n + 1 : nullptr;
}

// The registry of view objects (leaf lock).
struct ViewEntry {
    uView* view;
    long window_id;
};
std::mutex g_views_lock;
std::unordered_map<uint64_t, ViewEntry> g_views;
uint64_t g_view_counter = 0;
}  // namespace

const uHiero_BusUtils::Method* uHiero_BusUtils::Methods(Kind kind, size_t& count) {
    switch (kind) {
    case Kind::kApplication: count = std::size(kApplicationMethods); return kApplicationMethods;
    case Kind::kWindow: count = std::size(kWindowMethods); return kWindowMethods;
    case Kind::kView: count = std::size(kViewMethods); return kViewMethods;
    case Kind::kDocument: count = std::size(kDocumentMethods); return kDocumentMethods;
    default: count = 0; return nullptr;
    }
}

const uHiero_BusUtils::Method* uHiero_BusUtils::FindMethod(Kind kind, const char* name) {
    size_t count = 0;
    const Method* table = Methods(kind, count);
    for (size_t i = 0; name && i < count; ++i)
        if (std::strcmp(table[i].name, name) == 0) return &table[i];
    return nullptr;
}

uHiero_BusUtils::Kind uHiero_BusUtils::KindOfInterface(const char* interface) {
    if (!interface) return Kind::kNone;
    if (std::strcmp(interface, kApplicationInterface) == 0) return Kind::kApplication;
    if (std::strcmp(interface, kWindowInterface) == 0) return Kind::kWindow;
    if (std::strcmp(interface, kViewInterface) == 0) return Kind::kView;
    if (std::strcmp(interface, kDocumentInterface) == 0) return Kind::kDocument;
    return Kind::kNone;
}

std::string uHiero_BusUtils::WindowPath(long window_id) {
    return std::string(kWindowPrefix) + "/" + std::to_string(window_id);
}
std::string uHiero_BusUtils::ViewPath(long window_id, uint64_t number) {
    return WindowPath(window_id) + "/view/" + std::to_string(number);
}
std::string uHiero_BusUtils::DocumentPath(long document_id) {
    return std::string(kDocumentPrefix) + "/" + std::to_string(document_id);
}

// Reads back what the path builders above make. The window prefix with /3/view/12 gives kView,
// window_id 3 and number 12; a document's id goes into number and window_id stays 0. On kNone
// window_id may already be set, as when an unknown tail follows a good window id, so go by the
// kind first.
uHiero_BusUtils::Kind uHiero_BusUtils::ParsePath(const char* path, long& window_id, uint64_t& number) {
    window_id = 0;
    number = 0;
    if (!path) return Kind::kNone;
    if (std::strcmp(path, kRootPath) == 0) return Kind::kApplication;
    uint64_t n = 0;
    if (const char* p = after(path, kDocumentPrefix)) {
        if (!read_number(p, n) || *p || n > 0x7fffffff) return Kind::kNone;
        number = n;
        return Kind::kDocument;
    }
    const char* p = after(path, kWindowPrefix);
    if (!p || !read_number(p, n) || n > 0x7fffffff) return Kind::kNone;
    window_id = long(n);
    if (!*p) return Kind::kWindow;
    if (std::strncmp(p, "/view/", 6) != 0) return Kind::kNone;
    p += 6;
    if (!read_number(p, n) || *p) return Kind::kNone;
    number = n;
    return Kind::kView;
}

bool uHiero_BusUtils::IsUTF8(const char* text, size_t length) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        const unsigned char c = s[i];
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            // A zero byte is valid UTF-8 but refused here, so accepted text has no early end when
            // read as a C string.
            if (c == 0) return false;
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // n counts the bytes after the lead, so i + n is the last one needed. C3 A9 with length 2
        // passes; with length 1 it is refused before s[1] is read.
        if (i + n >= length) return false;   // cut short
        for (size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 leaves 3, then A9 gives 3 * 64 + 0x29 =
            // 0xE9.
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are refused.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

bool uHiero_BusUtils::IsValidBusName(const char* name) {
    if (!name || !*name || std::strlen(name) > 255 || name[0] == '.') return false;
    int elements = 0;
    bool element_start = true;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        if (c == '.') {
            if (element_start) return false;   // empty element
            element_start = true;
            continue;
        }
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) return false;
        if (element_start) {
            if (digit) return false;
            ++elements;
            element_start = false;
        }
    }
    return !element_start && elements >= 2;
}

// ---- view objects ----

uint64_t uHiero_BusView::Publish(uView& view, long window_id) {
    uHiero_OSConduit* conduit = view.Hiero_OSConduit();
    if (!conduit) return 0;
    std::lock_guard<std::mutex> hold(g_views_lock);
    if (conduit->BusNumber() == 0) conduit->SetBusNumber(++g_view_counter);
    g_views[conduit->BusNumber()] = ViewEntry{&view, window_id};
    return conduit->BusNumber();
}

// The window must match as well, so a path naming the right view under another window finds
// nothing. The pointer is borrowed: the registry owns no view.
uView* uHiero_BusView::Find(uint64_t number, long window_id) {
    std::lock_guard<std::mutex> hold(g_views_lock);
    auto it = g_views.find(number);
    return it != g_views.end() && it->second.window_id == window_id ? it->second.view : nullptr;
}

void uHiero_BusView::Drop(uint64_t number) {
    std::lock_guard<std::mutex> hold(g_views_lock);
    g_views.erase(number);
}

void uHiero_BusView::Paths(std::deque<std::string>& out) {
    std::lock_guard<std::mutex> hold(g_views_lock);
    for (const auto& [number, entry] : g_views) out.push_back(uHiero_BusUtils::ViewPath(entry.window_id, number));
}

size_t uHiero_BusView::Count() {
    std::lock_guard<std::mutex> hold(g_views_lock);
    return g_views.size();
}

uWindow* uHiero_BusWindow::Find(uWindowManager& manager, long window_id) {
    return window_id > 0 ? manager.WindowByID(window_id) : nullptr;
}

// ---- conduit ----

namespace {
// Innermost scope on this thread, null outside any. Being thread-local it needs no lock, and code
// running on another thread does not see it.
thread_local uHiero_Command::Scope* g_automation_scope = nullptr;
}

bool uHiero_Command::FromAutomation() { return g_automation_scope != nullptr; }
// The first reason stands: later refusals and failures are ignored, as is a null or empty reason.
void uHiero_Command::Refuse(const char* why) {
    if (g_automation_scope && g_automation_scope->refusal_.IsEmpty() && why && *why)
        g_automation_scope->refusal_ = why;
}
// Unlike Refuse, empty words still record a failure, under a stock sentence; null is ignored.
// failed_ is set only when this call's words are the ones kept.
void uHiero_Command::Fail(const char* words) {
    if (!g_automation_scope || !g_automation_scope->refusal_.IsEmpty() || !words) return;
    g_automation_scope->refusal_ = *words ? words : "The command failed.";
    g_automation_scope->failed_ = true;
}
namespace {
// The outcomes of deferred commands, by ticket: none yet (nullopt) while the command runs on.
std::mutex g_deferred_lock;
uint64_t g_next_ticket = 0;
std::map<uint64_t, std::optional<std::pair<bool, std::string>>> g_deferred;
int g_answer_fd = -1;
}  // namespace

// Made on first use and shared afterwards. If eventfd fails the value stays negative and the next
// call tries again. Non-blocking mode keeps the write in Answer from stalling while the lock is
// held.
int uHiero_Command::AnswerFd() {
    std::lock_guard<std::mutex> hold(g_deferred_lock);
    if (g_answer_fd < 0) g_answer_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return g_answer_fd;
}

// One scope gets one ticket, however often it asks. The empty entry must exist before the ticket
// is returned, since Answer ignores tickets it does not find. Outside a scope the result is 0.
uint64_t uHiero_Command::Defer() {
    if (!g_automation_scope) return 0;
    if (g_automation_scope->deferred_) return g_automation_scope->deferred_;
    std::lock_guard<std::mutex> hold(g_deferred_lock);
    const uint64_t ticket = ++g_next_ticket;
    g_deferred.emplace(ticket, std::nullopt);
    g_automation_scope->deferred_ = ticket;
    return ticket;
}
void uHiero_Command::Answer(uint64_t ticket, bool failed, const char* words) {
    std::lock_guard<std::mutex> hold(g_deferred_lock);
    auto it = g_deferred.find(ticket);
    // Unknown, forgotten or already answered tickets are left alone, so the first answer wins.
    if (it == g_deferred.end() || it->second) return;
    std::string text = words ? words : "";
    if (failed && text.empty()) text = "The command failed.";
    it->second = std::make_pair(failed, std::move(text));
    if (g_answer_fd >= 0) {
        const uint64_t one = 1;
        if (::write(g_answer_fd, &one, sizeof one) < 0) {
            // Already counting: the server is woken by what is there.
        }
    }
}
// False covers both an unknown ticket and a command still running. Success removes the entry, so
// an answer can be taken once.
bool uHiero_Command::TakeAnswer(uint64_t ticket, bool& failed, std::string& words) {
    std::lock_guard<std::mutex> hold(g_deferred_lock);
    auto it = g_deferred.find(ticket);
    if (it == g_deferred.end() || !it->second) return false;
    failed = it->second->first;
    words = std::move(it->second->second);
    g_deferred.erase(it);
    return true;
}
void uHiero_Command::Forget(uint64_t ticket) {
    std::lock_guard<std::mutex> hold(g_deferred_lock);
    g_deferred.erase(ticket);
}
// Scopes nest: each remembers the one it replaces and restores it, so they must end in reverse
// order on the thread that opened them.
uHiero_Command::Scope::Scope() : outer_(g_automation_scope) { g_automation_scope = this; }
uHiero_Command::Scope::~Scope() { g_automation_scope = outer_; }

uHiero_OSConduit::~uHiero_OSConduit() {
    if (bus_number_) uHiero_BusView::Drop(bus_number_);
    delete server_;
}

void uHiero_OSConduit::SetServer(uHiero_BusServer* server) {
    // The conduit owns its server and deletes the one it replaces; without this test, setting the
    // same server again would leave a dangling pointer.
    if (server_ == server) return;
    delete server_;
    server_ = server;
}

/*
 * Reads a file of scripted answers and hands them out, one per request, to code that asks with a
 * kind and a message key. Load parses and checks the whole file into a local list and moves it
 * into entries_ only when every answer passes, so a bad file leaves no answers rather than some.
 * Next and Remaining share entries_ with Load under lock_, and an entry that has been given out
 * stays used until another Load replaces the list. Sizes, counts and lengths are limited as the
 * content is read.
 */
#include "uAnswerFile.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "uReadFile.h"
#include "yBuffer.h"
#include "yRecord.h"
#include "yStringID.h"
#include "yTrace.h"
#include "yXML.h"

namespace {

// Returns the failure code itself, so a check in Load can log and leave in one statement. The
// index counts from zero.
long refuse(const char* path, size_t index, const char* why) {
    yTraceNote("uAnswerFile::Load -- %s, answer %zu: %s; no answers loaded\n", path, index, why);
    return -1;
}

// The attribute as text; false when it is longer than max.
bool text_of(const yRecord& r, const char* name, size_t max, std::string& out) {
    const char* v = r.AsCString(name, nullptr);
    out = v ? v : "";
    return out.size() <= max;
}

// Empty text succeeds and leaves out untouched, so an answer without a button keeps its default.
bool parse_button(const std::string& text, long& out) {
    if (text.empty()) return true;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // A non-null character at end means trailing text: "12x" stops at the x and is refused.
    if (errno || *end || v < -0x7fffffffL || v > 0x7fffffffL) return false;
    out = v;
    return true;
}

bool parse_colour(const std::string& text, nws::Colour& out) {
    if (text.empty()) return true;
    // Only lengths 7 and 9 pass, so the digits after # form whole pairs and text[i + 1] stays
    // inside the string.
    if (text[0] != '#' || (text.size() != 7 && text.size() != 9)) return false;
    // Alpha starts opaque: "#FF8000" gives 255, 128, 0, 255, while "#FF800040" replaces the last
    // byte with 64.
    uint8_t bytes[4] = {0, 0, 0, 255};
    for (size_t i = 1, b = 0; i < text.size(); i += 2, ++b) {
        char pair[3] = {text[i], text[i + 1], 0};
        // Both digits are checked first because strtoul would also accept a sign or a space, as in
        // "+5".
        if (!std::isxdigit((unsigned char)pair[0]) || !std::isxdigit((unsigned char)pair[1])) return false;
        bytes[b] = uint8_t(std::strtoul(pair, nullptr, 16));
    }
    out = {bytes[0], bytes[1], bytes[2], bytes[3]};
    return true;
}

}  // namespace

// Null means the option was not given; an empty string means it was given without a file, which
// Load then refuses. When the option is repeated, the last one wins.
const char* uAnswerFile::PathFromArgs(int argc, const char* const* argv) {
    const char* found = nullptr;
    for (int i = 1; i < argc && argv; ++i) {
        if (!argv[i]) continue;
        if (std::strncmp(argv[i], "--answers=", 10) == 0) found = argv[i] + 10;
        else if (std::strcmp(argv[i], "--answers") == 0) found = i + 1 < argc && argv[i + 1] ? argv[++i] : "";
    }
    return found;
}

long uAnswerFile::Load(const char* path) {
    {
        // Earlier answers go before anything can fail. The lock is dropped again so that Next does
        // not wait for file reading.
        std::lock_guard<std::mutex> hold(lock_);
        entries_.clear();
    }
    if (!path || !*path) {
        yTraceNote("uAnswerFile::Load -- no file named\n");
        return -1;
    }
    yBuffer bytes;
    long err = urvo_read_file(path, kMaxFileSize, bytes);
    if (err != 0) {
        yTraceNote("uAnswerFile::Load -- %s cannot be read%s\n", path, err == -2 ? " (too large)" : "");
        return -1;
    }
    const uint32_t text_ids[] = {uint32_t(yStringID::ID("kind")), uint32_t(yStringID::ID("key")),
                                 uint32_t(yStringID::ID("button")), uint32_t(yStringID::ID("text")),
                                 uint32_t(yStringID::ID("colour")), uint32_t(yStringID::ID("font")),
                                 uint32_t(yStringID::ID("path"))};
    const yXMLTextKeys keys{text_ids, sizeof text_ids / sizeof text_ids[0]};
    yRecord root;
    if (yXML::ParseBuffer(yXML::kAttributes, &root, static_cast<const char*>(bytes.Data()), long(bytes.Size()),
                          &keys) != 0 ||
        std::strcmp(root.XMLTag(""), "answers") != 0) {
        yTraceNote("uAnswerFile::Load -- %s is no answers file\n", path);
        return -1;
    }
    // Tested before the reserve, so the file cannot make it larger than kMaxAnswers.
    if (root.ChildCount() > kMaxAnswers) return refuse(path, kMaxAnswers, "too many answers");
    std::vector<Entry> entries;
    entries.reserve(root.ChildCount());
    yRecordIterator it(root);
    unsigned long i = 0;
    for (it.Init(); it(); it.Next(), ++i) {
        const yRecord& a = *it();
        Entry e;
        std::string button, colour;
        if (std::strcmp(a.XMLTag(""), "answer") != 0) return refuse(path, i, "not an answer element");
        if (!text_of(a, "kind", kMaxName, e.kind) || e.kind.empty()) return refuse(path, i, "no kind");
        if (!text_of(a, "key", kMaxName, e.key)) return refuse(path, i, "key too long");
        if (!text_of(a, "button", 16, button) || !parse_button(button, e.answer.button))
            return refuse(path, i, "button is not a number");
        if (!text_of(a, "text", kMaxText, e.answer.text)) return refuse(path, i, "text too long");
        if (!text_of(a, "colour", 9, colour) || !parse_colour(colour, e.answer.colour))
            return refuse(path, i, "colour is not #RRGGBB or #RRGGBBAA");
        if (!text_of(a, "font", kMaxName, e.answer.font)) return refuse(path, i, "font too long");
        if (a.ChildCount() > nws::kMaxDropFiles) return refuse(path, i, "too many files");
        yRecordIterator files(a);
        for (files.Init(); files(); files.Next()) {
            const yRecord& file = *files();
            std::string p;
            if (std::strcmp(file.XMLTag(""), "file") != 0 || !text_of(file, "path", kMaxPath, p) || p.empty())
                return refuse(path, i, "a file without a path, or with one too long");
            e.answer.files.push_back(std::move(p));
        }
        entries.push_back(std::move(e));
    }
    std::lock_guard<std::mutex> hold(lock_);
    entries_ = std::move(entries);
    return 0;
}

std::optional<nws::Answer> uAnswerFile::Next(const char* kind, const char* message_key) {
    std::lock_guard<std::mutex> hold(lock_);
    for (Entry& e : entries_) {
        if (e.used || e.kind != (kind ? kind : "")) continue;
        // An empty key matches any message of its kind. Entries are tried in file order, so a
        // general entry placed before a keyed one is used up first.
        if (!e.key.empty() && e.key != (message_key ? message_key : "")) continue;
        e.used = true;
        return e.answer;
    }
    return std::nullopt;
}

size_t uAnswerFile::Remaining() const {
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    for (const Entry& e : entries_) n += e.used ? 0 : 1;
    return n;
}

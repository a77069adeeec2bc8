// Path lookup over record trees: "/a/b[@name='value']".
#include <cstring>

#include "yRecord.h"
#include "yXML.h"

namespace {

// Each buffer has one byte beyond kMaxStep for the terminator that read_step writes once the part
// is complete.
struct Step {
    char name[yXPath::kMaxStep + 1];
    char predicate[yXPath::kMaxStep + 1];
    unsigned long name_length = 0;
    unsigned long predicate_length = 0;
};

// Reads one step after its '/'; false when a part is too long.
bool read_step(const char*& p, Step& step) {
    bool in_predicate = false;
    // A '/' ends the step even inside a predicate, so "[@a='x/y']" is cut after x and then refused
    // by split_predicate. p is left on that '/' or at the end, which is what the loop in Exact
    // tests.
    for (; *p && *p != '/'; ++p) {
        char c = *p;
        if (!in_predicate && c == '[') {
            in_predicate = true;
            continue;
        }
        if (in_predicate && c == ']') continue;  // brackets are dropped, what follows still counts
        char* out = in_predicate ? step.predicate : step.name;
        unsigned long& length = in_predicate ? step.predicate_length : step.name_length;
        if (length >= yXPath::kMaxStep) return false;
        out[length++] = c;
    }
    step.name[step.name_length] = 0;
    step.predicate[step.predicate_length] = 0;
    return true;
}

// "@name='value'": splits the predicate in place; false for any other shape.
bool split_predicate(char* predicate, const char*& name, const char*& value) {
    // For "@id='7'" the '=' and the closing quote become terminators, leaving name "id" and value
    // "7". The split is at the first '=', so the value may hold more of them. An empty value is
    // refused, since its two quotes are shorter than 3.
    if (predicate[0] != '@') return false;
    char* equals = std::strchr(predicate, '=');
    if (!equals || equals == predicate + 1) return false;
    char* open = equals + 1;
    size_t rest = std::strlen(open);
    if (rest < 3 || open[0] != '\'' || open[rest - 1] != '\'') return false;
    *equals = 0;
    open[rest - 1] = 0;
    name = predicate + 1;
    value = open + 1;
    return true;
}

// Compares as text, so a numeric variable matches by its printed form. A record lacking the
// variable never matches.
bool has_value(const yRecord& record, const char* name, const char* value) {
    uint32_t id = yXML::IDForName(name, true);
    if (id == 0 || !record.ExistsID(id)) return false;
    char buffer[64];
    const char* text = record.AsCString(id, nullptr, &buffer);
    return text && std::strcmp(text, value) == 0;
}

}  // namespace

// Walks down one step at a time and gives null as soon as a step fails. A null or empty path gives
// root itself.
const yRecord* yXPath::Exact(const yRecord* root, const char* path) {
    if (!root) return nullptr;
    const yRecord* current = root;
    const char* p = path ? path : "";
    bool first = true;
    while (*p == '/') {
        ++p;
        Step step;
        if (!read_step(p, step)) return nullptr;
        const char* attribute = nullptr;
        const char* value = nullptr;
        if (step.predicate_length && !split_predicate(step.predicate, attribute, value)) return nullptr;
        bool any = std::strcmp(step.name, "*") == 0;
        if (first) {
            first = false;
            // The first step may name the root: from root "a", "/a/b" uses up "/a" here and looks
            // for b among its children. With another root tag, "/a" is sought among the children
            // instead.
            if (any || std::strcmp(step.name, current->XMLTag("xx")) == 0) continue;
        }
        const yRecord* found = nullptr;
        yRecordIterator it(*current);
        // The first match is final, with no going back: if only the second of two b children holds
        // c, "/b/c" finds nothing.
        for (it.Init(); it() && !found; it.Next()) {
            const yRecord* child = it();
            const char* tag = child->XMLTag(nullptr);
            if (!any && (!tag || std::strcmp(step.name, tag) != 0)) continue;
            if (attribute && !has_value(*child, attribute, value)) continue;
            found = child;
        }
        if (!found) return nullptr;
        current = found;
    }
    return current;
}

yRecord* yXPath::Exact(yRecord* root, const char* path) {
    return const_cast<yRecord*>(Exact(static_cast<const yRecord*>(root), path));
}

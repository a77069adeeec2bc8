/*
 * Turns a command line, given as one string or as argv, into a record whose text fields have the
 * ids 1, 2, 3 and so on, and looks arguments up in it. Both Parse forms empty the record and then
 * feed pieces to add_arg, which drops blank ones and numbers the rest. The lookups walk those ids
 * from 1 to the count, so they need a record without gaps in its numbering.
 */
#include "yCmdLine.h"

#include <cstring>

#include "yRecord.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The splitting rule shared by Parse and split_line: add(text, length) for every piece that is not
// only white space.
template <typename Add>
void split(const char* line, Add add) {
    // For -n "a b" c the pieces are -n, a b and c. Between apostrophes white space still splits,
    // because just in_double is tested below.
    if (!line) return;
    bool in_double = false;
    bool in_single = false;
    const char* start = line;
    const char* p = line;
    auto emit = [&](const char* end) {
        long length = static_cast<long>(end - start);
        bool only_blank = true;
        // Two delimiters in a row, or an empty or blank quoted string, give no piece.
        for (long i = 0; i < length && only_blank; ++i) only_blank = is_blank(start[i]);
        if (length > 0 && !only_blank) add(start, length);
    };
    for (; *p; ++p) {
        char c = *p;
        if ((c == ' ' || c == '\t' || c == '\n') && !in_double) {
            // A carriage return is no delimiter: it stays in its piece.
            emit(p);
            start = p + 1;
        } else if (c == '"' || (c == '\'' && !in_double)) {  // an apostrophe inside "..." is text
            bool& flag = (c == '"') ? in_double : in_single;
            if (flag) {
                flag = false;
                emit(p);
            } else {
                flag = true;  // what was gathered before the opening quote is dropped
            }
            start = p + 1;
        }
    }
    // The end of the line closes the last piece, even inside an unclosed quote.
    emit(p);
}

}  // namespace

long yCmdLine::Parse(yRecord& args, const char* line, bool skip_first) {
    make_empty(args);
    // add_arg clears this flag when it drops the first piece that is not blank, so leading blank
    // entries do not use up the skip.
    bool skip = skip_first;
    split(line, [&](const char* text, long length) { add_arg(args, text, length, &skip); });
    return 0;
}

long yCmdLine::Parse(yRecord& args, long argc, const char** argv, bool skip_first) {
    make_empty(args);
    bool skip = skip_first;
    for (long i = 0; argv && i < argc; ++i) add_arg(args, argv[i], &skip);
    return 0;
}

void yCmdLine::split_line(const char* line, std::vector<std::string>& pieces) {
    split(line, [&](const char* text, long length) { pieces.emplace_back(text, static_cast<size_t>(length)); });
}

bool yCmdLine::is_only_whitespace(const char* text, long length) {
    if (length < 1 || !text) return true;
    // A null character ends the check early, so text is not read past its terminator even when
    // length is larger.
    for (long i = 0; i < length && text[i]; ++i)
        if (!is_blank(text[i])) return false;
    return true;
}

void yCmdLine::make_empty(yRecord& args) {
    while (args.VariableCount() > 0) args.RemoveID(args.VariableID(0));
}

void yCmdLine::add_arg(yRecord& args, const char* text, bool* skip) {
    if (!text) return;
    add_arg(args, text, static_cast<long>(std::strlen(text)), skip);
}

void yCmdLine::add_arg(yRecord& args, const char* text, long length, bool* skip) {
    if (is_only_whitespace(text, length)) return;
    if (skip && *skip) {
        *skip = false;
        return;
    }
    // Numbering from the current count keeps the ids dense, provided the record started out empty.
    uint32_t id = static_cast<uint32_t>(args.VariableCount() + 1);
    args.SetText(id, text, static_cast<unsigned long>(length), 2);
}

const char* yCmdLine::get_arg1(const yRecord& args, long id) {
    if (id < 1 || !args.ExistsID(static_cast<uint32_t>(id))) return nullptr;
    return args.AsCString(static_cast<uint32_t>(id), nullptr, nullptr);
}

// Returns the id after the matching name, which is where its value sits: with -port 80 the name
// has id 1 and the result is 2. If the name comes last, that id does not exist, and callers must
// check for it.
long yCmdLine::find_arg(const yRecord& args, const char* name) {
    if (!name) return -1;
    long count = static_cast<long>(args.VariableCount());
    for (long id = 1; id <= count; ++id) {
        const char* text = get_arg1(args, id);
        if (text && std::strcmp(text, name) == 0) return id + 1;
    }
    return -1;
}

const char* yCmdLine::Arg_IdxAsCString(const yRecord& args, long index, const char* default_value) {
    // Indexes count from 0 and ids from 1; an index of -1 gives id 0, which get_arg1 rejects, so
    // the default is returned.
    const char* text = get_arg1(args, index + 1);
    return text ? text : default_value;
}

const char* yCmdLine::Arg_AsCString(const yRecord& args, const char* name, const char* default_value) {
    const char* text = get_arg1(args, find_arg(args, name));
    return text ? text : default_value;
}

long yCmdLine::Arg_AsInt32(const yRecord& args, const char* name, long default_value) {
    long id = find_arg(args, name);
    if (id < 1 || !args.ExistsID(static_cast<uint32_t>(id))) return default_value;
    return args.AsInt32(static_cast<uint32_t>(id), static_cast<int32_t>(default_value));
}

bool yCmdLine::SwitchExists(const yRecord& args, char letter, bool) {
    long count = static_cast<long>(args.VariableCount());
    for (long id = 1; id <= count; ++id) {
        const char* text = get_arg1(args, id);
        // Letters may be grouped, so -abc matches b. Letter 0 is excluded because strchr would
        // find the terminator in every string.
        if (letter == 0 || !text || text[0] != '-' || !std::strchr(text + 1, letter)) continue;
        const char* next = get_arg1(args, id + 1);
        // A letter followed by a value is an option, not a switch: -v file gives false, while -v
        // -x or a final -v gives true.
        if (!next || next[0] == '-') return true;
    }
    return false;
}

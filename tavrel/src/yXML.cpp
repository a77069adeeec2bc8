// Reading (expat) and writing of record trees, and the small tree helpers of yXML.
#include "yXML.h"

#include <expat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "yBuffer.h"
#include "yFileStream.h"
#include "yMemoryStream.h"
#include "yRecord.h"
#include "yRecordWalk.h"
#include "ySaveStream.h"
#include "yStringID.h"
#include "yTrace.h"

namespace {

// Turns XML text into trees of yRecord and writes such trees back as XML. On reading, expat calls
// on_start, on_text and on_end while feed hands it pieces; they share one Reader, whose stack
// holds the open elements and whose status stops the work once it is non-zero. On writing,
// write_record walks the tree and sends its output through a Writer, which escapes texts and
// gathers them in blocks. An element's name and a text node's content are kept as variables under
// two reserved ids, so attributes may not use these ids. The remaining functions find, add or
// strip tags and text nodes in a tree.
constexpr uint32_t kTagID = 'xTag';
constexpr uint32_t kTextID = 'xTxt';
constexpr const char kTextName[] = "_xml_text";
constexpr const char kTagName[] = "_xml_tag";
constexpr const char kDefaultElement[] = "xml_tag";

// The text variable decides, not the tag: a record that merely carries the tag _xml_text is no
// text node here, and neither is one whose text variable has type yVarNone.
bool is_text_node(const yRecord& record) {
    const yVariable* v = record.Variable(kTextID);
    return v && v->Type() != yVarNone;
}

// ---- reading

struct Reader {
    XML_Parser parser = nullptr;
    unsigned long options = 0;
    const yXMLTextKeys* text_keys = nullptr;
    unsigned long new_names = 0;  // names this read added to the registry
    bool too_many_names = false;
    // Attribute names met in this read and their ids (0: reserved or unusable), so each name is
    // looked up in the registry once per read. The views point into names.
    std::unordered_map<std::string_view, uint32_t> ids;
    // Each name has a heap block of its own, so the views in ids and the pointers in recent stay
    // valid when this vector grows.
    std::vector<std::unique_ptr<char[]>> names;
    // Before that map: expat hands the same name at the same address while a parse lasts, so a
    // small table by address answers most lookups (a hit is confirmed by the name's bytes).
    struct Recent {
        const char* at = nullptr;
        const char* name = nullptr;
        uint32_t id = 0;
    };
    // Direct-mapped: a name that falls on a taken slot replaces what was there, and the replaced
    // name is then found through ids.
    Recent recent[256];
    long depth = 0;
    yRecord* into = nullptr;
    std::vector<yRecord*> stack;
    std::string text;  // the text run gathered since the last element boundary
    // The first failure sets this, and the handlers return at once when they see it. They need the
    // test because expat may still deliver a call after XML_StopParser.
    long status = 0;
    // Set when expat has accepted the piece marked as the last. Input that ends without such a
    // piece is reported as a failure by parse, even if no error was met.
    bool finished = false;
};

// A text run is complete at every element boundary: only then is the trimming rule applied, so
// that pieces split by the parser at entities and line breaks stay one text.
void flush_text(Reader& r) {
    if (r.text.empty()) return;
    const char* begin = r.text.data();
    const char* end = begin + r.text.size();
    if (r.options & yXML::kTrimText)
        while (begin < end && (*begin == ' ' || *begin == '\t' || *begin == '\r' || *begin == '\n')) ++begin;
    // A run of nothing but blanks is empty after trimming and makes no node. Blanks inside a text
    // stay: two spaces, "a b" and a line break become "a b".
    if (begin < end) {
        yRecord* target = r.stack.empty() ? r.into : r.stack.back();
        unsigned long count = target->ChildCount();
        yRecord* last = count ? target->Child(count - 1) : nullptr;
        // Two neighbouring text nodes would be read back as one, so a run that follows a text node
        // extends it: "ab" and then "cd" is kept as "abcd".
        if (last && is_text_node(*last)) {
            std::string joined = last->AsCString(kTextID, "");
            joined.append(begin, end);
            last->SetText(kTextID, joined.data(), joined.size(), 2);
        } else {
            yRecord* node = new yRecord(kTextName);
            node->SetText(kTextID, begin, static_cast<unsigned long>(end - begin), 2);
            // The node belongs to the tree once AddChild accepts it; after a refusal it must be
            // deleted here.
            if (target->AddChild(node) < 0) {
                delete node;
                r.status = -1;
                XML_StopParser(r.parser, XML_FALSE);
            }
        }
    }
    r.text.clear();
}

// Takes the name as well as the id, so that attribute_id can ask with id 0 before any lookup and
// keep a reserved name out of the registry. The test of the first character spares most names the
// two string compares.
bool reserved_attribute(const char* name, uint32_t id) {
    return id == kTagID || id == kTextID ||
           (name[0] == '_' && (std::strcmp(name, kTagName) == 0 || std::strcmp(name, kTextName) == 0));
}

// The id an attribute name is read under (0: skipped), registering a new name while the read's
// bound allows; false when it does not.
bool attribute_id(Reader& r, const char* name, uint32_t* out) {
    uintptr_t at = reinterpret_cast<uintptr_t>(name);
    // The shifted copy mixes higher address bits into the slot number: address 0x1234 gives 0x1234
    // ^ 0x12 = 0x1226, and the low byte selects slot 0x26, which is 38.
    Reader::Recent& slot = r.recent[(at ^ at >> 8) & 255];  // names may lie a few bytes apart
    // The address alone proves nothing, since the memory may have been reused for another name;
    // the bytes settle it. An unused slot has a null address and cannot match.
    if (slot.at == name && std::strcmp(slot.name, name) == 0) {
        *out = slot.id;
        return true;
    }
    std::string_view key(name);
    auto found = r.ids.find(key);
    if (found != r.ids.end()) {
        slot = {name, found->first.data(), found->second};
        *out = found->second;
        return true;
    }
    uint32_t id = 0;
    if (!reserved_attribute(name, 0)) {
        // Looked up without creating first, so that names the registry already knows do not count
        // towards kMaxNewNames. Exactly kMaxNewNames new names pass; the next one is refused
        // before it is registered.
        id = yXML::IDForName(name, true);
        if (id == 0 && name[0]) {
            if (++r.new_names > yXML::kMaxNewNames) return false;
            id = yXML::IDForName(name, false);
        }
        // An attribute cannot turn the element into a text node or rename it.
        if (reserved_attribute(name, id)) id = 0;
    }
    // The copy includes the terminating zero because the slot's name is later compared with
    // strcmp. Names with id 0 are remembered too, so a skipped attribute is not examined again.
    auto copy = std::make_unique<char[]>(key.size() + 1);
    std::memcpy(copy.get(), name, key.size() + 1);
    r.ids.emplace(std::string_view(copy.get(), key.size()), id);
    slot = {name, copy.get(), id};
    r.names.push_back(std::move(copy));
    *out = id;
    return true;
}

// One message per thread. parse clears it at the start, so after a read it tells of that read, and
// it stays empty for failures that set no message, such as a refused AddChild.
thread_local std::string t_read_error;

// With text given, the format must take %s first and then the two numbers; without it, just the
// two numbers. A message longer than 319 characters is cut.
void read_error(const char* format, unsigned long a, unsigned long b, const char* text = nullptr) {
    char line[320];
    if (text) std::snprintf(line, sizeof line, format, text, a, b);
    else std::snprintf(line, sizeof line, format, a, b);
    t_read_error = line;
}

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
    Reader& r = *static_cast<Reader*>(user);
    if (r.status != 0) return;
    // The text before this element has to become a child of the parent first, or it would end up
    // behind the element.
    flush_text(r);
    if (r.status != 0) return;
    // Depth is the number of elements already open, so kMaxDepth levels are accepted and the next
    // is refused before a record is made for it.
    if (r.depth >= yXML::kMaxDepth) {
        yTraceNote("yXML -- elements nested deeper than %ld at line %lu\n", yXML::kMaxDepth,
                   static_cast<unsigned long>(XML_GetCurrentLineNumber(r.parser)));
        read_error("its elements are nested deeper than %lu at line %lu", yXML::kMaxDepth,
                   static_cast<unsigned long>(XML_GetCurrentLineNumber(r.parser)));
        r.status = -1;
        XML_StopParser(r.parser, XML_FALSE);
        return;
    }
    // The root element is read into the caller's own record; just the elements below it get new
    // ones. This is why the error paths delete the record or attach it to a parent only when the
    // stack is not empty.
    yRecord* record = r.stack.empty() ? r.into : new yRecord;
    if (r.options & yXML::kAttributes) {
        // Starts at one for the tag variable: an element with two attributes reserves room for
        // three.
        unsigned long count = 1;
        for (const XML_Char** a = attributes; a[0]; a += 2) ++count;
        record->ReserveVariables(count);
    }
    record->SetCString(kTagID, name, 2);
    if (r.options & yXML::kAttributes) {
        for (const XML_Char** a = attributes; a[0] && a[1]; a += 2) {
            uint32_t id = 0;
            if (!attribute_id(r, a[0], &id)) {
                yTraceNote("yXML -- more than %lu new attribute names at line %lu; refused\n", yXML::kMaxNewNames,
                           static_cast<unsigned long>(XML_GetCurrentLineNumber(r.parser)));
                read_error("it holds more than %lu new attribute names (at line %lu)", yXML::kMaxNewNames,
                           static_cast<unsigned long>(XML_GetCurrentLineNumber(r.parser)));
                // The record has not been added to its parent yet, so nothing else would free it.
                if (!r.stack.empty()) delete record;
                r.too_many_names = true;
                r.status = -1;
                XML_StopParser(r.parser, XML_FALSE);
                return;
            }
            if (id == 0) continue;
            if (r.text_keys && r.text_keys->Has(id))
                record->SetCString(id, a[1], 2);
            else
                record->SetAuto(id, a[1], 2);
        }
    }
    if (!r.stack.empty() && r.stack.back()->AddChild(record) < 0) {
        delete record;
        r.status = -1;
        XML_StopParser(r.parser, XML_FALSE);
        return;
    }
    r.stack.push_back(record);
    ++r.depth;
}

void XMLCALL on_end(void* user, const XML_Char*) {
    Reader& r = *static_cast<Reader*>(user);
    if (r.status != 0) return;
    // Must come before the pop, so that the last text goes into the element being closed and not
    // into its parent.
    flush_text(r);
    if (!r.stack.empty()) r.stack.pop_back();
    --r.depth;
}

void XMLCALL on_text(void* user, const XML_Char* text, int length) {
    Reader& r = *static_cast<Reader*>(user);
    // Without kText nothing is gathered, so flush_text finds an empty run and makes no nodes. The
    // text from expat has no terminating zero; length is its only bound.
    if (r.status != 0 || !(r.options & yXML::kText) || length <= 0) return;
    r.text.append(text, static_cast<size_t>(length));
}

constexpr unsigned long kPiece = 65536;

// Hands one piece to the parser; 0, or -1 (the parse stopped).
long feed(Reader& r, const char* data, unsigned long length, bool last) {
    if (r.status != 0) return r.status;
    // The body runs at least once, so a last call with length 0 still reaches expat and ends the
    // document; ParseFile needs this when the end of the file brings no more bytes.
    do {
        // expat copies every piece into its own buffer: bounded pieces keep that copy small.
        int piece = length > kPiece ? static_cast<int>(kPiece) : static_cast<int>(length);
        length -= static_cast<unsigned long>(piece);
        // Only the very last piece may carry the final mark. A last call of 150000 bytes is parsed
        // as 65536, 65536 and 18928, and just the third is final.
        bool final_piece = last && length == 0;
        if (XML_Parse(r.parser, data, piece, final_piece) != XML_STATUS_OK) {
            // A status already set means that a handler stopped the parse. Its own message is
            // kept, as expat would merely report that parsing was aborted.
            if (r.status == 0) {
                yTraceNote("yXML -- parse error \"%s\" at line %lu, column %lu\n",
                           XML_ErrorString(XML_GetErrorCode(r.parser)),
                           static_cast<unsigned long>(XML_GetCurrentLineNumber(r.parser)),
                           static_cast<unsigned long>(XML_GetCurrentColumnNumber(r.parser)));
                read_error("it is no well-formed XML (%s at line %lu, column %lu)",
                           static_cast<unsigned long>(XML_GetCurrentLineNumber(r.parser)),
                           static_cast<unsigned long>(XML_GetCurrentColumnNumber(r.parser)),
                           XML_ErrorString(XML_GetErrorCode(r.parser)));
                r.status = -1;
            }
            return r.status;
        }
        data += piece;
        if (final_piece) r.finished = true;
    } while (length > 0);
    return 0;
}

long feed_callback(void* context, const char* data, unsigned long length, bool last) {
    return feed(*static_cast<Reader*>(context), data, length, last);
}

// Runs one parse: make the parser, let body feed it, free it.
// A read refused as a whole: into gets back its variables and loses the children it gained.
void undo_read(yRecord& into, const yRecord& saved, unsigned long children) {
    while (into.ChildCount() > children) delete into.RemoveChild(into.ChildCount() - 1);
    while (into.VariableCount() > 0) into.RemoveID(into.VariableID(into.VariableCount() - 1));
    for (unsigned long i = 0, n = saved.VariableCount(); i < n; ++i) into.VariablePutOne(saved, saved.VariableID(i));
}

template <class Body>
long parse(unsigned long options, yRecord* into, const yXMLTextKeys* text_keys, Body body) {
    if (!into) return -22;
    t_read_error.clear();
    Reader r;
    r.options = options;
    r.into = into;
    r.text_keys = text_keys;
    r.parser = XML_ParserCreate(nullptr);
    if (!r.parser) return -1;
    yRecord saved;
    // Taken before the handlers can touch the record, because the root element writes its tag and
    // attributes straight into it. Of the children just the number is noted.
    saved.Copy(*into, false, false);
    unsigned long children = into->ChildCount();
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, on_start, on_end);
    XML_SetCharacterDataHandler(r.parser, on_text);
    long status = body(r);
    // Has to run while the parser still exists, since flush_text may call XML_StopParser on it.
    if (r.status == 0) flush_text(r);
    XML_ParserFree(r.parser);
    // Other failures leave in the record what was read up to then; a caller that needs it
    // unchanged must read into a separate one.
    if (r.too_many_names) undo_read(*into, saved, children);
    return status == 0 && r.status == 0 && r.finished ? 0 : -1;
}

// ---- writing

bool valid_name(const char* name) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    if (!p || !*p) return false;
    auto start_char = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    };
    if (!start_char(*p)) return false;
    while (*p) {
        unsigned char c = *p;
        if (c >= 0x80) {
            unsigned long n = yXML::ValidUTF8Length(p);
            if (n == 0) return false;
            p += n;
            continue;
        }
        if (!start_char(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
        ++p;
    }
    return true;
}

// Output is gathered in a block of its own and handed to the stream a block at a time (and by
// Flush at the end), so that a record costs a few stream writes rather than one per piece.
struct Writer {
    static constexpr unsigned long kInlineScratch = 512;
    static constexpr unsigned long kBlock = 8192;

    yStream* stream = nullptr;
    const char* line_end = "\n";
    unsigned long line_end_length = 1;
    char inline_scratch[kInlineScratch];
    std::unique_ptr<char[]> grown;
    // Points into the Writer itself until grow replaces it, so a Writer must stay where it was
    // made.
    char* scratch_data = inline_scratch;
    unsigned long scratch_size = kInlineScratch;
    unsigned long scratch_length = 0;  // of the last escaped text
    // Once non-zero, put does nothing more, which lets callers write a run of pieces and check
    // once at the end.
    long status = 0;
    char block[kBlock];
    unsigned long used = 0;

    void write_through(const char* data, unsigned long length) {
        unsigned long written = 0;
        if (stream->Write(data, length, &written) != 0 || written != length) status = -1;
    }
    void Flush() {
        if (status == 0 && used) write_through(block, used);
        used = 0;
    }
    void put(const char* data, unsigned long length) {
        if (status != 0 || length == 0) return;
        // With 8000 bytes in the block, a piece of 300 passes 8192: the block goes out and the
        // piece starts the next one. A piece of 5000 is over half a block and is written directly,
        // after the flush so that the order holds.
        if (used + length > kBlock) {
            Flush();
            if (status != 0) return;
            if (length > kBlock / 2) {
                write_through(data, length);
                return;
            }
        }
        std::memcpy(block + used, data, length);
        used += length;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void tabs(long count) {
        static const char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
        while (count > 0) {
            long n = count < 16 ? count : 16;
            put(kTabs, static_cast<unsigned long>(n));
            count -= n;
        }
    }
    // The old content is not carried over, because escape starts again from the beginning of the
    // text. If memory is short, the old buffer stays in use.
    bool grow(unsigned long size) {
        char* fresh = new (std::nothrow) char[size];
        if (!fresh) return false;
        grown.reset(fresh);
        scratch_data = fresh;
        scratch_size = size;
        return true;
    }
    // Escapes into the scratch buffer, growing it as needed; -1 when it cannot grow. The buffer
    // is sized for the text up front (escaping rarely lengthens much), so a long text is
    // normally escaped in one pass.
    long escape(const char* text, bool attribute) {
        unsigned long length = std::strlen(text);
        if (scratch_size <= length && !grow(length + length / 8 + 64)) return -1;
        for (;;) {
            unsigned long size = scratch_size;
            long r = attribute ? yXML::EncodeAttribute(text, scratch_data, &size)
                               : yXML::EncodeString(text, scratch_data, &size, nullptr);
            if (r != -1) {
                scratch_length = size;
                return r;
            }
            if (!grow(size + 1)) return -1;
        }
    }
    void put_escaped() { put(scratch_data, scratch_length); }
};

// depth sets the tabs and may start at the caller's indent level; nesting counts real levels from
// 0 and guards the recursion. A tree read at the full kMaxDepth still passes: its deepest element
// has nesting kMaxDepth - 1 and a text in it kMaxDepth.
long write_record(Writer& w, const yRecord& record, long depth, unsigned long options, long nesting) {
    if (nesting > yXML::kMaxDepth) {
        yTraceNote("yXML::WriteStream -- records nested deeper than %ld\n", yXML::kMaxDepth);
        w.status = -1;
        return -1;
    }
    char buffer[64];
    if (is_text_node(record)) {
        if (!(options & yXML::kText)) return 0;
        const char* text = record.Variable(kTextID)->AsCString("", &buffer);
        long r = w.escape(text, false);
        if (r == -1) return -1;
        // A text node asked for by itself is refused; inside an element it is written with its
        // control characters as blanks rather than lost.
        if (r == -16 && nesting == 0) return -16;
        // Reached with kIndent just for a text node written by itself, because an element with
        // text children takes the option away from them.
        if (options & yXML::kIndent) w.tabs(depth);
        w.put_escaped();
        return w.status;
    }

    // Tabs and line breaks next to a text would be read back as part of it, so an element with a
    // text child writes its whole content on one line. Its own start and end still follow options,
    // as they lie outside that content.
    unsigned long inner = options;
    if ((options & yXML::kText) && (options & yXML::kIndent)) {
        yRecordIterator it(record);
        for (it.Init(); it(); it.Next())
            if (is_text_node(*it())) {
                inner &= ~static_cast<unsigned long>(yXML::kIndent);
                break;
            }
    }
    const char* name = record.XMLTag(nullptr);
    if (!name || !*name) name = kDefaultElement;
    if (options & yXML::kIndent) w.tabs(depth);
    w.put("<", 1);
    w.put(name);
    if (inner & yXML::kAttributes) {
        for (unsigned long i = 0, n = record.VariableCount(); i < n; ++i) {
            uint32_t id = record.VariableID(i);
            // The tag is already written as the element's name.
            if (id == kTagID) continue;
            const yVariable* v = record.Variable(id);
            const char* value = v ? v->AsCString(nullptr, &buffer) : nullptr;
            if (!value) continue;
            // Escaped before the name goes out, so that a skipped attribute leaves no half-written
            // piece. A result of -16 is accepted: the value is written with blanks for its control
            // characters.
            if (w.escape(value, true) == -1) continue;
            char fallback[16];
            w.put(" ", 1);
            w.put(yXML::NameForID(id, fallback));
            w.put("=\"", 2);
            w.put_escaped();
            w.put("\"", 1);
        }
    }
    // A text child counts as a child even when kText is off; the element then gets separate start
    // and end tags without the text.
    if (!record.HasChildren()) {
        w.put(" />", 3);
    } else {
        w.put(">", 1);
        if (inner & yXML::kIndent) w.put(w.line_end, w.line_end_length);
        yRecordIterator it(record);
        for (it.Init(); it() && w.status == 0; it.Next()) write_record(w, *it(), depth + 1, inner, nesting + 1);
        if (inner & yXML::kIndent) w.tabs(depth);
        w.put("</", 2);
        w.put(name);
        w.put(">", 1);
    }
    if (options & yXML::kIndent) w.put(w.line_end, w.line_end_length);
    return w.status;
}

}  // namespace

// ---- names

const char* yXML::NameForID(uint32_t id, char (&buffer)[16]) {
    const char* name = yStringID::Default()->StringForID(static_cast<int32_t>(id), nullptr);
    if (valid_name(name)) return name;
    std::snprintf(buffer, sizeof buffer, "_id_%08x", id);
    return buffer;
}

uint32_t yXML::IDForName(const char* name, bool no_create) {
    if (!name || !*name) return 0;
    yStringID* registry = yStringID::Default();
    // The registry is asked before the _id_ form is decoded, so a string registered in that very
    // form keeps its registered id.
    int32_t id = registry->IDForString(name, true);
    if (id != 0) return static_cast<uint32_t>(id);
    // Reads back what NameForID writes: _id_0000002a gives 42 without a registry entry. Exactly
    // eight digits fill 32 bits, and capital letters are refused because NameForID writes small
    // ones.
    if (std::strncmp(name, "_id_", 4) == 0 && std::strlen(name) == 12) {
        uint32_t value = 0;
        bool hex = true;
        for (const char* p = name + 4; *p && hex; ++p) {
            if (*p >= '0' && *p <= '9') value = value << 4 | static_cast<uint32_t>(*p - '0');
            else if (*p >= 'a' && *p <= 'f') value = value << 4 | static_cast<uint32_t>(*p - 'a' + 10);
            else hex = false;
        }
        if (hex) return value;
    }
    return no_create ? 0 : static_cast<uint32_t>(registry->IDForString(name, false));
}

void yXML::boot_Startup() { yStringID::Default()->Add(static_cast<int32_t>(kTextID), kTextName); }

void yXML::boot_Module() {}

// ---- reading

std::string yXML::LastReadError() { return t_read_error; }

// The stream's FastRead drives the parse through feed_callback and has to mark its last piece, or
// the read counts as unfinished.
long yXML::ParseStream(unsigned long options, yRecord* into, yStream* stream, const yXMLTextKeys* text_keys) {
    if (!stream) return -22;
    return parse(options, into, text_keys, [&](Reader& r) { return stream->FastRead(&r, feed_callback); });
}

long yXML::ParseBuffer(unsigned long options, yRecord* into, const char* text, long length,
                       const yXMLTextKeys* text_keys) {
    if (!text) return -1;
    unsigned long size = length < 0 ? std::strlen(text) : static_cast<unsigned long>(length);
    const void* last = nullptr;
    // Looks for the last '>' and ignores what follows, such as padding zeros, which expat would
    // refuse. Five bytes "ab>" and two zeros are cut to three. Without any '>' there is no
    // element, and the parser is not started.
    for (unsigned long i = size; i > 0; --i)
        if (text[i - 1] == '>') {
            last = text + i - 1;
            break;
        }
    if (!last) return -1;
    unsigned long used = static_cast<unsigned long>(static_cast<const char*>(last) - text) + 1;
    return parse(options, into, text_keys, [&](Reader& r) { return feed(r, text, used, true); });
}

long yXML::BufferToRecord(yRecord* into, const yBuffer& buffer, unsigned long options,
                          const yXMLTextKeys* text_keys) {
    yMemoryStream stream;
    stream.SetReadOnlyBuffer(static_cast<char*>(buffer.Data()), buffer.Size());
    return ParseStream(options, into, &stream, text_keys);
}

long yXML::ParseFile(unsigned long options, yRecord* into, const char* path, const yXMLTextKeys* text_keys) {
    if (!path) return -1;
    yFileStream file(path, 5);
    if (file.Open() != 0) return -1;
    // Large pieces: a file stream's own FastRead pieces are small.
    long status = parse(options, into, text_keys, [&](Reader& r) {
        std::vector<char> block(65536);
        for (;;) {
            unsigned long got = 0;
            long read = file.Read(block.data(), block.size(), &got);
            if (read != 0 && read != -12) return -1L;
            // Here -12 is taken as the end of the file. That read may still have brought bytes, so
            // they are fed along with the final mark.
            if (feed(r, block.data(), got, read == -12) != 0) return -1L;
            if (read == -12) return 0L;
        }
    });
    file.Close();
    return status;
}

// ---- writing

long yXML::WriteStream(unsigned long options, const yRecord* record, yStream* stream, const char* line_end,
                       long indent_level) {
    if (!record || !stream) return -22;
    Writer w;
    w.stream = stream;
    if (line_end) {
        w.line_end = line_end;
        w.line_end_length = std::strlen(line_end);
    }
    // The result is kept apart from the Writer's status: -16 for a refused text node comes back
    // this way although no write failed.
    long r = write_record(w, *record, indent_level < 0 ? 0 : indent_level, options, 0);
    // The last block reaches the stream only here, so the status has to be tested after this call.
    w.Flush();
    if (w.status != 0) return -1;
    return r;
}

long yXML::WriteFile(unsigned long options, const yRecord* record, const char* path, const char* line_end,
                     long indent_level) {
    if (!record || !path) return -22;
    ySaveStream file(path);
    if (file.Open() != 0) return -1;
    long r = WriteStream(options, record, &file, line_end, indent_level);
    // Any result other than 0, the refusal -16 included, aborts the file; Commit is reached once
    // the whole record has been written.
    if (r != 0) {
        file.Abort();
        return r;
    }
    return file.Commit();
}

long yXML::RecordToBuffer(yBuffer* out, const yRecord& record, unsigned long options, bool zero_terminate,
                          bool with_header) {
    if (!out) return -22;
    yMemoryStream stream(4096);
    static const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
    if (with_header && stream.Write(kHeader, sizeof kHeader - 1, nullptr) != 0) return -1;
    if (WriteStream(options, &record, &stream, "\n", 0) != 0) return -1;
    // Writes the literal's own terminating zero, so that byte becomes part of the buffer's content
    // and its size.
    if (zero_terminate && stream.Write("", 1, nullptr) != 0) return -1;
    return stream.ReadAll(out) == 0 ? 0 : -1;
}

// Compares the written bytes, so the order in which variables are listed matters. Texts are not
// written without kText, so records that differ just in the wording of a text count as equal. A
// record that cannot be written equals nothing, not even itself.
bool yXML::AreRecordsEqualUsingXMLBuffers(const yRecord& a, const yRecord& b) {
    yBuffer xa, xb;
    if (RecordToBuffer(&xa, a, kAttributes, false, false) != 0) return false;
    if (RecordToBuffer(&xb, b, kAttributes, false, false) != 0) return false;
    return xa.Size() == xb.Size() && (xa.Size() == 0 || std::memcmp(xa.Data(), xb.Data(), xa.Size()) == 0);
}

void yXML::DEBUG_PrintAsXML(yRecord* record) {
    if (!record) return;
    yMemoryStream stream;
    WriteStream(kAttributes | kText, record, &stream, "\n", 0);
    stream.DEBUG_Print();
}

// ---- tree helpers

void yXML::SetTag(yRecord* record, const char* tag) {
    if (record) record->SetXMLTag(tag);
}

const char* yXML::Tag(const yRecord* record, const char* def) { return record ? record->XMLTag(def) : def; }

void yXML::SetText(yRecord& record, const char* text, long length) {
    if (!text) text = "";
    unsigned long n = length < 0 ? std::strlen(text) : static_cast<unsigned long>(length);
    // Both variables are needed: GetText and StripText know a text node by its tag, while GetChild
    // and the writer go by the text variable.
    record.SetCString(kTagID, kTextName, 0);
    record.SetText(kTextID, text, n, 0);
}

void yXML::AddTextChild(yRecord& record, const char* text, long length) {
    yRecord* node = new yRecord;
    SetText(*node, text, length);
    if (record.AddChild(node) < 0) delete node;
}

const char* yXML::GetText(const yRecord& record, long index) {
    yRecordIterator it(record);
    for (it.Init(); it(); it.Next()) {
        const char* tag = it()->XMLTag(nullptr);
        // The index is counted down on text nodes alone, since the test before it fails first for
        // others. With text, element, text, index 1 gives the third child.
        if (tag && std::strcmp(tag, kTextName) == 0 && index-- == 0) return it()->AsCString(kTextID, "");
    }
    return "";
}

yRecord* yXML::GetChild(const yRecord& record, long index) {
    yRecordIterator it(record);
    // The counterpart of GetText: text nodes are passed over without counting, so index 0 is the
    // first child element even if text precedes it.
    for (it.Init(); it(); it.Next())
        if (!it()->ExistsID(kTextID) && index-- == 0) return it();
    return nullptr;
}

yRecord* yXML::LocateTag(yRecord& root, uint32_t variable_id, const char* value) {
    // The cast only gives back the write access that the caller already had through the non-const
    // root.
    return const_cast<yRecord*>(LocateTag(static_cast<const yRecord&>(root), variable_id, value));
}

const yRecord* yXML::LocateTag(const yRecord& root, uint32_t variable_id, const char* value,
                                const std::function<bool(const yRecord&)>& enter) {
    // A null value matches nothing, not even records that lack the variable. An empty enter admits
    // every record.
    if (!value) return nullptr;
    return yFindPreorder(
        root,
        [&](const yRecord& r) {
            char buffer[64];
            const char* text = r.AsCString(variable_id, nullptr, &buffer);
            return text && std::strcmp(text, value) == 0;
        },
        [&](const yRecord& r) { return !enter || enter(r); });
}

void yXML::RemoveEmptyRecords(yRecord& record, bool recursive) {
    yRecordIterator it(record);
    for (it.Init(); it();) {
        yRecord* child = it();
        // Asked before the descent, so a child that loses its last content in the recursive call
        // stays in the tree.
        if (child->IsEmpty()) {
            delete it.RmCurrent();
        } else if (recursive) {
            RemoveEmptyRecords(*child, true);
        }
        it.Next();
    }
}

void yXML::StripText(yRecord& record, bool recursive) {
    yRecordIterator it(record);
    for (it.Init(); it();) {
        yRecord* child = it();
        const char* tag = child->XMLTag(nullptr);
        if (tag && std::strcmp(tag, kTextName) == 0) {
            // RmCurrent detaches the child and leaves it to be deleted here; the pointer must not
            // be used afterwards.
            delete it.RmCurrent();
        } else if (recursive) {
            StripText(*child, true);
        }
        it.Next();
    }
}

void yXML::StripTags(yRecord& record, bool recursive) {
    record.RemoveID(kTagID);
    // A text node loses its text as well as its tag but remains as a child; StripText is the one
    // that removes such nodes.
    record.RemoveID(kTextID);
    if (!recursive) return;
    yRecordIterator it(record);
    for (it.Init(); it(); it.Next()) StripTags(*it(), true);
}

void yXML::StripNamedTags(yRecord& record, const char* tag, bool recursive) {
    const char* own = record.XMLTag(nullptr);
    // Only the tag variable goes; the record keeps its attributes and children. A null tag matches
    // nothing, and the descent goes on whether or not this record matched.
    if (own && tag && std::strcmp(own, tag) == 0) record.RemoveID(kTagID);
    if (!recursive) return;
    yRecordIterator it(record);
    for (it.Init(); it(); it.Next()) StripNamedTags(*it(), tag, true);
}

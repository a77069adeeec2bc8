// XML mapping of record trees. One element is one record: its name is the text variable 'xTag',
// its attributes are the other variables (named through the process-wide id registry, typed
// from their text when read), character data becomes child records ("_xml_text") holding the
// text in 'xTxt'. Reading is done by expat; the writer is our own and its bytes are a file
// format (tabs, "\n", " />", attribute order = variable order, the five entities).
//
// No shared state except the id registry (which has its own lock). Callers hold the table lock
// of the tree they read or write for the whole call.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class yBuffer;
class yRecord;
class yStream;
class yString;

// Attribute ids a read keeps as text whatever their shape, so that "007", "1.50", "+1", "12345"
// and "#FFAA00" read back as they were written (a read otherwise types a value by its shape).
struct yXMLTextKeys {
    const uint32_t* ids = nullptr;
    unsigned long count = 0;

    bool Has(uint32_t id) const {
        for (unsigned long i = 0; i < count; ++i)
            if (ids[i] == id) return true;
        return false;
    }
};

class yXML {
public:
    // Option bits of every read and write call.
    enum : unsigned long {
        kAttributes = 1,  // variables <-> attributes
        kText = 2,        // text nodes <-> character data
        kIndent = 4,      // writing: tabs per depth and a line end after each element
        kTrimText = 8,    // reading: drop the leading white space of each text run, and blank runs
    };
    // Deepest element nesting a reader accepts (and a writer writes); deeper input is refused
    // with -1 and a trace line.
    static constexpr long kMaxDepth = 256;
    // New attribute names one read may add to the process-wide id registry. A document with more
    // is refused (-1, a trace line) and the read keeps nothing of it: the record parsed into gets
    // back its variables and loses the children the read appended.
    static constexpr unsigned long kMaxNewNames = 4096;

    // Every read takes text_keys: attributes with those ids stay text (null: none).
    // -1 when the file cannot be opened, else ParseStream's result.
    static long ParseFile(unsigned long options, yRecord* into, const char* path,
                          const yXMLTextKeys* text_keys = nullptr);
    // The stream's remaining content. 0 when the parser accepted everything, else -1; what was
    // built up to an error stays in the tree (except past kMaxNewNames). The record parsed into
    // receives the document element's name and attributes; its children are appended after any
    // it had.
    static long ParseStream(unsigned long options, yRecord* into, yStream* stream,
                            const yXMLTextKeys* text_keys = nullptr);
    // Why the calling thread's last read was refused, in words ("" when it was accepted or the
    // input ended early).
    static std::string LastReadError();
    // length -1: up to the zero byte. Anything after the last '>' is ignored; no '>' gives -1.
    static long ParseBuffer(unsigned long options, yRecord* into, const char* text, long length,
                            const yXMLTextKeys* text_keys = nullptr);
    static long BufferToRecord(yRecord* into, const yBuffer& buffer, unsigned long options,
                               const yXMLTextKeys* text_keys = nullptr);

    // Saves the tree as the file at path. The old file is replaced only when everything was
    // written, flushed and closed (a temporary file beside it is renamed over it); on any
    // failure -1 is returned and the old file stays whole. No XML declaration is written.
    // line_end null means "\n".
    static long WriteFile(unsigned long options, const yRecord* record, const char* path, const char* line_end,
                          long indent_level);
    // Writes the tree at the given starting depth. 0; -1 when the stream failed (or the tree is
    // deeper than kMaxDepth); -16 when the record itself is a text node holding a control
    // character (nothing is written then).
    static long WriteStream(unsigned long options, const yRecord* record, yStream* stream, const char* line_end,
                            long indent_level);
    // The tree (line end "\n", depth 0), with with_header first the XML declaration and with
    // zero_terminate one zero byte after it. -1 when the writer failed.
    static long RecordToBuffer(yBuffer* out, const yRecord& record, unsigned long options, bool zero_terminate,
                               bool with_header);
    // Both records written with options 1 are byte-identical.
    static bool AreRecordsEqualUsingXMLBuffers(const yRecord& a, const yRecord& b);
    static void DEBUG_PrintAsXML(yRecord* record);

    static void SetTag(yRecord* record, const char* tag);
    static const char* Tag(const yRecord* record, const char* def);
    // Makes the record a text node ('xTag' "_xml_text", 'xTxt' the first length bytes of text, all
    // of it when length is negative); notifies and takes undo like any record setter.
    static void SetText(yRecord& record, const char* text, long length);
    static void AddTextChild(yRecord& record, const char* text, long length);
    // The text of the index-th "_xml_text" child; "" when none.
    static const char* GetText(const yRecord& record, long index);
    // The index-th child that is not a text node; null when none.
    static yRecord* GetChild(const yRecord& record, long index);
    // Depth first (a record before its children), the first record whose variable has exactly
    // the text value.
    static yRecord* LocateTag(yRecord& root, uint32_t variable_id, const char* value);
    // enter, when given, says which records the search goes below (the root is always searched).
    static const yRecord* LocateTag(const yRecord& root, uint32_t variable_id, const char* value,
                                    const std::function<bool(const yRecord&)>& enter = nullptr);
    static void RemoveEmptyRecords(yRecord& record, bool recursive);
    static void StripText(yRecord& record, bool recursive);
    static void StripTags(yRecord& record, bool recursive);
    static void StripNamedTags(yRecord& record, const char* tag, bool recursive);

    // Escapes text for character data into out (when given) while it fits below *size; *size
    // receives the needed length. The five markup characters become entities, every line break
    // (CR LF, LF CR, CR, LF) one line feed, other control characters except the tab a blank (-16,
    // bad_line = line breaks before the first), bytes of malformed UTF-8 U+FFFD. -1 when out was
    // given and the needed length was not below *size (out then incomplete), else -16 or 0.
    static long EncodeString(const char* text, char* out, unsigned long* size, long* bad_line);
    // Into a new text of exactly the needed length; 0 or -16. An empty text leaves out as it was.
    static long EncodeString(const char* text, yString* out, long* bad_line);
    static long EncodeString(const yString& text, yString* out, long* bad_line);
    // As EncodeString, for attribute values: line feed, carriage return and tab become "&#10;",
    // "&#13;" and "&#9;" so that they read back as they were.
    static long EncodeAttribute(const char* text, char* out, unsigned long* size);
    // Named entities for Latin-1 letters, numeric ones for other bytes outside 32..126.
    static long EncodeStringHTML(const char* text, char* out, unsigned long* size);
    // The byte count of the valid UTF-8 sequence at p, 0 when it is malformed (or a character
    // that XML cannot carry: surrogates, U+FFFE, U+FFFF).
    static unsigned long ValidUTF8Length(const unsigned char* p);

    // The name a variable id is written under: the registry's name, or "_id_" and eight
    // lower-case hexadecimal digits when the id has none. Returns buffer or the registry's text.
    static const char* NameForID(uint32_t id, char (&buffer)[16]);
    // The id for an attribute name: the registry's (registering an unknown name unless
    // no_create), or the id spelled by an unregistered "_id_xxxxxxxx" name.
    static uint32_t IDForName(const char* name, bool no_create);

    // Started by the 'yxml' boot module (after 'korb'): registers "_xml_text" for 'xTxt'.
    // Reading and writing do not depend on it.
    static void boot_Startup();
    // Anchor for yBoot::Depends ('yxml').
    static void boot_Module();
};

// Finds a record by a path of element names: "/document/shots/shot[@name='A']". The first step
// may name the root itself. Steps or predicates longer than kMaxStep bytes, and predicates not of
// the form @name='value', fail. Null when nothing matches.
class yXPath {
public:
    static constexpr unsigned long kMaxStep = 127;
    static yRecord* Exact(yRecord* root, const char* path);
    static const yRecord* Exact(const yRecord* root, const char* path);
};

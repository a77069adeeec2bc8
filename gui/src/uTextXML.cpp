/*
 * Turns a text with anchored objects into a tree of text, br and object elements, and reads such a
 * tree back. ToXML walks the text once beside the sorted object list and cuts a text child
 * wherever a break or an object falls. FromXML walks the tree with its own stack of frames,
 * collects the text and counts characters to find the offset of an object. Both count alike, a
 * UTF-8 sequence or a CR LF pair as one character; if one side changed, offsets would drift
 * between them.
 */
#include "uTextXML.h"

#include <cstring>
#include <string>
#include <vector>

#include "uTextData.h"
#include "yRecord.h"
#include "yString.h"
#include "yStringID.h"
#include "yXML.h"

namespace {

const char* const kBreakTag = "br";

bool is_continuation(unsigned char c)
{
    // UTF-8 bytes of the form 10xxxxxx carry on a character: the pair C3 A9 counts once, since A9
    // & C0 is 80.
    return (c & 0xC0) == 0x80;
}

bool is_break(char c)
{
    return c == '\r' || c == '\n';
}

// The "break" attribute's id ('brk.' unless the name or the id is already taken otherwise).
uint32_t break_variable()
{
    yStringID* ids = yStringID::Default();
    if (ids->Add((int32_t)'brk.', "break") == 0)
        return 'brk.';
    return (uint32_t)ids->IDForString("break");
}

// The bytes of a line break of the given length starting at p, as the attribute names them.
const char* break_kind(const char* p, size_t length)
{
    // The caller pairs two breaks when their bytes differ, so the first byte settles which pair it
    // is.
    if (length == 2)
        return p[0] == '\r' ? "crlf" : "lfcr";
    return p[0] == '\n' ? "lf" : nullptr;  // a lone CR needs no attribute
}

const char* break_bytes(const char* kind)
{
    // A missing or unknown kind is read as a lone CR, the one break written without the attribute.
    if (!kind)
        return "\r";
    if (!strcmp(kind, "crlf"))
        return "\r\n";
    if (!strcmp(kind, "lfcr"))
        return "\n\r";
    if (!strcmp(kind, "lf"))
        return "\n";
    return "\r";
}

// Characters of a text run, a CR LF or LF CR pair counting once.
uint64_t count_characters(const char* p, size_t length)
{
    uint64_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (is_continuation((unsigned char)p[i]))
            continue;
        // Equal breaks do not pair: "a\r\n\nb" gives a, CR LF, LF and b, so 4.
        if (is_break(p[i]) && i + 1 < length && is_break(p[i + 1]) && p[i + 1] != p[i])
            ++i;
        ++n;
    }
    return n;
}

void add_text(yRecord& out, const char* begin, const char* end)
{
    if (end > begin)
        yXML::AddTextChild(out, begin, long(end - begin));
}

void add_object(yRecord& out, const uTextObject& object, const char* tag, uint32_t id_variable,
                uint32_t value_variable)
{
    yRecord* element = new yRecord(tag);
    element->SetInt32(id_variable, object.id, 2);
    element->SetInt32(value_variable, object.value, 2);
    out.AddChild(element);
}

}  // namespace

long uTextXML::ToXML(yRecord& out, const uTextData& data, const char* text, long length, const char* object_tag,
                     unsigned long id_variable, unsigned long value_variable)
{
    const char* tag = out.XMLTag(nullptr);
    if (!tag || !*tag)
        out.SetXMLTag("text");
    if (!text)
        text = "";
    // A negative length means that text ends at its NUL byte.
    const size_t size = length < 0 ? strlen(text) : (size_t)length;
    const uint32_t brk = break_variable();

    uTextObject next;
    long next_index = 0;
    bool have_next = data.GetByIndex(next_index, next) == 0;
    const char* cut = text;
    uint64_t character = 0;
    for (size_t i = 0; i < size;) {
        // Skipping here keeps cuts at the start of a character, so an object or a break does not
        // split one.
        if (is_continuation((unsigned char)text[i])) {
            ++i;
            continue;
        }
        // A loop, since several objects may share an offset. For "abc" with an object at 1, the
        // children are "a", the object and "bc".
        while (have_next && next.offset <= character) {
            add_text(out, cut, text + i);
            cut = text + i;
            add_object(out, next, object_tag, (uint32_t)id_variable, (uint32_t)value_variable);
            have_next = data.GetByIndex(++next_index, next) == 0;
        }
        if (is_break(text[i])) {
            const size_t n = (i + 1 < size && is_break(text[i + 1]) && text[i + 1] != text[i]) ? 2 : 1;
            add_text(out, cut, text + i);
            yRecord* br = new yRecord(kBreakTag);
            if (const char* kind = break_kind(text + i, n))
                br->SetCString(brk, kind, 2);
            out.AddChild(br);
            i += n;
            cut = text + i;
        } else {
            ++i;
        }
        ++character;
    }
    add_text(out, cut, text + size);
    // Objects at the end, and any the text does not reach, so that none is lost.
    for (; have_next; have_next = data.GetByIndex(++next_index, next) == 0)
        add_object(out, next, object_tag, (uint32_t)id_variable, (uint32_t)value_variable);
    return 0;
}

// start_offset shifts the objects' offsets, with a negative one taken as 0; the text is appended
// to text_out.
long uTextXML::FromXML(const yRecord& in, uTextData& data, yString& text_out, const char* object_tag,
                       unsigned long id_variable, unsigned long value_variable, long start_offset)
{
    const uint32_t brk = break_variable();
    std::string text;
    struct Frame {
        yRecordIterator children;
        uint64_t offset;
    };
    // One frame per level below in: a child's children start from the offset reached at it.
    std::vector<Frame> frames;
    frames.push_back(Frame{yRecordIterator(in), (uint64_t)(start_offset < 0 ? 0 : start_offset)});
    frames.back().children.Init();
    while (!frames.empty()) {
        Frame& frame = frames.back();
        const yRecord* child = frame.children();
        if (!child) {
            frames.pop_back();
            continue;
        }
        // The frame moves on before the child is handled, because pushing a frame for its children
        // can move this one in memory.
        frame.children.Next();
        const char* tag = child->XMLTag("");
        if (!strcmp(tag, kBreakTag)) {
            text += break_bytes(child->AsCString(brk, nullptr));
            ++frame.offset;
        } else if (object_tag && !strcmp(tag, object_tag) && child->ExistsID((uint32_t)id_variable) &&
                   child->ExistsID((uint32_t)value_variable)) {
            const int32_t id = child->AsInt32((uint32_t)id_variable, -1);
            const int32_t value = child->AsInt32((uint32_t)value_variable, -1);
            // Negative numbers and offsets past 32 bits are dropped here; an id of 0 passes, and
            // AddObject gives it a new one.
            if (id >= 0 && value >= 0 && frame.offset <= 0xFFFFFFFFull)
                data.AddObject(new uTextObject(id, (uint32_t)frame.offset, value));
        }
        if (child->ExistsID('xTxt')) {
            const char* p = child->AsCString('xTxt', "");
            const size_t n = strlen(p);
            text.append(p, n);
            frame.offset += count_characters(p, n);
        }
        if (child->HasChildren()) {
            const uint64_t offset = frame.offset;
            frames.push_back(Frame{yRecordIterator(*child), offset});  // frame may move here
            frames.back().children.Init();
        }
    }
    text_out.AddToEnd(text.data(), text.size());
    return 0;
}

// A text with its anchored objects as a record tree and back: text runs ("_xml_text" children),
// line breaks ("br") and one element per object, so that such a text can be stored in XML.
//
// Offsets count characters: a character starts at every byte that is not a UTF-8 continuation
// byte, and a CR LF or LF CR pair is one character. A "br" keeps its kind in "break" ("crlf",
// "lfcr", "lf"; none for a lone CR), which older readers ignore; a "br" without it reads as one
// carriage return.
//
// Threads: none of its own; the caller holds whatever lock guards the record and the model.
#pragma once
#include <cstdint>

class uTextData;
class yRecord;
class yString;

class uTextXML {
public:
    // Appends the text and the objects to out (tag "text" unless it has one). length is in bytes
    // (negative: up to the zero byte). An object at or beyond the text's end is appended at the
    // end. 0.
    static long ToXML(yRecord& out, const uTextData& data, const char* text, long length, const char* object_tag,
                      unsigned long id_variable, unsigned long value_variable);
    // Appends the record's text to text_out and adds its objects to data (offsets from
    // start_offset), each through AddObject. An object element needs both variables, neither
    // negative. A child's children are read from the offset reached at that child; what they add
    // does not move the parent's offset. Trees of any depth are read without recursion. 0.
    static long FromXML(const yRecord& in, uTextData& data, yString& text_out, const char* object_tag,
                        unsigned long id_variable, unsigned long value_variable, long start_offset);
};

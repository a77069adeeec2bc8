/*
 * Builds and reads XML-RPC messages as a tree of records, one record per element, rooted in
 * message_. The append methods hang a new param and value under params and fill it; the matching
 * getters walk the same nesting from an index and give -1 when an element on the way is absent or
 * of another type. Structs pass through a pair of converters between a record's variables and
 * member elements, and faults reuse that pair. The root tag is set here by SetMethod and SetFault,
 * not by the append methods, so parameters alone do not make a complete call.
 */
#include "yXMLRPC.h"

#include <cstring>

#include "yRecord.h"
#include "yString.h"
#include "yXML.h"

namespace {

// A null record or one without a tag simply does not match, which lets the lookups below be nested
// without a null check at each level.
bool named(const yRecord* record, const char* name) {
    const char* tag = record ? record->XMLTag(nullptr) : nullptr;
    return tag && std::strcmp(tag, name) == 0;
}

// On success the child belongs to parent; when AddChild refuses it, it is still ours and must be
// deleted here.
yRecord* add(yRecord& parent, const char* name) {
    yRecord* child = new yRecord(name);
    if (parent.AddChild(child) < 0) {
        delete child;
        return nullptr;
    }
    return child;
}

// Accepts a null parent, so callers can pass the result of a failed add straight in. Null text
// still creates the element, with empty text.
void add_text(yRecord* parent, const char* name, const char* text) {
    if (yRecord* r = parent ? add(*parent, name) : nullptr) yXML::AddTextChild(*r, text ? text : "", -1);
}

// The first element child (text nodes skipped) when it has this name.
yRecord* first_named(const yRecord* record, const char* name) {
    // Only position 0 is examined: in a value holding an int and then a string, asking for
    // "string" gives null.
    yRecord* child = record ? yXML::GetChild(*record, 0) : nullptr;
    return named(child, name) ? child : nullptr;
}

// The first element child of this name.
yRecord* find_named(const yRecord& record, const char* name) {
    yRecordIterator it(record);
    for (it.Init(); it(); it.Next())
        if (named(it(), name)) return it();
    return nullptr;
}

// Decides which variables struct_to_xmlrpc labels "int"; a type not listed here goes out as
// "string".
bool is_int_type(yVariableType type) {
    return type == yVarBool || type == yVarInt8 || type == yVarUInt8 || type == yVarInt16 || type == yVarUInt16 ||
           type == yVarInt32 || type == yVarUInt32;
}

}  // namespace

yRecord* yXMLRPC::find_or_create(yRecord& record, const char* name) {
    if (yRecord* found = yXML::LocateTag(record, 'xTag', name)) return found;
    return add(record, name);
}

// The old children of methodName are deleted before the text is added, so a second call replaces
// the name instead of extending it.
void yXMLRPC::SetMethod(const char* name) {
    message_.SetXMLTag("methodCall");
    yRecord* method = find_or_create(message_, "methodName");
    if (!method) return;
    while (method->HasChildren()) delete method->RemoveChild(0);
    yXML::AddTextChild(*method, name ? name : "", -1);
}

// Not a pure read: when the message has no methodName, an empty one is added to it.
const char* yXMLRPC::GetMethod() {
    yRecord* method = find_or_create(message_, "methodName");
    return method ? yXML::GetText(*method, 0) : "";
}

// Expects a message without children: the fault is added beside whatever is there, while IsFault
// and FaultInfo look only at the first element.
void yXMLRPC::SetFault(const char* message, long code) {
    message_.SetXMLTag("methodResponse");
    yRecord* fault = add(message_, "fault");
    yRecord* value = fault ? add(*fault, "value") : nullptr;
    if (!value) return;
    yRecord fields;
    fields.SetInt32("faultCode", static_cast<int32_t>(code), 2);
    fields.SetCString("faultString", message ? message : "", 2);
    struct_to_xmlrpc(*value, fields, 0);
}

bool yXMLRPC::IsFault() const { return first_named(&message_, "fault") != nullptr; }

// On failure code is 0 and message is untouched. A fault without faultCode counts as failure, but
// a missing faultString just gives an empty message.
bool yXMLRPC::FaultInfo(yString& message, long& code) const {
    code = 0;
    const yRecord* s = first_named(first_named(first_named(&message_, "fault"), "value"), "struct");
    if (!s) return false;
    yRecord fields;
    if (xmlrpc_to_struct(*s, fields) != 0) return false;
    uint32_t code_id = yXML::IDForName("faultCode", false);
    if (!fields.ExistsID(code_id)) return false;
    message = fields.AsCString(yXML::IDForName("faultString", false), "");
    code = fields.AsInt32(code_id, 0);
    return true;
}

// Counts the element children of params from 0 whatever their tag, so callers still have to check
// that they got a "param".
yRecord* yXMLRPC::get_parameter(long index) const {
    yRecord* params = const_cast<yRecord*>(yXML::LocateTag(static_cast<const yRecord&>(message_), 'xTag', "params"));
    return params && index >= 0 ? yXML::GetChild(*params, index) : nullptr;
}

// One params element is shared by all parameters, while each call adds a fresh param to it. If a
// later step fails, the elements already added stay in the message.
yRecord* yXMLRPC::create_param_value() {
    yRecord* params = find_or_create(message_, "params");
    yRecord* param = params ? add(*params, "param") : nullptr;
    return param ? add(*param, "value") : nullptr;
}

void yXMLRPC::AppendStringParam(const char* text) { add_text(create_param_value(), "string", text); }

long yXMLRPC::GetStringParam(long index, yString& out) const {
    yRecord* param = get_parameter(index);
    yRecord* s = named(param, "param") ? first_named(first_named(param, "value"), "string") : nullptr;
    if (!s) return -1;
    out = yXML::GetText(*s, 0);
    return 0;
}

void yXMLRPC::AppendBoolParam(bool value) { add_text(create_param_value(), "boolean", value ? "1" : "0"); }

// Only the first character decides: "1" and "true" give true, "False" gives false, and " 1" fails
// because of its leading space. On failure out keeps its value.
long yXMLRPC::xmlrpc_to_boolean(const char* text, bool& out) {
    switch (text ? text[0] : 0) {
        case '0': case 'F': case 'f': out = false; return 0;
        case '1': case 'T': case 't': out = true; return 0;
        default: return -1;
    }
}

long yXMLRPC::GetBoolParam(long index, bool& out) const {
    yRecord* param = get_parameter(index);
    yRecord* b = named(param, "param") ? first_named(first_named(param, "value"), "boolean") : nullptr;
    if (!b) return -1;
    return xmlrpc_to_boolean(yXML::GetText(*b, 0), out);
}

// Writes the variables first, then each tagged child record as a nested struct. The struct element
// is added before the depth test, so a record nested beyond kMaxDepth appears as an empty struct
// and the recursion ends there.
void yXMLRPC::struct_to_xmlrpc(yRecord& value, const yRecord& record, long depth) {
    yRecord* s = add(value, "struct");
    if (!s || depth > yXML::kMaxDepth) return;
    for (unsigned long i = 0, n = record.VariableCount(); i < n; ++i) {
        uint32_t id = record.VariableID(i);
        // The tag is the record's own name, not data; for a nested record the loop below writes it
        // as the member name.
        if (id == 'xTag') continue;
        yRecord* member = add(*s, "member");
        if (!member) continue;
        char fallback[16];
        const char* name = yXML::NameForID(id, fallback);
        add_text(member, "name", name);
        yRecord* v = add(*member, "value");
        if (!v) continue;
        const yVariable* variable = record.Variable(id);
        char buffer[64];
        const char* text = variable->AsCString("", &buffer);
        // The name "bits" wins over the variable's type. Its text is written as it stands, so it
        // must already be base64.
        const char* type = std::strcmp(name, "bits") == 0 ? "base64" : is_int_type(variable->Type()) ? "int" : "string";
        add_text(v, type, text);
    }
    yRecordIterator it(record);
    for (it.Init(); it(); it.Next()) {
        const char* tag = it()->XMLTag(nullptr);
        // A member needs a name, so child records without a tag are left out.
        if (!tag) continue;
        yRecord* member = add(*s, "member");
        if (!member) continue;
        add_text(member, "name", tag);
        if (yRecord* v = add(*member, "value")) struct_to_xmlrpc(*v, *it(), depth + 1);
    }
}

// Gives -1 only when structure is not a struct; a malformed member is skipped and the rest are
// still read.
long yXMLRPC::xmlrpc_to_struct(const yRecord& structure, yRecord& out) {
    if (!named(&structure, "struct")) return -1;
    yRecordIterator it(structure);
    for (it.Init(); it(); it.Next()) {
        const yRecord* member = it();
        if (!named(member, "member")) continue;
        // Both are looked up by name, so value may come before name within a member.
        const yRecord* name = find_named(*member, "name");
        const yRecord* value = find_named(*member, "value");
        if (!name || !value) continue;
        uint32_t id = yXML::IDForName(yXML::GetText(*name, 0), false);
        // A member cannot rename the record or make it a text node.
        if (id == 0 || id == 'xTag' || id == 'xTxt') continue;
        const yRecord* typed = yXML::GetChild(*value, 0);
        if (!typed) {
            out.SetCString(id, yXML::GetText(*value, 0), 2);  // an untyped value is a string
            continue;
        }
        const char* text = yXML::GetText(*typed, 0);
        // Declared strings stay strings: "007" keeps its zeros instead of going through SetAuto.
        if (named(typed, "string") || named(typed, "base64")) out.SetCString(id, text, 2);
        else out.SetAuto(id, text, 2);
    }
    return 0;
}

void yXMLRPC::AppendStructParam(const yRecord& record) {
    if (yRecord* value = create_param_value()) struct_to_xmlrpc(*value, record, 0);
}

long yXMLRPC::GetStructParam(long index, yRecord& out) const {
    yRecord* param = get_parameter(index);
    yRecord* s = named(param, "param") ? first_named(first_named(param, "value"), "struct") : nullptr;
    if (!s) return -1;
    return xmlrpc_to_struct(*s, out);
}

// Each child of record becomes one struct in the array; record's own variables are not written.
void yXMLRPC::AppendStructArrayParam(const yRecord& record) {
    yRecord* value = create_param_value();
    yRecord* array = value ? add(*value, "array") : nullptr;
    yRecord* data = array ? add(*array, "data") : nullptr;
    if (!data) return;
    yRecordIterator it(record);
    for (it.Init(); it(); it.Next())
        if (yRecord* item = add(*data, "value")) struct_to_xmlrpc(*item, *it(), 0);
}

// Adds the structs found to whatever out already holds. Items of another type are skipped, so
// positions in out can differ from those in the array.
long yXMLRPC::GetStructArrayParam(long index, yRecord& out) const {
    yRecord* param = get_parameter(index);
    yRecord* data = named(param, "param") ? first_named(first_named(first_named(param, "value"), "array"), "data")
                                          : nullptr;
    if (!data) return -1;
    yRecordIterator it(*data);
    for (it.Init(); it(); it.Next()) {
        yRecord* s = named(it(), "value") ? first_named(it(), "struct") : nullptr;
        if (!s) continue;
        yRecord* item = new yRecord;
        xmlrpc_to_struct(*s, *item);
        if (out.AddChild(item) < 0) delete item;
    }
    return 0;
}

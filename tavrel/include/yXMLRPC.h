// yXMLRPC: a view over one record tree that builds and reads XML-RPC messages (method calls with
// their parameters, responses and faults). The tree is the message; its XML text is made and read
// by yXML (normally options 7 and the declaration). The view keeps nothing but the reference.
// Getters return -1 (or false) for any shape they do not expect and leave the message unchanged;
// builders always add. Navigation skips white-space text nodes, so a message read without
// trimming reads the same. Not locked: the caller owns the tree.
#pragma once
#include <cstdint>

class yRecord;
class yString;

class yXMLRPC {
public:
    explicit yXMLRPC(yRecord& message) : message_(message) {}

    // Names the root "methodCall" and gives "methodName" (made when missing) the one text name.
    void SetMethod(const char* name);
    // The first text of "methodName" ("" when none; the record is made when missing).
    const char* GetMethod();
    // Names the root "methodResponse" and appends a fault of faultCode = code, faultString = message.
    void SetFault(const char* message, long code);
    bool IsFault() const;
    // True when the message is a fault with a faultCode; message and code are then its fields.
    bool FaultInfo(yString& message, long& code) const;

    void AppendStringParam(const char* text);
    long GetStringParam(long index, yString& out) const;
    void AppendBoolParam(bool value);
    // The first character decides: 0 F f false, 1 T t true; anything else -1.
    long GetBoolParam(long index, bool& out) const;
    // One member per variable (int for bool and integers up to 32 bits, base64 for the name
    // "bits", else string) and one nested structure per named child.
    void AppendStructParam(const yRecord& record);
    // Members become variables of out: a string (or untyped, or base64) member stays text, other
    // members are typed from their text's shape.
    long GetStructParam(long index, yRecord& out) const;
    // An array with one structure per child record of record.
    void AppendStructArrayParam(const yRecord& record);
    // Each structure item becomes a new last child of out; other items are skipped.
    long GetStructArrayParam(long index, yRecord& out) const;

private:
    static yRecord* find_or_create(yRecord& record, const char* name);
    yRecord* get_parameter(long index) const;
    yRecord* create_param_value();
    static void struct_to_xmlrpc(yRecord& value, const yRecord& record, long depth);
    static long xmlrpc_to_struct(const yRecord& structure, yRecord& out);
    static long xmlrpc_to_boolean(const char* text, bool& out);

    yRecord& message_;
};

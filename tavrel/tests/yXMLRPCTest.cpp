/*
 * Drives the message wrapper yXMLRPC together with the yXML writer and parser. A test puts a
 * wrapper on a yRecord, fills the record through it, writes the record as text and parses that
 * text into a second record, which a new wrapper then reads. The wrapper works on the record it is
 * given, so the tests keep the record and put short-lived wrappers on it. Messages that the append
 * calls would not produce, such as untyped values or empty structs, are parsed from literal XML
 * instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "yBuffer.h"
#include "yMemoryStream.h"
#include "yRecord.h"
#include "yString.h"
#include "yStringID.h"
#include "yXML.h"
#include "yXMLRPC.h"

namespace {

// The two flags at the end of RecordToBuffer leave out the closing zero byte and ask for the XML
// declaration, so Size() is the exact length of the text. A failed write gives "<failed>", which
// matches no expected message and, being an unclosed element, does not parse in round_trip either.
std::string to_xml(const yRecord& r, unsigned long options = 7) {
    yBuffer b;
    if (yXML::RecordToBuffer(&b, r, options, false, true) != 0) return "<failed>";
    return std::string(static_cast<const char*>(b.Data()), b.Size());
}

// Written with options 7 and the declaration, read back with 11 (as the transport does).
void round_trip(const yRecord& message, yRecord& back) {
    std::string xml = to_xml(message);
    // A failing ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(yXML::ParseBuffer(11, &back, xml.c_str(), -1), 0) << xml;
    // Comparing the written texts covers tags, values and their order in one step.
    EXPECT_EQ(to_xml(back), xml);
}

}  // namespace

TEST(yXMLRPCTest, MethodCallWithStringAndBoolParams) {
    yRecord message;
    yXMLRPC call(message);
    call.SetMethod("first.method");
    // The second call replaces the first name, so the expected text holds a single methodName.
    call.SetMethod("update.check");
    call.AppendStringParam("linux");
    call.AppendBoolParam(true);
    EXPECT_EQ(to_xml(message),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><methodCall>\n"
              "\t<methodName>update.check</methodName>\n"
              "\t<params>\n"
              "\t\t<param>\n"
              "\t\t\t<value>\n"
              "\t\t\t\t<string>linux</string>\n"
              "\t\t\t</value>\n"
              "\t\t</param>\n"
              "\t\t<param>\n"
              "\t\t\t<value>\n"
              "\t\t\t\t<boolean>1</boolean>\n"
              "\t\t\t</value>\n"
              "\t\t</param>\n"
              "\t</params>\n"
              "</methodCall>\n");

    yRecord back;
    round_trip(message, back);
    yXMLRPC read(back);
    EXPECT_STREQ(read.GetMethod(), "update.check");
    yString text;
    // Parameters count from 0. A parameter of another type and an index past the end both give -1.
    EXPECT_EQ(read.GetStringParam(0, text), 0);
    EXPECT_STREQ(text.CString(), "linux");
    EXPECT_EQ(read.GetStringParam(1, text), -1);  // a boolean
    EXPECT_EQ(read.GetStringParam(2, text), -1);
    bool flag = false;
    EXPECT_EQ(read.GetBoolParam(1, flag), 0);
    EXPECT_TRUE(flag);
    EXPECT_EQ(read.GetBoolParam(0, flag), -1);
}

TEST(yXMLRPCTest, BooleanTexts) {
    struct Case {
        const char* text;
        long result;
        // Looked at only where the expected result is 0.
        bool value;
    } cases[] = {{"1", 0, true}, {"true", 0, true}, {"T", 0, true},  {"0", 0, false},
                 {"false", 0, false}, {"F", 0, false}, {"yes", -1, false}, {"", -1, false}};
    for (const Case& c : cases) {
        std::string xml = std::string("<methodResponse><params><param><value><boolean>") + c.text +
                          "</boolean></value></param></params></methodResponse>";
        yRecord message;
        ASSERT_EQ(yXML::ParseBuffer(11, &message, xml.c_str(), -1), 0);
        // Starts as the opposite of the expected value, so a call that returns 0 without setting
        // it is caught: for "1" it starts false and has to become true.
        bool value = !c.value;
        EXPECT_EQ(yXMLRPC(message).GetBoolParam(0, value), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// The member types on the wire are narrower than those of the record: a float goes out as a string
// and a bool as an int. Text can go out as string or as base64, and a child record becomes a
// nested struct named after its tag.
TEST(yXMLRPCTest, StructParamTypesMembers) {
    yRecord record;
    record.SetInt32("count", 3);
    record.SetFloat("rate", 2.5f);
    record.SetBool("enabled", true);
    record.SetCString("bits", "AAEC");
    yRecord* sub = new yRecord("sub");
    sub->SetCString("id", "x1");
    record.AddChild(sub);
    yRecord message;
    yXMLRPC call(message);
    call.SetMethod("m");
    call.AppendStructParam(record);
    // Without option 4 there are no line ends or tabs, so one search string can span several
    // nested elements.
    std::string xml = to_xml(message, 1 | 2);
    EXPECT_NE(xml.find("<member><name>count</name><value><int>3</int></value></member>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<member><name>rate</name><value><string>2.5</string></value></member>"), std::string::npos);
    EXPECT_NE(xml.find("<member><name>enabled</name><value><int>1</int></value></member>"), std::string::npos);
    EXPECT_NE(xml.find("<member><name>bits</name><value><base64>AAEC</base64></value></member>"), std::string::npos);
    EXPECT_NE(xml.find("<member><name>sub</name><value><struct><member><name>id</name><value><string>x1</string>"),
              std::string::npos);

    yRecord back;
    round_trip(message, back);
    yRecord out;
    ASSERT_EQ(yXMLRPC(back).GetStructParam(0, out), 0);
    EXPECT_EQ(out.VariableTypeByID(yStringID::ID("count")), yVarInt32);
    EXPECT_EQ(out.AsInt32("count"), 3);
    // The rate arrives as the text "2.5" and AsFloat converts it.
    EXPECT_FLOAT_EQ(out.AsFloat("rate"), 2.5f);
    EXPECT_STREQ(out.AsCString("bits"), "AAEC");
    // A nested struct leaves no text under its name.
    EXPECT_STREQ(out.AsCString("sub"), "");
    EXPECT_EQ(yXMLRPC(back).GetStructParam(1, out), -1);
}

// A string member stays text, so that version texts compare as texts.
TEST(yXMLRPCTest, StringMembersStayText) {
    // The values are picked so that typing them would show: 2.10 read as a number would lose its
    // last zero and 0042 its leading ones. A value without a type element counts as text too,
    // while int gives a number.
    const char* xml =
        "<methodResponse><params><param><value><struct>"
        "<member><name>version</name><value><string>2.10</string></value></member>"
        "<member><name>build</name><value><string>0042</string></value></member>"
        "<member><name>plain</name><value>7</value></member>"
        "<member><name>count</name><value><int>7</int></value></member>"
        "<member><name>_xml_tag</name><value><string>hijack</string></value></member>"
        "<member><value><string>no name</string></value></member>"
        "</struct></value></param></params></methodResponse>";
    yRecord message;
    ASSERT_EQ(yXML::ParseBuffer(11, &message, xml, -1), 0);
    // The tag is set beforehand to show that a member called _xml_tag cannot replace it; that
    // member and the one without a name are dropped.
    yRecord out("info");
    ASSERT_EQ(yXMLRPC(message).GetStructParam(0, out), 0);
    EXPECT_EQ(out.VariableTypeByID(yStringID::ID("version")), yVarText);
    EXPECT_STREQ(out.AsCString("version"), "2.10");
    EXPECT_STREQ(out.AsCString("build"), "0042");
    EXPECT_EQ(out.VariableTypeByID(yStringID::ID("plain")), yVarText);
    EXPECT_EQ(out.VariableTypeByID(yStringID::ID("count")), yVarInt32);
    EXPECT_STREQ(out.XMLTag(), "info");
    EXPECT_EQ(out.VariableCount(), 5u);  // tag, version, build, plain, count
}

TEST(yXMLRPCTest, FaultRoundTrip) {
    yRecord message;
    yXMLRPC response(message);
    // The ampersand has to be escaped on writing and restored on reading.
    response.SetFault("no such method & more", 4);
    EXPECT_TRUE(response.IsFault());
    yRecord back;
    round_trip(message, back);
    yXMLRPC read(back);
    EXPECT_TRUE(read.IsFault());
    yString text;
    long code = -1;
    EXPECT_TRUE(read.FaultInfo(text, code));
    EXPECT_EQ(code, 4);
    EXPECT_STREQ(text.CString(), "no such method & more");

    // An empty fault element does not make the message a fault.
    yRecord plain;
    ASSERT_EQ(yXML::ParseBuffer(11, &plain, "<methodResponse><params/><fault/></methodResponse>", -1), 0);
    EXPECT_FALSE(yXMLRPC(plain).IsFault());
    // Set to 9 so that the 0 below proves FaultInfo resets the code even when it returns false.
    code = 9;
    EXPECT_FALSE(yXMLRPC(plain).FaultInfo(text, code));
    EXPECT_EQ(code, 0);
}

TEST(yXMLRPCTest, StructArrayParam) {
    yRecord list;
    for (int i = 0; i < 2; ++i) {
        yRecord* item = new yRecord("item");
        item->SetInt32("n", i + 1);
        list.AddChild(item);
    }
    yRecord message;
    yXMLRPC call(message);
    call.SetMethod("m");
    call.AppendStructArrayParam(list);
    yRecord back;
    round_trip(message, back);
    yRecord out;
    ASSERT_EQ(yXMLRPC(back).GetStructArrayParam(0, out), 0);
    ASSERT_EQ(out.ChildCount(), 2u);
    // The second item was given n = 1 + 1, so this checks the order as well as the value.
    EXPECT_EQ(out.Child(1)->AsInt32("n"), 2);

    // Of the three values the string is passed over, while the empty struct still gives a record,
    // hence two children and no error.
    const char* mixed =
        "<methodResponse><params><param><value><array><data>"
        "<value><struct><member><name>a</name><value><int>1</int></value></member></struct></value>"
        "<value><string>skipped</string></value>"
        "<value><struct/></value>"
        "</data></array></value></param></params></methodResponse>";
    yRecord parsed;
    ASSERT_EQ(yXML::ParseBuffer(11, &parsed, mixed, -1), 0);
    yRecord items;
    EXPECT_EQ(yXMLRPC(parsed).GetStructArrayParam(0, items), 0);
    EXPECT_EQ(items.ChildCount(), 2u);
    EXPECT_EQ(yXMLRPC(parsed).GetStructArrayParam(1, items), -1);
}

// A message read without trimming carries white-space text nodes; navigation skips them.
TEST(yXMLRPCTest, UntrimmedMessagesReadTheSame) {
    const char* xml =
        "<methodResponse>\n  <params>\n    <param>\n      <value>\n        <string>ok</string>\n"
        "      </value>\n    </param>\n  </params>\n</methodResponse>\n";
    yRecord message;
    // Options 3 are the usual 11 without 8, the bit that trims.
    ASSERT_EQ(yXML::ParseBuffer(3, &message, xml, -1), 0);
    yString text;
    EXPECT_EQ(yXMLRPC(message).GetStringParam(0, text), 0);
    EXPECT_STREQ(text.CString(), "ok");
}

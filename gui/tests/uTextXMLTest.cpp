/*
 * Converts texts with anchored objects to XML and back, and compares the results. ToXml fills a
 * model, has uTextXML build a record tree and prints that tree; FromXml parses the bytes into a
 * record and has uTextXML read it into a model and a string. Some tests chain both helpers, others
 * check one direction against literal XML. Each model is local to its test, while the attribute
 * names go into the shared default yStringID.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uTextData.h"
#include "uTextTestModel.h"
#include "uTextXML.h"
#include "yBuffer.h"
#include "yRecord.h"
#include "yString.h"
#include "yStringID.h"
#include "yXML.h"

namespace {

using Objects = std::vector<TextObjectTuple>;

// Keys under which a record holds an object's id and value; in the XML they appear by the names
// SetUp pairs with them.
constexpr uint32_t kObjID = 'tOid';
constexpr uint32_t kObjValue = 'tOvl';
// Writing and parsing share these options, so what one side puts into attributes or text is looked
// for there by the other.
constexpr unsigned long kXMLOptions = yXML::kAttributes | yXML::kText;

class uTextXMLTest : public ::testing::Test {
protected:
    // The pairs must exist before a record is written or parsed, because the expected XML uses the
    // names while uTextXML is handed the numeric keys.
    void SetUp() override {
        yStringID::Default()->Add((int32_t)kObjID, "obj_id");
        yStringID::Default()->Add((int32_t)kObjValue, "obj_value");
    }

    static std::string Xml(const yRecord& r) {
        yBuffer b;
        yXML::RecordToBuffer(&b, r, kXMLOptions, false, false);
        // The length comes from the buffer, so the bytes need no terminating zero.
        return std::string(static_cast<const char*>(b.Data()), b.Size());
    }

    static std::string ToXml(const std::string& text, const Objects& objects) {
        TestTextData data;
        AddObjects(data, objects);
        yRecord out;
        // EXPECT is used because ASSERT cannot return from a function with a result; after a
        // failure the helper still returns what was built.
        EXPECT_EQ(0, uTextXML::ToXML(out, data, text.data(), (long)text.size(), "obj", kObjID, kObjValue));
        return Xml(out);
    }

    // Parses xml and reads it into data; the text.
    static std::string FromXml(const std::string& xml, uTextData& data, long start_offset = 0,
                               const char* prefix = "") {
        yRecord in;
        EXPECT_EQ(0, yXML::ParseBuffer(kXMLOptions, &in, xml.data(), (long)xml.size()));
        // Starting from the prefix lets a test see whether FromXML appends to the text or replaces
        // it.
        yString text(prefix);
        EXPECT_EQ(0, uTextXML::FromXML(in, data, text, "obj", kObjID, kObjValue, start_offset));
        return text.CString();
    }
};

TEST_F(uTextXMLTest, TextRunsBreaksAndObjectsBecomeChildrenInOrder)
{
    // Offsets count a pair as one: a is 0, b is 1, the break is 2, so offset 3 puts the object
    // right before c.
    EXPECT_EQ("<text>ab<br break=\"crlf\" /><obj obj_id=\"1\" obj_value=\"7\" />cd</text>",
              ToXml("ab\r\ncd", {{1, 3, 7}}));
    // A lone CR is written as before; the text's end takes an object at its length.
    EXPECT_EQ("<text>a<br />b<obj obj_id=\"2\" obj_value=\"0\" /></text>", ToXml("a\rb", {{2, 3, 0}}));
    EXPECT_EQ("<text>x<br break=\"lf\" /><br break=\"lfcr\" /></text>", ToXml("x\n\n\r", {}));

    // A record with its own tag keeps it; the text's length may be given or found.
    TestTextData data;
    yRecord out("para");
    EXPECT_EQ(0, uTextXML::ToXML(out, data, "hi", -1, "obj", kObjID, kObjValue));
    EXPECT_EQ("<para>hi</para>", Xml(out));
}

struct RoundTripCase {
    const char* name;
    std::string text;
    Objects objects;
};

// Through the XML bytes and back: the same text and the same anchors.
TEST_F(uTextXMLTest, TextAndObjectsRoundTripUnchanged)
{
    // Offsets count characters, not bytes: in MultiByteCharacters the four-byte character is
    // number 6, so the exclamation mark sits at 7 and the end at 8. In MixedBreaks the breaks take
    // 1, 3, 4, 6 and 7, which makes 8 the end.
    const RoundTripCase cases[] = {
        RoundTripCase{"LineFeeds", "one\ntwo\nthree", {{1, 4, 10}, {2, 8, 20}}},
        // Each pair is one character: an object after the first line sits at 4, not 5.
        RoundTripCase{"CarriageReturnLineFeeds", "one\r\ntwo\r\nthree\r\n", {{1, 4, 10}, {2, 8, 20}, {3, 14, 30}}},
        RoundTripCase{"LoneCarriageReturns", "a\rb\r", {{1, 2, 0}, {2, 4, 0}}},
        RoundTripCase{"MixedBreaks", "a\n\rb\r\n\nc\r\r", {{1, 0, 1}, {2, 3, 2}, {3, 8, 3}}},
        RoundTripCase{"MultiByteCharacters", "gr\xC3\xBC\xC3\x9F \xE6\x97\xA5\xF0\x9F\x8E\xA5!",
                      {{1, 3, 0}, {2, 6, 0}, {3, 7, 0}, {4, 8, 0}}},
        RoundTripCase{"ObjectsAtStartAndEnd", "xy", {{1, 0, 5}, {2, 2, 6}}},
        RoundTripCase{"EmptyText", "", {{1, 0, 0}}},
        RoundTripCase{"MarkupCharacters", "<a & \"b\">", {{1, 1, 0}}},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestTextData read;
        EXPECT_EQ(c.text, FromXml(ToXml(c.text, c.objects), read));
        EXPECT_EQ(c.objects, ObjectsOf(read));
    }
}

TEST_F(uTextXMLTest, BreakWithoutKindReadsAsOneCarriageReturn)
{
    TestTextData data;
    // An unknown kind such as "tab" reads like a missing one. The object follows a, b, one break,
    // c and d, hence offset 5.
    EXPECT_EQ("ab\rcd\r", FromXml("<text>ab<br />cd<obj obj_id=\"3\" obj_value=\"4\" /><br break=\"tab\" /></text>",
                                   data));
    EXPECT_EQ((Objects{{3, 5, 4}}), ObjectsOf(data));
}

TEST_F(uTextXMLTest, ObjectElementsNeedBothVariablesNotNegative)
{
    TestTextData data;
    // The elements between a and b add neither an object nor text, so the id 0 object lands at 2.
    // Of the two objects at offset 3, the later one gets 1001 and is listed first.
    EXPECT_EQ("abcd", FromXml("<text>a"
                              "<obj obj_id=\"1\" />"
                              "<obj obj_value=\"1\" />"
                              "<obj obj_id=\"-1\" obj_value=\"1\" />"
                              "<obj obj_id=\"2\" obj_value=\"-5\" />"
                              "<other obj_id=\"3\" obj_value=\"3\" />"
                              "b<obj obj_id=\"0\" obj_value=\"6\" />"
                              "c<obj obj_id=\"5\" obj_value=\"7\" />"
                              "<obj obj_id=\"5\" obj_value=\"8\" />d</text>",
                              data));
    // Id 0 and a repeated id get fresh ids, so both 5s stay reachable.
    EXPECT_EQ((Objects{{1000, 2, 6}, {1001, 3, 8}, {5, 3, 7}}), ObjectsOf(data));
}

TEST_F(uTextXMLTest, OffsetsStartAtTheGivenOffsetAndInnerElementsDoNotCarryBack)
{
    TestTextData data;
    // The text is appended; offsets count from start_offset.
    EXPECT_EQ("ab|cdef", FromXml("<text>|<span>cd<obj obj_id=\"1\" obj_value=\"1\" /></span>"
                                 "<obj obj_id=\"2\" obj_value=\"2\" />ef</text>",
                                 data, 2, "ab"));
    // Object 1 counts from 2 over the bar, c and d to 5. Object 2 follows the span but sits at 3,
    // since the outer level counts only its own bar.
    EXPECT_EQ((Objects{{2, 3, 2}, {1, 5, 1}}), ObjectsOf(data));
}

TEST_F(uTextXMLTest, ObjectsBeyondTheTextAreKeptAtItsEnd)
{
    TestTextData read;
    // Offset 9 lies past the two characters, so the object is written after them and reads back at
    // 2.
    EXPECT_EQ("ab", FromXml(ToXml("ab", {{1, 1, 0}, {2, 9, 0}}), read));
    EXPECT_EQ((Objects{{1, 1, 0}, {2, 2, 0}}), ObjectsOf(read));
}

TEST_F(uTextXMLTest, DeepTreesAreReadWithoutRecursion)
{
    // Deep enough that one nested call per level could exhaust the stack. Each level adds one
    // character, so the text length and the innermost object's offset both equal this number.
    const int kLevels = 50000;
    yRecord root("text");
    yRecord* level = &root;
    for (int i = 0; i < kLevels; ++i) {
        yRecord* child = new yRecord("span");
        yXML::AddTextChild(*child, "a", 1);
        ASSERT_GE(level->AddChild(child), 0);
        level = child;
    }
    yRecord* object = new yRecord("obj");
    object->SetInt32(kObjID, 1, 2);
    object->SetInt32(kObjValue, 2, 2);
    level->AddChild(object);

    TestTextData data;
    yString text;
    EXPECT_EQ(0, uTextXML::FromXML(root, data, text, "obj", kObjID, kObjValue, 0));
    EXPECT_EQ((unsigned long)kLevels, text.Length());
    EXPECT_EQ((Objects{{1, kLevels, 2}}), ObjectsOf(data));
}

}  // namespace

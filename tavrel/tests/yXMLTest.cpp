/*
 * Tests the yXML reader, writer, encoders and tree helpers on yRecord trees. Text goes through the
 * parser into a tree, in which attributes are variables, elements are children and text runs are
 * children of their own, and the writer turns trees back into bytes that are compared with
 * literals or golden files. The option bits steer both directions: 1 stands for attributes and 2
 * for text, while 8 trims on reading and 4 lays out lines on writing. The name registry yStringID
 * is shared by the whole process, so names registered in one test are still known in later ones.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "FailingStream.h"
#include "TestFolder.h"
#include "yBoot.h"
#include "yBuffer.h"
#include "yTable.h"
#include "yTrace.h"
#include "yMemoryStream.h"
#include "yRecord.h"
#include "ySaveStream.h"
#include "yString.h"
#include "yStringID.h"
#include "yXML.h"

namespace {

std::string read_data(const std::string& name) { return ReadWholeFile(std::string(TAVREL_TEST_DATA) + "/xml/" + name); }

// Writes into memory and returns whatever reached the stream, even when the writer failed; the
// status is handed out only if result is given. ReadAll takes the content from its start, so no
// Rewind is needed after writing.
std::string write(const yRecord& r, unsigned long options, const char* line_end = "\n", long depth = 0,
                  long* result = nullptr) {
    yMemoryStream s;
    long status = yXML::WriteStream(options, &r, &s, line_end, depth);
    if (result) *result = status;
    yBuffer b;
    s.ReadAll(&b);
    return std::string(static_cast<const char*>(b.Data()), b.Size());
}

// What the 'yxml' module's start registers, without booting the foundation.
void register_text_name() { yStringID::Default()->Add('xTxt', "_xml_text"); }

// The two markers tell a node without text from a missing node when a comparison fails.
std::string text_of(const yRecord* r) { return r ? r->AsCString('xTxt', "<none>") : "<null>"; }

// Returns the new child, so calls can be chained to set values on it or to build downwards.
yRecord* add(yRecord& parent, const char* tag) {
    yRecord* r = new yRecord(tag);
    parent.AddChild(r);
    return r;
}

// The tree behind the golden files: typed attributes, entities, line breaks in attributes and text,
// UTF-8, an id without a registered name, mixed content and empty elements.
void build_document(yRecord& doc) {
    // Done first so that the tree does not depend on another test having registered the name.
    register_text_name();
    doc.SetXMLTag("document");
    doc.SetInt32("version", 4);
    doc.SetCString("name", "Tom & Jerry \"2\"");
    doc.SetRect("frame", yRect(0, 0, 640, 480));
    doc.SetFloat("rate", 2.5f);
    doc.SetCString("note", "line1\nline2\tend");
    doc.SetCString("city", "Grüße");
    // With no name registered for it, this id is written as the attribute _id_01020304.
    doc.SetInt32(0x01020304u, 7);
    yRecord* shots = add(doc, "shots");
    add(*shots, "shot")->SetCString("name", "A");
    yRecord* b = add(*shots, "shot");
    b->SetCString("name", "B");
    yXML::AddTextChild(*b, "x < y & z>w", -1);
    yRecord* para = add(doc, "para");
    // Text, element and text again make this mixed content, where added line ends would alter the
    // text.
    yXML::AddTextChild(*para, "one\r\ntwo", -1);
    add(*para, "b");
    yXML::AddTextChild(*para, "three '3'", -1);
    add(doc, "empty");
}


}  // namespace

TEST(yXMLTest, ParsesElementAttributesAndText) {
    yRecord r;
    // Options 3 read attributes and text. The value "5" is typed as an integer and "abc" stays
    // text; the run "hi" becomes a child tagged _xml_text in its place after b.
    ASSERT_EQ(yXML::ParseBuffer(3, &r, "<a x=\"5\" y=\"abc\"><b/>hi</a>", -1), 0);
    EXPECT_STREQ(r.XMLTag(), "a");
    EXPECT_EQ(r.VariableTypeByID(yStringID::ID("x")), yVarInt32);
    EXPECT_EQ(r.AsInt32("x"), 5);
    EXPECT_EQ(r.VariableTypeByID(yStringID::ID("y")), yVarText);
    EXPECT_STREQ(r.AsCString("y"), "abc");
    ASSERT_EQ(r.ChildCount(), 2u);
    EXPECT_STREQ(r.Child(0)->XMLTag(), "b");
    EXPECT_STREQ(r.Child(1)->XMLTag(), "_xml_text");
    EXPECT_EQ(text_of(r.Child(1)), "hi");
}

TEST(yXMLTest, OptionsChooseWhatIsRead) {
    const char* xml = "<a x=\"5\">hi<b/></a>";
    yRecord none;
    ASSERT_EQ(yXML::ParseBuffer(0, &none, xml, -1), 0);
    EXPECT_EQ(none.VariableCount(), 1u);  // only the tag
    // Elements are read whatever the options; this child is b, as the text "hi" is left out
    // without option 2.
    EXPECT_EQ(none.ChildCount(), 1u);
    // Parsing into a used record replaces its tag but adds to its children: "kept" stays first and
    // b follows.
    yRecord into("old");
    add(into, "kept");
    ASSERT_EQ(yXML::ParseBuffer(1, &into, xml, -1), 0);
    EXPECT_STREQ(into.XMLTag(), "a");
    ASSERT_EQ(into.ChildCount(), 2u);  // the document element's children come after the old ones
    EXPECT_STREQ(into.Child(0)->XMLTag(), "kept");
}

// Text runs are gathered before the trimming of option 8 is applied: the parser hands a run over
// in pieces split at entities and line breaks.
TEST(yXMLTest, TextRunsAreWholeBeforeTrimming) {
    // Option 8 takes white space from the front of a run only, so "tail \n" keeps its end. A run
    // of nothing but white space leaves no node at all. A blank written as a character reference
    // is trimmed like a plain one, and a CDATA section joins the text next to it.
    struct Case {
        const char* xml;
        unsigned long options;
        const char* text;  // null: no text node
    } cases[] = {
        {"<a>Tom &amp; Jerry</a>", 11, "Tom & Jerry"},
        {"<a>Tom &amp; Jerry</a>", 3, "Tom & Jerry"},
        {"<a>line one\n  line two</a>", 11, "line one\n  line two"},
        {"<a>\n\t\t  lead &lt;x&gt;</a>", 11, "lead <x>"},
        {"<a>\n\t\t</a>", 11, nullptr},
        {"<a>\n\t\t</a>", 3, "\n\t\t"},
        {"<a>&#32;x</a>", 11, "x"},
        {"<a>tail \n</a>", 11, "tail \n"},
        {"<a><![CDATA[a < b]]> &amp; c</a>", 11, "a < b & c"},
        {"<a>x\r\ny</a>", 11, "x\ny"},
    };
    for (const Case& c : cases) {
        yRecord r;
        ASSERT_EQ(yXML::ParseBuffer(c.options, &r, c.xml, -1), 0) << c.xml;
        if (!c.text) {
            EXPECT_EQ(r.ChildCount(), 0u) << c.xml;
        } else {
            ASSERT_EQ(r.ChildCount(), 1u) << c.xml;
            EXPECT_EQ(text_of(r.Child(0)), c.text) << c.xml;
        }
    }
}

TEST(yXMLTest, TextFedInSmallPiecesIsOneNode) {
    const char xml[] = "<a><b/>  first piece and &amp; second piece\n third  </a>";
    yMemoryStream s(3);
    // The length leaves out the closing zero byte of the array. Rewind must follow, as the parser
    // reads from the current position.
    s.Write(xml, sizeof xml - 1, nullptr);
    s.Rewind();
    yRecord r;
    ASSERT_EQ(yXML::ParseStream(11, &r, &s), 0);
    ASSERT_EQ(r.ChildCount(), 2u);
    // The two blanks after b are trimmed as the front of the run. Trimming piece by piece would
    // also eat blanks inside it, such as the one after the ampersand.
    EXPECT_EQ(text_of(r.Child(1)), "first piece and & second piece\n third  ");
}

TEST(yXMLTest, MixedContentBetweenElementsStaysApart) {
    yRecord r;
    // The run after i is a new one and is trimmed at its own front, so " three\n" becomes
    // "three\n", while "one " keeps the blank before the element.
    ASSERT_EQ(yXML::ParseBuffer(11, &r, "<p>\n\tone <i>two</i> three\n</p>", -1), 0);
    ASSERT_EQ(r.ChildCount(), 3u);
    EXPECT_EQ(text_of(r.Child(0)), "one ");
    EXPECT_EQ(text_of(r.Child(1)->Child(0)), "two");
    EXPECT_EQ(text_of(r.Child(2)), "three\n");
}

TEST(yXMLTest, BrokenInputGivesMinusOneAndKeepsWhatWasBuilt) {
    struct Case {
        const char* xml;
        // With -1 the text ends at its zero byte. A length of 0 means empty input, which is an
        // error even though the pointer leads to a valid document.
        long length;
        long result;
    } cases[] = {
        {"", -1, -1},
        {"no markup", -1, -1},
        {"<a><b></a>", -1, -1},
        {"<a/>trailing garbage", -1, 0},  // after the last '>' is ignored
        {"<a/>", 0, -1},
        {"<a/><b/>", -1, -1},
        {"<a>\xff</a>", -1, -1},
        {"<a x='1' x='2'/>", -1, -1},
    };
    for (const Case& c : cases) {
        yRecord r;
        EXPECT_EQ(yXML::ParseBuffer(3, &r, c.xml, c.length), c.result) << c.xml;
    }
    // Both b and the unclosed c are in the tree when the input ends, and they stay there after the
    // error. Callers therefore have to look at the result before they use the record.
    yRecord partial;
    EXPECT_EQ(yXML::ParseBuffer(3, &partial, "<a><b/><c>", -1), -1);
    EXPECT_STREQ(partial.XMLTag(), "a");
    EXPECT_EQ(partial.ChildCount(), 2u);
    // A missing target record has its own error code, apart from the -1 for bad input.
    EXPECT_EQ(yXML::ParseBuffer(3, nullptr, "<a/>", -1), -22);
}

TEST(yXMLTest, NestingIsCapped) {
    auto nested = [](long depth) {
        std::string s;
        for (long i = 0; i < depth; ++i) s += "<e>";
        for (long i = 0; i < depth; ++i) s += "</e>";
        return s;
    };
    yRecord ok;
    // The cap itself is still allowed and one level more is refused.
    EXPECT_EQ(yXML::ParseBuffer(1, &ok, nested(yXML::kMaxDepth).c_str(), -1), 0);
    yRecord deep;
    EXPECT_EQ(yXML::ParseBuffer(1, &deep, nested(yXML::kMaxDepth + 1).c_str(), -1), -1);
    // Far past the cap the answer has to be the same error, without the depth of the input using
    // up the stack.
    yRecord very_deep;
    EXPECT_EQ(yXML::ParseBuffer(1, &very_deep, nested(100000).c_str(), -1), -1);

    // A tree built by code deeper than the cap is refused by the writer, not overflowing the stack.
    yRecord root("r");
    yRecord* at = &root;
    // Each new element goes inside the last one, giving a chain five levels past the cap below the
    // root.
    for (long i = 0; i < yXML::kMaxDepth + 5; ++i) at = add(*at, "e");
    long result = 0;
    write(root, 1, "\n", 0, &result);
    EXPECT_EQ(result, -1);
}

TEST(yXMLTest, ReservedNamesCannotChangeAnElement) {
    register_text_name();
    // The tag and the text of a record are variables too, so an attribute that reaches their ids
    // would overwrite them. The fallback spelling is a second way to such an id: 'xTag' is
    // 0x78546167, hence _id_78546167. Both spellings of both ids are tried.
    char tag_fallback[32], text_fallback[32];
    std::snprintf(tag_fallback, sizeof tag_fallback, "_id_%08x", static_cast<unsigned>('xTag'));
    std::snprintf(text_fallback, sizeof text_fallback, "_id_%08x", static_cast<unsigned>('xTxt'));
    std::string xml = std::string("<a _xml_tag=\"b\" _xml_text=\"t\" ") + tag_fallback + "=\"c\" " + text_fallback +
                      "=\"d\" k=\"1\"><c _xml_text=\"x\"/></a>";
    yRecord r;
    ASSERT_EQ(yXML::ParseBuffer(3, &r, xml.c_str(), -1), 0);
    EXPECT_STREQ(r.XMLTag(), "a");
    EXPECT_FALSE(r.ExistsID('xTxt'));
    EXPECT_EQ(r.AsInt32("k"), 1);
    ASSERT_EQ(r.ChildCount(), 1u);
    EXPECT_STREQ(r.Child(0)->XMLTag(), "c");
    EXPECT_FALSE(r.Child(0)->ExistsID('xTxt'));
    // Only k is left, which shows that the reserved attributes were dropped and not stored under
    // some other name.
    EXPECT_EQ(write(r, 3), "<a k=\"1\"><c /></a>");
}

TEST(yXMLTest, AttributeValuesRoundTrip) {
    register_text_name();
    // Line breaks and tabs go out as character references, because an XML parser turns literal
    // ones in an attribute value into blanks. The value read back differs from the original only
    // where the writer had to replace something: a control character by a blank, a byte that is
    // not UTF-8 by U+FFFD.
    struct Case {
        const char* value;
        const char* written;
        const char* read;
    } cases[] = {
        {"a\nb", "a&#10;b", "a\nb"},
        {"a\r\nb", "a&#13;&#10;b", "a\r\nb"},
        {"\tx\t", "&#9;x&#9;", "\tx\t"},
        {"bell\x07here", "bell here", "bell here"},
        {"<&>\"'", "&lt;&amp;&gt;&quot;&apos;", "<&>\"'"},
        {"bad \xff byte", "bad \xEF\xBF\xBD byte", "bad \xEF\xBF\xBD byte"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        yRecord r("a");
        r.SetCString("v", c.value);
        std::string xml = write(r, 1);
        EXPECT_EQ(xml, std::string("<a v=\"") + c.written + "\" />") << c.value;
        yRecord back;
        ASSERT_EQ(yXML::ParseBuffer(1, &back, xml.c_str(), -1), 0) << xml;
        EXPECT_STREQ(back.AsCString("v"), c.read) << xml;
    }
}

// Keys named as text keep their values as written, whatever their shape; other keys are typed.
TEST(yXMLTest, TextKeysReadBackAsWritten) {
    const uint32_t keys[] = {'name', 'colr'};
    // The second value is the number of keys in the array.
    const yXMLTextKeys text_keys{keys, 2};
    struct Case {
        const char* value;
        // Typing turns 007 into 7 and 1.50 into 1.5. The colour #FFAA00 comes back as its parts in
        // decimal: FF is 255, AA is 170 and 00 is 0.
        const char* untyped;  // read without text keys
    } cases[] = {
        {"007", "7"}, {"1.50", "1.5"}, {"+1", "+1"}, {"12345", "12345"}, {"#FFAA00", "255,170,0"},
        {"-0", "0"}, {"1,2", "1,2"}, {"plain", "plain"},
    };
    for (const Case& c : cases) {
        for (uint32_t key : keys) {
            yRecord r("a");
            r.SetCString(key, c.value);
            // Carries the same value under a key that is not in the list, so one document shows
            // both ways of reading.
            r.SetCString('othr', c.value);
            std::string xml = write(r, 1);
            yRecord back;
            ASSERT_EQ(yXML::ParseBuffer(1, &back, xml.c_str(), -1, &text_keys), 0) << xml;
            EXPECT_EQ(back.VariableTypeByID(key), yVarText) << xml;
            EXPECT_STREQ(back.AsCString(key), c.value) << xml;
            EXPECT_STREQ(back.AsCString('othr'), c.untyped) << xml;
        }
    }
    // Every reader takes them: stream, buffer, file.
    yRecord r("a");
    r.SetCString('name', "007");
    yBuffer buffer;
    ASSERT_EQ(yXML::RecordToBuffer(&buffer, r, 1, false, false), 0);
    yRecord from_buffer;
    ASSERT_EQ(yXML::BufferToRecord(&from_buffer, buffer, 1, &text_keys), 0);
    EXPECT_STREQ(from_buffer.AsCString('name'), "007");
    TestFolder folder;
    std::string path = folder.Path() + "/a.xml";
    ASSERT_EQ(yXML::WriteFile(1, &r, path.c_str(), nullptr, 0), 0);
    yRecord from_file;
    ASSERT_EQ(yXML::ParseFile(1, &from_file, path.c_str(), &text_keys), 0);
    EXPECT_STREQ(from_file.AsCString('name'), "007");
}

// A document naming more new attributes than a read may register is refused whole, and the
// registry holds no more of its names than the bound.
TEST(yXMLTest, NewAttributeNamesPerReadAreBounded) {
    // The names have to be new to the registry, since known ones do not count towards the bound
    // and the refusal below would not come.
    const std::string prefix = "bound" + std::to_string(::getpid()) + "_";
    std::string xml = "<doc>";
    for (int i = 0; i < 10000; ++i) xml += "<e " + prefix + std::to_string(i) + "=\"1\" />";
    xml += "</doc>";
    yRecord into("kept");
    // The target gets a variable and a child beforehand to show that this refusal leaves it
    // untouched, unlike malformed input, which leaves a partial tree behind.
    into.SetInt32('keep', 5);
    into.AddChild(new yRecord("old"));
    const std::string before = write(into, 1);
    EXPECT_EQ(yXML::ParseBuffer(1, &into, xml.c_str(), -1), -1);
    EXPECT_EQ(write(into, 1), before);
    unsigned long registered = 0;
    // Passing true looks a name up without registering it; otherwise the loop itself would
    // register the names and count all 10000.
    for (int i = 0; i < 10000; ++i)
        if (yStringID::Default()->IDForString((prefix + std::to_string(i)).c_str(), true) != 0) ++registered;
    EXPECT_EQ(registered, yXML::kMaxNewNames);
    // Names already known do not count: the same document reads now up to the bound's end.
    std::string known = "<doc>";
    // These are the names the refused read took in before it stopped, in document order. The one
    // new name after them is within the bound, so the document gives kMaxNewNames + 1 elements.
    for (unsigned long i = 0; i < yXML::kMaxNewNames; ++i) known += "<e " + prefix + std::to_string(i) + "=\"1\" />";
    known += "<e " + prefix + "x=\"1\" /></doc>";
    yRecord again;
    EXPECT_EQ(yXML::ParseBuffer(1, &again, known.c_str(), -1), 0);
    EXPECT_EQ(again.ChildCount(), yXML::kMaxNewNames + 1);
}

TEST(yXMLTest, UnnamedIdsRoundTripUnderAFallbackName) {
    const uint32_t id = 0x7A01FE42;  // never registered
    // The fallback name is used only while the id has no registered name, so this is checked
    // first.
    ASSERT_EQ(yStringID::Default()->StringForID(static_cast<int32_t>(id), nullptr), nullptr);
    yRecord r("a");
    r.SetInt32(id, 12);
    // A small id is padded to eight digits in its fallback name.
    r.SetCString(0x00000009u, "nine");
    std::string xml = write(r, 1);
    EXPECT_EQ(xml, "<a _id_7a01fe42=\"12\" _id_00000009=\"nine\" />");
    yRecord back;
    ASSERT_EQ(yXML::ParseBuffer(1, &back, xml.c_str(), -1), 0);
    // The reader takes the number straight out of the fallback name, so the value returns under
    // the same id without any registration.
    EXPECT_EQ(back.AsInt32(id), 12);
    EXPECT_STREQ(back.AsCString(0x00000009u), "nine");
    EXPECT_EQ(yStringID::Default()->IDForString("_id_7a01fe42", true), 0);  // not registered by reading

    // A registered name that XML cannot carry is written under the fallback too.
    ASSERT_EQ(yStringID::Default()->Add(0x7A01FE43, "two words"), 0);
    yRecord spaced("a");
    spaced.SetInt32(0x7A01FE43u, 1);
    EXPECT_EQ(write(spaced, 1), "<a _id_7a01fe43=\"1\" />");
    yRecord spaced_back;
    ASSERT_EQ(yXML::ParseBuffer(1, &spaced_back, write(spaced, 1).c_str(), -1), 0);
    // The name and the number lead to the same id, so the value is found by the name although the
    // XML never held it.
    EXPECT_EQ(spaced_back.AsInt32("two words"), 1);
}

// One tree is written under four sets of options and compared byte by byte, so a wanted change of
// the format needs new golden files. The file for options 15 also serves the tests that save to
// disk.
TEST(yXMLTest, WriterGoldenFiles) {
    yRecord doc;
    build_document(doc);
    struct Case {
        unsigned long options;
        const char* file;
    } cases[] = {{1, "writer_1.xml"}, {5, "writer_5.xml"}, {7, "writer_7.xml"}, {15, "writer_15.xml"}};
    for (const Case& c : cases) {
        std::string golden = read_data(c.file);
        ASSERT_FALSE(golden.empty()) << c.file;
        EXPECT_EQ(write(doc, c.options), golden) << c.file;
    }
}

TEST(yXMLTest, WriterShapes) {
    yRecord a("a");
    EXPECT_EQ(write(a, 5), "<a />\n");
    yRecord plain;
    // A record without a tag is written as xml_tag.
    EXPECT_EQ(write(plain, 1), "<xml_tag />");
    add(a, "b");
    EXPECT_EQ(write(a, 5), "<a>\n\t<b />\n</a>\n");
    // The depth puts two more tabs in front of each line, so the child gets three, and the given
    // line end is used throughout.
    EXPECT_EQ(write(a, 5, "\r\n", 2), "\t\t<a>\r\n\t\t\t<b />\r\n\t\t</a>\r\n");
    yRecord mixed("p");
    yXML::AddTextChild(mixed, "t", -1);
    add(mixed, "b");
    // As soon as text is written inside an element, its content stays on one line, because added
    // white space would become part of that text. With options 5 the text is left out and the
    // layout comes back.
    EXPECT_EQ(write(mixed, 7), "<p>t<b /></p>\n");
    EXPECT_EQ(write(mixed, 5), "<p>\n\t<b />\n</p>\n");

    // A bare text node with a control character is refused; inside an element it is written
    // with a blank for the character.
    yRecord text;
    // SetText makes the record itself a text node, not the parent of one.
    yXML::SetText(text, "a\x01z", -1);
    long result = 0;
    EXPECT_EQ(write(text, 3, "\n", 0, &result), "");
    EXPECT_EQ(result, -16);
    yRecord holder("h");
    yXML::AddTextChild(holder, "a\x01z", -1);
    EXPECT_EQ(write(holder, 3, "\n", 0, &result), "<h>a z</h>");
    EXPECT_EQ(result, 0);
}

TEST(yXMLTest, RecordToBufferAndEquality) {
    yRecord r("a");
    r.SetInt32("x", 1);
    yBuffer b;
    ASSERT_EQ(yXML::RecordToBuffer(&b, r, 1, true, true), 0);
    // The array's size counts its closing zero byte, which the first flag asks for.
    const char expected[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a x=\"1\" />";
    ASSERT_EQ(b.Size(), sizeof expected);  // with the zero byte
    EXPECT_EQ(std::memcmp(b.Data(), expected, sizeof expected), 0);

    yRecord same("a");
    // The records count as equal although one holds a number and the other text: both write x="1",
    // and only the written bytes are compared.
    same.SetCString("x", "1");
    EXPECT_TRUE(yXML::AreRecordsEqualUsingXMLBuffers(r, same));
    same.SetCString("x", "2");
    EXPECT_FALSE(yXML::AreRecordsEqualUsingXMLBuffers(r, same));

    yBuffer back_buffer;
    ASSERT_EQ(yXML::RecordToBuffer(&back_buffer, r, 1, false, true), 0);
    yRecord back;
    ASSERT_EQ(yXML::BufferToRecord(&back, back_buffer, 1), 0);
    EXPECT_TRUE(yXML::AreRecordsEqualUsingXMLBuffers(r, back));
}

// Parse, write, parse: both trees write the same bytes.
TEST(yXMLTest, FixturesRoundTrip) {
    struct Case {
        const char* file;
        // Options for the reader and the writer are kept apart, as bit 4 of the writer adds white
        // space that the read options have to cope with: 1 ignores text and 11 trims it.
        unsigned long read;
        unsigned long write;
    } cases[] = {
        {"prefs.xml", 1, 5},
        {"document.xml", 11, 15},
    };
    for (const Case& c : cases) {
        std::string source = read_data(c.file);
        ASSERT_FALSE(source.empty()) << c.file;
        yRecord first;
        ASSERT_EQ(yXML::ParseBuffer(c.read, &first, source.c_str(), -1), 0) << c.file;
        std::string written = write(first, c.write);
        yRecord second;
        ASSERT_EQ(yXML::ParseBuffer(c.read, &second, written.c_str(), -1), 0) << written;
        // The first text need not match the source file, but from then on writing has to be
        // stable.
        EXPECT_EQ(write(second, c.write), written) << c.file;
        // Options 3 leave out the layout and so compare attributes and text alone.
        EXPECT_EQ(write(second, 3), write(first, 3)) << c.file;
        EXPECT_TRUE(yXML::AreRecordsEqualUsingXMLBuffers(first, second)) << c.file;
    }
    // The preferences file is already in the writer's form.
    yRecord prefs;
    ASSERT_EQ(yXML::ParseBuffer(1, &prefs, read_data("prefs.xml").c_str(), -1), 0);
    EXPECT_EQ(write(prefs, 5), read_data("prefs.xml"));
}

TEST(yXMLTest, DocumentFixtureReadsAsWritten) {
    yRecord doc;
    ASSERT_EQ(yXML::ParseBuffer(11, &doc, read_data("document.xml").c_str(), -1), 0);
    // With the key 'xTag' the search compares tags; other keys compare the value of that variable.
    const yRecord* title = yXML::LocateTag(doc, 'xTag', "title");
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(yXML::GetText(*title, 0), "Tom & Jerry <live>");
    const yRecord* body = yXML::LocateTag(doc, 'xTag', "body");
    ASSERT_NE(body, nullptr);
    // The br element splits the text of body into two runs. GetText counts only the text children
    // and GetChild only the others, so index 0 means a different child in each.
    EXPECT_STREQ(yXML::GetText(*body, 0), "First line\nsecond line with \"quotes\" and 'apostrophes' ");
    EXPECT_STREQ(yXML::GetText(*body, 1), "after the break. ");
    EXPECT_STREQ(yXML::GetChild(*body, 0)->XMLTag(), "br");
}

TEST(yXMLTest, WriteStreamReportsStreamFailure) {
    yRecord doc;
    build_document(doc);
    std::string full = write(doc, 15);
    // The limit is the number of bytes the stream takes before it fails. The last one is a single
    // byte short, so a failure at the very end has to be reported too.
    for (unsigned long limit : {0ul, 1ul, 10ul, 100ul, static_cast<unsigned long>(full.size() - 1)}) {
        yMemoryStream target;
        FailingStream failing(target, limit);
        EXPECT_EQ(yXML::WriteStream(15, &doc, &failing, "\n", 0), -1) << limit;
    }
    yMemoryStream target;
    // Room for exactly the full size is enough, so the writer does not send anything beyond it.
    FailingStream enough(target, full.size());
    EXPECT_EQ(yXML::WriteStream(15, &doc, &enough, "\n", 0), 0);
}

// Output far past any internal block, with values of every size around one, comes out whole and
// in order; a stream failing anywhere in it is reported.
TEST(yXMLTest, LongOutputIsWrittenWholeAndInOrder) {
    yRecord list("list");
    std::string expected = "<list>\n";
    // Lengths just below, at and just above 4096 and 8192 make values end on and across such
    // borders, with very short and very long ones between them.
    const size_t lengths[] = {0, 1, 100, 4095, 4096, 4097, 8191, 8192, 8193, 20000, 3, 70000, 5};
    for (int round = 0; round < 40; ++round)
        for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
            // The letter moves on with the round and the position, so a lost, doubled or swapped
            // piece shows up in the comparison.
            std::string value(lengths[i], char('a' + (round + int(i)) % 26));
            add(list, "item")->SetCString("v", value.c_str());
            expected += "\t<item v=\"" + value + "\" />\n";
        }
    expected += "</list>\n";
    EXPECT_EQ(write(list, 5), expected);

    // The last limit lets everything through but one byte.
    for (unsigned long limit : {8191ul, 8192ul, 100000ul, static_cast<unsigned long>(expected.size() - 1)}) {
        yMemoryStream target;
        FailingStream failing(target, limit);
        EXPECT_EQ(yXML::WriteStream(5, &list, &failing, "\n", 0), -1) << limit;
    }
}

TEST(yXMLTest, WriteFileReplacesOnlyWhole) {
    TestFolder folder;
    std::string path = folder.File("prefs.xml");
    folder.WriteFile("prefs.xml", "<old keep=\"1\" />\n");
    ::chmod(path.c_str(), 0640);
    yRecord doc;
    build_document(doc);

    // A save whose stream fails after some bytes: an error, the old file whole, no leftovers.
    for (unsigned long limit : {0ul, 5ul, 300ul}) {
        // The failing stream sits between the writer and the save, so the save has taken some
        // bytes when the error comes. Abort then has to drop them without touching the file under
        // the path.
        ySaveStream save(path.c_str());
        ASSERT_EQ(save.Open(), 0);
        FailingStream failing(save, limit);
        EXPECT_EQ(yXML::WriteStream(15, &doc, &failing, "\n", 0), -1);
        save.Abort();
        EXPECT_EQ(folder.ReadFile("prefs.xml"), "<old keep=\"1\" />\n");
    }
    // A save that cannot replace the target (a folder stands there) leaves it as it was.
    ::mkdir(folder.File("dir.xml").c_str(), 0700);
    EXPECT_EQ(yXML::WriteFile(15, &doc, folder.File("dir.xml").c_str(), "\n", 0), -1);
    struct stat st;
    ASSERT_EQ(::stat(folder.File("dir.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The parent folder is not created for the caller.
    EXPECT_EQ(yXML::WriteFile(15, &doc, folder.File("missing/x.xml").c_str(), "\n", 0), -1);

    ASSERT_EQ(yXML::WriteFile(15, &doc, path.c_str(), "\n", 0), 0);
    // A save to disk gives the same bytes as a write to memory with these options.
    EXPECT_EQ(folder.ReadFile("prefs.xml"), read_data("writer_15.xml"));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // permissions of the old file kept

    yRecord back;
    ASSERT_EQ(yXML::ParseFile(11, &back, path.c_str()), 0);
    EXPECT_EQ(write(back, 15), read_data("writer_15.xml"));
    // A missing file gives -1, as malformed input does.
    EXPECT_EQ(yXML::ParseFile(11, &back, folder.File("none.xml").c_str()), -1);

    // Nothing but the two entries is left in the folder.
    long entries = 0;
    if (DIR* d = ::opendir(folder.Path().c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++entries;
        ::closedir(d);
    }
    // The two are prefs.xml and dir.xml; a file left over from a failed save would raise the
    // count.
    EXPECT_EQ(entries, 2);
}

// The file system refuses bytes past a size limit (as on a full disk): every save fails and the
// old file stays whole.
TEST(yXMLTest, WriteFileFailingAfterNBytesKeepsOldFile) {
    TestFolder folder;
    const std::string old = "<old keep=\"1\" />\n";
    folder.WriteFile("doc.xml", old);
    yRecord doc("document");
    // Makes the document large enough for a save to fail in the middle and not just at its first
    // or last block.
    for (int i = 0; i < 3000; ++i) {
        yRecord* shot = add(doc, "shot");
        shot->SetInt32("index", i);
        shot->SetCString("path", "/media/a rather long folder name/clip.mov");
    }
    ASSERT_GT(write(doc, 15).size(), 140000u);  // more than two of the save stream's buffers

    struct sigaction ignore = {}, previous = {};
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the save can report.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The size check above guarantees more than 140000 bytes, so even 139999 cuts the file short.
    for (rlim_t limit : {rlim_t(0), rlim_t(100), rlim_t(65536), rlim_t(70000), rlim_t(139999)}) {
        struct rlimit lowered = saved;
        // Only the soft limit is lowered, as a process may raise that again up to the hard one.
        lowered.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
        // The limit holds for the whole process, so it is put back right after this call, before
        // the results are checked and the file is read.
        long result = yXML::WriteFile(15, &doc, folder.File("doc.xml").c_str(), "\n", 0);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(result, -1) << limit;
        EXPECT_EQ(folder.ReadFile("doc.xml"), old) << limit;
    }
    ::sigaction(SIGXFSZ, &previous, nullptr);
    long entries = 0;
    if (DIR* d = ::opendir(folder.Path().c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++entries;
        ::closedir(d);
    }
    EXPECT_EQ(entries, 1);  // no temporary file left behind
    // The same save works once the limit is gone, so the failures came from the limit and not from
    // the document.
    EXPECT_EQ(yXML::WriteFile(15, &doc, folder.File("doc.xml").c_str(), "\n", 0), 0);
    EXPECT_EQ(folder.ReadFile("doc.xml"), write(doc, 15));
}

TEST(yXMLTest, EncodeString) {
    struct Case {
        const char* text;
        const char* out;
        // The code -16 reports a character that XML cannot carry, yet the output is still
        // complete, with a blank in its place. Broken UTF-8 is replaced without an error: a
        // cut-off sequence gives one U+FFFD, and the three bytes of an encoded surrogate give
        // three. Line ends become "\n", with "\r\n" and "\n\r" each counting as one.
        long result;
    } cases[] = {
        {"a<b", "a&lt;b", 0},
        {"a\tb", "a\tb", 0},
        {"\x07", " ", -16},
        {"&\"'>", "&amp;&quot;&apos;&gt;", 0},
        {"a\r\nb\n\rc\rd\ne", "a\nb\nc\nd\ne", 0},
        {"\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC", 0},
        {"x\xC3", "x\xEF\xBF\xBD", 0},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        char out[64];
        // Goes in as the room in the buffer and comes out as the length of the text without its
        // zero byte.
        unsigned long size = sizeof out;
        EXPECT_EQ(yXML::EncodeString(c.text, out, &size, nullptr), c.result) << c.text;
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(size, std::strlen(c.out));
    }
    // The result "a&lt;b" has 6 characters and needs 7 bytes with its zero byte. With 6 the call
    // fails, leaves the size alone and still closes the buffer with a zero.
    unsigned long size = 6;
    char small[6];
    EXPECT_EQ(yXML::EncodeString("a<b", small, &size, nullptr), -1);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(small[5], 0);
    size = 7;
    char fits[7];
    EXPECT_EQ(yXML::EncodeString("a<b", fits, &size, nullptr), 0);
    EXPECT_STREQ(fits, "a&lt;b");

    long bad_line = -1;
    size = 0;
    EXPECT_EQ(yXML::EncodeString("one\ntwo\r\nthree\x01", nullptr, &size, &bad_line), -16);
    EXPECT_EQ(bad_line, 2);

    // Empty text leaves the target string as it was.
    yString s("keep");
    EXPECT_EQ(yXML::EncodeString("", &s, nullptr), 0);
    EXPECT_STREQ(s.CString(), "keep");
    EXPECT_EQ(yXML::EncodeString(yString("<x>\x02"), &s, nullptr), -16);
    EXPECT_STREQ(s.CString(), "&lt;x&gt; ");
    // Source and target may be the same string. Encoding is not idempotent: the ampersand of
    // "&lt;" is escaped again and gives "&amp;lt;".
    EXPECT_EQ(yXML::EncodeString(s, &s, nullptr), 0);
    EXPECT_STREQ(s.CString(), "&amp;lt;x&amp;gt; ");
}

TEST(yXMLTest, EncodeStringHTML) {
    // Has no result column because a control character is no error here: it goes out as a numeric
    // reference such as "&#1;". Some letters have names and others go out by number: C3 80 is
    // U+00C0 and gives "&#192;". A lone byte E2 is taken as the character 226.
    struct Case {
        const char* text;
        const char* out;
    } cases[] = {
        {"e\xC3\xA9", "e&eacute;"},        {"\xC3\x80", "&#192;"},   {"\xE2", "&#226;"},
        {"\xC2\xA1\xC2\xBF", "&iexcl;&iquest;"}, {"\xC2\xA9", "???"}, {"<a href=\"x\">", "&lt;a href=&quot;x&quot;&gt;"},
        {"\x01", "&#1;"},                   {"a\r\nb", "a\nb"},         {"\xC3\x9F\xC3\xBC", "&szlig;&uuml;"},
    };
    for (const Case& c : cases) {
        char out[64];
        unsigned long size = sizeof out;
        EXPECT_EQ(yXML::EncodeStringHTML(c.text, out, &size), 0) << c.text;
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(size, std::strlen(c.out));
    }
    char tiny[4];
    unsigned long size = sizeof tiny;
    EXPECT_EQ(yXML::EncodeStringHTML("\xC3\xA9", tiny, &size), -1);
    // On failure the size tells the length needed without the zero byte, here the 8 characters of
    // "&eacute;". EncodeString leaves it unchanged in that case.
    EXPECT_EQ(size, 8u);
}

TEST(yXMLTest, TextAndChildHelpers) {
    yRecord r("r");
    yXML::AddTextChild(r, "one", -1);
    add(r, "a")->SetCString("id", "x");
    // The length 3 takes only "two" from the text.
    yXML::AddTextChild(r, "twofold", 3);
    yRecord* b = add(r, "b");
    add(*b, "c")->SetCString("id", "y");
    EXPECT_STREQ(yXML::GetText(r, 0), "one");
    EXPECT_STREQ(yXML::GetText(r, 1), "two");
    // Past the last text the result is an empty string, while GetChild gives null past the last
    // element.
    EXPECT_STREQ(yXML::GetText(r, 2), "");
    EXPECT_STREQ(yXML::GetChild(r, 0)->XMLTag(), "a");
    EXPECT_STREQ(yXML::GetChild(r, 1)->XMLTag(), "b");
    EXPECT_EQ(yXML::GetChild(r, 2), nullptr);
    EXPECT_STREQ(yXML::Tag(&r, "d"), "r");
    EXPECT_STREQ(yXML::Tag(nullptr, "d"), "d");

    uint32_t id = yStringID::ID("id");
    // The search goes down into the children, and it starts with the given record itself, as the
    // next line shows.
    EXPECT_EQ(yXML::LocateTag(r, id, "y"), b->Child(0));
    EXPECT_EQ(yXML::LocateTag(r, 'xTag', "r"), &r);
    EXPECT_EQ(yXML::LocateTag(r, id, "z"), nullptr);

    // Both text children go and the elements a and b stay.
    yXML::StripText(r, true);
    EXPECT_EQ(r.ChildCount(), 2u);
    // The true lets the call reach c below b. The tag is removed but the record stays in the tree.
    yXML::StripNamedTags(r, "c", true);
    EXPECT_FALSE(b->Child(0)->ExistsID('xTag'));
    EXPECT_TRUE(b->ExistsID('xTag'));
    yXML::StripTags(r, true);
    EXPECT_FALSE(r.ExistsID('xTag'));
    EXPECT_FALSE(b->ExistsID('xTag'));

    // Emptied children are not removed in the same call.
    yRecord e("e");
    add(e, "x");
    yRecord* holder = add(e, "holder");
    holder->AddChild(new yRecord);
    yXML::StripTags(e, true);
    // The tags are gone, so x and the record inside holder are empty and are removed. Holder still
    // had a child when it was looked at, so it takes the second call to remove it.
    yXML::RemoveEmptyRecords(e, true);
    ASSERT_EQ(e.ChildCount(), 1u);
    EXPECT_EQ(e.Child(0), holder);
    EXPECT_EQ(holder->ChildCount(), 0u);
    yXML::RemoveEmptyRecords(e, true);
    EXPECT_EQ(e.ChildCount(), 0u);
}

TEST(yXMLTest, BootModuleRegistersTheTextName) {
    TestFolder folder;
    // Set before the start so that logs go to the temporary folder, and taken back after the
    // shutdown, before that folder goes away.
    yTrace::SetLogFolder(folder.Path().c_str());
    yBoot::Startup();  // 'yxml' starts after 'korb'
    EXPECT_STREQ(yStringID::Default()->StringForID('xTxt', nullptr), "_xml_text");
    EXPECT_EQ(yStringID::Default()->IDForString("_xml_text", true), static_cast<int32_t>('xTxt'));
    yBoot::Shutdown();
    yTrace::SetLogFolder(nullptr);
}

// Inside an undoable table the reader's records enter the table, and the tree helpers change
// records as setters do: their changes are undone.
TEST(yXMLTest, TreeHelpersInAnUndoableTable) {
    yTable table("xml", yTable::kUndoable);
    // The lock is held across the parsing, the changes and the undo steps, down to the end of the
    // test.
    table.LockWrite();
    yRecord* root = table.GetRecord(table.RootID());
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(yXML::ParseBuffer(3, root, "<doc a=\"1\"><b/>text</doc>", -1), 0);
    unsigned long count = 0;
    EXPECT_EQ(table.Validate(nullptr, &count), 0);
    // The three are doc, which is the table's root record, then b and the text node.
    EXPECT_EQ(count, 3u);
    // An id other than 0 shows that the child belongs to the table.
    EXPECT_NE(root->Child(0)->RecordID(), 0);

    // The mark has to come before the change, as Undo goes back to the state at the mark of that
    // number.
    table.Mark(1);
    yXML::StripTags(*root, true);
    EXPECT_FALSE(root->ExistsID('xTag'));
    // StripTags takes the text from a text node along with its tag, so the undo has to bring back
    // both.
    EXPECT_FALSE(root->Child(1)->ExistsID('xTxt'));
    table.Undo(1);
    EXPECT_STREQ(root->XMLTag(), "doc");
    EXPECT_EQ(text_of(root->Child(1)), "text");

    table.Mark(2);
    // SetText turns the element b into a text node; the undo has to remove the text and restore
    // the tag.
    yXML::SetText(*root->Child(0), "now text", -1);
    EXPECT_EQ(text_of(root->Child(0)), "now text");
    table.Undo(2);
    EXPECT_FALSE(root->Child(0)->ExistsID('xTxt'));
    EXPECT_STREQ(root->Child(0)->XMLTag(), "b");
    table.UnlockWrite();
}

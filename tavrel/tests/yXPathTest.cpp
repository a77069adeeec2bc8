#include <gtest/gtest.h>

#include <string>

#include "yRecord.h"
#include "yXML.h"

namespace {

// <document><shots><shot name="B"/><shot name="A" id="2"><sub/></shot></shots><cues/></document>
struct Tree {
    yRecord root;
    yRecord* shots;
    yRecord* b;
    yRecord* a;
    yRecord* sub;
    yRecord* cues;
    Tree() {
        yXML::ParseBuffer(1, &root,
                          "<document><shots><shot name=\"B\"/><shot name=\"A\" id=\"2\"><sub/></shot></shots>"
                          "<cues/></document>",
                          -1);
        shots = root.Child(0);
        b = shots->Child(0);
        a = shots->Child(1);
        sub = a->Child(0);
        cues = root.Child(1);
    }
};

}  // namespace

TEST(yXPathTest, PathTable) {
    Tree t;
    // The same tree under a parent that has no name: the document element is then a child.
    yRecord parent;
    yRecord* copy = new yRecord(t.root);
    parent.AddChild(copy);
    const yRecord* copy_a = copy->Child(0)->Child(1);

    struct Case {
        const yRecord* root;
        const char* path;
        const yRecord* expected;
    } cases[] = {
        {&t.root, "", &t.root},
        {&t.root, nullptr, &t.root},
        {&t.root, "/*", &t.root},
        {&t.root, "/document", &t.root},
        {&t.root, "/shots", t.shots},  // a first step that does not name the root looks at its children
        {&t.root, "/document/shots/shot", t.b},
        {&t.root, "/document/shots/shot[@name='A']", t.a},
        {&t.root, "/document/shots/shot[@name='A']/sub", t.sub},
        {&t.root, "/document/shots/shot[@id='2']", t.a},
        {&t.root, "/*/*/*[@name='A']", t.a},
        {&t.root, "/document/cues", t.cues},
        {&t.root, "/document/shots/shot[@name='C']", nullptr},
        {&t.root, "/document/shots/shot[name='A']", nullptr},  // no at sign
        {&t.root, "/document/shots/shot[@name=A]", nullptr},   // no quotes
        {&t.root, "/document/shots/shot[@name='']", nullptr},  // empty value
        {&t.root, "/document/shots/shot[@='A']", nullptr},     // empty name
        {&t.root, "/document/shots/shot[@never_seen_name='A']", nullptr},
        {&t.root, "/document/missing", nullptr},
        {&t.root, "/document[@name='x']", &t.root},  // the root's own predicate is not tested
        {&t.root, "/document/shots/shot[@name='A']x", nullptr},  // after the bracket still counts
        {&t.root, "document", &t.root},  // no leading '/' ends the walk
        {&parent, "/document/shots/shot[@name='A']", copy_a},
        {&parent, "/xx", &parent},  // a root without a name is named "xx"
    };
    for (const Case& c : cases) {
        EXPECT_EQ(yXPath::Exact(c.root, c.path), c.expected) << (c.path ? c.path : "(null)");
    }
    EXPECT_EQ(yXPath::Exact(static_cast<yRecord*>(nullptr), "/a"), nullptr);
    yRecord* writable = yXPath::Exact(&t.root, "/document/cues");
    EXPECT_EQ(writable, t.cues);
}

TEST(yXPathTest, LongStepsAreRefused) {
    std::string name(yXPath::kMaxStep, 'n');
    yRecord root("r");
    root.AddChild(new yRecord(name.c_str()));
    EXPECT_EQ(yXPath::Exact(&root, ("/r/" + name).c_str()), root.Child(0));
    std::string longer(yXPath::kMaxStep + 1, 'n');
    root.AddChild(new yRecord(longer.c_str()));
    EXPECT_EQ(yXPath::Exact(&root, ("/r/" + longer).c_str()), nullptr);
    std::string huge(100000, 'n');
    EXPECT_EQ(yXPath::Exact(&root, ("/r/" + huge).c_str()), nullptr);
    std::string predicate = "/r/x[@a='" + std::string(200, 'v') + "']";
    EXPECT_EQ(yXPath::Exact(&root, predicate.c_str()), nullptr);
}

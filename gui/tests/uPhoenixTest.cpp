/*
 * Checks how the store loads XML descriptions, filters and searches them, and builds view trees
 * from their elements. The fixture's Load writes the text to a test folder and passes the file to
 * the store; path searches then show what was kept, and NewView, NewGUI and their relatives build
 * through factories registered beforehand. The first tests use factories that return marker
 * addresses, so that just the choice of factory is checked; the later ones register real view
 * classes and compare the finished tree as text. A tree handed back belongs to the test, even when
 * the build reports failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestFolder.h"
#include "uPhoenix.h"
#include "uFlow.h"
#include "uPurse.h"
#include "uUrv.h"
#include "uView.h"
#include "yRecord.h"
#include "yString.h"
#include "yXML.h"

namespace {

// Views and sashes belong to the view classes; factories here hand out marker addresses.
char g_phoenix_marks[8];
// No view lives at these addresses. The tests compare them and must not call through them.
uView* mark_view(int i) { return reinterpret_cast<uView*>(&g_phoenix_marks[i]); }
uSash* mark_sash(int i) { return reinterpret_cast<uSash*>(&g_phoenix_marks[i]); }

// The factories return different indexes (0, 1, 2, and 3 for the plug-in), so the pointer that
// comes back tells which factory answered.
uView* framework_view(uPurse&, const char*, const yRecord&) { return mark_view(0); }
uView* second_view(uPurse&, const char*, const yRecord&) { return mark_view(1); }
uSash* framework_sash(uPurse&, uSashData*, long, const yRecord&) { return mark_sash(2); }

// A plug-in factory: counts its references and the views it made.
class FakePlugin : public uXIPlugin {
public:
    FakePlugin(const char* name, int* released) : name_(name), released_(released) {}
    // Offers no further interface: the out pointer is cleared and the call fails whatever is asked
    // for.
    long QueryInterface(const char*, void** out) override {
        if (out) *out = nullptr;
        return -1;
    }
    long AddRef() override { return ++count_; }
    // The new count is kept in a local because count_ no longer exists after the delete. The last
    // Release also reports to the test through released_.
    long Release() override {
        long n = --count_;
        if (n == 0) {
            ++*released_;
            delete this;
        }
        return n;
    }
    const char* Name() override { return name_; }
    uView* MakeView(uPurse&, const char* tag, const yRecord&) override { return mark_view(3); }

private:
    const char* name_;
    // Belongs to the test, so it can still be read after the object has deleted itself. It must
    // outlive the last Release.
    int* released_;
    // Starts at one for whoever called new, so a single Release without an AddRef ends the object.
    long count_ = 1;
};

// GoogleTest makes a new fixture for each test, so no test sees files or factories left by
// another.
class uPhoenixTest : public ::testing::Test {
protected:
    // Returns the store's own result, 0 on success. A null app_word means that no application is
    // named and the only_for_app filter is off.
    long Load(const std::string& name, const std::string& xml, const char* app_word = nullptr) {
        folder_.WriteFile(name, xml);
        return store_.Load(folder_.File(name).c_str(), app_word);
    }
    bool Has(const char* xpath) {
        yRecord out;
        return store_.GetDNA(xpath, &out) == 0;
    }

    // Declared before the store and therefore destroyed after it.
    TestFolder folder_;
    uPhoenix store_;
    uPurse purse_{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
};

TEST_F(uPhoenixTest, FiltersKeepWhatAppliesToThisPlatformAndApplication) {
    // The outcome depends on the system words matching exactly: os_linux stays, but os_Linux goes
    // because of its capital letter. The word release matches here too, so rm_release is dropped.
    // The deep elements show that filtering also reaches below the top level.
    ASSERT_EQ(Load("gui.xml",
                   "<app>"
                   "<windows>"
                   "<w name=\"plain\" />"
                   "<w name=\"os_linux\" only_for_os=\"linux\" />"
                   "<w name=\"os_win\" only_for_os=\"win\" />"
                   "<w name=\"os_Linux\" only_for_os=\"Linux\" />"
                   "<w name=\"rm_linux\" remove_for_os=\"linux\"><inner name=\"child\" /></w>"
                   "<w name=\"rm_win\" remove_for_os=\"win\" />"
                   "<w name=\"rm_release\" remove_for_os=\"release\" />"
                   "<w name=\"app_corvane\" only_for_app=\"corvane\" />"
                   "<w name=\"app_other\" only_for_app=\"other\" />"
                   "<w name=\"outer\"><inner name=\"deep_win\" only_for_os=\"win\" />"
                   "<inner name=\"deep_kept\" /></w>"
                   "</windows>"
                   "</app>",
                   "corvane"),
              0);
    struct Case {
        const char* name;
        bool kept;
    } cases[] = {{"plain", true},      {"os_linux", true},   {"os_win", false},   {"os_Linux", false},
                 {"rm_linux", false},  {"child", false},     {"rm_win", true},    {"rm_release", false},
                 {"app_corvane", true}, {"app_other", false}, {"deep_win", false}, {"deep_kept", true}};
    for (const Case& c : cases) {
        std::string xpath = std::string(c.name[0] == 'd' ? "/app/windows/*[@name='outer']/*" : "/app/windows/*") + "[@name='" +
                            c.name + "']";
        EXPECT_EQ(Has(xpath.c_str()), c.kept) << c.name;
    }

    // Without an application word every only_for_app element stays.
    uPhoenix other;
    // Written by hand because Load fills the fixture's store, which already holds a tree.
    folder_.WriteFile("apps.xml", "<app><windows><w name=\"a\" only_for_app=\"other\" /></windows></app>");
    ASSERT_EQ(other.Load(folder_.File("apps.xml").c_str(), nullptr), 0);
    yRecord out;
    EXPECT_EQ(other.GetDNA("/app/windows/*[@name='a']", &out), 0);
}

// Elements and application names follow opposite rules. For an element in two files the first
// loaded gives the answer, while the menu bar and keymap come from the latest file that gives
// them.
TEST_F(uPhoenixTest, FirstLoadedFileWinsAndMenuBarNamesStay) {
    yString bar, keys;
    // Before a file has supplied the names there is nothing to report, so the call returns false.
    EXPECT_FALSE(store_.GetAppInfo(bar, keys));
    ASSERT_EQ(Load("a.xml",
                   "<app menu_bar=\"main_menu\" keymap=\"main_keys\"><windows>"
                   "<w name=\"main\" sash=\"first\"><rect width=\"640\" height=\"480\" /></w>"
                   "</windows></app>"),
              0);
    ASSERT_EQ(Load("b.xml", "<app><windows><w name=\"main\" sash=\"second\" /><w name=\"extra\" /></windows></app>"),
              0);
    EXPECT_EQ(store_.TreeCount(), 2);

    yRecord out;
    ASSERT_EQ(store_.GetDNA("/app/windows/*[@name='main']", &out), 0);
    EXPECT_STREQ(out.AsCString("sash"), "first");
    ASSERT_EQ(out.ChildCount(), 1u);  // the copy is deep
    EXPECT_EQ(out.Child(0)->AsInt32("width"), 640);
    // The first tree has no such element, so the search goes on to the second one.
    EXPECT_EQ(store_.GetDNA("/app/windows/*[@name='extra']", &out), 0);
    EXPECT_EQ(store_.GetDNA("/app/windows/*[@name='none']", &out), -1);

    yRecord* borrowed = store_.BorrowDNA("/app/windows/*[@name='main']");
    ASSERT_NE(borrowed, nullptr);
    EXPECT_STREQ(borrowed->AsCString("sash"), "first");
    // ReturnDNA takes the address of the pointer and sets it to null, so the caller is not left
    // with a record it no longer holds.
    store_.ReturnDNA(&borrowed);
    EXPECT_EQ(borrowed, nullptr);
    EXPECT_EQ(store_.BorrowDNA("/app/menus/*[@name='x']"), nullptr);

    // b.xml gave no names, so those of a.xml are still in force.
    ASSERT_TRUE(store_.GetAppInfo(bar, keys));
    EXPECT_STREQ(bar.CString(), "main_menu");
    EXPECT_STREQ(keys.CString(), "main_keys");

    // This file has no windows at all, yet its two attributes replace the earlier names.
    ASSERT_EQ(Load("c.xml", "<app menu_bar=\"later_menu\" keymap=\"later_keys\" />"), 0);
    ASSERT_TRUE(store_.GetAppInfo(bar, keys));
    EXPECT_STREQ(bar.CString(), "later_menu");

    store_.MakeTreesEmpty();
    EXPECT_EQ(store_.TreeCount(), 0);
    EXPECT_EQ(store_.GetDNA("/app/windows/*[@name='main']", &out), -1);
}

TEST_F(uPhoenixTest, NewMenuCopiesTheWholeMenu) {
    // The quit item is dropped when the file is loaded, not when the menu is copied, so of three
    // items two are left and close moves up to index 1.
    ASSERT_EQ(Load("m.xml",
                   "<app><menus><bar name=\"main\"><menu title=\"file\">"
                   "<item command=\"open\" /><item command=\"quit\" only_for_os=\"win\" /><item command=\"close\" />"
                   "</menu></bar></menus></app>"),
              0);
    yRecord menu;
    ASSERT_EQ(store_.NewMenu("/app/menus/*[@name='main']", menu), 0);
    // The record filled in stands for the bar element itself; its one child is the file menu.
    ASSERT_EQ(menu.ChildCount(), 1u);
    const yRecord* file = menu.Child(0);
    ASSERT_EQ(file->ChildCount(), 2u);
    EXPECT_STREQ(file->Child(1)->AsCString("command"), "close");
    EXPECT_EQ(store_.NewMenu("/app/menus/*[@name='none']", menu), -1);
}

// Load must take a file as a whole or not at all: after each refusal the tree of good.xml is still
// the single one, and it can still be searched.
TEST_F(uPhoenixTest, BadFilesLeaveTheStoreUnchanged) {
    ASSERT_EQ(Load("good.xml", "<app><windows><w name=\"main\" /></windows></app>"), 0);
    std::string deep;
    // Well-formed but too deep: 300 nested elements inside app make 301 levels, so the nesting
    // alone is the reason for the refusal.
    for (int i = 0; i < 300; ++i) deep += "<v>";
    for (int i = 0; i < 300; ++i) deep += "</v>";
    const std::string cases[] = {"", "<app><windows>", "not xml at all", "<app>" + deep + "</app>"};
    // The message shows the first 20 characters, enough to tell the cases apart without printing
    // the long nested one.
    for (const std::string& xml : cases) EXPECT_NE(Load("bad.xml", xml), 0) << xml.substr(0, 20);
    EXPECT_NE(store_.Load(folder_.File("missing.xml").c_str(), nullptr), 0);
    // Larger than a description may be: refused before it is read.
    {
        FILE* f = std::fopen(folder_.File("huge.xml").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("<app>", f);
        // Seeking past the end makes the file over 17 MiB (17 * 1,048,576 = 17,825,792 bytes)
        // without writing them all; the gap reads as zero bytes.
        std::fseek(f, 17L << 20, SEEK_SET);
        std::fputs("</app>", f);
        std::fclose(f);
    }
    EXPECT_NE(store_.Load(folder_.File("huge.xml").c_str(), nullptr), 0);
    EXPECT_EQ(store_.TreeCount(), 1);
    EXPECT_TRUE(Has("/app/windows/*[@name='main']"));
}

TEST_F(uPhoenixTest, TheFirstFactoryOfANameWins) {
    int released = 0;
    // The order of these calls is what is tested. Registering a name a second time still returns
    // 0, but the later factory is not used: uView stays with framework_view and uSlider with the
    // plug-in, although second_view comes after it.
    ASSERT_EQ(store_.RegisterView("uView", framework_view), 0);
    ASSERT_EQ(store_.RegisterSash("uSash", framework_sash), 0);
    // The store takes over the wrapper and, through it, the plug-in's first reference; the test
    // keeps no pointer to either.
    ASSERT_EQ(store_.RegisterEntry(new uPluginPhoenix(new FakePlugin("uView", &released))), 0);
    ASSERT_EQ(store_.RegisterEntry(new uPluginPhoenix(new FakePlugin("uSlider", &released))), 0);
    ASSERT_EQ(store_.RegisterView("uSlider", second_view), 0);
    EXPECT_EQ(store_.RegisterEntry(nullptr), -1);

    // Views and sashes are looked up separately, so uSash makes no view. Names are case-sensitive,
    // and an element without a tag gives null like an unknown one.
    struct Case {
        const char* tag;
        uView* view;
    } cases[] = {{"uView", mark_view(0)}, {"uSlider", mark_view(3)}, {"uSash", nullptr},
                 {"uUnknown", nullptr},   {"uview", nullptr},        {nullptr, nullptr}};
    for (const Case& c : cases) {
        yRecord element;
        // The last case leaves the tag unset instead of setting an empty one.
        if (c.tag) element.SetXMLTag(c.tag);
        EXPECT_EQ(store_.NewView(purse_, element), c.view) << (c.tag ? c.tag : "(no tag)");
    }
    struct SashCase {
        const char* tag;
        uSash* sash;
    } sashes[] = {{"uSash", mark_sash(2)}, {"uView", nullptr}, {"uSlider", nullptr}, {"none", nullptr}};
    for (const SashCase& c : sashes) {
        yRecord entry(c.tag);
        EXPECT_EQ(store_.NewWindowSash(purse_, nullptr, 7, entry), c.sash) << c.tag;
    }
    // MakeEmpty drops the factories, which releases the plug-ins. The uView plug-in counts as
    // well, though it was never chosen to make a view.
    store_.MakeEmpty();
    EXPECT_EQ(released, 2);  // the store released both plug-in interfaces
    yRecord element("uView");
    EXPECT_EQ(store_.NewView(purse_, element), nullptr);
}

}  // namespace

// ---- view trees ----

namespace {

// Must run before a build, since elements are matched to these names. A tag not listed here, such
// as uGadget below, makes the build fail.
void RegisterBaseViews(uPhoenix& store) {
    store.RegisterView("uView", uView::Factory);
    store.RegisterView("uFlow", uFlow::Factory);
    store.RegisterView("uSplitter", uSplitter::Factory);
}

// Writes a tree as names with the children in brackets, recursively: a view s with children p and
// q gives "s(p q)". A view without a name shows as "?".
std::string TreeNames(uView* v) {
    std::string s = v->Name() ? v->Name() : "?";
    if (v->ChildCount() == 0) return s;
    s += "(";
    for (unsigned long i = 0; i < v->ChildCount(); ++i) s += (i ? " " : "") + TreeNames(v->Child(i));
    return s + ")";
}

}  // namespace

TEST_F(uPhoenixTest, NewGUIBuildsViewsInDocumentOrderWithReferences) {
    RegisterBaseViews(store_);
    // The reference names an element outside main. The part view and its child are built in the
    // place of the uReference, which leaves no view of its own.
    ASSERT_EQ(Load("views.xml",
                   "<app><gui>"
                   "<uFlow name=\"main\" direction=\"v\" gap=\"3\">"
                   "<uView name=\"a\" width=\"40\" />"
                   "<uSplitter name=\"s\"><uView name=\"p\" /><uView name=\"bar\" value=\"0.5\" /><uView name=\"q\" /></uSplitter>"
                   "<uReference reference=\"part\" />"
                   "</uFlow>"
                   "<uView name=\"part\"><uView name=\"inner\" pin=\"lr\" /></uView>"
                   "</gui></app>"),
              0);
    uView* root = nullptr;
    ASSERT_EQ(store_.NewGUI(purse_, "/app/gui/*[@name='main']", &root), 0);
    ASSERT_NE(root, nullptr);
    std::unique_ptr<uView> owner(root);
    EXPECT_EQ(TreeNames(root), "main(a s(p bar q) part(inner))");
    EXPECT_NE(dynamic_cast<uFlow*>(root), nullptr);
    EXPECT_NE(dynamic_cast<uSplitter*>(root->Child(1)), nullptr);
    EXPECT_EQ(root->Gap(), 3);
    // Each letter of pin sets one flag, so "lr" gives left and right together.
    EXPECT_EQ(root->ChildByName("inner", true)->PinFlags(), uView::kPinLeft | uView::kPinRight);
    EXPECT_STREQ(root->Child(0)->XMLTag(), "uView");
    EXPECT_EQ(root->ChildCount(), 3u);   // the elements' own children are not copied into the views

    // Starts out non-null to show that a failed search clears the out pointer. The owner above
    // still holds the tree, so nothing is lost.
    uView* none = root;
    EXPECT_EQ(store_.NewGUI(purse_, "/app/gui/*[@name='absent']", &none), -1);
    EXPECT_EQ(none, nullptr);
}

TEST_F(uPhoenixTest, FailingChildStopsItsSiblingsAndKeepsWhatWasMade) {
    RegisterBaseViews(store_);
    // In the first two trees the failing element stands between a and b: a is made with its
    // children, b is never reached. In the last, pasting the reference into a path as it stands
    // would give [@name='x' or @name='A'] and find A; the expected tree has no child, so the name
    // is not read as part of the path.
    ASSERT_EQ(Load("fail.xml",
                   "<app><gui>"
                   "<uFlow name=\"missing\"><uView name=\"a\" /><uReference reference=\"nope\" /><uView name=\"b\" /></uFlow>"
                   "<uFlow name=\"unknown\"><uView name=\"a\"><uView name=\"a1\" /></uView><uGadget name=\"g\" /><uView name=\"b\" /></uFlow>"
                   "<uView name=\"A\"><uReference reference=\"B\" /></uView>"
                   "<uView name=\"B\"><uView name=\"b1\" /><uReference reference=\"A\" /></uView>"
                   "<uView name=\"self\"><uReference reference=\"self\" /></uView>"
                   "<uView name=\"quote\"><uReference reference=\"x' or @name='A\" /></uView>"
                   "</gui></app>"),
              0);
    struct Case {
        const char* name;
        const char* made;
    } cases[] = {
        {"missing", "missing(a)"},
        {"unknown", "unknown(a(a1))"},
        {"A", "A(B(b1))"},          // B names A again: refused, nothing recursed
        {"self", "self"},
        {"quote", "quote"},
    };
    for (const Case& c : cases) {
        uView* root = nullptr;
        std::string xpath = std::string("/app/gui/*[@name='") + c.name + "']";
        // A failure below the root returns -1 together with the partial tree, unlike a root that
        // is not found, which gives null. The caller must therefore delete the root on failure
        // too.
        EXPECT_EQ(store_.NewGUI(purse_, xpath.c_str(), &root), -1) << c.name;
        ASSERT_NE(root, nullptr) << c.name;
        EXPECT_EQ(TreeNames(root), c.made);
        delete root;
    }
}

TEST_F(uPhoenixTest, ReferenceChainsAndViewCountAreBounded) {
    RegisterBaseViews(store_);
    // r0 -> r1 -> ... -> r40: deeper than the reference limit.
    std::string xml = "<app><gui>";
    // Each of r0 to r39 refers to the next, so building from r0 follows 40 references, while r30
    // needs ten.
    for (int i = 0; i < 40; ++i)
        xml += "<uView name=\"r" + std::to_string(i) + "\"><uReference reference=\"r" + std::to_string(i + 1) +
               "\" /></uView>";
    xml += "<uView name=\"r40\" />";
    // f0 holds ten references to f1, f1 ten to f2, ...: 10^6 views if nothing stopped it.
    for (int i = 0; i < 6; ++i) {
        // This chain is just six references deep, fewer than the ten that r30 is allowed, so the
        // limit on the number of views is what stops it.
        xml += "<uView name=\"f" + std::to_string(i) + "\">";
        for (int k = 0; k < 10; ++k) xml += "<uReference reference=\"f" + std::to_string(i + 1) + "\" />";
        xml += "</uView>";
    }
    xml += "<uView name=\"f6\" /></gui></app>";
    ASSERT_EQ(Load("deep.xml", xml), 0);

    uView* root = nullptr;
    EXPECT_EQ(store_.NewGUI(purse_, "/app/gui/*[@name='r0']", &root), -1);
    ASSERT_NE(root, nullptr);
    delete root;
    // A chain within the limit builds.
    EXPECT_EQ(store_.NewGUI(purse_, "/app/gui/*[@name='r30']", &root), 0);
    delete root;

    EXPECT_EQ(store_.NewGUI(purse_, "/app/gui/*[@name='f0']", &root), -1);
    ASSERT_NE(root, nullptr);
    long count = 0;
    // A lambda without captures can serve as a plain callback, so the counter travels through the
    // void pointer. The comma expression counts first and then returns true, which keeps the walk
    // going.
    root->Walk([](yRecord&, long, void* n) { return ++*static_cast<long*>(n), true; }, &count, 100);
    // The build stops exactly at the limit and leaves the views made so far in the tree.
    EXPECT_EQ(count, uPhoenix::kMaxViewsPerBuild);
    delete root;
}

TEST_F(uPhoenixTest, NewGUIFromRecordsMadeInCodeAndFromXMLText) {
    RegisterBaseViews(store_);
    uUrv::RegisterVocabulary();
    yRecord flow("uFlow");
    flow.SetCString("name", "panel", 2);
    // A four-character code is an integer constant, so this takes another overload than the string
    // "name" above. Both kinds of key work on one record.
    flow.SetCString('dir.', "v", 2);
    for (const char* n : {"slider", "popup"}) {
        auto* child = new yRecord("uView");
        child->SetCString('name', n, 2);
        child->SetInt32('hght', 20, 2);
        // The flow record owns the child from here on, so the loop does not delete it.
        flow.AddChild(child);
    }
    uView* root = nullptr;
    ASSERT_EQ(store_.NewGUIFromXMLRecord(purse_, flow, &root), 0);
    std::unique_ptr<uView> owner(root);
    EXPECT_EQ(TreeNames(root), "panel(slider popup)");
    root->AttachToWindow();
    // The direction v stacks the children, so their heights add up: 20 + 20 = 40, with no gap set.
    EXPECT_EQ(root->MinHeight(), 40);

    uView* from_text = nullptr;
    // The line breaks and spaces between the elements make no views.
    ASSERT_EQ(store_.NewGUIFromXML(purse_, "<uSplitter name=\"t\">\n  <uView name=\"x\" />\n</uSplitter>", &from_text), 0);
    EXPECT_EQ(TreeNames(from_text), "t(x)");
    delete from_text;
    // from_text still holds the deleted tree's address here; the failed call must overwrite it
    // with null.
    EXPECT_NE(store_.NewGUIFromXML(purse_, "<uSplitter name=\"t\">", &from_text), 0);
    EXPECT_EQ(from_text, nullptr);
    EXPECT_EQ(store_.NewGUIFromXML(purse_, "", &from_text), -1);
    // Without a tag no factory can be chosen, so the build fails before a view exists.
    yRecord untagged;
    EXPECT_EQ(store_.NewGUIFromXMLRecord(purse_, untagged, &from_text), -1);
    EXPECT_EQ(from_text, nullptr);
}

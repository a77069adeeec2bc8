// The window bases: routers bring a view change to their member handler once per message, what a
// handler leaves goes on to the glasses and their commands, a missing view leaves no router behind,
// parameter handlers are kept by name and cleared, and interfaces asked by name are released on
// every path.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "GlassWindow.h"
#include "kaGlass.h"
#include "xIUnknown.h"
#include "yRecord.h"

namespace {

// This count runs on across tests with no reset, so a test reads it first and compares later
// values against that reading.
std::atomic<int> g_routers_alive{0};

// A router that counts how many of its kind exist.
class CountedRouter : public kaViewRouter {
public:
    // G is deduced from both arguments, so the target pointer and the member pointer must name the
    // same class for a call to compile.
    template <class G>
    CountedRouter(G* target, bool (G::*handler)(uint32_t, yRecord*, yRecord*, yRecord*)) : kaViewRouter(target, handler) {
        ++g_routers_alive;
    }
    ~CountedRouter() override { --g_routers_alive; }
};

// A copy of the facts taken while the handler runs, so a test can look at them afterwards without
// holding on to any record.
struct Call {
    uint32_t what;
    int32_t record;
    bool has_value, has_command;
};

class RoutedGlass : public kaGlass {
public:
    explicit RoutedGlass(uPurse& purse) : kaGlass(purse) {}
    void Setup() override { ++setups; }
    // The return value decides where the message goes next: true ends it here, false lets it pass
    // to handle_Default and then HandleCommand.
    bool OnView(uint32_t what, yRecord* message, yRecord* new_values, yRecord*) {
        // A null message is noted as record 0, and a null new_values gives false for both flags,
        // because the null test comes before ExistsID.
        calls.push_back(Call{what, message ? int32_t(yTable::Msg_RecordID(message)) : 0,
                             new_values && new_values->ExistsID('valu'), new_values && new_values->ExistsID('cmd.')});
        return answer;
    }
    // Counts only 'Rmod' messages that carry one of the two attributes, so other traffic does not
    // disturb the tests' totals. Returning false lets a 'cmd.' in the same message still reach
    // HandleCommand.
    bool handle_Default(uint32_t what, yRecord*, yRecord* new_values, yRecord*) override {
        if (what == 'Rmod' && new_values && (new_values->ExistsID('valu') || new_values->ExistsID('cmd.')))
            ++defaults;
        return false;
    }
    bool HandleCommand(const char* command) override {
        commands.push_back(command);
        return true;
    }
    void Refresh() override { ++refreshes; }

    std::vector<Call> calls;
    std::vector<std::string> commands;
    bool answer = true;
    int setups = 0, defaults = 0, refreshes = 0;
};

// A second base that holds a handler, reached through the member router.
struct HandlerHolder {
    virtual ~HandlerHolder() = default;
    // Adds 1 for a message that carries 'valu' and 0 otherwise, so the total also shows that the
    // router reached the right object and passed new_values on intact.
    virtual bool OnMember(uint32_t, yRecord*, yRecord* new_values, yRecord*) {
        member_values += new_values && new_values->ExistsID('valu');
        return true;
    }
    int member_values = 0;
};

// HandlerHolder comes second, so its part of the object normally lies at another address than the
// kaGlass part. A router that used the glass's address unchanged would call the handler with a
// wrong this pointer.
class MemberGlass : public kaGlass, public HandlerHolder {
public:
    explicit MemberGlass(uPurse& purse) : kaGlass(purse) {}
    void Setup() override {}
};

class kaViewRouterTest : public GlassWindowFixture {
protected:
    // The order matters: the glass leaves the sash while the window still exists, is deleted next,
    // and only then does the base fixture tear down. Tests that never call Embed leave glass null
    // and pass straight through.
    void TearDown() override {
        if (glass && window) window->Sash()->RemoveGlass(glass);
        delete glass;
        glass = nullptr;
        GlassWindowFixture::TearDown();
    }
    // Call this once per test, since TearDown frees only the glass stored last. Pump runs before
    // the caller adds handlers, so events from embedding are handled before there is a router to
    // record them.
    RoutedGlass* Embed() {
        glass = new RoutedGlass(TestPurse());
        EXPECT_EQ(0, window->EmbedGlass(glass));
        Pump();
        return glass;
    }
    RoutedGlass* glass = nullptr;
};

TEST_F(kaViewRouterTest, OneCallForAMessageChangingBothAttributes) {
    RoutedGlass* g = Embed();
    auto* router = new kaViewRouter(g, &RoutedGlass::OnView);
    // Each AddViewHandler call uses up one reference, as AMissingViewLeavesNoRouter shows with a
    // router that has just one. This router is passed in twice, so it needs a second.
    router->AddRef();
    const long id = g->AddViewHandler(router, "a", 'valu');
    EXPECT_GT(id, 0);
    // Adding the same router to the same view for another attribute gives the same id, so both
    // attributes belong to one registration.
    EXPECT_EQ(id, g->AddViewHandler(router, "a", 'cmd.'));
    // Both attributes are set inside one Input callback and arrive as a single message. A router
    // called once per attribute would leave two entries in calls.
    Input("a", [](uView& v) {
        v.SetBool('valu', true);
        v.SetCString('cmd.', "cmd_a", 1);
    });
    // An ASSERT, because the lines below index calls[0] and must not run on an empty vector.
    ASSERT_EQ(1u, g->calls.size());
    EXPECT_EQ('Rmod', g->calls[0].what);
    EXPECT_EQ(id, g->calls[0].record);
    EXPECT_TRUE(g->calls[0].has_value);
    EXPECT_TRUE(g->calls[0].has_command);
    EXPECT_TRUE(g->commands.empty()) << "a handled message goes no further";
    // Each attribute alone still reaches it; another view does not.
    Input("a", [](uView& v) { v.SetBool('valu', false); });
    // The total becomes 2: one for the joint change and one for 'valu' alone, with nothing added
    // by view "b".
    Input("b", [](uView& v) { v.SetBool('valu', true); });
    EXPECT_EQ(2u, g->calls.size());
}

TEST_F(kaViewRouterTest, AnUnhandledMessageReachesDefaultAndCommand) {
    RoutedGlass* g = Embed();
    // With false as the answer, one input is seen three times: by OnView, by handle_Default, and
    // by HandleCommand with the text of 'cmd.'.
    g->answer = false;
    EXPECT_GT(g->AddRouter("b", 'valu', &RoutedGlass::OnView), 0);
    Input("b", [](uView& v) {
        v.SetBool('valu', true);
        v.SetCString('cmd.', "cmd_b", 1);
    });
    EXPECT_EQ(1u, g->calls.size());
    EXPECT_EQ(1, g->defaults);
    ASSERT_EQ(1u, g->commands.size());
    EXPECT_EQ("cmd_b", g->commands[0]);
}

TEST_F(kaViewRouterTest, AMissingViewLeavesNoRouter) {
    RoutedGlass* g = Embed();
    const int before = g_routers_alive.load();
    // The new router's only reference goes into the call, so the test has no pointer left to free
    // it with. The count returning to before shows that the failing path released it.
    EXPECT_EQ(0, g->AddViewHandler(new CountedRouter(g, &RoutedGlass::OnView), "no_such_view", 'valu'));
    EXPECT_EQ(before, g_routers_alive.load());
    // A found one lives until its view's handlers are removed.
    EXPECT_GT(g->AddViewHandler(new CountedRouter(g, &RoutedGlass::OnView), "c", 'valu'), 0);
    EXPECT_EQ(before + 1, g_routers_alive.load());
    g->RemoveViewHandler("c");
    EXPECT_EQ(before, g_routers_alive.load());
    // With the handler removed, a change to "c" must not reach OnView. A view that kept the old
    // pointer would call a destroyed router here.
    Input("c", [](uView& v) { v.SetBool('valu', true); });
    EXPECT_TRUE(g->calls.empty());
}

TEST_F(kaViewRouterTest, MemberRouterReachesAHandlerInASecondBase) {
    // Kept in a local and not in glass, so TearDown does not see it and the test has to remove and
    // delete it itself at the end.
    auto* m = new MemberGlass(TestPurse());
    ASSERT_EQ(0, window->EmbedGlass(m));
    HandlerHolder* holder = m;
    // Through the holder's own address, and through the glass's address moved to it.
    EXPECT_GT(m->AddViewHandler(new kaViewMemberRouter(holder, &HandlerHolder::OnMember), "a", 'valu'), 0);
    // The distance in bytes from the kaGlass part to the HandlerHolder part. Added to the glass's
    // address it gives holder again, so both routers call OnMember on the same object.
    const std::ptrdiff_t adjust = reinterpret_cast<char*>(holder) - reinterpret_cast<char*>(static_cast<kaGlass*>(m));
    EXPECT_GT(m->AddViewHandler(new kaViewMemberRouter(static_cast<kaGlass*>(m), adjust, &HandlerHolder::OnMember), "b",
                                'valu'),
              0);
    Input("a", [](uView& v) { v.SetBool('valu', true); });
    Input("b", [](uView& v) { v.SetBool('valu', true); });
    // One from each view; a wrong adjustment would lose the second or count it in other memory.
    EXPECT_EQ(2, m->member_values);
    window->Sash()->RemoveGlass(m);
    delete m;
}

class kaGlassBaseTest : public kaViewRouterTest {};

// Same input as in the unhandled case, but here a parameter handler takes it: the glass refreshes
// once, and neither the default handler nor the command sees the message.
TEST_F(kaGlassBaseTest, ChangedRefreshesAndEndsTheMessage) {
    RoutedGlass* g = Embed();
    EXPECT_GT(g->AddParameterHandler("a", 'valu'), 0);
    Input("a", [](uView& v) {
        v.SetBool('valu', true);
        v.SetCString('cmd.', "cmd_param", 1);
    });
    EXPECT_EQ(1, g->refreshes);
    EXPECT_EQ(0, g->defaults);
    EXPECT_TRUE(g->commands.empty());
}

TEST_F(kaGlassBaseTest, ParameterHandlersAreKeptByNameAndCleared) {
    RoutedGlass* g = Embed();
    EXPECT_EQ(nullptr, g->HandlerViewNames());
    g->ClearPropertyPanel();   // nothing made yet
    struct Case {
        const char* name;
        bool found;
    } cases[] = {{"a", true}, {"b", true}, {"missing", false}, {nullptr, false}};
    // Only names with a view behind them give an id above 0; a missing or null name gives no
    // handler.
    for (const Case& c : cases) EXPECT_EQ(c.found, g->AddParameterHandler(c.name, 'valu') > 0) << (c.name ? c.name : "null");
    ASSERT_NE(nullptr, g->HandlerViewNames());
    std::vector<std::string> names;
    for (const yString& n : *g->HandlerViewNames()) names.push_back(n.CString());
    // Names are kept in the order they were added, including those that found no view, and the
    // null name is stored as an empty string.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "missing", ""}), names);
    Input("b", [](uView& v) { v.SetBool('valu', true); });
    EXPECT_EQ(1, g->refreshes);
    g->ClearPropertyPanel();
    EXPECT_EQ(nullptr, g->HandlerViewNames());
    Input("a", [](uView& v) { v.SetBool('valu', true); });
    Input("b", [](uView& v) { v.SetBool('valu', false); });
    EXPECT_EQ(1, g->refreshes) << "cleared handlers are gone";
    // Both inputs after the clearing now fall through to handle_Default, one each, while refreshes
    // stays at the 1 from before.
    EXPECT_EQ(2, g->defaults);
}

// Neither glass is embedded, so both are built and destroyed without ever joining the window.
TEST_F(kaGlassBaseTest, DestroyedWithoutNamesOrWithThem) {
    { RoutedGlass plain(TestPurse()); }
    RoutedGlass named(TestPurse());
    EXPECT_EQ(nullptr, named.HandlerViewNames());
}

// An interface object counting its references.
class Counted : public xIUnknown, public xCUnknown {
public:
    static const char* XID() { return "Counted_XI"; }
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        // A matching name hands out this object through GetInterface; other names go to the base
        // class, and "Other_XI" ends as -1 in the test below.
        if (CompareInterfaceName(name, XID())) return GetInterface(this, out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    ~Counted() override { ++destroyed; }
    // Release returns what is left, so the pair reads the count without changing it: from 2 it
    // goes to 3 and back, giving 2. The caller must already hold a reference, or the Release would
    // destroy the object.
    long Count() {
        AddRef();
        return Release();
    }
    static inline int destroyed = 0;
};

// Answers an error yet hands an interface out.
struct Sloppy {
    Counted* inner;
    // The reference is added before the error is returned, so a caller that trusts only the return
    // code would leave the count one too high.
    long QueryInterface(const char*, void** out) {
        inner->AddRef();
        *out = static_cast<xIUnknown*>(inner);
        return -5;
    }
};

TEST(kaInterfaceRefTest, EveryPathReleases) {
    Counted::destroyed = 0;
    auto* object = new Counted();   // one reference: the test's
    {
        kaInterfaceRef<Counted> ref;
        EXPECT_EQ(0, ref.Query(object));
        EXPECT_TRUE(bool(ref));
        EXPECT_EQ(2, object->Count());
        EXPECT_EQ(0, ref.Query(object, "Counted_XI")) << "asking again releases the first";
        EXPECT_EQ(2, object->Count());
        // A failed query also empties the ref: the interface held from before is released, and the
        // count falls from 2 to 1.
        EXPECT_EQ(-1, ref.Query(object, "Other_XI"));
        EXPECT_FALSE(bool(ref));
        EXPECT_EQ(1, object->Count());
        // The cast gives the null a class, since Query is used with objects of different types.
        EXPECT_EQ(-1, ref.Query(static_cast<Counted*>(nullptr), "Counted_XI"));
        Sloppy sloppy{object};
        EXPECT_EQ(-5, ref.Query(&sloppy, "Counted_XI"));
        EXPECT_FALSE(bool(ref));
        EXPECT_EQ(1, object->Count()) << "a failed answer's interface is released";
        ASSERT_EQ(0, ref.Query(object));
        // Moving hands the reference over without touching the count, so it stays at 2 and ref is
        // left empty.
        kaInterfaceRef<Counted> moved(std::move(ref));
        EXPECT_FALSE(bool(ref));
        EXPECT_EQ(2, object->Count());
        // Detach gives up the pointer without releasing it, and Reset below takes it back without
        // adding a reference. The two must be paired, or one count is lost.
        Counted* handed = moved.Detach();
        EXPECT_EQ(2, object->Count());
        moved.Reset(handed);
        kaInterfaceRef<Counted> other;
        // AddRefed adds a count for the caller, which other then takes over: the test, moved and
        // other make 3.
        Counted* extra = moved.AddRefed();
        other.Reset(extra);
        EXPECT_EQ(3, object->Count());
        // The target releases its own reference before or after taking the new one, so 3 becomes
        // 2.
        other = std::move(moved);
        EXPECT_EQ(2, object->Count());
    }
    EXPECT_EQ(1, object->Count());
    EXPECT_EQ(0, Counted::destroyed);
    object->Release();
    EXPECT_EQ(1, Counted::destroyed);
}

}  // namespace

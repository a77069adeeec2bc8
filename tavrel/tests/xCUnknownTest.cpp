/*
 * Exercises the reference counting and name lookup of xCUnknown through a small object that
 * answers a single interface. The object reports its destruction through an int owned by the test,
 * which can still be read once the object is gone. A new object starts with one reference, the
 * creator's, so a final Release that returns 0 shows that the calls in between were balanced.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "jigXIPluginInfo.h"
#include "xIUnknown.h"

namespace {

class tstXIHello : public xIUnknown {
public:
    virtual long Hello() = 0;
    static const char* XID() { return "tstXIHello"; }
};

// An object that answers "tstXIHello" and counts its destruction.
class HelloObject final : public tstXIHello, public xCUnknown {
public:
    explicit HelloObject(int* deleted) : deleted_(deleted) {}
    ~HelloObject() override { ++*deleted_; }
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        // Its own name is tried first; other names go to the base class, which decides the
        // refusal.
        if (CompareInterfaceName(name, tstXIHello::XID())) return GetInterface(this, out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    long Hello() override { return 42; }

private:
    // Written from the destructor, so the int must outlive the object.
    int* deleted_;
};

}  // namespace

TEST(xCUnknownTest, CountsAndDeletesAtZero) {
    int deleted = 0;
    auto* h = new HelloObject(&deleted);
    // The creator's reference makes the count 1, so AddRef gives 2 and the two releases give 1 and
    // 0.
    EXPECT_EQ(h->AddRef(), 2);
    EXPECT_EQ(h->Release(), 1);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(h->Release(), 0);
    EXPECT_EQ(deleted, 1);
}

TEST(xCUnknownTest, QueryInterfaceAnswersItsNamesOnly) {
    int deleted = 0;
    auto* h = new HelloObject(&deleted);

    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(h->QueryInterface("tstXIHello", &out), 0);
    // Compared as untyped addresses, because an address is what the caller receives and casts
    // back.
    ASSERT_EQ(out, static_cast<void*>(static_cast<tstXIHello*>(h)));
    EXPECT_EQ(static_cast<tstXIHello*>(out)->Hello(), 42);
    // The answer added a reference: two releases are needed.
    EXPECT_EQ(static_cast<tstXIHello*>(out)->Release(), 1);

    // Wrong case, a trailing space, an empty name, another interface and the root interface are
    // refused alike. The seed of 1 shows that each refusal clears out.
    for (const char* name : {"tstxihello", "tstXIHello ", "", "jigXIPluginInfo", "xIUnknown"}) {
        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(h->QueryInterface(name, &out), -1) << name;
        EXPECT_EQ(out, nullptr) << name;
    }
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(h->QueryInterface(nullptr, &out), -1);
    EXPECT_EQ(out, nullptr);

    // Asking without an out adds no reference.
    EXPECT_EQ(h->QueryInterface("tstXIHello", nullptr), 0);
    EXPECT_EQ(h->QueryInterface("other", nullptr), -1);
    // Reaching 0 here proves that neither the refusals nor the queries without an out left a
    // reference behind.
    EXPECT_EQ(h->Release(), 0);
    EXPECT_EQ(deleted, 1);
}

TEST(xCUnknownTest, CompareInterfaceNameIsExact) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"jigXIPluginInfo", "jigXIPluginInfo", true}, {"jigXIPluginInfo", "jigxiplugininfo", false},
        {"abc", "abcd", false},                       {"", "", true},
        {nullptr, "a", false},                        {"a", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xCUnknown::CompareInterfaceName(c.a, c.b), c.same)
            << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
}

// The creator's reference stays in place while the threads run, so the count can't reach zero
// early. Each of the 4 threads makes 20000 balanced pairs; a lost update would delete the object
// too soon or spoil the last result.
TEST(xCUnknownTest, CountsStayExactAcrossThreads) {
    int deleted = 0;
    auto* h = new HelloObject(&deleted);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([h] {
            for (int i = 0; i < 20000; ++i) {
                h->AddRef();
                h->Release();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(h->Release(), 0);
    EXPECT_EQ(deleted, 1);
}

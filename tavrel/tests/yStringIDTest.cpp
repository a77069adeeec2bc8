/*
 * Checks a two-way registry between names and 32-bit ids. An unknown name gets an id with the
 * letter s in the top byte and a counter below it, while Add registers a chosen pair. Both ways
 * fill the same registry, so the tests mix them to show that a taken name or id keeps its partner.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "yStringID.h"

TEST(yStringIDTest, UnknownNamesGetGeneratedIds) {
    yStringID r;
    int32_t id = r.IDForString("brand_new_name");
    EXPECT_EQ(uint32_t(id) & 0xFF000000u, uint32_t('s') << 24);
    EXPECT_STREQ(r.StringForID(id), "brand_new_name");
    EXPECT_EQ(r.IDForString("brand_new_name"), id);
    EXPECT_NE(r.IDForString("another"), id);
    EXPECT_EQ(r.IDForString("never_seen", true), 0);
    // Asked twice because a first query that registered the name would make this one return a
    // nonzero id.
    EXPECT_EQ(r.IDForString("never_seen", true), 0);
    EXPECT_EQ(r.StringForID(12345, "dflt"), std::string("dflt"));
}

TEST(yStringIDTest, AddPairsOnce) {
    yStringID r;
    EXPECT_EQ(r.Add('what', "what"), 0);
    EXPECT_EQ(r.Add('what', "what"), 0);
    EXPECT_EQ(r.Add('what', "other"), -1);
    EXPECT_EQ(r.Add('othr', "what"), -1);
    EXPECT_EQ(r.Add(0, "unknown"), 0);
    // Zero is also the answer for a name that is not found, so this result alone does not tell the
    // two cases apart.
    EXPECT_EQ(r.IDForString("unknown", true), 0);
    // An id already handed out to a generated name.
    int32_t gen = r.IDForString("generated");
    EXPECT_EQ(r.Add(gen, "something"), -1);
    // The counter skips an id taken by Add.
    int32_t next = int32_t(uint32_t('s') << 24 | 2);
    EXPECT_EQ(r.Add(next, "taken"), 0);
    int32_t after = r.IDForString("after");
    EXPECT_NE(after, next);
    EXPECT_STREQ(r.StringForID(next), "taken");
}

TEST(yStringIDTest, ProcessWideRegistryKnowsTheFoundationNames) {
    yStringID* r = yStringID::Default();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r, yStringID::Default());
    EXPECT_STREQ(r->StringForID('xTag'), "_xml_tag");
    EXPECT_STREQ(r->StringForID('tbid'), "table_id");
    EXPECT_EQ(yStringID::ID("rec_index"), int32_t('ridx'));
}

TEST(yStringIDTest, ManyThreadsAgreeOnIds) {
    yStringID r;
    // Each thread appends to its own inner vector and the outer one keeps its size, so the
    // registry is the one object the threads contend for.
    std::vector<std::vector<int32_t>> ids(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                ids[t].push_back(r.IDForString(("name" + std::to_string(i)).c_str()));
        });
    for (auto& th : threads)
        th.join();
    for (int t = 1; t < 8; ++t)
        EXPECT_EQ(ids[t], ids[0]);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(r.StringForID(ids[0][i]), "name" + std::to_string(i));
}

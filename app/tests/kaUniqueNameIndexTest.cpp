#include "kaUniqueNameIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "yRecord.h"

namespace {

// Each name's holder is a record of its own, so a holder that moves to another name shows.
struct Model {
    kaUniqueNameIndex index;
    std::map<std::string, yRecord*> names;
    std::vector<std::unique_ptr<yRecord>> records;

    void add(const std::string& name) {
        records.push_back(std::make_unique<yRecord>());
        kaUniqueNameIndex::Holders& h = index.FindOrAdd(name);
        ASSERT_EQ(h.first, nullptr) << name;
        h.first = records.back().get();
        names[name] = h.first;
    }
    void erase(const std::string& name) {
        index.Erase(name);
        names.erase(name);
    }
    // Every name held is found with its own holder; every other asked name is not.
    void check(const std::vector<std::string>& asked) {
        ASSERT_EQ(index.Size(), names.size());
        for (const std::string& name : asked) {
            kaUniqueNameIndex::Holders* h = index.Find(name);
            auto it = names.find(name);
            if (it == names.end()) {
                EXPECT_EQ(h, nullptr) << name;
                continue;
            }
            ASSERT_NE(h, nullptr) << name;
            EXPECT_EQ(h->first, it->second) << name;
        }
    }
};

std::vector<std::string> names_of(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("clip" + std::to_string(i) + (i % 3 ? "_media" : "_a_longer_unique_name"));
    return out;
}

}  // namespace

TEST(kaUniqueNameIndexTest, FindsWhatWasAddedAndNothingElse) {
    kaUniqueNameIndex index;
    EXPECT_EQ(index.Find("clip0_media"), nullptr);
    index.Erase("clip0_media");   // nothing held: nothing happens
    Model m;
    const std::vector<std::string> all = names_of(1000);
    for (size_t i = 0; i < all.size(); i += 2) m.add(all[i]);
    m.check(all);
    // Asking again gives the same entry, no second one.
    kaUniqueNameIndex::Holders& again = m.index.FindOrAdd(all[0]);
    EXPECT_EQ(again.first, m.names[all[0]]);
    EXPECT_EQ(m.index.Size(), all.size() / 2);
}

// Erasing moves later slots of a run back and the last entry into the erased one's place: every
// order of erasing, with and without room reserved first, leaves every other name found with its
// own holders.
TEST(kaUniqueNameIndexTest, ErasingKeepsEveryOtherNameWithItsHolders) {
    const std::vector<std::string> all = names_of(3000);
    struct Case {
        const char* order;
        bool reserve;
    };
    for (const Case& c : {Case{"first", false}, Case{"last", false}, Case{"shuffled", false}, Case{"shuffled", true},
                          Case{"interleaved", false}}) {
        SCOPED_TRACE(std::string(c.order) + (c.reserve ? ", reserved" : ""));
        Model m;
        if (c.reserve) m.index.Reserve(all.size());
        std::vector<std::string> order = all;
        if (std::string(c.order) == "last") std::reverse(order.begin(), order.end());
        if (std::string(c.order) != "first" && std::string(c.order) != "last")
            std::shuffle(order.begin(), order.end(), std::mt19937(7));
        if (std::string(c.order) == "interleaved") {
            // Adds and erases mixed, the table growing meanwhile.
            std::mt19937 pick(11);
            for (const std::string& name : all) {
                m.add(name);
                if (pick() % 3 == 0) m.erase(order[pick() % order.size()]);
            }
            m.check(all);
            continue;
        }
        for (const std::string& name : all) m.add(name);
        for (size_t i = 0; i < order.size(); ++i) {
            m.erase(order[i]);
            if (i % 97 == 0) m.check(all);
        }
        m.check(all);
        // Names come back after all were erased.
        for (size_t i = 0; i < 50; ++i) m.add(all[i]);
        m.check(all);
    }
}

TEST(kaUniqueNameIndexTest, HoldersOfANameKeepEveryRecord) {
    kaUniqueNameIndex index;
    yRecord a, b;
    kaUniqueNameIndex::Holders& h = index.FindOrAdd("shared");
    h.first = &a;
    h.more.push_back(&b);
    for (const std::string& name : names_of(100)) index.FindOrAdd(name);   // grows the table
    kaUniqueNameIndex::Holders* found = index.Find("shared");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->first, &a);
    ASSERT_EQ(found->more.size(), 1u);
    EXPECT_EQ(found->more[0], &b);
}

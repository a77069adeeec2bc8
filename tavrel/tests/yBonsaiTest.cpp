/*
 * Exercises yBonsai, an ordered tree that copies entries in and leaves their order and size to a
 * yOki object. Fixed-size id entries test the structure with small and large nodes, and text
 * entries test varying sizes and partial keys. After changes the tests call Validate and compare
 * an in-order walk with the expected keys. The last test runs a long random sequence on the tree
 * and on a std::map side by side, and the two must agree at each step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "yBonsai.h"

namespace {

using IdOki = yOki_idt<int64_t>;
using IdEntry = IdOki::Entry;

// Id entries that also compare by groups of 16 keys in mode 'grp '.
class GroupOki : public yOki_idt<int64_t> {
public:
    // In 'grp ' mode keys are equal when they match after a shift by 4: 35 and 47 both give 2, 48
    // gives 3. The shift rounds negative keys down, so -16 to -1 form one group. Groups sort in
    // the same order as their keys, which keeps the members of a group next to each other in the
    // tree.
    long Compare(const void* key, const void* entry, long mode) override {
        if (mode != 'grp ') return yOki_idt<int64_t>::Compare(key, entry, mode);
        const int32_t a = Key(key) >> 4, b = Key(entry) >> 4;
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    bool SupportsPartialKey() override { return true; }
};

// Variable-size entries: a 16-bit length, then the text; ordered by text, 'pref' compares only
// the key's length of text.
class TextOki : public yOki {
public:
    // "car" becomes 5 bytes: the length 3, then the text. The text must stay within 65533 bytes so
    // that the whole size still fits in 16 bits.
    static std::vector<uint8_t> Make(const std::string& s) {
        std::vector<uint8_t> e(2 + s.size());
        const uint16_t n = static_cast<uint16_t>(s.size());
        std::memcpy(e.data(), &n, 2);
        std::memcpy(e.data() + 2, s.data(), s.size());
        return e;
    }
    static std::string Text(const void* e) {
        // The length is copied out with memcpy, so an entry may start at an odd address.
        uint16_t n;
        std::memcpy(&n, e, 2);
        return std::string(static_cast<const char*>(e) + 2, n);
    }
    long Compare(const void* key, const void* entry, long mode) override {
        std::string a = Text(key), b = Text(entry);
        // Only the entry is cut, to the key's length: key "car" equals "carp" but still sorts
        // after "ca". Cutting the key as well would make "ca" match.
        if (mode == 'pref') b = b.substr(0, a.size());
        return a.compare(b);
    }
    bool IsStaticSize() override { return false; }
    uint16_t EntrySize(const void* entry) override {
        uint16_t n;
        std::memcpy(&n, entry, 2);
        // The size includes the two bytes of the length field.
        return n + 2;
    }
};

// Reads the key from the first four bytes, so it suits id entries but not text entries. Returning
// 0 lets the walk go on.
long collect(const void* entry, void* context) {
    static_cast<std::vector<int32_t>*>(context)->push_back(*static_cast<const int32_t*>(entry));
    return 0;
}

std::vector<int32_t> walk(yBonsai& tree) {
    std::vector<int32_t> keys;
    EXPECT_EQ(tree.InOrderWalk(collect, &keys), 0);
    return keys;
}

IdEntry id(int32_t key, int64_t value = 0) { return IdEntry{key, value}; }

}  // namespace

TEST(yBonsaiTest, IdEntriesHoldWholePointers) {
    // A 4-byte key, 4 bytes of padding and an 8-byte pointer.
    EXPECT_EQ(sizeof(yOki_idt<void*>::Entry), 16u);
    yBonsai tree(new yOki_idt<void*>, 32);
    EXPECT_EQ(tree.StaticNodeSize(), 16);
    EXPECT_EQ(tree.MaxEntriesPerNode(), 32);
    int target = 0;
    yOki_idt<void*>::Entry e{7, &target}, out{};
    ASSERT_EQ(tree.Add(&e, false), 0);
    ASSERT_EQ(tree.Find(&e, &out, nullptr, 0), 0);
    EXPECT_EQ(out.value, &target);
}

TEST(yBonsaiTest, SignedAndUnsignedKeysOrderDifferently) {
    // The second template argument chooses how the 32-bit key is widened. As unsigned, INT32_MIN
    // is 2147483648 and -1 is 4294967295, so both sort after 5.
    yBonsai s(new yOki_idt<int64_t, long>, 4), u(new yOki_idt<int64_t, unsigned long>, 4);
    for (int32_t k : {5, -1, 0, INT32_MIN}) {
        IdEntry e = id(k);
        s.Add(&e, false);
        u.Add(&e, false);
    }
    EXPECT_EQ(walk(s), (std::vector<int32_t>{INT32_MIN, -1, 0, 5}));
    EXPECT_EQ(walk(u), (std::vector<int32_t>{0, 5, INT32_MIN, -1}));
    const IdEntry minus_one = id(-1);
    using UnsignedOki = yOki_idt<int64_t, unsigned long>;
    // Widened from 32 bits without the sign, so the upper half stays zero.
    EXPECT_EQ(UnsignedOki::Key(&minus_one), 0xFFFFFFFFul);
    EXPECT_EQ(IdOki::Key(&minus_one), -1L);
}

TEST(yBonsaiTest, AscendingInsertsStayValidAndWalkInOrder) {
    for (uint16_t per_node : {2, 3, 4, 32}) {
        yBonsai tree(new IdOki, per_node);
        std::vector<int32_t> expected;
        // Rising keys always go in at the right-hand end, so the same edge of the tree fills and
        // splits again and again.
        for (int32_t k = 1; k <= 20; ++k) {
            IdEntry e = id(k, k * 10);
            ASSERT_EQ(tree.Add(&e, false), 0);
            // Checked after each insert, so a failure names the key that broke the tree.
            ASSERT_EQ(tree.Validate(), 0) << per_node << " after " << k;
            expected.push_back(k);
        }
        EXPECT_EQ(walk(tree), expected);
    }
}

TEST(yBonsaiTest, DeletingEverythingInAnyOrderKeepsTreeValid) {
    std::mt19937 rng(7);
    // With 60 keys, small nodes make for many splits and merges, while nodes of 32 need few.
    for (uint16_t per_node : {2, 3, 4, 5, 32}) {
        for (int round = 0; round < 20; ++round) {
            yBonsai tree(new IdOki, per_node);
            std::vector<int32_t> keys(60);
            for (int i = 0; i < 60; ++i) keys[i] = i;
            std::shuffle(keys.begin(), keys.end(), rng);
            for (int32_t k : keys) {
                IdEntry e = id(k);
                tree.Add(&e, false);
            }
            std::shuffle(keys.begin(), keys.end(), rng);
            for (int32_t k : keys) {
                IdEntry key = id(k), out{};
                ASSERT_EQ(tree.Delete(&key, &out, nullptr, 0), 0);
                EXPECT_EQ(out.key, k);
                ASSERT_EQ(tree.Validate(), 0) << per_node << " deleting " << k;
                // With a null out, Find only tells whether the key is there.
                EXPECT_EQ(tree.Find(&key, nullptr, nullptr, 0), -1);
            }
            IdEntry e = id(1);
            // An emptied tree must refuse a delete and a lookup by index, yet a walk over it still
            // succeeds.
            EXPECT_EQ(tree.Delete(&e, nullptr, nullptr, 0), -1);
            EXPECT_EQ(tree.EntryByIndex(0, nullptr, nullptr), -1);
            EXPECT_TRUE(walk(tree).empty());
        }
    }
}

TEST(yBonsaiTest, DuplicateAddKeepsFirstEntry) {
    yBonsai tree(new IdOki, 4);
    IdEntry a = id(3, 100), b = id(3, 200), out{};
    ASSERT_EQ(tree.Add(&a, false), 0);
    // The second argument only turns the duplicate's result from -1 into 0. The stored entry is
    // not replaced, so the value stays 100.
    EXPECT_EQ(tree.Add(&b, true), 0);
    EXPECT_EQ(tree.Add(&b, false), -1);
    ASSERT_EQ(tree.Find(&b, &out, nullptr, 0), 0);
    EXPECT_EQ(out.value, 100);
    EXPECT_EQ(walk(tree).size(), 1u);
}

TEST(yBonsaiTest, PartialKeyYieldsNeighboursInOrder) {
    yBonsai tree(new TextOki, 4);
    for (const char* s : {"apple", "banana", "cherry", "cat", "car", "dog", "carp", "ca"}) {
        auto e = TextOki::Make(s);
        tree.Add(e.data(), false);
    }
    auto key = TextOki::Make("car");
    yBonsaiPartial* h = nullptr;
    // In text order the entries run ca, car, carp, cat. The 'pref' matches for "car" are therefore
    // neighbours, which Next can hand out one after another.
    ASSERT_EQ(tree.FindByPartialKey_Start(&h, key.data(), 'pref'), 0);
    std::vector<std::string> got;
    char buf[64];
    uint16_t size = sizeof buf;
    while (tree.FindByPartialKey_Next(h, buf, &size) == 0) {
        got.push_back(TextOki::Text(buf));
        // The variable holds the buffer's room going in and the entry's size coming out, so it is
        // reset before each call. Otherwise "carp", 6 bytes, would find only the 5 bytes of "car".
        size = sizeof buf;
    }
    EXPECT_EQ(tree.FindByPartialKey_Next(h, buf, &size), -1);
    tree.FindByPartialKey_End(h);
    EXPECT_EQ(got, (std::vector<std::string>{"car", "carp"}));

    auto none = TextOki::Make("zebra");
    // Without a match no handle is made and h is set to null, so there is nothing to end.
    EXPECT_EQ(tree.FindByPartialKey_Start(&h, none.data(), 'pref'), -1);
    EXPECT_EQ(h, nullptr);
}

TEST(yBonsaiTest, ShortBufferGetsPartOfVariableEntryAndRealSize) {
    yBonsai tree(new TextOki, 4);
    auto e = TextOki::Make("a longer text entry");
    ASSERT_EQ(tree.Add(e.data(), false), 0);
    char buf[8] = {};
    // Offers 6 of the buffer's 8 bytes for an entry of 21. Find fills the 6, reports 21 as the
    // size, and leaves buf[6] at zero.
    uint16_t size = 6;
    ASSERT_EQ(tree.Find(e.data(), buf, &size, 0), 0);
    EXPECT_EQ(size, e.size());
    EXPECT_EQ(std::memcmp(buf, e.data(), 6), 0);
    EXPECT_EQ(buf[6], 0);
}

// Entries far above 512 bytes: validation compares them in place rather than through a
// fixed copy buffer.
TEST(yBonsaiTest, ValidateHandlesLargeEntries) {
    yBonsai tree(new TextOki, 4);
    std::mt19937 rng(3);
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) {
        // Lengths run from 600 to 3599 before the number is added. The number keeps the texts
        // distinct even when two lengths agree.
        std::string s(600 + rng() % 3000, 'x');
        s += std::to_string(i);
        texts.push_back(s);
        auto e = TextOki::Make(s);
        ASSERT_EQ(tree.Add(e.data(), false), 0);
    }
    EXPECT_EQ(tree.Validate(), 0);
    for (int i = 0; i < 40; i += 2) {
        auto e = TextOki::Make(texts[i]);
        ASSERT_EQ(tree.Delete(e.data(), nullptr, nullptr, 0), 0);
        ASSERT_EQ(tree.Validate(), 0);
    }
    // The largest possible entry is 2 + 3599 + 2 = 3603 bytes, so it is read back whole.
    std::vector<uint8_t> out(4000);
    uint16_t size = static_cast<uint16_t>(out.size());
    ASSERT_EQ(tree.EntryByIndex(0, out.data(), &size), 0);
    std::vector<std::string> rest(texts.size() / 2);
    // The even positions were deleted, so the odd ones are left, and the smallest of them must be
    // at index 0.
    for (size_t i = 0; i < rest.size(); ++i) rest[i] = texts[2 * i + 1];
    EXPECT_EQ(TextOki::Text(out.data()), *std::min_element(rest.begin(), rest.end()));
}

TEST(yBonsaiTest, SearchEntryByIndexAndWalkStop) {
    yBonsai tree(new IdOki, 4);
    for (int32_t k = 0; k < 30; ++k) {
        IdEntry e = id(k * 2, k);
        tree.Add(&e, false);
    }
    IdEntry out{};
    // The keys are 0, 2, 4 and so on, so index 7 holds 14; the valid indexes end at 29.
    ASSERT_EQ(tree.EntryByIndex(7, &out, nullptr), 0);
    EXPECT_EQ(out.key, 14);
    EXPECT_EQ(tree.EntryByIndex(30, &out, nullptr), -1);
    EXPECT_EQ(tree.EntryByIndex(-1, &out, nullptr), -1);

    int32_t wanted = 20;
    long position = -1;
    // Search takes the bare key, not an entry, and a position to start from. Key 20 is at position
    // 10, so starting at 11 misses it.
    ASSERT_EQ(tree.Search('byky', 0, &wanted, &out, nullptr, &position), 0);
    EXPECT_EQ(position, 10);
    EXPECT_EQ(out.value, 10);
    EXPECT_EQ(tree.Search('byky', 11, &wanted, &out, nullptr, &position), -1);
    EXPECT_EQ(tree.Search('othr', 0, &wanted, &out, nullptr, &position), -1);

    struct Stop {
        static long at_ten(const void* e, void* n) {
            ++*static_cast<int*>(n);
            return *static_cast<const int32_t*>(e) == 10 ? 77 : 0;
        }
    };
    int calls = 0;
    // A nonzero result ends the walk and is passed back. The keys 0, 2, 4, 6, 8 and 10 make 6
    // calls.
    EXPECT_EQ(tree.InOrderWalk(Stop::at_ten, &calls), 77);
    EXPECT_EQ(calls, 6);
}

TEST(yBonsaiTest, ValidateNeedsKeyInfo) {
    // Without a yOki there is no way to order entries, so both Add and Validate must refuse.
    yBonsai tree(nullptr, 4);
    EXPECT_EQ(tree.Validate(), -1);
    IdEntry e = id(1);
    EXPECT_EQ(tree.Add(&e, false), -1);
}

// 100,000 mixed operations against std::map, with validation at checkpoints.
class yBonsaiDifferential : public testing::TestWithParam<int> {};

TEST_P(yBonsaiDifferential, MatchesStdMap) {
    const uint16_t per_node = static_cast<uint16_t>(GetParam());
    yBonsai tree(new GroupOki, per_node);
    std::map<int32_t, int64_t> model;
    // The seed depends on the node size, so each size gets its own sequence, the same on each run.
    std::mt19937 rng(per_node * 7919);
    constexpr int kOps = 100000;
    const int32_t range = 6000;
    for (int op = 0; op < kOps; ++op) {
        // Keys run from -1500 to 4499, so negative groups are covered and repeated keys are
        // common.
        const int32_t k = static_cast<int32_t>(rng() % range) - range / 4;
        // Each operation has its own value, and from operation 4096 on the values need more than
        // 32 bits, so a shortened or stale value would be noticed.
        IdEntry e = id(k, static_cast<int64_t>(op) << 20), out{};
        // Of 8 equally likely draws, 3 add, 2 find, 1 reads a group and 2 delete.
        switch (rng() % 8) {
            case 0:
            case 1:
            case 2: {
                // Like Add, emplace keeps the first value for a key, so the model and the tree
                // treat duplicates alike.
                const bool fresh = model.emplace(k, e.value).second;
                ASSERT_EQ(tree.Add(&e, false), fresh ? 0 : -1);
                break;
            }
            case 3:
            case 4: {
                auto it = model.find(k);
                ASSERT_EQ(tree.Find(&e, &out, nullptr, 0), it == model.end() ? -1 : 0);
                if (it != model.end()) {
                    ASSERT_EQ(out.value, it->second);
                }
                break;
            }
            case 5: {  // every key of k's group of 16
                std::vector<int32_t> expected, got;
                // Clearing the low 4 bits gives the first key of the group: 35 becomes 32 and -3
                // becomes -16.
                for (auto it = model.lower_bound(k & ~15); it != model.end() && (it->first >> 4) == (k >> 4); ++it)
                    expected.push_back(it->first);
                yBonsaiPartial* h = nullptr;
                // Start fails for a group without members; got then stays empty, as expected does.
                if (tree.FindByPartialKey_Start(&h, &e, 'grp ') == 0) {
                    while (tree.FindByPartialKey_Next(h, &out, nullptr) == 0) got.push_back(out.key);
                    tree.FindByPartialKey_End(h);
                }
                ASSERT_EQ(got, expected);
                break;
            }
            default: {
                auto it = model.find(k);
                ASSERT_EQ(tree.Delete(&e, &out, nullptr, 0), it == model.end() ? -1 : 0);
                if (it != model.end()) {
                    ASSERT_EQ(out.value, it->second);
                    model.erase(it);
                }
            }
        }
        // True at operations 4999, 9999 and so on, 20 times in a run, since these checks go
        // through the whole tree.
        if (op % 5000 == 4999) {
            ASSERT_EQ(tree.Validate(), 0) << "op " << op;
            std::vector<int32_t> keys;
            for (auto& [key, value] : model) keys.push_back(key);
            ASSERT_EQ(walk(tree), keys);
            // Guards the remainder below against division by zero.
            if (!keys.empty()) {
                const long i = rng() % keys.size();
                ASSERT_EQ(tree.EntryByIndex(i, &out, nullptr), 0);
                ASSERT_EQ(out.key, keys[i]);
            }
        }
    }
    // Drain: the tree empties cleanly.
    for (auto& [key, value] : model) {
        // Deletes from the tree only; the model is being iterated and must not change.
        IdEntry e = id(key);
        ASSERT_EQ(tree.Delete(&e, nullptr, nullptr, 0), 0);
    }
    EXPECT_EQ(tree.Validate(), 0);
    EXPECT_TRUE(walk(tree).empty());
}

// The sizes range from small nodes, which make a deep tree, to 32 entries, which make a shallow
// one.
INSTANTIATE_TEST_SUITE_P(yBonsaiTest, yBonsaiDifferential, testing::Values(3, 4, 32));

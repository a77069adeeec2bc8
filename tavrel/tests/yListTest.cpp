/*
 * Tests the linked list yList, its iterator, the array container yHeap and the sort
 * yListQuickSort. Lists and heaps are built with an "empty" value, which they return when there is
 * nothing at the requested place. The tests therefore pick one that is not among the stored values
 * where they need to tell the two apart. The sort works in place on a list passed by reference,
 * and subclasses change its order by overriding Compare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "yHeap.h"
#include "yList.h"

namespace {
// Reads the list by position through Count and Index, so a broken link shows up as a wrong or
// missing value.
std::vector<long> values(const yList<long>& list) {
    std::vector<long> out;
    for (long i = 0, n = list.Count(); i < n; ++i) out.push_back(list.Index(i));
    return out;
}

// The caller owns the returned list; the tests put it in a unique_ptr.
yList<long>* make(std::initializer_list<long> items, long empty = -1) {
    auto* list = new yList<long>(empty);
    for (long v : items) list->Append(v);
    return list;
}

// Counts instances so that deleting operations can be checked.
struct Counted {
    // Shared by the tests that use it, so each sets it back to 0 before creating instances.
    static inline int alive = 0;
    Counted() { ++alive; }
    virtual ~Counted() { --alive; }
};
}  // namespace

TEST(yListTest, EmptyListGivesTheEmptyValue) {
    yList<std::string*> list;
    EXPECT_EQ(list.RemoveFirst(), nullptr);
    EXPECT_EQ(list.RemoveLast(), nullptr);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Index(0), nullptr);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.Count(), 0);
    yList<long> numbers(-1);
    EXPECT_EQ(numbers.Last(), -1);
    EXPECT_EQ(numbers.RemoveIndex(3), -1);
    EXPECT_EQ(numbers.Remove(7), -1);
    // Even swapping an index with itself fails here, because index 0 does not exist in an empty
    // list.
    EXPECT_EQ(numbers.Swap(0, 0), -1);
}

TEST(yListTest, AddAtIndex) {
    // Indexes outside the list are clamped: with two items, 5 appends and -3 prepends. First and
    // Last are checked too, since adding at an end must also move the list's own end pointers.
    struct Case { long index; std::vector<long> result; } cases[] = {
        {0, {9, 1, 2}}, {1, {1, 9, 2}}, {2, {1, 2, 9}}, {5, {1, 2, 9}}, {-3, {9, 1, 2}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<yList<long>> list(make({1, 2}));
        list->AddAtIndex(c.index, 9);
        EXPECT_EQ(values(*list), c.result) << c.index;
        EXPECT_EQ(list->First(), c.result.front());
        EXPECT_EQ(list->Last(), c.result.back());
    }
}

TEST(yListTest, RemoveKeepsTheLinksWhole) {
    std::unique_ptr<yList<long>> list(make({1, 2, 3, 2, 4}));
    EXPECT_EQ(list->Remove(2), 2);  // only the first
    EXPECT_EQ(values(*list), (std::vector<long>{1, 3, 2, 4}));
    // Index 3 is the tail of {1, 3, 2, 4}, so Last must step back to the 2 before it.
    EXPECT_EQ(list->RemoveIndex(3), 4);
    EXPECT_EQ(list->Last(), 2);
    EXPECT_EQ(list->RemoveFirst(), 1);
    EXPECT_EQ(list->First(), 3);
    EXPECT_TRUE(list->Has(2));
    EXPECT_FALSE(list->Has(4));
    EXPECT_EQ(list->RemoveLast(), 2);
    EXPECT_EQ(list->RemoveLast(), 3);
    EXPECT_TRUE(list->IsEmpty());
    // The list has just been emptied from both ends. Prepending must set its first and last node
    // again, or the following Append would have nothing to link to.
    list->Prepend(5);
    list->Append(6);
    EXPECT_EQ(values(*list), (std::vector<long>{5, 6}));
}

TEST(yListTest, Swap) {
    std::unique_ptr<yList<long>> list(make({1, 2, 3}));
    EXPECT_EQ(list->Swap(0, 2), 0);
    EXPECT_EQ(values(*list), (std::vector<long>{3, 2, 1}));
    // Swapping a valid index with itself succeeds and changes nothing.
    EXPECT_EQ(list->Swap(1, 1), 0);
    // One bad index is enough to refuse the swap, and the order stays as it was.
    EXPECT_EQ(list->Swap(1, 3), -1);
    EXPECT_EQ(list->Swap(-1, 0), -1);
    EXPECT_EQ(values(*list), (std::vector<long>{3, 2, 1}));
}

TEST(yListTest, RemoveAndDeleteAllDeletesValues) {
    Counted::alive = 0;
    {
        yList<Counted*> list;
        list.Append(new Counted);
        // A null entry must not upset the deletion of the values around it.
        list.Append(nullptr);
        list.Append(new Counted);
        EXPECT_EQ(Counted::alive, 2);
        list.RemoveAndDeleteAll();
        EXPECT_EQ(Counted::alive, 0);
        EXPECT_TRUE(list.IsEmpty());
        // Declared after the list, so it is destroyed first. The list's destructor then meets a
        // pointer to a dead object and must not follow it.
        Counted kept;
        list.Append(&kept);  // the destructor frees nodes, not values
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(yListIteratorTest, RemovingTheCurrentNodeContinuesWithItsFollower) {
    std::unique_ptr<yList<long>> list(make({1, 2, 3, 4, 5}));
    yListIterator<long> it(*list);
    std::vector<long> seen;
    for (it.Init(); !it.Done(); it.Next()) {
        long v = it.Current();
        seen.push_back(v);
        // Removing 2 must leave the iterator so that Next arrives at 3, neither skipping it nor
        // reading the freed node. That is why seen still holds all five values while the list
        // keeps 1, 3 and 5.
        if (v % 2 == 0) {
            EXPECT_EQ(it.RmCurrent(), v);
        }
    }
    EXPECT_EQ(seen, (std::vector<long>{1, 2, 3, 4, 5}));
    EXPECT_EQ(values(*list), (std::vector<long>{1, 3, 5}));
    EXPECT_EQ(it.RmCurrent(), -1);  // no current node

    // Removing every node, the last one included.
    for (it.Init(); !it.Done(); it.Next()) it.RmCurrent();
    EXPECT_TRUE(list->IsEmpty());
    // The empty value shows that the tail was cleared along with the last node.
    EXPECT_EQ(list->Last(), -1);
    it.Init();
    EXPECT_TRUE(it.Done());
}

TEST(yHeapTest, GrowsAndRemovesByMovingTheLast) {
    // Starting at capacity 1, the array doubles when full: the second Add makes it 2 and the third
    // makes it 4.
    yHeap<const char*> heap(nullptr, 1);
    heap.Add("a");
    heap.Add("b");
    EXPECT_EQ(heap.Capacity(), 2);
    heap.Add("c");
    EXPECT_EQ(heap.Capacity(), 4);
    EXPECT_EQ(heap.Count(), 3);
    // The last element fills the hole, so {a, b, c} becomes {c, b}. Order is not kept, and code
    // that removes while walking by index must look at the same index again.
    EXPECT_STREQ(heap.RemoveIndex(0), "a");
    EXPECT_STREQ(heap[0], "c");
    EXPECT_STREQ(heap[1], "b");
    EXPECT_EQ(heap[2], nullptr);
    EXPECT_EQ(heap[-1], nullptr);
    EXPECT_EQ(heap.RemoveIndex(5), nullptr);
    EXPECT_STREQ(heap.RemoveIndex(1), "b");
    EXPECT_EQ(heap.Count(), 1);
    // With true as the second argument the 10 is added to the present capacity, 4 + 10 = 14, and
    // the contents survive.
    heap.Allocate(10, true);
    EXPECT_EQ(heap.Capacity(), 14);
    EXPECT_STREQ(heap[0], "c");
}

TEST(yHeapTest, DeletingRemovals) {
    Counted::alive = 0;
    yHeap<Counted*> heap;
    for (int i = 0; i < 20; ++i) heap.Add(new Counted);
    heap.RemoveAndDeleteLast();
    EXPECT_EQ(Counted::alive, 19);
    EXPECT_EQ(heap.Count(), 19);
    heap.RemoveAndDeleteAll();
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(heap.Count(), 0);
    // The storage is released too, so the next Add has to grow from zero, where doubling alone
    // would get nowhere.
    EXPECT_EQ(heap.Capacity(), 0);
    heap.Add(nullptr);  // usable again
    EXPECT_EQ(heap.Count(), 1);
}

namespace {
class CountingSort : public yListQuickSort<long> {
public:
    using yListQuickSort<long>::yListQuickSort;
    long Compare(const long& a, const long& b) override {
        // Counting comparisons measures the cost of the sort without depending on the speed of the
        // machine.
        ++compares;
        return a < b ? -1 : a > b ? 1 : 0;
    }
    long compares = 0;
};

// Orders strings by length only, to show that equal keys are kept as a permutation.
class ByLength : public yListQuickSort<std::string*> {
public:
    using yListQuickSort<std::string*>::yListQuickSort;
    long Compare(std::string* const& a, std::string* const& b) override {
        // The sign carries the result: "a" against "ccc" gives 1 - 3 = -2, so the shorter string
        // goes first.
        return static_cast<long>(a->size()) - static_cast<long>(b->size());
    }
};

// A comparison that is no order at all: the sort must stay inside the list.
class Erratic : public yListQuickSort<long> {
public:
    using yListQuickSort<long>::yListQuickSort;
    // The arguments are ignored and the result is -1, 0 or 1 at random. The fixed seed makes a
    // failing run repeatable.
    long Compare(const long&, const long&) override { return static_cast<long>(rng() % 3) - 1; }
    std::mt19937 rng{7};
};
}  // namespace

TEST(yListQuickSortTest, SortsSmallLists) {
    struct Case { std::vector<long> in; } cases[] = {
        {{3, 1, 2}}, {{}}, {{5}}, {{2, 1}}, {{1, 1, 1}}, {{4, 3, 2, 1, 0, -1}},
    };
    for (const auto& c : cases) {
        yList<long> list(-1);
        for (long v : c.in) list.Append(v);
        yListQuickSort<long> sort(list);
        sort.Sort();
        std::vector<long> expect = c.in;
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(values(list), expect);
        // Count gives the number of items sorted, which is 0 for the empty list.
        EXPECT_EQ(sort.Count(), static_cast<long>(c.in.size()));
    }
}

TEST(yListQuickSortTest, IsNLogNOnEveryShapeOfInput) {
    const long n = 20000;
    std::mt19937 rng(42);
    // Sorted, reversed, equal and organ pipe (rising to the middle, then falling) are shapes on
    // which a careless choice of pivot or handling of equal keys turns quicksort quadratic.
    struct Shape { const char* name; std::vector<long> (*make)(long, std::mt19937&); } shapes[] = {
        {"sorted", [](long n, std::mt19937&) { std::vector<long> v(n); for (long i = 0; i < n; ++i) v[i] = i; return v; }},
        {"reversed", [](long n, std::mt19937&) { std::vector<long> v(n); for (long i = 0; i < n; ++i) v[i] = n - i; return v; }},
        {"equal", [](long n, std::mt19937&) { return std::vector<long>(n, 7); }},
        {"organ pipe", [](long n, std::mt19937&) { std::vector<long> v(n); for (long i = 0; i < n; ++i) v[i] = std::min(i, n - i); return v; }},
        {"few keys", [](long n, std::mt19937& r) { std::vector<long> v(n); for (auto& x : v) x = r() % 4; return v; }},
        {"random", [](long n, std::mt19937& r) { std::vector<long> v(n); for (auto& x : v) x = r() % 100000; return v; }},
    };
    // For 20000 items this is about 1.14 million comparisons, while a quadratic sort would need
    // about 200 million.
    const double bound = 4.0 * n * std::log2(static_cast<double>(n));
    for (const auto& shape : shapes) {
        std::vector<long> in = shape.make(n, rng);
        yList<long> list(-1);
        for (long v : in) list.Append(v);
        CountingSort sort(list);
        sort.Sort();
        std::sort(in.begin(), in.end());
        EXPECT_EQ(values(list), in) << shape.name;
        EXPECT_LT(sort.compares, bound) << shape.name;
    }
}

TEST(yListQuickSortTest, KeepsEveryValueWithEqualKeys) {
    std::vector<std::string> words = {"ccc", "a", "bb", "dd", "e", "fff", "g", "hh", "iiii", "j",
                                      "kk", "l", "mmm", "n", "oo", "p", "qqq", "r", "ss", "t"};
    yList<std::string*> list;
    // The list holds addresses into words, so words must not grow or be reordered while the list
    // is in use.
    for (auto& w : words) list.Append(&w);
    ByLength(list).Sort();
    std::vector<std::string> sorted;
    for (long i = 0; i < list.Count(); ++i) sorted.push_back(*list.Index(i));
    for (size_t i = 1; i < sorted.size(); ++i) EXPECT_LE(sorted[i - 1].size(), sorted[i].size());
    // Equal lengths may come out in any order, so sorting both copies by text checks that no
    // string was lost or doubled.
    std::vector<std::string> a = sorted, b = words;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

TEST(yListQuickSortTest, ErraticCompareStaysInsideTheList) {
    const long n = 5000;
    yList<long> list(-1);
    for (long i = 0; i < n; ++i) list.Append(i);
    Erratic(list).Sort();
    // The order means nothing here. What counts is that partition loops relying on Compare to stop
    // them did not run off the ends or lose a value.
    std::vector<long> out = values(list);
    std::sort(out.begin(), out.end());
    for (long i = 0; i < n; ++i) ASSERT_EQ(out[i], i);  // still a permutation
}

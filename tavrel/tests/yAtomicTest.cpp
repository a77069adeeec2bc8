/*
 * Pins down the return values of yAtomic: the arithmetic calls give the new value, while the
 * compare-and-set calls give 0 when they swapped and -1 when they did not. Add(0) serves as the
 * read throughout.
 */
#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

#include "yAtomic.h"

TEST(yAtomicTest, OperationsReturnTheNewValue) {
    yAtomic a;
    EXPECT_EQ(a.Increment(), 1);
    EXPECT_EQ(a.Add(10), 11);
    EXPECT_EQ(a.Decrement(), 10);
    EXPECT_EQ(a.Add(-15), -5);
    a.Set(42);
    EXPECT_EQ(a.Add(0), 42);
    yAtomic b(7);
    EXPECT_EQ(b.Add(0), 7);
}

TEST(yAtomicTest, CompareAndSet) {
    yAtomic a(5);
    EXPECT_EQ(a.CompareAndSet(5, 7), 0);
    EXPECT_EQ(a.Add(0), 7);
    yAtomic b(6);
    EXPECT_EQ(b.CompareAndSet(5, 7), -1);
    EXPECT_EQ(b.Add(0), 6);
}

TEST(yAtomicTest, ValueIsThirtyTwoBits) {
    yAtomic a(INT32_MAX);
    // Wraps from 2147483647 to -2147483648.
    EXPECT_EQ(a.Increment(), INT32_MIN);
}

TEST(yAtomicTest, CompareAndSetPointerHoldsFullPointers) {
    int x = 0, y = 0;
    long where = reinterpret_cast<long>(&x);
    EXPECT_EQ(yAtomic::CompareAndSetPointer(reinterpret_cast<long>(&y), 0, &where), -1);
    EXPECT_EQ(where, reinterpret_cast<long>(&x));
    EXPECT_EQ(yAtomic::CompareAndSetPointer(reinterpret_cast<long>(&x), reinterpret_cast<long>(&y), &where), 0);
    EXPECT_EQ(reinterpret_cast<int*>(where), &y);
    long high = 0x123456789ABCDEF0L;
    // The expected value equals the low 32 bits of high, so a comparison cut to 32 bits would
    // match and swap.
    EXPECT_EQ(yAtomic::CompareAndSetPointer(0x9ABCDEF0L, 1, &high), -1);  // not the low half only
}

TEST(yAtomicTest, ConcurrentIncrementsAreNotLost) {
    yAtomic a;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50000; ++i) a.Increment();
        });
    for (auto& t : threads) t.join();
    // 4 threads times 50000 increments; a lost update would leave the sum short.
    EXPECT_EQ(a.Add(0), 200000);
}

// yHeap: a growable array of plain values (usually pointers) with an empty value returned by
// every lookup that finds nothing. Grows by step + 1 slots when full. Items are not owned,
// except by RemoveAndDeleteLast / RemoveAndDeleteAll (see yListValueDeleter in yList.h).
// No locks: owners serialise.
#pragma once
#include <cstdint>
#include <utility>

#include "yList.h"

template <class T>
class yHeap {
public:
    explicit yHeap(T empty = T(), uint8_t step = 7) : empty_(empty), step_(step) {}
    yHeap(const yHeap&) = delete;
    yHeap& operator=(const yHeap&) = delete;
    ~yHeap() { delete[] items_; }

    void Add(T value) {
        if (count_ == capacity_) Allocate(static_cast<long>(step_) + 1, true);
        items_[count_++] = std::move(value);
    }
    T operator[](long index) const { return index >= 0 && index < count_ ? items_[index] : empty_; }
    // Returns the item and moves the last item into its place (order is not kept).
    T RemoveIndex(long index) {
        if (index < 0 || index >= count_) return empty_;
        T value = std::move(items_[index]);
        --count_;
        if (index != count_) items_[index] = std::move(items_[count_]);
        items_[count_] = T();
        return value;
    }
    // Grows the capacity by extra slots (new slots are always value-initialised: zero).
    void Allocate(long extra, bool zero = true) {
        (void)zero;
        if (extra <= 0) return;
        int32_t capacity = capacity_ + static_cast<int32_t>(extra);
        T* items = new T[static_cast<size_t>(capacity)]();
        for (int32_t i = 0; i < count_; ++i) items[i] = std::move(items_[i]);
        delete[] items_;
        items_ = items;
        capacity_ = capacity;
    }
    void RemoveAndDeleteLast() {
        if (count_ == 0) return;
        T value = std::move(items_[--count_]);
        items_[count_] = T();
        if (value != empty_) yListValueDeleter<T>::Delete(value);
    }
    void RemoveAndDeleteAll() {
        while (count_ > 0) RemoveAndDeleteLast();
        delete[] items_;
        items_ = nullptr;
        capacity_ = 0;
    }

    long Count() const { return count_; }
    long Capacity() const { return capacity_; }

private:
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    T* items_ = nullptr;
    T empty_;
    uint8_t step_;
};

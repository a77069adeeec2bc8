// Generic containers of plain values (usually pointers): the doubly linked list yList with its
// node yListEntry and iterator yListIterator, and yListQuickSort, an in-place sort of a list
// with an overridable comparison. Values are never owned, except by RemoveAndDeleteAll.
// Every lookup that finds nothing returns the list's empty value. No locks: owners serialise.
#pragma once
#include <cstddef>
#include <cstdint>
#include <concepts>
#include <type_traits>
#include <utility>
#include <vector>

// How RemoveAndDeleteAll disposes of a value: pointers to objects are deleted, other values
// are dropped. A value type with its own rule (reference-counted entries) specialises this.
template <class T>
struct yListValueDeleter {
    static void Delete(T& value) {
        if constexpr (std::is_pointer_v<T> && !std::is_void_v<std::remove_pointer_t<T>>) delete value;
    }
};

template <class T>
struct yListEntry {
    T value;
    yListEntry* next = nullptr;
    yListEntry* previous = nullptr;
};

template <class T>
class yListIterator;

template <class T>
class yList {
public:
    explicit yList(T empty = T()) : empty_(empty) {}
    yList(const yList&) = delete;
    yList& operator=(const yList&) = delete;
    ~yList() { clear_nodes(); }

    void Append(T value) { link_before(nullptr, value); }
    void Prepend(T value) { link_before(first_, value); }
    // 0 prepends; otherwise before the node at index, or at the end when the list is shorter.
    void AddAtIndex(long index, T value) { link_before(index <= 0 ? first_ : node_at(index), value); }

    T First() const { return first_ ? first_->value : empty_; }
    T Last() const { return last_ ? last_->value : empty_; }
    T Index(long index) const {
        yListEntry<T>* node = node_at(index);
        return node ? node->value : empty_;
    }

    T RemoveFirst() { return unlink(first_); }
    T RemoveLast() { return unlink(last_); }
    T RemoveIndex(long index) { return unlink(node_at(index)); }
    // Unlinks the first node holding value and returns it; the empty value when none does.
    T Remove(const T& value) { return unlink(find(value)); }

    bool Has(const T& value) const { return find(value) != nullptr; }
    bool IsEmpty() const { return first_ == nullptr; }
    long Count() const {
        long n = 0;
        for (yListEntry<T>* node = first_; node; node = node->next) ++n;
        return n;
    }
    // 0 after exchanging the two values; -1 when either position is missing.
    long Swap(long a, long b) {
        yListEntry<T>* x = node_at(a);
        yListEntry<T>* y = node_at(b);
        if (!x || !y) return -1;
        if (x != y) std::swap(x->value, y->value);
        return 0;
    }
    // Unlinks every node and disposes of every non-empty value (yListValueDeleter).
    void RemoveAndDeleteAll() {
        while (first_) {
            T value = unlink(first_);
            if (value != empty_) yListValueDeleter<T>::Delete(value);
        }
    }

    T EmptyValue() const { return empty_; }

private:
    friend class yListIterator<T>;
    template <class>
    friend class yListQuickSort;

    yListEntry<T>* node_at(long index) const {
        if (index < 0) return nullptr;
        yListEntry<T>* node = first_;
        for (; node && index > 0; --index) node = node->next;
        return node;
    }
    yListEntry<T>* find(const T& value) const {
        for (yListEntry<T>* node = first_; node; node = node->next)
            if (node->value == value) return node;
        return nullptr;
    }
    // Links a new node before next (at the end when next is null).
    void link_before(yListEntry<T>* next, T value) {
        auto* node = new yListEntry<T>{value, next, next ? next->previous : last_};
        if (node->previous) node->previous->next = node;
        else first_ = node;
        if (next) next->previous = node;
        else last_ = node;
    }
    T unlink(yListEntry<T>* node) {
        if (!node) return empty_;
        if (node->previous) node->previous->next = node->next;
        else first_ = node->next;
        if (node->next) node->next->previous = node->previous;
        else last_ = node->previous;
        T value = std::move(node->value);
        delete node;
        return value;
    }
    void clear_nodes() {
        while (first_) {
            yListEntry<T>* next = first_->next;
            delete first_;
            first_ = next;
        }
        last_ = nullptr;
    }

    yListEntry<T>* first_ = nullptr;
    yListEntry<T>* last_ = nullptr;
    T empty_;
};

// Walks a list; the current node may be removed during the walk (RmCurrent) and Next then
// goes on with the node that followed it.
template <class T>
class yListIterator {
public:
    explicit yListIterator(yList<T>& list) : list_(&list) {}

    T Init() {
        current_ = list_->first_;
        removed_ = false;
        return Current();
    }
    T Next() {
        if (removed_) {
            current_ = saved_next_;
            removed_ = false;
        } else if (current_) {
            current_ = current_->next;
        }
        return Current();
    }
    bool Done() const { return current_ == nullptr; }
    T Current() const { return current_ ? current_->value : list_->empty_; }
    // Unlinks the current node and returns its value (the empty value when there is none).
    T RmCurrent() {
        if (!current_) return list_->empty_;
        saved_next_ = current_->next;
        saved_previous_ = current_->previous;
        yListEntry<T>* node = current_;
        current_ = nullptr;
        removed_ = true;
        return list_->unlink(node);
    }

private:
    yList<T>* list_;
    yListEntry<T>* current_ = nullptr;
    yListEntry<T>* saved_next_ = nullptr;
    yListEntry<T>* saved_previous_ = nullptr;
    bool removed_ = false;
};

// Sorts a list in place by Compare (negative, 0, positive); not stable. The values are
// gathered into an array, sorted there with an introspective quicksort (median-of-three
// pivot, heapsort past a depth of 2 log2 n, insertion sort on short ranges), which is
// O(n log n) on every input, and written back into the nodes in order. Every scan is bounded
// by its range, so a Compare that is not a consistent order gives a wrong order, never a
// read outside the array.
template <class T>
class yListQuickSort {
public:
    explicit yListQuickSort(yList<T>& list) : list_(&list) {}
    virtual ~yListQuickSort() = default;

    virtual long Compare(const T& a, const T& b) {
        if constexpr (std::totally_ordered<T>) return a < b ? -1 : b < a ? 1 : 0;
        else return 0;
    }

    void Sort() {
        count_ = list_->Count();
        if (count_ < 2) return;
        std::vector<T> values;
        values.reserve(static_cast<size_t>(count_));
        for (yListEntry<T>* node = list_->first_; node; node = node->next) values.push_back(node->value);
        int depth = 0;
        for (long n = count_; n > 1; n >>= 1) depth += 2;
        sort_range(values.data(), 0, count_ - 1, depth);
        size_t i = 0;
        for (yListEntry<T>* node = list_->first_; node; node = node->next) node->value = std::move(values[i++]);
    }

    long Count() const { return count_; }

private:
    static constexpr long kShort = 16;

    void sort_range(T* a, long lo, long hi, int depth) {
        while (hi - lo > kShort) {
            if (depth-- <= 0) {
                heap_sort(a + lo, hi - lo + 1);
                return;
            }
            long p = partition(a, lo, hi);
            // Recurse into the smaller side, loop on the larger: the stack stays O(log n).
            if (p - lo < hi - p) {
                sort_range(a, lo, p, depth);
                lo = p + 1;
            } else {
                sort_range(a, p + 1, hi, depth);
                hi = p;
            }
        }
        insertion_sort(a, lo, hi);
    }

    // Hoare partition around the median of the first, middle and last values; returns j with
    // a[lo..j] <= pivot <= a[j+1..hi], lo <= j < hi.
    long partition(T* a, long lo, long hi) {
        long mid = lo + (hi - lo) / 2;
        if (Compare(a[mid], a[lo]) < 0) std::swap(a[mid], a[lo]);
        if (Compare(a[hi], a[lo]) < 0) std::swap(a[hi], a[lo]);
        if (Compare(a[hi], a[mid]) < 0) std::swap(a[hi], a[mid]);
        T pivot = a[mid];
        long i = lo - 1, j = hi + 1;
        for (;;) {
            do ++i; while (i < hi && Compare(a[i], pivot) < 0);
            do --j; while (j > lo && Compare(pivot, a[j]) < 0);
            if (i >= j) break;
            std::swap(a[i], a[j]);
        }
        return j < hi ? j : hi - 1;
    }

    void insertion_sort(T* a, long lo, long hi) {
        for (long i = lo + 1; i <= hi; ++i) {
            T v = std::move(a[i]);
            long j = i;
            for (; j > lo && Compare(v, a[j - 1]) < 0; --j) a[j] = std::move(a[j - 1]);
            a[j] = std::move(v);
        }
    }

    void sift_down(T* a, long root, long n) {
        for (;;) {
            long child = 2 * root + 1;
            if (child >= n) return;
            if (child + 1 < n && Compare(a[child], a[child + 1]) < 0) ++child;
            if (Compare(a[root], a[child]) >= 0) return;
            std::swap(a[root], a[child]);
            root = child;
        }
    }

    void heap_sort(T* a, long n) {
        for (long i = n / 2 - 1; i >= 0; --i) sift_down(a, i, n);
        for (long end = n - 1; end > 0; --end) {
            std::swap(a[0], a[end]);
            sift_down(a, 0, end);
        }
    }

    yList<T>* list_;
    long count_ = 0;
};

/*
 * Hands out ids in two ways: Generate counts up for the whole process and does not reuse a number,
 * while yPackedUniqueID lends the lowest free slot of a byte table and takes it back. Its lock_ is
 * held through each borrow and return, as both change in_use_ and used_.
 */
#include "yIDGenerator.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "yCritical.h"
#include "yTrace.h"

namespace {
std::atomic<uint32_t> g_last_id{0};
}

unsigned long yIDGenerator::Generate(char) {
    const uint32_t id = g_last_id.fetch_add(1) + 1;
    // Ends the process before the counter can wrap round and repeat ids.
    if (id >= 0xFFFFFFFEu) {
        if (yTrace* t = yTrace::Default())
            t->TraceNote("yIDGenerator: Please contact ostrel tech support error: id overflow\n");
        std::exit(1);
    }
    return id;
}

yPackedUniqueID::yPackedUniqueID(long initial_size) {
    if (initial_size < 1) initial_size = 1;
    if (initial_size > 0x1000000) initial_size = 0x1000000;
    grow_by_ = static_cast<int32_t>(initial_size);
    in_use_ = static_cast<uint8_t*>(std::calloc(grow_by_, 1));
    size_ = in_use_ ? grow_by_ : 0;
    lock_ = yCritical::Factory(1);
}

yPackedUniqueID::~yPackedUniqueID() {
    std::free(in_use_);
    delete lock_;
}

long yPackedUniqueID::BorrowID() {
    yAutoCritical hold(lock_);
    if (used_ >= size_) {
        if (size_ > INT32_MAX - grow_by_) return -1;
        const int32_t bigger = size_ + grow_by_;
        auto* grown = static_cast<uint8_t*>(std::realloc(in_use_, bigger));
        if (!grown) {
            if (yTrace* t = yTrace::Default())
                t->TraceNote("yPackedUniqueID::BorrowID -- out of memory %ld\n", static_cast<long>(bigger));
            return -1;
        }
        std::memset(grown + size_, 0, bigger - size_);
        in_use_ = grown;
        size_ = bigger;
    }
    // With 0, 1 and 2 lent and 1 returned, 1 is the next id.
    auto* free_slot = static_cast<uint8_t*>(std::memchr(in_use_, 0, size_));
    if (!free_slot) return -1;  // counts out of step; not reached
    *free_slot = 1;
    ++used_;
    return free_slot - in_use_;
}

void yPackedUniqueID::ReturnID(long id) {
    yAutoCritical hold(lock_);
    // Ids that are out of range or not on loan are ignored, so a double return cannot lower used_
    // twice.
    if (id < 0 || id >= size_ || !in_use_[id]) return;
    in_use_[id] = 0;
    --used_;
}

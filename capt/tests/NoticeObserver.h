// Keeps the 'what' of each notice, readable while notices arrive.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "yObserver.h"

class NoticeObserver : public yObserver {
public:
    void HandleMessage(uint32_t what, yRecord*, yRecord*, yRecord*) override {
        std::lock_guard<std::mutex> guard(lock_);
        whats_.push_back(what);
    }
    std::vector<uint32_t> Whats() {
        std::lock_guard<std::mutex> guard(lock_);
        return whats_;
    }

private:
    std::mutex lock_;
    std::vector<uint32_t> whats_;
};

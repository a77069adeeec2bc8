// Test observers that keep what they receive.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "yObserver.h"
#include "yRecord.h"

struct ReceivedMessage {
    uint32_t what = 0;
    long record_id = 0;
    int32_t table_id = 0;
    int32_t seq = 0;
    std::unique_ptr<yRecord> new_values;   // copies, null when the message had none
    std::unique_ptr<yRecord> old_values;
};

// Keeps a copy of every message it receives; tests wait for a count.
class ProbeObserver : public yObserver {
public:
    std::function<void(uint32_t, yRecord*)> on_message;   // runs before the message is kept

    void HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override
    {
        if (on_message)
            on_message(what, message);
        ReceivedMessage m;
        m.what = what;
        m.record_id = message->RecordID();
        m.table_id = message->AsInt32('tbid', 0);
        m.seq = message->AsInt32('seq.', -1);
        if (new_values)
            m.new_values = std::make_unique<yRecord>(*new_values);
        if (old_values)
            m.old_values = std::make_unique<yRecord>(*old_values);
        std::lock_guard<std::mutex> guard(mutex_);
        received_.push_back(std::move(m));
        arrived_.notify_all();
    }

    bool WaitFor(size_t count, int seconds = 20)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(seconds), [&] { return received_.size() >= count; });
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_.size();
    }

    // Only while no delivery runs.
    std::vector<ReceivedMessage>& Received() { return received_; }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ReceivedMessage> received_;
};

// A message record carrying 'what' and a sequence number.
inline yRecord* MakeMessage(uint32_t what, int32_t seq)
{
    yRecord* message = new yRecord;
    message->SetInt32('what', (int32_t)what, 0);
    message->SetInt32('seq.', seq, 0);
    return message;
}

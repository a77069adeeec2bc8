// Watches a document's theater for timestamp changes of shots: each change recounts the shot's
// tracks into its asset and queues a new icon of it on the worker thread.
//
// Threads and locks: an observer on the application's main-thread handler (no thread of its own);
// its lock serialises the handler against itself. The handler takes the asset table's read lock
// and the theater's read lock one after the other, never both at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "yObserver.h"

class kaAssetManager;
class kaIconMaker;
class kaTheaterPlayer;

class kaTheaterWatcher : public yObserver {
public:
    // Registers with handler, then observes 'time' of every event of the player's theater (under
    // its write lock). The icon maker may be null (no icon jobs).
    kaTheaterWatcher(kaAssetManager& assets, kaTheaterPlayer& player, kaIconMaker* icons, yObserverHandler* handler);
    // Stops observing and leaves the handler (waits for a delivery in flight).
    ~kaTheaterWatcher() override;
    kaTheaterWatcher(const kaTheaterWatcher&) = delete;
    kaTheaterWatcher& operator=(const kaTheaterWatcher&) = delete;

    void HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;

    // Shots recounted and icon jobs asked for so far.
    long Recounts() const { return recounts_.load(); }
    long IconJobs() const { return icon_jobs_.load(); }

private:
    kaAssetManager& assets_;
    kaTheaterPlayer& player_;
    kaIconMaker* icons_;
    std::mutex lock_;
    std::atomic<long> recounts_{0};
    std::atomic<long> icon_jobs_{0};
};

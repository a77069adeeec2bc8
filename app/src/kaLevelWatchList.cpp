/*
 * Feeds audio levels to pairs of meters. An entry ties a left and a right meter to either a level
 * source or a provider queried by source id, and it holds a reference to each object from the
 * moment it is added until it is removed. Poll reads the levels and sets the meters, while one
 * lock guards the entry list against adds and removals from other threads.
 */
#include "kaLevelWatchList.h"

#include "neAudioDevice.h"
#include "neAudioMixer.h"
#include "uwAudioMeter_XI.h"
#include "yCritical.h"

namespace {

template <class T>
T* hold(T* object) {
    if (object)
        object->AddRef();
    return object;
}

template <class T>
void drop(T*& object) {
    if (object)
        object->Release();
    object = nullptr;
}

// The meter gets the inverted scale: if DBToLinear100 gives 75, the value set is 1.0 - 0.75 =
// 0.25.
void show(uwAudioMeter_XI* meter, double db) {
    if (meter)
        meter->SetValue(1.0 - neAudioMixer::DBToLinear100(db) * 0.01);
}

}  // namespace

kaLevelWatchList::kaLevelWatchList() : lock_(yCritical::Factory(0)) {}

kaLevelWatchList::~kaLevelWatchList() {
    // RemoveAll takes the lock, so it has to run before the lock is deleted.
    RemoveAll();
    delete lock_;
}

void kaLevelWatchList::add(const Entry& e) {
    // References are taken before the entry becomes visible in the list, so Poll cannot meet an
    // object the list does not yet hold.
    Entry held{e.source_id, hold(e.source), hold(e.provider), hold(e.left), hold(e.right)};
    yAutoCritical lock(lock_);
    entries_.push_back(held);
}

void kaLevelWatchList::release(Entry& e) {
    drop(e.source);
    drop(e.provider);
    drop(e.left);
    drop(e.right);
}

void kaLevelWatchList::AddLevelSource(neXIAudioLevels* source, uwAudioMeter_XI* left, uwAudioMeter_XI* right) {
    add(Entry{0, source, nullptr, left, right});
}

void kaLevelWatchList::AddProviderSource(neXIVolume* provider, int32_t source_id, uwAudioMeter_XI* left,
                                         uwAudioMeter_XI* right) {
    add(Entry{source_id, nullptr, provider, left, right});
}

// Removes just the first entry with this id, and returns -1 if there is none. Entries from
// AddLevelSource all carry id 0.
long kaLevelWatchList::RemoveSource(int32_t source_id) {
    Entry gone{};
    {
        yAutoCritical lock(lock_);
        auto it = entries_.begin();
        while (it != entries_.end() && it->source_id != source_id)
            ++it;
        if (it == entries_.end())
            return -1;
        gone = *it;
        entries_.erase(it);
    }
    release(gone);  // outside the lock: a release may run the object's destructor
    return 0;
}

void kaLevelWatchList::RemoveAll() {
    std::vector<Entry> gone;
    {
        yAutoCritical lock(lock_);
        // Swapping empties the list in one step under the lock; the references are then dropped
        // after it is released, as in RemoveSource.
        gone.swap(entries_);
    }
    for (Entry& e : gone)
        release(e);
}

void kaLevelWatchList::Poll() {
    yAutoCritical lock(lock_);
    for (const Entry& e : entries_) {
        // Both channels start at the floor, so an entry with nothing to read shows silence rather
        // than its previous level.
        float left = float(kneLevelFloorDB), right = float(kneLevelFloorDB);
        if (e.provider && e.source_id != 0) {
            if (e.provider->SourceLevels(e.source_id, &left, &right) != 0)
                left = right = float(kneLevelFloorDB);
        } else if (e.source) {
            e.source->Levels(&left, &right, 2);
        }
        show(e.left, left);
        show(e.right, right);
    }
}

long kaLevelWatchList::Count() const {
    yAutoCritical lock(lock_);
    return long(entries_.size());
}

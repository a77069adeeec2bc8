/*
 * Keeps one live renderer per track and lends it out by borrow count. entries_ holds the
 * renderers, live_ maps a track to its position there, and both change together under lock_.
 * Removing a borrowed renderer only marks its entry and takes it out of live_; the last
 * ReturnRenderer then releases it, and removed_borrowed_ counts such entries. Renderers are
 * released and visited after the lock is dropped, so their code never runs while this list holds
 * it. Each borrow needs one return.
 */
#include "neRendererList.h"

#include "neRenderer.h"
#include "yRecord.h"
#include "yTime.h"

neRendererList::neRendererList() { entries_.reserve(64); }

neRendererList::~neRendererList() { RemoveAndDeleteAll(); }

// The caller must hold lock_, and the pointer is good only until entries_ next changes. Removed
// entries are never found, as live_ does not list them.
neRendererList::Entry* neRendererList::find(int32_t track_id) {
    const auto it = live_.find(track_id);
    return it == live_.end() ? nullptr : &entries_[it->second];
}

void neRendererList::erase_at(size_t index) {
    entries_.erase(entries_.begin() + static_cast<long>(index));
    reindex();
}

// Erasing shifts later positions, so the map is rebuilt: with tracks 3, 5, 8 at 0, 1, 2, erasing
// position 0 leaves 5 at 0 and 8 at 1.
void neRendererList::reindex() {
    live_.clear();
    for (size_t i = 0; i < entries_.size(); ++i)
        if (!entries_[i].removed) live_[entries_[i].track] = i;
}

// On success the list takes over the caller's reference without adding one; on -22 the caller
// keeps it.
long neRendererList::InstallRenderer(neRenderer* renderer, int32_t track_id, int32_t asset_id) {
    if (!renderer || track_id == 0) return -22;
    // Must come before the lock below, because RemoveRenderer locks the same non-recursive mutex.
    RemoveRenderer(track_id);
    std::lock_guard<std::mutex> g(lock_);
    Entry e;
    e.track = track_id;
    e.asset = asset_id;
    e.renderer = renderer;
    e.last_use = yTime::MicroNow();
    entries_.push_back(e);
    live_[track_id] = entries_.size() - 1;
    return 0;
}

long neRendererList::RemoveRenderer(int32_t track_id) {
    neRenderer* dead = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        const auto it = live_.find(track_id);
        if (it == live_.end()) {
            // A second removal while the old renderer is still borrowed also succeeds; -1 means
            // the track has no entry at all.
            if (removed_borrowed_ > 0)
                for (auto& e : entries_)
                    if (e.track == track_id && e.removed) return 0;
            return -1;
        }
        const size_t index = it->second;
        Entry& e = entries_[index];
        if (e.borrows > 0) {
            e.removed = true;   // released by the last ReturnRenderer
            live_.erase(it);
            ++removed_borrowed_;
            return 0;
        }
        dead = e.renderer;
        // dead is copied first because this erase invalidates e.
        erase_at(index);
    }
    dead->Release();
    return 0;
}

void neRendererList::RemoveAndDeleteAll() {
    std::vector<neRenderer*> dead;
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Entry> keep;
        for (auto& e : entries_) {
            if (e.borrows > 0) {
                e.removed = true;
                keep.push_back(e);
            } else {
                dead.push_back(e.renderer);
            }
        }
        entries_.swap(keep);
        live_.clear();
        // Everything kept is borrowed and marked removed, including entries removed earlier, so
        // the count equals the size.
        removed_borrowed_ = long(entries_.size());
    }
    for (auto* r : dead) r->Release();
}

bool neRendererList::BorrowRenderer(int32_t track_id, neRenderer** out) {
    if (!out) return false;
    *out = nullptr;
    std::lock_guard<std::mutex> g(lock_);
    Entry* e = find(track_id);
    if (!e) return false;
    ++e->borrows;
    e->last_use = yTime::MicroNow();
    *out = e->renderer;
    return true;
}

// Example: track 7 is borrowed, replaced and borrowed again. The first return goes to the old
// entry, whose count reaches 0, and releases that renderer; the second finds no removed entry and
// lowers the live one. An unknown track is ignored.
void neRendererList::ReturnRenderer(int32_t track_id) {
    neRenderer* dead = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        // A removed entry still borrowed is the older borrow: it is returned first.
        long index = -1;
        if (removed_borrowed_ > 0)
            for (size_t i = 0; i < entries_.size() && index < 0; ++i)
                if (entries_[i].track == track_id && entries_[i].removed && entries_[i].borrows > 0) index = long(i);
        if (index < 0) {
            const auto it = live_.find(track_id);
            if (it == live_.end()) return;
            index = long(it->second);
        }
        Entry& e = entries_[size_t(index)];
        if (e.borrows > 0) --e.borrows;
        e.last_use = yTime::MicroNow();
        if (e.removed && e.borrows == 0) {
            dead = e.renderer;
            --removed_borrowed_;
            erase_at(size_t(index));
        }
    }
    if (dead) dead->Release();
}

// Lends the first live entry with this asset, in installation order. Returning works by track, so
// track_out tells the caller which id to pass to ReturnRenderer.
bool neRendererList::BorrowForAsset(int32_t asset_id, neRenderer** out, int32_t* track_out) {
    if (!out) return false;
    *out = nullptr;
    std::lock_guard<std::mutex> g(lock_);
    for (auto& e : entries_) {
        if (e.removed || e.asset != asset_id) continue;
        ++e.borrows;
        e.last_use = yTime::MicroNow();
        *out = e.renderer;
        if (track_out) *track_out = e.track;
        return true;
    }
    return false;
}

// Postpones recycling without a borrow.
bool neRendererList::Stamp(int32_t track_id) {
    std::lock_guard<std::mutex> g(lock_);
    Entry* e = find(track_id);
    if (!e) return false;
    e->last_use = yTime::MicroNow();
    return true;
}

long neRendererList::Recycle(int64_t idle_microseconds) {
    std::vector<neRenderer*> dead;
    {
        std::lock_guard<std::mutex> g(lock_);
        const int64_t now = yTime::MicroNow();
        std::vector<Entry> keep;
        keep.reserve(entries_.size());
        for (Entry& e : entries_) {
            // The limit is strict: with 1000000 allowed, an entry idle for exactly that long stays
            // and one at 1000001 goes. Borrowed and removed entries stay whatever their age.
            if (!e.removed && e.borrows == 0 && now - e.last_use > idle_microseconds) dead.push_back(e.renderer);
            else keep.push_back(e);
        }
        // If nothing expired, keep is dropped and the positions in live_ are still right.
        if (!dead.empty()) {
            entries_.swap(keep);
            reindex();
        }
    }
    for (auto* r : dead) r->Release();
    return static_cast<long>(dead.size());
}

template <class Visit>
void neRendererList::for_each(Visit visit) {
    std::vector<neRenderer*> all;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& e : entries_)
            if (!e.removed) {
                // The extra reference keeps the renderer alive if another thread removes it before
                // its visit.
                e.renderer->AddRef();
                all.push_back(e.renderer);
            }
    }
    for (auto* r : all) {
        visit(r);
        r->Release();
    }
}

long neRendererList::AttachAllToGroup(neBufferGroup* group, yRecord* error_record) {
    long failures = 0;
    for_each([&](neRenderer* r) {
        long err = r->AttachedToBufferGroup(group);
        // A failure does not stop the round; the remaining renderers are still attached, and
        // failures are counted even without an error_record.
        if (err == 0) return;
        ++failures;
        if (!error_record) return;
        auto* child = new yRecord("error");
        child->SetInt32('err ', static_cast<int32_t>(err));
        uint32_t t = r->TypeCode();
        // Unpacks the code from the highest byte down: 0x61626364 becomes "abcd".
        char name[5] = {char(t >> 24), char(t >> 16), char(t >> 8), char(t), 0};
        child->SetCString('name', name);
        if (error_record->AddChild(child) < 0) delete child;
    });
    return failures;
}

void neRendererList::NotifyOutputDeviceIsGoingAway(neOutputDevice* device) {
    for_each([&](neRenderer* r) { r->OutputDeviceGoingAway(device); });
}

long neRendererList::Count() {
    std::lock_guard<std::mutex> g(lock_);
    // Uses live_, so removed renderers still on loan are not counted.
    return long(live_.size());
}

void neRendererList::TrackIDs(std::vector<int32_t>& out) {
    std::lock_guard<std::mutex> g(lock_);
    out.clear();
    for (auto& e : entries_)
        if (!e.removed) out.push_back(e.track);
}

int32_t neRendererList::AssetOf(int32_t track_id) {
    std::lock_guard<std::mutex> g(lock_);
    Entry* e = find(track_id);
    return e ? e->asset : 0;
}

long neRendererList::BorrowCount(int32_t track_id) {
    std::lock_guard<std::mutex> g(lock_);
    Entry* e = find(track_id);
    // -1 means no live entry, as opposed to 0 for one that nobody has borrowed.
    return e ? e->borrows : -1;
}

/*
 * Keeps one slot per layer in a preview container, each slot with a placeholder that LinkLayer
 * points at a cued shot. The session made here calls back into SyncForFrame while preparing, which
 * reads the links and readies the renderers of the linked shots when something has changed. Slots
 * are created in z-order but looked up by layer number through slots_. The session uses both this
 * player and second_, so it must be deleted before the player.
 */
#include "kaLayerPlayer.h"

#include "kaEventAccessor.h"
#include "kaPlayerRendererList.h"
#include "kaSwitcher.h"
#include "neKeys.h"
#include "neTheater.h"
#include "yCriticalRW.h"

kaLayerPlayer::kaLayerPlayer(kaAssetManager& assets, neTheater& theater, neSceneList* scenes, float frame_aspect)
    : kaTheaterPlayer(assets, theater, scenes, frame_aspect), second_(new kaPlayerRendererList(assets, true)) {
    yAutoCriticalWrite lock(&theater.Lock());
    preview_container_ = theater.CreateAuxContainer();
    // The slots are made in z-order (kaLayerSlot); slots_ is by layer number.
    for (int32_t z = 0; z < int32_t(kkaLayerCount) && preview_container_; ++z) {
        int32_t slot = 0, ph = 0;
        // A slot that cannot be made leaves 0 in slots_, which placeholder() later reports as a
        // missing layer.
        if (theater.AddEvent(kneTypeContainer, preview_container_, &slot) != 0 || !slot) continue;
        kaEventAccessor a;
        a.Set(slot, &theater, neEventAccessor::kLockHeld);
        a.SetZOrder(z, 1);
        theater.AddEvent(kneTypePlaceholder, slot, &ph);
        // Turns the z-order into a layer number. The slot at z-order 3 belongs to layer 1, for
        // example, and is kept in slots_[0].
        slots_[kaLayerNumber(*kaLayerForSlot(z)) - 1] = slot;
    }
}

kaLayerPlayer::~kaLayerPlayer() {
    {
        yAutoCriticalWrite lock(&Theater().Lock());
        if (preview_container_ && Theater().GetEvent(preview_container_)) Theater().DeleteEvent(preview_container_);
    }
    second_->RemoveAndDeleteAll();
    delete second_;
}

neRenderSession* kaLayerPlayer::CreateRenderSession(neBufferGroup& group, neOutputDevice& device, neSceneList* scenes,
                                                    int32_t) {
    auto* s = new (std::nothrow)
        kaLayerRenderSession(*this, &group, &device, &Theater(), second_, scenes, kneSessionPreview);
    // Set here so that callers can prepare with event id 0 and still get the preview container
    // drawn.
    if (s) s->SetPlayingEvent(preview_container_);
    return s;
}

neRendererList* kaLayerPlayer::RendererList() { return second_; }

int32_t kaLayerPlayer::PlayingEvent() {
    // Once the event exists, its id is returned without taking the lock.
    if (const int32_t id = playing_.load()) return id;
    // Mended: added under the write lock, so racing callers make one event.
    yAutoCriticalWrite lock(&Theater().Lock());
    // Checked again under the lock, because another thread may have added the event while this one
    // waited. If adding fails, playing_ stays 0 and the next call tries again.
    if (!playing_.load()) {
        int32_t id = 0;
        if (Theater().AddEvent(kneTypeContainer, preview_container_, &id) == 0) playing_.store(id);
    }
    return playing_.load();
}

// Returns 0 for a layer outside 1 to 5 or without a slot. It takes no lock; its callers already
// hold the read or the write lock.
int32_t kaLayerPlayer::placeholder(int32_t layer) {
    if (layer < 1 || layer > 5 || !slots_[layer - 1]) return 0;
    return Theater().GetEventChild(slots_[layer - 1], 0);
}

long kaLayerPlayer::LinkLayer(neEventAccessor& shot, int32_t layer) {
    RecycleIdle(*second_, preview_container_, 0, true);
    yAutoCriticalWrite lock(&Theater().Lock());
    const int32_t ph = placeholder(layer);
    kaEventAccessor a;
    if (!ph || a.Set(ph, &Theater(), neEventAccessor::kLockHeld) != 0) return -1;
    return a.SetLinkedToEventID(shot.EventID());
}

long kaLayerPlayer::LinkedEvent(neEventAccessor& out, int32_t layer) {
    yAutoCriticalRead lock(&Theater().Lock());
    const int32_t ph = placeholder(layer);
    const yRecord* r = ph ? Theater().GetEvent(ph) : nullptr;
    const int32_t link = r ? r->AsInt32(kneLinkedTo, 0) : 0;
    if (!link) return -1;
    // The caller uses out after the read lock here has ended, so the accessor is set to kLockEach
    // and not to kLockHeld.
    return out.Set(link, &Theater(), neEventAccessor::kLockEach);
}

long kaLayerPlayer::LayerEvent(neEventAccessor& out, int32_t layer) {
    yAutoCriticalRead lock(&Theater().Lock());
    const int32_t ph = placeholder(layer);
    if (!ph) return -1;
    return out.Set(ph, &Theater(), neEventAccessor::kLockEach);
}

long kaLayerPlayer::FindLinkedLayer(int32_t event_id, int32_t* layer) {
    yAutoCriticalRead lock(&Theater().Lock());
    for (int32_t n = 1; n <= 5; ++n) {
        const int32_t ph = placeholder(n);
        const yRecord* r = ph ? Theater().GetEvent(ph) : nullptr;
        // An unlinked placeholder reads as 0, so without the test of event_id a search for 0 would
        // match the first empty layer.
        if (r && event_id && r->AsInt32(kneLinkedTo, 0) == event_id) {
            if (layer) *layer = n;
            return 0;
        }
    }
    return -1;
}

bool kaLayerPlayer::read_links(int32_t links[5], uint64_t* changes) {
    yAutoCriticalRead lock(&Theater().Lock());
    if (!lock.Locked()) return false;
    // Read under the same lock as the links, so that the count and the links describe the same
    // moment.
    if (changes) *changes = Theater().ChangeCount();
    for (int32_t n = 1; n <= 5; ++n) {
        const int32_t ph = placeholder(n);
        const yRecord* r = ph ? Theater().GetEvent(ph) : nullptr;
        links[n - 1] = r ? r->AsInt32(kneLinkedTo, 0) : 0;
    }
    return true;
}

// Runs after read_links has released its lock. Empty links, and events that can no longer be
// opened, are passed over.
void kaLayerPlayer::sync_links(const int32_t links[5]) {
    for (int n = 0; n < 5; ++n) {
        kaEventAccessor shot;
        if (links[n] && shot.Set(links[n], &Theater()) == 0) SyncShotRenderers(shot, true);
    }
}

void kaLayerPlayer::SyncLinkedRenderers() {
    int32_t links[5] = {0, 0, 0, 0, 0};
    if (read_links(links, nullptr)) sync_links(links);
}

void kaLayerPlayer::SyncForFrame() {
    // The sync raises to the write lock: a thread inside a read lock would wait on itself.
    if (Theater().Lock().ThreadReadDepth() > 0) return;
    int32_t links[5] = {0, 0, 0, 0, 0};
    uint64_t changes = 0;
    if (!read_links(links, &changes)) return;
    // The stored count and links start at values that stand for no sync yet (all bits set, and
    // -1), so the first frame does sync.
    bool same = changes == synced_changes_;
    for (int n = 0; n < 5 && same; ++n) same = links[n] == synced_links_[n];
    if (same) return;
    for (int n = 0; n < 5; ++n) synced_links_[n] = links[n];
    // Stores the count read together with the links, not a newer one, so a theater change made
    // during the sync leads to another sync later.
    synced_changes_ = changes;
    sync_links(links);
}

kaLayerRenderSession::kaLayerRenderSession(kaLayerPlayer& player, neBufferGroup* group, neOutputDevice* device,
                                           neTheater* theater, neRendererList* list, neSceneList* scenes,
                                           int32_t flags)
    : neRenderSession(group, device, theater, list, scenes, flags), player_(player) {}

long kaLayerRenderSession::PrepareRender(int32_t render_flags, int32_t event_id) {
    // Calls numbered 0, 2, 4 sync and 1, 3, 5 do not. A cue made just after call 0 is therefore
    // missed by call 1 and picked up by call 2.
    if (prepares_ % 2 == 0) player_.SyncForFrame();
    ++prepares_;
    return neRenderSession::PrepareRender(render_flags, event_id);
}

/*
 * Builds scratch events in an auxiliary theater container and links their placeholders to the
 * events being edited, so that a render session can draw an edit apart from the live output.
 * NewScratchEvent has to come first, since LinkEditedEvent accepts just the children of the
 * scratch container. Sessions made here draw through second_, which this player owns, so they must
 * be gone before the player is.
 */
#include "kaEditorPlayer.h"

#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaPlayerRendererList.h"
#include "kaSwitcher.h"
#include "neRenderSession.h"
#include "neTheater.h"
#include "yCriticalRW.h"

kaEditorPlayer::kaEditorPlayer(kaAssetManager& assets, neTheater& theater, neSceneList* scenes, float frame_aspect)
    : kaTheaterPlayer(assets, theater, scenes, frame_aspect), second_(new kaPlayerRendererList(assets, true)) {}

kaEditorPlayer::~kaEditorPlayer() {
    {
        // The lock covers the two deletions and is let go before the renderers are removed.
        yAutoCriticalWrite lock(&Theater().Lock());
        for (int32_t c : {scratch_container_, background_container_})
            if (c && Theater().GetEvent(c)) Theater().DeleteEvent(c);
    }
    second_->RemoveAndDeleteAll();
    delete second_;
}

neRenderSession* kaEditorPlayer::CreateRenderSession(neBufferGroup& group, neOutputDevice& device, neSceneList* scenes,
                                                     int32_t) {
    return new (std::nothrow) neRenderSession(&group, &device, &Theater(), second_, scenes, kneSessionEditor);
}

neRendererList* kaEditorPlayer::RendererList() { return second_; }

int32_t kaEditorPlayer::NewScratchEvent() {
    neTheater& t = Theater();
    yAutoCriticalWrite lock(&t.Lock());
    if (!lock.Locked()) return 0;
    // The container is made on first use, and again if its event has since been deleted from the
    // theater.
    if (!scratch_container_ || !t.GetEvent(scratch_container_)) scratch_container_ = t.CreateAuxContainer();
    int32_t event = 0;
    if (!scratch_container_ || t.AddEvent(kneTypeContainer, scratch_container_, &event) != 0) return 0;
    // Made in z-order: a layer's slot is child kaLayerSlot of the event.
    for (int32_t z = 0; z < int32_t(kkaLayerCount); ++z) {
        int32_t slot = 0, ph = 0;
        if (t.AddEvent(kneTypeContainer, event, &slot) != 0) return 0;
        kaEventAccessor a;
        a.Set(slot, &t, neEventAccessor::kLockHeld);
        a.SetZOrder(z, 1);
        t.AddEvent(kneTypePlaceholder, slot, &ph);
    }
    return event;
}

long kaEditorPlayer::LinkEditedEvent(int32_t scratch_event_id, const neEventAccessor& edited, int32_t layer) {
    RecycleIdle(*second_, scratch_container_, background_container_, true);
    neTheater& t = Theater();
    yAutoCriticalWrite lock(&t.Lock());
    // A layer number that names no layer, such as 0 or 6, leaves typed empty and ends in -1.
    const std::optional<kaLayer> typed = kaLayerForNumber(layer);
    if (!lock.Locked() || !typed || !scratch_container_) return -1;
    const yRecord* e = t.GetEvent(scratch_event_id);
    // Only events of the scratch container are scratch events.
    if (!e || !e->Parent() || e->Parent()->RecordID() != scratch_container_) return -1;
    // Finding the slot by child index works because NewScratchEvent adds the slots in z-order and
    // puts the placeholder in as child 0.
    const int32_t slot = t.GetEventChild(scratch_event_id, kaLayerSlot(*typed));
    const int32_t ph = slot ? t.GetEventChild(slot, 0) : 0;
    kaEventAccessor a;
    if (!ph || a.Set(ph, &t, neEventAccessor::kLockHeld) != 0 || a.EventType() != kneTypePlaceholder) return -1;
    return a.SetLinkedToEventID(edited.EventID());
}

long kaEditorPlayer::EnsureBackgroundLayer() {
    neTheater& t = Theater();
    if (!background_container_ || !t.GetEvent(background_container_)) background_container_ = t.CreateAuxContainer();
    kaEventAccessor container, layer;
    if (!background_container_ || container.Set(background_container_, &t) != 0) return -1;
    // An existing layer is found again rather than added twice, so repeated calls leave one layer.
    return kaEventUtils::FindOrAddLayer(container, layer, 1, true);
}

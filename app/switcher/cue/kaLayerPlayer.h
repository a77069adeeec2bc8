// The preview player: a second player on the live player's theater that holds, per layer, a
// placeholder linked to the shot cued on that layer, and draws them through its own session.
//
// Slots (type-2 children of the preview container, each with one type-5 placeholder), by z-order:
// 'audi' 0, 'undr' 1, 'norm' 2, 'over' 3, 'text' 4.
//
// Threads and locks: cues (LinkLayer) on window threads, the session on the preview ticker's
// thread; both serialise on the theater's write lock. The session reads the links under the read
// lock, lets it go, then syncs renderers (write lock). A thread that already holds the read lock
// skips that frame's sync rather than wait for a raise. The sync runs only when a link or the
// theater changed since the last one, so a steady preview allocates nothing.
#pragma once
#include <atomic>
#include <cstdint>

#include "kaTheaterPlayer.h"
#include "neRenderSession.h"

class kaPlayerRendererList;

class kaLayerPlayer : public kaTheaterPlayer {
public:
    kaLayerPlayer(kaAssetManager& assets, neTheater& theater, neSceneList* scenes, float frame_aspect);
    // Deletes the preview container and the second list's renderers, then the player part.
    ~kaLayerPlayer() override;

    using kaTheaterPlayer::CreateRenderSession;

    // A kaLayerRenderSession over the second list (flags 0x20; the argument is not used), drawing
    // the preview container.
    neRenderSession* CreateRenderSession(neBufferGroup& group, neOutputDevice& device, neSceneList* scenes,
                                         int32_t flags) override;
    neRendererList* RendererList() override;
    // A type-2 event of the preview container, added (under the write lock) on the first call.
    int32_t PlayingEvent() override;

    int32_t PreviewContainer() const { return preview_container_; }
    // Links the layer's placeholder to the shot. 0; -1 without a slot.
    long LinkLayer(neEventAccessor& shot, int32_t layer);
    // Points out at the shot linked on the layer. 0; -1 when none.
    long LinkedEvent(neEventAccessor& out, int32_t layer);
    // Points out at the layer's placeholder. 0 or -1.
    long LayerEvent(neEventAccessor& out, int32_t layer);
    // The first layer linked to the event. 0, -1 when none.
    long FindLinkedLayer(int32_t event_id, int32_t* layer);
    // Prepares the renderers of every linked shot (with title records).
    void SyncLinkedRenderers();
    // The session's sync: skipped when the thread holds the read lock or nothing changed.
    void SyncForFrame();

private:
    int32_t placeholder(int32_t layer);
    // The five links under the read lock (and the theater's change count). False when refused.
    bool read_links(int32_t links[5], uint64_t* changes);
    void sync_links(const int32_t links[5]);

    int32_t preview_container_ = 0;
    std::atomic<int32_t> playing_{0};
    int32_t slots_[5] = {0, 0, 0, 0, 0};   // by layer number - 1
    kaPlayerRendererList* second_;
    // Links and theater change count at the last frame sync (session thread only).
    int32_t synced_links_[5] = {-1, -1, -1, -1, -1};
    uint64_t synced_changes_ = ~uint64_t(0);
};

class kaLayerRenderSession : public neRenderSession {
public:
    kaLayerRenderSession(kaLayerPlayer& player, neBufferGroup* group, neOutputDevice* device, neTheater* theater,
                         neRendererList* list, neSceneList* scenes, int32_t flags);
    // Every other call (the first, third, ...) syncs the linked renderers first.
    long PrepareRender(int32_t render_flags, int32_t event_id) override;

private:
    kaLayerPlayer& player_;
    int32_t prepares_ = 0;
};

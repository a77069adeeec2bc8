// The shot editor's player: scratch events laid out like the preview slots, whose placeholders
// link to the events a window edits, drawn through a session over its own on-demand list.
//
// Scratch event: a type-2 event of the scratch container with five type-2 slots (z-order 0..4,
// 'audi' 'undr' 'norm' 'over' 'text'), each holding one type-5 placeholder.
//
// Threads and locks: windows call in on their threads; every change of a scratch event is made
// under the theater's write lock. EnsureBackgroundLayer takes no lock of its own (the caller
// holds the write lock).
#pragma once
#include <cstdint>

#include "kaTheaterPlayer.h"

class kaPlayerRendererList;

class kaEditorPlayer : public kaTheaterPlayer {
public:
    kaEditorPlayer(kaAssetManager& assets, neTheater& theater, neSceneList* scenes, float frame_aspect);
    // Deletes the scratch and background containers and the second list's renderers.
    ~kaEditorPlayer() override;

    using kaTheaterPlayer::CreateRenderSession;

    // A session over the second list with flags 0x40 (the argument is not used), no playing event.
    neRenderSession* CreateRenderSession(neBufferGroup& group, neOutputDevice& device, neSceneList* scenes,
                                         int32_t flags) override;
    neRendererList* RendererList() override;

    // A new scratch event; its id (0 on failure).
    int32_t NewScratchEvent();
    // Links the layer's placeholder of the scratch event to the edited event. 0; -1 when the
    // scratch event, the slot or the placeholder is missing.
    long LinkEditedEvent(int32_t scratch_event_id, const neEventAccessor& edited, int32_t layer);
    // The kind-1 layer of the background container (made on first use).
    long EnsureBackgroundLayer();
    int32_t ScratchContainer() const { return scratch_container_; }
    int32_t BackgroundContainer() const { return background_container_; }

private:
    int32_t scratch_container_ = 0;
    int32_t background_container_ = 0;
    kaPlayerRendererList* second_;
};

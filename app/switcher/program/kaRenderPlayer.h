// kaRenderPlayer: what a render ticker block needs of its player (the theater player and the
// players derived from it): render sessions over the player's theater and renderer list, and the
// cue of a shot into the auxiliary container for a single render.
#pragma once
#include <cstdint>

class neBufferGroup;
class neOutputDevice;
class neRenderSession;
class neRendererList;
class neSceneList;
class neTheater;

class kaRenderPlayer {
public:
    virtual ~kaRenderPlayer() = default;
    // A new render session (the caller owns it) over the group and device; null when none.
    virtual neRenderSession* CreateRenderSession(neBufferGroup* group, neOutputDevice* device, neSceneList* scenes,
                                                 int32_t flags) = 0;
    virtual neRendererList* RendererList() = 0;
    virtual neTheater& Theater() = 0;
    // Cues the source event into the auxiliary container at media_time and gives the event the
    // sessions render. 0, or an error (nothing to render).
    virtual long CueInAux(int32_t source_event, int64_t media_time, int32_t* render_event) = 0;
};

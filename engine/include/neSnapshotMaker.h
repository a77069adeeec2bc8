// Stills of a theater's events (shot icons): one pass of a private offscreen session, handed
// out as straight (not premultiplied) ARGB.
//
// Threads: one caller at a time per maker; the theater is locked by the pass itself.
#pragma once
#include <cstdint>

class neBufferGroup;
class neRendererList;
class neSceneList;
class neTheater;

class neSnapshotMaker {
public:
    neSnapshotMaker(neBufferGroup* group, neSceneList* scenes, int32_t default_scene);
    ~neSnapshotMaker();

    static constexpr int32_t kIconWidth = 96;
    static constexpr int32_t kIconHeight = 54;
    int32_t IconWidth() const { return kIconWidth; }
    int32_t IconHeight() const { return kIconHeight; }

    // Renders event_id (0: the live container) at *tick (null: time 0) into pixels, width x height
    // words of straight ARGB, rows packed. 0; -22 for a bad size or null pixels; -1 when the pass
    // failed.
    long RenderTheater(neTheater* theater, neRendererList* list, int32_t width, int32_t height, uint32_t* pixels,
                       int32_t event_id, const int64_t* tick);

private:
    neBufferGroup* group_;
    neSceneList* scenes_;
    int32_t default_scene_;
};

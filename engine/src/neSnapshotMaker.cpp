/*
 * Renders one theater frame off screen into a caller's pixel array, using a session that lives for
 * the single call. The maker holds a reference on the buffer group for its lifetime, while the
 * scene list is a plain borrowed pointer.
 */
#include "neSnapshotMaker.h"

#include "neBuffer.h"
#include "neRenderSession.h"
#include "neTheater.h"

neSnapshotMaker::neSnapshotMaker(neBufferGroup* group, neSceneList* scenes, int32_t default_scene)
    : group_(group), scenes_(scenes), default_scene_(default_scene) {
    if (group_) group_->AddRef();
}

neSnapshotMaker::~neSnapshotMaker() {
    if (group_) group_->Release();
}

long neSnapshotMaker::RenderTheater(neTheater* theater, neRendererList* list, int32_t width, int32_t height,
                                    uint32_t* pixels, int32_t event_id, const int64_t* tick) {
    if (!theater || !pixels || width < 1 || height < 1 || width > kneMaxFrameSide || height > kneMaxFrameSide)
        return -22;
    neRenderSession session(group_, nullptr, theater, list, scenes_, kneSessionEditor);
    session.SetScratchSize(width, height);
    session.SetTime(tick ? *tick : 0);
    if (session.PrepareRender(kneRenderNoPresent, event_id) != 0 || session.Render() != 0) return -1;
    const neBuffer* frame = session.ScratchFrame();
    // The frame's row length in pixels comes from its byte count and is not assumed equal to
    // width.
    const int32_t row = frame->BytesPerRow() / 4;
    // Opaque over black, so premultiplied equals straight except where alpha < 255 (never here);
    // converted all the same so the promise holds for any frame.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t c = frame->Pixels()[int64_t(y) * row + x], a = c >> 24;
            // Alpha 0 must skip the division below; 255 needs no change.
            if (a == 255 || a == 0) {
                pixels[int64_t(y) * width + x] = c;
                continue;
            }
            // Divides by alpha with rounding: v 64 at alpha 128 gives (16320 + 64) / 128 = 128.
            // The cap catches colour values larger than their alpha.
            auto un = [a](uint32_t v) { uint32_t r = (v * 255 + a / 2) / a; return r > 255 ? 255u : r; };
            pixels[int64_t(y) * width + x] = a << 24 | un((c >> 16) & 255) << 16 | un((c >> 8) & 255) << 8 | un(c & 255);
        }
    return 0;
}

/*
 * Gives each renderer a negative id and the shared defaults for format, buffers and single-frame
 * rendering. Much hangs on format_: while its type is 0, GetFormat fails, so AllocateBuffer
 * returns -22 and CanOutputFormat is false. Render wraps one buffer and a sample number into a
 * one-plug call to RenderToBuffer.
 */
#include "neRenderer.h"

#include <atomic>

#include "neBuffer.h"

namespace {
// Negative and process-wide: never equal to an asset table's record id (those are positive).
std::atomic<int32_t> g_next_id{-1};
int32_t next_id() {
    int32_t id = g_next_id.fetch_sub(1, std::memory_order_relaxed);
    // The counter already stands at INT32_MIN here; two more calls would hand out INT32_MAX, a
    // positive id.
    if (id == INT32_MIN + 1) g_next_id.store(-1);   // after two billion renderers: start over
    return id;
}
}  // namespace

neRenderer::neRenderer(uint32_t type_code) : id_(next_id()), type_code_(type_code) {}

long neRenderer::AllocateBuffer(neBufferGroup* group, neBuffer** out) {
    if (!out) return -22;
    *out = nullptr;
    foMediaRecord f;
    if (GetFormat(f) != 0) return -22;
    // With a group, its NewBuffer decides the result; without one, the caller gets a fresh buffer
    // already set to this format.
    if (group) return group->NewBuffer(f, out);
    auto* b = new neBuffer();
    if (b->SetFormat(f) != 0) {
        delete b;
        return -22;
    }
    *out = b;
    return 0;
}

long neRenderer::Render(neBuffer* buffer, int64_t sample_number) {
    neRenderPlug plug;
    plug.buffer = buffer;
    plug.description = buffer;
    neRenderSettings s;
    s.sample_number = sample_number;
    return RenderToBuffer(&plug, 1, s);
}

bool neRenderer::CanOutputFormat(const foMediaRecord& format) {
    foMediaRecord mine;
    return GetFormat(mine) == 0 && mine.Type() == format.Type();
}

long neRenderer::GetFormat(foMediaRecord& out) {
    if (format_.Type() == 0) return -1;
    out.Copy(format_, false, false);
    return 0;
}

long neRenderer::RenderToBuffer(const neRenderPlug*, long, const neRenderSettings&) { return -1; }

bool neRenderer::VideoSize(int32_t* width, int32_t* height) {
    std::lock_guard<std::mutex> g(lock_);
    if (format_.Type() != kfoVideo) return false;
    if (width) *width = format_.Width();
    if (height) *height = format_.Height();
    return true;
}

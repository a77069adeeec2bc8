/*
 * Draws a title, described by a "veil_graphic" record, into the engine's frame buffers. The
 * description arrives through the constructor, through SetDescription or as an attachment of the
 * event being rendered; after each change layout() derives the frame format and time range again.
 * SetDescription and RenderToBuffer share the veil, the format and a change counter under the
 * renderer's lock, and a non-zero counter forces the next pass to draw. The factory makes a
 * renderer for each matching source and owns the picture provider that its renderers borrow, so it
 * has to outlive their drawing.
 */
#include "kaVeilRenderer.h"

#include <cstring>
#include <new>

#include "grPictureProvider.h"
#include "grVeil.h"
#include "neBuffer.h"
#include "neEventAccessor.h"
#include "neKeys.h"
#include "yColor.h"
#include "yRecord.h"

namespace {
// Looks at the first child alone; a graphic placed after another child is not found.
const yRecord* graphic_of(const yRecord& source) {
    const yRecord* first = source.ChildCount() ? source.Child(0) : nullptr;
    const char* tag = first ? first->XMLTag("") : "";
    return first && std::strcmp(tag, "veil_graphic") == 0 ? first : nullptr;
}
}  // namespace

// Without a graphic or a font manager veil_ stays null and the renderer draws nothing. When fonts
// are there, a later SetDescription can still create the veil.
kaVeilRenderer::kaVeilRenderer(const yRecord& source, grPictureProvider* pictures, grFontManager* fonts)
    : neRenderer(kkaVeilRendererType), pictures_(pictures), fonts_(fonts) {
    format_.SetType(kfoVideo);
    format_.SetColourSpace(kneStraightARGB);
    const yRecord* g = graphic_of(source);
    if (g && fonts_) {
        veil_ = new grVeil(*fonts_, *g);
        layout();
    }
}

// Just the veil is owned here; the picture provider and the font manager belong to others.
kaVeilRenderer::~kaVeilRenderer() { delete veil_; }

// Once the renderer is in use, call this with its lock held, because it rewrites the format and
// time range that GetFormat and RenderToBuffer read.
long kaVeilRenderer::layout() {
    if (!veil_) return -1;
    format_.SetType(kfoVideo);
    format_.SetColourSpace(kneStraightARGB);
    yRect r;
    int64_t ts = 0, dur = 0;
    const long result = veil_->LayerInfo(&r, layers_, &ts, &dur);
    if (result != 0) r.Set(r.left, r.top, r.left, r.top);
    // Right and bottom are inclusive: a rectangle of 0, 0, 1919, 1079 gives 1920 by 1080 and rows
    // of 7680 bytes. A failed LayerInfo has been collapsed to a single point just before, which
    // gives 1 by 1.
    long w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    // A rectangle past the engine's limits is refused: one pixel, nothing drawn.
    if (w < 1 || h < 1 || w > kneMaxFrameSide || h > kneMaxFrameSide) {
        r.Set(r.left, r.top, r.left, r.top);
        w = h = 1;
    }
    format_.SetWidth(int32_t(w));
    format_.SetHeight(int32_t(h));
    format_.SetBytesPerRow(int32_t(w * 4));
    format_.SetDisplayRect(r);
    time_range_[0] = ts;
    time_range_[1] = dur;
    ++layouts_;
    return result;
}

int64_t kaVeilRenderer::Duration() { return 0; }

// Crawling layers run in their own timescale; a still title has none (the engine then passes
// theater units, which a still title ignores).
int64_t kaVeilRenderer::Timescale() { return time_range_[1] > 0 ? time_range_[0] : 0; }

long kaVeilRenderer::GetFormat(foMediaRecord& out) {
    Lock();
    // Copied under the lock, since layout() may be changing the format on another thread.
    out.Copy(format_, false, false);
    Unlock();
    return 0;
}

neRenderer* kaVeilRenderer::Duplicate() {
    if (!veil_) return nullptr;
    yRecord description;
    if (veil_->GetDescription(description) != 0) return nullptr;
    yRecord source;
    source.SetInt32('medt', 8);
    source.SetCString('runi', description.AsCString('runi', ""));
    auto* copy = new yRecord(description);
    // The constructor accepts just a first child with this tag; without it the duplicate would
    // have no veil.
    copy->SetXMLTag("veil_graphic");
    source.AddChild(copy);
    return new kaVeilRenderer(source, pictures_, fonts_);
}

bool kaVeilRenderer::GetDescription(yRecord& out, bool children_only) {
    if (!veil_) return false;
    Lock();
    if (children_only) {
        yRecord d;
        veil_->GetDescription(d);
        yRecordIterator it(d);
        for (it.Init(); it(); it.Next()) {
            auto* c = new yRecord();
            // The caller's record gets copies, because the originals go away with the local d. A
            // copy that can't be added still belongs to this function and is deleted.
            c->Copy(*it(), true, false);
            if (out.AddChild(c) < 0) delete c;
        }
    } else {
        veil_->GetDescription(out);
    }
    Unlock();
    return true;
}

// An equal description changes nothing, so repeating the same one costs no layout and no redraw.
// The result is false when there is no font manager or the veil can't be allocated.
bool kaVeilRenderer::SetDescription(const yRecord& description) {
    if (!fonts_) return false;
    Lock();
    bool changed = false;
    if (!veil_) {
        veil_ = new (std::nothrow) grVeil(*fonts_, description);
        changed = veil_ != nullptr;
    } else if (!veil_->CompareDescription(description)) {
        veil_->SetDescription(description);
        changed = true;
    }
    if (changed) {
        layout();
        ++changes_;
    }
    const bool ok = veil_ != nullptr;
    Unlock();
    return ok;
}

long kaVeilRenderer::RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) {
    if (!plugs || count < 1 || !plugs[0].buffer) return -1;
    neBuffer* buffer = plugs[0].buffer;
    // A title edit sets the description from another thread: the pass runs under the renderer's
    // lock, so a change made during a draw is drawn by the next pass instead of being cleared.
    struct Held {
        kaVeilRenderer& r;
        explicit Held(kaVeilRenderer& renderer) : r(renderer) { r.Lock(); }
        ~Held() { r.Unlock(); }
    } held(*this);
    if (!veil_) return -1;
    // A title without crawls is the same picture at every time.
    const int64_t sample = time_range_[1] > 0 ? settings.sample_number : 0;
    if (const yRecord* event = plugs[0].event) {
        const int32_t stamp = event->AsInt32(kneTimestamp, 0);
        // The attachment is compared just when the event's timestamp differs from the last one
        // seen. Until then, a description set through SetDescription stays in force.
        if (stamp != last_timestamp_) {
            last_timestamp_ = stamp;
            const yRecord* veil = neEventAccessor::AttachmentOf(*event, kneAttachVeil);
            if (veil && !veil_->CompareDescription(*veil)) {
                veil_->SetDescription(*veil);
                layout();
                ++changes_;
            }
        }
    }
    // Drawing is skipped when the buffer still holds this picture: nothing changed, it is the
    // buffer of the last pass, it carries this renderer's ID and it is stamped with the same
    // sample. For a still title sample is 0 at each time, so a repeated frame ends here.
    if (changes_ == 0 && buffer == last_buffer_ && buffer->RendererID() == RendererID() &&
        buffer->SampleNumber() == sample)
        return 0;
    last_buffer_ = buffer;
    void* pixels = nullptr;
    if (buffer->LockPixels(&pixels) != 0 || !pixels) return -1;
    buffer->SetDataSize(neUtils::CalculateBufferSize(*buffer, buffer->SampleCount()));
    // When the plug's description is a separate record, it has to learn the row length of the
    // buffer really used.
    if (plugs[0].description && plugs[0].description != buffer)
        plugs[0].description->SetBytesPerRow(buffer->BytesPerRow());
    long result = 0;
    const yRect area = format_.DisplayRect();
    // A buffer made for an earlier layout may have another size. It is then left undrawn and
    // changes_ is not reset, so a pending change is still drawn once a buffer of the right size
    // arrives.
    if (buffer->Width() == area.right - area.left + 1 && buffer->Height() == area.bottom - area.top + 1) {
        const yColor clear(0, 0, 0, 0);
        result = veil_->BuildToBuffer(pixels, area, buffer->BytesPerRow(), pictures_, layers_, sample, &clear);
        changes_ = 0;
        ++draws_;
        buffer->SetStraightAlpha(true);
    }
    buffer->UnlockPixels();
    buffer->SetSampleNumber(sample);
    last_sample_ = sample;
    return result;
}

// The allocation doesn't throw, so pictures_ may be null and is handed on as such.
kaVeilRendererFactory::kaVeilRendererFactory(const yList<const char*>& folders, grFontManager* fonts)
    : pictures_(new (std::nothrow) grPathPictureProvider(folders)), fonts_(fonts) {}

kaVeilRendererFactory::~kaVeilRendererFactory() { delete pictures_; }

grPictureProvider* kaVeilRendererFactory::Pictures() const { return pictures_; }

// Reports a single type: the first call fills out and returns 0, later ones return -1.
long kaVeilRendererFactory::NextRendererType(yRecord& out) {
    if (next_ != 0) return -1;
    out.SetCString('name', "veil renderer");
    out.SetCString('type', "veil");
    ++next_;
    return 0;
}

// Sources of other types return -1 with taken untouched. A matching source returns 0 even if it
// holds no graphic.
long kaVeilRendererFactory::CreateRenderer(const yRecord& source, std::vector<neRenderer*>* list, neBufferGroup*,
                                           const yRecord*, bool* taken, void*) {
    const char* type = source.AsCString('type', nullptr);
    if (!type || (std::strcmp(type, "veil") != 0 && std::strcmp(type, "veil_template") != 0)) return -1;
    if (taken) *taken = true;
    auto* r = new kaVeilRenderer(source, pictures_, fonts_);
    // The list receives the new renderer's reference; without a list nobody would hold it, so it
    // is released at once.
    if (list) list->push_back(r);
    else r->Release();
    return 0;
}

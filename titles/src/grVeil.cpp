/*
 * Draws a tree of element records into pixel memory supplied by the caller. BuildToBuffer attaches
 * the target picture to the buffer, paints the background and lets draw_loop walk the tree,
 * placing colour areas, pictures and text by each element's tag. Every element belongs to the
 * static or the crawl layer, and a mask chooses which of them are drawn. The description can be
 * exchanged between frames; one lock protects it together with the target picture.
 */
#include "grVeil.h"

#include "grFont.h"
#include "grFontManager.h"
#include "grPicture.h"
#include "grPictureProvider.h"
#include "yRecord.h"
#include "yStringID.h"
#include "yXML.h"

#include <algorithm>
#include <cstring>

// Lock order: the overlay's lock, then the provider's, then a source picture's, then the target's.

namespace {

// The id of the element key "layer", registered by name once.
uint32_t layer_id()
{
    static const uint32_t id = static_cast<uint32_t>(yStringID::ID("layer"));
    return id;
}

// Positions are added up in 64 bits and pinned here, so extreme values in a description end at the
// int32 limits instead of overflowing.
int32_t clamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// What stays the same for one whole drawing pass, handed down the recursion by reference.
struct grVeil::draw_state {
    grPicture* picture;
    grPictureProvider* provider;
    uint32_t mask;
    int64_t time;
};

grVeil::grVeil(grFontManager& fonts, const yRecord& description)
    : description_(new yRecord(description)), lock_(yCritical::Factory(1)), fonts_(fonts), target_(new grPicture)
{
}

grVeil::~grVeil()
{
    delete target_;
    delete description_;
    delete lock_;
}

long grVeil::GetDescription(yRecord& out)
{
    yAutoCritical guard(lock_);
    // Emptied first, so that nothing the caller had in the record mixes with the copy.
    out.MakeEmpty();
    return out.Copy(*description_, true, false) == 0 ? 0 : -1;
}

long grVeil::SetDescription(const yRecord& description)
{
    // The copy is made outside the lock, so a render thread waits only for the exchange.
    yRecord* fresh = new yRecord(description);
    yRecord* old;
    {
        yAutoCritical guard(lock_);
        old = description_;
        description_ = fresh;
    }
    // The old record is no longer reachable by other threads once the lock is released, so freeing
    // it needs no lock.
    delete old;
    return 0;
}

bool grVeil::CompareDescription(const yRecord& other)
{
    // Keeps SetDescription from freeing the record in the middle of the comparison.
    yAutoCritical guard(lock_);
    return yXML::AreRecordsEqualUsingXMLBuffers(*description_, other);
}

void grVeil::SetTextEngine(grTextEngine* engine)
{
    yAutoCritical guard(lock_);
    target_->SetTextEngine(engine);
}

// Only the first letter counts: a value starting with 'd' means the crawl layer, anything else the
// static one. A missing value reads as "s".
uint32_t grVeil::LayerOf(const yRecord& element)
{
    const char* layer = element.AsCString(layer_id(), "s");
    return layer && layer[0] == 'd' ? kLayerCrawl : kLayerStatic;
}

// Reports the area and timing of the layers in the mask, looking at direct children only. Without
// 'wdth' it fails and leaves the outputs untouched; without children it reports an empty rectangle
// and zeros. Each output pointer may be null.
long grVeil::LayerInfo(yRect* rect, uint32_t mask, int64_t* timescale, int64_t* duration)
{
    yAutoCritical guard(lock_);
    const yRecord& d = *description_;
    if (!d.ExistsID('wdth'))
        return -1;
    yRect r(0, 0, 0, 0);
    int64_t scale = 0, dura = 0;
    if (d.HasChildren()) {
        // Starts from the description's own size, so children can enlarge the area but not shrink
        // it.
        r = yRect(d.AsInt32('wdth'), d.AsInt32('hght'));
        yRecordIterator it(d);
        for (it.Init(); it(); it.Next()) {
            const yRecord& child = *it();
            if (!(LayerOf(child) & mask))
                continue;
            if (child.ExistsID('rect')) {
                const yRect c = child.AsRect('rect');
                r.left = std::min(r.left, c.left);
                r.top = std::min(r.top, c.top);
                r.right = std::max(r.right, c.right);
                r.bottom = std::max(r.bottom, c.bottom);
            }
            // The largest time scale and the largest duration are kept separately: children with
            // 600 and 1000 give 1000.
            if (child.ExistsID('tmsc'))
                scale = std::max(scale, child.AsInt64('tmsc'));
            if (child.ExistsID('dura'))
                dura = std::max(dura, child.AsInt64('dura'));
        }
    }
    if (rect)
        *rect = r;
    if (timescale)
        *timescale = scale;
    if (duration)
        *duration = dura;
    return 0;
}

long grVeil::BuildToBuffer(void* buffer, const yRect& area, long rowBytes, grPictureProvider* provider, uint32_t mask,
                           int64_t time, const yColor* fill)
{
    // Per frame: no allocation here once the buffer was seen; the lock is the overlay's own.
    yAutoCritical guard(lock_);
    const yRecord& d = *description_;
    if (!d.ExistsID('wdth'))
        return -1;
    const long width = area.Width(), height = area.Height();
    // The picture never reaches past the caller's rows.
    if (!buffer || width <= 0 || height <= 0 || rowBytes < width * 4)
        return -22;
    // Attaching is repeated only when address, size or row length differ from the last successful
    // call.
    if (buffer != targetPixels_ || width != targetWidth_ || height != targetHeight_ || rowBytes != targetStride_) {
        // Forgotten before Create, so that a failed attempt cannot pass for an attached buffer on
        // the next call.
        targetPixels_ = nullptr;
        const long err = target_->Create(width, height, rowBytes, buffer);
        if (err != 0)
            return err;
        targetPixels_ = buffer;
        targetWidth_ = width;
        targetHeight_ = height;
        targetStride_ = rowBytes;
    }

    // Counts whole rows with their padding: 100 bytes per row and 10 rows make 250 words.
    const size_t words = static_cast<size_t>(rowBytes) * static_cast<size_t>(height) / 4;
    uint32_t* px = static_cast<uint32_t*>(buffer);
    // The description's own colour wins over the caller's fill. With neither, the old pixels stay
    // and the elements are drawn on top of them.
    if (d.ExistsID('colr'))
        std::fill_n(px, words, d.AsColor('colr').ARGB());
    else if (fill && fill->ARGB() == 0)
        std::memset(buffer, 0, words * 4);
    else if (fill)
        std::fill_n(px, words, fill->ARGB());

    draw_state s{target_, provider, mask, time};
    draw_loop(s, d, yRect(width, height), 0);
    return 0;
}

// Draws the children of one element in record order, so later ones cover earlier ones. Recursion
// stops at kMaxDepth, which bounds the stack for deeply nested descriptions.
void grVeil::draw_loop(draw_state& s, const yRecord& parent, const yRect& parentRect, int depth)
{
    if (depth >= kMaxDepth)
        return;
    const char* flowText = parent.AsCString('flow', "");
    const char flow = flowText ? flowText[0] : 0;
    const bool flowing = flow == 'v' || flow == 'h';
    const int64_t gap = parent.AsInt32('gap.', 0);
    yRect work = parentRect;
    if (parent.ExistsID('bord')) {
        // The four values are margins and not a rectangle: a right value of 20 moves a right edge
        // of 700 to 680.
        const yRect b = parent.AsRect('bord');
        work.left = clamp32(int64_t(work.left) + b.left);
        work.top = clamp32(int64_t(work.top) + b.top);
        work.right = clamp32(int64_t(work.right) - b.right);
        work.bottom = clamp32(int64_t(work.bottom) - b.bottom);
    }

    yRecordIterator it(parent);
    for (it.Init(); it(); it.Next()) {
        const yRecord& child = *it();
        // A child's own 'rect' always wins. Without one, a child in a flow goes on where the
        // previous child left off, and outside a flow it starts from the parent's rectangle.
        if (child.ExistsID('rect'))
            work = child.AsRect('rect');
        else if (!flowing)
            work = parentRect;
        yRect extent(0, 0, 0, 0);
        if (LayerOf(child) & s.mask) {
            const char* tag = child.XMLTag("");
            switch (tag ? tag[0] : 0) {
            case 'c': {
                extent = work;
                if (child.ExistsID('wdth'))
                    extent.SetWidth(child.AsInt32('wdth'));
                if (child.ExistsID('hght'))
                    extent.SetHeight(child.AsInt32('hght'));
                s.picture->DrawColor(child.AsColor('colr', yColor(0, 0, 0, 0)), extent);
                break;
            }
            case 'i': {
                // Without a provider picture elements are skipped, and the rest of the tree is
                // still drawn.
                if (!s.provider)
                    break;
                grPicture* picture = s.provider->GetByURL(child.AsCString('url.', ""));
                if (picture) {
                    s.picture->DrawPicture(picture, work, 1.0f);
                    // Gives back the count taken by GetByURL, which must happen once for every
                    // picture received.
                    s.provider->Return(picture);
                }
                break;
            }
            case 't':
                draw_text(s, child, work, flowing, flow, extent);
                break;
            default:
                break;
            }
        }
        // Runs even when the mask left this child out, because each nested element is tested
        // against the mask by its own layer. It comes before the step below, so the children get
        // this child's rectangle.
        draw_loop(s, child, work, depth + 1);
        if (flow == 'v') {
            // Both edges count as inside: an extent from 10 to 29 with a gap of 4 moves the next
            // child by 29 - 10 + 1 + 4 = 24.
            const int64_t step = int64_t(extent.bottom) - extent.top + 1 + gap;
            work.top = clamp32(work.top + step);
            work.bottom = clamp32(work.bottom + step);
        } else if (flow == 'h') {
            const int64_t step = int64_t(extent.right) - extent.left + 1 + gap;
            work.left = clamp32(work.left + step);
            work.right = clamp32(work.right + step);
        }
    }
}

void grVeil::draw_text(draw_state& s, const yRecord& element, const yRect& work, bool flowing, char flow,
                       yRect& extent)
{
    yPoint origin(work.left, work.top);
    if (LayerOf(element) == kLayerCrawl && s.time != 0 && element.ExistsID('dura')) {
        // A crawl without a period (0 or negative) stands still.
        const int64_t dura = element.AsInt64('dura');
        if (dura > 0)
            origin.x = clamp32(int64_t(work.left) - s.time % dura);
    }
    grFont font;
    font.SetFromGUIRecord(fonts_, element);
    const char* text = element.AsCString('text', "");
    if (!text)
        text = "";
    // A copy, because the caller steps work along the flow after this call.
    yRect drawRect = work;
    if (flowing) {
        // The measured size goes back through extent, from which draw_loop works out the step to
        // the next child.
        extent = yRect(work.left, work.top, work.left, work.top);
        s.picture->CalculateStringSize(text, font, extent);
        if (flow == 'h')
            drawRect.right = clamp32(int64_t(drawRect.left) + extent.Width() - 1);
        else
            drawRect.bottom = clamp32(int64_t(drawRect.top) + extent.Height() - 1);
    }
    font.SetJustification(grFont::JustificationFromString(element.AsCString('just', "v")));
    s.picture->DrawString(text, -1, &font, origin, drawRect, &drawRect);
}

/*
 * Carries drags between the window system and the records of uDragRecord, in both directions. For
 * an incoming drag, Enter turns the payload into a yRecord kept in drag_, Over shows that same
 * record to the api, and Leave or Drop passes it on a last time and frees it. Without a registered
 * api these calls answer with no effect. For an outgoing drag, DoDrag turns a record into a
 * payload, runs the drag and maps the resulting effect back to an action.
 */
#include "uDragSinkHelper.h"

#include "grPicture.h"
#include "uDragRecord.h"
#include "yBuffer.h"
#include "yRecord.h"
#include "yTrace.h"
#include "yXML.h"

#include <cstring>

namespace {
yPoint to_point(nws::Point p) { return yPoint(p.x, p.y); }

void trace(const char* text) {
    if (yTrace* t = yTrace::Default()) t->Trace('note', "%s\n", text);
}
}  // namespace

// Files, record and text are taken independently: a part that is too large or doesn't parse is
// traced and left out, and the others still go in. The result is 0 when the contents bits show at
// least one part and -1 when out holds nothing.
long uDragSinkHelper::RecordFromPayload(const nws::DragPayload& payload, yRecord& out) {
    size_t files = payload.files.size();
    if (files > nws::kMaxDropFiles) {
        trace("uDragSinkHelper - more than 1000 dropped files; the rest is ignored");
        files = nws::kMaxDropFiles;
    }
    // Paths are taken whole: no length limit cuts them.
    for (size_t i = 0; i < files; ++i) uDragRecord::AppendFile(out, payload.files[i].c_str());
    if (payload.record_xml) {
        const std::string& xml = *payload.record_xml;
        if (xml.size() > nws::kMaxDropBytes) {
            trace("uDragSinkHelper - dropped record larger than 1 MiB refused");
        } else {
            yRecord parsed;
            if (yXML::ParseBuffer(yXML::kAttributes, &parsed, xml.data(), long(xml.size())) == 0)
                uDragRecord::SetRecord(out, parsed);
            else
                trace("uDragSinkHelper - dropped record XML refused");
        }
    }
    if (payload.text) {
        if (payload.text->size() > nws::kMaxDropBytes) trace("uDragSinkHelper - dropped text larger than 1 MiB refused");
        else uDragRecord::SetText(out, payload.text->c_str());
    }
    return uDragRecord::GetContents(out) ? 0 : -1;
}

uDragSinkHelper::uDragSinkHelper() = default;

uDragSinkHelper::~uDragSinkHelper() {
    Unregister();
    delete drag_;
}

// A target already on the window is revoked first. The api and window are stored after
// registration succeeds, so a failure returns -1 with both members as they were.
long uDragSinkHelper::Register(uDragSinkHelper_api* api, nws::Hwnd hwnd) {
    nws::RevokeDropTarget(hwnd);
    if (nws::RegisterDropTarget(hwnd, this) != 0) return -1;
    api_ = api;
    hwnd_ = hwnd;
    return 0;
}

void uDragSinkHelper::Unregister() {
    // The target is revoked if it is still this helper, so one registered on the window later by
    // someone else stays in place.
    if (hwnd_ && nws::IsMainThread() && nws::GetDropTarget(hwnd_) == this) nws::RevokeDropTarget(hwnd_);
    hwnd_ = 0;
    api_ = nullptr;
}

long uDragSinkHelper::AddRef() { return ++refs_; }

long uDragSinkHelper::Release() {
    // The count is copied to a local because the member is gone once the object deletes itself.
    long left = --refs_;
    if (left == 0) delete this;
    return left;
}

// Remembers the window under the pointer, so that Leave and Drop can invalidate it once more and
// clear what the drag drew there. When no repaint is asked for, the window remembered earlier
// stays.
void uDragSinkHelper::repaint(bool asked, nws::Point client) {
    if (!asked) return;
    nws::Point screen = nws::ClientToScreen(hwnd_, client);
    repaint_window_ = nws::WindowFromPoint(screen);
    if (repaint_window_) nws::InvalidateRect(repaint_window_, nullptr, true);
}

// The api accepts with 0 (a copy), or names the action it takes (the window's sinks answer copy or
// move), which the drag's source then gets.
static bool accepted(long answer, u_drag_action action, nws::Effect& effect) {
    // A named action outweighs the answer: -1 with u_drag_copy is still a copy, and 0 with
    // u_drag_move is a move. An answer of 0 with no action counts as a copy, while -1 with no
    // action gives no effect and false.
    effect = action == u_drag_move ? nws::kEffectMove : action == u_drag_copy || answer == 0 ? nws::kEffectCopy
                                                                                            : nws::kEffectNone;
    return effect != nws::kEffectNone;
}

bool uDragSinkHelper::Enter(const nws::DragPayload& payload, uint32_t, nws::Point client, nws::Effect& effect) {
    // A record left from an earlier drag is dropped before the new one is built. The result of
    // RecordFromPayload isn't looked at, so the api is asked about an empty record too.
    delete drag_;
    drag_ = new yRecord;
    RecordFromPayload(payload, *drag_);
    effect = nws::kEffectNone;
    if (!api_) return false;
    u_drag_action action = u_drag_none;
    bool want = false;
    long r = api_->DragEnter(drag_, to_point(client), &action, want);
    repaint(want, client);
    return accepted(r, action, effect);
}

bool uDragSinkHelper::Over(const nws::DragPayload&, uint32_t keys, nws::Point client, nws::Effect& effect) {
    // Works on the record made in Enter and doesn't read the payload again; without that record
    // the drag is turned down.
    if (!api_ || !drag_) {
        effect = nws::kEffectNone;
        return false;
    }
    u_drag_action action = u_drag_none;
    bool want = false;
    long r = api_->DragOver(drag_, long(keys), to_point(client), &action, want);
    repaint(want, client);
    return accepted(r, action, effect);
}

void uDragSinkHelper::Leave(const nws::DragPayload&) {
    if (api_ && drag_) {
        bool want = false;
        api_->DragLeave(drag_, want);
    }
    if (repaint_window_) nws::InvalidateRect(repaint_window_, nullptr, true);
    repaint_window_ = 0;
    delete drag_;
    drag_ = nullptr;
}

bool uDragSinkHelper::Drop(const nws::DragPayload&, uint32_t keys, nws::Point client, nws::Effect& effect) {
    if (!api_ || !drag_) {
        effect = nws::kEffectNone;
        return false;
    }
    u_drag_action action = u_drag_none;
    bool want = false;
    long r = api_->DragDrop(drag_, long(keys), to_point(client), &action, want);
    repaint(want, client);
    if (repaint_window_) nws::InvalidateRect(repaint_window_, nullptr, true);
    repaint_window_ = 0;
    // The record is deleted as soon as the api has answered, so a sink must copy whatever it wants
    // to keep beyond DragDrop.
    delete drag_;
    drag_ = nullptr;
    return accepted(r, action, effect);
}

void uDragSourceHelper::PayloadFromRecord(const yRecord& drag, nws::DragPayload& out) {
    // Resetting the payload first means that parts the drag lacks stay unset instead of keeping
    // values from an earlier use.
    out = nws::DragPayload();
    long files = uDragRecord::GetFileCount(drag);
    // Every file is offered, not only the first.
    for (long i = 0; i < files; ++i)
        if (const char* f = uDragRecord::GetFile(drag, i, nullptr)) out.files.push_back(f);
    if (yRecord* record = uDragRecord::GetRecord(drag, nullptr)) {
        yBuffer buffer;
        if (yXML::RecordToBuffer(&buffer, *record, yXML::kAttributes, false, false) == 0 && buffer.Data())
            out.record_xml = std::string(static_cast<const char*>(buffer.Data()), buffer.Size());
    }
    if (const char* text = uDragRecord::GetText(drag, nullptr)) out.text = std::string(text);
}

u_drag_action uDragSourceHelper::DoDrag(const yRecord& drag, grPicture* picture, const yPoint* hot_spot) {
    nws::DragPayload payload;
    PayloadFromRecord(drag, payload);
    nws::Bitmap image;
    if (picture) nws::BitmapFromPicture(*picture, image);
    nws::Point hot = hot_spot ? nws::Point{hot_spot->x, hot_spot->y} : nws::Point{20, 20};
    // Both copy and move are offered, and the target picks. The image is passed if the conversion
    // gave a valid one, and an effect that is neither copy nor move comes back as u_drag_none.
    nws::Effect e = nws::DoDragDrop(payload, nws::kEffectCopy | nws::kEffectMove, image.Valid() ? &image : nullptr, hot);
    return e == nws::kEffectCopy ? u_drag_copy : e == nws::kEffectMove ? u_drag_move : u_drag_none;
}

/*
 * Reads and writes the chroma key settings of one configuration, kept as fields of a record in the
 * theater's shared container. Set binds the accessor to an existing record id and Create to a
 * record it adds; the other members then work on that binding. They keep only the id, so each
 * access takes the lock, looks the record up again, uses it and unlocks. Setters that can be
 * undone call note before each write, and report the change to the theater once before unlocking.
 */
#include "neChromaKeyAccessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "neKeys.h"
#include "neTheater.h"
#include "neUndoEntries.h"
#include "yRecord.h"
#include "yString.h"
#include "yUndo.h"

static const char kSharedName[] = "chroma_key_data";

// Only mode 3 takes the theater's lock. In mode 1 this succeeds without locking, so the caller
// must already hold a suitable lock.
bool neChromaKeyAccessor::lock(bool write) const {
    if (!theater_)
        return false;
    if (mode_ != 3)
        return true;
    return (write ? theater_->LockWrite() : theater_->LockRead()) == 0;
}

// Must follow a successful lock with the same write flag, since the flag alone picks which lock is
// released.
void neChromaKeyAccessor::unlock(bool write) const {
    if (theater_ && mode_ == 3)
        write ? theater_->UnlockWrite() : theater_->UnlockRead();
}

// Accepts a record only two levels below the shared container (container, named configuration,
// this record), so an id from elsewhere in the theater gives null. With no theater, r is null and
// the test stops before theater_ is used.
yRecord* neChromaKeyAccessor::record() const {
    yRecord* r = theater_ ? theater_->GetRecord(id_) : nullptr;
    if (!r || !r->Parent() || !r->Parent()->Parent() || r->Parent()->Parent()->RecordID() != theater_->SharedContainer())
        return nullptr;
    return r;
}

// Adds nothing while the undo stack is popping, so replaying an entry does not push new ones.
void neChromaKeyAccessor::note(yRecord& r, uint32_t key) const {
    if (undo_ && !undo_->IsPopping())
        nePushVariableEntry(undo_, r, key);
}

long neChromaKeyAccessor::Set(int32_t config_id, neTheater* theater, int32_t lock_mode) {
    theater_ = theater;
    id_ = config_id;
    // Any value other than 1 becomes 3: passing 0 or 2 also means the accessor locks for itself.
    mode_ = lock_mode == 1 ? 1 : 3;
    if (!lock(false))
        return -1;
    bool ok = record() != nullptr;
    unlock(false);
    if (!ok)
        id_ = 0;
    return ok ? 0 : -1;
}

// Locks the theater directly, whatever mode_ says, and binds the accessor only once the record has
// been added. It does not look for an earlier record of the same asset.
long neChromaKeyAccessor::Create(neTheater* theater, const char* asset_unique_id) {
    if (!theater)
        return -1;
    if (theater->LockWrite() != 0)
        return -1;
    long result = -1;
    if (yRecord* shared = theater->GetRecord(theater->GetOrCreateSharedConfiguration(kSharedName))) {
        yRecord* c = new yRecord("chroma_key_configuration");
        c->SetCString(kneUniqueID, asset_unique_id ? asset_unique_id : "", 2);
        long id = shared->AddChild(c);
        if (id > 0) {
            theater_ = theater;
            id_ = int32_t(id);
            result = 0;
        } else {
            // Without a positive id the shared record has not taken the child, so it is still
            // owned here.
            delete c;
        }
    }
    theater->UnlockWrite();
    return result;
}

// A null theater keeps the current one, but undo is replaced either way: null turns undo recording
// off.
void neChromaKeyAccessor::SetUndoAble(neTheater* theater, yUndo* undo) {
    if (theater)
        theater_ = theater;
    undo_ = undo;
}

// Returns 0 when nothing matches or the lock fails. With duplicates, the first one the iterator
// meets wins.
int32_t neChromaKeyAccessor::FindForAsset(neTheater* theater, const char* asset_unique_id) {
    if (!theater || !asset_unique_id)
        return 0;
    if (theater->LockRead() != 0)
        return 0;
    int32_t found = 0;
    if (yRecord* shared = theater->GetRecord(theater->SharedConfiguration(kSharedName))) {
        yRecordIterator it(*shared);
        for (it.Init(); it() && !found; it.Next()) {
            const char* u = it()->AsCString(kneUniqueID);
            if (u && strcmp(u, asset_unique_id) == 0)
                found = it()->RecordID();
        }
    }
    theater->UnlockRead();
    return found;
}

long neChromaKeyAccessor::GetParameters(ckParameters& out) const {
    if (!lock(false))
        return -1;
    yRecord* r = record();
    if (r) {
        // A default-constructed set supplies the value of each field the record lacks. Without a
        // record, out is left untouched.
        ckParameters d;
        out.active = r->AsBool(kneCKActive, d.active);
        out.key_cb = r->AsFloat(kneCKCb, d.key_cb);
        out.key_cr = r->AsFloat(kneCKCr, d.key_cr);
        out.cutoff = r->AsFloat(kneCKCutoff, d.cutoff);
        out.black_clip = r->AsInt32(kneCKBlackClip, d.black_clip);
        out.low_threshold = r->AsInt32(kneCKLowThreshold, d.low_threshold);
        out.high_threshold = r->AsInt32(kneCKHighThreshold, d.high_threshold);
        out.source_encoding = r->AsUInt32(kneCKEncoding, d.source_encoding);
        out.auto_configure = r->AsBool(kneCKAutoConfigure, d.auto_configure);
    }
    unlock(false);
    return r ? 0 : -1;
}

// The finite test comes first because std::clamp would let NaN through. Infinity also gives def,
// not the limit: a cutoff of 25 is stored as 10, an infinite one as 1.
static float clampf(float v, float lo, float hi, float def) { return std::isfinite(v) ? std::clamp(v, lo, hi) : def; }

long neChromaKeyAccessor::SetParameters(const ckParameters& in) {
    if (!lock(true))
        return -1;
    yRecord* r = record();
    if (r) {
        // Keeps the order note, then write, for each field; the key passed here must be the one
        // the lambda sets.
        auto put = [&](uint32_t key, auto set) {
            note(*r, key);
            set();
        };
        put(kneCKActive, [&] { r->SetBool(kneCKActive, in.active, 0); });
        put(kneCKCb, [&] { r->SetFloat(kneCKCb, clampf(in.key_cb, -0.5f, 0.5f, 0), 0); });
        put(kneCKCr, [&] { r->SetFloat(kneCKCr, clampf(in.key_cr, -0.5f, 0.5f, 0), 0); });
        put(kneCKCutoff, [&] { r->SetFloat(kneCKCutoff, clampf(in.cutoff, 0, 10, 1), 0); });
        put(kneCKBlackClip, [&] { r->SetInt32(kneCKBlackClip, std::clamp<int32_t>(in.black_clip, 0, 255), 0); });
        put(kneCKLowThreshold, [&] { r->SetInt32(kneCKLowThreshold, std::clamp<int32_t>(in.low_threshold, 0, 255), 0); });
        put(kneCKHighThreshold, [&] { r->SetInt32(kneCKHighThreshold, std::clamp<int32_t>(in.high_threshold, 0, 255), 0); });
        put(kneCKEncoding, [&] { r->SetUInt32(kneCKEncoding, in.source_encoding, 0); });
        put(kneCKAutoConfigure, [&] { r->SetBool(kneCKAutoConfigure, in.auto_configure, 0); });
        theater_->NoteChange();
    }
    unlock(true);
    return r ? 0 : -1;
}

// Forms a whole function body. The body argument may use r, and key must name the field it writes,
// or undo would record another one.
#define CK_SETTER(body, key)         \
    if (!lock(true))                 \
        return -1;                   \
    yRecord* r = record();           \
    if (r) {                         \
        note(*r, key);               \
        body;                        \
        theater_->NoteChange();      \
    }                                \
    unlock(true);                    \
    return r ? 0 : -1;

// expr is evaluated under the lock and only when the record exists. A failed lock and a missing
// record both give def, so callers cannot tell them from a stored value equal to it.
#define CK_GETTER(expr, def)         \
    if (!lock(false))                \
        return def;                  \
    yRecord* r = record();           \
    auto v = r ? (expr) : (def);     \
    unlock(false);                   \
    return v;

// out is emptied first, so it never keeps an old id after a failure.
long neChromaKeyAccessor::AssetUniqueID(yString& out) const {
    out = "";
    if (!lock(false))
        return -1;
    yRecord* r = record();
    if (r)
        out = r->AsCString(kneUniqueID, "");
    unlock(false);
    return r ? 0 : -1;
}

long neChromaKeyAccessor::SetAssetUniqueID(const char* id) { CK_SETTER(r->SetCString(kneUniqueID, id ? id : "", 0), kneUniqueID) }
bool neChromaKeyAccessor::UserGeneratedKeyColor() const { CK_GETTER(r->AsBool(kneCKUserKeyColor, false), false) }
long neChromaKeyAccessor::SetUserGeneratedKeyColor(bool on) { CK_SETTER(r->SetBool(kneCKUserKeyColor, on, 0), kneCKUserKeyColor) }
uint32_t neChromaKeyAccessor::SourceEncoding() const { CK_GETTER(r->AsUInt32(kneCKEncoding, 0), 0u) }
int32_t neChromaKeyAccessor::SourceEncodingWidth() const { CK_GETTER(r->AsInt32(kneCKEncodingWidth, 0), 0) }

// Both fields change under one write lock, so a reader that locks never sees the new encoding with
// the old width.
long neChromaKeyAccessor::SetSourceEncoding(uint32_t encoding, int32_t width) {
    if (!lock(true))
        return -1;
    yRecord* r = record();
    if (r) {
        note(*r, kneCKEncoding);
        r->SetUInt32(kneCKEncoding, encoding, 0);
        note(*r, kneCKEncodingWidth);
        r->SetInt32(kneCKEncodingWidth, width, 0);
        theater_->NoteChange();
    }
    unlock(true);
    return r ? 0 : -1;
}

bool neChromaKeyAccessor::IsConfigured() const { CK_GETTER(r->AsBool(kneCKConfigured, false), false) }
long neChromaKeyAccessor::SetConfigured(bool on) { CK_SETTER(r->SetBool(kneCKConfigured, on, 0), kneCKConfigured) }
int32_t neChromaKeyAccessor::Timestamp() const { CK_GETTER(r->AsInt32(kneTimestamp, 0), 0) }

// The read and the write share one write lock, so in mode 3 concurrent increments are not lost. A
// missing value counts as 0, making the first result 1. No undo entry is noted.
long neChromaKeyAccessor::IncrementTimestamp() {
    if (!lock(true))
        return -1;
    yRecord* r = record();
    if (r) {
        r->SetInt32(kneTimestamp, r->AsInt32(kneTimestamp, 0) + 1, 0);
        theater_->NoteChange();
    }
    unlock(true);
    return r ? 0 : -1;
}

/*
 * Holds a writing movie's list of streams and destination_, its own copy of the output records,
 * whose enabled flags answer which outputs are writing. BeginWritingFromDestination opens the
 * outputs and fills destination_; UpdateOutput then changes one record at a time. Both hold lock_
 * for writing, while queries and the BeginStreamWrite/EndStreamWrite pair hold it for reading. The
 * stream list is filled and searched without that lock.
 */
#include "foMediaRecord.h"
#include "foMovie.h"
#include "yCriticalRW.h"

foBaseWriteMovie::foBaseWriteMovie() : lock_(new yCriticalRW()), streams_(nullptr) {}

foBaseWriteMovie::~foBaseWriteMovie() {
    while (!streams_.IsEmpty()) {
        foStream* stream = streams_.RemoveFirst();
        if (stream) stream->Release();
    }
    delete lock_;
}

// Stops at the first track that fails and returns its error; streams made before it stay in
// streams_ and are released by the destructor.
long foBaseWriteMovie::CreateStreams(const yRecord& track_list) {
    for (unsigned long i = 0; i < track_list.ChildCount(); ++i) {
        const yRecord* child = track_list.Child(i);
        if (!child) continue;
        foMediaRecord track(*child);
        if (!track.IsEnabled()) continue;
        foStream* stream = nullptr;
        long result = CreateWriteStream(track, &stream);
        if (result != 0) return result;
        if (!stream) continue;
        // A movie that lists each stream as it makes it keeps its own reference.
        if (streams_.Has(stream))
            stream->Release();
        else
            streams_.Append(stream);
    }
    return 0;
}

// The caller gets a reference of its own and must release it; the first stream of that type wins.
long foBaseWriteMovie::GetWriteStreamForType(int32_t media_type, foStream** out) {
    if (!out) return -22;
    *out = nullptr;
    yListIterator<foStream*> it(streams_);
    for (foStream* stream = it.Init(); stream; stream = it.Next()) {
        foMediaRecord* format = stream->TrackFormat();
        if (format && format->Type() == media_type) {
            stream->AddRef();
            *out = stream;
            return 0;
        }
    }
    return -1;
}

long foBaseWriteMovie::BeginWritingFromDestination(const yRecord& destination, const yRecord* annotations,
                                                   yRecord* settings) {
    yAutoCriticalWrite hold(lock_);
    long result = 0;
    unsigned long opened_until = destination.ChildCount();
    for (unsigned long i = 0; i < destination.ChildCount(); ++i) {
        yRecord* child = destination.Child(i);
        if (!child || !child->AsBool(foOutputAccessor::kEnabled, false)) continue;
        foOutputAccessor output(child);
        result = OpenOutput(output, annotations, settings);
        if (result != 0) {
            // With three enabled outputs where the second fails, opened_until is 1: record 0 keeps
            // its flag and records 1 and 2 are stored disabled.
            opened_until = i;
            break;
        }
    }
    if (&destination != &destination_) destination_.Copy(destination, true, true);
    // The output that failed and those never tried are not writing: store them disabled.
    for (unsigned long i = opened_until; i < destination_.ChildCount(); ++i) {
        yRecord* child = destination_.Child(i);
        // Only an existing flag is cleared, so a record without the key does not gain one.
        if (child && child->ExistsID(foOutputAccessor::kEnabled)) child->SetBool(foOutputAccessor::kEnabled, false);
    }
    return result;
}

long foBaseWriteMovie::UpdateOutput(foOutputAccessor& output, const yRecord* annotations, yRecord* settings,
                                    int32_t kind) {
    if (kind != fo_output_update_add && kind != fo_output_update_remove && kind != fo_output_update_enable)
        return -1;
    yAutoCriticalWrite hold(lock_);
    int32_t type = output.OutputType();
    foOutputAccessor stored;
    switch (kind) {
        case fo_output_update_add: {
            // Opened before destination_ is touched, so a failure leaves the stored records as
            // they were.
            long result = OpenOutput(output, annotations, settings);
            if (result != 0) return result;
            // The assignment copies contents into the stored record rather than repointing the
            // accessor, so a second add of the same type overwrites the first one's record.
            if (foOutputAccessor::FindOutputForType(destination_, stored, type, true) == 0) stored = output;
            return 0;
        }
        case fo_output_update_remove: {
            if (foOutputAccessor::FindOutputForType(destination_, stored, type, false) != 0) return -1;
            // Closing comes first because stored points into the record deleted next. The record
            // goes even when closing fails, and the caller gets that error.
            long result = CloseOutput(output, stored, settings);
            delete destination_.RemoveChildPtr(stored.Record());
            return result;
        }
        // Only the enable kind gets here, as others were refused above. It changes the stored flag
        // without opening or closing anything.
        default: {
            if (foOutputAccessor::FindOutputForType(destination_, stored, type, false) != 0) return -1;
            stored.SetOutputEnabled(output.OutputEnabled());
            return 0;
        }
    }
}

bool foBaseWriteMovie::IsOutputActive(int32_t output_kind) {
    yAutoCriticalRead hold(lock_);
    return IsWritingType(output_kind);
}

// Takes no lock, for use where lock_ is already held; IsOutputActive is the locking form.
bool foBaseWriteMovie::IsWritingType(int32_t output_kind) {
    foOutputAccessor stored;
    if (foOutputAccessor::FindOutputForType(destination_, stored, output_kind, false) != 0) return false;
    return stored.OutputEnabled();
}

// Each call needs a matching EndStreamWrite, since a reader left behind would block the next
// UpdateOutput.
void foBaseWriteMovie::BeginStreamWrite() { lock_->LockRead(false); }

void foBaseWriteMovie::EndStreamWrite() { lock_->UnlockRead(); }

long foBaseWriteMovie::get_output_at(long index, foOutputAccessor& accessor) {
    yAutoCriticalRead hold(lock_);
    if (index < 0) return -1;
    yRecord* child = destination_.Child(static_cast<unsigned long>(index));
    if (!child) return -1;
    // Copies the child's contents into the caller's own record, so no pointer into destination_
    // outlives the lock. With no record in the accessor, 0 says only that the index exists.
    if (accessor.Record() && accessor.Record() != child) accessor = *child;
    return 0;
}

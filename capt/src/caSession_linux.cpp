// The Linux capture session: one caSource per device, each on its own thread, all started from one
// start time. No lock of its own: the session is used from one thread; the presenter's lock guards
// what the engine's threads reach through caXIDirect3DSession.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "caDeviceList.h"
#include "caDeviceControls.h"
#include "caFireWireIo.h"
#include "caXIPropertyPageHost.h"
#include "caFramePresenter.h"
#include "caReceiver.h"
#include "caSession.h"
#include "caSource.h"
#include "foMediaRecord.h"
#include "yRecord.h"
#include "yTime.h"
#include "yTrace.h"

namespace {

constexpr long kPresenterBuffers = 4;

// Only for the trace line in Start, which prints the number too, so an unlisted code can still be
// told.
const char* code_name(long code) {
    switch (code) {
    case -1: return "E_FAIL";
    case -22: return "EINVAL";
    case kcaErrNoSystemResources: return "ENOSPC";
    case kcaErrDVRender: return "EPIPE";
    case kcaErrDVBus: return "EACCES";
    default: return "<Unknown error>";
    }
}

// DV decoding resolution for 'caQU': 0 quarter, 2 full, anything else half (as libavcodec lowres).
int lowres_for_quality(int32_t quality) { return quality == 0 ? 2 : quality == 2 ? 0 : 1; }

// One opened device and where its data goes: video through a presenter, samples through receiver
// pins, or both. The destructor stops the source before anything else, because the source was
// given the presenter and pins as its sinks; the receiver goes after that with the members.
struct Entry {
    std::unique_ptr<caSource> source;
    std::unique_ptr<caReceiverFilter> receiver;  // absent when the device gives the engine no samples
    // Also shifts the stream numbers by one against the pins, see pin().
    bool presented = false;                     // video through the presenter as stream 0
    caFramePresenter* presenter = nullptr;      // made by PrepareToStart
    xCUnknown* client = nullptr;                // reference held
    // Not referenced here, only remembered, so that a presenter made later can be given it.
    caSurfaceReceiver* surface_receiver = nullptr;
    // The wanted state, kept here so it can be set before there is a presenter.
    bool presenting = true;
    bool dv = false;
    bool dv_samples = false;                    // DV video as samples on pin 0
    int lowres = 1;
    std::string name;
    const char* kind = "video";
    std::unique_ptr<caDeviceControls> controls;  // null: the device has none

    ~Entry() {
        if (source) source->Stop();
        if (presenter) presenter->Release();
        if (client) client->Concrete_Release();
    }
    // Stream numbers to pins. With presented video, stream 1 is pin 0, and stream 0 gives null
    // because the presenter has no pin; otherwise stream and pin numbers agree.
    caReceiverPin* pin(long stream) const {
        const long index = presented ? stream - 1 : stream;
        return receiver && index >= 0 ? receiver->GetPin(index) : nullptr;
    }
};

// Picks the source by path first and by kind last. The two exact test paths must come before the
// general "test:" prefix, which would match them as well. The caller owns the result.
caSource* make_source(const caDevIterator::ca_dev& dev) {
    const std::string path = dev.path.CString();
    if (path == "test:dv") {
        const char* file = std::getenv("CORVANE_TEST_DV");
        return caMakeDVFileSource(file ? file : "", dev.name.CString());
    }
    if (path == "test:hdv") {
        const char* file = std::getenv("CORVANE_TEST_HDV");
        return caMakeHDVFileSource(file ? file : "", dev.name.CString());
    }
    // A zero guid means the path is not a FireWire one, and the search goes on.
    if (const uint64_t guid = caFireWireGuid(path)) return caMakeFireWireSource(guid, dev.name.CString());
    if (path.compare(0, 5, "test:") == 0) return caMakeTestSource(path, dev.name.CString());
    if (dev.kind == 1) return caMakeAlsaSource(path, dev.name.CString());
    return caMakeV4L2Source(path, dev.name.CString());
}

// Entries are added by Initialize, given presenters by PrepareToStart, and then run and halted
// together by Start and Stop. The device number in the calls is the index into entries_. The
// presenter and controls interfaces are member objects that forward their reference counting to
// the session, so holding either one keeps the whole session alive.
class caSession_linux : public caSession {
public:
    caSession_linux() : d3d_(this), controls_(this) {}
    ~caSession_linux() override {
        if (running_) Stop();
    }

    // Both part objects send their own QueryInterface back to the session, so each interface can
    // be reached from the others.
    long Concrete_QueryInterface(const char* interface_name, void** out) override {
        if (CompareInterfaceName(interface_name, caXIDirect3DSession::XID())) return GetInterface(&d3d_, out);
        if (CompareInterfaceName(interface_name, caXIDeviceControls::XID())) return GetInterface(&controls_, out);
        return xCUnknown::Concrete_QueryInterface(interface_name, out);
    }

    // Finds the device, opens it and wires its outputs in an entry held locally. The entry joins
    // entries_ only when all of that has worked; on an earlier return its destructor stops the
    // source and gives back the client reference.
    long Initialize(yRecord* settings, const char* device_name, xCUnknown* client, long* device_index) override {
        if (!device_name || !device_index) return -22;
        const char* format = settings ? settings->AsCString("format") : nullptr;
        const bool video = format && std::strcmp(format, "video") == 0;
        // Null settings leave format null and end here, so settings can be used without a check
        // further down.
        if (!video && !(format && std::strcmp(format, "audio") == 0)) return -1;
        yTraceNote(video ? "video device name = %s\n" : "audio device name = %s\n", device_name);

        const std::vector<caDevIterator::ca_dev> devices = caListDevices();
        const caDevIterator::ca_dev* found = nullptr;
        const char* guid = settings->AsCString("guid");
        // The first match wins and later calls leave it alone, so the order of the pick calls is
        // the order of preference.
        auto pick = [&](long kind, bool by_path) {
            for (const caDevIterator::ca_dev& d : devices)
                if (!found && d.kind == kind &&
                    std::strcmp(by_path ? d.path.CString() : d.name.CString(), by_path ? guid : device_name) == 0)
                    found = &d;
        };
        // The path goes first because two devices can share a name; the name is the fallback when
        // no path matches.
        if (guid && *guid) pick(video ? 0 : 1, true);
        pick(video ? 0 : 1, false);
        if (!found && !video) {  // a DV device taken as samples is listed with the video devices
            if (guid && *guid) pick(0, true);
            pick(0, false);
        }
        if (!found) {
            yTraceNote("caSession_linux::Initialize() - no %s device \"%s\"\n", format, device_name);
            return -1;
        }

        auto entry = std::make_unique<Entry>();
        entry->name = found->name.CString();
        entry->kind = video ? "video" : "audio";
        // Without a 'caQU' value the default 1 gives lowres 1, half size.
        entry->lowres = lowres_for_quality(settings->AsInt32('caQU', 1));
        entry->source.reset(make_source(*found));
        if (!entry->source) return -1;
        entry->source->SetLowres(entry->lowres);
        // No entry is added on failure; FireWire cameras say why (-2001 unreachable, -2003 neither DV nor HDV).
        if (const long r = entry->source->Open(); r != 0) return r == kcaErrDVBus || r == kcaErrDVRender ? r : -1;
        // Asked only after Open has succeeded. A device opened for video must have a picture,
        // while the audio case has no such test.
        if (video && !entry->source->HasVideo()) return -1;
        entry->dv = entry->source->IsDV();
        if (entry->dv) entry->source->SetLowres(entry->lowres);

        entry->controls = caDeviceControls::Make(found->path.CString(), found->kind);
        const long result = video ? build_video(*entry, client) : build_audio(*entry);
        if (result != 0) return result;
        *device_index = (long)entries_.size();
        // Entries are never removed, so the index just given out stays good for the life of the
        // session.
        entries_.push_back(std::move(entry));
        return 0;
    }

    // A presented picture has no pin to tick, so stream 0 of such a device is ignored, as is an
    // unknown device or stream.
    void SetTickAction(caTickAction* action, long device, long stream) override {
        Entry* e = entry(device);
        if (!e || (e->presented && stream == 0)) return;
        if (caReceiverPin* pin = e->pin(stream)) pin->SetTickAction(action);
    }

    // Goes before Start, which hands each source the presenter it finds in its entry. It is meant
    // for one call: make_presenter refuses an entry that already has a presenter. Entries without
    // presented video are passed over.
    long PrepareToStart() override {
        for (auto& e : entries_) {
            if (!e->presented) continue;
            if (make_presenter(*e) != 0) {
                yTraceNote("caSession_linux::PrepareToStart() failed on presenter\n");
                return -1;
            }
        }
        return 0;
    }

    // All or nothing: if one source fails, it and those started before it are stopped again, and
    // running_ stays false. Starting a running session does nothing and returns 0.
    long Start() override {
        if (running_) return 0;
        const int64_t start = yTime::MicroNow();  // one start time for every source
        for (size_t i = 0; i < entries_.size(); ++i) {
            Entry& e = *entries_[i];
            // Before the source starts, so its first samples find the receiver already running.
            if (e.receiver) e.receiver->SetRunning(true);
            caSourceSinks sinks;
            sinks.presenter = e.presenter;
            if (e.dv_samples) sinks.videoPin = e.receiver->GetPin(0);
            // DV taken as samples has video on pin 0 and audio on pin 1. Any other receiver has
            // its audio on pin 0, and without a receiver the source gets no audio pin.
            sinks.audioPin = e.dv_samples ? e.receiver->GetPin(1) : e.receiver ? e.receiver->GetPin(0) : nullptr;
            const long r = e.source->Start(start, sinks);
            if (r != 0) {
                yTraceNote("caSession_linux::Start() - Run() failed %ld \"%s\"\n", r, code_name(r));
                // Includes entry i itself, whose receiver was set running just above.
                for (size_t k = 0; k <= i; ++k) stop_entry(*entries_[k]);
                // ENOSPC reaches the caller only for a DV device; every other failure is reported
                // as -1.
                return r == kcaErrNoSystemResources && e.dv ? kcaErrNoSystemResources : -1;
            }
        }
        running_ = true;
        return 0;
    }

    // Does not look at running_, so sources are told to stop even when the session was not
    // started.
    long Stop() override {
        for (auto& e : entries_) stop_entry(*e);
        running_ = false;
        return 0;
    }

    // Changes the decoding size of a DV device. Other devices, missing settings and an unchanged
    // size return 0 without disturbing a running capture.
    long SetQuality(long device, yRecord* settings, long) override {
        Entry* e = entry(device);
        if (!e) return -22;
        if (!e->dv || !settings) return 0;
        const int lowres = lowres_for_quality(settings->AsInt32('caQU', 1));
        if (lowres == e->lowres) return 0;
        e->lowres = lowres;
        // Remembered because Stop clears running_. The whole session is halted, not just this
        // device, so that Start can give all sources one new start time.
        const bool was_running = running_;
        if (was_running) Stop();
        e->source->SetLowres(lowres);
        int32_t w = 0, h = 0;
        // Read after SetLowres, since the presenter and the sample pin must both be set up for the
        // new size.
        e->source->VideoSize(w, h);
        if (e->presenter) e->presenter->InitializeDevice(w, h, kPresenterBuffers);
        if (e->dv_samples) {
            // The negative height asks for top-down rows, as in build_audio.
            caMediaType t = caMediaType::Video(kcaSubRGB32, w, -h);
            e->receiver->GetPin(0)->SetPreferredType(&t);
            e->receiver->GetPin(0)->Connect(&t);
        }
        // If the restart fails, its code is returned and the session stays stopped.
        if (was_running) return Start();
        return 0;
    }

    long SetStreamEnabled(long device, long stream, bool enabled) override {
        Entry* e = entry(device);
        if (!e) return -22;
        if (e->presented && stream == 0) {
            // Stored before the presenter check: a call ahead of PrepareToStart returns -1, but
            // make_presenter still applies the value.
            e->presenting = enabled;
            if (!e->presenter) return -1;
            e->presenter->SetPresenting(enabled);
            return 0;
        }
        caReceiverPin* pin = e->pin(stream);
        if (!pin) return -22;
        pin->SetPassSamples(enabled);
        return 0;
    }

    bool StreamEnabled(long device, long stream) override {
        Entry* e = entry(device);
        if (!e) return false;
        if (e->presented && stream == 0) return e->presenting;
        caReceiverPin* pin = e->pin(stream);
        return pin && pin->PassSamples();
    }

    // For presented video the size and colour space are filled in only once the presenter has a
    // width; before that the record gets just its type, and the result is still 0.
    long StreamFormat(long device, foMediaRecord* out, long stream) override {
        Entry* e = entry(device);
        if (!e || !out) return -22;
        if (e->presented && stream == 0) {
            out->SetType(kfoVideo);
            if (e->presenter && e->presenter->Width() > 0) {
                out->SetWidth(e->presenter->Width());
                out->SetHeight(e->presenter->Height());
                out->SetColourSpace('rgb ');
            }
            return 0;
        }
        caReceiverPin* pin = e->pin(stream);
        if (!pin) return -22;
        caMediaTypeToRecord(pin->ConnectionType(), *out, false);
        return 0;
    }

    // The first device stands for the whole session, and its name serves as the url too.
    long FillSourceRecord(yRecord* record) override {
        if (entries_.empty() || !record) return -1;
        record->SetCString("url", entries_[0]->name.c_str());
        record->SetCString("name", entries_[0]->name.c_str());
        return 0;
    }

    bool IsRunning() override { return running_; }

    bool HasPropertyPages() override {
        for (auto& e : entries_)
            if (e->controls && e->controls->Count() > 0) return true;
        return false;
    }

    // Asks the host once for each device that has controls. The result is 0 if at least one
    // request succeeded, so a failure for one device does not hide another's success.
    long ShowPropertyPages() override {
        caXIPropertyPageHost* host = caGetPropertyPageHost();
        if (!host) {
            yTraceNote("caSession_linux::ShowPropertyPages() - no settings window host in this process\n");
            return -1;
        }
        long result = -1;
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i]->controls && entries_[i]->controls->Count() > 0 &&
                host->ShowDeviceSettings(this, (long)i, entries_[i]->name.c_str(), 0, 0) == 0)
                result = 0;
        return result;
    }

    const char* DeviceName(long device) override {
        Entry* e = entry(device);
        return e ? e->name.c_str() : nullptr;
    }

    // Counts the way pin() numbers: presented video plus a one-pin receiver gives 2, stream 0
    // being the picture and stream 1 the sound.
    long StreamCount(long device) override {
        Entry* e = entry(device);
        if (!e) return 0;
        return (e->receiver ? e->receiver->GetPinCount() : 0) + (e->presented ? 1 : 0);
    }

    // The presenter part.
    class D3D : public caXIDirect3DSession {
    public:
        explicit D3D(caSession_linux* s) : session_(s) {}
        // The part has no count of its own; its lifetime is the session's.
        long QueryInterface(const char* name, void** out) override { return session_->QueryInterface(name, out); }
        long AddRef() override { return session_->AddRef(); }
        long Release() override { return session_->Release(); }
        void SetSurfaceReceiver(caSurfaceReceiver* receiver, long device) override {
            if (Entry* e = session_->entry(device)) {
                // Kept in the entry as well, so the receiver may be set before or after
                // PrepareToStart.
                e->surface_receiver = receiver;
                if (e->presenter) e->presenter->SetSurfaceReceiver(receiver);
            }
        }
        void ReleaseSurfaces(long device) override {
            // Without a presenter there are no surfaces to release, and the call does nothing.
            if (Entry* e = session_->entry(device); e && e->presenter) e->presenter->ReleaseSurfaces();
        }
        void ChangeDevice(long device, void* render_device) override {
            if (Entry* e = session_->entry(device); e && e->presenter) e->presenter->ChangeDevice(render_device);
        }

    private:
        caSession_linux* session_;
    };

    // The controls part: every call names the device.
    class Controls : public caXIDeviceControls {
    public:
        explicit Controls(caSession_linux* s) : session_(s) {}
        long QueryInterface(const char* name, void** out) override { return session_->QueryInterface(name, out); }
        long AddRef() override { return session_->AddRef(); }
        long Release() override { return session_->Release(); }
        // A device without controls counts 0, the same as an unknown device number; the other
        // calls answer -22 for both.
        long Count(long device) override { return set(device) ? set(device)->Count() : 0; }
        long Describe(long device, long index, caControlInfo& out) override {
            return set(device) ? set(device)->Describe(index, out) : -22;
        }
        long MenuItems(long device, uint32_t id, std::vector<caMenuItem>& out) override {
            return set(device) ? set(device)->MenuItems(id, out) : -22;
        }
        long Get(long device, uint32_t id, int64_t& value) override { return set(device) ? set(device)->Get(id, value) : -22; }
        long GetText(long device, uint32_t id, std::string& value) override {
            return set(device) ? set(device)->GetText(id, value) : -22;
        }
        long Set(long device, uint32_t id, int64_t value, int64_t* taken) override {
            return set(device) ? set(device)->Set(id, value, taken) : -22;
        }
        long Defaults(long device) override { return set(device) ? set(device)->Defaults() : -22; }
        long Refresh(long device) override { return set(device) ? set(device)->Refresh() : -22; }

    private:
        caDeviceControls* set(long device) {
            Entry* e = session_->entry(device);
            return e ? e->controls.get() : nullptr;
        }
        caSession_linux* session_;
    };

private:
    // The sign is tested before the cast, which would turn -1 into a huge index. Entries are held
    // by pointer, so the result stays valid when entries_ grows.
    Entry* entry(long device) {
        return device >= 0 && (size_t)device < entries_.size() ? entries_[(size_t)device].get() : nullptr;
    }

    // The reverse of Start: the source stops first, and only then is its receiver told that it no
    // longer runs.
    void stop_entry(Entry& e) {
        e.source->Stop();
        if (e.receiver) e.receiver->SetRunning(false);
    }

    // The preferred type is the one this session asks for, the actual type the one the source
    // delivers; the preference is set before connecting.
    long connect(caReceiverPin* pin, const caMediaType& preferred, const caMediaType& actual) {
        pin->SetPreferredType(&preferred);
        return pin->Connect(&actual);
    }

    // Sets up presented video and, if the source has it, its sound. The presenter itself comes
    // later, in PrepareToStart, which gets the render device from the client; hence no video
    // without a client.
    long build_video(Entry& e, xCUnknown* client) {
        if (!client) {
            yTraceNote("caSession_linux::build_video() - no client for %s\n", e.name.c_str());
            return -1;
        }
        // Balanced in the Entry destructor, which also covers the error returns below.
        client->Concrete_AddRef();
        e.client = client;
        e.presented = true;
        if (!e.source->HasAudio()) return 0;
        const caMediaType pcm = caMediaType::Audio(2, 44100, 16);
        e.receiver = std::make_unique<caReceiverFilter>();
        if (e.dv) {
            if (connect(e.receiver->GetPin(0), pcm, e.source->AudioType()) != 0) {
                yTraceNote("caSession_linux::build_video() - DV audio (camera to splitter) failed\n");
                // For DV, sound that cannot be connected fails the whole device, unlike the case
                // below.
                return kcaErrDVRender;
            }
            return 0;
        }
        yTraceNote("  found interleaved audio pin on video filter\n");
        if (connect(e.receiver->GetPin(0), pcm, e.source->AudioType()) != 0) {
            yTraceNote("caSession_linux::build_video() - interleaved audio (capture to receiver) failed\n");
            // Here the picture goes on without sound: with no receiver, the device has only stream
            // 0.
            e.receiver.reset();
        }
        return 0;
    }

    // Nothing is presented here, so stream and pin numbers agree: plain audio is stream 0, while
    // DV gives video as 0 and audio as 1.
    long build_audio(Entry& e) {
        const caMediaType pcm = caMediaType::Audio(2, 44100, 16);
        e.receiver = std::make_unique<caReceiverFilter>();
        if (e.dv) {
            // DV taken as samples: top-down RGB32 video on pin 0, audio on pin 1.
            int32_t w = 0, h = 0;
            e.source->VideoSize(w, h);
            const caMediaType rgb = caMediaType::Video(kcaSubRGB32, w, -h);
            // The second pin must exist before the audio is connected to it.
            e.receiver->AddPin();
            e.dv_samples = true;
            if (connect(e.receiver->GetPin(0), rgb, rgb) != 0 ||
                connect(e.receiver->GetPin(1), pcm, e.source->AudioType()) != 0)
                return -1;
            return 0;
        }
        return connect(e.receiver->GetPin(0), pcm, e.source->AudioType()) == 0 ? 0 : -1;
    }

    // Makes the presenter on the client's render device. It needs a client and an entry without a
    // presenter, and fails if the client offers no Direct3D interface or no device.
    long make_presenter(Entry& e) {
        if (!e.client || e.presenter) return -1;
        void* raw = nullptr;
        if (e.client->Concrete_QueryInterface(caXIDirect3D::XID(), &raw) != 0 || !raw) return -1;
        // The void pointer is read back as an xIUnknown and then cast down, so that the compiler
        // applies any offset between the two classes.
        auto* d3d = static_cast<caXIDirect3D*>(static_cast<xIUnknown*>(raw));
        void* device = nullptr;
        d3d->GetDevice(&device);
        // Gives back the reference from the query; only the device is used from here on.
        d3d->Release();
        if (!device) return -1;
        e.presenter = new caFramePresenter();
        // Hands over what was set before the presenter existed, ahead of sizing it.
        if (e.surface_receiver) e.presenter->SetSurfaceReceiver(e.surface_receiver);
        e.presenter->ChangeDevice(device);
        e.presenter->SetPresenting(e.presenting);
        int32_t w = 0, h = 0;
        e.source->VideoSize(w, h);
        if (e.presenter->InitializeDevice(w, h, kPresenterBuffers) != 0) return -1;
        yTraceNote("presenter for %s connected at %ld x %ld\n", e.name.c_str(), (long)w, (long)h);
        return 0;
    }

    D3D d3d_;
    Controls controls_;
    // Declared after the two parts and so destroyed before them.
    std::vector<std::unique_ptr<Entry>> entries_;
    // True only once all sources have started.
    bool running_ = false;
};

}  // namespace

// Gives null when there is no memory for the session object, so the result needs a check.
caSession* caMakeLinuxSession() { return new (std::nothrow) caSession_linux(); }

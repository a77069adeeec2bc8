// Capture devices: the list of video and audio capture devices, the arrival watch, sessions, and
// the boot module 'CAPT'.
//
// Devices are listed video first, then audio, each sorted by path: V4L2 capture nodes under the
// device root ("/dev", settable for tests), ALSA capture PCMs ("hw:CARD=<id>,DEV=<n>"), and, when
// CORVANE_TEST_CAPTURE=1, the test devices "Test Pattern", "Test DV" (when CORVANE_TEST_DV names a
// DV file) and "Test Tone".
//
// Threads: the iterator is used by one thread at a time. The watch runs its own thread; Start and
// Stop may be called from any thread (one lock).
#pragma once
#include <cstdint>
#include <vector>

#include "xIUnknown.h"
#include "yString.h"

class caSession;
class caDevIterator;

// A new iterator with an empty list, for the devices' own code; null when memory runs out.
caDevIterator* caNewDevIterator();

class caDevIterator : public xCUnknown, public xIUnknown {
public:
    struct ca_dev {
        yString name;         // at most 255 bytes
        yString description;  // at most 255 bytes
        yString path;         // at most 511 bytes
        long kind = 0;        // 0 video input, 1 audio input
        // "name:description:path".
        void get_unique_id(yString& out) const;
    };

    // Fills an empty list, then rewinds. 0.
    virtual long Enumerate();
    virtual long Rewind();
    // Empties the list and enumerates again.
    virtual long Refresh();
    virtual void Reserved() {}
    // False at the end (out untouched); else copies the device at the cursor and advances.
    virtual bool Next(ca_dev& out);

    XCUNKNOWN_FORWARD

private:
    friend caDevIterator* caNewDevIterator();
    caDevIterator() = default;
    ~caDevIterator() override;
    std::vector<ca_dev> list_;
    size_t cursor_ = 0;
};

// The first listing, session or watch loads libcapt.so's devices and sessions (V4L2, FireWire,
// ALSA and the FFmpeg decoders behind them), so that a program that never reaches a device never
// loads them; StopDeviceWatch loads nothing when no watch can have started.
class caDevices {
public:
    // A new iterator with an empty list (reference count 1); null when memory runs out.
    static caDevIterator* CreateDeviceIterator();
    // A new empty session in *out (count 1; null when memory runs out); 0.
    static long CreateSession(caSession** out, const char* unused);
    // Posts a record with 'what' = 'devA' / 'devR' to observer_id when capture nodes come or go
    // (changes within 300 ms give one of each at most). A second start re-targets the one watch.
    // 0, or -1 when the watch cannot be set up.
    static long StartDeviceWatch(long observer_id);
    // Stops and joins the watch thread; 0.
    static long StopDeviceWatch();

    // The folder standing for /dev (node listing and the watch); null or "" restores "/dev".
    static void SetDeviceRoot(const char* root);
    static void GetDeviceRoot(yString& out);

    // The boot module 'CAPT'.
    static void boot_Module();
    static void boot_Startup();
    static void boot_Shutdown();
};

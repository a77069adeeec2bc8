// The thin layer between the capture sources and the kernel's V4L2 and ALSA interfaces, so tests
// can put a scripted device in place of a real one. The defaults call the system; a replacement
// stays the caller's and must outlive every session using it.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// System-call shape: -1 and errno on failure.
class caV4L2Io {
public:
    virtual ~caV4L2Io();
    virtual int Open(const char* path, int flags);
    virtual int Close(int fd);
    virtual int Ioctl(int fd, unsigned long request, void* arg);
    virtual void* Mmap(size_t length, int fd, off_t offset);  // MAP_FAILED on failure
    virtual int Munmap(void* address, size_t length);
    // Waits for a frame: >0 ready, 0 time-out, -1 error.
    virtual int Poll(int fd, int timeout_ms);
};

struct caAlsaPcmInfo {
    std::string path;         // "hw:CARD=<id>,DEV=<n>"
    std::string name;         // the PCM's name
    std::string description;  // the card's name
};

// A capture element of a card's mixer.
struct caAlsaMixerElement {
    std::string name;
    bool volume = false;
    long minimum = 0;      // volume range: 1/100 dB when db, else the card's raw steps
    long maximum = 0;
    bool db = false;
    int channels = 1;
    bool hasSwitch = false;
    std::vector<std::string> items;  // an enumerated capture source
};

// alsa-lib shape: negative errno codes on failure.
class caAlsaIo {
public:
    virtual ~caAlsaIo();
    // Capture PCMs of every card, sorted by path.
    virtual void ListCapturePcms(std::vector<caAlsaPcmInfo>& out);
    virtual int Open(const char* name, void** pcm);
    // Interleaved signed 16-bit with `channels`, resampling off, the rate nearest *rate and a period
    // near *period_frames; both are set to what the device granted.
    virtual int Configure(void* pcm, unsigned channels, unsigned* rate, unsigned long* period_frames);
    virtual int Start(void* pcm);
    // 1 data ready, 0 time-out, negative error.
    virtual int Wait(void* pcm, int timeout_ms);
    // Frames read (up to frames), or a negative error (-EPIPE overrun, -EAGAIN, -ENODEV ...).
    virtual long Read(void* pcm, void* buffer, unsigned long frames);
    // After an overrun: prepares and starts the stream again.
    virtual int Restart(void* pcm);
    virtual void Close(void* pcm);
    // The capture elements of the mixer of the card a PCM path names. 0, or negative (-ENODEV
    // when the card is gone).
    virtual int MixerElements(const char* pcm, std::vector<caAlsaMixerElement>& out);
    // what: 0 volume (per channel, in the element's units), 1 switch (per channel), 2 source item.
    virtual int MixerGet(const char* pcm, const char* element, int what, std::vector<long>& values);
    virtual int MixerSet(const char* pcm, const char* element, int what, const std::vector<long>& values);
};

// Replace (null restores the system's).
void caSetV4L2Io(caV4L2Io* io);
void caSetAlsaIo(caAlsaIo* io);
caV4L2Io& caGetV4L2Io();
caAlsaIo& caGetAlsaIo();

/*
 * Carries out the system calls for V4L2 devices and ALSA sound cards behind two objects that can
 * be replaced at run time. Callers reach them through caGetV4L2Io() and caGetAlsaIo(). A capture
 * stream goes through Open, Configure and Start, then Wait and Read in turn, with Restart after a
 * broken stream and Close at the end. Each mixer call opens and closes a mixer of its own, so
 * nothing is held between them. V4L2 calls fail with -1 and errno, ALSA calls with a negative
 * code.
 */
#include "caDeviceIo.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

caV4L2Io::~caV4L2Io() = default;

// O_CLOEXEC keeps the device from staying open in a program started by this process.
int caV4L2Io::Open(const char* path, int flags) { return ::open(path, flags | O_CLOEXEC); }

int caV4L2Io::Close(int fd) { return ::close(fd); }

// A signal can interrupt an ioctl before it is done, so EINTR is retried and callers see only real
// failures, with errno still set.
int caV4L2Io::Ioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// The mapping is shared, so the process sees what the driver writes into the buffer. Failure gives
// MAP_FAILED, not null.
void* caV4L2Io::Mmap(size_t length, int fd, off_t offset) {
    return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
}

int caV4L2Io::Munmap(void* address, size_t length) { return ::munmap(address, length); }

// Returns above 0 when there is data, 0 on timeout and -1 on error. Unlike Ioctl(), it does not
// retry after a signal.
int caV4L2Io::Poll(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    // poll() counts an error or hang-up as a ready descriptor, which would look like data. It
    // becomes ENODEV, unless POLLIN is set too and there is still something to read.
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLIN)) {
        errno = ENODEV;
        return -1;
    }
    return r;
}

caAlsaIo::~caAlsaIo() = default;

void caAlsaIo::ListCapturePcms(std::vector<caAlsaPcmInfo>& out) {
    int card = -1;
    // Starting from -1 asks for the first card; card goes back to -1 after the last one.
    while (snd_card_next(&card) == 0 && card >= 0) {
        char hw[32];
        std::snprintf(hw, sizeof hw, "hw:%d", card);
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, hw, 0) < 0) continue;
        snd_ctl_card_info_t* info;
        snd_ctl_card_info_alloca(&info);
        if (snd_ctl_card_info(ctl, info) == 0) {
            int dev = -1;
            snd_pcm_info_t* pcm;
            snd_pcm_info_alloca(&pcm);
            while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
                snd_pcm_info_set_device(pcm, (unsigned)dev);
                snd_pcm_info_set_subdevice(pcm, 0);
                snd_pcm_info_set_stream(pcm, SND_PCM_STREAM_CAPTURE);
                if (snd_ctl_pcm_info(ctl, pcm) < 0) continue;  // no capture on this device
                caAlsaPcmInfo entry;
                char path[160];
                // Uses the card's id and not its number, which can change when devices are plugged
                // in again. card_of() relies on this form, with the comma before the device.
                std::snprintf(path, sizeof path, "hw:CARD=%s,DEV=%d", snd_ctl_card_info_get_id(info), dev);
                entry.path = path;
                entry.name = snd_pcm_info_get_name(pcm);
                entry.description = snd_ctl_card_info_get_name(info);
                out.push_back(entry);
            }
        }
        snd_ctl_close(ctl);
    }
    // Sorting by path makes the order independent of how the cards are numbered.
    std::sort(out.begin(), out.end(), [](const caAlsaPcmInfo& a, const caAlsaPcmInfo& b) { return a.path < b.path; });
}

int caAlsaIo::Open(const char* name, void** pcm) {
    snd_pcm_t* handle = nullptr;
    // In non-blocking mode a read with no data returns -EAGAIN at once, so the waiting is done in
    // Wait(). On failure the handle given back is null, which Close() accepts.
    int r = snd_pcm_open(&handle, name, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    *pcm = handle;
    return r;
}

// rate and period_frames carry the wish in and the hardware's choice out, so callers must go by
// the values they get back. Each setting narrows what the later ones can choose from.
int caAlsaIo::Configure(void* pcm, unsigned channels, unsigned* rate, unsigned long* period_frames) {
    auto* h = static_cast<snd_pcm_t*>(pcm);
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    int r;
    if ((r = snd_pcm_hw_params_any(h, hw)) < 0) return r;
    // Without resampling the rate that comes back is the hardware's own: asking for 44100 on a
    // device fixed at 48000 gives 48000.
    if ((r = snd_pcm_hw_params_set_rate_resample(h, hw, 0)) < 0) return r;
    if ((r = snd_pcm_hw_params_set_access(h, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) return r;
    if ((r = snd_pcm_hw_params_set_format(h, hw, SND_PCM_FORMAT_S16_LE)) < 0) return r;
    if ((r = snd_pcm_hw_params_set_channels(h, hw, channels)) < 0) return r;
    if ((r = snd_pcm_hw_params_set_rate_near(h, hw, rate, nullptr)) < 0) return r;
    snd_pcm_uframes_t period = *period_frames;
    if ((r = snd_pcm_hw_params_set_period_size_near(h, hw, &period, nullptr)) < 0) return r;
    // Eight periods give the reader some slack: 480 frames make a buffer of 3840, or 80 ms at
    // 48000 Hz. The size is only a wish, so its result is not checked.
    snd_pcm_uframes_t buffer = period * 8;
    snd_pcm_hw_params_set_buffer_size_near(h, hw, &buffer);
    if ((r = snd_pcm_hw_params(h, hw)) < 0) return r;
    *period_frames = period;
    return 0;
}

int caAlsaIo::Start(void* pcm) {
    auto* h = static_cast<snd_pcm_t*>(pcm);
    // Preparing also brings a stream back after an overrun, which is why Restart() can simply call
    // this method.
    int r = snd_pcm_prepare(h);
    if (r < 0) return r;
    r = snd_pcm_start(h);
    return r == -EBADFD ? 0 : r;  // some plug-ins start on the first read
}

int caAlsaIo::Wait(void* pcm, int timeout_ms) { return snd_pcm_wait(static_cast<snd_pcm_t*>(pcm), timeout_ms); }

// Counts in frames, not bytes: 480 stereo frames of 16-bit samples need 1920 bytes. A negative
// result is an error, such as -EPIPE after an overrun.
long caAlsaIo::Read(void* pcm, void* buffer, unsigned long frames) {
    return snd_pcm_readi(static_cast<snd_pcm_t*>(pcm), buffer, frames);
}

int caAlsaIo::Restart(void* pcm) { return Start(pcm); }

void caAlsaIo::Close(void* pcm) {
    if (pcm) snd_pcm_close(static_cast<snd_pcm_t*>(pcm));
}

namespace {

// The card part of "hw:CARD=<id>,DEV=<n>".
std::string card_of(const char* pcm) {
    std::string p = pcm ? pcm : "";
    // A mixer belongs to the card and not to one of its devices: "hw:CARD=PCH,DEV=0" gives
    // "hw:CARD=PCH". Without a comma the whole name is used.
    const size_t comma = p.find(',');
    return comma == std::string::npos ? p : p.substr(0, comma);
}

// Holds an open, loaded mixer for the length of one call. If any step fails, handle is null and
// error has the code, so users must check handle before find().
struct Mixer {
    snd_mixer_t* handle = nullptr;
    int error = 0;
    explicit Mixer(const char* pcm) {
        if ((error = snd_mixer_open(&handle, 0)) < 0) {
            handle = nullptr;
            return;
        }
        const std::string card = card_of(pcm);
        if ((error = snd_mixer_attach(handle, card.c_str())) < 0 || (error = snd_mixer_selem_register(handle, nullptr, nullptr)) < 0 ||
            (error = snd_mixer_load(handle)) < 0) {
            // Closed here because handle is then set to null, and the destructor would pass it by.
            snd_mixer_close(handle);
            handle = nullptr;
            // Keeps a missing card apart from a missing element, for which MixerGet() and
            // MixerSet() return -ENOENT.
            if (error == -ENOENT) error = -ENODEV;
        }
    }
    ~Mixer() {
        if (handle) snd_mixer_close(handle);
    }
    // Takes only index 0, the same rule as in MixerElements(), so each name listed there leads
    // back to the element it came from.
    snd_mixer_elem_t* find(const char* name) {
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(handle); e; e = snd_mixer_elem_next(e))
            if (std::strcmp(snd_mixer_selem_get_name(e), name) == 0 && snd_mixer_selem_get_index(e) == 0) return e;
        return nullptr;
    }
};

// Position i in a values vector belongs to entry i here, for reading and for writing.
const snd_mixer_selem_channel_id_t kMixerChannels[] = {SND_MIXER_SCHN_FRONT_LEFT, SND_MIXER_SCHN_FRONT_RIGHT,
                                                  SND_MIXER_SCHN_REAR_LEFT, SND_MIXER_SCHN_REAR_RIGHT};

int channel_count(snd_mixer_elem_t* e) {
    if (snd_mixer_selem_is_capture_mono(e)) return 1;
    int n = 0;
    for (snd_mixer_selem_channel_id_t c : kMixerChannels)
        if (snd_mixer_selem_has_capture_channel(e, c)) ++n;
    // At least 1, so that an element with no capture channel reported still has one value.
    return n ? n : 1;
}

}  // namespace

int caAlsaIo::MixerElements(const char* pcm, std::vector<caAlsaMixerElement>& out) {
    Mixer m(pcm);
    if (!m.handle) return m.error;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(m.handle); e; e = snd_mixer_elem_next(e)) {
        if (snd_mixer_selem_get_index(e) != 0) continue;
        caAlsaMixerElement el;
        el.name = snd_mixer_selem_get_name(e);
        el.channels = channel_count(e);
        if (snd_mixer_selem_has_capture_volume(e)) {
            long lo = 0, hi = 0;
            // Decibels, in ALSA's hundredths, are preferred if the range is real. MixerGet() and
            // MixerSet() repeat this test, so their values are on the same scale as the limits
            // given here.
            if (snd_mixer_selem_get_capture_dB_range(e, &lo, &hi) == 0 && lo < hi) {
                el.db = true;
            } else {
                snd_mixer_selem_get_capture_volume_range(e, &lo, &hi);
            }
            // A volume that cannot move is not offered.
            el.volume = lo < hi;
            el.minimum = lo;
            el.maximum = hi;
        }
        el.hasSwitch = snd_mixer_selem_has_capture_switch(e);
        if (snd_mixer_selem_is_enum_capture(e)) {
            const int n = snd_mixer_selem_get_enum_items(e);
            for (int i = 0; i < n && i < 256; ++i) {
                char name[64] = {};
                snd_mixer_selem_get_enum_item_name(e, (unsigned)i, sizeof name - 1, name);
                // Added even if the name could not be read, so that the position in items stays
                // equal to ALSA's item number, which MixerSet() writes.
                el.items.emplace_back(name);
            }
        }
        if (el.volume || el.hasSwitch || !el.items.empty()) out.push_back(el);
    }
    return 0;
}

int caAlsaIo::MixerGet(const char* pcm, const char* element, int what, std::vector<long>& values) {
    Mixer m(pcm);
    if (!m.handle) return m.error;
    snd_mixer_elem_t* e = m.find(element);
    if (!e) return -ENOENT;
    values.clear();
    // A what of 2 is an enumerated choice, read once for the element; 0 and 1 are read channel by
    // channel.
    const int n = what == 2 ? 1 : channel_count(e);
    long lo = 0, hi = 0;
    const bool db = snd_mixer_selem_get_capture_dB_range(e, &lo, &hi) == 0 && lo < hi;
    for (int i = 0; i < n; ++i) {
        long v = 0;
        int r;
        if (what == 0) r = db ? snd_mixer_selem_get_capture_dB(e, kMixerChannels[i], &v) : snd_mixer_selem_get_capture_volume(e, kMixerChannels[i], &v);
        else if (what == 1) {
            int on = 0;
            r = snd_mixer_selem_get_capture_switch(e, kMixerChannels[i], &on);
            v = on;
        } else {
            unsigned item = 0;
            r = snd_mixer_selem_get_enum_item(e, SND_MIXER_SCHN_FRONT_LEFT, &item);
            v = (long)item;
        }
        if (r < 0) return r;
        values.push_back(v);
    }
    return 0;
}

int caAlsaIo::MixerSet(const char* pcm, const char* element, int what, const std::vector<long>& values) {
    Mixer m(pcm);
    if (!m.handle) return m.error;
    snd_mixer_elem_t* e = m.find(element);
    if (!e) return -ENOENT;
    long lo = 0, hi = 0;
    const bool db = snd_mixer_selem_get_capture_dB_range(e, &lo, &hi) == 0 && lo < hi;
    // The limit of 4 is the length of kMixerChannels; further values are ignored. A failure
    // returns at once, and channels set before it keep their new value.
    for (size_t i = 0; i < values.size() && i < 4; ++i) {
        int r;
        if (what == 0) r = db ? snd_mixer_selem_set_capture_dB(e, kMixerChannels[i], values[i], 0) : snd_mixer_selem_set_capture_volume(e, kMixerChannels[i], values[i]);
        else if (what == 1) r = snd_mixer_selem_set_capture_switch(e, kMixerChannels[i], values[i] ? 1 : 0);
        else r = snd_mixer_selem_set_enum_item(e, SND_MIXER_SCHN_FRONT_LEFT, (unsigned)values[i]);
        if (r < 0) return r;
    }
    return 0;
}

namespace {
caV4L2Io g_system_v4l2;
caAlsaIo g_system_alsa;
// These pointers start at the system objects and are not null at any time, so the getters can
// return a reference.
std::atomic<caV4L2Io*> g_v4l2{&g_system_v4l2};
std::atomic<caAlsaIo*> g_alsa{&g_system_alsa};
}  // namespace

// Null brings the system object back. The pointer is not owned: the object must outlive its use,
// including by callers that still hold a reference from the getter.
void caSetV4L2Io(caV4L2Io* io) { g_v4l2.store(io ? io : &g_system_v4l2); }
void caSetAlsaIo(caAlsaIo* io) { g_alsa.store(io ? io : &g_system_alsa); }
caV4L2Io& caGetV4L2Io() { return *g_v4l2.load(); }
caAlsaIo& caGetAlsaIo() { return *g_alsa.load(); }

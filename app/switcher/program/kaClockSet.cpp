/*
 * Creates three system clocks, starts, stops and re-rates them, and hands out their media time
 * along with audio buffers cut to one frame. Time queries go to the display clock and fall back to
 * the master only when no display clock exists. A change of display rate restarts both from one
 * media time, so they keep agreeing. The references held on the groups, the clocks and the output
 * device are given back in the destructor.
 */
#include "kaClockSet.h"

#include <cmath>

#include "foClock.h"
#include "neBuffer.h"
#include "neOutputDevice.h"

namespace {
constexpr char kClockPriority = 1;

// The pointer starts null, so a Create that fills in nothing gives the caller a null clock, which
// the methods below check for.
foSystemClock* make_clock(double rate) {
    foSystemClock* clock = nullptr;
    foSystemClock::Create(rate, &clock);
    return clock;
}
}  // namespace

double kaClockSet::DisplayClockRate(long display_rate) {
    if (display_rate == 0) return 30.0;
    if (display_rate == -1) return 60.0;
    return double(display_rate);
}

kaClockSet::kaClockSet(neBufferGroup* video, neBufferGroup* audio, long display_rate)
    : video_(video), audio_(audio) {
    if (video_) video_->AddRef();
    if (audio_) audio_->AddRef();
    master_ = make_clock(30.0);
    preview_ = make_clock(15.0);
    display_ = make_clock(DisplayClockRate(display_rate));
}

kaClockSet::~kaClockSet() {
    // All three clocks stop before any reference goes, so no clock is still ticking while the
    // objects are being released.
    if (master_) master_->StopTicking();
    if (display_) display_->StopTicking();
    if (preview_) preview_->StopTicking();
    if (display_device_) display_device_->Release();
    if (audio_) audio_->Release();
    if (master_) master_->Release();
    if (preview_) preview_->Release();
    if (display_) display_->Release();
    if (video_) video_->Release();
}

void kaClockSet::SetDisplayOutputDevice(neOutputDevice* device) {
    // The new reference is taken before the old one is dropped: when the same device is set again,
    // releasing first could destroy it.
    if (device) device->AddRef();
    if (display_device_) display_device_->Release();
    display_device_ = device;
}

void kaClockSet::SetTimeSources(foTimeSource* master, foTimeSource* preview, foTimeSource* display) {
    if (master_) master_->SetTimeSource(master);
    if (preview_) preview_->SetTimeSource(preview);
    if (display_) display_->SetTimeSource(display);
}

long kaClockSet::Start(int64_t start_time) {
    if (!master_ || master_->StartTicking(start_time, "master clock", kClockPriority) != 0) return -1;
    // A missing display clock is no error. If an existing one fails to start, the master has
    // already been started and is left ticking.
    if (display_ && display_->StartTicking(start_time, "display clock", kClockPriority) != 0) return -1;
    return 0;
}

long kaClockSet::StartPreview() {
    if (!preview_ || preview_->StartTicking(0, "preview clock", kClockPriority) != 0) return -1;
    return 0;
}

void kaClockSet::SetDisplayRate(double rate) {
    if (!display_ || !master_ || !foSystemClock::IsValidRate(rate) || display_->GetRate() == rate) return;
    // The media time is read while the master still ticks: a stopped clock has none.
    fo_time_rec now;
    const bool ticking = master_->GetTime(now) == 0;
    const bool display_ticking = display_->IsTicking();
    // Both clocks are stopped for the rate change and restart from the same value: with the master
    // at 5,000,000, both resume at 5,000,000.
    master_->StopTicking();
    display_->StopTicking();
    display_->ChangeRate(rate);
    if (!ticking) return;
    master_->StartTicking(now.media_time, "master clock", kClockPriority);
    if (display_ticking) display_->StartTicking(now.media_time, "display clock", kClockPriority);
}

int64_t kaClockSet::CurrentTime() {
    // A display clock that exists but does not tick gives -1, even while the master ticks.
    foSystemClock* clock = display_ ? display_ : master_;
    if (!clock) return -1;
    fo_time_rec now;
    if (clock->GetTime(now) != 0) return -1;
    return now.media_time;
}

int64_t kaClockSet::CurrentTickTime() {
    foSystemClock* clock = display_ ? display_ : master_;
    if (!clock) return -1;
    fo_time_rec now;
    if (clock->GetTime(now) != 0) return -1;
    // GetTime reports the media time the next tick will carry; the current tick's is a period
    // earlier (to the microsecond: both are rounded). Before the first tick there is only the next.
    if (now.tick_count <= 1) return now.media_time;
    // At 30 ticks a second the period rounds to 33,333, so a next tick at 1,033,333 gives
    // 1,000,000. A result of 0 or less falls back to the next tick's time: 33,333 stays 33,333.
    const int64_t current = now.media_time - std::llround(1000000.0 / clock->GetRate());
    return current > 0 ? current : now.media_time;
}

long kaClockSet::NewAudioFrameBuffer(neBuffer** out) {
    *out = nullptr;
    if (!audio_) return -1;
    foMediaRecord format(kfoAudio);
    format.SetFPS(30.0f);
    const long err = audio_->NewBuffer(format, out);
    if (err != 0) return err;
    // The count follows the buffer's own sample rate: 44,100 gives 1,470 samples.
    if (*out) (*out)->SetSampleCount(int32_t((*out)->SampleRate() * (1.0 / 30.0)));
    return 0;
}

// Audio meters in dBFS.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "uwMedia.h"
#include "uwTheme.h"

namespace {

constexpr nws::Colour kMarkColour{80, 80, 80, 255};
constexpr nws::Colour kLampOff{72, 24, 24, 255};
constexpr double kMarks[] = {-6, -12, -18, -24, -36, -48};

// v as the meters take it: NaN (and anything not a number) is silence; clamped to [0, 1].
double clamp_value(double v) { return std::isnan(v) ? 1.0 : std::clamp(v, 0.0, 1.0); }

nws::Colour zone(double db) {
    if (db > -6.0) return uwTheme::kMeterRed;
    if (db >= -18.0) return uwTheme::kMeterYellow;
    return uwTheme::kMeterGreen;
}

}  // namespace

uwAudioMeter::uwAudioMeter(uPurse& purse, const yRecord& element) : uwWidget(purse, element) {}

long uwAudioMeter::QueryInterface(const char* name, void** out) {
    return uwAnswerInterface<uwAudioMeter_XI>(this, name, out);
}

double uwAudioMeter::ValueToDB(double v) {
    const double a = 1.0 - clamp_value(v);
    if (a <= 0.0) return kFloorDB;
    return std::max(kFloorDB, 20.0 * std::log10(a));
}

int32_t uwAudioMeter::LitLength(double db, int32_t length) {
    if (length <= 0) return 0;
    const double f = (std::clamp(db, kFloorDB, 0.0) - kFloorDB) / -kFloorDB;
    return int32_t(std::lround(f * length));
}

void uwAudioMeter::Reset() {
    value_.store(1.0);
    since_paint_.store(kNone);
    reset_.store(true);
    Invalidate();
}

void uwAudioMeter::SetValue(double value) {
    const double v = clamp_value(value);
    value_.store(v);
    // Keep the highest level (lowest value) until the next paint takes it.
    double seen = since_paint_.load();
    while (v < seen && !since_paint_.compare_exchange_weak(seen, v)) {}
    Invalidate();
}

int32_t uwAudioMeter::ScaleLength() const {
    const int32_t along = int32_t(IsVertical() ? Height() : Width());
    return std::max(0, along - kLamp - 1);
}

void uwAudioMeter::calculate_os_widget_min_max(yRect* out) {
    out->left = std::max<int32_t>(out->left, 4);
    out->top = std::max<int32_t>(out->top, 4);
}

void uwAudioMeter::Timer(uintptr_t id) {
    if (id == kFallTimer) Invalidate();
}

void uwAudioMeter::Draw(nws::DC& dc, const nws::Rect& client) {
    const int64_t now = nws::NowMs();
    if (reset_.exchange(false)) {
        peak_db_ = kFloorDB;
        peak_at_ = now;
        over_until_ = 0;
    }
    // The highest level set since the last paint, else the newest value.
    const double since = since_paint_.exchange(kNone);
    const double v = since > 1.0 ? value_.load() : since;
    const double db = ValueToDB(v);
    shown_db_ = db;
    // Peak: held, then falling; a level at or above the falling line sets it again.
    double peak = peak_db_;
    const int64_t held = now - peak_at_;
    if (held > kHoldMs) peak = peak_db_ - kFallDBPerSecond * double(held - kHoldMs) / 1000.0;
    if (db >= peak) {
        peak_db_ = db;
        peak_at_ = now;
        peak = db;
    }
    if (peak <= kFloorDB) {
        peak_db_ = kFloorDB;
        peak = kFloorDB;
    }
    if (db >= kOverDB) over_until_ = now + kOverMs;
    over_lit_ = now < over_until_;
    const double shown_peak = shown_peak_db_ = peak;

    // Ground, marks, the lit steps, the peak line, the lamp.
    const bool vertical = client.h > client.w;
    const int32_t length = std::max(0, (vertical ? client.h : client.w) - kLamp - 1);
    const int32_t thick = vertical ? client.w : client.h;
    // A span along the scale, from `from` pixels to `to` pixels measured from the empty end.
    auto span = [&](int32_t from, int32_t to) {
        return vertical ? nws::Rect{0, client.h - to, thick, to - from} : nws::Rect{from, 0, to - from, thick};
    };
    dc.FillRect(client, uwTheme::kMeterGround);
    for (double m : kMarks) {
        const int32_t at = LitLength(m, length);
        dc.FillRect(span(at, at + 1), kMarkColour);
    }
    const int32_t lit = LitLength(db, length);
    for (int32_t at = 0; at < lit; at += 3) {
        const int32_t end = std::min(lit, at + 2);
        const double step_db = kFloorDB - kFloorDB * (double(at) + 0.5) / std::max(1, length);
        dc.FillRect(span(at, end), IsGhosted(true) ? uwTheme::kDisabledText : zone(step_db));
    }
    // The peak line, when it stands above the bar.
    if (const int32_t at = LitLength(shown_peak, length); at > lit && at >= 2) dc.FillRect(span(at - 2, at), zone(shown_peak));
    const nws::Rect lamp = vertical ? nws::Rect{0, 0, thick, kLamp} : nws::Rect{client.w - kLamp, 0, kLamp, thick};
    dc.FillRect(lamp, over_lit_ ? uwTheme::kMeterRed : kLampOff);

    // Something still has to change: the peak held or falling above the bar, or the lamp lit.
    const bool moving = shown_peak > db || over_lit_;
    if (moving != timer_on_) {
        if (nws::Hwnd h = GetHWND()) {
            if (moving) nws::SetTimer(h, kFallTimer, 33);
            else nws::KillTimer(h, kFallTimer);
        }
        timer_on_ = moving;
    }
}

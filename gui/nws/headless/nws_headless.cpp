// The headless back-end: configured monitors, a virtual clock, no surfaces of its own.
#include "../nws_internal.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace nws {
namespace {

// "1920x1080+0+0,1280x720+1920+0"; the first is primary. Malformed entries are skipped.
std::vector<MonitorInfo> parse_monitors(const char* text) {
    std::vector<MonitorInfo> out;
    while (text && *text) {
        int w = 0, h = 0, x = 0, y = 0, n = 0;
        if (std::sscanf(text, "%dx%d%d%d%n", &w, &h, &x, &y, &n) == 4 && w > 0 && h > 0 && w <= 65535 && h <= 65535) {
            Rect r{x, y, w, h};
            out.push_back(MonitorInfo{r, r, out.empty()});
        }
        const char* comma = std::strchr(text, ',');
        text = comma ? comma + 1 : nullptr;
    }
    return out;
}

class Headless : public Backend {
public:
    Headless() {
        const char* clock = std::getenv("NWS_HEADLESS_CLOCK");
        real_clock_ = g_headless_real_clock || (clock && std::strcmp(clock, "real") == 0);
        monitors_ = parse_monitors(std::getenv("NWS_HEADLESS_MONITORS"));
        if (monitors_.empty()) monitors_.push_back(MonitorInfo{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1080}, true});
    }
    BackendKind Kind() const override { return BackendKind::kHeadless; }
    bool Interactive() const override { return false; }
    std::vector<MonitorInfo> Monitors() override { return monitors_; }
    int64_t Now() override { return real_clock_ ? MonotonicMs() : virtual_now_; }
    bool VirtualClock() const override { return !real_clock_; }
    void Advance(int64_t ms) { virtual_now_ += ms; }
    void SetClock(int64_t t) { virtual_now_ = t; }
    int64_t Virtual() const { return virtual_now_; }

private:
    bool real_clock_ = false;
    int64_t virtual_now_ = 1000000;
    std::vector<MonitorInfo> monitors_;
};

}  // namespace

std::unique_ptr<Backend> MakeHeadless() { return std::make_unique<Headless>(); }

void HeadlessSetClock(int64_t t) {
    if (auto* h = dynamic_cast<Headless*>(core().backend.get())) h->SetClock(t);
}

}  // namespace nws

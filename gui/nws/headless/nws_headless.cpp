// The headless back-end: configured monitors, a virtual clock, no surfaces of its own.
#include "../nws_internal.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace nws {
namespace {

// "1920x1080+0+0,1280x720+1920+0"; the first is primary. Malformed entries are skipped.
std::vector<MonitorInfo> parse_monitors(const char* text) {
    // An entry counts only when all four numbers parse and both sizes lie in 1..65535. Null or
    // empty text gives an empty list, which the callers replace with the default monitor.
    std::vector<MonitorInfo> out;
    while (text && *text) {
        int w = 0, h = 0, x = 0, y = 0, n = 0;
        // The plus signs are read as signs of the numbers: "1280x720+1920+0" gives w 1280, h 720,
        // x 1920, y 0, and "-1280" would put a monitor left of the origin.
        if (std::sscanf(text, "%dx%d%d%d%n", &w, &h, &x, &y, &n) == 4 && w > 0 && h > 0 && w <= 65535 && h <= 65535) {
            Rect r{x, y, w, h};
            // Primary and name follow the accepted entries, so after a malformed first entry the
            // second one becomes the primary "HEADLESS-1".
            out.push_back(MonitorInfo{r, r, out.empty(), "HEADLESS-" + std::to_string(out.size() + 1)});
        }
        const char* comma = std::strchr(text, ',');
        text = comma ? comma + 1 : nullptr;
    }
    return out;
}

MonitorInfo default_monitor() { return MonitorInfo{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1080}, true, "HEADLESS-1"}; }

class Headless : public Backend {
public:
    Headless() {
        const char* clock = std::getenv("NWS_HEADLESS_CLOCK");
        // Read once here; a value other than "real" leaves the virtual clock on.
        real_clock_ = g_headless_real_clock || (clock && std::strcmp(clock, "real") == 0);
        monitors_ = parse_monitors(std::getenv("NWS_HEADLESS_MONITORS"));
        if (monitors_.empty()) monitors_.push_back(default_monitor());
        named_ = int(monitors_.size());
    }
    BackendKind Kind() const override { return BackendKind::kHeadless; }
    bool Interactive() const override { return false; }
    std::vector<MonitorInfo> Monitors() override {
        std::lock_guard<std::mutex> g(monitors_lock_);
        return monitors_;
    }
    // A monitor that stays (same rectangle) keeps its name; a new one is named after the count.
    void SetMonitors(std::vector<MonitorInfo> m) {
        std::lock_guard<std::mutex> g(monitors_lock_);
        for (MonitorInfo& n : m) {
            n.name.clear();
            // Matched by full rectangle, not by position in the list. named_ does not go down, so
            // a second monitor that is removed and later added again comes back as HEADLESS-3.
            for (const MonitorInfo& old : monitors_)
                if (old.full == n.full) n.name = old.name;
            if (n.name.empty()) n.name = "HEADLESS-" + std::to_string(++named_);
        }
        monitors_ = std::move(m);
    }
    int64_t Now() override { return real_clock_ ? MonotonicMs() : virtual_now_; }
    bool VirtualClock() const override { return !real_clock_; }
    void Advance(int64_t ms) { virtual_now_ += ms; }
    void SetClock(int64_t t) { virtual_now_ = t; }
    int64_t Virtual() const { return virtual_now_; }

private:
    bool real_clock_ = false;
    int64_t virtual_now_ = 1000000;
    std::mutex monitors_lock_;   // leaf: Monitors is asked from any thread
    std::vector<MonitorInfo> monitors_;
    int named_ = 0;
};

}  // namespace

std::unique_ptr<Backend> MakeHeadless() { return std::make_unique<Headless>(); }

void HeadlessSetMonitors(const char* spec) {
    auto* h = dynamic_cast<Headless*>(core().backend.get());
    if (!h) return;
    std::vector<MonitorInfo> m = parse_monitors(spec);
    // Keeps the list from becoming empty when nothing in spec parses.
    if (m.empty()) m.push_back(default_monitor());
    h->SetMonitors(std::move(m));
    // Called after SetMonitors has released monitors_lock_; the mutex is not recursive, so a
    // listener asking for Monitors under it would deadlock.
    MonitorsChanged();
}

void HeadlessSetClock(int64_t t) {
    if (auto* h = dynamic_cast<Headless*>(core().backend.get())) h->SetClock(t);
}

}  // namespace nws

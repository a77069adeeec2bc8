// The device watch: one inotify thread on the device root for "video*" nodes and on "snd" (watched
// once it appears) for capture PCM nodes "pcmC*D*c". Changes within 300 ms give one 'devA' and/or
// one 'devR' to the observer. Lock: g_watch_lock serialises Start and Stop (never taken by the
// thread).
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "caDeviceEntry.h"
#include "caDeviceList.h"
#include "caDevices.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yThread.h"
#include "yTime.h"
#include "yTrace.h"

namespace {

// Counted from the first change of a batch, not the last, so a steady run of changes cannot put
// the notice off for ever.
constexpr int64_t kSettleMicros = 300000;

// Moves p past a run of digits and tells whether there was at least one: on "12D0c" it returns
// true with p at 'D'.
bool digits(const char*& p) {
    const char* s = p;
    while (*p >= '0' && *p <= '9') ++p;
    return p != s;
}

// FireWire nodes: "fw<N>".
bool is_firewire(const char* name) {
    // "fw" alone is refused here, since the loop below would pass an empty number.
    if (std::strncmp(name, "fw", 2) != 0 || !name[2]) return false;
    for (const char* c = name + 2; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

bool is_video(const char* name) {
    if (std::strncmp(name, "video", 5) != 0) return false;
    const char* p = name + 5;
    // The name must end right after the digits: "video0" passes, "video" and "video0a" do not.
    return digits(p) && *p == 0;
}

bool is_capture_pcm(const char* name) {
    if (std::strncmp(name, "pcmC", 4) != 0) return false;
    const char* p = name + 4;
    // Each test moves p on only when those before it held. "pcmC1D0c" leaves p at "c"; the
    // playback node "pcmC1D0p" gets this far and fails on the last letter.
    if (!digits(p) || *p++ != 'D' || !digits(p)) return false;
    return p[0] == 'c' && p[1] == 0;
}

// Setup runs before the thread exists, and until the thread has ended only Wake is called from
// outside, so the watch descriptors need no lock.
class Watch : public yThreadMain {
public:
    Watch(long observer, std::string root) : observer_(observer), root_(std::move(root)) {}

    long Setup() {
        ino_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // If only one of the two was made, the destructor closes it when caStartWatch deletes the
        // object.
        if (ino_ < 0 || wake_ < 0) return -1;
        root_wd_ = inotify_add_watch(ino_, root_.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR);
        if (root_wd_ < 0) {
            yTraceNote("caDevices::StartDeviceWatch() - cannot watch %s: %s\n", root_.c_str(), strerrorname_np(errno));
            return -1;
        }
        // The root watch is already in place, so a "snd" created from here on is reported there. A
        // missing "snd" is no error and leaves snd_wd_ at -1.
        watch_snd();
        return 0;
    }
    ~Watch() override {
        if (ino_ >= 0) close(ino_);
        if (wake_ >= 0) close(wake_);
    }
    // Main never reads the eventfd, so it stays readable: a wake sent before Main reaches poll
    // still ends the loop.
    void Wake() {
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }

    long Main(long, const char**) override {
        // Aligned because the events are read in place through a cast.
        alignas(inotify_event) char buf[4096];
        int64_t deadline = 0;
        bool added = false, removed = false;
        for (;;) {
            pollfd fds[2] = {{ino_, POLLIN, 0}, {wake_, POLLIN, 0}};
            int timeout = -1;
            if (deadline) {
                const int64_t left = deadline - yTime::MicroNow();
                // Rounded up to whole milliseconds: with 250 microseconds left poll waits 1 ms,
                // where 0 would make the loop spin until the deadline.
                timeout = left <= 0 ? 0 : (int)((left + 999) / 1000);
            }
            const int r = poll(fds, 2, timeout);
            if (r < 0 && errno != EINTR) break;
            // Stopping drops a batch that has not settled yet. After EINTR both revents are still
            // zero, so control goes on to the deadline check.
            if (fds[1].revents & POLLIN) break;
            if (r > 0 && (fds[0].revents & POLLIN)) {
                ssize_t n;
                while ((n = read(ino_, buf, sizeof buf)) > 0) {
                    for (char* p = buf; p < buf + n;) {
                        auto* e = reinterpret_cast<inotify_event*>(p);
                        // len counts the name's padding too, so this lands exactly on the next
                        // event.
                        p += sizeof(inotify_event) + e->len;
                        const char* name = e->len ? e->name : "";
                        bool node = false;
                        if (e->wd == root_wd_) {
                            if (std::strcmp(name, "snd") == 0 && (e->mask & (IN_CREATE | IN_MOVED_TO))) watch_snd();
                            // Events still queued for the old folder match neither descriptor from
                            // here on.
                            if (std::strcmp(name, "snd") == 0 && (e->mask & (IN_DELETE | IN_MOVED_FROM))) snd_wd_ = -1;
                            node = is_video(name) || is_firewire(name);
                        } else if (e->wd == snd_wd_) {
                            node = is_capture_pcm(name);
                        }
                        if (!node) continue;
                        if (e->mask & (IN_CREATE | IN_MOVED_TO)) added = true;
                        if (e->mask & (IN_DELETE | IN_MOVED_FROM)) removed = true;
                        // Changes at 0 and 200 ms share the notice at 300 ms; one at 400 ms opens
                        // a new batch that ends at 700 ms.
                        if (!deadline) deadline = yTime::MicroNow() + kSettleMicros;
                    }
                }
            }
            if (deadline && yTime::MicroNow() >= deadline) {
                // A node that came and went within one batch gives both notices, the addition
                // first.
                if (added) post('devA');
                if (removed) post('devR');
                added = removed = false;
                deadline = 0;
            }
        }
        return 0;
    }

private:
    void watch_snd() {
        snd_wd_ = inotify_add_watch(ino_, (root_ + "/snd").c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR);
    }
    void post(uint32_t what) {
        yRecord* message = new yRecord;
        message->SetInt32('what', (int32_t)what, 0);
        yObserverHandler::PostNotification(observer_, message, 0);
    }

    long observer_;
    std::string root_;
    int ino_ = -1;
    int wake_ = -1;
    int root_wd_ = -1;
    int snd_wd_ = -1;
};

std::mutex g_watch_lock;
Watch* g_watch = nullptr;
yThread* g_thread = nullptr;

// The caller holds g_watch_lock. The thread uses the Watch and its descriptors until it exits, so
// it is woken and waited for before either object is deleted.
void stop_locked() {
    if (!g_thread) return;
    g_watch->Wake();
    g_thread->WaitForExit();
    delete g_thread;
    delete g_watch;
    g_thread = nullptr;
    g_watch = nullptr;
}

}  // namespace

long caStartWatch(long observer_id) {
    std::lock_guard<std::mutex> guard(g_watch_lock);
    stop_locked();  // a second start re-targets the one watch
    auto* watch = new Watch(observer_id, caDeviceRoot());
    // The former watch has already ended, so a failed start leaves none running.
    if (watch->Setup() != 0) {
        delete watch;
        return -1;
    }
    g_thread = yThread::Factory("ca devwatch", watch, 0, 5);
    if (!g_thread) {
        delete watch;
        return -1;
    }
    // Set only once the thread exists: stop_locked takes a non-null g_thread to mean that g_watch
    // is set too.
    g_watch = watch;
    return 0;
}

long caStopWatch() {
    std::lock_guard<std::mutex> guard(g_watch_lock);
    stop_locked();
    return 0;
}

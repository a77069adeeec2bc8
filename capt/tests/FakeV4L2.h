// A scripted V4L2 device behind caV4L2Io: nodes named by path, the formats they offer, and what
// each DQBUF gives ('f' a frame, 'a' EAGAIN, 'n' ENODEV; frames keep coming once the script ends).
#pragma once
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScopedIo.h"

// A control of a fake node: its description, value and menu, an errno its sets fail with, and the
// control whose value makes it active (auto exposure off makes exposure active).
struct FakeControl {
    // The q part is handed out as it stands, apart from the inactive flag, which Ioctl works out
    // at each query.
    v4l2_query_ext_ctrl q{};
    int64_t value = 0;
    std::map<uint32_t, std::string> menu;
    std::map<uint32_t, int64_t> int_menu;
    int set_errno = 0;
    // 0 means the control does not depend on another one. Otherwise a query flags it inactive
    // unless the named control's value equals active_if_value; an id that the node lacks counts as
    // value 0.
    uint32_t active_if_id = 0;
    int64_t active_if_value = 0;
    // What a read of a string control gives; a set leaves it alone.
    std::string text;
};

// Builds a control whose current value starts at its default. Menus, text, the errno for sets and
// the dependency are left empty, for the test to fill in on the returned copy.
inline FakeControl MakeFakeControl(uint32_t id, const char* name, uint32_t type, int64_t lo, int64_t hi, uint64_t step,
                                   int64_t def, uint32_t flags = 0) {
    FakeControl c;
    c.q.id = id;
    std::strncpy(c.q.name, name, sizeof c.q.name);
    c.q.type = type;
    c.q.minimum = lo;
    c.q.maximum = hi;
    c.q.step = step;
    c.q.default_value = def;
    c.q.flags = flags;
    c.value = def;
    return c;
}

struct FakeNode {
    std::string card = "Fake Camera";
    std::string driver = "fakecam";
    std::string bus = "usb-0000:00:14.0-1";
    // QUERYCAP reports these both as device_caps and, with V4L2_CAP_DEVICE_CAPS added, as
    // capabilities, so a caller finds them whichever field it reads.
    uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<uint32_t> formats = {V4L2_PIX_FMT_YUYV};
    uint32_t width = 64;
    uint32_t height = 48;
    std::string script;      // per DQBUF, see above
    int streamon_errno = 0;  // STREAMON fails with it when not 0
    bool open_fails = false;
    std::vector<uint8_t> payload;  // the bytes of every frame (else the buffer as it is, mid-grey)
    uint32_t bytesused = 0;        // what DQBUF reports when not 0, true or not (a driver may lie)
    // The all-ones value stands for "not set", because 0 is itself a stride a test may want
    // reported.
    uint32_t bytesperline = ~0u;   // what G_FMT/S_FMT report when set (else two bytes a pixel)
    std::vector<FakeControl> controls;
    bool old_driver = false;       // no VIDIOC_QUERY_EXT_CTRL
    std::atomic<long>* sets = nullptr;  // counts S_EXT_CTRLS when given
};

// Ioctl, Open, Close, Mmap and the end of Poll run under lock_, so a capture thread and a test may
// call in together. Buffers belong to a descriptor, but the script position, the format set, the
// streaming flag and the gone flag are shared by all nodes: opening a node again does not rewind
// its script.
class FakeV4L2 : public caV4L2Io {
public:
    // Fill this before any thread uses the fake, as tests reach it without the lock. Open
    // descriptors point into the map, so an entry must not be erased while one is open.
    std::map<std::string, FakeNode> nodes;
    // Seen by the tests.
    uint32_t chosen_format = 0;
    std::atomic<long> polls{0};
    std::atomic<long> dequeued{0};
    std::atomic<long> requeued{0};
    std::atomic<long> delivered_frames{0};
    std::atomic<bool> streaming{false};
    // A plain vector filled under the private lock_, so a test may read it only when no thread can
    // still dequeue.
    std::vector<uint32_t> dequeue_order;

    int Open(const char* path, int) override {
        std::lock_guard<std::mutex> g(lock_);
        char buf[PATH_MAX];
        // Resolving the path lets a link and the node file lead to the same entry. A path that
        // does not resolve is looked up as given, so a node can also exist without a file.
        auto it = nodes.find(realpath(path, buf) ? buf : path);
        if (it == nodes.end() || it->second.open_fails) {
            errno = ENOENT;
            return -1;
        }
        // Descriptor numbers only count up, so a closed one stays unknown and answers EBADF, and a
        // new one cannot inherit the buffers of an old one in streams_.
        fds_[next_fd_] = &it->second;
        return next_fd_++;
    }
    int Close(int fd) override {
        std::lock_guard<std::mutex> g(lock_);
        return fds_.erase(fd) ? 0 : -1;
    }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        std::lock_guard<std::mutex> g(lock_);
        auto it = fds_.find(fd);
        if (it == fds_.end()) return fail(EBADF);
        FakeNode& n = *it->second;
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* c = static_cast<v4l2_capability*>(arg);
            std::memset(c, 0, sizeof *c);
            std::strncpy((char*)c->card, n.card.c_str(), sizeof c->card - 1);
            std::strncpy((char*)c->driver, n.driver.c_str(), sizeof c->driver - 1);
            std::strncpy((char*)c->bus_info, n.bus.c_str(), sizeof c->bus_info - 1);
            c->capabilities = n.caps | V4L2_CAP_DEVICE_CAPS;
            c->device_caps = n.caps;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(arg);
            // Running past the last format is how an enumeration ends: with the single default
            // format, index 0 succeeds and index 1 gives EINVAL.
            if (d->index >= n.formats.size()) return fail(EINVAL);
            d->pixelformat = n.formats[d->index];
            return 0;
        }
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            // Before the first S_FMT the node reports its first format, so formats must not be
            // empty. S_FMT accepts whatever pixel format is asked for, listed or not, but imposes
            // the node's own width and height.
            if (request == VIDIOC_G_FMT) f->fmt.pix.pixelformat = current_ ? current_ : n.formats[0];
            f->fmt.pix.width = n.width;
            f->fmt.pix.height = n.height;
            // Without an override, a 64 pixel wide node reports 128 for YUYV and 0 for MJPEG,
            // whose compressed lines have no fixed length.
            f->fmt.pix.bytesperline = n.bytesperline != ~0u                            ? n.bytesperline
                                      : f->fmt.pix.pixelformat == V4L2_PIX_FMT_MJPEG ? 0
                                                                                   : n.width * 2;
            f->fmt.pix.sizeimage = n.width * n.height * 2;
            if (request == VIDIOC_S_FMT) current_ = chosen_format = f->fmt.pix.pixelformat;
            return 0;
        }
        case VIDIOC_QUERY_EXT_CTRL:
        case VIDIOC_QUERYCTRL: {
            // ENOTTY says that the request itself is unknown, which leaves VIDIOC_QUERYCTRL as the
            // caller's only way to the controls.
            if (request == VIDIOC_QUERY_EXT_CTRL && n.old_driver) return fail(ENOTTY);
            const uint32_t asked = request == VIDIOC_QUERY_EXT_CTRL ? static_cast<v4l2_query_ext_ctrl*>(arg)->id
                                                                     : static_cast<v4l2_queryctrl*>(arg)->id;
            const bool next = asked & V4L2_CTRL_FLAG_NEXT_CTRL;
            const uint32_t id = asked & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
            const FakeControl* found = nullptr;
            // Finds the exact id, or with NEXT_CTRL the smallest id above the one asked, so
            // controls may be stored in any order. With ids 9, 3 and 5, asking for the next after
            // 3 gives 5, and after 9 gives EINVAL, which ends the enumeration.
            for (const FakeControl& c : n.controls)
                if ((next ? c.q.id > id : c.q.id == id) && (!found || c.q.id < found->q.id)) found = &c;
            if (!found) return fail(EINVAL);
            v4l2_query_ext_ctrl q = found->q;
            // The flag is set on a copy, so it follows the other control's present value and the
            // control becomes active again once that value matches.
            if (found->active_if_id && value_of(n, found->active_if_id) != found->active_if_value) q.flags |= V4L2_CTRL_FLAG_INACTIVE;
            if (request == VIDIOC_QUERY_EXT_CTRL) {
                *static_cast<v4l2_query_ext_ctrl*>(arg) = q;
            } else {
                auto* o = static_cast<v4l2_queryctrl*>(arg);
                std::memset(o, 0, sizeof *o);
                o->id = q.id;
                o->type = q.type;
                std::memcpy(o->name, q.name, sizeof o->name);
                // The older structure has 32-bit fields, so wider limits are cut here.
                o->minimum = (int32_t)q.minimum;
                o->maximum = (int32_t)q.maximum;
                o->step = (int32_t)q.step;
                o->default_value = (int32_t)q.default_value;
                o->flags = q.flags;
            }
            return 0;
        }
        case VIDIOC_QUERYMENU: {
            auto* m = static_cast<v4l2_querymenu*>(arg);
            for (const FakeControl& c : n.controls) {
                if (c.q.id != m->id) continue;
                // An index found in neither menu falls through to EINVAL, which is how a menu with
                // gaps shows the missing entries.
                if (auto it = c.menu.find(m->index); it != c.menu.end()) {
                    std::memset(m->name, 0, sizeof m->name);
                    std::memcpy(m->name, it->second.data(), std::min(it->second.size(), sizeof m->name));
                    return 0;
                }
                if (auto it = c.int_menu.find(m->index); it != c.int_menu.end()) {
                    m->value = it->second;
                    return 0;
                }
            }
            return fail(EINVAL);
        }
        case VIDIOC_G_EXT_CTRLS:
        case VIDIOC_S_EXT_CTRLS: {
            auto* xs = static_cast<v4l2_ext_controls*>(arg);
            // The fake handles one control per call; a count of 0 or 2 gives EINVAL.
            if (xs->count != 1 || !xs->controls) return fail(EINVAL);
            v4l2_ext_control& x = xs->controls[0];
            for (FakeControl& c : n.controls) {
                if (c.q.id != x.id) continue;
                if (request == VIDIOC_G_EXT_CTRLS) {
                    if (c.q.type == V4L2_CTRL_TYPE_STRING) {
                        // The caller's size must include the terminating zero: a text of three
                        // characters needs 4 bytes.
                        if (x.size < c.text.size() + 1) return fail(ENOSPC);
                        std::memcpy(x.string, c.text.c_str(), c.text.size() + 1);
                    } else if (c.q.type == V4L2_CTRL_TYPE_INTEGER64) {
                        x.value64 = c.value;
                    } else {
                        x.value = (int32_t)c.value;
                    }
                    return 0;
                }
                // Counted before the checks below, so refused sets count too. The scripted errno
                // then wins over read-only, and read-only over the range.
                if (n.sets) ++*n.sets;
                if (c.set_errno) return fail(c.set_errno);
                if (c.q.flags & V4L2_CTRL_FLAG_READ_ONLY) return fail(EACCES);
                const int64_t v = c.q.type == V4L2_CTRL_TYPE_INTEGER64 ? x.value64 : x.value;
                // Both limits are themselves allowed. A button carries no meaningful value, so its
                // range is not checked.
                if (c.q.type != V4L2_CTRL_TYPE_BUTTON && (v < c.q.minimum || v > c.q.maximum)) return fail(ERANGE);
                c.value = v;
                return 0;
            }
            return fail(EINVAL);
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: return fail(ENOTTY);
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            // Grants exactly the count asked for, each buffer two bytes a pixel (64 x 48 gives
            // 6144), in step with sizeimage. A repeated request replaces the buffers, and pointers
            // from earlier Mmap calls then dangle.
            streams_[fd].buffers.assign(r->count, std::vector<uint8_t>(n.width * n.height * 2, 0x80));
            streams_[fd].queued.assign(r->count, false);
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            Stream& st = streams_[fd];
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= st.buffers.size()) return fail(EINVAL);
            b->length = (uint32_t)st.buffers[b->index].size();
            // Only a token that Mmap divides back into an index: buffer 2 gets 8192, and 8192 /
            // 4096 is 2. It says nothing about where the memory lies.
            b->m.offset = b->index * 4096;
            return 0;
        }
        case VIDIOC_QBUF: {
            Stream& st = streams_[fd];
            auto* b = static_cast<v4l2_buffer*>(arg);
            // A buffer can be queued again only after DQBUF has handed it out.
            if (b->index >= st.buffers.size() || st.queued[b->index]) return fail(EINVAL);
            st.queued[b->index] = true;
            // The first filling of the queue happens before STREAMON and is not counted.
            if (streaming) ++requeued;
            return 0;
        }
        case VIDIOC_STREAMON:
            if (n.streamon_errno) return fail(n.streamon_errno);
            streaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            streaming = false;
            return 0;
        case VIDIOC_DQBUF: {
            Stream& st = streams_[fd];
            const char step = step_ < n.script.size() ? n.script[step_] : 'f';
            // Each call uses up a step, even an 'f' that finds no queued buffer and ends in
            // EAGAIN.
            ++step_;
            if (step == 'a') return fail(EAGAIN);
            if (step == 'n') {
                gone_ = true;
                return fail(ENODEV);
            }
            // Searches round from the buffer after the last one given, so buffers come in index
            // order and not in the order they were queued. With 4 buffers and next at 4, the
            // modulo starts again at 0. With no buffers the loop body, and so the modulo by zero,
            // is not reached.
            for (uint32_t i = 0; i < st.queued.size(); ++i) {
                const uint32_t k = (st.next + i) % (uint32_t)st.queued.size();
                if (!st.queued[k]) continue;
                st.queued[k] = false;
                st.next = k + 1;
                auto* b = static_cast<v4l2_buffer*>(arg);
                b->index = k;
                b->bytesused = (uint32_t)st.buffers[k].size();
                // A payload larger than the buffer is left out, and the full buffer size is
                // reported instead.
                if (!n.payload.empty() && n.payload.size() <= st.buffers[k].size()) {
                    std::memcpy(st.buffers[k].data(), n.payload.data(), n.payload.size());
                    b->bytesused = (uint32_t)n.payload.size();
                }
                if (n.bytesused) b->bytesused = n.bytesused;
                // Taken before the increment, so the first frame is 0; EAGAIN steps leave no gap
                // in the numbers.
                b->sequence = (uint32_t)dequeued.load();
                ++dequeued;
                dequeue_order.push_back(k);
                return 0;
            }
            return fail(EAGAIN);
        }
        default: return fail(ENOTTY);
        }
    }
    void* Mmap(size_t length, int fd, off_t offset) override {
        std::lock_guard<std::mutex> g(lock_);
        const size_t k = (size_t)offset / 4096;
        Stream& st = streams_[fd];
        // Hands out the buffer's own memory, so a payload copied in by DQBUF shows through the
        // mapping. An unknown descriptor has no buffers and gets MAP_FAILED.
        return k < st.buffers.size() && length <= st.buffers[k].size() ? st.buffers[k].data() : MAP_FAILED;
    }
    // Nothing to release, as the memory belongs to streams_.
    int Munmap(void*, size_t) override { return 0; }
    // True once a DQBUF has answered ENODEV ('n'): the node is gone.
    bool gone() {
        std::lock_guard<std::mutex> g(lock_);
        return gone_;
    }
    int Poll(int fd, int) override {
        ++polls;
        // Sleeps before taking the lock, so that other threads' calls get through meanwhile, and
        // keeps a reader's loop from spinning. The device is then reported ready even if the next
        // step is 'a', so readers also meet a wake-up without a frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> g(lock_);
        if (gone_) {
            errno = ENODEV;
            return -1;
        }
        return 1;
    }

private:
    // Takes no lock, as Ioctl already holds lock_ and a second lock on this mutex would deadlock.
    static int64_t value_of(const FakeNode& n, uint32_t id) {
        for (const FakeControl& c : n.controls)
            if (c.q.id == id) return c.value;
        return 0;
    }
    int fail(int e) {
        errno = e;
        return -1;
    }
    std::mutex lock_;
    std::map<int, FakeNode*> fds_;
    int next_fd_ = 100;
    uint32_t current_ = 0;
    // Each open descriptor has its own buffers, as a driver gives each streaming file its own;
    // kept after a close, as a mapping outlives its descriptor.
    struct Stream {
        std::vector<std::vector<uint8_t>> buffers;
        std::vector<bool> queued;
        uint32_t next = 0;
    };
    std::map<int, Stream> streams_;
    size_t step_ = 0;
    bool gone_ = false;
};


#include <climits>
#include <cstdlib>
#include <fstream>

// Makes the node file under root and gives the fake its description, keyed by the real path (the
// sources open by-id links).
inline void AddFakeNode(FakeV4L2& fake, const std::string& root, const std::string& name, const FakeNode& node) {
    const std::string path = root + "/" + name;
    // The file must exist before realpath runs, or the key would be the unresolved path and miss
    // when root itself lies behind a link. The node is copied, so later changes go through
    // fake.nodes.
    std::ofstream(path).put('\n');
    char buf[PATH_MAX];
    fake.nodes[realpath(path.c_str(), buf) ? buf : path] = node;
}

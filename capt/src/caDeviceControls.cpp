/*
 * Lists, reads and changes the settings of a capture device through one of three backends: V4L2,
 * the ALSA mixer or the built-in test sources. A public call takes lock_, lets ensure() fill
 * controls_ on first use, finds the control by id and passes the work to the backend, which runs
 * with the lock held. Set() fits a value to its control before the backend sees it, and marks the
 * list stale when the control says others may have changed. Make() picks the backend; the test
 * values are process-wide atomics that caTestSettings reads.
 */
#include "caDeviceControls.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "caDeviceIo.h"
#include "caDeviceList.h"
#include "yTrace.h"

caDeviceControls::~caDeviceControls() = default;

// Turns a fixed-size driver field into a string. strnlen stops at the first NUL or at size, so a
// field filled to its last byte without a NUL is not read past its end.
std::string caDriverText(const void* field, size_t size) {
    const char* s = static_cast<const char*>(field);
    const size_t n = strnlen(s, size);
    std::string text(s, n);
    // Drop a UTF-8 sequence the field's end cut short.
    size_t start = text.size();
    while (start > 0 && ((unsigned char)text[start - 1] & 0xC0) == 0x80) --start;
    // The loop has stepped back over the continuation bytes, so start - 1 is the lead byte of the
    // last character, or plain ASCII, which needs no check.
    if (start > 0 && ((unsigned char)text[start - 1] & 0x80)) {
        const unsigned char lead = (unsigned char)text[start - 1];
        const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Example: a field ending in E2 82 has a lead that needs 3 bytes and only 2 are there, so
        // both go. A whole C3 A9 needs 2, has 2 and stays.
        if (text.size() - (start - 1) < need) text.resize(start - 1);
    }
    return text;
}

// The pointer aims into controls_, so it holds only under lock_ and until ensure() swaps in a new
// list.
const caControlInfo* caDeviceControls::find(uint32_t id) const {
    for (const caControlInfo& c : controls_)
        if (c.id == id) return &c;
    return nullptr;
}

// Callers must hold lock_. The backend fills a local list, so a failed load leaves controls_ as it
// was and loaded_ false, and the next call tries again.
long caDeviceControls::ensure() {
    if (loaded_) return 0;
    std::vector<caControlInfo> list;
    const long r = load(list);
    if (r != 0) return r;
    // Descriptions a driver got wrong make the control read-only rather than unsafe to move.
    for (caControlInfo& c : list) {
        // The step counts only for the two integer types. Example: minimum 0, maximum 100 and
        // default 120 make the control read-only, and Set() then answers -EACCES.
        const bool ranged = c.type == kcaControlInteger || c.type == kcaControlInteger64 || c.type == kcaControlMenu ||
                            c.type == kcaControlIntegerMenu || c.type == kcaControlBoolean;
        if (ranged && (c.minimum > c.maximum || c.defaultValue < c.minimum || c.defaultValue > c.maximum ||
                       ((c.type == kcaControlInteger || c.type == kcaControlInteger64) && c.step <= 0)))
            c.flags |= kcaControlReadOnly;
        // Set() divides by the step, so it must not stay at zero.
        if (c.step <= 0) c.step = 1;
    }
    if (list.size() > kMaxControls) list.resize(kMaxControls);
    controls_.swap(list);
    loaded_ = true;
    return 0;
}

// A device that cannot be loaded counts as having no controls; Refresh() is the call that returns
// the error itself.
long caDeviceControls::Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return ensure() == 0 ? (long)controls_.size() : 0;
}

// The index is a position in the current list, which a reload may change; the id in the copy is
// what the other calls take.
long caDeviceControls::Describe(long index, caControlInfo& out) {
    std::lock_guard<std::mutex> guard(lock_);
    if (ensure() != 0 || index < 0 || (size_t)index >= controls_.size()) return -22;
    out = controls_[(size_t)index];
    return 0;
}

long caDeviceControls::MenuItems(uint32_t id, std::vector<caMenuItem>& out) {
    std::lock_guard<std::mutex> guard(lock_);
    // Cleared before any check, so a refused call does not leave an earlier menu in out. The
    // backends only append.
    out.clear();
    if (ensure() != 0) return -22;
    const caControlInfo* c = find(id);
    if (!c || (c->type != kcaControlMenu && c->type != kcaControlIntegerMenu)) return -22;
    const long r = load_menu(*c, out);
    if (out.size() > kMaxMenuItems) out.resize(kMaxMenuItems);
    return r;
}

long caDeviceControls::Get(uint32_t id, int64_t& value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (ensure() != 0) return -22;
    const caControlInfo* c = find(id);
    // A button holds no value and a string goes through GetText(), so neither has a number to
    // give.
    if (!c || c->type == kcaControlButton || c->type == kcaControlString) return -22;
    // A write-only control cannot be read back, so its default stands in for the current value and
    // the call still succeeds.
    if (c->flags & kcaControlWriteOnly) {
        value = c->defaultValue;
        return 0;
    }
    return read(*c, value);
}

long caDeviceControls::GetText(uint32_t id, std::string& value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (ensure() != 0) return -22;
    const caControlInfo* c = find(id);
    if (!c || c->type != kcaControlString) return -22;
    return read_text(*c, value);
}

// Refuses what cannot be set, fits the value to the type, writes it and reads it back. taken may
// be null and is filled only on success.
long caDeviceControls::Set(uint32_t id, int64_t value, int64_t* taken) {
    std::lock_guard<std::mutex> guard(lock_);
    if (ensure() != 0) return -22;
    const caControlInfo* found = find(id);
    if (!found || found->type == kcaControlString) return -22;
    const caControlInfo c = *found;
    if (c.flags & kcaControlReadOnly) return -EACCES;
    switch (c.type) {
    case kcaControlBoolean: value = value != 0; break;
    case kcaControlButton: value = 1; break;
    // The maximum serves as the mask of usable bits: with 0x0F, a value of 0x15 becomes 0x05.
    case kcaControlBitmask: value &= c.maximum; break;
    case kcaControlMenu:
    case kcaControlIntegerMenu: {
        value = std::clamp(value, c.minimum, c.maximum);
        std::vector<caMenuItem> items;
        // The result can be ignored: if no items come back, the clamped value is written as it is.
        load_menu(c, items);
        // A menu may have gaps: the nearest item there is.
        int64_t best = value, distance = -1;
        for (const caMenuItem& m : items) {
            const int64_t d = m.index > value ? m.index - value : value - m.index;
            // The strict comparison keeps the earlier item on a tie. With items 1 and 3 a request
            // for 2 gives 1; with items 0, 1 and 4 a request for 3 gives 4.
            if (distance < 0 || d < distance) best = m.index, distance = d;
        }
        value = best;
        break;
    }
    default: {
        value = std::clamp(value, c.minimum, c.maximum);
        // Rounds to the nearest step, counted from the minimum and not from zero. Example: in 0 to
        // 10 with step 4, 7 gives (7 + 2) / 4 = 2 steps, so 8.
        const int64_t steps = (value - c.minimum + c.step / 2) / c.step;
        value = c.minimum + steps * c.step;
        // The maximum need not lie on a step: in the same range 10 rounds to 3 steps, which is 12,
        // and comes back to 8.
        if (value > c.maximum) value -= c.step;
        break;
    }
    }
    const long r = write(c, value);
    if (r != 0) return r;
    int64_t back = value;
    // A driver may settle on another value than the one asked for, so the caller gets what the
    // device now reports. If this read fails, back keeps the written value and the call still
    // succeeds.
    if (!(c.flags & kcaControlWriteOnly) && c.type != kcaControlButton) read(c, back);
    if (taken) *taken = back;
    if (c.flags & kcaControlUpdate) loaded_ = false;  // other controls may have changed
    return 0;
}

// Goes on past a control that fails, so that one refusal does not hold up the rest, and returns
// the first error.
long caDeviceControls::Defaults() {
    std::vector<caControlInfo> list;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (ensure() != 0) return -22;
        // The loop needs a copy: Set() takes lock_ itself, and one thread must not lock a
        // std::mutex twice. Set() can also replace controls_ halfway through.
        list = controls_;
    }
    long first = 0;
    for (const caControlInfo& c : list) {
        if (c.flags & (kcaControlReadOnly | kcaControlInactive)) continue;
        if (c.type == kcaControlButton || c.type == kcaControlString) continue;
        const long r = Set(c.id, c.defaultValue, nullptr);
        if (r != 0 && first == 0) first = r;
    }
    return first;
}

long caDeviceControls::Refresh() {
    std::lock_guard<std::mutex> guard(lock_);
    loaded_ = false;
    const long r = ensure();
    if (r != 0) {
        // ensure() has kept the old list and left loaded_ false. Emptying the list and setting the
        // flag lets later calls answer from it without trying the device each time.
        controls_.clear();
        loaded_ = true;  // a gone device keeps no controls until asked again
        return r;
    }
    return 0;
}

namespace {

// ---- V4L2 ----

const char* class_name(uint32_t ctrl_class) {
    // Gives the section title when the driver has listed no class control with a title of its own.
    switch (ctrl_class) {
    case V4L2_CTRL_CLASS_USER: return "User Controls";
    case V4L2_CTRL_CLASS_CODEC: return "Codec Controls";
    case V4L2_CTRL_CLASS_CAMERA: return "Camera Controls";
    case V4L2_CTRL_CLASS_IMAGE_SOURCE: return "Image Source Controls";
    case V4L2_CTRL_CLASS_IMAGE_PROC: return "Image Processing Controls";
    case V4L2_CTRL_CLASS_DETECT: return "Detection Controls";
    default: return "Controls";
    }
}

// Flags without a counterpart here are dropped. V4L2_CTRL_FLAG_DISABLED does not get this far,
// since load() skips those controls.
uint32_t flags_of(uint32_t v) {
    uint32_t f = 0;
    if (v & V4L2_CTRL_FLAG_READ_ONLY) f |= kcaControlReadOnly;
    if (v & V4L2_CTRL_FLAG_INACTIVE) f |= kcaControlInactive;
    if (v & V4L2_CTRL_FLAG_GRABBED) f |= kcaControlBusy;
    if (v & V4L2_CTRL_FLAG_VOLATILE) f |= kcaControlVolatile;
    if (v & V4L2_CTRL_FLAG_WRITE_ONLY) f |= kcaControlWriteOnly;
    if (v & V4L2_CTRL_FLAG_UPDATE) f |= kcaControlUpdate;
    return f;
}

// Opens the node on first use and keeps that one descriptor until destruction. The backend calls
// each begin with open(), so a failed open is tried again by the next one.
class caV4L2Controls : public caDeviceControls {
public:
    explicit caV4L2Controls(std::string node) : node_(std::move(node)) {}
    ~caV4L2Controls() override {
        if (fd_ >= 0) caGetV4L2Io().Close(fd_);
    }

protected:
    long open() {
        if (fd_ >= 0) return 0;
        fd_ = caGetV4L2Io().Open(node_.c_str(), O_RDWR | O_NONBLOCK);
        // Whatever made the open fail is reported as -ENODEV; errno is not passed on.
        return fd_ >= 0 ? 0 : -ENODEV;
    }

    long load(std::vector<caControlInfo>& out) override {
        if (open() != 0) return -ENODEV;
        caV4L2Io& io = caGetV4L2Io();
        // Section titles by class, filled as the walk meets them. Ids come in rising order and a
        // class control has the lowest id of its class, so its title is known before the controls
        // that need it.
        std::map<uint32_t, std::string> sections;
        // Either query's answer (the old one has 32-bit figures); its V4L2 flags.
        auto take = [](const auto& q, caControlInfo& c) {
            c.id = q.id;
            c.name = caDriverText(q.name, sizeof q.name);
            // The V4L2 type number is kept untranslated and later compared with the kcaControl
            // types, so the two sets of numbers must agree.
            c.type = (int32_t)q.type;
            c.minimum = q.minimum;
            c.maximum = q.maximum;
            c.step = (int64_t)q.step;
            c.defaultValue = q.default_value;
            return (uint32_t)q.flags;
        };
        bool ext = true;
        uint32_t last = 0;
        // A bound on the walk: a driver that never ends its list stops here.
        for (int guard = 0; guard < 4 * (int)kMaxControls && out.size() < kMaxControls; ++guard) {
            caControlInfo c;
            uint32_t vflags = 0;
            if (ext) {
                v4l2_query_ext_ctrl q{};
                // The flag asks for the first control with an id above last, so feeding back each
                // id walks the list, beginning from 0.
                q.id = last | V4L2_CTRL_FLAG_NEXT_CTRL;
                if (io.Ioctl(fd_, VIDIOC_QUERY_EXT_CTRL, &q) != 0) {
                    // ENOTTY means the driver does not know the request. Only the first query may
                    // switch over, and last is still 0, so the old query walks the list from its
                    // start.
                    if (last == 0 && errno == ENOTTY) {  // an old driver
                        ext = false;
                        continue;
                    }
                    if (errno == ENODEV) return -ENODEV;
                    // Other errors, normally EINVAL after the last control, end the walk and keep
                    // what has been gathered.
                    break;
                }
                vflags = take(q, c);
            } else {
                v4l2_queryctrl q{};
                q.id = last | V4L2_CTRL_FLAG_NEXT_CTRL;
                if (io.Ioctl(fd_, VIDIOC_QUERYCTRL, &q) != 0) {
                    if (errno == ENODEV) return -ENODEV;
                    break;
                }
                vflags = take(q, c);
            }
            if (c.id <= last) break;  // the driver went back: stop rather than loop
            // Moved on before the skips below, so that a control passed over is not asked for
            // again.
            last = c.id;
            if (vflags & V4L2_CTRL_FLAG_DISABLED) continue;
            const uint32_t cls = V4L2_CTRL_ID2CLASS(c.id);
            if (c.type == V4L2_CTRL_TYPE_CTRL_CLASS) {
                sections[cls] = c.name;
                continue;
            }
            if (c.type >= 0x0100 || c.type == 0) continue;  // compound controls are not shown
            if (c.type == V4L2_CTRL_TYPE_U8 || c.type == V4L2_CTRL_TYPE_U16 || c.type == V4L2_CTRL_TYPE_U32) continue;
            auto s = sections.find(cls);
            c.section = s != sections.end() ? s->second : class_name(cls);
            c.flags = flags_of(vflags);
            out.push_back(c);
        }
        return 0;
    }

    long load_menu(const caControlInfo& c, std::vector<caMenuItem>& out) override {
        if (open() != 0) return -ENODEV;
        // Caps the indexes tried as well as the items kept, since each gap also costs an ioctl and
        // a driver may claim a huge maximum.
        const int64_t end = std::min<int64_t>(c.maximum, c.minimum + 4 * (int64_t)kMaxMenuItems);
        // V4L2 menu indexes are unsigned, so a negative minimum starts at 0.
        for (int64_t i = std::max<int64_t>(c.minimum, 0); i <= end && out.size() < kMaxMenuItems; ++i) {
            v4l2_querymenu q{};
            q.id = c.id;
            q.index = (uint32_t)i;
            if (caGetV4L2Io().Ioctl(fd_, VIDIOC_QUERYMENU, &q) != 0) continue;  // a gap
            caMenuItem m;
            m.index = i;
            // The name and value of v4l2_querymenu share storage, so the control's type decides
            // which one is valid.
            if (c.type == kcaControlIntegerMenu) {
                m.value = q.value;
                m.name = std::to_string(q.value);
            } else {
                m.name = caDriverText(q.name, sizeof q.name);
            }
            out.push_back(m);
        }
        return 0;
    }

    long read(const caControlInfo& c, int64_t& value) override {
        if (open() != 0) return -ENODEV;
        v4l2_ext_control x{};
        x.id = c.id;
        if (ext(VIDIOC_G_EXT_CTRLS, x) != 0) return -errno;
        // The two members share storage, and a 32-bit control fills only the smaller one.
        value = c.type == kcaControlInteger64 ? x.value64 : x.value;
        return 0;
    }

    long read_text(const caControlInfo& c, std::string& value) override {
        if (open() != 0) return -ENODEV;
        if (c.maximum <= 0 || c.maximum > 4096) return -22;
        // V4L2 gives the maximum length without the NUL, so the buffer is one byte longer: a
        // maximum of 15 needs 16 bytes.
        std::vector<char> text((size_t)c.maximum + 1, 0);
        v4l2_ext_control x{};
        x.id = c.id;
        x.size = (uint32_t)text.size();
        x.string = text.data();
        if (ext(VIDIOC_G_EXT_CTRLS, x) != 0) return -errno;
        value = caDriverText(text.data(), text.size());
        return 0;
    }

    long write(const caControlInfo& c, int64_t value) override {
        if (open() != 0) return -ENODEV;
        v4l2_ext_control x{};
        x.id = c.id;
        if (c.type == kcaControlInteger64) x.value64 = value;
        else x.value = (int32_t)value;
        if (ext(VIDIOC_S_EXT_CTRLS, x) != 0) {
            // Saved at once, because tracing may change errno. strerrorname_np returns null for an
            // unknown number, which must not reach %s.
            const int e = errno;
            yTraceNote("caDeviceControls::Set() - %s: %s failed %s\n", node_.c_str(), c.name.c_str(),
                       strerrorname_np(e) ? strerrorname_np(e) : "<Unknown error>");
            return -e;
        }
        return 0;
    }

private:
    // One control's current value through VIDIOC_G_EXT_CTRLS or VIDIOC_S_EXT_CTRLS (errno on failure).
    int ext(unsigned long request, v4l2_ext_control& x) {
        v4l2_ext_controls xs{};
        xs.which = V4L2_CTRL_WHICH_CUR_VAL;
        xs.count = 1;
        xs.controls = &x;
        return caGetV4L2Io().Ioctl(fd_, request, &xs);
    }

    std::string node_;
    // Stays -1 until open() succeeds, which is how the destructor knows whether there is anything
    // to close.
    int fd_ = -1;
};

// ---- ALSA mixer ----

constexpr uint32_t kAlsaBase = 0x00A10000;

// Makes up to three controls from each mixer element, with the id kAlsaBase + position * 4 + part,
// where part is 0 for volume, 1 for switch and 2 for menu. Example: the switch of element 2 is
// 0x00A10009; less the base that is 9, and 9 / 4 = 2, 9 & 3 = 1. An id holds only while the mixer
// lists its elements in the same order.
class caAlsaControls : public caDeviceControls {
public:
    explicit caAlsaControls(std::string pcm) : pcm_(std::move(pcm)) {}

protected:
    long load(std::vector<caControlInfo>& out) override {
        elements_.clear();
        const int r = caGetAlsaIo().MixerElements(pcm_.c_str(), elements_);
        if (r < 0) return r;
        // An element gives three controls at most, so this cut keeps the whole list within
        // kMaxControls.
        if (elements_.size() > kMaxControls / 3) elements_.resize(kMaxControls / 3);
        for (size_t k = 0; k < elements_.size(); ++k) {
            const caAlsaMixerElement& e = elements_[k];
            // This text is only the label; the mixer calls use the element's own name.
            const std::string name = caCutText(e.name, 255);
            if (e.volume) {
                caControlInfo c;
                c.id = kAlsaBase + (uint32_t)k * 4;
                c.section = "Capture";
                c.name = name;
                c.minimum = e.minimum;
                c.maximum = e.maximum;
                c.step = 1;
                // On a dB scale the default is 0 dB or the nearest value in range: -6000 to -300
                // gives -300. A raw scale does not tell where 0 dB lies, so its maximum is used.
                c.defaultValue = e.db ? std::clamp<int64_t>(0, e.minimum, e.maximum) : e.maximum;
                c.unit = e.db ? "dB" : "";
                out.push_back(c);
            }
            if (e.hasSwitch) {
                caControlInfo c;
                c.id = kAlsaBase + (uint32_t)k * 4 + 1;
                c.section = "Capture";
                c.name = name + " Switch";
                c.type = kcaControlBoolean;
                c.maximum = 1;
                c.defaultValue = 1;
                out.push_back(c);
            }
            if (!e.items.empty()) {
                caControlInfo c;
                c.id = kAlsaBase + (uint32_t)k * 4 + 2;
                c.section = "Capture";
                c.name = name;
                c.type = kcaControlMenu;
                // There is at least one item here, so the last index cannot fall below 0.
                c.maximum = (int64_t)std::min(e.items.size(), kMaxMenuItems) - 1;
                out.push_back(c);
            }
        }
        return 0;
    }
    long load_menu(const caControlInfo& c, std::vector<caMenuItem>& out) override {
        const caAlsaMixerElement* e = element(c.id);
        if (!e) return -22;
        for (size_t i = 0; i < e->items.size() && i < kMaxMenuItems; ++i) out.push_back({(int64_t)i, caCutText(e->items[i], 255), 0});
        return 0;
    }
    // A volume reads as its loudest channel.
    long read(const caControlInfo& c, int64_t& value) override {
        const caAlsaMixerElement* e = element(c.id);
        if (!e) return -22;
        std::vector<long> values;
        // The low two bits of the id are the part number that MixerGet() takes as what.
        const int r = caGetAlsaIo().MixerGet(pcm_.c_str(), e->name.c_str(), (int)(c.id & 3), values);
        if (r < 0) return r;
        if (values.empty()) return -EIO;
        value = *std::max_element(values.begin(), values.end());
        return 0;
    }
    // One slider moves every channel by the same step, so the balance stays.
    long write(const caControlInfo& c, int64_t value) override {
        const caAlsaMixerElement* e = element(c.id);
        if (!e) return -22;
        const int what = (int)(c.id & 3);
        std::vector<long> values;
        if (what == 0) {
            int r = caGetAlsaIo().MixerGet(pcm_.c_str(), e->name.c_str(), 0, values);
            if (r < 0) return r;
            if (values.empty()) return -EIO;
            // Example: channels at -600 and -900 with -300 asked for. The loudest is -600, so
            // delta is 300 and they become -300 and -600. The clamp stops a channel that reaches
            // the end of the range.
            const long delta = (long)value - *std::max_element(values.begin(), values.end());
            for (long& v : values) v = std::clamp<long>(v + delta, e->minimum, e->maximum);
        } else {
            // A switch is set alike on all channels, while a menu has one value for the whole
            // element.
            values.assign(what == 1 ? (size_t)std::max(e->channels, 1) : 1, (long)value);
        }
        return caGetAlsaIo().MixerSet(pcm_.c_str(), e->name.c_str(), what, values);
    }

private:
    const caAlsaMixerElement* element(uint32_t id) const {
        // For an id below kAlsaBase the subtraction wraps round, but the next line turns such an
        // id down before k is used.
        const size_t k = (id - kAlsaBase) / 4;
        return id >= kAlsaBase && k < elements_.size() ? &elements_[k] : nullptr;
    }
    std::string pcm_;
    // Filled by load() alone; the ids count on its order.
    std::vector<caAlsaMixerElement> elements_;
};

// ---- Test devices ----

std::atomic<int32_t> g_brightness{0};
// The test settings belong to the process, so they outlast a caTestControls object and are shared
// between such objects. The starting values, the defaults in load() and the values in Reset() must
// be kept the same.
std::atomic<int32_t> g_pattern{0};
std::atomic<int32_t> g_frequency{1000};
std::atomic<int32_t> g_level{25};

constexpr uint32_t kTestPatternId = 0x009f0903;  // V4L2_CID_TEST_PATTERN
// slot() looks up the ids of both test sources, so all of them must differ.
constexpr uint32_t kFrequencyId = 0x00A20001;
constexpr uint32_t kLevelId = 0x00A20002;

class caTestControls : public caDeviceControls {
public:
    explicit caTestControls(bool video) : video_(video) {}

protected:
    long load(std::vector<caControlInfo>& out) override {
        auto add = [&](uint32_t id, const char* section, const char* name, int32_t type, int64_t lo, int64_t hi, int64_t def,
                       const char* unit) {
            caControlInfo c;
            c.id = id;
            c.section = section;
            c.name = name;
            c.type = type;
            c.minimum = lo;
            c.maximum = hi;
            c.defaultValue = def;
            c.unit = unit;
            out.push_back(c);
        };
        if (video_) {
            add(V4L2_CID_BRIGHTNESS, "User Controls", "Brightness", kcaControlInteger, -128, 127, 0, "");
            add(kTestPatternId, "User Controls", "Pattern", kcaControlMenu, 0, 1, 0, "");
        } else {
            add(kFrequencyId, "Tone", "Frequency", kcaControlInteger, 20, 20000, 1000, "Hz");
            add(kLevelId, "Tone", "Level", kcaControlInteger, 0, 100, 25, "%");
        }
        return 0;
    }
    long load_menu(const caControlInfo&, std::vector<caMenuItem>& out) override {
        // The indexes must match the range 0 to 1 that load() gives the pattern control.
        out.push_back({0, "Colour bars", 0});
        out.push_back({1, "Flat grey", 0});
        return 0;
    }
    long read(const caControlInfo& c, int64_t& value) override {
        std::atomic<int32_t>* v = slot(c.id);
        if (!v) return -22;
        value = v->load();
        return 0;
    }
    long write(const caControlInfo& c, int64_t value) override {
        std::atomic<int32_t>* v = slot(c.id);
        if (!v) return -22;
        v->store((int32_t)value);
        return 0;
    }

private:
    // Returns null for an unknown id, which read() and write() turn into -22.
    static std::atomic<int32_t>* slot(uint32_t id) {
        switch (id) {
        case V4L2_CID_BRIGHTNESS: return &g_brightness;
        case kTestPatternId: return &g_pattern;
        case kFrequencyId: return &g_frequency;
        case kLevelId: return &g_level;
        default: return nullptr;
        }
    }
    bool video_;
};

}  // namespace

// Relaxed order is enough for these reads: each value stands alone and announces no other data.
int32_t caTestSettings::Brightness() { return g_brightness.load(std::memory_order_relaxed); }
int32_t caTestSettings::Pattern() { return g_pattern.load(std::memory_order_relaxed); }
int32_t caTestSettings::ToneFrequency() { return g_frequency.load(std::memory_order_relaxed); }
int32_t caTestSettings::ToneLevel() { return g_level.load(std::memory_order_relaxed); }
// These are separate stores, so another thread may see some settings reset and others not yet.
void caTestSettings::Reset() {
    g_brightness = 0;
    g_pattern = 0;
    g_frequency = 1000;
    g_level = 25;
}

// Opens no device; that waits for the first call that loads the list. Test and firewire: paths are
// settled before kind is looked at, and those without controls give null, which callers must
// expect.
std::unique_ptr<caDeviceControls> caDeviceControls::Make(const std::string& path, long kind) {
    if (path == "test:pattern") return std::make_unique<caTestControls>(true);
    if (path == "test:tone") return std::make_unique<caTestControls>(false);
    if (path.compare(0, 5, "test:") == 0 || path.compare(0, 9, "firewire:") == 0) return nullptr;
    if (kind == 1) return std::make_unique<caAlsaControls>(path);
    return std::make_unique<caV4L2Controls>(path);
}

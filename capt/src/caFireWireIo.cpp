// The system's FireWire layer: cameras from sysfs, streams through libraw1394 and libiec61883
// (never libavdevice's reader, which blocks without a time-out), the AV/C output signal format
// through libavc1394.
#include "caFireWireIo.h"

#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include <libavc1394/avc1394.h>
#include <libavc1394/rom1394.h>
#include <libiec61883/iec61883.h>
#include <libraw1394/raw1394.h>

#include "caDeviceList.h"
#include "caErrnoName.h"
#include "yTrace.h"

caFireWireStream::~caFireWireStream() = default;
caFireWireIo::~caFireWireIo() = default;

namespace {

std::mutex g_bus_root_lock;
std::string g_bus_root = "/sys/bus/firewire/devices";

// A file that cannot be read gives an empty string, which callers treat as a missing value.
// Trailing blanks are cut because the GUID check accepts nothing after the digits.
std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// Accepts whole nodes such as "fw1" and refuses unit entries such as "fw1.0", whose dot is no
// digit.
bool is_node_name(const std::string& name) {
    if (name.size() < 3 || name.compare(0, 2, "fw") != 0) return false;
    return std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A camera on the real bus: frames arrive through libiec61883's callbacks inside
// raw1394_loop_iterate, which runs only when the raw1394 descriptor is readable.
class caRaw1394Stream : public caFireWireStream {
public:
    // Takes over the handle, already set to the camera's port, and destroys it in the destructor.
    caRaw1394Stream(raw1394handle_t handle, nodeid_t node, uint64_t guid, caFireWireMode mode)
        : handle_(handle), node_(node), guid_(guid), mode_(mode) {
        // bus_reset is given only the handle and finds the stream through this pointer.
        raw1394_set_userdata(handle_, this);
        // As large as the biggest frame dv_frame accepts, so storing a frame does not reallocate.
        frame_.reserve(576000);
        pending_.reserve(576000);
    }
    ~caRaw1394Stream() override {
        // Must come first: closing the receiver and giving back the channel both need the live
        // handle.
        Stop();
        raw1394_destroy_handle(handle_);
    }
    caFireWireMode Mode() const override { return mode_; }

    long Start() override {
        // With -1 the library picks a free plug at each end and writes its number back; Stop and
        // bus_reset need those numbers later.
        oplug_ = -1;
        iplug_ = -1;
        bandwidth_ = 1;
        channel_ = iec61883_cmp_connect(handle_, node_, &oplug_, raw1394_get_local_id(handle_), &iplug_, &bandwidth_);
        // Nothing has been reserved at this point, so there is nothing to undo.
        if (channel_ < 0) {
            yTraceNote("caFireWireStream::Start() - no channel or bandwidth for 0x%016" PRIx64 "\n", guid_);
            return -2002;
        }
        // Set once channel_ and the plugs hold the values that bus_reset passes on to reconnect.
        raw1394_set_bus_reset_handler(handle_, &caRaw1394Stream::bus_reset);
        int r = -1;
        if (mode_ == caFireWireMode::kDV) {
            dv_ = iec61883_dv_fb_init(handle_, &caRaw1394Stream::dv_frame, this);
            r = dv_ ? iec61883_dv_fb_start(dv_, channel_) : -1;
        } else {
            mpeg_ = iec61883_mpeg2_recv_init(handle_, &caRaw1394Stream::ts_packet, this);
            r = mpeg_ ? iec61883_mpeg2_recv_start(mpeg_, channel_) : -1;
        }
        if (r != 0) {
            // Noted before Stop, which sets channel_ to -1 and may change errno.
            yTraceNote("caFireWireStream::Start() - receiving on channel %d failed %s\n", channel_, errno_name(errno));
            Stop();
            return -1;
        }
        return 0;
    }

    // Returns 1 with data, 0 when there is none yet or stop_fd is signalled, and -1 when the
    // stream has ended. The data stays in frame_ and holds only until the next Read.
    int Read(int stop_fd, int timeout_ms, const uint8_t** data, size_t* size) override {
        // The callbacks run on this thread inside raw1394_loop_iterate below and set this again
        // once a buffer is full.
        ready_ = false;
        pollfd p[2] = {{raw1394_get_fd(handle_), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        // A negative stop_fd leaves the second entry out, and its revents are then not looked at.
        const int n = ::poll(p, stop_fd >= 0 ? 2 : 1, timeout_ms);
        if (n < 0) return errno == EINTR ? 0 : -1;
        // A stop request wins even when bus data is waiting.
        if (n == 0 || (stop_fd >= 0 && (p[1].revents & POLLIN))) return 0;
        if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
        if (raw1394_loop_iterate(handle_) < 0 && errno != EINTR && errno != EAGAIN) {
            yTraceNote("caFireWireStream::Read() - 0x%016" PRIx64 " ended: %s\n", guid_, errno_name(errno));
            return -1;
        }
        // bus_reset cannot return the loss of the camera itself, so it leaves this flag for Read
        // to report.
        if (gone_) return -1;
        // One pass often brings only part of a frame or run; the caller simply reads again.
        if (!ready_) return 0;
        *data = frame_.data();
        *size = frame_.size();
        return 1;
    }

    // Can be called repeatedly, as after a failed Start and again from the destructor: null
    // pointers and channel -1 mark what is already released. The receiver is closed before its
    // channel is given back.
    void Stop() override {
        if (dv_) iec61883_dv_fb_close(dv_);
        if (mpeg_) iec61883_mpeg2_close(mpeg_);
        dv_ = nullptr;
        mpeg_ = nullptr;
        if (channel_ >= 0) iec61883_cmp_disconnect(handle_, node_, oplug_, raw1394_get_local_id(handle_), iplug_, channel_, bandwidth_);
        channel_ = -1;
    }

private:
    static int dv_frame(unsigned char* data, int len, int complete, void* self_ptr) {
        auto* self = static_cast<caRaw1394Stream*>(self_ptr);
        // Incomplete frames are dropped. The data is copied because the buffer is the library's,
        // and if two frames arrive in one pass the later replaces the earlier.
        if (complete && len > 0 && (size_t)len <= 576000) {
            self->frame_.assign(data, data + len);
            self->ready_ = true;
        }
        return 0;
    }
    // Transport packets are handed out in runs of 64.
    static int ts_packet(unsigned char* data, int len, unsigned int, void* self_ptr) {
        auto* self = static_cast<caRaw1394Stream*>(self_ptr);
        if (len != IEC61883_MPEG2_TSP_SIZE) return 0;
        self->pending_.insert(self->pending_.end(), data, data + len);
        // 64 packets of 188 bytes make 12,032 bytes; 63 packets, 11,844 bytes, still wait. The
        // swap hands the run over without copying, and clear keeps the old buffer's memory for the
        // next run.
        if (self->pending_.size() >= 64 * IEC61883_MPEG2_TSP_SIZE) {
            self->frame_.swap(self->pending_);
            self->pending_.clear();
            self->ready_ = true;
        }
        return 0;
    }
    // After a bus reset the camera may have a new node id, or be gone.
    static int bus_reset(raw1394handle_t handle, unsigned int generation) {
        // Comes first, because requests carrying the old bus generation are refused.
        raw1394_update_generation(handle, generation);
        auto* self = static_cast<caRaw1394Stream*>(raw1394_get_userdata(handle));
        const int count = raw1394_get_nodecount(handle);
        for (int i = 0; i < count; ++i) {
            // 0xffc0 addresses the local bus and the low six bits hold the node number, so node 2
            // is 0xffc2.
            const nodeid_t id = (nodeid_t)(0xffc0 | i);
            // The GUID is the only identity that outlasts a reset.
            if (rom1394_get_guid(handle, id) == self->guid_) {
                // Stop disconnects through node_, so it must follow the camera.
                self->node_ = id;
                const int c = iec61883_cmp_reconnect(handle, id, &self->oplug_, raw1394_get_local_id(handle), &self->iplug_,
                                                     &self->bandwidth_, self->channel_);
                if (c >= 0 && c != self->channel_) yTraceNote("caFireWireStream - the camera moved to channel %d\n", c);
                return 0;
            }
        }
        yTraceNote("caFireWireStream - 0x%016" PRIx64 " left the bus\n", self->guid_);
        self->gone_ = true;
        return 0;
    }

    raw1394handle_t handle_;
    nodeid_t node_;
    uint64_t guid_;
    caFireWireMode mode_;
    iec61883_dv_fb_t dv_ = nullptr;
    iec61883_mpeg2_t mpeg_ = nullptr;
    int channel_ = -1;
    int oplug_ = -1;
    int iplug_ = -1;
    int bandwidth_ = 0;
    bool ready_ = false;
    bool gone_ = false;
    std::vector<uint8_t> frame_;
    std::vector<uint8_t> pending_;
};

caFireWireIo g_system_io;
// Atomic, so the layer can be swapped while other threads fetch it.
std::atomic<caFireWireIo*> g_io{&g_system_io};

}  // namespace

// Null restores the system layer. The pointer is not owned: io must outlive its use here.
void caSetFireWireIo(caFireWireIo* io) { g_io.store(io ? io : &g_system_io); }
caFireWireIo& caGetFireWireIo() { return *g_io.load(); }

// Null or an empty string restores the system's folder.
void caSetFireWireRoot(const char* root) {
    std::lock_guard<std::mutex> guard(g_bus_root_lock);
    g_bus_root = root && *root ? root : "/sys/bus/firewire/devices";
}

std::string caFireWireRoot() {
    std::lock_guard<std::mutex> guard(g_bus_root_lock);
    return g_bus_root;
}

// Padded to 16 digits, so 0x1a becomes "firewire:0x000000000000001a" and text order equals numeric
// order.
std::string caFireWirePath(uint64_t guid) {
    char text[40];
    std::snprintf(text, sizeof text, "firewire:0x%016" PRIx64, guid);
    return text;
}

// The reverse of caFireWirePath, taking 1 to 16 hex digits in either case. 0 means that the path
// is not a FireWire one, so 0 cannot serve as a GUID.
uint64_t caFireWireGuid(const std::string& path) {
    static const char kPrefix[] = "firewire:0x";
    if (path.compare(0, sizeof kPrefix - 1, kPrefix) != 0 || path.size() == sizeof kPrefix - 1 ||
        path.size() > sizeof kPrefix - 1 + 16)
        return 0;
    uint64_t guid = 0;
    for (size_t i = sizeof kPrefix - 1; i < path.size(); ++i) {
        const char c = path[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) return 0;
        // Each digit shifts the former ones up by four bits: "1a" gives 1, then 1 * 16 + 10 = 26.
        // The length limit above keeps 16 digits within 64 bits.
        guid = guid << 4 | (uint64_t)v;
    }
    return guid;
}

// Appends to out without clearing it; a missing folder, as on a machine with no FireWire, adds
// nothing.
void caListFireWireCameras(const std::string& root, std::vector<caFireWireCamera>& out) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(root.c_str())) {
        while (dirent* e = readdir(dir))
            if (is_node_name(e->d_name)) names.emplace_back(e->d_name);
        closedir(dir);
    }
    // Shorter names first gives numeric order: "fw2" before "fw10".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& name : names) {
        const std::string folder = root + "/" + name;
        // Units are listed as "specifier:version" pairs separated by spaces.
        const std::string units = read_line(folder + "/units");
        // Nodes without this unit pair are not cameras and are passed over.
        if (units.find("0x00a02d:0x010001") == std::string::npos) continue;
        const std::string guid_text = read_line(folder + "/guid");
        char* end = nullptr;
        const uint64_t guid = std::strtoull(guid_text.c_str(), &end, 16);
        // Refuses an empty or zero GUID and text with anything after the number. strtoull itself
        // accepts the "0x" in front.
        if (guid == 0 || !end || *end) continue;
        caFireWireCamera c;
        c.guid = guid;
        c.node = name;
        c.vendor = caCutText(read_line(folder + "/vendor_name"), 255);
        c.model = caCutText(read_line(folder + "/model_name"), 255);
        // The model becomes the device's name in the list, so it must not be empty.
        if (c.model.empty()) c.model = "DV Camera";
        out.push_back(c);
    }
}

// Tells whether this process may both read and write the node, judged from its owner, group and
// mode. reason is filled in on success too, for later notes.
bool caFireWireNodeReachable(const std::string& node_path, std::string& reason) {
    struct stat st;
    char text[512];
    if (stat(node_path.c_str(), &st) != 0) {
        std::snprintf(text, sizeof text, "%s: %s", node_path.c_str(), errno_name(errno));
        reason = text;
        return false;
    }
    const group* g = getgrgid(st.st_gid);
    std::snprintf(text, sizeof text, "%s: group %s, mode %04o", node_path.c_str(), g ? g->gr_name : "?",
                  (unsigned)(st.st_mode & 07777));
    reason = text;
    const uid_t uid = geteuid();
    if (uid == 0) return true;
    // The first class that fits decides alone, as in the kernel: an owner facing mode 0460 is
    // refused even if the group would be let in.
    if (st.st_uid == uid) return (st.st_mode & 0600) == 0600;
    bool member = getegid() == st.st_gid;
    gid_t groups[256];
    const int n = getgroups(256, groups);
    for (int i = 0; i < n && !member; ++i) member = groups[i] == st.st_gid;
    // Both bits are needed: mode 0640 masked with 0060 leaves 0040, so a group member is refused.
    if (member) return (st.st_mode & 0060) == 0060;
    return (st.st_mode & 0006) == 0006;
}

void caFireWireIo::ListCameras(std::vector<caFireWireCamera>& out) { caListFireWireCameras(caFireWireRoot(), out); }

// On success the caller owns the stream in *out; on every failure with a non-null out, *out is
// null.
long caFireWireIo::Open(uint64_t guid, caFireWireStream** out) {
    if (!out) return -22;
    *out = nullptr;
    std::vector<caFireWireCamera> cameras;
    ListCameras(cameras);
    // Points into cameras, which must not change from here on.
    const caFireWireCamera* camera = nullptr;
    for (const caFireWireCamera& c : cameras)
        if (c.guid == guid) camera = &c;
    if (!camera) return -1;
    std::string reason;
    // Checked before libraw1394 is asked, so that a permission problem is logged with the node's
    // group and mode.
    if (!caFireWireNodeReachable(caDeviceRoot() + "/" + camera->node, reason)) {
        yTraceNote("caFireWireIo::Open() - cannot reach %s (members of its group may; see the \"video\" group)\n",
                   reason.c_str());
        return kcaErrDVBus;
    }
    raw1394handle_t handle = raw1394_new_handle();
    if (!handle) {
        yTraceNote("caFireWireIo::Open() - no raw1394 handle for %s: %s\n", reason.c_str(), errno_name(errno));
        return kcaErrDVBus;
    }
    raw1394_portinfo ports[16];
    const int port_count = raw1394_get_port_info(handle, ports, 16);
    // The library may report more ports than the array holds, hence the second limit.
    for (int port = 0; port < port_count && port < 16; ++port) {
        if (raw1394_set_port(handle, port) != 0) continue;
        const int count = raw1394_get_nodecount(handle);
        for (int i = 0; i < count; ++i) {
            const nodeid_t node = (nodeid_t)(0xffc0 | i);
            // Searched by GUID, since the bus hands out node numbers anew at each reset.
            if (rom1394_get_guid(handle, node) != guid) continue;
            // The output plug's signal format: DVCR (0x80) is DV, MPEG2-TS (0xa0) HDV. A camera that
            // does not answer is taken for DV, as older camcorders are.
            quadlet_t request[2] = {AVC1394_CTYPE_STATUS | AVC1394_SUBUNIT_TYPE_UNIT | AVC1394_SUBUNIT_ID_IGNORE |
                                        AVC1394_COMMAND_OUTPUT_PLUG_SIGNAL_FORMAT | 0,
                                    0xffffffff};
            unsigned int length = 0;
            quadlet_t* response = avc1394_transaction_block2(handle, node, request, 2, &length, 2);
            caFireWireMode mode = caFireWireMode::kDV;
            // A short answer or any response other than "implemented" also leaves the mode at DV.
            if (response && length >= 2 && AVC1394_MASK_RESPONSE(response[0]) == AVC1394_RESPONSE_IMPLEMENTED) {
                // The format is the top byte of the second quadlet: 0xa0ffffff gives 0xa0, HDV.
                const unsigned fmt = response[1] >> 24;
                if (fmt == 0xa0) mode = caFireWireMode::kHDV;
                else if (fmt != 0x80) {
                    // The response block belongs to the handle, so it is closed first; fmt has
                    // already been read from it.
                    avc1394_transaction_block_close(handle);
                    raw1394_destroy_handle(handle);
                    yTraceNote("caFireWireIo::Open() - %s sends format 0x%02x, neither DV nor HDV\n", camera->node.c_str(), fmt);
                    return -2003;
                }
            }
            if (response) avc1394_transaction_block_close(handle);
            *out = new caRaw1394Stream(handle, node, guid, mode);
            return 0;
        }
    }
    // No stream has taken the handle over, so it is released here.
    raw1394_destroy_handle(handle);
    yTraceNote("caFireWireIo::Open() - 0x%016" PRIx64 " is listed but not on any bus (%s)\n", guid, reason.c_str());
    return kcaErrDVBus;
}

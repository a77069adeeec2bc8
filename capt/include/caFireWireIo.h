// The layer between FireWire capture and the IEEE 1394 bus (libraw1394, libiec61883, libavc1394),
// so tests and the "Test DV" camera can put their own bus in place. The default lists cameras from
// sysfs and streams through the real bus; a replacement stays the caller's and must outlive every
// session using it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Error codes of FireWire cameras (range -2000 .. -1000, "capt errors").
inline constexpr long kcaErrDVBus = -2001;  // a listed camera the program cannot reach

struct caFireWireCamera {
    uint64_t guid = 0;
    std::string node;    // "fw1"
    std::string vendor;  // vendor_name
    std::string model;   // model_name
};

// What a camera sends.
enum class caFireWireMode { kDV, kHDV };

// One opened camera. Read runs on the source's thread; Start and Stop on it as well.
class caFireWireStream {
public:
    virtual ~caFireWireStream();
    virtual caFireWireMode Mode() const = 0;
    // Picture lines of the DV system the camera sends (480 or 576; HDV 1080 or 720), as far as
    // known before the first frame; a frame of another size is scaled to it.
    virtual int Lines() const { return 480; }
    // Connects (CMP: channel and bandwidth) and starts receiving. 0, or -2002 when the bus has no
    // channel or bandwidth left, -1 otherwise.
    virtual long Start() = 0;
    // Waits at most timeout_ms for the next whole DV frame (HDV: a run of transport packets), or
    // until stop_fd is readable. 1 with *data, *size valid to the next call; 0 nothing came (a
    // time-out, the stop, a bus reset survived); -1 the camera is gone.
    virtual int Read(int stop_fd, int timeout_ms, const uint8_t** data, size_t* size) = 0;
    virtual void Stop() = 0;
};

class caFireWireIo {
public:
    virtual ~caFireWireIo();
    // AV/C cameras under the sysfs root (units "0x00a02d:0x010001"), sorted by node.
    virtual void ListCameras(std::vector<caFireWireCamera>& out);
    // Opens the camera with guid. 0 and *out (the caller deletes it); -2001 a camera that cannot
    // be reached (the trace names node, group and mode); -2003 one that sends neither DV nor HDV;
    // -1 no such camera.
    virtual long Open(uint64_t guid, caFireWireStream** out);
};

// Replace (null restores the system's).
void caSetFireWireIo(caFireWireIo* io);
caFireWireIo& caGetFireWireIo();
// The sysfs folder of FireWire devices ("/sys/bus/firewire/devices" unless set for tests).
void caSetFireWireRoot(const char* root);
std::string caFireWireRoot();

// The cameras of a sysfs folder (what the default ListCameras reads).
void caListFireWireCameras(const std::string& root, std::vector<caFireWireCamera>& out);
// Whether this process may open the device node (owner, group, mode); when not, why (the node,
// its group and mode) in reason.
bool caFireWireNodeReachable(const std::string& node_path, std::string& reason);
// Device paths: "firewire:0x<16 hex digits>", and back (0 when path is not one).
std::string caFireWirePath(uint64_t guid);
uint64_t caFireWireGuid(const std::string& path);

// A stream that hands out the frames of a DV file at their own rate, looping (the "Test DV" camera).
// nullptr when the file holds no DV frames (at most 64 MiB).
caFireWireStream* caMakeDVFileStream(const std::string& file);
// The same for an HDV camera over an MPEG-2 transport stream file of 188-byte packets, handed out
// in runs of 64 at the pace of its program clock (the "Test HDV" camera). nullptr when the file is
// no such stream or carries no program clock.
caFireWireStream* caMakeTSFileStream(const std::string& file);

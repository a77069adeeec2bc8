/*
 * Gathers V4L2 nodes, FireWire cameras and ALSA capture PCMs, plus test devices when the
 * environment asks for them, into one list of name, description, path and kind (0 video, 1 audio).
 * The list is built afresh on every call and nothing is cached. It reaches callers directly or
 * through the function table from caDeviceEntry, which also carries session creation and the
 * device watch. The device root is the one setting shared between threads; it is copied out under
 * its lock, so a new root takes effect at the next listing or watch start.
 */
#include "caDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "caDeviceEntry.h"
#include "caDeviceIo.h"
#include "caDeviceList.h"
#include "caFireWireIo.h"
#include "caSession.h"
#include "caXIPropertyPageHost.h"
#include <atomic>
#include "yBoot.h"
#include "yErrCodeManager.h"
#include "yStringID.h"
#include "yTrace.h"

caSession* caMakeLinuxSession();

namespace {

std::mutex g_root_lock;
std::string g_root = "/dev";

// Only the exact text "1" turns the test devices on.
bool test_devices_on() {
    const char* v = std::getenv("CORVANE_TEST_CAPTURE");
    return v && std::strcmp(v, "1") == 0;
}

// The limits are in bytes; caCutText keeps a cut from splitting a character.
caDevIterator::ca_dev make_dev(const std::string& name, const std::string& description, const std::string& path,
                               long kind) {
    caDevIterator::ca_dev d;
    d.name = caCutText(name, 255).c_str();
    d.description = caCutText(description, 255).c_str();
    d.path = caCutText(path, 511).c_str();
    d.kind = kind;
    return d;
}

// readdir promises no order, so the names are sorted as text ("video10" before "video2"). "." and
// ".." are included, and a folder that cannot be opened gives an empty list.
std::vector<std::string> sorted_entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) names.emplace_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool is_video_node(const std::string& name) {
    if (name.compare(0, 5, "video") != 0 || name.size() == 5) return false;
    return std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty when the path does not resolve, such as a dangling link.
std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The /dev/v4l/by-id link that leads to node, else node itself.
std::string stable_path(const std::string& root, const std::string& node) {
    const std::string target = real_path(node);
    const std::string folder = root + "/v4l/by-id";
    // Dangling links resolve to an empty string as well, so an empty target would match the first
    // of them. When several links lead to the node, the first in text order wins.
    if (!target.empty())
        for (const std::string& link : sorted_entries(folder)) {
            if (link == "." || link == "..") continue;
            if (real_path(folder + "/" + link) == target) return folder + "/" + link;
        }
    return node;
}

void list_video(const std::string& root, std::vector<caDevIterator::ca_dev>& out) {
    caV4L2Io& io = caGetV4L2Io();
    for (const std::string& name : sorted_entries(root)) {
        if (!is_video_node(name)) continue;
        const std::string node = root + "/" + name;
        const int fd = io.Open(node.c_str(), O_RDWR | O_NONBLOCK);
        // A node that cannot be opened, for lack of permission for instance, is left out without a
        // note.
        if (fd < 0) continue;
        v4l2_capability cap{};
        const bool ok = io.Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
        io.Close(fd);
        if (!ok) continue;
        // capabilities covers the whole device, device_caps just this node. A camera's metadata
        // node would pass for a capture node if only the former were read.
        const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;  // metadata, output nodes
        // The fields are fixed arrays, so the length is bounded by the array even when no zero
        // ends the text.
        auto field = [](const uint8_t* s, size_t n) { return std::string((const char*)s, strnlen((const char*)s, n)); };
        const std::string card = field(cap.card, sizeof cap.card);
        const std::string description = field(cap.driver, sizeof cap.driver) + " " + field(cap.bus_info, sizeof cap.bus_info);
        out.push_back(make_dev(card, description, stable_path(root, node), 0));
    }
}

}  // namespace

std::string caCutText(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    // Steps back over continuation bytes: "a" plus a two-byte letter cut to 2 bytes has text[2] in
    // mid-letter, so n drops to 1 and "a" remains.
    size_t n = max;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;  // text[n] starts the cut-off part
    return text.substr(0, n);
}

std::string caDeviceRoot() {
    std::lock_guard<std::mutex> guard(g_root_lock);
    return g_root;
}

std::vector<caDevIterator::ca_dev> caListDevices() {
    std::vector<caDevIterator::ca_dev> video, audio;
    list_video(caDeviceRoot(), video);
    std::vector<caFireWireCamera> cameras;
    caGetFireWireIo().ListCameras(cameras);
    // Cameras are addressed by GUID, because the number in a node name can change when the bus is
    // reset.
    for (const caFireWireCamera& c : cameras)
        video.push_back(make_dev(c.model, c.vendor.empty() ? "FireWire" : c.vendor + " FireWire", caFireWirePath(c.guid), 0));
    std::vector<caAlsaPcmInfo> pcms;
    caGetAlsaIo().ListCapturePcms(pcms);
    for (const caAlsaPcmInfo& p : pcms) audio.push_back(make_dev(p.name, p.description, p.path, 1));
    if (test_devices_on()) {
        video.push_back(make_dev("Test Pattern", "colour bars and a 1 kHz tone", "test:pattern", 0));
        // The file devices are offered only while their variable names an existing regular file.
        const char* dv = std::getenv("CORVANE_TEST_DV");
        struct stat st;
        if (dv && *dv && stat(dv, &st) == 0 && S_ISREG(st.st_mode))
            video.push_back(make_dev("Test DV", std::string("DV file ") + dv, "test:dv", 0));
        const char* hdv = std::getenv("CORVANE_TEST_HDV");
        if (hdv && *hdv && stat(hdv, &st) == 0 && S_ISREG(st.st_mode))
            video.push_back(make_dev("Test HDV", std::string("HDV file ") + hdv, "test:hdv", 0));
        audio.push_back(make_dev("Test Tone", "a 1 kHz tone", "test:tone", 1));
    }
    // Plain byte order puts "/dev/..." before "firewire:..." and that before "test:...".
    auto by_path = [](const caDevIterator::ca_dev& a, const caDevIterator::ca_dev& b) {
        return std::strcmp(a.path.CString(), b.path.CString()) < 0;
    };
    std::stable_sort(video.begin(), video.end(), by_path);
    std::stable_sort(audio.begin(), audio.end(), by_path);
    video.insert(video.end(), audio.begin(), audio.end());
    return video;
}

namespace {
// A null out creates nothing and still returns 0; the second argument is ignored.
long create_session(caSession** out, const char*) {
    if (out) *out = caMakeLinuxSession();
    return 0;
}
}  // namespace

extern "C" const caDeviceApi* caDeviceEntry() {
    // Built at the first call and valid until the program ends. The initialisers go by position,
    // so they must follow the field order of caDeviceApi.
    static const caDeviceApi api{caListDevices, create_session, caStartWatch, caStopWatch};
    return &api;
}

// Null or an empty string restores "/dev". A running watch keeps the root it was started with.
void caDevices::SetDeviceRoot(const char* root) {
    std::lock_guard<std::mutex> guard(g_root_lock);
    g_root = root && *root ? root : "/dev";
}

void caDevices::GetDeviceRoot(yString& out) { out = caDeviceRoot().c_str(); }

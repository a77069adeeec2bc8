// Camera frames as a V4L2 driver hands them over, through the capture source's whole path: the
// input picks the format, size and line length the driver reports, the byte count DQBUF gives
// (true or not) and the frame's bytes; a session runs the source until a few frames were dequeued.
// Input: format byte, width byte, height byte, line length (2 bytes), byte count (4 bytes), payload.
#include <linux/videodev2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "CaptureClient.h"
#include "FakeV4L2.h"
#include "FuzzFiles.h"
#include "caDevices.h"
#include "caSession.h"
#include "yRecord.h"

namespace {
std::string g_root;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_root = FuzzFolder("capt_v4l2frames");
    caDevices::SetDeviceRoot(g_root.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    static const uint32_t formats[] = {V4L2_PIX_FMT_YUYV,  V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_RGB24,
                                       V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_XBGR32, V4L2_PIX_FMT_BGR32, V4L2_PIX_FMT_DV};
    FakeV4L2 fake;
    ScopedV4L2 use(&fake);
    FakeNode node;
    node.formats = {formats[data[0] % 8]};
    node.width = 1 + data[1];
    node.height = 1 + data[2];
    node.bytesperline = uint32_t(data[3]) << 8 | data[4];
    node.bytesused = uint32_t(data[5]) << 24 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 8 | data[8];
    node.payload.assign(data + 9, data + size);
    AddFakeNode(fake, g_root, "video0", node);

    auto* client = new CaptureClient;
    client->read_numbers = false;
    caSession* session = nullptr;
    caDevices::CreateSession(&session, nullptr);
    yRecord settings;
    settings.SetCString("format", "video");
    long index = -1;
    if (session->Initialize(&settings, node.card.c_str(), client, &index) == 0) {
        void* raw = nullptr;
        if (session->QueryInterface(caXIDirect3DSession::XID(), &raw) == 0) {
            auto* d3d = static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw));
            d3d->SetSurfaceReceiver(client, index);
            d3d->Release();
        }
        for (long s = 0; s < session->StreamCount(index); ++s) session->SetTickAction(client, index, s);
        if (session->PrepareToStart() == 0 && session->Start() == 0) {
            wait_until([&] { return fake.dequeued >= 3; }, 2000);
            session->Stop();
        }
    }
    session->Release();
    client->Release();
    return 0;
}

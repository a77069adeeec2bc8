/*
 * Runs a session's V4L2 capture path against an in-process fake driver: which pixel format is
 * picked, how buffers circulate, what pixels reach the client, and what happens on false byte
 * counts, short rows and a vanished device. The fake tests describe a FakeNode, and camera_session
 * plugs it in as video0 and takes a session up to PrepareToStart. The streaming tests then call
 * Start and wait on counters with wait_until, so a slow machine only makes them longer. The last
 * test drops the fake for a real capture node and skips itself when there is none.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CaptureClient.h"
#include "FakeV4L2.h"
#include "TestFolder.h"
#include "caDevices.h"
#include "caSession.h"
#include "mjpeg_write.h"
#include "yRecord.h"

namespace {

// One mid-grey MJPEG frame of width x height.
std::vector<uint8_t> grey_jpeg(int width, int height) {
    // The input is one BGRA picture with every byte 128, alpha included: 64 x 48 needs 12288
    // bytes.
    const auto frames = EncodeMJPEG({std::vector<uint8_t>((size_t)width * height * 4, 128)}, width, height);
    return frames.empty() ? std::vector<uint8_t>() : frames[0];
}

// A new session with the node as video0 and its camera initialised, presenting to client when
// Initialize succeeded (then PrepareToStart has run). *result gets Initialize's result.
caSession* camera_session(FakeV4L2& fake, const std::string& root, const FakeNode& node, CaptureClient* client,
                          long* result) {
    // The device root must already point at root, as SetUp arranges, because Initialize finds the
    // camera by its card name. The session comes back on failure too, so the caller has to release
    // it in either case.
    AddFakeNode(fake, root, "video0", node);
    caSession* session = nullptr;
    caDevices::CreateSession(&session, nullptr);
    yRecord settings;
    settings.SetCString("format", "video");
    long index = -1;
    *result = session->Initialize(&settings, node.card.c_str(), client, &index);
    if (*result != 0) return session;
    void* raw = nullptr;
    session->QueryInterface(caXIDirect3DSession::XID(), &raw);
    // The void pointer goes through xIUnknown first, so that the step down to the derived
    // interface is a typed cast that can adjust the address.
    auto* d3d = static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw));
    d3d->SetSurfaceReceiver(client, index);
    d3d->Release();
    // A failure here also lands in *result, so 0 means that the session is ready for Start.
    if (session->PrepareToStart() != 0) *result = -1;
    return session;
}

// TearDown runs before the members are destroyed, so the session is released while the fake and
// the folder still exist. The members then go in reverse order: use ends before the fake it points
// to.
struct V4L2SourceFixture : ::testing::Test {
    TestFolder root;
    FakeV4L2 fake;
    ScopedV4L2 use{&fake};
    CaptureClient* client = new CaptureClient;
    caSession* session = nullptr;
    void SetUp() override {
        client->read_numbers = false;
        caDevices::SetDeviceRoot(root.Path().c_str());
    }
    void TearDown() override {
        if (session) session->Release();
        client->Release();
        caDevices::SetDeviceRoot(nullptr);
    }
    // The session is kept even when opening fails, which leaves its release to TearDown.
    long open(const FakeNode& node) {
        long result = -1;
        session = camera_session(fake, root.Path(), node, client, &result);
        return result;
    }
};

}  // namespace

using caV4L2SourceTest = V4L2SourceFixture;

// YUYV and UYVY win over MJPEG wherever they stand in the list, and MJPEG wins over RGB24. With
// only H264 on offer, Initialize gives -1 and no format is set on the node.
TEST_F(caV4L2SourceTest, PicksTheBestFormatOnOffer) {
    struct Case {
        std::vector<uint32_t> offered;
        uint32_t chosen;  // 0: the node cannot be used
    } cases[] = {
        {{V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}, V4L2_PIX_FMT_YUYV},
        {{V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_UYVY}, V4L2_PIX_FMT_UYVY},
        {{V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_MJPEG}, V4L2_PIX_FMT_MJPEG},
        {{V4L2_PIX_FMT_BGR24}, V4L2_PIX_FMT_BGR24},
        {{V4L2_PIX_FMT_H264}, 0},
    };
    for (const Case& c : cases) {
        // A fresh fake for each case keeps chosen_format from carrying over; it must still be 0
        // after the H264 case.
        FakeV4L2 local;
        ScopedV4L2 use_local(&local);
        FakeNode node;
        node.formats = c.offered;
        long r = -1;
        caSession* s = camera_session(local, root.Path(), node, client, &r);
        EXPECT_EQ(r, c.chosen ? 0 : -1);
        EXPECT_EQ(local.chosen_format, c.chosen);
        s->Release();
    }
}

TEST_F(caV4L2SourceTest, BuffersCycleThroughDequeueAndRequeueSkippingEagain) {
    FakeNode node;
    // The script has eight steps and the wait below asks for twelve dequeues, so streaming has to
    // go on past its end.
    node.script = "ffaffaff";
    ASSERT_EQ(open(node), 0);
    ASSERT_EQ(session->Start(), 0);
    EXPECT_TRUE(wait_until([&] { return fake.dequeued >= 12 && client->Frames().size() >= 10; }));
    session->Stop();
    EXPECT_FALSE(fake.streaming);
    EXPECT_GE(fake.requeued.load(), fake.dequeued.load() - 1);  // each one back (the last maybe at stop)
    // Four buffers come round as 0, 1, 2, 3, 0. If an EAGAIN cost a buffer, 1 might be followed by
    // 3, where (1 + 1) % 4 demands 2.
    for (size_t i = 1; i < fake.dequeue_order.size(); ++i)
        EXPECT_EQ(fake.dequeue_order[i], (fake.dequeue_order[i - 1] + 1) % 4);
    const auto frames = client->Frames();
    ASSERT_GE(frames.size(), 10u);
    EXPECT_EQ(frames[0].width, 64);
    EXPECT_EQ(frames[0].height, 48);
}

TEST_F(caV4L2SourceTest, ConvertsYUYVAndDecodesMJPEGToGrey) {
    for (uint32_t format : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}) {
        FakeV4L2 local;
        ScopedV4L2 use_local(&local);
        FakeNode node;
        node.formats = {format};
        if (format == V4L2_PIX_FMT_MJPEG) node.payload = grey_jpeg(64, 48);
        struct Keep : CaptureClient {
            uint8_t pixel[4] = {};
            std::atomic<int> seen{0};
            void ReceiveSurface(caFrameBuffer* b, int64_t t) override {
                // Copies the pixel at column 30 of row 20, taking rows as packed: at width 64 that
                // is byte (20 * 64 + 30) * 4 = 5240. The count rises after the copy, so a count of
                // 3 means the pixel has been filled.
                memcpy(pixel, b->Data() + (20 * b->Width() + 30) * 4, 4);
                ++seen;
            }
        };
        auto* keep = new Keep;
        long r = -1;
        caSession* s = camera_session(local, root.Path(), node, keep, &r);
        ASSERT_EQ(r, 0);
        ASSERT_EQ(s->Start(), 0);
        EXPECT_TRUE(wait_until([&] { return keep->seen >= 3; }));
        s->Stop();
        // The JPEG's grey went in as 128, inside the window of 126 to 134. Its alpha went in as
        // 128 as well but must come out as 255, since JPEG carries none.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(keep->pixel[c], 130, 4) << "format " << format;
        EXPECT_EQ(keep->pixel[3], 255);
        s->Release();
        keep->Release();
    }
}

// A driver that reports more bytes than its buffer holds: only the buffer is read.
TEST_F(caV4L2SourceTest, AByteCountPastTheBufferIsCutToTheBuffer) {
    for (uint32_t format : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}) {
        FakeV4L2 local;
        ScopedV4L2 use_local(&local);
        FakeNode node;
        node.formats = {format};
        if (format == V4L2_PIX_FMT_MJPEG) node.payload = grey_jpeg(64, 48);
        // This claims 1 GiB, while a 64 x 48 YUYV picture takes 64 * 48 * 2 = 6144 bytes.
        node.bytesused = 1u << 30;
        auto* keep = new CaptureClient;
        long r = -1;
        caSession* s = camera_session(local, root.Path(), node, keep, &r);
        ASSERT_EQ(r, 0);
        ASSERT_EQ(s->Start(), 0);
        EXPECT_TRUE(wait_until([&] { return keep->Frames().size() >= 3; })) << "format " << format;
        s->Stop();
        s->Release();
        keep->Release();
    }
}

// The fake gives rows of two bytes a pixel whatever the format: for RGB that is shorter than a row
// of pixels, and a whole frame would not fit its buffer. Nothing is read past it: the frames go.
TEST_F(caV4L2SourceTest, ALineLengthShorterThanItsPixelsIsNotBelieved) {
    FakeNode node;
    // An RGB24 row needs 64 * 3 = 192 bytes but the fake gives 128, and 48 full rows would need
    // 9216 bytes where 6144 are there.
    node.formats = {V4L2_PIX_FMT_RGB24};
    ASSERT_EQ(open(node), 0);
    ASSERT_EQ(session->Start(), 0);
    // No frame will come to wait for, so the dequeues are counted. Six of them from four buffers
    // also show that dropped frames' buffers go back to the driver.
    EXPECT_TRUE(wait_until([&] { return fake.dequeued >= 6; }));
    session->Stop();
    EXPECT_TRUE(client->Frames().empty());
}

TEST_F(caV4L2SourceTest, UnpluggedCameraEndsItsSourceWithoutSpinning) {
    FakeNode node;
    // Three frames, then ENODEV, hence exactly three frames at the client below.
    node.script = "fffn";
    ASSERT_EQ(open(node), 0);
    ASSERT_EQ(session->Start(), 0);
    // The loop ends on the DQBUF that answers ENODEV, after its last poll.
    ASSERT_TRUE(wait_until([&] { return fake.gone(); }));
    const long polls = fake.polls;
    wait_ms(200);   // a window in which nothing may poll
    EXPECT_EQ(fake.polls.load(), polls);  // the thread has ended: nothing polls any more
    EXPECT_EQ(client->Frames().size(), 3u);
    // Stop still succeeds after the capture thread has ended by itself.
    EXPECT_EQ(session->Stop(), 0);
}

TEST_F(caV4L2SourceTest, RealCaptureNodeWhenPresent) {
    // Undoes what the fixture set up, so that enumeration and capture reach the machine's own
    // devices.
    caSetV4L2Io(nullptr);
    caDevices::SetDeviceRoot(nullptr);
    caDevIterator* it = caDevices::CreateDeviceIterator();
    it->Enumerate();
    caDevIterator::ca_dev d, camera;
    // Keeps the first match only, passing over the built-in devices, whose paths begin with
    // "test:".
    while (it->Next(d))
        if (d.kind == 0 && std::strncmp(d.path.CString(), "test:", 5) != 0 && camera.path.IsEmpty()) camera = d;
    it->Release();
    if (camera.path.IsEmpty()) GTEST_SKIP() << "no V4L2 capture node on this machine";
    caDevices::CreateSession(&session, nullptr);
    yRecord settings;
    settings.SetCString("format", "video");
    // The path goes in as the guid, which is looked for before the name, so two cameras of the
    // same name are not mixed up.
    settings.SetCString("guid", camera.path.CString());
    long index = -1;
    ASSERT_EQ(session->Initialize(&settings, camera.name.CString(), client, &index), 0);
    ASSERT_EQ(session->PrepareToStart(), 0);
    void* raw = nullptr;
    session->QueryInterface(caXIDirect3DSession::XID(), &raw);
    static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw))->SetSurfaceReceiver(client, index);
    static_cast<xIUnknown*>(raw)->Release();
    ASSERT_EQ(session->Start(), 0);
    EXPECT_TRUE(wait_until([&] { return !client->Frames().empty(); }));
    session->Stop();
}

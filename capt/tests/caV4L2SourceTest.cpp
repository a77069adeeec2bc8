#include <gtest/gtest.h>

#include <chrono>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CaptureClient.h"
#include "FakeV4L2.h"
#include "TestFolder.h"
#include "caDevices.h"
#include "caSession.h"
#include "yRecord.h"

namespace {

void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One mid-grey MJPEG frame of width x height, from libavcodec's encoder.
std::vector<uint8_t> grey_jpeg(int width, int height) {
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ422P;
    ctx->time_base = {1, 30};
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    f->width = width;
    f->height = height;
    f->format = ctx->pix_fmt;
    if (avcodec_open2(ctx, codec, nullptr) >= 0 && av_frame_get_buffer(f, 0) >= 0) {
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < height; ++y) memset(f->data[p] + y * f->linesize[p], 128, (size_t)f->linesize[p]);
        if (avcodec_send_frame(ctx, f) >= 0 && avcodec_receive_packet(ctx, pkt) >= 0) out.assign(pkt->data, pkt->data + pkt->size);
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return out;
}

struct V4L2Fixture : ::testing::Test {
    TestFolder root;
    FakeV4L2 fake;
    ScopedV4L2 use{&fake};
    CaptureClient* client = new CaptureClient;
    caSession* session = nullptr;
    void SetUp() override {
        client->read_numbers = false;
        caDevices::SetDeviceRoot(root.Path().c_str());
        caDevices::CreateSession(&session, nullptr);
    }
    void TearDown() override {
        session->Release();
        client->Release();
        caDevices::SetDeviceRoot(nullptr);
    }
    long open(const FakeNode& node, long* index) {
        AddFakeNode(fake, root.Path(), "video0", node);
        yRecord settings;
        settings.SetCString("format", "video");
        long r = session->Initialize(&settings, node.card.c_str(), client, index);
        if (r != 0) return r;
        void* raw = nullptr;
        session->QueryInterface(caXIDirect3DSession::XID(), &raw);
        auto* d3d = static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw));
        d3d->SetSurfaceReceiver(client, *index);
        d3d->Release();
        return session->PrepareToStart();
    }
};

}  // namespace

using caV4L2SourceTest = V4L2Fixture;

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
        FakeV4L2 local;
        ScopedV4L2 use_local(&local);
        FakeNode node;
        node.formats = c.offered;
        AddFakeNode(local, root.Path(), "video0", node);
        caSession* s = nullptr;
        caDevices::CreateSession(&s, nullptr);
        yRecord settings;
        settings.SetCString("format", "video");
        long index = -1;
        const long r = s->Initialize(&settings, node.card.c_str(), client, &index);
        EXPECT_EQ(r, c.chosen ? 0 : -1);
        EXPECT_EQ(local.chosen_format, c.chosen);
        s->Release();
    }
}

TEST_F(caV4L2SourceTest, BuffersCycleThroughDequeueAndRequeueSkippingEagain) {
    FakeNode node;
    node.script = "ffaffaff";
    long index = -1;
    ASSERT_EQ(open(node, &index), 0);
    ASSERT_EQ(session->Start(), 0);
    while (fake.dequeued < 12) wait_ms(5);
    session->Stop();
    EXPECT_FALSE(fake.streaming);
    EXPECT_GE(fake.requeued.load(), fake.dequeued.load() - 1);  // each one back (the last maybe at stop)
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
        AddFakeNode(local, root.Path(), "video0", node);
        struct Keep : CaptureClient {
            uint8_t pixel[4] = {};
            std::atomic<int> seen{0};
            void ReceiveSurface(caFrameBuffer* b, int64_t t) override {
                memcpy(pixel, b->Data() + (20 * b->Width() + 30) * 4, 4);
                ++seen;
            }
        };
        auto* keep = new Keep;
        caSession* s = nullptr;
        caDevices::CreateSession(&s, nullptr);
        yRecord settings;
        settings.SetCString("format", "video");
        long index = -1;
        ASSERT_EQ(s->Initialize(&settings, node.card.c_str(), keep, &index), 0);
        void* raw = nullptr;
        s->QueryInterface(caXIDirect3DSession::XID(), &raw);
        static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw))->SetSurfaceReceiver(keep, index);
        static_cast<xIUnknown*>(raw)->Release();
        ASSERT_EQ(s->PrepareToStart(), 0);
        ASSERT_EQ(s->Start(), 0);
        while (keep->seen < 3) wait_ms(5);
        s->Stop();
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(keep->pixel[c], 130, 4) << "format " << format;
        EXPECT_EQ(keep->pixel[3], 255);
        s->Release();
        keep->Release();
    }
}

TEST_F(caV4L2SourceTest, UnpluggedCameraEndsItsSourceWithoutSpinning) {
    FakeNode node;
    node.script = "fffn";
    long index = -1;
    ASSERT_EQ(open(node, &index), 0);
    ASSERT_EQ(session->Start(), 0);
    for (int i = 0; i < 400 && fake.dequeued < 3; ++i) wait_ms(5);
    wait_ms(100);
    const long polls = fake.polls;
    wait_ms(200);
    EXPECT_EQ(fake.polls.load(), polls);  // the thread has ended: nothing polls any more
    EXPECT_EQ(client->Frames().size(), 3u);
    EXPECT_EQ(session->Stop(), 0);
}

TEST_F(caV4L2SourceTest, RealCaptureNodeWhenPresent) {
    caSetV4L2Io(nullptr);
    caDevices::SetDeviceRoot(nullptr);
    caDevIterator* it = caDevices::CreateDeviceIterator();
    it->Enumerate();
    caDevIterator::ca_dev d, camera;
    while (it->Next(d))
        if (d.kind == 0 && std::strncmp(d.path.CString(), "test:", 5) != 0 && camera.path.IsEmpty()) camera = d;
    it->Release();
    if (camera.path.IsEmpty()) GTEST_SKIP() << "no V4L2 capture node on this machine";
    yRecord settings;
    settings.SetCString("format", "video");
    settings.SetCString("guid", camera.path.CString());
    long index = -1;
    ASSERT_EQ(session->Initialize(&settings, camera.name.CString(), client, &index), 0);
    ASSERT_EQ(session->PrepareToStart(), 0);
    void* raw = nullptr;
    session->QueryInterface(caXIDirect3DSession::XID(), &raw);
    static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw))->SetSurfaceReceiver(client, index);
    static_cast<xIUnknown*>(raw)->Release();
    ASSERT_EQ(session->Start(), 0);
    wait_ms(1000);
    session->Stop();
    EXPECT_FALSE(client->Frames().empty());
}

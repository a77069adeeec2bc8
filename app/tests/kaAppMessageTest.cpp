// kaApp's messages: capture devices coming and going, a lost 3D device, alert answers, the file
// panel's answer, closed windows and remote-procedure requests.
#include "kaApp.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AppWindowSupport.h"
#include "FakeV4L2.h"
#include "caDevices.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "neBuffer.h"
#include "neNuvAssets.h"
#include "neRendererFactory.h"
#include "kaTheaterPlayer.h"
#include "uFilePanelRecord.h"
#include "yObserver.h"

namespace {

// One document's tally at one moment. unlinked is a part of assets, not an addition to it, and ids
// keeps the order in which AssetIDs gave them, so equal ids in two tallies mean the very same
// assets and not new ones in their place.
struct DeviceCount {
    long assets = 0, unlinked = 0, shots = 0;
    std::vector<int32_t> ids;
};

DeviceCount video_captures(kaDocumentController& c) {
    DeviceCount out;
    kaAssetManager& assets = *c.Document()->Assets();
    std::vector<int32_t> ids;
    assets.AssetIDs(0, ids);
    for (int32_t id : ids) {
        yRecord a;
        // An id whose record can't be fetched counts nowhere, so the tally covers readable assets
        // only.
        if (assets.GetAsset(id, a) != 0) continue;
        const int32_t m = a.AsInt32(kkaAssetMediaType, 0);
        if (m == kkaVideoCapture) {
            ++out.assets;
            // The bool adds 1 or 0. An asset without the key counts as linked, because the default
            // is false.
            out.unlinked += a.AsBool(kkaAssetUnlinked, false);
            out.ids.push_back(id);
        }
        if (m == kkaShot) ++out.shots;
    }
    return out;
}

// Pumps the loop on real time until pred holds (5 s at most): the device watch is a thread.
template <class Pred>
bool pump_until(kaApp& a, Pred pred) {
    // The deadline runs on steady_clock, so AdvanceClock is not what ends this wait. It is checked
    // between pumps only: a pump that blocks can overrun the 5 s, and a pred that already holds
    // returns true without any pump.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        PumpApp(a);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The fake V4L2 layer with a plug: unplugged, the node no longer opens (the node itself stays, as
// a capture may still hold it open).
class PluggableV4L2 : public FakeV4L2 {
public:
    // Fails as open(2) does for a missing path, with -1 and errno set. Only new opens are refused;
    // every other call keeps FakeV4L2's behaviour.
    int Open(const char* path, int flags) override {
        if (unplugged) {
            errno = ENOENT;
            return -1;
        }
        return FakeV4L2::Open(path, flags);
    }
    // Atomic because the test flips it while the device watch's thread may be opening nodes.
    std::atomic<bool> unplugged{false};
};

class ResetProbe : public yObserver {
public:
    void HandleMessage(uint32_t what, yRecord*, yRecord*, yRecord*) override {
        if (what == '_rSe') ++resets;
    }
    std::atomic<long> resets{0};
};

}  // namespace

class kaAppMessageTest : public AppFixture {
public:
    void SetUp() override {
        // Before the application: it starts the device watch when made.
        devices = std::make_unique<TestFolder>();
        caDevices::SetDeviceRoot(devices->Path().c_str());
        AppFixture::SetUp();
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the application goes first, then the device root, and the
        // folder last, so the root never names a deleted folder.
        AppFixture::TearDown();
        caDevices::SetDeviceRoot(nullptr);
        devices.reset();
    }
    std::unique_ptr<TestFolder> devices;
    PluggableV4L2 v4l2;
};

// Takes one tally per document at each stage inside Run and compares them afterwards. The second
// document, made by cmd_new, shows that a notice reaches every open document and not just one.
TEST_F(kaAppMessageTest, ACameraPluggedInGetsShotsInEveryDocumentOnceAndComesBackLinked) {
    ScopedV4L2 scoped(&v4l2);
    std::vector<DeviceCount> before, plugged, early, unplugged, replugged;
    long pending_after_two = 0;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        a.HandleCommand("cmd_new");
        nws::test::AdvanceClock(2000);   // the start-up's own one-shot goes first
        // With nothing pending here, a count above 0 further down can only come from a device
        // notice.
        ASSERT_EQ(0, a.WindowManager()->PendingAppOneShots());
        for (kaDocumentController* c : a.Documents()) before.push_back(video_captures(*c));
        // The camera arrives: the watch's notice starts a 2 s one-shot.
        AddFakeNode(v4l2, devices->Path(), "video4", FakeNode{});
        ASSERT_TRUE(pump_until(a, [&] { return a.WindowManager()->PendingAppOneShots() > 0; }));
        // 1900 ms stops 100 ms short of the one-shot's 2000; the 200 that follow bring it to 2100
        // and let it fire.
        nws::test::AdvanceClock(1900);
        for (kaDocumentController* c : a.Documents()) early.push_back(video_captures(*c));
        nws::test::AdvanceClock(200);
        for (kaDocumentController* c : a.Documents()) plugged.push_back(video_captures(*c));
        // Gone: its assets stay, unlinked.
        v4l2.unplugged = true;
        ::unlink(devices->File("video4").c_str());
        // Waiting for a count above 0 works again because the previous one-shot has already fired
        // and left the list.
        ASSERT_TRUE(pump_until(a, [&] { return a.WindowManager()->PendingAppOneShots() > 0; }));
        nws::test::AdvanceClock(2100);
        for (kaDocumentController* c : a.Documents()) unplugged.push_back(video_captures(*c));
        // Back: the same assets are linked again, and no second set of shots is made.
        v4l2.unplugged = false;
        // The plug is restored before the node reappears, so the watch can't find a node that
        // still refuses to open.
        devices->WriteFile("video4", "\n");
        ASSERT_TRUE(pump_until(a, [&] { return a.WindowManager()->PendingAppOneShots() > 0; }));
        nws::test::AdvanceClock(2100);
        for (kaDocumentController* c : a.Documents()) replugged.push_back(video_captures(*c));
        // Each notice has its own one-shot: two notices, two passes.
        a.HandleMessage('devA', nullptr, nullptr, nullptr);
        a.HandleMessage('devR', nullptr, nullptr, nullptr);
        // Counted before the clock moves, while both one-shots still wait; afterwards they would
        // have fired.
        pending_after_two = a.WindowManager()->PendingAppOneShots();
        nws::test::AdvanceClock(2100);
        // Stops the watch while the fake layer and the device folder still exist.
        caDevices::StopDeviceWatch();
    }));
    // A failed ASSERT inside the lambda leaves only the lambda, so the sizes are checked before
    // indexing. replugged is filled last: if it is complete, the stages before it were reached
    // too.
    ASSERT_EQ(2u, before.size());
    ASSERT_EQ(2u, replugged.size());
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0, before[i].assets);
        EXPECT_EQ(0, early[i].assets) << "nothing before the 2 s are up";
        EXPECT_EQ(1, plugged[i].assets);
        // Compared with before, not with 0, as a new document may have shots of its own.
        EXPECT_GT(plugged[i].shots, before[i].shots) << "default shots of the camera";
        EXPECT_EQ(1, unplugged[i].unlinked);
        EXPECT_EQ(plugged[i].shots, unplugged[i].shots);
        EXPECT_EQ(1, replugged[i].assets);
        EXPECT_EQ(0, replugged[i].unlinked);
        EXPECT_EQ(plugged[i].ids, replugged[i].ids) << "the same asset, relinked";
        EXPECT_EQ(plugged[i].shots, replugged[i].shots) << "no second set of shots";
    }
    EXPECT_EQ(2, pending_after_two);
}

TEST_F(kaAppMessageTest, ALostDeviceIsResetThroughTheApplication) {
    long first = 0, second = 0;
    bool live = false;
    ResetProbe probe;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        ASSERT_NE(nullptr, a.VideoGroup());
        neXINuvAssets* xi = nullptr;
        ASSERT_EQ(0, a.VideoGroup()->QueryInterface(neXINuvAssets::XID(), reinterpret_cast<void**>(&xi)));
        auto* nuv = dynamic_cast<neNuvAssets*>(xi);
        ASSERT_NE(nullptr, nuv);
        live = nuv->Is3DLive();
        a.MainThreadObserverHandler().AddObserver(&probe);
        nuv->RegisterObserver(probe.ObserverID());
        nuv->DeviceLost();
        // The result is not checked: without a 3D device the wait may just run out, and the test
        // is skipped below. With one, the counts tell.
        pump_until(a, [&] { return probe.resets >= 1; });
        // One more pump after the awaited message lets a surplus one arrive, so first == 1 means
        // exactly one reset.
        PumpApp(a);
        first = probe.resets;
        // Reset by the application: a second loss is told again.
        nuv->DeviceLost();
        pump_until(a, [&] { return probe.resets >= 2; });
        PumpApp(a);
        second = probe.resets;
        a.MainThreadObserverHandler().RemoveObserver(probe.ObserverID());
        // Gives back the reference QueryInterface handed out.
        xi->Release();
    }));
    // Decided only after Run, as live can be read only from the running application's video group.
    if (!live) GTEST_SKIP() << "no 3D device on this machine";
    EXPECT_EQ(1, first);
    EXPECT_EQ(2, second);
    EXPECT_EQ(0, app->AlertCount("app_no_3d_header"));
}

TEST_F(kaAppMessageTest, AlertPanelAndRequestAnswers) {
    std::string doc;
    struct Case {
        const char* name;
        uint32_t what;
        // Fills the message's record. The case that opens a file captures doc by reference,
        // because its path is set in the loop, after this table is built.
        std::function<void(yRecord&)> fill;
        size_t documents;        // open after the message
        bool gpu_box;            // "cannot_capture_with_GPU" set after it
    };
    const Case cases[] = {
        {"the GPU alert, box ticked", 'DlgW', [](yRecord& r) { r.Set4CCCC('dgWh', 'xGPc'); r.SetBool('chk.', true); }, 1, true},
        {"the GPU alert, box clear", 'DlgW', [](yRecord& r) { r.Set4CCCC('dgWh', 'xGPc'); r.SetBool('chk.', false); }, 1, false},
        {"another alert, box ticked", 'DlgW', [](yRecord& r) { r.Set4CCCC('dgWh', 'xxxx'); r.SetBool('chk.', true); }, 1, false},
        {"the panel opens a file", 'vPnl',
         [&](yRecord& r) {
             uFilePanelRecord::SetType(r, 'open');
             uFilePanelRecord::AppendFile(r, doc.c_str());
         },
         2, false},
        {"the panel cancelled", 'vPnl', [&](yRecord& r) { uFilePanelRecord::SetType(r, 'cncl'); }, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh application, so a box ticked by one case can't show up in the
        // next. The last SetUp's application also serves the requests after the loop, and the
        // framework's own TearDown ends it.
        TearDown();
        SetUp();
        NoLastDocument();
        doc = WriteNewDocumentFile(Home().folder.File("panel.crvd"));
        size_t documents = 0;
        bool box = false;
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            yRecord message;
            c.fill(message);
            a.HandleMessage(c.what, &message, nullptr, nullptr);
            documents = a.Documents().size();
            box = a.GetDialogCheckbox("cannot_capture_with_GPU");
        }));
        EXPECT_EQ(c.documents, documents);
        EXPECT_EQ(c.gpu_box, box);
    }
    // A request nobody serves is answered as unsupported; the handler goes no further.
    yRecord request, reply;
    app->HandleMessage('uRPC', &request, &reply, nullptr);
    // The default is 0, so -1 proves that the key was written.
    EXPECT_EQ(-1, reply.AsInt32("error", 0));
    EXPECT_STREQ("method not supported.", reply.AsCString("error_string", ""));
    yRecord alone;
    // Without a reply record the answer is written into the request itself.
    app->HandleMessage('uRPC', &alone, nullptr, nullptr);
    EXPECT_EQ(-1, alone.AsInt32("error", 0));
}

TEST_F(kaAppMessageTest, TheLastMainWindowClosedQuits) {
    // Run must return because the last window closed, not because the body ended.
    app->quit_after_body = false;
    std::vector<size_t> documents;
    std::vector<bool> running;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        a.HandleCommand("cmd_new");
        // Both IDs are read first, since closing a window takes its document out of the list.
        const long first = a.Documents()[0]->MainWindowID(), second = a.Documents()[1]->MainWindowID();
        yRecord closed;
        closed.SetInt32('wnID', int32_t(first));
        a.WindowManager()->CloseWindow(first);
        a.HandleMessage('wClo', &closed, nullptr, nullptr);
        documents.push_back(a.Documents().size());
        running.push_back(a.IsRunning());
        a.HandleMessage('wClo', nullptr, nullptr, nullptr);   // no record: nothing
        documents.push_back(a.Documents().size());
        // No 'wClo' is sent by hand this time: the close session has to bring the application to
        // drop the document and quit.
        a.WindowManager()->WinClose_StartSession(second, false);
        PumpApp(a);
        documents.push_back(a.Documents().size());
    }));
    // One document is left after the first close, the message without a record changes nothing,
    // and the second close leaves none.
    EXPECT_EQ((std::vector<size_t>{1, 1, 0}), documents);
    EXPECT_EQ(std::vector<bool>{true}, running);
    EXPECT_FALSE(app->IsRunning());
}

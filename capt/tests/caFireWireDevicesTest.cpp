/*
 * Builds a fake sysfs tree and a fake device folder, then checks how FireWire cameras are listed,
 * named by path, opened and watched. The two folders play separate parts: the sysfs one says which
 * cameras exist and what they are called, the device one holds the nodes that are opened. Opening
 * by GUID therefore needs a match in the first and a reachable node of the same name in the
 * second. Both roots are global settings, so they are cleared after each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "CaptureClient.h"
#include "FakeFireWire.h"
#include "NoticeObserver.h"
#include "TestFolder.h"
#include "caDevices.h"
#include "caFireWireIo.h"
#include "yObserver.h"

namespace {

// A sysfs folder of FireWire nodes: the local controller, an AV/C camera with its unit, a disk.
struct caFireWireDevicesTest : ::testing::Test {
    TestFolder sys, dev;
    void SetUp() override {
        node("fw0", "", "0x0011060000001234", "Linux Firewire", "Juju");
        node("fw1", "0x00a02d:0x010001", "0x0080880002a4b0c1", "Sony", "DCR-TRV900");
        // A unit's own folder beside its node, left without any attribute files; it must not be
        // listed as another camera.
        mkdir(sys.File("fw1.0").c_str(), 0755);
        node("fw2", "0x00609e:0x010483", "0x0001020304050607", "Maxtor", "OneTouch");
        // Two units, one of them the same as fw1's, still make one camera. The empty model name
        // exercises the fallback to "DV Camera".
        node("fw10", "0x00a02d:0x010001 0x00a02d:0x014001", "0x00808800ffffffff", "Canon", "");
        caSetFireWireRoot(sys.Path().c_str());
        caDevices::SetDeviceRoot(dev.Path().c_str());
    }
    void TearDown() override {
        caSetFireWireRoot(nullptr);
        caDevices::SetDeviceRoot(nullptr);
    }
    void node(const std::string& name, const std::string& units, const std::string& guid, const std::string& vendor,
              const std::string& model) {
        // The folder has to exist before its files can be written. Each value ends in a newline,
        // as in sysfs, while the tests expect names without one, so the reader has to trim it.
        mkdir(sys.File(name).c_str(), 0755);
        sys.WriteFile(name + "/units", units + "\n");
        sys.WriteFile(name + "/guid", guid + "\n");
        sys.WriteFile(name + "/vendor_name", vendor + "\n");
        sys.WriteFile(name + "/model_name", model + "\n");
    }
};

}  // namespace

TEST_F(caFireWireDevicesTest, ListsAVCCamerasWithTheirGuidAndNothingElse) {
    std::vector<caFireWireCamera> cameras;
    caListFireWireCameras(sys.Path(), cameras);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].node, "fw1");
    EXPECT_EQ(cameras[0].guid, 0x0080880002a4b0c1ULL);
    EXPECT_EQ(cameras[0].model, "DCR-TRV900");
    EXPECT_EQ(cameras[1].node, "fw10");
    EXPECT_EQ(cameras[1].model, "DV Camera");  // no model name

    bool found = false;
    caDevIterator* it = caDevices::CreateDeviceIterator();
    ASSERT_EQ(it->Enumerate(), 0);
    caDevIterator::ca_dev d;
    while (it->Next(d)) {
        // The iterator may also return other kinds of device, so only FireWire paths are examined.
        if (std::string(d.path.CString()).find("firewire:") != 0) continue;
        if (std::string(d.path.CString()) == "firewire:0x0080880002a4b0c1") {
            found = true;
            EXPECT_STREQ(d.name.CString(), "DCR-TRV900");
            EXPECT_STREQ(d.description.CString(), "Sony FireWire");
            EXPECT_EQ(d.kind, 0);
        }
        // This is the GUID of fw2, the disk.
        EXPECT_NE(std::string(d.path.CString()), "firewire:0x0001020304050607");
    }
    it->Release();
    EXPECT_TRUE(found);
}

TEST_F(caFireWireDevicesTest, PathsCarryTheGuidBothWays) {
    EXPECT_EQ(caFireWirePath(0x0080880002a4b0c1ULL), "firewire:0x0080880002a4b0c1");
    EXPECT_EQ(caFireWireGuid("firewire:0x0080880002a4b0c1"), 0x0080880002a4b0c1ULL);
    // Zero is the answer for a path that can't be parsed: no digits, non-hex digits, 17 digits
    // where 16 is the limit, another kind of path, and a number without 0x.
    for (const char* bad : {"firewire:0x", "firewire:0xzz", "firewire:0x00808800002a4b0c1", "/dev/video0", "firewire:12"})
        EXPECT_EQ(caFireWireGuid(bad), 0u) << bad;
}

TEST_F(caFireWireDevicesTest, ACameraThatCannotBeReachedGivesMinus2001) {
    // No /dev/fw1 at all.
    caFireWireStream* stream = nullptr;
    // The GUID is found under sysfs as fw1, but the device folder is still empty, so the failure
    // is -2001 and the stream stays null. An unknown GUID gives -1 instead.
    EXPECT_EQ(caGetFireWireIo().Open(0x0080880002a4b0c1ULL, &stream), -2001);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(caGetFireWireIo().Open(0x1234, &stream), -1);  // not listed
    // A node only its owner may open.
    dev.WriteFile("fw1", "");
    ASSERT_EQ(chmod(dev.File("fw1").c_str(), 0600), 0);
    std::string reason;
    // Root passes permission checks whatever the mode, so the refusal below can't be provoked; the
    // reason text still reports the mode on success.
    if (geteuid() == 0) {
        EXPECT_TRUE(caFireWireNodeReachable(dev.File("fw1"), reason));
        EXPECT_NE(reason.find("mode 0600"), std::string::npos) << reason;
        GTEST_SKIP() << "root reaches every node";
    }
    ASSERT_EQ(chown(dev.File("fw1").c_str(), geteuid(), getegid()), 0);
    // Mode 0000 shuts out even the owner, which makes the node unreachable for the user running
    // the test.
    ASSERT_EQ(chmod(dev.File("fw1").c_str(), 0000), 0);
    EXPECT_FALSE(caFireWireNodeReachable(dev.File("fw1"), reason));
    EXPECT_NE(reason.find("mode 0000"), std::string::npos) << reason;
    EXPECT_EQ(caGetFireWireIo().Open(0x0080880002a4b0c1ULL, &stream), -2001);
}

// A camera plugged in and unplugged: its /dev node comes and goes.
TEST_F(caFireWireDevicesTest, WatchSeesFireWireNodesComeAndGo) {
    yObserverHandler handler{"fw watch test"};
    NoticeObserver observer;
    ASSERT_EQ(handler.Run("fw watch"), 0);
    ASSERT_EQ(handler.AddObserver(&observer), 0);
    ASSERT_EQ(caDevices::StartDeviceWatch(observer.ObserverID()), 0);
    dev.WriteFile("fw3", "");
    // Waiting for the arrival notice before unlinking keeps the two changes from falling into one
    // settling time and merging.
    EXPECT_TRUE(wait_until([&] { return observer.Whats().size() >= 1; }));
    unlink(dev.File("fw3").c_str());
    EXPECT_TRUE(wait_until([&] { return observer.Whats().size() >= 2; }));
    // No number follows "fw" here, so the name doesn't count as a node and the list must stay at
    // two notices.
    dev.WriteFile("fwx", "");
    // Longer than the watch's 300 ms settling time: what has not come by then does not come.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(observer.Whats(), (std::vector<uint32_t>{'devA', 'devR'}));
    caDevices::StopDeviceWatch();
    handler.RemoveObserver(observer.ObserverID());
    handler.Stop();
}

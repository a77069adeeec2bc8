/*
 * Runs the device watch against a temporary folder standing in for the device root, so nodes come
 * and go as plain files and no hardware is needed. A test changes the folder, the watch lets the
 * change settle, and a notice travels through the running handler to the observer whose ID was
 * given at the start. The handler, the observer and the root must all be in place before a watch
 * starts. Two further tests cover an uninitialized session and the names registered at boot.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "NoticeObserver.h"
#include "TestFolder.h"
#include "caDevices.h"
#include "caSession.h"
#include "observer_probe.h"
#include "yObserver.h"
#include "yBoot.h"
#include "yStringID.h"
#include "yTrace.h"

namespace {

// Longer than the watch's 300 ms settling time: what has not come by then does not come.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(700)); }

struct WatchFixture : ::testing::Test {
    TestFolder root;
    yObserverHandler handler{"capt watch test"};
    NoticeObserver observer;
    void SetUp() override {
        ASSERT_EQ(handler.Run("capt watch"), 0);
        ASSERT_EQ(handler.AddObserver(&observer), 0);
        caDevices::SetDeviceRoot(root.Path().c_str());
    }
    // Stopping the watch comes first, so no notice can be posted once the observer is removed and
    // the handler stopped. It also runs after tests that started no watch or already stopped
    // theirs.
    void TearDown() override {
        caDevices::StopDeviceWatch();
        caDevices::SetDeviceRoot(nullptr);
        handler.RemoveObserver(observer.ObserverID());
        handler.Stop();
    }
    std::vector<uint32_t> whats() { return observer.Whats(); }
};

}  // namespace

using caDevicesTest = WatchFixture;

TEST_F(caDevicesTest, WatchPostsOneNoticePerSettledChange) {
    ASSERT_EQ(caDevices::StartDeviceWatch(observer.ObserverID()), 0);
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<uint32_t> expected;  // all notices so far
    } steps[] = {
        {"a video node arrives", [&] { root.WriteFile("video7", ""); }, {'devA'}},
        {"it goes", [&] { unlink(root.File("video7").c_str()); }, {'devA', 'devR'}},
        {"other names are ignored", [&] { root.WriteFile("foo", ""); }, {'devA', 'devR'}},
        {"a playback PCM is ignored",
         [&] {
             mkdir(root.File("snd").c_str(), 0700);
             // Gives the watch time to notice the new snd folder before a node is created inside
             // it.
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             root.WriteFile("snd/pcmC0D0p", "");
         },
         {'devA', 'devR'}},
        {"a capture PCM counts", [&] { root.WriteFile("snd/pcmC0D0c", ""); }, {'devA', 'devR', 'devA'}},
        {"a burst of three nodes gives one",
         [&] {
             // All three nodes appear within one settling time, two in the root and one in snd, so
             // the list grows by a single devA, from three notices to four.
             root.WriteFile("video1", "");
             root.WriteFile("video2", "");
             root.WriteFile("snd/pcmC1D0c", "");
         },
         {'devA', 'devR', 'devA', 'devA'}},
    };
    // The steps share one watch and one folder, so their order matters: the second removes the
    // first's video7, and the capture PCM needs the snd folder made in the step before it.
    for (Step& s : steps) {
        s.change();
        settle();
        EXPECT_EQ(whats(), s.expected) << s.what;
    }
    EXPECT_EQ(caDevices::StopDeviceWatch(), 0);
    root.WriteFile("video9", "");
    settle();
    // Four is the count the last step left; a notice for video9 would make it five.
    EXPECT_EQ(whats().size(), 4u) << "nothing after StopDeviceWatch";
    EXPECT_EQ(caDevices::StopDeviceWatch(), 0);  // a second stop is harmless
}

TEST_F(caDevicesTest, SecondStartRetargetsTheOneWatch) {
    ProbeObserver other;
    ASSERT_EQ(handler.AddObserver(&other), 0);
    ASSERT_EQ(caDevices::StartDeviceWatch(observer.ObserverID()), 0);
    // Starting again without a stop succeeds and moves the notices to the new observer.
    ASSERT_EQ(caDevices::StartDeviceWatch(other.ObserverID()), 0);
    root.WriteFile("video0", "");
    ASSERT_TRUE(other.WaitFor(1, 5));
    // The first notice has already come; this wait leaves room for a duplicate, or for a stray one
    // to the earlier observer, to show up.
    settle();
    EXPECT_EQ(other.Count(), 1u);
    EXPECT_TRUE(observer.Whats().empty());
    caDevices::StopDeviceWatch();
    handler.RemoveObserver(other.ObserverID());
}

TEST_F(caDevicesTest, WatchOnAMissingRootFails) {
    caDevices::SetDeviceRoot(root.File("missing").c_str());
    EXPECT_EQ(caDevices::StartDeviceWatch(observer.ObserverID()), -1);
}

TEST_F(caDevicesTest, CreateSessionGivesAnEmptySession) {
    caSession* session = nullptr;
    EXPECT_EQ(caDevices::CreateSession(&session, "unused"), 0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->StreamCount(0), 0);
    EXPECT_FALSE(session->IsRunning());
    EXPECT_EQ(session->Release(), 0);
}

// The names are looked up between Startup and Shutdown, in both directions: ID to string and
// string to ID. The log folder is set before the boot and cleared after it.
TEST_F(caDevicesTest, BootModuleRegistersItsNames) {
    TestFolder logs;
    ASSERT_EQ(chmod(logs.Path().c_str(), 0700), 0);
    yTrace::SetLogFolder(logs.Path().c_str());
    yBoot::Startup();
    EXPECT_STREQ(yStringID::Default()->StringForID('caQU'), "ca:quality");
    EXPECT_STREQ(yStringID::Default()->StringForID('caDE'), "ca:deinterlace");
    EXPECT_EQ(yStringID::Default()->IDForString("ca:quality", true), (int32_t)'caQU');
    yBoot::Shutdown();
    yTrace::SetLogFolder(nullptr);
}

/*
 * Checks which capture devices caDevIterator lists, in what order and with what texts, using fake
 * V4L2 nodes, fake ALSA devices and a folder that takes the place of the device directory. The
 * fixture puts the fakes and the folder in place before a test body runs and resets the root
 * afterwards. A new iterator is empty: Enumerate() fills it, Next() walks it, Rewind() returns to
 * the start and Refresh() looks at the devices again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FakeAlsa.h"
#include "FakeV4L2.h"
#include "TestFolder.h"
#include "caDevices.h"

namespace {

// Reads from the iterator's current position to its end and does not rewind, so a second call in a
// row would return nothing.
std::vector<caDevIterator::ca_dev> list_all(caDevIterator* it) {
    std::vector<caDevIterator::ca_dev> out;
    caDevIterator::ca_dev d;
    while (it->Next(d)) out.push_back(d);
    return out;
}

struct DeviceRootFixture : ::testing::Test {
    TestFolder root;
    FakeV4L2 v4l2;
    FakeAlsa alsa;
    // Declared after the fakes they point to, so they are destroyed first.
    ScopedV4L2 use_v4l2{&v4l2};
    ScopedAlsa use_alsa{&alsa};
    void SetUp() override {
        caDevices::SetDeviceRoot(root.Path().c_str());
        // A value inherited from the shell would add the two test devices and upset the counts
        // below.
        unsetenv("CORVANE_TEST_CAPTURE");
    }
    void TearDown() override {
        caDevices::SetDeviceRoot(nullptr);
        unsetenv("CORVANE_TEST_CAPTURE");
    }
};

}  // namespace

using caDevIteratorTest = DeviceRootFixture;

TEST_F(caDevIteratorTest, UniqueIdJoinsNameDescriptionAndPath) {
    // Both colons stay when parts are empty, so three empty texts give "::". Colons inside a part
    // are not escaped, as the ALSA path shows, so an id cannot simply be split back into its
    // parts.
    struct Case {
        const char* name;
        const char* description;
        const char* path;
        const char* id;
    } cases[] = {
        {"Cam", "uvcvideo usb-1", "/dev/v4l/by-id/usb-cam", "Cam:uvcvideo usb-1:/dev/v4l/by-id/usb-cam"},
        {"Cam", "uvcvideo usb-1", "", "Cam:uvcvideo usb-1:"},
        {"", "", "", "::"},
        {"Mic", "USB Audio", "hw:CARD=Mic,DEV=0", "Mic:USB Audio:hw:CARD=Mic,DEV=0"},
    };
    for (const Case& c : cases) {
        caDevIterator::ca_dev d;
        d.name = c.name;
        d.description = c.description;
        d.path = c.path;
        yString id;
        d.get_unique_id(id);
        EXPECT_STREQ(id.CString(), c.id);
    }
}

TEST_F(caDevIteratorTest, NextPastTheEndRewindAndRefresh) {
    AddFakeNode(v4l2, root.Path(), "video0", FakeNode{});
    caDevIterator* it = caDevices::CreateDeviceIterator();
    ASSERT_NE(it, nullptr);
    caDevIterator::ca_dev d;
    EXPECT_FALSE(it->Next(d));  // empty until Enumerate
    ASSERT_EQ(it->Enumerate(), 0);
    ASSERT_TRUE(it->Next(d));
    EXPECT_STREQ(d.name.CString(), "Fake Camera");
    // At the end Next() must leave the caller's record alone, not blank it.
    caDevIterator::ca_dev untouched;
    untouched.name = "mine";
    EXPECT_FALSE(it->Next(untouched));
    EXPECT_STREQ(untouched.name.CString(), "mine");
    EXPECT_EQ(it->Rewind(), 0);
    ASSERT_TRUE(it->Next(d));
    EXPECT_STREQ(d.name.CString(), "Fake Camera");

    FakeNode second;
    second.card = "Second";
    AddFakeNode(v4l2, root.Path(), "video1", second);
    it->Enumerate();  // a filled list stays as it is
    // The single entry was already taken by Next() above, so finding one here also shows that
    // Enumerate() goes back to the start; two would mean it had picked up video1.
    EXPECT_EQ(list_all(it).size(), 1u);
    EXPECT_EQ(it->Refresh(), 0);
    const auto all = list_all(it);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_STREQ(all[1].name.CString(), "Second");
    EXPECT_EQ(it->Release(), 0);
}

TEST_F(caDevIteratorTest, ListsCaptureNodesVideoFirstSortedByPath) {
    FakeNode meta;
    meta.card = "Metadata";
    meta.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    FakeNode cam_b, cam_a;
    cam_b.card = "B";
    cam_a.card = "A";
    // Added in descending order, so a list in order of creation would fail the checks.
    AddFakeNode(v4l2, root.Path(), "video3", cam_b);
    AddFakeNode(v4l2, root.Path(), "video2", meta);
    AddFakeNode(v4l2, root.Path(), "video1", cam_a);
    root.WriteFile("foo", "");
    root.WriteFile("video", "");  // no number: not a node
    // A by-id link names the second camera.
    ASSERT_EQ(system(("mkdir -p " + root.File("v4l/by-id")).c_str()), 0);
    // The target is relative to the link's own folder: two levels up from v4l/by-id is the root.
    ASSERT_EQ(symlink("../../video3", root.File("v4l/by-id/usb-Fake_B-video-index0").c_str()), 0);
    FakePcm mic;
    mic.info = {"hw:CARD=Mic,DEV=0", "USB Audio", "USB Mic"};
    alsa.pcms[mic.info.path] = mic;

    caDevIterator* it = caDevices::CreateDeviceIterator();
    it->Enumerate();
    const auto all = list_all(it);
    it->Release();
    // B, A and the microphone remain; the metadata node, "foo" and the numberless "video" are left
    // out.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_STREQ(all[0].name.CString(), "B");  // ".../v4l/by-id/..." sorts before ".../video1"
    EXPECT_EQ(std::string(all[0].path.CString()), root.File("v4l/by-id/usb-Fake_B-video-index0"));
    EXPECT_STREQ(all[1].name.CString(), "A");
    EXPECT_EQ(std::string(all[1].path.CString()), root.File("video1"));
    EXPECT_STREQ(all[1].description.CString(), "fakecam usb-0000:00:14.0-1");
    EXPECT_EQ(all[1].kind, 0);
    EXPECT_STREQ(all[2].name.CString(), "USB Audio");
    EXPECT_STREQ(all[2].description.CString(), "USB Mic");
    EXPECT_STREQ(all[2].path.CString(), "hw:CARD=Mic,DEV=0");
    EXPECT_EQ(all[2].kind, 1);
}

TEST_F(caDevIteratorTest, LongTextsAreCutOnACharacterBoundary) {
    std::string name;
    for (int i = 0; i < 200; ++i) name += "\xC3\xA9";  // 400 bytes of two-byte characters
    FakePcm pcm;
    pcm.info = {"hw:CARD=X,DEV=0" + std::string(600, 'p'), name, std::string(300, 'd')};
    alsa.pcms[pcm.info.path] = pcm;
    caDevIterator* it = caDevices::CreateDeviceIterator();
    it->Enumerate();
    const auto all = list_all(it);
    it->Release();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name.Length(), 254u);  // 255 would split a character
    // One-byte letters fill the limits exactly: 300 bytes are cut to 255, and the path of 15 + 600
    // = 615 bytes to 511.
    EXPECT_EQ(all[0].description.Length(), 255u);
    EXPECT_EQ(all[0].path.Length(), 511u);
}

TEST_F(caDevIteratorTest, TestDevicesOnlyWhenAsked) {
    caDevIterator* it = caDevices::CreateDeviceIterator();
    it->Enumerate();
    EXPECT_TRUE(list_all(it).empty());
    // The iterator already exists here, so the variable must be read when the list is filled, not
    // when the iterator is made.
    setenv("CORVANE_TEST_CAPTURE", "1", 1);
    it->Refresh();
    const auto all = list_all(it);
    it->Release();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_STREQ(all[0].name.CString(), "Test Pattern");
    EXPECT_EQ(all[0].kind, 0);
    EXPECT_STREQ(all[1].name.CString(), "Test Tone");
    EXPECT_EQ(all[1].kind, 1);
}

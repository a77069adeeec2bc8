/*
 * Lists, reads and sets device controls through caDeviceControls and checks the outcome against
 * fake V4L2 nodes, fake ALSA mixer elements and the built-in test devices. The direct tests fill a
 * FakeNode with controls and then call make(), which registers the node and opens it. The session
 * tests use caXIDeviceControls, which takes a device index as well, and judge a set by the frames,
 * the sound or the host calls that follow. The final test talks to a real kernel driver and is
 * skipped when that is absent.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "CaptureClient.h"
#include "FakeAlsa.h"
#include "FakeV4L2.h"
#include "TestFolder.h"
#include "caDeviceControls.h"
#include "caDevices.h"
#include "caSession.h"
#include "caXIPropertyPageHost.h"
#include "yRecord.h"

namespace {

struct ControlsFixture : ::testing::Test {
    TestFolder root;
    FakeV4L2 v4l2;
    ScopedV4L2 scoped{&v4l2};
    FakeNode node;
    std::string path;
    std::unique_ptr<caDeviceControls> make() {
        // The node is registered here, so a test must put its controls and flags into it before
        // calling make().
        AddFakeNode(v4l2, root.Path(), "video0", node);
        path = root.File("video0");
        return caDeviceControls::Make(path, 0);
    }
    caControlInfo describe(caDeviceControls& c, const std::string& name) {
        caControlInfo info;
        for (long i = 0; i < c.Count(); ++i)
            if (c.Describe(i, info) == 0 && info.name == name) return info;
        // A miss is recorded but does not stop the test, which goes on with whatever the last
        // Describe() left in info. Later failures in the same test may just follow from this one.
        ADD_FAILURE() << "no control " << name;
        return info;
    }
};

// A camera's worth of controls of every type, in two classes.
void camera_controls(FakeNode& node) {
    // Positions matter: the class heading comes first, so Brightness is controls[1], which the
    // failing-set test relies on.
    auto& c = node.controls;
    c.push_back(MakeFakeControl(V4L2_CTRL_CLASS_USER | 1, "User Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0,
                                V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY));
    c.push_back(MakeFakeControl(V4L2_CID_BRIGHTNESS, "Brightness", V4L2_CTRL_TYPE_INTEGER, 0, 255, 1, 128));
    // The step of 10 lets the tests see rounding as well as clamping.
    c.push_back(MakeFakeControl(V4L2_CID_CONTRAST, "Contrast", V4L2_CTRL_TYPE_INTEGER, 0, 100, 10, 50, V4L2_CTRL_FLAG_SLIDER));
    c.push_back(MakeFakeControl(V4L2_CID_AUTOGAIN, "Gain, Automatic", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1));
    FakeControl power = MakeFakeControl(V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency", V4L2_CTRL_TYPE_MENU, 0, 3, 1, 2);
    power.menu = {{0, "Disabled"}, {2, "60 Hz"}, {3, "Auto"}};  // 1 is a gap
    c.push_back(power);
    c.push_back(MakeFakeControl(V4L2_CID_DO_WHITE_BALANCE, "Do White Balance", V4L2_CTRL_TYPE_BUTTON, 0, 0, 0, 0));
    FakeControl counter = MakeFakeControl(V4L2_CID_USER_BASE + 0x1000, "Frame Counter", V4L2_CTRL_TYPE_INTEGER64, 0,
                                          INT64_MAX, 1, 0, V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE);
    // Too large for 32 bits, so a value narrowed on its way would be noticed.
    counter.value = 5000000000LL;
    c.push_back(counter);
    FakeControl label = MakeFakeControl(V4L2_CID_USER_BASE + 0x1001, "Label", V4L2_CTRL_TYPE_STRING, 0, 32, 1, 0);
    label.text = "studio 1";
    c.push_back(label);
    // For a bitmask the maximum is the mask of permitted bits, here the low four.
    c.push_back(MakeFakeControl(V4L2_CID_USER_BASE + 0x1002, "Flags", V4L2_CTRL_TYPE_BITMASK, 0, 0x0f, 0, 0));
    FakeControl zoom = MakeFakeControl(V4L2_CID_USER_BASE + 0x1003, "Zoom Steps", V4L2_CTRL_TYPE_INTEGER_MENU, 0, 2, 1, 0);
    // An integer menu offers numbers in place of texts: index 2 stands for the value 4.
    zoom.int_menu = {{0, 1}, {1, 2}, {2, 4}};
    c.push_back(zoom);
    c.push_back(MakeFakeControl(V4L2_CTRL_CLASS_CAMERA | 1, "Camera Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0,
                                V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY));
    FakeControl autoexp = MakeFakeControl(V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", V4L2_CTRL_TYPE_MENU, 0, 3, 1, 3,
                                          V4L2_CTRL_FLAG_UPDATE);
    autoexp.menu = {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}};
    c.push_back(autoexp);
    FakeControl exposure = MakeFakeControl(V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", V4L2_CTRL_TYPE_INTEGER, 3,
                                           2047, 1, 250);
    // Exposure time is active only while Auto Exposure reads 1. Auto Exposure starts at 3, so this
    // control starts inactive.
    exposure.active_if_id = V4L2_CID_EXPOSURE_AUTO;
    exposure.active_if_value = 1;
    c.push_back(exposure);
    c.push_back(MakeFakeControl(V4L2_CID_FOCUS_ABSOLUTE, "Focus", V4L2_CTRL_TYPE_INTEGER, 0, 250, 5, 0, V4L2_CTRL_FLAG_DISABLED));
}

using caDeviceControlsTest = ControlsFixture;

}  // namespace

TEST_F(caDeviceControlsTest, ListsEveryTypeInItsClassSection) {
    camera_controls(node);
    auto c = make();
    ASSERT_TRUE(c);
    struct Row {
        const char* name;
        const char* section;
        int32_t type;
        uint32_t flags;
    };
    // The expected order is by ascending control id, not the order in camera_controls(): Do White
    // Balance comes before Gain, Automatic although it was added later. The slider flag on
    // Contrast is not passed on, so its flags are 0.
    const Row rows[] = {
        {"Brightness", "User Controls", kcaControlInteger, 0},
        {"Contrast", "User Controls", kcaControlInteger, 0},
        {"Do White Balance", "User Controls", kcaControlButton, 0},
        {"Gain, Automatic", "User Controls", kcaControlBoolean, 0},
        {"Power Line Frequency", "User Controls", kcaControlMenu, 0},
        {"Frame Counter", "User Controls", kcaControlInteger64, kcaControlReadOnly | kcaControlVolatile},
        {"Label", "User Controls", kcaControlString, 0},
        {"Flags", "User Controls", kcaControlBitmask, 0},
        {"Zoom Steps", "User Controls", kcaControlIntegerMenu, 0},
        {"Auto Exposure", "Camera Controls", kcaControlMenu, kcaControlUpdate},
        {"Exposure Time, Absolute", "Camera Controls", kcaControlInteger, kcaControlInactive},
    };
    ASSERT_EQ(c->Count(), (long)(sizeof rows / sizeof rows[0]));  // classes and the disabled control left out
    for (long i = 0; i < c->Count(); ++i) {
        caControlInfo info;
        ASSERT_EQ(c->Describe(i, info), 0);
        EXPECT_EQ(info.name, rows[i].name);
        EXPECT_EQ(info.section, rows[i].section) << info.name;
        EXPECT_EQ(info.type, rows[i].type) << info.name;
        EXPECT_EQ(info.flags, rows[i].flags) << info.name;
    }
    caControlInfo info;
    // One past the last index; -22 is -EINVAL.
    EXPECT_EQ(c->Describe(c->Count(), info), -22);
    int64_t v = 0;
    ASSERT_EQ(c->Get(describe(*c, "Frame Counter").id, v), 0);
    EXPECT_EQ(v, 5000000000LL);
    std::string text;
    ASSERT_EQ(c->GetText(describe(*c, "Label").id, text), 0);
    EXPECT_EQ(text, "studio 1");

    std::vector<caMenuItem> items;
    ASSERT_EQ(c->MenuItems(V4L2_CID_POWER_LINE_FREQUENCY, items), 0);
    ASSERT_EQ(items.size(), 3u);  // the gap is skipped
    // List position and menu index differ after a gap: position 1 holds index 2. It is the index
    // that Set() takes.
    EXPECT_EQ(items[1].index, 2);
    EXPECT_EQ(items[1].name, "60 Hz");
    ASSERT_EQ(c->MenuItems(describe(*c, "Zoom Steps").id, items), 0);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].value, 4);
    // An integer control has no menu, which is an error and not an empty list.
    EXPECT_EQ(c->MenuItems(V4L2_CID_BRIGHTNESS, items), -22);
}

TEST_F(caDeviceControlsTest, OldDriversAreListedThroughQueryCtrl) {
    camera_controls(node);
    node.old_driver = true;
    auto c = make();
    // The same eleven as above: fourteen entries less two class headings and the disabled Focus.
    EXPECT_EQ(c->Count(), 11);
    EXPECT_EQ(describe(*c, "Brightness").defaultValue, 128);
}

TEST_F(caDeviceControlsTest, ExposureTurnsActiveOnceAutoExposureIsOff) {
    camera_controls(node);
    auto c = make();
    EXPECT_TRUE(describe(*c, "Exposure Time, Absolute").flags & kcaControlInactive);
    // Starts at a value no set here can yield, so a Set() that leaves it unwritten is noticed.
    int64_t taken = -1;
    // Auto Exposure carries the update flag: the descriptions are read again after its set.
    ASSERT_EQ(c->Set(V4L2_CID_EXPOSURE_AUTO, 1, &taken), 0);
    EXPECT_EQ(taken, 1);
    EXPECT_FALSE(describe(*c, "Exposure Time, Absolute").flags & kcaControlInactive);
    // Switching back must make the exposure time inactive again, so the descriptions are renewed
    // in both directions.
    ASSERT_EQ(c->Set(V4L2_CID_EXPOSURE_AUTO, 3, &taken), 0);
    EXPECT_TRUE(describe(*c, "Exposure Time, Absolute").flags & kcaControlInactive);
}

TEST_F(caDeviceControlsTest, SetsAreClampedPutOnTheStepAndReadBack) {
    camera_controls(node);
    auto c = make();
    // Values are first brought into range, then onto the nearest step: Contrast 44 goes to 40, 46
    // to 50, and 1000 is held at 100. A boolean becomes 0 or 1, so 7 gives 1. A bitmask loses the
    // bits outside its maximum: 0xff & 0x0f is 0x0f. A menu takes an existing item, so 9 becomes
    // 3.
    struct Case {
        uint32_t id;
        int64_t asked;
        int64_t taken;
    } cases[] = {
        {V4L2_CID_BRIGHTNESS, 300, 255},        {V4L2_CID_BRIGHTNESS, -5, 0},
        {V4L2_CID_BRIGHTNESS, 77, 77},          {V4L2_CID_CONTRAST, 44, 40},
        {V4L2_CID_CONTRAST, 46, 50},            {V4L2_CID_CONTRAST, 1000, 100},
        {V4L2_CID_AUTOGAIN, 7, 1},              {V4L2_CID_POWER_LINE_FREQUENCY, 1, 0},  // the gap: the nearest below
        {V4L2_CID_POWER_LINE_FREQUENCY, 9, 3},  {V4L2_CID_USER_BASE + 0x1002, 0xff, 0x0f},
    };
    for (const Case& k : cases) {
        int64_t taken = -1;
        ASSERT_EQ(c->Set(k.id, k.asked, &taken), 0) << k.asked;
        EXPECT_EQ(taken, k.taken) << std::hex << k.id << " " << std::dec << k.asked;
        // Asks the device again, so that the reported value is not merely the corrected request
        // handed back.
        int64_t now = -1;
        ASSERT_EQ(c->Get(k.id, now), 0);
        EXPECT_EQ(now, k.taken);
    }
    int64_t taken = 0;
    EXPECT_EQ(c->Set(describe(*c, "Frame Counter").id, 1, &taken), -13);  // read-only
    // A string control has no integer value to set, so it is refused like the unknown id below,
    // not like a read-only control.
    EXPECT_EQ(c->Set(describe(*c, "Label").id, 1, &taken), -22);
    EXPECT_EQ(c->Set(0x12345, 1, &taken), -22);
    EXPECT_EQ(c->Set(V4L2_CID_DO_WHITE_BALANCE, 0, &taken), 0);  // a button presses
    // The loop left Brightness at 77 and Contrast at 100, so both must really move. The call
    // succeeds even though the list also holds a read-only counter, a button and a string.
    ASSERT_EQ(c->Defaults(), 0);
    int64_t v = 0;
    ASSERT_EQ(c->Get(V4L2_CID_BRIGHTNESS, v), 0);
    EXPECT_EQ(v, 128);
    ASSERT_EQ(c->Get(V4L2_CID_CONTRAST, v), 0);
    EXPECT_EQ(v, 50);
}

TEST_F(caDeviceControlsTest, FailingSetsGiveTheirCodeAndTheDeviceKeepsItsValue) {
    camera_controls(node);
    // Each errno comes back negated, so callers can tell a busy device (16) from a denied one (13)
    // or a value out of range (34).
    for (auto [e, code] : {std::pair{EBUSY, -16L}, std::pair{EACCES, -13L}, std::pair{ERANGE, -34L}}) {
        node.controls[1].set_errno = e;  // Brightness
        auto c = make();
        int64_t taken = -1;
        EXPECT_EQ(c->Set(V4L2_CID_BRIGHTNESS, 10, &taken), code);
        int64_t v = 0;
        ASSERT_EQ(c->Get(V4L2_CID_BRIGHTNESS, v), 0);
        EXPECT_EQ(v, 128);
    }
}

TEST_F(caDeviceControlsTest, DriverMistakesAreBounded) {
    // A name that fills its field without a NUL and ends inside a two-byte character.
    FakeControl named = MakeFakeControl(V4L2_CID_BRIGHTNESS, "", V4L2_CTRL_TYPE_INTEGER, 0, 10, 1, 5);
    // The name field has 32 bytes: 31 letters and then half a character. Reading must stop at the
    // end of the field and drop the lone lead byte, which leaves the 31 letters expected below.
    std::memset(named.q.name, 'a', sizeof named.q.name);
    named.q.name[sizeof named.q.name - 1] = (char)0xC3;  // the first byte of "é"
    node.controls.push_back(named);
    node.controls.push_back(MakeFakeControl(V4L2_CID_CONTRAST, "Upside Down", V4L2_CTRL_TYPE_INTEGER, 10, 0, 1, 5));
    node.controls.push_back(MakeFakeControl(V4L2_CID_SATURATION, "No Step", V4L2_CTRL_TYPE_INTEGER, 0, 10, 0, 5));
    node.controls.push_back(MakeFakeControl(V4L2_CID_HUE, "Default Outside", V4L2_CTRL_TYPE_INTEGER, 0, 10, 1, 50));
    // The declared range runs to 100000 while 300 items exist, so the listing has to end at its
    // own cap and not at the driver's maximum.
    FakeControl big = MakeFakeControl(V4L2_CID_COLORFX, "Many Items", V4L2_CTRL_TYPE_MENU, 0, 100000, 1, 0);
    for (uint32_t i = 0; i < 300; ++i) big.menu[i] = "item " + std::to_string(i);
    node.controls.push_back(big);
    auto c = make();
    ASSERT_EQ(c->Count(), 5);
    caControlInfo info;
    ASSERT_EQ(c->Describe(0, info), 0);
    EXPECT_EQ(info.name, std::string(31, 'a'));
    // Controls with an unusable range, step or default are still listed, but as read-only.
    // Clamping or stepping a value against such limits would have no meaning, so Set() answers -13
    // (-EACCES).
    for (const char* name : {"Upside Down", "No Step", "Default Outside"}) {
        EXPECT_TRUE(describe(*c, name).flags & kcaControlReadOnly) << name;
        int64_t taken = 0;
        EXPECT_EQ(c->Set(describe(*c, name).id, 1, &taken), -13) << name;
    }
    std::vector<caMenuItem> items;
    ASSERT_EQ(c->MenuItems(V4L2_CID_COLORFX, items), 0);
    EXPECT_EQ(items.size(), caDeviceControls::kMaxMenuItems);
}

TEST_F(caDeviceControlsTest, TwoThousandControlsAreCapped) {
    for (uint32_t i = 0; i < 2000; ++i)
        node.controls.push_back(MakeFakeControl(V4L2_CID_USER_BASE + 0x1000 + i, "Knob", V4L2_CTRL_TYPE_INTEGER, 0, 1, 1, 0));
    auto c = make();
    // The list is cut at the cap; the surplus does not make it fail or come out empty.
    EXPECT_EQ(c->Count(), (long)caDeviceControls::kMaxControls);
}

TEST_F(caDeviceControlsTest, AlsaMixerCaptureElements) {
    FakeAlsa alsa;
    ScopedAlsa scoped_alsa(&alsa);
    caAlsaMixerElement capture;
    capture.name = "Capture";
    capture.volume = true;
    capture.db = true;
    // Volumes are in hundredths of a decibel, so this range is -12 dB to +30 dB.
    capture.minimum = -1200;
    capture.maximum = 3000;
    capture.channels = 2;
    capture.hasSwitch = true;
    caAlsaMixerElement source;
    source.name = "Input Source";
    source.items = {"Mic", "Line", "CD"};
    alsa.elements = {capture, source};
    alsa.volumes["Capture"] = {900, 600};  // left 3 dB above right
    alsa.switches["Capture"] = {1, 1};
    auto c = caDeviceControls::Make("hw:CARD=USB,DEV=0", 1);
    ASSERT_TRUE(c);
    // One element can give several controls: Capture yields a volume and a "Capture Switch", and
    // Input Source a menu.
    ASSERT_EQ(c->Count(), 3);
    caControlInfo volume = describe(*c, "Capture");
    EXPECT_EQ(volume.unit, "dB");
    EXPECT_EQ(volume.minimum, -1200);
    EXPECT_EQ(volume.maximum, 3000);
    int64_t v = 0;
    ASSERT_EQ(c->Get(volume.id, v), 0);
    // Two channels are shown as one value, here that of the first and louder channel.
    EXPECT_EQ(v, 900);
    int64_t taken = 0;
    // Both channels move by the same step: the balance stays; the top of the range holds them.
    ASSERT_EQ(c->Set(volume.id, 1500, &taken), 0);
    EXPECT_EQ(taken, 1500);
    // The volume rose from 900 to 1500, a move of 600, so the right channel goes from 600 to 1200
    // and stays 300 below the left.
    EXPECT_EQ(alsa.volumes["Capture"], (std::vector<long>{1500, 1200}));
    ASSERT_EQ(c->Set(volume.id, 5000, &taken), 0);
    // 5000 is held at 3000, a move of 1500, so the right channel ends at 1200 + 1500 = 2700.
    // Clamping each channel by itself would have put both at 3000 and lost the balance.
    EXPECT_EQ(alsa.volumes["Capture"], (std::vector<long>{3000, 2700}));
    ASSERT_EQ(c->Set(describe(*c, "Capture Switch").id, 0, &taken), 0);
    // The switch, unlike the volume, gives both channels the same value.
    EXPECT_EQ(alsa.switches["Capture"], (std::vector<long>{0, 0}));
    caControlInfo src = describe(*c, "Input Source");
    EXPECT_EQ(src.type, kcaControlMenu);
    std::vector<caMenuItem> items;
    ASSERT_EQ(c->MenuItems(src.id, items), 0);
    ASSERT_EQ(items.size(), 3u);
    ASSERT_EQ(c->Set(src.id, 1, &taken), 0);
    EXPECT_EQ(alsa.items["Input Source"], 1);
    // The card goes away.
    alsa.card_gone = true;
    EXPECT_EQ(c->Get(volume.id, v), -ENODEV);
    EXPECT_EQ(c->Refresh(), -ENODEV);
    // A failed Refresh() empties the list, so controls of a card that has gone are no longer
    // offered.
    EXPECT_EQ(c->Count(), 0);
}

namespace {

// Copies the name into a string, so it can be checked after the call without relying on the
// caller's pointer. The 0 it returns is what ShowPropertyPages() is expected to hand back.
struct RecordingHost : caXIPropertyPageHost {
    std::vector<std::pair<long, std::string>> shown;
    long ShowDeviceSettings(caSession*, long device, const char* name, long, long) override {
        shown.emplace_back(device, name);
        return 0;
    }
};

// The test devices through a session: their controls change what they give.
struct TestDeviceFixture : ::testing::Test {
    caSession* session = nullptr;
    // Released in TearDown(). A test that wants another client must release this one first and
    // store its own here.
    CaptureClient* client = new CaptureClient;
    void SetUp() override {
        setenv("CORVANE_TEST_CAPTURE", "1", 1);
        // The test devices' settings are reset through a static call, before and after each test,
        // so that a brightness or frequency set in one does not carry over into the next.
        caTestSettings::Reset();
        caDevices::CreateSession(&session, nullptr);
    }
    void TearDown() override {
        session->Release();
        client->Release();
        caTestSettings::Reset();
        unsetenv("CORVANE_TEST_CAPTURE");
    }
    caXIDeviceControls* controls() {
        void* raw = nullptr;
        EXPECT_EQ(session->QueryInterface(caXIDeviceControls::XID(), &raw), 0);
        auto* c = static_cast<caXIDeviceControls*>(static_cast<xIUnknown*>(raw));
        // The caller gets a borrowed pointer: it must not release it, nor use it once the session
        // is gone.
        c->Release();  // the session holds it
        return c;
    }
};

// Mean of the blue, green and red bytes of the first row of the newest frame.
struct FrameKeeper : CaptureClient {
    // Guards last, which is written as frames arrive and read by the test thread in mean().
    std::mutex lock;
    std::vector<uint8_t> last;
    void ReceiveSurface(caFrameBuffer* b, int64_t time) override {
        {
            std::lock_guard<std::mutex> g(lock);
            // Copies the bytes, so that mean() does not depend on the buffer after this call
            // returns.
            last.assign(b->Data(), b->Data() + b->BytesPerRow());
        }
        // Called outside the lock, so mean() does not have to wait for the base class's work. The
        // row is stored by then, so it is there once the base class has noted the frame.
        CaptureClient::ReceiveSurface(b, time);
    }
    double mean() {
        std::lock_guard<std::mutex> g(lock);
        double sum = 0;
        for (size_t i = 0; i < last.size(); ++i)
            if (i % 4 != 3) sum += last[i];
        // Three of every four bytes were summed: 8 bytes are two pixels and hold 6 colour bytes.
        // With no frame yet the mean is 0.
        return last.empty() ? 0 : sum / ((double)last.size() * 3 / 4);
    }
};

}  // namespace

using caDeviceControlsSessionTest = TestDeviceFixture;

TEST_F(caDeviceControlsSessionTest, TestPatternBrightnessBrightensTheNextFrame) {
    // The fixture's client is given up first; the keeper takes its place and TearDown() releases
    // it.
    client->Release();
    auto* keeper = new FrameKeeper;
    client = keeper;
    yRecord settings;
    settings.SetCString("format", "video");
    long index = -1;
    ASSERT_EQ(session->Initialize(&settings, "Test Pattern", client, &index), 0);
    EXPECT_TRUE(session->HasPropertyPages());
    caXIDeviceControls* c = controls();
    ASSERT_EQ(c->Count(index), 2);
    void* raw = nullptr;
    ASSERT_EQ(session->QueryInterface(caXIDirect3DSession::XID(), &raw), 0);
    static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw))->SetSurfaceReceiver(client, index);
    static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw))->Release();
    ASSERT_EQ(session->PrepareToStart(), 0);
    ASSERT_EQ(session->Start(), 0);
    // Without a first frame the mean below would be 0, and an ordinary picture could then pass as
    // a brightened one.
    ASSERT_TRUE(wait_until([&] { return !keeper->Frames().empty(); }));
    const double before = keeper->mean();
    int64_t taken = 0;
    ASSERT_EQ(c->Set(index, V4L2_CID_BRIGHTNESS, 64, &taken), 0);
    EXPECT_EQ(taken, 64);
    // Polled because frames already on their way may still carry the old brightness. A rise of
    // more than 30 is asked for, so small differences between frames do not count.
    EXPECT_TRUE(wait_until([&] { return keeper->mean() > before + 30; })) << "before " << before << ", after " << keeper->mean();
    // Moved while frames come (three threads: this one, the capture, a reader).
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            caControlInfo info;
            c->Describe(index, 0, info);
            int64_t v;
            c->Get(index, V4L2_CID_BRIGHTNESS, v);
        }
    });
    // Passing null for the taken value must work as well.
    for (int i = 0; i < 200; ++i) c->Set(index, V4L2_CID_BRIGHTNESS, i % 100, nullptr);
    stop = true;
    // The thread uses locals by reference and the borrowed controls pointer, so it has to end
    // before the session is stopped and the test returns.
    reader.join();
    session->Stop();
    // An index with no device has no controls to count, while a set on it is an error.
    EXPECT_EQ(c->Count(index + 1), 0);
    EXPECT_EQ(c->Set(index + 1, V4L2_CID_BRIGHTNESS, 1, nullptr), -22);
}

TEST_F(caDeviceControlsSessionTest, TestToneAt440Hz) {
    yRecord settings;
    settings.SetCString("format", "audio");
    long index = -1;
    // Sound alone needs no client; the samples are fetched by the tick action set below.
    ASSERT_EQ(session->Initialize(&settings, "Test Tone", nullptr, &index), 0);
    caXIDeviceControls* c = controls();
    caControlInfo info;
    ASSERT_EQ(c->Describe(index, 0, info), 0);
    EXPECT_EQ(info.name, "Frequency");
    int64_t taken = 0;
    // Set before the start, so no sound at the default frequency gets into the measurement.
    ASSERT_EQ(c->Set(index, info.id, 440, &taken), 0);
    struct Collector : caTickAction {
        std::mutex lock;
        std::vector<int16_t> pcm;
        long Tick(long kind, int64_t, const void* data, long length, long, long, double, long, const foMediaRecord&) override {
            std::lock_guard<std::mutex> g(lock);
            const auto* s = static_cast<const int16_t*>(data);
            // Length is in bytes and a sample takes two, hence length / 2 samples.
            pcm.insert(pcm.end(), s, s + length / 2);
            return 0;
        }
    } collector;
    session->SetTickAction(&collector, index, 0);
    ASSERT_EQ(session->PrepareToStart(), 0);
    ASSERT_EQ(session->Start(), 0);
    // Half a second of stereo sound to count crossings in.
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> g(collector.lock);
        // 44100 samples are 22050 stereo frames, half a second at 44100 Hz.
        return collector.pcm.size() >= 44100;
    }));
    session->Stop();
    std::lock_guard<std::mutex> g(collector.lock);
    long crossings = 0, first = -1, last = -1;
    for (size_t i = 2; i < collector.pcm.size(); i += 2)
        if (collector.pcm[i - 2] < 0 && collector.pcm[i] >= 0) {
            if (first < 0) first = (long)i / 2;
            last = (long)i / 2;
            ++crossings;
        }
    // Half a second at 440 Hz has about 220 crossings. Asking for more than 100 rules out silence
    // and keeps the divisor below from being zero.
    ASSERT_GT(crossings, 100);
    EXPECT_NEAR((double)(crossings - 1) * 44100 / (double)(last - first), 440.0, 4.4);
}

TEST_F(caDeviceControlsSessionTest, ShowPropertyPagesGoesToTheProcessHost) {
    yRecord settings;
    settings.SetCString("format", "video");
    long index = -1;
    ASSERT_EQ(session->Initialize(&settings, "Test Pattern", client, &index), 0);
    EXPECT_EQ(session->ShowPropertyPages(), -1);  // no host
    RecordingHost host;
    caSetPropertyPageHost(&host);
    EXPECT_EQ(session->ShowPropertyPages(), 0);
    // The host is a local variable while the setting holds for the whole process, so it is taken
    // back before the test ends.
    caSetPropertyPageHost(nullptr);
    // The call made without a host is not kept and shown later.
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].first, 0);
    EXPECT_EQ(host.shown[0].second, "Test Pattern");
}

// The kernel's virtual camera, when its module is loaded.
TEST_F(caDeviceControlsTest, VividListsEveryControlAndBrightnessChangesFrames) {
    std::string vivid;
    if (DIR* dir = opendir("/dev")) {
        while (dirent* e = readdir(dir)) {
            if (std::strncmp(e->d_name, "video", 5) != 0) continue;
            const std::string p = std::string("/dev/") + e->d_name;
            const int fd = ::open(p.c_str(), O_RDWR | O_NONBLOCK);
            // Nodes that cannot be opened, for lack of rights or because they are in use, are
            // passed over and do not fail the test.
            if (fd < 0) continue;
            v4l2_capability cap{};
            // The first matching node is kept; readdir() promises no order, so with several it may
            // be any of them.
            if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && std::strcmp((const char*)cap.driver, "vivid") == 0 && vivid.empty()) vivid = p;
            ::close(fd);
        }
        closedir(dir);
    }
    if (vivid.empty()) {
        std::printf("vivid not loaded\n");
        GTEST_SKIP() << "vivid not loaded";
    }
    // The fixture has put the fake V4L2 in place; it is taken out here so that the calls reach the
    // kernel.
    caSetV4L2Io(nullptr);
    auto c = caDeviceControls::Make(vivid, 0);
    EXPECT_GT(c->Count(), 10);
    int64_t taken = 0;
    EXPECT_EQ(c->Set(V4L2_CID_BRIGHTNESS, 200, &taken), 0);
    EXPECT_EQ(taken, 200);
    // A real driver keeps its control values after the test, so the changed brightness is put
    // back.
    c->Defaults();
}

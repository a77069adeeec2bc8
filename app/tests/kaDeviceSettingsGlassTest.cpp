// The capture device settings window on a headless window system, plain views for the widgets:
// the rows of "Test Pattern", moves reaching the device, one window per device, the note posted on
// closing, and rows ghosted when the device goes.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "DialogTestSupport.h"
#include "FakeAlsa.h"
#include "caDeviceControls.h"
#include "caDevices.h"
#include "caSession.h"
#include "kaDeviceSettingsGlass.h"
#include "kaDeviceSettingsHost.h"
#include "yRecord.h"

namespace {

using namespace std::chrono_literals;

class kaDeviceSettingsGlassTest : public DialogFixture {
protected:
    caSession* session = nullptr;
    caDirect3DClient* client = new caDirect3DClient(reinterpret_cast<void*>(0x1000));
    void SetUp() override {
        DialogFixture::SetUp();
        setenv("CORVANE_TEST_CAPTURE", "1", 1);
        caTestSettings::Reset();
        ASSERT_EQ(0, kaDeviceSettingsHost::Install(*maker, TestPurse()));
        caDevices::CreateSession(&session, nullptr);
    }
    void TearDown() override {
        // Windows still open go with the window manager; their glasses release the session.
        kaDeviceSettingsHost::Uninstall();
        DialogFixture::TearDown();
        if (session) session->Release();
        client->Concrete_Release();
        caTestSettings::Reset();
        unsetenv("CORVANE_TEST_CAPTURE");
    }
    long open(const char* format, const char* name) {
        yRecord settings;
        settings.SetCString("format", format);
        long index = -1;
        EXPECT_EQ(0, session->Initialize(&settings, name, client, &index));
        return index;
    }
    uWindow* show(long device, const char* name) {
        EXPECT_EQ(0, kaDeviceSettingsHost::Instance()->ShowDeviceSettings(session, device, name, 0, observer.ObserverID()));
        Pump();
        const long id = kaDeviceSettingsHost::Instance()->WindowFor(session, device);
        uWindow* w = id ? wm->WindowByID(id) : nullptr;
        // The glass sets up on the window's thread: wait until the first row shows its value.
        if (w) {
            EXPECT_TRUE(wait_for([&] {
                return WithView(w, "ds_rows_body", [](uView* v) { return v != nullptr; }) && settled(w);
            }));
        }
        return w;
    }
    bool settled(uWindow* w) {
        return WithView(w, "ds_rows_body", [](uView* body) {
            uView* first = body ? body->ChildByName("ds_val_980900", true) : nullptr;
            return !first || *first->AsCString('titl', "") != 0;
        });
    }
    // Waits on the window's own thread (its glass runs there) for cond, pumping the main loop.
    template <class F> bool wait_for(F&& cond) {
        for (int i = 0; i < 300; ++i) {
            nws::test::AdvanceClock(20);  // the headless clock: tickers and one-shots
            Pump();
            if (cond()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    caXIDeviceControls* controls() {
        void* raw = nullptr;
        EXPECT_EQ(0, session->QueryInterface(caXIDeviceControls::XID(), &raw));
        auto* c = static_cast<caXIDeviceControls*>(static_cast<xIUnknown*>(raw));
        c->Release();
        return c;
    }
};

}  // namespace

TEST_F(kaDeviceSettingsGlassTest, TestPatternRowsByStructure) {
    const long device = open("video", "Test Pattern");
    EXPECT_EQ(kaDeviceSettingsGlass::Describe(*controls(), device),
              "<uFlow name=\"ds_rows_body\" direction=\"v\" gap=\"4\">"
              "<uStaticText name=\"ds_sec_0\" size=\"bold\" />"
              "<uFlow name=\"ds_row_980900\" direction=\"h\" gap=\"6\"><uStaticText name=\"ds_lbl_980900\" width=\"160\" />"
              "<uSlider name=\"ds_ctl_980900\" weight=\"1\" /><uStaticText name=\"ds_val_980900\" width=\"70\" /></uFlow>"
              "<uFlow name=\"ds_row_9f0903\" direction=\"h\" gap=\"6\"><uStaticText name=\"ds_lbl_9f0903\" width=\"160\" />"
              "<uPopup name=\"ds_ctl_9f0903\" weight=\"1\"><uMenuItem name=\"ds_item_9f0903_0\" />"
              "<uMenuItem name=\"ds_item_9f0903_1\" /></uPopup></uFlow></uFlow>");
    uWindow* w = show(device, "Test Pattern");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(wait_for([&] {
        return WithView(w, "ds_val_980900", [](uView* v) { return v && std::string(v->AsCString('titl', "")) == "0"; });
    }));
    EXPECT_EQ("User Controls", WithView(w, "ds_sec_0", [](uView* v) { return std::string(v ? v->AsCString('titl', "") : ""); }));
    EXPECT_EQ("Brightness", WithView(w, "ds_lbl_980900", [](uView* v) { return std::string(v ? v->AsCString('titl', "") : ""); }));
    EXPECT_EQ("Flat grey", WithView(w, "ds_item_9f0903_1", [](uView* v) { return std::string(v ? v->AsCString('titl', "") : ""); }));
    EXPECT_NEAR(128.0 / 255.0, WithView(w, "ds_ctl_980900", [](uView* v) { return v ? v->AsDouble('valu', -1) : -1; }), 1e-9);
}

TEST_F(kaDeviceSettingsGlassTest, SliderMoveChangesTheDeviceAndASecondShowRaisesTheOneWindow) {
    const long device = open("video", "Test Pattern");
    uWindow* w = show(device, "Test Pattern");
    ASSERT_NE(w, nullptr);
    const long windows = wm->WindowCount();
    // 'valu' written on the slider's plain view, as the widget does: 192/255 of the way is 64.
    WithView(w, "ds_ctl_980900", [](uView* v) { return v ? v->SetDouble('valu', 192.0 / 255.0) : false; });
    ASSERT_TRUE(wait_for([] { return caTestSettings::Brightness() == 64; }));
    ASSERT_TRUE(wait_for([&] {
        return WithView(w, "ds_val_980900", [](uView* v) { return v && std::string(v->AsCString('titl', "")) == "64"; });
    }));
    // The popup's choice.
    WithView(w, "ds_ctl_9f0903", [](uView* v) { return v ? v->SetInt32('sele', 1) : false; });
    ASSERT_TRUE(wait_for([] { return caTestSettings::Pattern() == 1; }));

    EXPECT_EQ(w, show(device, "Test Pattern"));
    EXPECT_EQ(windows, wm->WindowCount());
    EXPECT_EQ(1, kaDeviceSettingsHost::Instance()->OpenCount());

    // Closing after a change: 'cdSC' with the device, no format change.
    Press(w, "ds_close");
    ASSERT_TRUE(wait_for([&] { return kaDeviceSettingsHost::Instance()->OpenCount() == 0; }));
    std::vector<yRecord> notes;
    ASSERT_TRUE(wait_for([&] {
        for (yRecord& r : Received()) notes.push_back(r);
        return !notes.empty();
    }));
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ((int32_t)'cdSC', notes[0].AsInt32('what', 0));
    EXPECT_STREQ("Test Pattern", notes[0].AsCString('runi', ""));
    EXPECT_FALSE(notes[0].ExistsID('fmtC'));
}

TEST_F(kaDeviceSettingsGlassTest, ClosingWithoutAChangePostsNothingAndDefaultsRestore) {
    const long device = open("video", "Test Pattern");
    int64_t taken = 0;
    ASSERT_EQ(0, controls()->Set(device, V4L2_CID_BRIGHTNESS, -40, &taken));
    uWindow* w = show(device, "Test Pattern");
    ASSERT_NE(w, nullptr);
    Press(w, "ds_defaults");
    ASSERT_TRUE(wait_for([] { return caTestSettings::Brightness() == 0; }));
    Press(w, "ds_close");
    ASSERT_TRUE(wait_for([&] { return kaDeviceSettingsHost::Instance()->OpenCount() == 0; }));
    std::vector<yRecord> notes = Received();
    ASSERT_EQ(1u, notes.size());  // Defaults changed the device

    uWindow* again = show(device, "Test Pattern");
    ASSERT_NE(again, nullptr);
    Press(again, "ds_close");
    ASSERT_TRUE(wait_for([&] { return kaDeviceSettingsHost::Instance()->OpenCount() == 0; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(Received().empty());
}

TEST_F(kaDeviceSettingsGlassTest, RemovalGhostsTheRows) {
    FakeAlsa alsa;
    ScopedAlsa scoped(&alsa);
    FakePcm pcm;
    pcm.info = {"hw:CARD=USB,DEV=0", "USB Audio", "USB Mic"};
    alsa.pcms[pcm.info.path] = pcm;
    caAlsaMixerElement mic;
    mic.name = "Mic";
    mic.volume = true;
    mic.minimum = 0;
    mic.maximum = 100;
    mic.hasSwitch = true;
    alsa.elements = {mic};
    alsa.volumes["Mic"] = {50};
    alsa.switches["Mic"] = {1};
    const long device = open("audio", "USB Audio");
    uWindow* w = show(device, "USB Audio");
    ASSERT_NE(w, nullptr);
    const uint32_t volume = 0x00A10000;
    char row[32];
    std::snprintf(row, sizeof row, "ds_row_%x", volume);
    ASSERT_TRUE(wait_for([&] { return WithView(w, row, [](uView* v) { return v != nullptr; }); }));
    EXPECT_FALSE(WithView(w, row, [](uView* v) { return v->IsGhosted(); }));
    alsa.card_gone = true;
    ASSERT_TRUE(wait_for([&] { return WithView(w, row, [](uView* v) { return v->IsGhosted(); }); }));
    Press(w, "ds_close");
    ASSERT_TRUE(wait_for([&] { return kaDeviceSettingsHost::Instance()->OpenCount() == 0; }));
    session->Release();  // its sound device belongs to the fake
    session = nullptr;
}

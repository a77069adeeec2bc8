#include "hobbModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kaDocument.h"
#include "kaPrefsRecord.h"
#include "kaTheaterPlayer.h"
#include "neBuffer.h"
#include "neNuvAssets.h"
#include "nePlatform.h"
#include "neRendererFactory.h"
#include "neTheater.h"
#include "yCriticalRW.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yStringID.h"

namespace {

// A reset manager that records what it was given and whether every theater was write-locked.
class FakeReset : public neXID3DResetManager, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, neXID3DResetManager::XID()))
            return GetInterface(static_cast<neXID3DResetManager*>(this), out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    long Reset(xIUnknown* const*, long count, const yRecord* message) override {
        ++resets;
        resettables = count;
        had_message = message != nullptr;
        locked.clear();
        for (neTheater* t : theaters) locked.push_back(t->Lock().WriterCount() > 0);
        return result;
    }
    long RegisterObserver(long id) override {
        observer = id;
        return 0;
    }
    std::vector<neTheater*> theaters;
    std::vector<bool> locked;
    long result = 0, resets = 0, resettables = -1, observer = 0;
    bool had_message = false;
};

class ResetGroup : public neBufferGroup {
public:
    ResetGroup() : neBufferGroup(kVideo) {}
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (manager && CompareInterfaceName(name, neXID3DResetManager::XID())) {
            manager->AddRef();
            *out = static_cast<neXID3DResetManager*>(manager);
            return 0;
        }
        if (CompareInterfaceName(name, neXID3DResetManager::XID())) {
            if (out) *out = nullptr;
            return -1;
        }
        return neBufferGroup::Concrete_QueryInterface(name, out);
    }
    FakeReset* manager = nullptr;
};

struct ResetAlerts {
    static std::vector<std::string>& list() {
        static std::vector<std::string> l;
        return l;
    }
    static long record(uPurse*, const char* header, const char* body) {
        list().push_back(std::string(header) + "/" + body);
        return 1;
    }
};

}  // namespace

TEST(hobbModuleTest, CapturePreferencesBecomeDeviceSettings) {
    struct Case {
        const char* name;
        uint32_t size, deinterlace;   // 0: not written
        bool page;
        int32_t quality, blend;
    };
    const Case cases[] = {
        {"native and blended", 'nati', 'blnd', true, 2, 1}, {"low", 'low.', 0, true, 0, 0},
        {"reduced", 'redu', 'none', true, 1, 0},            {"defaults of the page", 0, 0, true, 1, 0},
        {"unknown size code", 'huge', 0, true, 0, 0},       {"no advanced page", 0, 0, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yRecord prefs("preferences");
        prefs.SetInt32("version", 1);
        if (c.page) {
            kaPrefsRecord p(&prefs);
            yRecord* advanced = p.GetAdvancedPage();
            if (c.size) advanced->Set4CCCC(kaPrefCaptureDeviceSize, c.size);
            if (c.deinterlace) advanced->Set4CCCC(kaPrefDeviceDeinterlace, c.deinterlace);
        }
        yRecord out;
        CapturePrefsToDeviceSettings(c.page ? &prefs : nullptr, out);
        EXPECT_EQ(c.quality, out.AsInt32(khobbCaptureQuality, -1));
        EXPECT_EQ(c.blend, out.AsInt32(khobbCaptureDeinterlace, -1));
    }
}

TEST(hobbModuleTest, StartRegistersTheKeyNamesAndTheErrorRange) {
    hobb_Startup();
    EXPECT_EQ(int32_t('kpUS'), yStringID::ID("pref_update_seen_version"));
    EXPECT_EQ(int32_t('hBSh'), yStringID::ID("blank_shot"));
    EXPECT_EQ(int32_t('kBPs'), yStringID::ID("preset_supported"));
    hobb_Shutdown();
    hobb_Shutdown();   // a second stop finds nothing to destroy
}

TEST(hobbModuleTest, ResetLocksEveryTheaterAndUnlocksThemWhateverTheResult) {
    neRendererFactory factory;
    std::vector<std::unique_ptr<kaDocument>> docs;
    std::vector<hDocument*> list;
    auto* group = new ResetGroup();
    group->manager = new FakeReset();
    for (int i = 0; i < 3; ++i) {
        docs.push_back(std::make_unique<kaDocument>());
        ASSERT_EQ(0, docs.back()->Init(nullptr, &factory, 1.5f));
        list.push_back(docs.back().get());
        group->manager->theaters.push_back(docs.back()->Theater());
    }
    yRecord message;
    for (long result : {0L, -1L}) {
        SCOPED_TRACE(result);
        ResetAlerts::list().clear();
        group->manager->result = result;
        EXPECT_EQ(result, HandleDeviceReset(group, list, nullptr, &message, &ResetAlerts::record));
        EXPECT_EQ((std::vector<bool>{true, true, true}), group->manager->locked);
        for (auto& d : docs) EXPECT_EQ(0, d->Theater()->Lock().WriterCount()) << "unlocked after";
        EXPECT_TRUE(group->manager->had_message);
        EXPECT_EQ(0, group->manager->resettables) << "no renderer of these documents is resettable";
        if (result) {
            EXPECT_EQ(std::vector<std::string>{"app_no_3d_header/app_no_3d_body"}, ResetAlerts::list());
        } else {
            EXPECT_TRUE(ResetAlerts::list().empty());
        }
    }
    // No document: the manager is still asked, with an empty list.
    const long before = group->manager->resets;
    group->manager->result = 0;
    EXPECT_EQ(0, HandleDeviceReset(group, {}, nullptr, nullptr, &ResetAlerts::record));
    EXPECT_EQ(before + 1, group->manager->resets);
    // Registration goes to the manager.
    RegisterForDeviceReset(group, 77);
    EXPECT_EQ(77, group->manager->observer);
    FakeReset* manager = group->manager;
    group->manager = nullptr;
    EXPECT_EQ(-1, HandleDeviceReset(group, list, nullptr, nullptr, &ResetAlerts::record)) << "a group without a manager";
    manager->Release();
    group->Release();
}

TEST(hobbModuleTest, ALostDeviceIsReportedToTheRegisteredObserver) {
    struct Observer : yObserver {
        void HandleMessage(uint32_t what, yRecord*, yRecord*, yRecord*) override { got.push_back(what); }
        std::vector<uint32_t> got;
    } observer;
    yObserverHandler handler("reset");
    handler.AddObserver(&observer);
    neBufferGroup* group = nullptr;
    nePlatform::CreateVideoBufferGroup(&group, 0);
    ASSERT_NE(nullptr, group);
    RegisterForDeviceReset(group, observer.ObserverID());
    neXINuvAssets* nuv = nullptr;
    ASSERT_EQ(0, group->QueryInterface(neXINuvAssets::XID(), reinterpret_cast<void**>(&nuv)));
    auto* assets = static_cast<neNuvAssets*>(nuv);
    // Only a device that came up can be lost (without 3D there is nothing to reset).
    const bool live = assets->Is3DLive();
    assets->DeviceLost();
    assets->DeviceLost();   // told once
    nuv->Release();
    while (handler.ObserveOneMessage() == 0) {
    }
    EXPECT_EQ(live ? std::vector<uint32_t>{'_rSe'} : std::vector<uint32_t>{}, observer.got) << assets->FailReason().CString();
    observer.RemoveFromOwner();
    group->Release();
}

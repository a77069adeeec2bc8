// The filter renderer of tests: the asset whose 'url.' (and unique name) is
// "neCoreImageFilterRenderer", made by a mold of its own, answering "neXICoreImageAccess" with two
// types:
//   0 "CIColorControls" "Color Controls": slider "inputSaturation" 0..2 (0.5), slider "inputFlat"
//     with an empty range, slider "inputWild" with an infinite minimum, popup "inputImage";
//   1 "CIRippleTransition" "Ripple": five positions "inputCenter", "inputSecond", "inputThird",
//     "inputFourth", "inputFifth", slider "inputTime" 0..1 (0).
// Transition assets of tests have the 'url.' "ci-transition:1": the same renderer with type 1
// described first (the chooser describes type 0 of a transition's renderer).
// And a popup view answering "uwPopup_XI" for stores without the widget plug-in.
#pragma once
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "AssetFixture.h"
#include "kaParameterContext.h"
#include "neNerva.h"
#include "neRenderer.h"
#include "neRendererFactory.h"
#include "uView.h"
#include "uwPopup_XI.h"
#include "xIUnknown.h"
#include "yGUIAccessor.h"
#include "yRecord.h"

class TestCoreImageRenderer : public neRenderer, public neXICoreImageAccess {
public:
    explicit TestCoreImageRenderer(long first = 0) : neRenderer('Htci'), first_(first) {}
    neRenderer* Duplicate() override { return new TestCoreImageRenderer(first_); }
    long Concrete_QueryInterface(const char* interface_name, void** out) override {
        if (CompareInterfaceName(interface_name, neXICoreImageAccess::XID()))
            return GetInterface(static_cast<neXICoreImageAccess*>(this), out);
        return neRenderer::Concrete_QueryInterface(interface_name, out);
    }
    long QueryInterface(const char* name, void** out) override { return neRenderer::QueryInterface(name, out); }
    long AddRef() override { return neRenderer::AddRef(); }
    long Release() override { return neRenderer::Release(); }

    long FilterCount() override { return 2; }
    const char* FilterTypeName(long i) override { return type_name(at(i)); }
    const char* FilterDisplayName(long i) override { return display_name(at(i)); }
    long DescribeFilter(long i, yRecord& out) override { return describe(at(i), out); }

private:
    long at(long i) const { return i < 0 || i > 1 ? -1 : (i + first_) % 2; }
    static const char* type_name(long i) {
        return i == 0 ? "CIColorControls" : i == 1 ? "CIRippleTransition" : nullptr;
    }
    static const char* display_name(long i) { return i == 0 ? "Color Controls" : i == 1 ? "Ripple" : nullptr; }
    static long describe(long i, yRecord& out) {
        yGUIAccessor w(out);
        if (i == 0) {
            w.SetSlider("inputSaturation", "Saturation", 0.0f, 2.0f, 0.5f);
            w.SetSlider("inputFlat", "Flat", 1.0f, 1.0f, 1.0f);
            w.SetSlider("inputWild", "Wild", -std::numeric_limits<float>::infinity(), 1.0f, 0.0f);
            w.SetPopup("inputImage", "Image", 0);
            return 0;
        }
        if (i == 1) {
            const float centre[4] = {0.5f, 0.5f, 0, 0};
            for (const char* n : {"inputCenter", "inputSecond", "inputThird", "inputFourth", "inputFifth"})
                w.SetPosition(n, n, "", centre);
            w.SetSlider("inputTime", "Time", 0.0f, 1.0f, 0.0f);
            return 0;
        }
        return -1;
    }
    long first_;
};

class TestCoreImageMold : public neXIFactoryMold, public xCUnknown {
public:
    long QueryInterface(const char* name, void** out) override { return Concrete_QueryInterface(name, out); }
    long AddRef() override { return Concrete_AddRef(); }
    long Release() override { return Concrete_Release(); }
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, neXIFactoryMold::XID())) return GetInterface(static_cast<neXIFactoryMold*>(this), out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    long CreateRenderer(const yRecord& s, std::vector<neRenderer*>* list, neBufferGroup*, const yRecord*, bool* taken,
                        void*) override {
        const char* url = s.AsCString('url.', "");
        const bool transition = std::strncmp(url, "ci-transition:", 14) == 0;
        if (!transition && std::strcmp(url, kkaFilterRendererName) != 0) return -1;
        if (taken) *taken = true;
        list->push_back(new TestCoreImageRenderer(transition ? std::atol(url + 14) : 0));
        return 0;
    }
    void ResetTypeEnumeration() override {}
    long NextRendererType(yRecord&) override { return -1; }
};

inline void InstallCoreImageMold(neRendererFactory& factory) {
    auto* mold = new TestCoreImageMold();
    factory.InstallRenderer(mold);
    mold->Release();
}

// A transition asset (media type 12) of the test renderer; its id.
inline long AddCoreImageTransition(kaAssetManager& assets, const char* name) {
    yRecord d("asset");
    d.SetCString(kkaAssetURL, "ci-transition:1");
    d.SetCString(kkaAssetName, name);
    d.SetCString(kkaAssetUnique, (std::string("ci_") + name).c_str());
    d.SetInt32(kkaAssetMediaType, kkaTransition);
    long id = 0;
    EXPECT_EQ(0, assets.AddAssetFromRecord(d, &id, nullptr, assets.AssetRootID(), false));
    return id;
}

// Installs the mold on the factory and adds the filter renderer asset; its id.
inline long AddCoreImageAsset(neRendererFactory& factory, kaAssetManager& assets) {
    InstallCoreImageMold(factory);
    yRecord d("asset");
    d.SetCString(kkaAssetURL, kkaFilterRendererName);
    d.SetCString(kkaAssetUnique, kkaFilterRendererName);
    d.SetCString(kkaAssetName, "Image filters");
    d.SetInt32(kkaAssetMediaType, kkaFilter);
    long id = 0;
    EXPECT_EQ(0, assets.AddAssetFromRecord(d, &id, nullptr, assets.AssetRootID(), false));
    return id;
}

// A popup without the widget plug-in: keeps the menu it is given.
class TestPopupView : public uView, public uwPopup_XI {
public:
    TestPopupView(uPurse& purse, const yRecord& element) : uView(purse, element) {}
    static uView* Factory(uPurse& purse, const char*, const yRecord& element) { return new TestPopupView(purse, element); }
    long QueryInterface(const char* name, void** out) override {
        if (name && std::strcmp(name, kuwPopup_XI) == 0) {
            *out = static_cast<uwPopup_XI*>(this);
            return 0;
        }
        return uView::QueryInterface(name, out);
    }
    long AddRef() override { return 1; }
    long Release() override { return 1; }
    long SetMenu(const yRecord& menu) override {
        items.Copy(menu, true, false);
        ++menus_set;
        return 0;
    }
    long ItemCount() override { return long(items.ChildCount()); }
    const yRecord* CurrentItem() override {
        const long s = AsInt32('sele', 0);
        return s >= 0 && static_cast<unsigned long>(s) < items.ChildCount() ? items.Child(s) : nullptr;
    }
    long PopUp() override { return 0; }
    long SetStringAttribute(const char* name, const char* text) override {
        SetCString(name, text, 2);
        return 0;
    }
    long FindItem(long*, const char*, const char*) override { return -1; }

    yRecord items;
    int menus_set = 0;
};

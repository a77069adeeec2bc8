#include "kaWindowMakers.h"

#include <cstring>
#include <mutex>

#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaEventAccessor.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaTheaterPlayer.h"
#include "neTheater.h"
#include "nws.h"
#include "uHWND.h"
#include "uPhoenix.h"
#include "uView.h"
#include "yRecord.h"

namespace {

kaWindowMaker g_rows[] = {
    {"OpenMainWindow", "the document's main window", "main_gui", "main_win", &kaMainStandInGlass::Factory},
    {"OpenInspector", "the shot editor", "edit_gui", "edit_win", nullptr},
    {"OpenLayerWindow", "a separate layer window", "kam_layer_gui", "kam_layer_win", nullptr},
    {"OpenCameraAliasSelector", "the camera alias window", "alias_camera_selector_gui", "alias_selector_win", nullptr},
    {"OpenMediaAliasSelector", "the media alias window", "alias_media_selector_gui", "alias_selector_win", nullptr},
    {"OpenOutputWindow", "the output settings window", "output_gui", "output_window", nullptr},
    {"OpenEncoderDetailsWindow", "the encoder preset editor", "encoder_details_gui", "encoder_detail_window", nullptr},
    {"OpenPrefsWindow", "the preferences window", "prefs", "prefs_window", nullptr},
};

// A pane: its colour ("color" = "r,g,b"), a heading and lines of text, painted in a child window.
class StandInPane : public uView, public uHWND {
public:
    StandInPane(uPurse& purse, const yRecord& element) : uView(purse, element) {
        int r = 60, g = 60, b = 60;
        std::sscanf(element.AsCString("color", ""), "%d,%d,%d", &r, &g, &b);
        colour_ = nws::Colour{uint8_t(r), uint8_t(g), uint8_t(b), 255};
        HWND_SetOptions(kNoErase);
    }
    ~StandInPane() override { DoDestroyWindow(); }
    static uView* Factory(uPurse& purse, const char*, const yRecord& element) { return new StandInPane(purse, element); }

    void SetText(const std::string& text) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            text_ = text;
        }
        if (GetHWND()) nws::InvalidateRect(GetHWND(), nullptr, false);
    }
    void AttachToWindow() override {
        uView::AttachToWindow();
        uOSData parent;
        if (GetHWND() || GetOSData_Parent(parent) != 0 || !parent.window) return;
        if (nws::IsMainThread()) EnsureWidgetClass();
        DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, parent.window, Frame(), "");
    }
    void DetachFromWindow() override {
        DoDestroyWindow();
        uView::DetachFromWindow();
    }
    void SetFrame(const yRect& frame) override {
        uView::SetFrame(frame);
        if (GetHWND()) DoMoveWindow(Frame(), true);
    }
    intptr_t WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) override {
        if (msg != nws::kMsgPaint) return uHWND::WindowProc(previous, hwnd, msg, w, l);
        std::string text;
        {
            std::lock_guard<std::mutex> hold(lock_);
            text = text_;
        }
        nws::PaintStruct ps;
        nws::DC& dc = nws::BeginPaint(hwnd, ps);
        const nws::Rect r = nws::GetClientRect(hwnd);
        dc.FillRect(r, colour_);
        dc.SetBkMode(true);
        dc.SetTextColor(nws::Colour{255, 255, 255, 255});
        nws::Rect box{r.x + 8, r.y + 6, r.w - 16, r.h - 12};
        dc.DrawText(text.c_str(), box, 0);
        nws::EndPaint(hwnd, ps);
        return 0;
    }

private:
    nws::Colour colour_;
    std::mutex lock_;
    std::string text_;
};

const struct {
    uint32_t code;
    const char* title;
} kLayers[] = {{'text', "Text"}, {'over', "Overlay"}, {'norm', "Normal"}, {'undr', "Underlay"}, {'audi', "Audio"}};

}  // namespace

const kaWindowMaker* kaWindowMakers::Find(const char* opener) {
    for (const kaWindowMaker& r : g_rows)
        if (opener && std::strcmp(r.opener, opener) == 0) return &r;
    return nullptr;
}

void kaWindowMakers::SetGlass(const char* opener, kaGlassFactory glass) {
    for (kaWindowMaker& r : g_rows)
        if (opener && std::strcmp(r.opener, opener) == 0) r.glass = glass;
}

void kaWindowMakers::RegisterViews(uPhoenix& phoenix) { phoenix.RegisterView("kaStandInPane", StandInPane::Factory); }

kaMainStandInGlass::kaMainStandInGlass(uPurse& purse, kaDocumentController* controller)
    : uGlass(purse), controller_(controller) {}

uGlass* kaMainStandInGlass::Factory(uPurse& purse, kaDocumentController* controller, const kaWindowMakerArgs&) {
    return new kaMainStandInGlass(purse, controller);
}

void kaMainStandInGlass::Setup() { Refresh(); }

void kaMainStandInGlass::Prefs_Changed(yRecord&) { Refresh(); }

void kaMainStandInGlass::OneShot_Fire() { Refresh(); }

bool kaMainStandInGlass::HandleCommand(const char* command) {
    if (command && std::strcmp(command, "cmd_close") == 0) {
        TriggerCloseWindow();
        return true;
    }
    return false;
}

std::vector<std::string> kaMainStandInGlass::Lines() { return lines_; }

void kaMainStandInGlass::Refresh() {
    std::vector<std::string> lines;
    kaDocument* doc = controller_ ? controller_->Document() : nullptr;
    if (!doc) return;
    yString name;
    doc->DisplayName(name);
    lines.push_back(name.CString());
    kaAssetManager& assets = *doc->Assets();
    std::vector<int32_t> ids;
    assets.AssetIDs(0, ids);
    std::vector<std::string> per_layer(5);
    for (int32_t id : ids) {
        yRecord a;
        if (assets.GetAsset(id, a) != 0 || a.AsInt32(kkaAssetMediaType, 0) != kkaShot) continue;
        const long layer = a.AsInt32(kkaAssetLayer, 2);
        static const int kIndex[] = {2, 1, 2, 3, 4, 0};   // layer number to pane: 5 text first
        const int pane = layer >= 1 && layer <= 5 ? kIndex[layer] : 2;
        per_layer[size_t(pane)] += std::string(a.AsCString(kkaAssetName, "")) + "\n";
    }
    for (size_t i = 0; i < 5; ++i) lines.push_back(std::string(kLayers[i].title) + "\n" + per_layer[i]);
    // The live shot: the normal layer's live event's source.
    std::string live = "Live\n";
    if (kaActions* actions = controller_->Actions()) {
        kaEventAccessor shot;
        if (actions->LayerShot(shot, 'norm', 2) == 0 && shot.IsValid()) {
            yRecord a;
            if (assets.GetAsset(shot.SourceID(), a) == 0) live += a.AsCString(kkaAssetName, "");
        }
    }
    lines.push_back(live);
    lines_ = lines;
    // The window is titled with the document's name.
    if (title_ != lines[0]) {
        title_ = lines[0];
        SetTitle(title_.c_str());
    }
    if (LockWrite() != 0) return;
    if (uRootView* root = RootView()) {
        static const char* const kPanes[] = {"pane_title", "pane_text", "pane_over", "pane_norm", "pane_undr",
                                             "pane_audi", "pane_live"};
        for (size_t i = 0; i < 7 && i < lines.size(); ++i)
            if (auto* pane = dynamic_cast<StandInPane*>(root->ChildByName(kPanes[i], true))) pane->SetText(lines[i]);
    }
    UnlockWrite();
}

/*
 * Turns the operator's choice into a preview running from one sample picture to another and, on
 * Okay, into a stored record. Setup fills the popup, makes the first choice through
 * ChooseTransition and then starts the tickers. After that, panel edits (Refresh), preview drags
 * (PreviewMouse) and new choices meet in apply_and_preview, which alters the running transition or
 * asks for another take. description_ says which widgets the panel shows, parameters_ holds the
 * values of the current choice, and in list mode list_ gathers them per transition.
 */
#include "kaTransitionGlass.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foClock.h"
#include "foMediaRecord.h"
#include "hApp.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaParameterContext.h"
#include "kaPopupUtils.h"
#include "kaPropertyPanel.h"
#include "kaSceneList.h"
#include "kaTheaterPlayer.h"
#include "neBuffer.h"
#include "neDisplay_XI.h"
#include "neFilterAccessor.h"
#include "neKeys.h"
#include "neNerva.h"
#include "neOutputDevice.h"
#include "neTheater.h"
#include "uPhoenix.h"
#include "uResources.h"
#include "uView.h"
#include "uwPopup_XI.h"
#include "yCriticalRW.h"
#include "yRect.h"
#include "yTable.h"

namespace {

constexpr char kPopup[] = "h_transition_popup";
constexpr char kTransContainer[] = "h_transition_container";
constexpr char kTransPreview[] = "h_transition_3dview";
constexpr char kTransPrefix[] = "cmd_trans_";
constexpr int32_t kPreviewLayer = 2;   // the layer the samples are taken onto

long media_type_of(kaAssetManager& assets, int32_t id) {
    long medt = 0;
    return assets.AssetMediaType(id, &medt) == 0 ? medt : -1;
}

}  // namespace

bool kaTransitionGlass::ParseTransitionCommand(const char* command, int32_t* id) {
    return ParseIdCommand(command, kTransPrefix, id);
}

kaTransitionGlass::kaTransitionGlass(uPurse& purse, hAppInterface* app, uPhoenix* store, kaDocument* document,
                                     int32_t mode, int32_t kinds)
    : kaGlass(purse), app_(app), store_(store), document_(document),
      assets_(document ? document->Assets() : nullptr), mode_(mode), kinds_(kinds) {
    kaRenderTickers::Init(&tickers_);
    group_ = document ? document->VideoGroup() : nullptr;
    if (group_) group_->AddRef();
    if (!assets_) return;
    theater_ = new neTheater(1000000);
    clock_ = foClockFactory::DisplayClock(60.0);
    kaTheaterPlayer* live = document->FirstPlayer();
    const float aspect = live ? live->FrameAspect() : 1.5f;
    player_ = new kaTheaterPlayer(*assets_, *theater_, document->SceneList(), aspect);
    context_ = new kaParameterContext(player_, kTransPrefix, true);
    // List mode edits a copy, so the document's record changes only when Okay copies it back.
    if (mode_ == kModeList) list_.Copy(document->TransitionRecord(), true, false);
}

// Each user goes before what it uses: the context points at the player, the tickers were set up
// with player, group and clock, and the player was built on the theater.
kaTransitionGlass::~kaTransitionGlass() {
    if (observing_ && assets_) assets_->Table().StopObserving(SashObserverID(), yTable::kAny, yTable::kAny);
    delete context_;
    kaRenderTickers::Teardown(&tickers_);
    if (group_) group_->Release();
    if (clock_) clock_->Release();
    delete player_;
    delete theater_;
}

// The new reference is taken before the old one is dropped, so handing in the clock already held
// does not destroy it in between.
void kaTransitionGlass::UseClock(foClock* clock) {
    if (clock) clock->AddRef();
    if (clock_) clock_->Release();
    clock_ = clock;
}

// Setup reads these values when it makes the first choice, so they have to be set before it.
void kaTransitionGlass::Configure(int32_t sample_a, int32_t sample_b, int32_t initial_transition, int32_t target_event,
                                  uint32_t target_variable) {
    sample_a_ = sample_a;
    sample_b_ = sample_b;
    target_event_ = target_event;
    target_variable_ = target_variable;
    initial_ = initial_transition;
    if (!initial_ || !assets_) return;
    long medt = 0;
    // Kept when the kinds offer it, or when its asset cannot be read.
    if (assets_->AssetMediaType(initial_, &medt) != 0) return;
    // With kinds_ 2 (transitions only) a matte ends here as 0, and fill_popup then preselects the
    // first listed entry.
    if (!offered(initial_)) initial_ = 0;
}

// kinds_ is a mask: 2 admits transitions, 4 mattes, 6 both.
bool kaTransitionGlass::offered(int32_t asset_id) {
    const long medt = assets_ ? media_type_of(*assets_, asset_id) : -1;
    return (medt == kkaTransition && (kinds_ & kKindTransitions)) || (medt == kkaMatte && (kinds_ & kKindMattes));
}

void kaTransitionGlass::GetWindowInformation(yRecord& info) { info.SetInt32('winC', int32_t('hTRe')); }

void kaTransitionGlass::Activate(bool active) { kaRenderTickers::Activate(&tickers_, active); }

void kaTransitionGlass::Setup() {
    LockWrite();
    if (assets_) {
        assets_->Table().Observe(SashObserverID(), yTable::kAny, yTable::kAny);
        observing_ = true;
    }
    auto* mouse = new kaViewRouter(this, &kaTransitionGlass::PreviewMouse);
    mouse->AddRef();
    AddViewHandler(mouse, kTransPreview, 'trkP');
    AddViewHandler(mouse, kTransPreview, 'mods');
    AddRouter("okay", 'clks', &kaTransitionGlass::OkayClicked);
    // The id is kept rather than the pointer; later uses look the view up again under the view
    // lock.
    view_3d_ = ViewIDByName(kTransPreview);
    fill_popup();
    UnlockWrite();
    if (player_ && theater_) {
        yAutoCriticalWrite lock(&theater_->Lock());
        // When no transition was listed, no preview has run yet, and this gives the view picture
        // A. During a take put_live_sample leaves the shots alone.
        put_live_sample();
    }
    start_preview();
}

void kaTransitionGlass::fill_popup() {
    if (!assets_) return;
    // The ids are copied out first, so the table's read lock is not held while assets are fetched
    // and the choice is made.
    std::vector<int32_t> ids;
    {
        yAutoCriticalRead lock(&assets_->Table().Lock());
        if (const yRecord* root = assets_->Table().GetRecord(assets_->AssetRootID())) {
            yRecordIterator it(*root);
            for (it.Init(); it(); it.Next()) ids.push_back(int32_t(it()->RecordID()));
        }
    }
    yRecord menu;
    long selected = -1;
    // listed[k] is the asset behind menu row k, so both grow together. With root children 10, 11
    // and 12, of which 11 is not offered, listed is {10, 12}, and an initial_ of 12 selects row 1.
    std::vector<int32_t> listed;
    for (int32_t id : ids) {
        if (!offered(id)) continue;
        yRecord asset;
        if (assets_->GetAsset(id, asset) != 0) continue;
        auto* item = new yRecord();
        item->SetCString('titl', asset.AsCString(kkaAssetName, ""));
        // Asset 42 gets "cmd_trans_42", which the wildcard row in Commands parses back to 42 for
        // ChooseTransition.
        item->SetCString('cmd.', (kTransPrefix + std::to_string(id)).c_str());
        menu.AddChild(item);
        if (id == initial_) selected = long(listed.size());
        listed.push_back(id);
    }
    if (listed.empty()) return;
    // initial_ was 0 or is not in the menu; it follows the first row so that InitialTransition
    // reports what is really selected.
    if (selected < 0) {
        selected = 0;
        initial_ = listed[0];
    }
    if (uView* popup = RootView()->ChildByName(kPopup, true)) {
        kaInterfaceRef<uwPopup_XI> xi;
        if (xi.Query(popup) == 0) xi->SetMenu(menu);
        popup->SetInt32('sele', int32_t(selected), 2);
    }
    ChooseTransition(listed[size_t(selected)]);
}

// The returned pointer belongs to out and lasts only while out is kept unchanged. When the asset
// cannot be read, out stays as passed in.
const char* kaTransitionGlass::unique_name_of(int32_t asset_id, yString& out) {
    yRecord asset;
    if (assets_ && assets_->GetAsset(asset_id, asset) == 0) out = yString(asset.AsCString(kkaAssetUnique, ""));
    return out.CString();
}

// Clears the old parameters, looks for stored ones, describes the widgets, rebuilds the panel and
// previews. Choosing the current asset again returns at once, so edited values are not reset. In
// event mode the asset id goes into the event's variable here, while the parameters wait for Okay.
void kaTransitionGlass::ChooseTransition(int32_t asset_id) {
    if (!asset_id || asset_id == chosen_ || !assets_) return;
    chosen_ = asset_id;
    description_.MakeEmpty();
    parameters_.MakeEmpty();
    bool stored = false;
    if (mode_ == kModeList) {
        yString unique;
        unique_name_of(asset_id, unique);
        // Entries match by unique name. One without children holds no parameter values, so it does
        // not count as stored and the panel keeps the description's own values.
        yRecordIterator it(list_);
        for (it.Init(); it(); it.Next())
            if (std::strcmp(it()->AsCString(kkaAssetUnique, ""), unique.CString()) == 0 && it()->HasChildren()) {
                parameters_.Copy(*it(), true, false);
                stored = true;
                break;
            }
    } else if (target_event_ && document_ && document_->Theater()) {
        neEventAccessor target;
        if (target.Set(target_event_, document_->Theater()) == 0 && target.LockRead() == 0) {
            if (const yRecord* r = target.GetTransitionRecordPtr()) {
                parameters_.Copy(*r, true, false);
                stored = true;
            }
            target.UnlockRead();
        }
    }
    // A matte is not described: its description stays empty and the panel shows the text for no
    // properties.
    if (media_type_of(*assets_, asset_id) == kkaTransition) {
        void* p = nullptr;
        if (assets_->QueryTrackInterface(asset_id, 0, kneXICoreImageAccess, &p) == 0 && p) {
            kaInterfaceRef<neXICoreImageAccess> access(static_cast<neXICoreImageAccess*>(p));
            if (access->DescribeFilter(0, description_) != 0) description_.MakeEmpty();
        }
        LabelPositionWidgets(description_);
    }
    rebuild_panel(stored);
    if (mode_ == kModeEvent && target_event_ && target_variable_ && document_ && document_->Theater()) {
        neEventAccessor target;
        if (target.Set(target_event_, document_->Theater()) == 0 && target.LockWrite() == 0) {
            if (yRecord* r = target.Record()) r->SetInt32(target_variable_, asset_id);
            target.UnlockWrite();
        }
    }
    apply_and_preview();
}

void kaTransitionGlass::rebuild_panel(bool stored) {
    if (!store_) return;
    LockWrite();
    if (uView* container = RootView()->ChildByName(kTransContainer, true)) {
        ::ClearPropertyPanel(*this, *container);
        // Stored values go into the description first, because the views are built from it; image
        // popups are filled last, since they need the built views.
        if (stored) {
            neFilterAccessor params(&parameters_);
            LoadParameterWidgets(params, *context_, description_);
        }
        BuildPropertyPanel(description_, *this, *store_, *container);
        container->SetVisibility(true);
        container->ForceReLayout(0, 0);
        context_->FillImagePopups(description_, *container);
        ++panel_builds_;
    }
    UnlockWrite();
}

// In list mode an edit first goes into list_. It is then tried on the transition now running; only
// when there is none to change, or the choice is a matte, is a new take asked for.
void kaTransitionGlass::apply_and_preview() {
    if (!chosen_ || !assets_ || !player_) return;
    if (mode_ == kModeList) {
        yString unique;
        unique_name_of(chosen_, unique);
        // Reusing the entry with the same unique name keeps repeated edits from piling up
        // duplicates; the first edit appends one.
        yRecord* slot = nullptr;
        yRecordIterator it(list_);
        for (it.Init(); it() && !slot; it.Next())
            if (std::strcmp(it()->AsCString(kkaAssetUnique, ""), unique.CString()) == 0) slot = it();
        if (!slot) {
            slot = new yRecord();
            list_.AddChild(slot);
        }
        slot->Copy(parameters_, true, false);
        slot->SetXMLTag("transition");
        slot->SetCString(kkaAssetUnique, unique.CString());
    }
    bool changed = false;
    {
        yAutoCriticalWrite lock(&theater_->Lock());
        if (media_type_of(*assets_, chosen_) == kkaTransition)
            changed = player_->ChangeLiveTransition(chosen_, parameters_) == 0;
    }
    if (!changed) RunPreview();
}

// Tries in turn the configured asset, an asset with a fixed unique name, the picture of that name
// from the resources (which is added to the document's assets), and last a child of the asset
// root.
int32_t kaTransitionGlass::SampleAsset(bool side_b) {
    if (!assets_) return 0;
    const int32_t given = side_b ? sample_b_ : sample_a_;
    long medt = 0;
    if (given && assets_->AssetMediaType(given, &medt) == 0) return given;
    const char* unique = side_b ? "B_transition" : "A_transition";
    if (long id = assets_->FindAssetByUniqueName(unique)) return int32_t(id);
    if (uResources* resources = Resources()) {
        yString path;
        struct stat st;
        if (resources->GetResourcePath((std::string(unique) + ".jpg").c_str(), &path, false) == 0 &&
            ::stat(path.CString(), &st) == 0 && S_ISREG(st.st_mode)) {
            long id = 0;
            if (assets_->AddFileAsset(unique, path.CString(), 0, &id) == 0 && id) return int32_t(id);
        }
    }
    yAutoCriticalRead lock(&assets_->Table().Lock());
    const yRecord* root = assets_->Table().GetRecord(assets_->AssetRootID());
    // Side A falls back to the first child, side B to the second: with a single child A shows it
    // and B gets 0.
    const unsigned long index = side_b ? 1 : 0;
    return root && root->ChildCount() > index ? int32_t(root->Child(index)->RecordID()) : 0;
}

// The layer is emptied first, so filling the same shot again replaces the picture instead of
// stacking another. Without a sample it stays empty.
void kaTransitionGlass::put_sample(neEventAccessor& shot, bool side_b) {
    kaEventAccessor layer, channel;
    if (kaEventUtils::FindOrAddLayer(shot, layer, 1, true) != 0) return;
    if (layer.LockWrite() == 0) {
        kaEventUtils::RemoveChildren(layer);
        layer.UnlockWrite();
    }
    if (kaEventUtils::FindOrAddChannel(layer, channel, 1, true) != 0) return;
    const int32_t sample = SampleAsset(side_b);
    if (sample) player_->SetEventSource(sample, channel, *player_, 6);
}

void kaTransitionGlass::put_live_sample() {
    std::vector<int32_t> kids;
    theater_->GetEventChildren(player_->LayerContainer(kPreviewLayer), kids);
    kaEventAccessor shot;
    if (kids.size() == 1 && shot.Set(kids[0], theater_) == 0) put_sample(shot, false);
}

// Each run goes from A to B. After a take the shot with B is the live one, so put_live_sample
// turns it back to A before a new shot with B is taken. The lock spans the check for a running
// transition and the take, so nothing slips in between.
void kaTransitionGlass::RunPreview() {
    if (!clock_ || !player_ || !chosen_) return;
    yAutoCriticalWrite lock(&theater_->Lock());
    const int32_t live = theater_->LiveContainer();
    if (theater_->GetEventChildByEventType(live, kneTypeTransition, 0)) return;
    put_live_sample();
    kaEventAccessor b;
    if (player_->NewShotEvent(b, true) != 0) return;
    put_sample(b, true);
    fo_time_rec now;
    clock_->GetTime(now);
    kaTakeItem items[5];
    items[1].layer = kPreviewLayer;
    items[1].shot = &b;
    // A matte goes with the layer's take; a transition is the take's whole-screen transition, the
    // one ChangeLiveTransition finds again.
    const bool matte = media_type_of(*assets_, chosen_) == kkaMatte;
    if (matte) items[1].transition_asset = chosen_;
    // The preview player's own take; a refused one leaves the previous sample standing.
    static_cast<void>(
        player_->TakeLive(items, now.media_time, kPreviewDuration, matte ? 0 : chosen_, matte ? nullptr : &parameters_));
}

// A missing piece ends the method early with preview_started_ still false; the popup and the panel
// work without a picture.
void kaTransitionGlass::start_preview() {
    if (!clock_ || !group_ || !player_ || !document_) return;
    kaInterfaceRef<neXIDisplay> display;
    LockRead();
    uView* view = view_3d_ ? ViewByID(view_3d_) : nullptr;
    const long asked = view ? display.Query(view, "neXIDisplay") : -1;
    UnlockRead();
    if (asked != 0) return;
    foMediaRecord format(kfoVideo);
    format.SetWidth(kPreviewWidth);
    format.SetHeight(kPreviewHeight);
    neOutputDevice* device = nullptr;
    const long made = group_->MakeVideoOutputDevice(display.Get(), format, 2, &device);
    display.Reset();
    if (made != 0 || !device) {
        if (device) device->Release();
        return;
    }
    const long setup = kaRenderTickers::Setup(&tickers_, player_, 0, group_, device, nullptr, nullptr, clock_, clock_,
                                              document_->SceneList());
    // The glass keeps no device: its own reference is dropped whether Setup succeeded or not.
    device->Release();
    if (setup != 0) return;
    // One frame is drawn by hand before the tickers start, so the view has a picture at once and
    // this call does not overlap with theirs.
    if (tickers_.video_ticker && tickers_.video_session) {
        fo_time_rec now;
        clock_->GetTime(now);
        tickers_.video_ticker->RenderFrame(now, tickers_.video_session, 0, 0);
    }
    kaRenderTickers::Start(&tickers_, 4, "transition", false);
    preview_started_ = true;
}

bool kaTransitionGlass::HandleCommand(const char* command) {
    return Commands().Handle(*this, command);
}

const kaCommandTable<kaTransitionGlass>& kaTransitionGlass::Commands() {
    using G = kaTransitionGlass;
    constexpr auto kFiles = kaCommandFrom::kDescription, kProgram = kaCommandFrom::kProgram;
    // Serves the cancel and okay commands alike and only closes the window; the result is written
    // in Okay(), reached through the router Setup adds for "okay".
    constexpr auto close = [](G& g, const char*) {
        g.TriggerCloseWindow();
        return true;
    };
    static const kaCommandRow<G> rows[] = {
        // The transition popup's items (built at run time): "cmd_trans_<asset id>".
        {"cmd_trans_*",
         [](G& g, const char* command) {
             int32_t id = 0;
             if (!ParseTransitionCommand(command, &id)) return false;
             g.ChooseTransition(id);
             return true;
         },
         nullptr, kProgram},
        {"cmd_run_transition",
         [](G& g, const char*) {
             if (g.chosen_) g.RunPreview();
             return true;
         },
         nullptr, kFiles},
        {"cmd_cancel", close, nullptr, kFiles},
        {"cmd_okay", close, nullptr, kProgram},
        {"cmd_page_help",
         [](G& g, const char*) {
             if (g.app_) g.app_->OpenHelpPage("main", "trans_edit");
             return true;
         },
         nullptr, kFiles},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}

// Turns the point into fractions of the view and stores them under the name of the widget the
// modifiers drive; the panel is not rebuilt. True means the message was taken, even when it
// changed nothing; only a missing view gives false.
bool kaTransitionGlass::PreviewMouse(uint32_t, yRecord*, yRecord* new_values, yRecord*) {
    LockRead();
    uView* view = view_3d_ ? ViewByID(view_3d_) : nullptr;
    yRect f;
    int32_t held_modifiers = 0;
    if (view) {
        f = view->Frame();
        held_modifiers = view->AsInt32('mods', 0);
    }
    UnlockRead();
    if (!view) return false;
    // The edges are the last pixels: a view 400 wide and 300 high gives 399 and 299, so x 399
    // becomes 1.0 and, with y flipped, y 299 becomes 0.
    const yRect local(0, 0, f.right - f.left - 1, f.bottom - f.top - 1);
    yRecord message;
    if (new_values && new_values->ExistsID('trkP')) message.SetPoint('trkP', new_values->AsPoint('trkP'));
    message.SetInt32('mods', held_modifiers);
    if (new_values && new_values->ExistsID('mods')) message.SetInt32('mods', new_values->AsInt32('mods', 0));
    float v[4];
    long modifiers = 0;
    if (!PreviewPointToVector(message, local, v, &modifiers)) return true;
    yString name;
    float old[4];
    if (!FindPositionWidgetForModifiers(description_, modifiers, name, old)) return true;
    neFilterAccessor(&parameters_).Param_AddVector4(name.CString(), v);
    apply_and_preview();
    return true;
}

bool kaTransitionGlass::OkayClicked(uint32_t, yRecord*, yRecord*, yRecord*) { return Okay(); }

// A change in the document's asset table refills the panel's image popups, though not the
// transition popup. Messages from other tables are reported as unhandled.
bool kaTransitionGlass::handle_Default(uint32_t what, yRecord* message, yRecord*, yRecord*) {
    if ((what == 'Rnew' || what == 'Rdel') && message && assets_ &&
        message->AsInt32(kMsgTableID, 0) == assets_->Table().TableID()) {
        LockWrite();
        if (uView* container = RootView()->ChildByName(kTransContainer, true))
            context_->FillImagePopups(description_, *container);
        UnlockWrite();
        return true;
    }
    return false;
}

// The view lock is given up before apply_and_preview takes the theater's lock.
void kaTransitionGlass::Refresh() {
    LockRead();
    if (uView* container = RootView()->ChildByName(kTransContainer, true)) {
        neFilterAccessor params(&parameters_);
        StoreParameterWidgets(description_, *container, params);
    }
    UnlockRead();
    apply_and_preview();
}

// Event mode hands over the parameters of the current choice alone, list mode the whole list_ with
// the edits of each transition visited. Without a target the window simply closes.
bool kaTransitionGlass::Okay() {
    if (mode_ == kModeEvent && target_event_ && document_ && document_->Theater()) {
        neEventAccessor target;
        if (target.Set(target_event_, document_->Theater()) == 0) target.SetTransitionRecord(&parameters_);
    } else if (mode_ == kModeList && document_) {
        document_->TransitionRecord().Copy(list_, true, false);
        document_->SetModified(true);
    }
    TriggerCloseWindow();
    return true;
}

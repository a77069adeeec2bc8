// The shot editor's position panel.
#include "kasePositionGlass.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hApp.h"
#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaAssetViewRef.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEditorPlayer.h"
#include "kaMediaSearchCriteria.h"
#include "kaPopupUtils.h"
#include "kaPrefsRecord.h"
#include "kaSceneList.h"
#include "kaShotUtils.h"
#include "kamState.h"
#include "nePositionSettings.h"
#include "uDialogOptions.h"
#include "uMenuRecord.h"
#include "uView.h"
#include "yTable.h"
#include "kaRecordCodes.h"

namespace {

// Moves a channel's placement, crop, transparency, tiling and matte border between the edited
// event and the panel's views. PanelUpdate loads the views from the event and Refresh stores them
// back. Placement commands go through edit_placement, which gathers what the settings need under
// one write lock before it changes them. The crop text fields hold the crop in pixels; the sliders
// are derived from them, or rewrite them when dragged, and reentry_ keeps the two from triggering
// each other. The border popup is rebuilt from an asset view when the asset table changes.
constexpr uint32_t kBorder = 'nuBD';
constexpr uint32_t kMatteAlert = 'kMTx';
constexpr char kBorderNone[] = "cmd_kase_border_none";
constexpr char kBorderPrefix[] = "cmd_kase_border_popup_";
constexpr char kPosPrefix[] = "cmd_pos_";
constexpr const char* kCropTexts[4] = {"crop_text_left", "crop_text_top", "crop_text_right", "crop_text_bottom"};
constexpr const char* kCropSliders[4] = {"crop_slider_left", "crop_slider_top", "crop_slider_right",
                                         "crop_slider_bottom"};

// Sides are numbered 0 to 3 as left, top, right, bottom, the order of kCropTexts and kCropSliders.
// Even numbers are therefore measured against the width and odd ones against the height.
long side(const yRect& r, int i) { return i == 0 ? r.left : i == 1 ? r.top : i == 2 ? r.right : r.bottom; }

}  // namespace

kasePositionGlass::kasePositionGlass(kaDocumentController* controller, kaseEditor* editor)
    : kasePanelGlass(controller, editor) {}

kasePositionGlass::~kasePositionGlass() {
    // Watching stops before the border view is released, since the observed asset manager was
    // reached through that view.
    StopObservingAssets();
    if (border_view_) border_view_->Release();
    popup_.Reset();
}

// The first letter picks the vertical flags and the second the horizontal ones. "TL" gives top and
// left; any other or missing letter sets both flags of its axis, so "CC" gives all four. A null
// pointer also gives all four, and the second letter is read only when the first exists.
int32_t kasePositionGlass::AnchorFlags(const char* letters) {
    const char first = letters && letters[0] ? letters[0] : 0;
    const char second = first && letters[1] ? letters[1] : 0;
    const int32_t vertical = first == 'T' ? kneNudgeTop : first == 'B' ? kneNudgeBottom : kneNudgeTop | kneNudgeBottom;
    const int32_t horizontal =
        second == 'L' ? kneNudgeLeft : second == 'R' ? kneNudgeRight : kneNudgeLeft | kneNudgeRight;
    return vertical | horizontal;
}

// A slider value of 1 stands for half the source's size, so 480 pixels of a 1920 wide source give
// 480 / 960 = 0.5. Negative pixels count as 0, and a size of 0 or less gives 0 instead of a
// division by zero.
float kasePositionGlass::CropSliderForPixels(long pixels, long size) {
    if (size <= 0) return 0.0f;
    return float(pixels < 0 ? 0 : pixels) / (float(size) * 0.5f);
}

// Inverse of CropSliderForPixels: 0.5 on a 1920 wide source gives 480. The fraction is cut off,
// not rounded. A slider value that is not finite is refused first, because converting it to long
// is undefined.
long kasePositionGlass::CropPixelsForSlider(float slider, long size) {
    if (!std::isfinite(slider) || size <= 0) return 0;
    const long pixels = long(double(slider) * double(size) * 0.5);
    return pixels < 0 ? 0 : pixels;
}

long kasePositionGlass::BorderViewID() const { return border_view_ ? border_view_->ViewID() : 0; }

void kasePositionGlass::Setup() {
    kaAssetManager* assets = editor_->AssetManager();
    if (assets && (border_view_ = kaAssetViewRef::Create(assets)) != nullptr) {
        yRecord working, base;
        if (kaActions* actions = controller_->Actions())
            if (actions->BaseCriteria("border_media_base_criteria", base) == 0) SetCriteriaBase(working, base);
        yRecord filter;
        yString text;
        // If the base criteria cannot be had, working is still empty here and the view's filter is
        // built from that.
        BuildSearchCriteria(&working, filter, text);
        assets->SetViewCriteria(border_view_->ViewID(), filter);
    }
    // The slider has three handlers: each value goes to Changed, the start of a drag opens the
    // undo step, and its end stores the views and tells the editor. A drag is thus one step,
    // however many values it passes through.
    transparency_view_ = AddRouter("position_transparency", kValue, &kasePanelGlass::Changed);
    AddRouter("position_transparency", 'trkB', &kasePanelGlass::OnTrackBegin);
    AddRouter("position_transparency", 'trkE', &kasePanelGlass::RefreshAndNotify);
    // One handler object for both attributes of every slider: a change of both is handled once.
    auto* slider_router = new kaViewRouter(this, &kasePositionGlass::OnCropSlider);
    for (int i = 0; i < 4; ++i) {
        crop_texts_[i] = AddRouter(kCropTexts[i], kText, &kasePanelGlass::RefreshAndNotify);
        // Each registration gets a reference of its own, eight over the loop, so the Release after
        // it drops only the one from creation.
        slider_router->AddRef();
        crop_sliders_[i] = AddViewHandler(slider_router, kCropSliders[i], 'trkB');
        slider_router->AddRef();
        AddViewHandler(slider_router, kCropSliders[i], kValue);
    }
    slider_router->Release();
    tile_view_ = AddRouter("position_tile", kValue, &kasePanelGlass::RefreshAndNotify);

    LockWrite();
    respect_view_ = ViewIDByName("position_respect_aspect");
    popup_view_ = ViewIDByName("edit_border_popup");
    if (popup_view_) popup_.Query(ViewByID(popup_view_));
    UnlockWrite();
    // The menu has to be filled before PanelUpdate, which selects the current border's item in it.
    // The popup is looked up earlier still, as RebuildBorderMenu hands it the menu.
    RebuildBorderMenu();
    PanelUpdate();
}

void kasePositionGlass::StartObserving() { ObserveAssets(border_view_ ? border_view_->Assets() : nullptr); }

void kasePositionGlass::RemoveHandlers() {
    StopObservingAssets();
    LockWrite();
    // After this RebuildBorderMenu still fills menu_ but no longer touches the popup.
    popup_.Reset();
    UnlockWrite();
}

bool kasePositionGlass::handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord*) {
    // A matte added, removed or renamed later shows in the border popup.
    kaAssetManager* assets = border_view_ ? border_view_->Assets() : nullptr;
    // Notifications from other tables can arrive here too, so the message has to carry the asset
    // table's id.
    if (!assets || !message || message->AsInt32(kMsgTableID, 0) != assets->Table().TableID()) return false;
    // A modified record matters only when its name is among the new values, since the menu shows
    // nothing else that can change.
    if (what == 'Rnew' || what == 'Rdel' || (what == 'Rmod' && new_values && new_values->ExistsID('name'))) {
        RebuildBorderMenu();
        // The popup has just been given a new menu, so the channel's border is selected in it
        // again.
        select_border();
    }
    // Answers false even after a rebuild, so the notification is not claimed as handled.
    return false;
}

void kasePositionGlass::RebuildBorderMenu() {
    // The menu is built in a local record, which keeps the asset lookups outside the view lock;
    // only the final copy is made under it.
    yRecord menu;
    uMenuRecord items(menu);
    items.Item_Add("matte_none", false, kBorderNone, nullptr, 1 << 30);
    items.Item_Add("---", false, "", nullptr, 1 << 30);
    if (kaAssetManager* assets = border_view_ ? border_view_->Assets() : nullptr) {
        std::vector<int32_t> ids;
        assets->AssetIDs(border_view_->ViewID(), ids);
        for (int32_t id : ids) {
            yRecord asset;
            // An asset that can no longer be fetched is left out of the menu.
            if (assets->GetAsset(id, asset) != 0) continue;
            char command[64];
            // The id travels in the command: asset 12 becomes "cmd_kase_border_popup_12", which
            // Commands parses back and show_border builds again to find the item.
            std::snprintf(command, sizeof command, "%s%ld", kBorderPrefix, long(id));
            items.Item_Add(asset.AsCString('name', ""), false, command, nullptr, 1 << 30);
        }
    }
    LockWrite();
    // menu_ is kept because show_border searches it by command.
    menu_.Copy(menu, true, false);
    if (popup_ && popup_view_ && ViewByID(popup_view_)) popup_->SetMenu(menu_);
    UnlockWrite();
}

bool kasePositionGlass::bind_settings(nePositionSettings& settings) {
    kaEventAccessor channel;
    if (LoadEditedEventForWrite(*this, channel) != 0) return false;
    return channel.AssignToPositionSettings(settings) == 0 && settings.IsBound();
}

bool kasePositionGlass::source_size(long* width, long* height) {
    kaEditorPlayer* player = editor_->EditorPlayer();
    kaEventAccessor channel;
    if (!player || LoadEditedEvent(*this, channel) != 0) return false;
    // True promises that both sizes are above 0; callers use them as the scale for crops and
    // placement.
    return kaShotUtils::SourceFrameSize(*player, channel, width, height) && *width > 0 && *height > 0;
}

bool kasePositionGlass::scene_vectors(neSceneVectors& out) {
    kaEventAccessor channel, layer;
    kaSceneList* scenes = controller_->Document()->SceneList();
    if (!scenes || LoadEditedEvent(*this, channel) != 0 || editor_->CurrentLayer(layer) != 0) return false;
    const int32_t scene = layer.SceneID();
    // Scene id 0 means the layer has no scene, so there are no vectors to give.
    if (!scene) return false;
    // The scene's inputs count from 0 and channel ids from 1: channel 3 asks for input 2.
    return scenes->GetSceneVectors(scene, long(channel.ChannelID()) - 1, out) == 0;
}

float kasePositionGlass::aspect() {
    kaEditorPlayer* player = editor_->EditorPlayer();
    if (!player) return 1.5f;
    // An aspect of 0 means not set yet. The default is stored in the player as well, so this
    // getter can change it.
    if (player->FrameAspect() == 0.0f) player->SetFrameAspect(1.5f);
    return player->FrameAspect();
}

// ---------------------------------------------------------------- commands

bool kasePositionGlass::HandleCommand(const char* command) {
    return Commands().Handle(*this, command);
}

const kaCommandTable<kasePositionGlass>& kasePositionGlass::Commands() {
    using G = kasePositionGlass;
    constexpr auto kFiles = kaCommandFrom::kDescription, kProgram = kaCommandFrom::kProgram;
    // Placement commands: one undo step each, then the window is told.
    static constexpr auto placed = [](G& g, void (G::*edit)()) {
        MarkUndo(g);
        (g.*edit)();
        g.editor_->Changed();
        return true;
    };
    static const kaCommandRow<G> rows[] = {
        // The anchor buttons: "cmd_pos_" and two letters.
        {"cmd_pos_*",
         [](G& g, const char* command) {
             // The sizeof counts the terminator, so the prefix of 8 characters gives 9, and the
             // test asks for 10 in all: "cmd_pos_TL" passes, while a command with one or three
             // letters is not handled.
             if (std::strlen(command) != sizeof kPosPrefix + 1) return false;
             MarkUndo(g);
             // Skips the 8 prefix characters and passes on the two letters.
             g.nudge_to(command + sizeof kPosPrefix - 1);
             g.editor_->Changed();
             return true;
         },
         nullptr, kFiles},
        {"cmd_reset_position", [](G& g, const char*) { return placed(g, &G::reset_position); }, nullptr, kFiles},
        {"cmd_respect_aspect_ratio", [](G& g, const char*) { return placed(g, &G::toggle_respect_aspect); }, nullptr,
         kFiles},
        {"cmd_scale_to_fit", [](G& g, const char*) { return placed(g, &G::fit_to_frame); }, nullptr, kFiles},
        // The border popup's items (built at run time).
        {"cmd_kase_border_none",
         [](G& g, const char*) {
             // The border commands do not use placed, because set_border itself tells the editor.
             MarkUndo(g);
             g.set_border(0);
             return true;
         },
         nullptr, kProgram},
        {"cmd_kase_border_popup_*",
         [](G& g, const char* command) {
             int32_t id = 0;
             if (!ParseIdCommand(command, kBorderPrefix, &id)) return false;
             yRecord* page = nullptr;
             if (hAppInterface* app = g.controller_->AppInterface()) app->LoadAdvancedPrefs(&page);
             // Without an app interface or a page the preference counts as on, and the border is
             // set.
             if (page && !page->AsBool(kaPrefMultitexturing, true)) {
                 g.WindowModalAlert(uDialogOptions(kMatteAlert, "mattes_disabled_in_prefs"));
                 // The user's pick has already changed the popup, so it is put back to the stored
                 // border. No undo step is opened, as nothing in the event changed.
                 g.PanelUpdate();
                 return true;
             }
             MarkUndo(g);
             g.set_border(id);
             return true;
         },
         nullptr, kProgram},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}

// Runs change on the channel's settings under the edited event's write lock, with the source size,
// the aspect and (when asked) the scene's vectors; nothing changes when one of them cannot be had.
template <class Change>
void kasePositionGlass::edit_placement(bool with_vectors, Change&& change) {
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (!edited.IsValid() || edited.LockWrite() != 0) return;
    nePositionSettings settings;
    long w = 0, h = 0;
    neSceneVectors vectors;
    const float a = aspect();
    // The tests run in order and stop at the first failure, and the vectors are fetched only when
    // asked for. Otherwise change gets null for them.
    if (bind_settings(settings) && source_size(&w, &h) && (!with_vectors || scene_vectors(vectors)))
        change(settings, int32_t(w), int32_t(h), a, with_vectors ? &vectors : nullptr);
    edited.UnlockWrite();
}

void kasePositionGlass::nudge_to(const char* letters) {
    edit_placement(true, [letters](nePositionSettings& settings, int32_t w, int32_t h, float a, neSceneVectors* vectors) {
        settings.NudgePositionTo(AnchorFlags(letters), w, h, a, vectors);
        // Comes last, since the actual values are worked out from the user values changed above.
        // The other placement edits and store_crop keep the same order.
        settings.RecalculateActualFromUser(w, h, a, vectors);
    });
}

void kasePositionGlass::reset_position() {
    edit_placement(true, [](nePositionSettings& settings, int32_t w, int32_t h, float a, neSceneVectors* vectors) {
        // Resets only rotation, scale and position; the crop, transparency and border stay.
        settings.SetRotation(yFloatPoint{0.0f, 0.0f});
        settings.SetUserScale(yFloatPoint{1.0f, 1.0f});
        settings.SetPosition(yFloatPoint{0.0f, 0.0f});
        settings.RecalculateActualFromUser(w, h, a, vectors);
    });
}

void kasePositionGlass::toggle_respect_aspect() {
    // Asks for no scene vectors, so unlike the other placement edits it also works on a layer
    // without a scene.
    edit_placement(false, [](nePositionSettings& settings, int32_t w, int32_t h, float a, neSceneVectors* vectors) {
        settings.SetRespectAspectRatio(!settings.RespectAspectRatio());
        settings.RecalculateActualFromUser(w, h, a, vectors);
    });
}

void kasePositionGlass::fit_to_frame() {
    edit_placement(true, [](nePositionSettings& settings, int32_t w, int32_t h, float a, neSceneVectors* vectors) {
        settings.ScaleToFit(w, h, a, vectors);
        settings.RecalculateActualFromUser(w, h, a, vectors);
    });
}

void kasePositionGlass::set_border(long id) {
    kaEventAccessor channel;
    if (LoadEditedEventForWrite(*this, channel) == 0) {
        // No border is kept as a missing variable, which edited_border reads as 0.
        if (id == 0) channel.RemoveID(kBorder);
        else channel.SetInt32(kBorder, int32_t(id));
    }
    editor_->Changed();
    // Runs even when no channel could be loaded, so the popup shows what is stored and not what
    // was picked.
    select_border();
}

// ---------------------------------------------------------------- load and store

void kasePositionGlass::write_transparency_text(float value) {
    char text[32];
    // The percentage is cut off, not rounded: 0.5 shows 50% and 0.999 shows 99%. The caller holds
    // the view lock.
    std::snprintf(text, sizeof text, "%ld%%", long(double(value) * 100.0));
    if (uView* v = ViewFindByName("position_trans_text")) v->SetCString(kTitle, text, 2);
}

long kasePositionGlass::edited_border() {
    long border = 0;
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (edited.IsValid() && edited.LockRead() == 0) {
        kaEventAccessor channel;
        if (LoadEditedEvent(*this, channel) == 0) border = channel.AsInt32(kBorder, 0);
        edited.UnlockRead();
    }
    return border;
}

// The caller holds the view-table lock.
void kasePositionGlass::show_border(long border) {
    char command[64];
    // These strings must match the commands RebuildBorderMenu puts in the menu, or no item is
    // found.
    if (border) std::snprintf(command, sizeof command, "%s%ld", kBorderPrefix, border);
    else std::snprintf(command, sizeof command, "%s", kBorderNone);
    SelectPopupItemByCommand(*this, popup_view_, menu_, command);
}

void kasePositionGlass::select_border() {
    const long border = edited_border();
    LockWrite();
    show_border(border);
    UnlockWrite();
}

void kasePositionGlass::PanelUpdate() {
    // Shown when no settings can be bound: 100%, not tiled, aspect not respected.
    float transparency = 1.0f;
    int32_t mode = 3;
    bool respect = false;
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (edited.IsValid() && edited.LockRead() == 0) {
        nePositionSettings settings;
        if (bind_settings(settings)) {
            transparency = settings.Transparency();
            mode = settings.DrawingMode();
            respect = settings.RespectAspectRatio();
        }
        edited.UnlockRead();
    }
    // The border and crop are loaded before the view lock below, as these calls take the event and
    // view locks themselves. The crop texts must be filled before the sliders are computed from
    // them.
    const long border = edited_border();
    load_crop();
    crop_texts_to_sliders();
    LockWrite();
    if (uView* v = transparency_view_ ? ViewByID(transparency_view_) : nullptr) v->SetFloat(kValue, transparency, 2);
    show_border(border);
    if (uView* v = respect_view_ ? ViewByID(respect_view_) : nullptr) v->SetBool(kValue, respect, 2);
    // Only mode 2 ticks the box; Refresh writes back 2 for a ticked box and 3 otherwise.
    if (uView* v = ViewFindByName("position_tile")) v->SetBool(kValue, mode == 2, 2);
    write_transparency_text(transparency);
    update_ghosting();
    UnlockWrite();
}

void kasePositionGlass::Refresh() {
    LockWrite();
    uView* t = transparency_view_ ? ViewByID(transparency_view_) : nullptr;
    float transparency = t ? t->AsFloat(kValue, 1.0f) : 1.0f;
    // A value that is not finite must not reach the event or the percentage text, so it becomes 1.
    // A missing view reads as 1 as well.
    if (!std::isfinite(transparency)) transparency = 1.0f;
    uView* r = respect_view_ ? ViewByID(respect_view_) : nullptr;
    const bool respect = r && r->AsBool(kValue, false);
    uView* tile = ViewFindByName("position_tile");
    const bool tiled = tile && tile->AsBool(kValue, false);
    write_transparency_text(transparency);
    UnlockWrite();

    const kaEventAccessor& edited = editor_->EditedEvent();
    if (edited.IsValid() && edited.LockWrite() == 0) {
        nePositionSettings settings;
        if (bind_settings(settings)) {
            // Each setting is written only when it differs, so a Refresh caused by one view leaves
            // the others' settings untouched.
            if (settings.Transparency() != transparency) settings.SetTransparency(transparency);
            if (settings.DrawingMode() != (tiled ? 2 : 3)) settings.SetDrawingMode(tiled ? 2 : 3);
            if (settings.RespectAspectRatio() != respect) settings.SetRespectAspectRatio(respect);
        }
        edited.UnlockWrite();
    }
    // Called after the write lock is released, because edit_placement takes its own. The sliders
    // follow afterwards, once the texts have been stored.
    store_crop();
    crop_texts_to_sliders();
    LockWrite();
    update_ghosting();
    UnlockWrite();
}

void kasePositionGlass::load_crop() {
    yRect crop{0, 0, 0, 0};
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (edited.IsValid() && edited.LockRead() == 0) {
        nePositionSettings settings;
        if (bind_settings(settings)) crop = settings.Crop();
        edited.UnlockRead();
    }
    LockWrite();
    for (int i = 0; i < 4; ++i)
        if (uView* v = crop_texts_[i] ? ViewByID(crop_texts_[i]) : nullptr) {
            char text[32];
            const long pixels = side(crop, i);
            std::snprintf(text, sizeof text, "%ld", pixels < 0 ? 0L : pixels);
            v->SetCString(kText, text, 2);
        }
    UnlockWrite();
}

void kasePositionGlass::store_crop() {
    long pixels[4] = {};
    LockRead();
    for (int i = 0; i < 4; ++i)
        if (uView* v = crop_texts_[i] ? ViewByID(crop_texts_[i]) : nullptr) {
            // Reads leading digits and ignores the rest: "12px" gives 12, while "abc" and "-5" end
            // up as 0. A missing field also leaves 0.
            pixels[i] = std::strtol(v->AsCString(kText, "0"), nullptr, 10);
            if (pixels[i] < 0) pixels[i] = 0;
        }
    UnlockRead();
    const yRect crop{int32_t(pixels[0]), int32_t(pixels[1]), int32_t(pixels[2]), int32_t(pixels[3])};
    edit_placement(true, [&crop](nePositionSettings& settings, int32_t w, int32_t h, float a, neSceneVectors* vectors) {
        const yRect old = settings.Crop();
        // Refresh runs for changes to other views too, so an equal crop is not written and the
        // placement is not recalculated.
        if (old.left != crop.left || old.top != crop.top || old.right != crop.right || old.bottom != crop.bottom) {
            settings.SetCrop(crop);
            settings.RecalculateActualFromUser(w, h, a, vectors);
        }
    });
}

void kasePositionGlass::crop_texts_to_sliders() {
    // Setting a slider can bring OnCropSlider back in, which would rewrite the texts from rounded
    // slider values. The counter makes that call return at once.
    if (reentry_ != 0) return;
    ++reentry_;
    long w = 0, h = 0;
    // Without a source size pixels cannot be turned into slider values, so the sliders keep their
    // positions.
    if (source_size(&w, &h)) {
        LockWrite();
        for (int i = 0; i < 4; ++i) {
            uView* text = crop_texts_[i] ? ViewByID(crop_texts_[i]) : nullptr;
            const long pixels = text ? std::strtol(text->AsCString(kText, "0"), nullptr, 10) : 0;
            if (uView* s = crop_sliders_[i] ? ViewByID(crop_sliders_[i]) : nullptr)
                s->SetFloat(kValue, CropSliderForPixels(pixels, i % 2 == 0 ? w : h), 2);
        }
        UnlockWrite();
    }
    --reentry_;
}

bool kasePositionGlass::OnCropSlider(uint32_t, yRecord* message, yRecord* new_values, yRecord*) {
    if (reentry_ != 0) return true;
    ++reentry_;
    const long sender = message ? long(yTable::Msg_RecordID(message)) : 0;
    long w = 0, h = 0;
    if (source_size(&w, &h)) {
        LockWrite();
        for (int i = 0; i < 4; ++i) {
            // Only the slider that sent the message rewrites its text; the other three sides keep
            // their exact pixel values.
            if (crop_sliders_[i] != sender) continue;
            uView* s = ViewByID(crop_sliders_[i]);
            uView* text = crop_texts_[i] ? ViewByID(crop_texts_[i]) : nullptr;
            if (!s || !text) break;
            char out[32];
            // At 0.25 on a source 1920 wide, the left or right text becomes 0.25 * 1920 / 2 = 240.
            std::snprintf(out, sizeof out, "%ld", CropPixelsForSlider(s->AsFloat(kValue, 0.0f), i % 2 == 0 ? w : h));
            text->SetCString(kText, out, 2);
        }
        UnlockWrite();
    }
    // The same handler serves drag start and value changes, so the mark is made only when the
    // message carries 'trkB'. It precedes Refresh, which stores the crop.
    if (new_values && new_values->ExistsID('trkB')) MarkUndo(*this);
    // Stores the new text through store_crop. With reentry_ still raised, its
    // crop_texts_to_sliders returns at once, so the slider under the mouse is not moved by the
    // pixel rounding.
    Refresh();
    editor_->Changed();
    --reentry_;
    return true;
}

void kasePositionGlass::update_ghosting() {
    kaEventAccessor layer;
    // Without a current layer the views keep their state. The callers hold the view lock.
    if (editor_->CurrentLayer(layer) != 0) return;
    for (const char* name : {"position_scale", "position_respect_aspect", "kase_position_dir_flow"})
        if (uView* v = ViewFindByName(name)) v->SetGhosted(false);
}

// kasePositionGlass: the shot editor's position panel. It places the current layer's channel on the
// screen through the channel's position settings: nine anchors, reset, scale to fit, respect of the
// source's aspect, transparency, tiling, the crop of each side (texts in source pixels mirrored by
// sliders at half the source size) and the border matte ('nuBD') chosen from the document's mattes.
//
// Threads: the window's thread. Views under the view-table lock; the settings under the edited
// event's lock; the asset table's read lock inside the view-table lock while the border menu fills.
#pragma once
#include <cstdint>

#include "kaCommandTable.h"
#include "kaGlass.h"
#include "kasePanelGlass.h"
#include "uwPopup_XI.h"
#include "yRecord.h"

class kaAssetViewRef;
struct neSceneVectors;

class kasePositionGlass : public kasePanelGlass {
public:
    kasePositionGlass(kaDocumentController* controller, kaseEditor* editor);
    ~kasePositionGlass() override;

    void Setup() override;
    void StartObserving() override;
    void RemoveHandlers() override;
    bool HandleCommand(const char* command) override;
    // The position panel's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kasePositionGlass>& Commands();
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    void PanelUpdate() override;
    void Refresh() override;

    // Anchor flags of "cmd_pos_" and two letters: top 0x100, bottom 0x4, else middle 0x104; or-ed
    // with left 0x10, right 0x40, else centre 0x50.
    static int32_t AnchorFlags(const char* letters);
    // Crop conversions: slider = pixels / (size x 0.5); pixels = trunc(slider x size x 0.5).
    static float CropSliderForPixels(long pixels, long size);
    static long CropPixelsForSlider(float slider, long size);

    void RebuildBorderMenu();
    const yRecord& BorderMenu() const { return menu_; }
    long BorderViewID() const;

    bool OnCropSlider(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

private:
    // The channel's settings bound for writing; false when the channel cannot be reached.
    bool bind_settings(class nePositionSettings& settings);
    bool source_size(long* width, long* height);
    bool scene_vectors(neSceneVectors& out);
    float aspect();
    template <class Change>
    void edit_placement(bool with_vectors, Change&& change);
    void nudge_to(const char* letters);
    void reset_position();
    void toggle_respect_aspect();
    void fit_to_frame();
    void set_border(long id);
    long edited_border();
    void show_border(long border);
    void select_border();
    void load_crop();
    void store_crop();
    void crop_texts_to_sliders();
    void update_ghosting();
    void write_transparency_text(float value);

    long transparency_view_ = 0, respect_view_ = 0, tile_view_ = 0;
    kaAssetViewRef* border_view_ = nullptr;
    long popup_view_ = 0;
    kaInterfaceRef<uwPopup_XI> popup_;
    yRecord menu_;
    long crop_texts_[4] = {}, crop_sliders_[4] = {};
    long reentry_ = 0;
};

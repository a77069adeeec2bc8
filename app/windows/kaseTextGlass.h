// kaseTextGlass: the shot editor's text panel. It edits the title of the current channel: three
// lines, each with its font, colour and justification, the background colour and its opacity, and
// the template the title is made from (an embedded grid of title templates). The title is the
// channel's own copy of the description ('ratt' record); each change rebinds the channel to its
// title asset and raises the channel's 'time', so the title's renderer draws it again.
//
// Undo: the first keystroke after a line gains or loses focus marks the window's undo stack; every
// other change marks it itself (the opacity slider at the start of its drag) and tells the window.
//
// Threads: the window's thread (the one-shot fires there too). Views under the view-table lock;
// the title asset is made under the edited event's write lock.
#pragma once
#include <cstdint>

#include "kaCommandTable.h"
#include "kaGlass.h"
#include "kasePanelGlass.h"
#include "uwGridFlow_XI.h"

class kaAssetViewRef;
class kaMediaGridGlass;
class kaMediaGridSource;
class yColor;

class kaseTextGlass : public kasePanelGlass {
public:
    kaseTextGlass(kaDocumentController* controller, kaseEditor* editor);
    ~kaseTextGlass() override;

    void Setup() override;
    void StartObserving() override;
    void RemoveHandlers() override;
    bool HandleCommand(const char* command) override;
    // The text panel's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kaseTextGlass>& Commands();
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    void OneShot_Fire() override;
    void PanelUpdate() override;
    void Refresh() override;

    // Makes a title from the first template when the channel has no title asset. True when made.
    bool EnsureTitleAsset();
    // The channel's title into out (after EnsureTitleAsset). 0 or -1.
    long GetEditedTitle(yRecord& out);
    // Writes the title into the channel and binds it again to its source. 0 or -1.
    long SetEditedTitle(const yRecord& title);
    void LoadTexts();
    void ApplyTemplate();
    void ChooseFont(long line);
    void ApplyFont(const yRecord& answer);
    void ChooseTextColor(long line);
    void SetJustification(long line, const char* code);
    void ChooseBackgroundColor();
    // The justification views' entry of a code: 'l' 0, 'h' 1, 'r' 2, else 0.
    static long JustificationIndex(const char* code);

    bool MarkBeforeTyping() const { return mark_before_typing_; }
    void SetMarkBeforeTyping(bool on) { mark_before_typing_ = on; }
    kaMediaGridGlass* TemplateGrid() const { return grid_; }

    bool OnTemplateSelected(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool OnText(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool OnFocus(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool OnBackgroundAlpha(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool OnBackgroundAlphaBegin(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

private:
    long line_of_view(const yRecord* message) const;
    // The title description of a template asset. 0 or -1.
    long template_title(long asset_id, yRecord& out);
    long first_template();
    void show_background(const yRecord& title);
    // The line's justification view shows code's entry. The caller holds the view-table lock.
    void show_justification(long line, const char* code);
    float aspect();

    kaMediaGridGlass* grid_ = nullptr;
    kaAssetViewRef* view_ = nullptr;
    kaMediaGridSource* source_ = nullptr;
    long text_views_[3] = {}, aa_views_[3] = {}, color_views_[3] = {};
    long alpha_view_ = 0;
    bool hide_font_pending_ = false;
    bool mark_before_typing_ = true;
    kaInterfaceRef<uwGridFlow_XI> gridflow_;
};

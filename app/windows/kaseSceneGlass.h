// kaseSceneGlass: the shot editor's scene panel. One grid lists the 3D scenes (media type 5), the
// other the media for the scene input chosen with the A, B and C buttons. Choosing a scene sets the
// normal layer's scene and adds the inputs it lacks, each bound to its placeholder picture ("A.jpg",
// "B.jpg", "C.jpg"); choosing a medium binds the chosen input. The chosen input is the channel that
// drags in the preview move while this panel is current.
//
// Threads: the window's thread; scene and input changes under the edited event's write lock, the
// binding under the theater's write lock inside kaseEditor::SetEventSource.
#pragma once
#include <vector>

#include "kaCommandTable.h"
#include "kasePanelGlass.h"
#include "uwGridFlow_XI.h"

class kaAssetViewRef;
class kaMediaGridGlass;
class kaMediaGridSource;

class kaseSceneGlass : public kasePanelGlass {
public:
    kaseSceneGlass(kaDocumentController* controller, kaseEditor* editor);
    ~kaseSceneGlass() override;

    void Setup() override;
    void RemoveHandlers() override;
    void StartObserving() override;
    bool HandleCommand(const char* command) override;
    // The scene panel's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kaseSceneGlass>& Commands();
    void Prefs_Changed(yRecord& prefs) override;
    void WindowModalAlert_Response(long dialog_what, long button, bool checked) override;
    void PanelUpdate() override;
    void Refresh() override;
    long SelectedInput() const override { return input_; }

    bool OnSceneSelected(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool OnInputMediaSelected(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool OnMediaPopup(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    // Binds input channel (added when missing) to the input grid's selection. 0, or -1 without a
    // layer or a grid answer.
    long ApplyInputMedia(long input);
    void UpdateRemoveButton();
    void RemoveSelected();

    // The placeholder pictures' asset ids, in order (made as file assets on first use).
    std::vector<long> DefaultInputs();

    kaMediaGridGlass* SceneGrid() const { return scene_grid_; }
    kaMediaGridGlass* InputGrid() const { return input_grid_; }

    static constexpr const char* kSuppressKey = "kase_channel_info";

private:
    // The scene input the media grid fills (1 to 3).
    void choose_input(long input);
    kaMediaGridGlass* input_grid_ = nullptr;
    kaAssetViewRef* input_view_ = nullptr;
    kaMediaGridSource* input_source_ = nullptr;
    long input_ = 1;
    kaMediaGridGlass* scene_grid_ = nullptr;
    kaAssetViewRef* scene_view_ = nullptr;
    kaMediaGridSource* scene_source_ = nullptr;
    kaInterfaceRef<uwGridFlow_XI> scene_widget_, input_widget_;
};

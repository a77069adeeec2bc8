// kawCameraGlass: the camera and media alias window ("alias_selector_win" on
// "alias_camera_selector_gui" or "alias_media_selector_gui"). Up to three live slots
// ("kaw_live_a", "kaw_live_b", "kaw_live_c") each play one camera on the editor player through a
// scratch shot of their own, with a title over it carrying the camera's name and an optional big
// red number; below, a media browser grid of the document's assets. Views a description lacks are
// skipped, so one glass serves both descriptions.
//
// Threads and locks: the window's handler thread. Slot events change under the editor player's
// theater write lock (or the event's own), camera names under the asset table's write lock; the
// slots render on their video glasses' own preview tickers. A slot's title asset is private (not
// listed, not saved) and lives only while the window's handlers do.
#pragma once
#include <cstdint>
#include <memory>

#include "kaCommandTable.h"
#include "kaEventAccessor.h"
#include "kaGlass.h"
#include "yString.h"

class kaAssetViewRef;
class kaDocumentController;
class kaMediaGridGlass;
class kaMediaGridSource;
class kaVideoGlass;
struct kaWindowMakerArgs;

class kawCameraGlass : public kaGlass {
public:
    static constexpr int kSlotCount = 3;

    struct LiveSlot {
        kaDocumentController* controller = nullptr;
        yString view_name;
        int32_t index = 0;
        kaVideoGlass* video = nullptr;
        int32_t source_asset = 0;
        int32_t title_asset = 0;
        kaEventAccessor event;
        bool ticker_held = false;
    };

    explicit kawCameraGlass(kaDocumentController* controller);
    // Removes what is left of the slots' titles and events, stops observing, drops the view,
    // deletes the source and the embedded glasses.
    ~kawCameraGlass() override;

    static uGlass* Factory(uPurse& purse, kaDocumentController* controller, const kaWindowMakerArgs& args);

    // The title description a slot puts over its camera.
    static const char* TitleTemplate();
    // The criteria of the cameras: media types 4 or 2.
    static void CameraFilter(yRecord& out);

    // Shows a camera (0: none) in a slot; only for a slot with a video glass.
    void SetSlotSource(int slot, int32_t asset_id);
    // The slot's title: the camera's name (or "Unnamed Camera") and, when number > 0, the number.
    void UpdateSlotTitle(int slot, long number);
    // The first three cameras fill the slots; the slots without a camera are hidden.
    void FillSlots();

    LiveSlot* Slot(int i) const { return i >= 0 && i < kSlotCount ? slots_[i].get() : nullptr; }
    kaMediaGridGlass* Grid() const { return grid_; }
    kaMediaGridSource* Source() const { return source_; }
    kaAssetViewRef* ViewRef() const { return view_; }
    int32_t RenameSlot() const { return rename_slot_; }

    // ---- kaGlass ----
    void WindowShown(bool shown) override;
    void Setup() override;
    void RemoveHandlers() override;
    bool HandleCommand(const char* command) override;
    // The alias window's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kawCameraGlass>& Commands();
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    // Carries out a slot command on the calling thread (the window's).
    void RunCommand(const char* command);
    void WindowModalRequest_Response(long dialog_what, long button, const char* text) override;
    // Two operations nothing calls.
    virtual void Unused() {}
    virtual bool LockAndUnlock();

private:
    void remove_slot(LiveSlot& slot);
    int32_t camera_count();

    kaDocumentController* controller_;
    std::unique_ptr<LiveSlot> slots_[kSlotCount];
    kaMediaGridGlass* grid_ = nullptr;
    kaAssetViewRef* view_ = nullptr;
    kaMediaGridSource* source_ = nullptr;
    int32_t rename_slot_ = 0;
    bool shown_ = false;
    bool observing_ = false;
};

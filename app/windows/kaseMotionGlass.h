// kaseMotionGlass: the shot editor's motion panel. It sets how the current channel builds in and out
// (direction menus, fade, spin, scale and ease boxes) through the channel's motion settings ('nuBl'),
// applies them to every channel of the shot on "cmd_apply_to_all", and copies each change into the
// shot's live copy at once.
//
// Threads: the window's thread. Views are read under the view-table lock, the settings written under
// the edited event's write lock.
#pragma once
#include "kaCommandTable.h"
#include "kasePanelGlass.h"

class kaseMotionGlass : public kasePanelGlass {
public:
    kaseMotionGlass(kaDocumentController* controller, kaseEditor* editor);
    ~kaseMotionGlass() override = default;

    void Setup() override;
    bool HandleCommand(const char* command) override;
    // The motion panel's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kaseMotionGlass>& Commands();
    void PanelUpdate() override;
    // Writes the views' build in and out into the current channel, or into every channel.
    virtual void StoreMotion(bool all_channels);

    bool OnMotionChanged(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

    static constexpr long kViewCount = 10;

private:
    long views_[kViewCount] = {};
};

// kaTransitionGlass: the transition chooser. The operator picks a transition of the document
// ("h_transition_popup", commands "cmd_trans_<id>") and sets its parameters in a synthesised
// property panel ("h_transition_container"), while a small engine set-up of its own (theater,
// display clock at 60, player and "transition" render tickers at priority 4) plays the transition
// between two sample pictures in a 400 x 300 preview ("h_transition_3dview"). Dragging in the
// preview moves a position parameter (no modifier: the first, Shift: the second, Alt: the third,
// Ctrl: the fourth). Okay writes the result: in event mode the target event's transition record,
// in list mode the document's transition settings record (the document is marked modified).
//
// Threads: the chooser window's handler thread; the preview renders on its own ticker thread.
// Locks: the view table's write lock around the panel; the own theater's write lock around every
// change of the preview (never while the view table is held by this glass).
#pragma once
#include <cstdint>

#include "kaCommandTable.h"
#include "kaGlass.h"
#include "kaRenderTickers.h"
#include "yRecord.h"

class foClock;
class hAppInterface;
class kaAssetManager;
class kaDocument;
class kaParameterContext;
class kaTheaterPlayer;
class neBufferGroup;
class neEventAccessor;
class neTheater;
class uPhoenix;

class kaTransitionGlass : public kaGlass {
public:
    enum : int32_t { kModeEvent = 1, kModeList = 2 };
    enum : int32_t { kKindTransitions = 2, kKindMattes = 4 };
    static constexpr int32_t kPreviewWidth = 400, kPreviewHeight = 300;
    static constexpr int64_t kPreviewDuration = 2500000;

    kaTransitionGlass(uPurse& purse, hAppInterface* app, uPhoenix* store, kaDocument* document, int32_t mode,
                      int32_t kinds);
    ~kaTransitionGlass() override;

    // Samples (0: the defaults), the transition to preselect (kept only when the kinds offer it or
    // it cannot be read), and in event mode the event and variable that receive the choice.
    void Configure(int32_t sample_a, int32_t sample_b, int32_t initial_transition, int32_t target_event,
                   uint32_t target_variable);
    // Before Setup: the preview's clock is this one (a reference is taken) instead of a display
    // clock of its own. For tests and tools on manual time.
    void UseClock(foClock* clock);

    void GetWindowInformation(yRecord& info) override;
    void Activate(bool active) override;
    void Setup() override;
    bool HandleCommand(const char* command) override;
    // The transition chooser's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kaTransitionGlass>& Commands();
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    void Refresh() override;
    // Stores the result and closes the window. True.
    virtual bool Okay();

    // Mouse on the preview: a 'trkP' point moves the position parameter its modifiers drive.
    bool PreviewMouse(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool OkayClicked(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

    // Chooses a transition (nothing when it is the chosen one already), then applies and previews.
    void ChooseTransition(int32_t asset_id);
    // Runs the preview of the chosen transition (nothing while one runs or without a clock).
    void RunPreview();

    int32_t ChosenTransition() const { return chosen_; }
    int32_t InitialTransition() const { return initial_; }
    const yRecord& Parameters() const { return parameters_; }
    const yRecord& Description() const { return description_; }
    const yRecord& TransitionList() const { return list_; }
    kaTheaterPlayer* Player() const { return player_; }
    neTheater* OwnTheater() const { return theater_; }
    kaRenderTickers& Tickers() { return tickers_; }
    bool PreviewStarted() const { return preview_started_; }
    // Times the property panel was built.
    long PanelBuilds() const { return panel_builds_; }
    // The sample asset a side shows (after the fallbacks), 0 when none.
    int32_t SampleAsset(bool side_b);

    // The asset id of "cmd_trans_<id>": a whole decimal id only. False for anything else.
    static bool ParseTransitionCommand(const char* command, int32_t* id);

private:
    bool offered(int32_t asset_id);
    void fill_popup();
    void apply_and_preview();
    void start_preview();
    // Puts the side's sample on the shot's kind-1 layer (channel 1). Caller holds no lock.
    void put_sample(neEventAccessor& shot, bool side_b);
    // Sample A on the preview layer's live shot, unless a take runs there (its outgoing side has A
    // already, its incoming side B). Caller holds the own theater's write lock.
    void put_live_sample();
    void rebuild_panel(bool loaded);
    const char* unique_name_of(int32_t asset_id, yString& out);

    hAppInterface* app_;
    uPhoenix* store_;
    kaDocument* document_;
    kaAssetManager* assets_;
    neBufferGroup* group_ = nullptr;
    kaRenderTickers tickers_;
    neTheater* theater_ = nullptr;
    kaTheaterPlayer* player_ = nullptr;
    foClock* clock_ = nullptr;
    kaParameterContext* context_ = nullptr;
    yRecord description_;
    yRecord parameters_;
    yRecord list_;
    int32_t chosen_ = 0;
    int32_t sample_a_ = 0, sample_b_ = 0;
    int32_t initial_ = 0;
    int32_t target_event_ = 0;
    uint32_t target_variable_ = 0;
    long view_3d_ = 0;
    int32_t mode_;
    int32_t kinds_;
    bool observing_ = false;
    bool preview_started_ = false;
    long panel_builds_ = 0;
};

// The actions layer: takes, cues, showing and hiding, duplicates, criteria, the switch menu and the
// splash shot. The output slots are in kaActionsOutputs.cpp.
#include "kaActions.h"

// Ties the setting up and tearing down of the output slots to the life of the object: the
// constructor stores the host before it runs outputs_init, and the destructor runs outputs_end,
// both defined in kaActionsOutputs.cpp. The other methods hold no state and answer at once with
// fixed values: -1 for criteria, 0 for ids, locations and layer look-ups, false for visibility.
// Records passed to them come back as they were.
kaActions::kaActions(kaActionsHost& host) : host_(host) { outputs_init(); }

kaActions::~kaActions() { outputs_end(); }

void kaActions::Take(uint32_t, bool, int32_t, uint32_t) {}
void kaActions::RecueAllLayers() {}
long kaActions::LayerEvent(neEventAccessor&, uint32_t, int32_t) { return 0; }
long kaActions::LayerShot(neEventAccessor&, uint32_t, int32_t) { return 0; }
void kaActions::ShowShot(uint32_t, bool, int32_t) {}
void kaActions::DuplicateShot(int32_t) {}
long kaActions::SetViewCriteria(uint32_t, yRecord&) { return -1; }
long kaActions::PopupCriteria(const char*, yRecord&) { return -1; }
long kaActions::BaseCriteria(const char*, yRecord&) { return -1; }
uint32_t kaActions::ShotLocation(int32_t) { return 0; }
void kaActions::RetakeLive(int32_t) {}
void kaActions::SwitchMenu(yRecord&) {}
void kaActions::ShowSplash() {}
void kaActions::TakeShotToLayer(int32_t, uint32_t) {}
bool kaActions::IsShotVisible(uint32_t, int32_t) { return false; }
void kaActions::TakeNow(uint32_t, bool, int32_t) {}
// The array parameter is a plain pointer to the compiler, so the 5 is not checked at a call.
void kaActions::RunTake(kaTakeItem[5], int64_t, int32_t, const yRecord*) {}
void kaActions::RecueLayer(uint32_t) {}
int32_t kaActions::SelectedTransitionAsset() { return 0; }
int32_t kaActions::ShotEventID(kaAssetManager&, int32_t) { return 0; }
void kaActions::RenewTitleAssets(neEventAccessor&) {}
void kaActions::run_take_job(uintptr_t, uint32_t) {}

// kaActionsHost: what the actions layer needs of the document it acts on. The document controller
// implements it; tests implement it over real players and assets. The actions layer never owns what
// the host hands out; everything lives at least as long as the actions layer.
//
// Threads: every operation may be called from window threads, the worker thread and the main
// thread, so what it hands back must be safe to use from there (the table and the players take
// their own locks). Locks: the host takes none of its own while the actions layer holds the theater's
// or a table's lock; order is theater, then the asset table, then the document table.
#pragma once
#include <cstdint>

#include "foMovie.h"

class kaAssetManager;
class kaClockSet;
class kaLayerPlayer;
class kaSuspender;
class kaTheaterPlayer;
class kaWorkerThread;
class yString;
class yTable;
struct kaRenderTickers;

// The document's state records the actions layer reads and writes, all in the document table.
enum class kaStateRecord : int32_t {
    kSelectedShots,          // under each layer code, the shot record id cued on that layer
    kTransitionDuration,     // 'kaDu' int64 microseconds
    kCurrentTransition,      // 'valu' text: the chosen transition asset's unique name
    kTakeCounter,            // 'valu' int32, raised by one on every take
    kWholeScreenTransitions, // one child per whole-screen transition asset, matched by 'runi'
    kKamState,               // the main window state ("kam_state"): transition buttons, layer containers
    kAutoLive,               // 'valu' bool: the effective auto-live setting
    kAdvancedOutput,         // first child: the outputs list
    kOutputAnnotations,      // first child: the output annotations
    kLegacyOutput,           // the single output record of older documents
};

class kaActionsHost {
public:
    virtual ~kaActionsHost() = default;

    // ---- document table and state records ----
    virtual yTable& DocumentTable() = 0;
    // The record id of a state record in DocumentTable(); 0 when the document has none.
    virtual int32_t StateRecordID(kaStateRecord which) = 0;
    // Auto-live as the windows see it (inverted while the modifier keys are held).
    virtual bool IsAutoLive() = 0;
    // The preset name of the legacy single output (empty when none), and its reset.
    virtual void LegacyPresetName(yString& out) = 0;
    virtual void SetLegacyPresetName(const char* name) = 0;

    // ---- players, assets, threads and clocks ----
    virtual kaTheaterPlayer& LivePlayer() = 0;
    // Null when the document could not make one.
    virtual kaLayerPlayer* PreviewPlayer() = 0;
    virtual kaAssetManager& Assets() = 0;
    // Null when the document has no worker (asynchronous takes then run on the caller's thread).
    virtual kaWorkerThread* Worker() = 0;
    virtual kaClockSet* Clocks() = 0;
    // The live program's render block (its tickers, devices and sessions); null when none.
    virtual kaRenderTickers* LiveRenderBlock() = 0;

    // ---- the splash shot, scenes ----
    // The asset id of the private splash shot, 0 until the actions layer makes one.
    virtual int32_t SplashShot() = 0;
    virtual void SetSplashShot(int32_t asset_id) = 0;
    // The asset id of the document's "one_quad" scene, 0 when none.
    virtual int32_t OneQuadAssetID() = 0;

    // ---- application services ----
    // The localiser of texts shown or formatted (null: the key itself).
    virtual fo_localizer Localizer() = 0;
    // The file of a resource name ("filters.xml"). 0, -1 when there is none.
    virtual long ResourcePath(const char* name, yString& out) = 0;
    // The screen saver suspender the outputs use (the process's one in the program).
    virtual kaSuspender& ScreenSaver() = 0;
};

// What a sash needs of dialogs and file panels. The real alert, request and file-panel windows
// implement these interfaces; factories are settable so tests point them at doubles.
//
// Threads: a sash calls them on its handler thread (window-modal dialogs) or on the main thread
// (application-modal alerts, menu refresh); answers come back as 'DlgW' posted to the observer id
// the factory was given.
#pragma once
#include <cstdint>

class uDialogOptions;
struct uOSData;
class uPurse;
class yRecord;
struct yColor;

class uDialog_api {
public:
    virtual ~uDialog_api() = default;
    // The id the dialog's answer carries as 'dgId'.
    virtual long DialogID() = 0;
    // type: 'aAlt' application-modal alert, 'wAlt' window-modal alert, 'wReq' window-modal request.
    virtual long Configure(uint32_t type, const uDialogOptions& options) = 0;
    // Shows the dialog; the answer is posted later.
    virtual long Start() = 0;
    // Runs an application-modal alert to its end: the button pressed.
    virtual long RunModal() = 0;
    virtual void Close() = 0;

    using FactoryFn = uDialog_api* (*)(uPurse& purse, long window_id, uOSData* window_data, long observer_id);
    // Null when no factory is set or it refuses.
    static uDialog_api* Factory(uPurse& purse, long window_id, uOSData* window_data, long observer_id);
    // Returns the previous factory.
    static FactoryFn SetFactory(FactoryFn factory);
};

class uFilePanel {
public:
    virtual ~uFilePanel() = default;
    virtual bool IsOpen() = 0;
    // Gives the panel a new, empty result record (ownership passes).
    virtual void SetResult(yRecord* result) = 0;
    virtual yRecord* Result() = 0;

    using FactoryFn = uFilePanel* (*)(uPurse& purse, long observer_id, uOSData* window_data);
    static uFilePanel* Factory(uPurse& purse, long observer_id, uOSData* window_data);
    static FactoryFn SetFactory(FactoryFn factory);
};

// The colour picker a sash asks (main thread, from a glass). Made on first use by the sash, kept
// until the sash goes.
class uColorPicker {
public:
    virtual ~uColorPicker() = default;
    // 0 when a colour was chosen (colour set, opaque); -1 otherwise, colour unchanged. initial
    // may be null (black).
    virtual long AskUser(yColor& colour, const yColor* initial) = 0;

    using FactoryFn = uColorPicker* (*)(uPurse& purse, uOSData* window_data);
    // Null when no factory is set or it refuses.
    static uColorPicker* Factory(uPurse& purse, uOSData* window_data);
    static FactoryFn SetFactory(FactoryFn factory);
};

// The font picker a sash asks. The choice arrives as a copy of the request with 'FFam' (family),
// 'FSty' (style letters "b", "i", "u") and 'FSiz' (points) posted to the observer id the factory
// was given; AskUser itself answers -1.
class uFontPicker {
public:
    virtual ~uFontPicker() = default;
    virtual long AskUser(const yRecord& request) = 0;

    using FactoryFn = uFontPicker* (*)(uPurse& purse, long observer_id, uOSData* window_data);
    static uFontPicker* Factory(uPurse& purse, long observer_id, uOSData* window_data);
    static FactoryFn SetFactory(FactoryFn factory);
};

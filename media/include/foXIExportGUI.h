// The export settings interface a movie of an output format answers (asked for as "foXIExportGUI"):
// the format's destination and encoder settings panels and its default destination.
//
// Panel types belong to the GUI framework; they are only named here. A format without panels
// answers HasDestinationPanel / HasSettingsPanel false and -1 from the panel operations.
// Results: 0 success, -1 failure unless stated. The caller releases the interface when done.
//
// Ownership: the caller owns every view and glass the interface hands out, and may delete them in
// any order relative to the interface and the movie that answered it. The interface only
// remembers the last panel of each kind; a panel deleted by its caller is forgotten, so store and
// load give -1 afterwards. The listener outlives the panels it is given to.
#pragma once
#include <cstdint>

#include "foMovie.h"

class uPhoenix;
class uPurse;
class uView;
class uGlass;

// The panels' callback object, implemented by the window that embeds them. It outlives every
// panel it was given to; panels never delete it. Operations in slot order after the destructor.
class foExportGUIListener {
public:
    virtual ~foExportGUIListener() = default;
    // After each change of a panel's views.
    virtual void Changed() = 0;
    // The settings of the preset chosen for the output being edited; 0, or -1 when none.
    virtual long GetPresetSettings(yRecord& settings_out) = 0;
    virtual void SaveSDPFile(const yRecord& output, const char* path) = 0;
    virtual void SaveStreamMovie(const yRecord& output, const char* path) = 0;
    // Help: the section (for example "broadcast"), then the page within it.
    virtual void ShowHelp(const char* section, const char* page) = 0;
    // The archive path as the output will number it: counter in and out, the numbered text out.
    virtual void NumberedFileName(const char* path, long* counter, yString& out) = 0;
};

class foXIExportGUI : public xIUnknown {
public:
    // Told after the chosen preset or the preset table changed.
    virtual void Idle() = 0;
    virtual bool HasDestinationPanel() = 0;
    virtual long CreateDestinationPanel(uPhoenix* store, uPurse* purse, uView* parent,
                                        foExportGUIListener* listener, int32_t output_type, uGlass** out) = 0;
    // The output record receives the format's default destination for that output type.
    virtual long SetDefaultOutput(yRecord& output, int32_t output_type) = 0;
    virtual long SettingsSummary(const yRecord& settings, yString& out, fo_localizer localizer) = 0;
    virtual long StoreDestination(yRecord& output) = 0;
    virtual long LoadDestination(const yRecord& output) = 0;
    virtual bool HasSettingsPanel() = 0;
    virtual uGlass* SetSettingsPanel(uView* view, uGlass* glass) = 0;
    virtual long CreateSettingsPanel(const yRecord& settings, uPhoenix* store, uPurse* purse, uView** view_out,
                                     uGlass** glass_out) = 0;
    virtual long StoreSettings(yRecord& settings) = 0;
    virtual long LoadSettings(const yRecord& settings) = 0;

    static const char* XID() { return "foXIExportGUI"; }
};

// The reference-counted answer of a format without panels: the panel operations answer false, -1
// or null and stored destinations and settings are refused (-1). The format supplies its default
// destination and settings summary.
class foBaseExportGUI : public foXIExportGUI, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* interface_name, void** out) override {
        if (CompareInterfaceName(interface_name, foXIExportGUI::XID()))
            return GetInterface(static_cast<foXIExportGUI*>(this), out);
        return xCUnknown::Concrete_QueryInterface(interface_name, out);
    }
    void Idle() override {}
    bool HasDestinationPanel() override { return false; }
    long CreateDestinationPanel(uPhoenix*, uPurse*, uView*, foExportGUIListener*, int32_t, uGlass**) override {
        return -1;
    }
    long StoreDestination(yRecord&) override { return -1; }
    long LoadDestination(const yRecord&) override { return -1; }
    bool HasSettingsPanel() override { return false; }
    uGlass* SetSettingsPanel(uView*, uGlass*) override { return nullptr; }
    long CreateSettingsPanel(const yRecord&, uPhoenix*, uPurse*, uView**, uGlass**) override { return -1; }
    long StoreSettings(yRecord&) override { return -1; }
    long LoadSettings(const yRecord&) override { return -1; }
};

// The object of asfout_gui.so: plug-in information and the export settings interface of the
// format "Windows Media" (destination panel, encoder settings panel, default destination, summary).
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "WMediaPanelGlass.h"
#include "foXIExportGUI.h"
#include "jigXIPluginInfo.h"

class WMediaDestinationGlass;
class WMediaEncoderGlass;

class WMediaExportGUI final : public jigXIPluginInfo, public foXIExportGUI, public xCUnknown, public WMediaPanelOwner {
public:
    WMediaExportGUI() = default;
    ~WMediaExportGUI() override;

    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override;

    long GetInfo(const char** name, const char** author, const char** copyright) override;
    long GetVersion(const char** text, long* major, long* minor, long* build) override;

    void Idle() override {}
    bool HasDestinationPanel() override { return true; }
    long CreateDestinationPanel(uPhoenix* store, uPurse* purse, uView* parent, foExportGUIListener* listener,
                                int32_t output_type, uGlass** out) override;
    long SetDefaultOutput(yRecord& output, int32_t output_type) override;
    long SettingsSummary(const yRecord& settings, yString& out, fo_localizer localizer) override;
    long StoreDestination(yRecord& output) override;
    long LoadDestination(const yRecord& output) override;
    bool HasSettingsPanel() override { return true; }
    uGlass* SetSettingsPanel(uView* view, uGlass* glass) override;
    long CreateSettingsPanel(const yRecord& settings, uPhoenix* store, uPurse* purse, uView** view_out,
                             uGlass** glass_out) override;
    long StoreSettings(yRecord& settings) override;
    long LoadSettings(const yRecord& settings) override;

    // The description record of a file of the plug-in folder, read once (a failure is tried again
    // on the next request); null when the folder is unknown or the file is not a readable
    // description within the framework's bounds.
    const yRecord* LoadDescription(uPurse& purse, const char* file_name);
    // Description reads that reached the file system (tests).
    long DescriptionReads() const { return reads_; }

    void PanelGone(WMediaPanelGlass* panel) override;

private:
    void remember(WMediaDestinationGlass* dest, WMediaEncoderGlass* settings, bool set_dest, bool set_settings);

    std::mutex lock_;   // the remembered panels
    WMediaEncoderGlass* settings_ = nullptr;
    WMediaDestinationGlass* destination_ = nullptr;
    std::map<std::string, std::unique_ptr<yRecord>> descriptions_;
    long reads_ = 0;
};

// The plug-in's start: the object with one reference (none when it cannot be made); 0.
long WMediaExportGUIStartup(void** context_out);

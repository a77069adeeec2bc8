// The settings windows of the format "QuickTime": the destination panel (a movie file, numbered
// automatically; streaming outputs are not this format's) and the settings panel (video size and
// quality, audio rate and channels, the summary line). Both lock their glass around every access
// to views and to their records.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "foXIExportGUI.h"
#include "jigXIPluginInfo.h"
#include "uSash.h"
#include "yRecord.h"

class QTPanelGlass;

// Told by a panel in its destructor (under the registry's lock).
class QTPanelOwner {
public:
    virtual void PanelGone(QTPanelGlass* panel) = 0;

protected:
    ~QTPanelOwner() = default;
};

class QTPanelGlass : public uGlass {
public:
    explicit QTPanelGlass(uPurse& purse) : uGlass(purse) {}
    ~QTPanelGlass() override;
    static void Link(QTPanelGlass* panel, QTPanelOwner* owner);
    static void Forget(QTPanelOwner* owner);

protected:
    // The derived destructor calls it first: owners forget the panel, its handlers leave the sash.
    void leave();
    uView* view(const char* name);
    std::string text_of(const char* name);
    void set_text(const char* name, const char* text, uint32_t id = 'text');
    bool value_of(const char* name);
    void set_value(const char* name, bool on);
    int32_t selection_of(const char* name);
    void set_selection(const char* name, int32_t selection);
    void ghost(const char* name, bool ghosted);
    void show(const char* name, bool shown);
};

class QTDestinationGlass : public QTPanelGlass {
public:
    QTDestinationGlass(uPurse& purse, foExportGUIListener* listener, int32_t output_type);
    ~QTDestinationGlass() override;
    void Setup() override;
    void RemoveHandlers() override;
    bool HandleCommand(const char* command) override;
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    // Type 1: path and numbering; type 2: transport, URL, location, user, password, ports,
    // groups, TTL and time-out; both ways.
    void Load(const yRecord& output);
    void Store(yRecord& output);
    int32_t OutputType() const { return type_; }
    // The "Send to" popup shows item 0 (a movie file) or 1 (a stream): the groups follow it.
    void SendToChanged();

private:
    public:
    bool Changed(uint32_t, yRecord*, yRecord*, yRecord*);

private:
    void show_type();
    void show_transport();
    foExportGUIListener* listener_;
    int32_t type_;
};

class QTSettingsGlass : public QTPanelGlass {
public:
    struct Size {
        int32_t width, height;
    };
    // The program's output sizes, then 1280 x 720.
    static const std::vector<Size>& StandardSizes();

    QTSettingsGlass(uPurse& purse, const yRecord& movie);
    ~QTSettingsGlass() override;
    void Setup() override;
    void RemoveHandlers() override;
    void Load(const yRecord& movie);
    void Store(yRecord& movie);
    // The sizes offered now (the preset's own even size last when it is none of the standards).
    const std::vector<Size>& Sizes() const { return sizes_; }

private:
    public:
    bool Changed(uint32_t, yRecord*, yRecord*, yRecord*);

private:
    void refresh();
    void from_views();
    void show_derived();
    yRecord* track(int32_t type, bool create);

    yRecord movie_;
    std::vector<Size> sizes_;
};

class QTExportGUIPanels final : public jigXIPluginInfo, public foXIExportGUI, public xCUnknown, public QTPanelOwner {
public:
    ~QTExportGUIPanels() override;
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
    void PanelGone(QTPanelGlass* panel) override;

private:
    const yRecord* description(uPurse& purse, const char* file_name);
    std::mutex lock_;
    QTDestinationGlass* destination_ = nullptr;
    QTSettingsGlass* settings_ = nullptr;
    std::vector<std::pair<std::string, yRecord*>> descriptions_;
};

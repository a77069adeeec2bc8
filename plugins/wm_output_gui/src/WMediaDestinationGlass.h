// The destination panel of a Windows Media output: an archive file, or a stream served to pulling
// clients and/or pushed to a publishing point. Views of "asfout_gui_dest.xml"; output records move
// in and out through Load and Store.
#pragma once
#include "WMediaPanelGlass.h"
#include "foXIExportGUI.h"

class WMediaDestinationGlass : public WMediaPanelGlass {
public:
    static constexpr int32_t kStreaming = 2, kArchive = 1;

    WMediaDestinationGlass(uPurse& purse, foExportGUIListener* listener);
    ~WMediaDestinationGlass() override;

    void Setup() override;
    void RemoveHandlers() override;
    bool HandleCommand(const char* command) override;
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;

    // Record into views, views into record (under the glass's lock).
    void Load(const yRecord& output);
    void Store(yRecord& output);
    // The defaults of an output type into the record.
    static void SetDefaults(yRecord& output, int32_t output_type);
    // This machine's address (lookup null: ySocket::GetLocalIPAddress), else the loopback name.
    using AddressLookup = long (*)(const char* interface_name, yString& out);
    static std::string DefaultHost(AddressLookup lookup = nullptr);

    int32_t ShownMode() const { return shown_mode_; }

    // The views the panel handles, in order.
    static const char* const kHandledViews[13];

private:
    bool changed(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    void update_mode_groups();
    void update_push_pull();
    void load_locked(const yRecord& output);

    foExportGUIListener* listener_;
    int32_t shown_mode_ = kStreaming;
    long mode_id_ = 0, archive_path_id_ = 0, auto_increment_id_ = 0, index_id_ = 0, push_id_ = 0, pull_id_ = 0;
};

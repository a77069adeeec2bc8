// The settings window of one capture device: modeless, on the "device settings" thread, its rows
// made in memory from the device's controls (caXIDeviceControls of its session): a heading per
// section, a row per control ("uSlider" with its value, "uCheckBox", "uPopup", "uButton"; read-only
// controls as text; inactive and busy rows ghosted), then "Defaults" and "Close".
//
// Moves apply at once, at most 30 sets a second (the last move waits for its turn); the row then
// shows the value the device took. A set flagged "update" reads every row again; volatile rows are
// read each second, and so is the device: when it is gone every row is ghosted. Closing after a
// change posts 'cdSC' ('runi' the device; 'fmtC' true when the frame format changed) to the
// observer.
//
// Threads: Setup on the thread that embeds the glass, commands on the main thread, view changes and
// timers on the "device settings" thread; the glass's recursive lock (taken before any view-table
// lock, never held while the window is closed) guards its rows. The controls take their own lock.
#pragma once
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kaCommandTable.h"
#include "caDeviceControls.h"
#include "uDialog_nws.h"

class caSession;

class kaDeviceSettingsGlass : public uWindowGlass {
public:
    // Holds a reference to the session while it lives; on_gone runs when the window is gone.
    kaDeviceSettingsGlass(uPurse& purse, caSession* session, long device, std::string device_name, long observer,
                          std::function<void()> on_gone);
    ~kaDeviceSettingsGlass() override;

    // The rows of a device as a GUI description (one "uFlow" named "ds_rows_body"). Names carry
    // the control's id in hexadecimal: "ds_row_<id>", "ds_ctl_<id>", "ds_val_<id>"; headings
    // "ds_sec_<n>". Titles are not in the text: the glass sets them on the views.
    static std::string Describe(caXIDeviceControls& controls, long device);

    void Setup() override;
    bool HandleCommand(const char* command) override;
    // The settings window's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kaDeviceSettingsGlass>& Commands();
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    void Ticker_Tick() override;
    void OneShot_Fire() override;

    static constexpr int kMaxSetsPerSecond = 30;

protected:
    void WindowGone() override;

private:
    struct Row {
        caControlInfo info;
        std::vector<caMenuItem> items;
        long control_view = 0;
        long value_view = 0;
        long row_view = 0;
        int64_t shown = INT64_MIN;  // the value last shown (our own writes come back as changes)
    };
    void setup_rows();
    Row* row_for_view(long view_id);
    // Reads the descriptions (flags) and values again and shows them; false when the device is gone.
    bool refresh(bool descriptions);
    void show(Row& row, int64_t value);
    void set(Row& row, int64_t value);
    void frame_size(int32_t& width, int32_t& height);

    caSession* session_;
    caXIDeviceControls* controls_ = nullptr;
    long device_;
    std::string name_;
    long observer_;
    std::function<void()> on_gone_;
    std::vector<Row> rows_;
    std::recursive_mutex lock_;
    bool set_up_ = false;
    bool changed_ = false;
    bool gone_ = false;
    int32_t width_ = 0, height_ = 0;
    std::chrono::steady_clock::time_point last_set_{};
    bool pending_ = false;
    uint32_t pending_id_ = 0;
    int64_t pending_value_ = 0;
};

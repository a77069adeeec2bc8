/*
 * Builds a window's rows from the controls a device reports and keeps the two in step. Describe
 * writes the view XML with names made from control ids; setup_rows has it built, finds the views
 * again by those names and keeps their record ids in rows_. A user's change enters at
 * handle_Default, which limits the rate and passes it to set; values come back from the device
 * through refresh and show, once a second by the ticker. lock_ guards the rows, the waiting value
 * and gone_, and is taken before the view-table lock. WindowGone reports at the end whether
 * anything was changed.
 */
#include "kaDeviceSettingsGlass.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "caSession.h"
#include "foMediaRecord.h"
#include "uPhoenix.h"
#include "uSash.h"
#include "uView.h"
#include "uWindowMaker.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yTrace.h"

namespace {

// Lower-case hex without prefix or leading zeros: 0x0098090a gives "98090a". Describe and
// setup_rows must both use it or the views are not found, and the press command reads it back in
// base 16.
std::string hex(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", id);
    return text;
}

// The range must not be empty because show divides by maximum - minimum. An integer with one
// possible value gets a plain text row instead.
bool is_slider(const caControlInfo& c) {
    return (c.type == kcaControlInteger || c.type == kcaControlInteger64) && c.maximum > c.minimum;
}

// Strings and bitmasks have no editor in this window, so they count as read-only whatever their
// flags say.
bool read_only(const caControlInfo& c) {
    return (c.flags & kcaControlReadOnly) || c.type == kcaControlString || c.type == kcaControlBitmask;
}

// Values in dB are in hundredths: -1250 gives "-12.50 dB". Other units follow the whole number as
// it is.
std::string value_text(const caControlInfo& c, int64_t v) {
    char text[64];
    if (c.unit == "dB") std::snprintf(text, sizeof text, "%.2f dB", (double)v / 100.0);
    else if (!c.unit.empty()) std::snprintf(text, sizeof text, "%" PRId64 " %s", v, c.unit.c_str());
    else std::snprintf(text, sizeof text, "%" PRId64, v);
    return text;
}

}  // namespace

kaDeviceSettingsGlass::kaDeviceSettingsGlass(uPurse& purse, caSession* session, long device, std::string device_name,
                                             long observer, std::function<void()> on_gone)
    : uWindowGlass(purse), session_(session), device_(device), name_(std::move(device_name)), observer_(observer),
      on_gone_(std::move(on_gone)) {
    session_->AddRef();
    void* raw = nullptr;
    // The pointer is taken as one to the xIUnknown base, hence the two casts. If the device offers
    // no such interface, controls_ stays null and the window has no control rows.
    if (session_->QueryInterface(caXIDeviceControls::XID(), &raw) == 0 && raw)
        controls_ = static_cast<caXIDeviceControls*>(static_cast<xIUnknown*>(raw));
    // The size at opening is kept so that WindowGone can tell whether the settings changed the
    // format.
    frame_size(width_, height_);
}

kaDeviceSettingsGlass::~kaDeviceSettingsGlass() {
    if (controls_) controls_->Release();
    session_->Release();
}

// The XML carries ids and running numbers but none of the device's own texts; setup_rows sets
// those on the finished views, so a name with "<" or "&" cannot break the markup. A heading is
// added wherever the section differs from the one before, so a section that comes back later gets
// a second heading.
std::string kaDeviceSettingsGlass::Describe(caXIDeviceControls& controls, long device) {
    std::string xml = "<uFlow name=\"ds_rows_body\" direction=\"v\" gap=\"4\">";
    std::string section;
    bool first = true;
    int sections = 0;
    const long count = controls.Count(device);
    for (long i = 0; i < count; ++i) {
        caControlInfo c;
        if (controls.Describe(device, i, c) != 0) continue;
        if (first || c.section != section) {
            xml += "<uStaticText name=\"ds_sec_" + std::to_string(sections++) + "\" size=\"bold\" />";
            section = c.section;
            first = false;
        }
        const std::string id = hex(c.id);
        xml += "<uFlow name=\"ds_row_" + id + "\" direction=\"h\" gap=\"6\">";
        // Buttons and check boxes carry their name themselves, so they need no label beside them.
        if (c.type != kcaControlButton && c.type != kcaControlBoolean)
            xml += "<uStaticText name=\"ds_lbl_" + id + "\" width=\"160\" />";
        // This test comes first so that a read-only integer or menu gets a value text and no
        // control to move.
        if (read_only(c)) {
            xml += "<uStaticText name=\"ds_val_" + id + "\" weight=\"1\" />";
        } else if (is_slider(c)) {
            xml += "<uSlider name=\"ds_ctl_" + id + "\" weight=\"1\" />";
            xml += "<uStaticText name=\"ds_val_" + id + "\" width=\"70\" />";
        } else if (c.type == kcaControlBoolean) {
            xml += "<uCheckBox name=\"ds_ctl_" + id + "\" weight=\"1\" />";
        } else if (c.type == kcaControlMenu || c.type == kcaControlIntegerMenu) {
            xml += "<uPopup name=\"ds_ctl_" + id + "\" weight=\"1\">";
            std::vector<caMenuItem> items;
            controls.MenuItems(device, c.id, items);
            // k is the place in the list, not the device's menu index. With indices 0, 2 and 3,
            // the second entry is named with 1 and stands for index 2; show and handle_Default
            // translate between the two.
            for (size_t k = 0; k < items.size(); ++k) xml += "<uMenuItem name=\"ds_item_" + id + "_" + std::to_string(k) + "\" />";
            xml += "</uPopup>";
        } else if (c.type == kcaControlButton) {
            xml += "<uButton name=\"ds_ctl_" + id + "\" command=\"cmd_ds_press_" + id + "\" />";
        } else {
            xml += "<uStaticText name=\"ds_val_" + id + "\" weight=\"1\" />";
        }
        xml += "</uFlow>";
    }
    xml += "</uFlow>";
    return xml;
}

// Gives 0 by 0 when the session has no video format for the device.
void kaDeviceSettingsGlass::frame_size(int32_t& width, int32_t& height) {
    foMediaRecord format;
    width = height = 0;
    if (session_->StreamFormat(device_, &format, 0) == 0 && format.Type() == kfoVideo) {
        width = format.Width();
        height = format.Height();
    }
}

// Setup runs on the thread that embeds the glass, commands on the main thread, view changes and
// timers on the window's thread: the glass's own lock (taken before any view-table lock) keeps
// its rows whole.
void kaDeviceSettingsGlass::Setup() {
    SetTitle(name_.c_str());
    std::lock_guard<std::recursive_mutex> hold(lock_);
    setup_rows();
}

void kaDeviceSettingsGlass::setup_rows() {
    if (!controls_ || set_up_) return;
    // Set before the work, so a second Setup adds no second set of rows, even after a failed first
    // one.
    set_up_ = true;
    uWindowMaker* maker = uDialog_nws::WindowMaker();
    uView* body = nullptr;
    if (!maker || maker->Phoenix().NewGUIFromXML(Purse(), Describe(*controls_, device_).c_str(), &body) != 0 || !body) {
        yTraceNote("kaDeviceSettingsGlass::Setup() - the rows of %s could not be made\n", name_.c_str());
        delete body;
        return;
    }
    if (LockWrite() != 0) return;
    uRootView* root = RootView();
    uView* rows = root ? root->ChildByName("ds_rows", true) : nullptr;
    if (!rows) {
        UnlockWrite();
        delete body;
        return;
    }
    // Up to here body belongs to this method and the early exits delete it; from here on it is
    // part of the window's view tree.
    rows->AddChildView(body);
    if (uView* v = root->ChildByName("ds_device", true)) v->SetCString('titl', name_.c_str());
    if (uView* v = root->ChildByName("ds_defaults", true)) v->SetCString('titl', "Defaults");
    if (uView* v = root->ChildByName("ds_close", true)) v->SetCString('titl', "Close");
    std::string section;
    int sections = 0;
    const long count = controls_->Count(device_);
    for (long i = 0; i < count; ++i) {
        Row row;
        if (controls_->Describe(device_, i, row.info) != 0) continue;
        if (i == 0 || row.info.section != section) {
            section = row.info.section;
            if (uView* v = root->ChildByName(("ds_sec_" + std::to_string(sections++)).c_str(), true))
                v->SetCString('titl', section.c_str());
        }
        // Which views exist depends on what Describe chose for the control. An id left at 0 means
        // there is no such view, and the later code tests for that.
        const std::string id = hex(row.info.id);
        if (uView* v = root->ChildByName(("ds_lbl_" + id).c_str(), true)) v->SetCString('titl', row.info.name.c_str());
        if (uView* v = root->ChildByName(("ds_row_" + id).c_str(), true)) row.row_view = v->RecordID();
        if (uView* v = root->ChildByName(("ds_val_" + id).c_str(), true)) row.value_view = v->RecordID();
        if (uView* v = root->ChildByName(("ds_ctl_" + id).c_str(), true)) {
            row.control_view = v->RecordID();
            if (row.info.type == kcaControlBoolean || row.info.type == kcaControlButton) v->SetCString('titl', row.info.name.c_str());
        }
        if (row.info.type == kcaControlMenu || row.info.type == kcaControlIntegerMenu) {
            controls_->MenuItems(device_, row.info.id, row.items);
            for (size_t k = 0; k < row.items.size(); ++k)
                if (uView* v = root->ChildByName(("ds_item_" + id + "_" + std::to_string(k)).c_str(), true))
                    v->SetCString('titl', row.items[k].name.c_str());
        }
        rows_.push_back(row);
    }
    UnlockWrite();
    // Done once rows_ is complete and the view-table lock is released. Menus are observed for
    // 'sele' and the rest for 'valu', the two keys handle_Default tells apart.
    for (Row& row : rows_) {
        if (!row.control_view) continue;
        ObserveView(row.control_view, row.info.type == kcaControlMenu || row.info.type == kcaControlIntegerMenu ? 'sele' : 'valu');
    }
    // The descriptions were read just now, so the first pass fetches values alone.
    refresh(false);
    Ticker_Start(1000);
}

kaDeviceSettingsGlass::Row* kaDeviceSettingsGlass::row_for_view(long view_id) {
    for (Row& r : rows_)
        if (r.control_view == view_id) return &r;
    return nullptr;
}

void kaDeviceSettingsGlass::show(Row& row, int64_t value) {
    if (LockWrite() != 0) return;
    uView* control = row.control_view ? OwnerSash()->ViewFor(row.control_view) : nullptr;
    uView* text = row.value_view ? OwnerSash()->ViewFor(row.value_view) : nullptr;
    const caControlInfo& c = row.info;
    // Remembered before the views are written, so that the change notice these writes cause is
    // recognised in handle_Default and not sent to the device.
    row.shown = value;
    if (control && is_slider(c) && !read_only(c)) {
        // A slider runs from 0 to 1: 75 in a range of 50 to 150 is shown as 0.25.
        control->SetDouble('valu', (double)(value - c.minimum) / (double)(c.maximum - c.minimum));
    } else if (control && c.type == kcaControlBoolean) {
        control->SetBool('valu', value != 0);
    } else if (control && (c.type == kcaControlMenu || c.type == kcaControlIntegerMenu)) {
        for (size_t k = 0; k < row.items.size(); ++k)
            if (row.items[k].index == value) control->SetInt32('sele', (int32_t)k);
    }
    if (text) text->SetCString('titl', value_text(c, value).c_str());
    UnlockWrite();
    // Ghosting follows after UnlockWrite, outside the write lock taken above.
    const bool ghost = gone_ || (c.flags & (kcaControlInactive | kcaControlBusy));
    if (row.row_view) ghost_view(row.row_view, ghost);
    if (row.control_view) ghost_view(row.control_view, ghost);
}

bool kaDeviceSettingsGlass::refresh(bool descriptions) {
    if (!controls_) return false;
    if (descriptions) {
        // A failed Refresh is taken as the device having gone. Nothing here clears gone_ again:
        // the rows stay ghosted, and the ticker and user changes stop at it.
        if (controls_->Refresh(device_) != 0) {
            if (!gone_) yTraceNote("kaDeviceSettingsGlass - %s is gone\n", name_.c_str());
            gone_ = true;
            for (Row& r : rows_) {
                if (r.row_view) ghost_view(r.row_view, true);
                if (r.control_view) ghost_view(r.control_view, true);
            }
            return false;
        }
        caControlInfo info;
        for (long i = 0, n = controls_->Count(device_); i < n; ++i) {
            if (controls_->Describe(device_, i, info) != 0) continue;
            // Flags alone are taken over, matched by id; names, ranges and menu items stay as
            // setup_rows read them.
            for (Row& r : rows_)
                if (info.id == r.info.id) r.info.flags = info.flags;
        }
    }
    for (Row& r : rows_) {
        if (r.info.type == kcaControlButton) {
            // A button has no value to read; show is called to bring its ghosting up to date.
            show(r, 0);
            continue;
        }
        if (r.info.type == kcaControlString) {
            std::string text;
            controls_->GetText(device_, r.info.id, text);
            if (LockWrite() == 0) {
                if (uView* v = r.value_view ? OwnerSash()->ViewFor(r.value_view) : nullptr) v->SetCString('titl', text.c_str());
                UnlockWrite();
            }
            continue;
        }
        int64_t v = 0;
        // A control that cannot be read keeps the value it showed last.
        if (controls_->Get(device_, r.info.id, v) == 0) show(r, v);
    }
    return true;
}

// Sends one value and shows what the device made of it: taken comes back with the value in force,
// which may differ from the one asked for. A refused set also stamps last_set_, so it counts
// towards the rate limit.
void kaDeviceSettingsGlass::set(Row& row, int64_t value) {
    int64_t taken = value;
    const long r = controls_->Set(device_, row.info.id, value, &taken);
    last_set_ = std::chrono::steady_clock::now();
    if (r != 0) {
        // The row shows what the device has.
        yTraceNote("kaDeviceSettingsGlass - %s: %s refused %" PRId64 " (%ld)\n", name_.c_str(), row.info.name.c_str(), value, r);
        if (controls_->Get(device_, row.info.id, taken) != 0) return;
    } else {
        changed_ = true;
    }
    // Changing such a control can alter others, so all flags and values are read again instead of
    // this row alone.
    if (row.info.flags & kcaControlUpdate) {
        refresh(true);
        return;
    }
    show(row, taken);
}

bool kaDeviceSettingsGlass::handle_Default(uint32_t, yRecord* message, yRecord* nv, yRecord*) {
    if (!message || !nv) return false;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (gone_) return false;
    Row* row = row_for_view(message->RecordID());
    if (!row) return false;
    const caControlInfo& c = row->info;
    int64_t value;
    if (nv->ExistsID('sele')) {
        const int32_t k = nv->AsInt32('sele', -1);
        if (k < 0 || (size_t)k >= row->items.size()) return true;
        value = row->items[(size_t)k].index;
    } else if (nv->ExistsID('valu')) {
        if (c.type == kcaControlBoolean) {
            value = nv->AsBool('valu', false) ? 1 : 0;
        } else {
            double f = nv->AsDouble('valu', 0.0);
            if (!(f > 0.0)) f = 0.0;  // NaN too
            if (f > 1.0) f = 1.0;
            // Adding 0.5 before the cut rounds to the nearest step: 0.254 of 50 to 150 is 25.4,
            // giving 75. It also brings a fraction written by show back to the same integer, on
            // which the next test relies.
            value = c.minimum + (int64_t)((double)(c.maximum - c.minimum) * f + 0.5);
        }
    } else {
        return false;
    }
    if (value == row->shown) return true;  // our own write coming back, or no change
    // At most 30 sets a second: a move that comes too soon waits, and a later one replaces it.
    const auto now = std::chrono::steady_clock::now();
    const auto gap = std::chrono::milliseconds(1000 / kMaxSetsPerSecond);
    // While a value waits, newer ones must not pass it by this direct way, or the timer would put
    // the older value back afterwards.
    if (now - last_set_ >= gap && !pending_) {
        set(*row, value);
    } else {
        const bool armed = pending_;
        pending_ = true;
        pending_id_ = c.id;
        pending_value_ = value;
        // The timer is armed once per wait, so a steady drag cannot keep pushing it back. At 30
        // sets a second the gap is 33 ms; a move 10 ms after the last set waits 23 ms.
        if (!armed) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(gap - (now - last_set_)).count();
            OneShot_Start(wait > 0 ? (long)wait : 1);
        }
    }
    return true;
}

void kaDeviceSettingsGlass::OneShot_Fire() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!pending_) return;
    pending_ = false;
    for (Row& r : rows_)
        if (r.info.id == pending_id_) set(r, pending_value_);
}

void kaDeviceSettingsGlass::Ticker_Tick() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (gone_) return;
    // The device is asked each second whether it is still there; every row's value is read again,
    // volatile ones included.
    refresh(true);
}

bool kaDeviceSettingsGlass::HandleCommand(const char* command) {
    if (!command) return true;
    return Commands().Handle(*this, command);
}

const kaCommandTable<kaDeviceSettingsGlass>& kaDeviceSettingsGlass::Commands() {
    using G = kaDeviceSettingsGlass;
    constexpr auto kFiles = kaCommandFrom::kDescription, kProgram = kaCommandFrom::kProgram;
    constexpr auto close = [](G& g, const char*) {
        g.TriggerCloseWindow();   // without the glass's lock: the window may go at once
        return true;
    };
    static const kaCommandRow<G> rows[] = {
        {"cmd_ds_close", close, nullptr, kFiles},
        {"cmd_dialog_escape", close, nullptr, kProgram},
        {"cmd_ds_defaults",
         [](G& g, const char*) {
             std::lock_guard<std::recursive_mutex> hold(g.lock_);
             if (g.controls_ && !g.gone_) {
                 // The rows are read again even when Defaults fails, so they show what the device
                 // now holds.
                 if (g.controls_->Defaults(g.device_) == 0) g.changed_ = true;
                 g.refresh(true);
             }
             return true;
         },
         nullptr, kFiles},
        // A button control's press: "cmd_ds_press_<control id in hex>".
        {"cmd_ds_press_*",
         [](G& g, const char* command) {
             std::lock_guard<std::recursive_mutex> hold(g.lock_);
             // 13 is the length of "cmd_ds_press_"; the rest is the id as hex() wrote it.
             const uint32_t id = (uint32_t)std::strtoul(command + 13, nullptr, 16);
             for (Row& r : g.rows_)
                 if (r.info.id == id && r.info.type == kcaControlButton && !g.gone_) g.set(r, 1);
             return true;
         },
         nullptr, kProgram},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}

void kaDeviceSettingsGlass::WindowGone() {
    std::unique_lock<std::recursive_mutex> hold(lock_);
    if (changed_ && observer_) {
        int32_t w = 0, h = 0;
        frame_size(w, h);
        auto* note = new yRecord;
        note->SetInt32('what', (int32_t)'cdSC');
        note->SetCString('runi', name_.c_str());
        // The observer is told of a format change when the frame size differs from the one at
        // opening.
        if (w != width_ || h != height_) note->SetBool('fmtC', true);
        yObserverHandler::PostNotification(observer_, note, 0);
    }
    // Unlocked first because the callback may delete this glass, and the lock with it.
    hold.unlock();
    if (on_gone_) on_gone_();
}

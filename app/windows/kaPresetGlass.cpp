/*
 * Runs an encoder preset editor window in which popups pick a preset or an output format and the
 * format's own settings panel is built into the window. Setup fills both popups and calls
 * PanelUpdate, which takes the popup's selection into current_preset_ and goes through
 * choose_preset to show_panel. show_panel swaps the movie, its interface, the panel glass and
 * format_id_ together. Adding and deleting presets go through modal dialogs to the shared preset
 * table, whose change messages come back to handle_Default and rebuild the popup. Refresh writes
 * the panel's settings into the table, and the destructor saves it.
 */
#include "kaPresetGlass.h"

#include <cstring>

#include "foFiles.h"
#include "hApp.h"
#include "kaExportPresetTable.h"
#include "kaLocalizedFormat.h"
#include "kaPopupUtils.h"
#include "uDialogOptions.h"
#include "uPatois.h"
#include "uView.h"
#include "uwPopup_XI.h"
#include "yObserver.h"
#include "yTable.h"

namespace {

// A lookup that gives null falls back to the key itself, and a null key gives an empty string, so
// callers need no null check. Preset names pass through here too.
const char* preset_localized(const char* key) {
    uPatois* p = uPatois::Default();
    const char* t = p && key ? p->Lookup(key) : nullptr;
    return t ? t : (key ? key : "");
}

// A null on either side gives false, even when both are null.
bool same_text(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

kaExportPresetTable& preset_table() { return *kaExportPresetTable::Default(); }

}  // namespace

kaPresetGlass::kaPresetGlass(uPurse& purse, hAppInterface* app, const char* preset)
    : kaGlass(purse), app_(app), initial_preset_(preset ? preset : "") {}

kaPresetGlass::~kaPresetGlass() {
    kept_.clear();
    // The answer is taken once, so that the unlock below matches the lock whatever the teardown in
    // between does.
    const bool locked = OwnerSash() != nullptr;
    if (locked) LockWrite();
    // panels_ holds this same glass, so it has to leave the window before the loop deletes it, or
    // the window would keep a dangling pointer.
    if (glass_ && OwnerSash()) RemoveGlass(glass_);
    for (CachedPanel& p : panels_) {
        delete p.glass;
        // A view still in the window goes with it.
        if (p.view && !p.view->Parent()) delete p.view;
    }
    panels_.clear();
    glass_ = nullptr;
    if (locked) UnlockWrite();
    // observing_ is set in Setup when Observe succeeds, so a window that never registered skips
    // this.
    if (observing_) preset_table().StopObserving(SashObserverID(), yTable::kAny, yTable::kAny);
    // Presets added or deleted are kept however the window was closed.
    preset_table().Save();
    // Comes after the loop above because the panels were built by, or handed to, an interface of
    // this kind.
    release_interface();
}

uGlass* kaPresetGlass::Factory(uPurse& purse, kaDocumentController*, const kaWindowMakerArgs& args) {
    return new kaPresetGlass(purse, args.app, args.preset);
}

// The checks run from cheap to costly, and the first that fails decides the answer. The table is
// read under its own lock, which is held for the lookup alone, so the name can still be taken
// between this answer and a later AddPreset.
kaPresetGlass::NameCheck kaPresetGlass::CheckNewPresetName(kaExportPresetTable& table, const char* name) {
    if (!name || !*name) return kNameEmpty;
    // strlen counts bytes, so a name with multi-byte characters reaches the limit with fewer
    // characters.
    if (std::strlen(name) > kaExportPresetTable::kMaxNameLength) return kNameTooLong;
    // Preset names and action items share the popup's 'cmd.' field. A preset called
    // cmd_save_preset would be taken for the action by PresetChosen and could not be chosen.
    if (std::strncmp(name, "cmd_", 4) == 0) return kNameReserved;
    // Any preset of that name, supported or not: a second one would never be reached by name.
    yAutoCriticalRead hold(&table.Lock());
    if (table.PresetByName(name)) return kNameInUse;
    return kNameFit;
}

// ---- window information ----

void kaPresetGlass::GetWindowInformation(yRecord& info) {
    info.Set4CCCC('winC', kWindowClass);
    LockRead();
    const yString name = popup_command();
    UnlockRead();
    info.SetCString("last_used_preset", name.CString());
}

void kaPresetGlass::SetWindowInformation(const yRecord& info) {
    // A preset named by the opener wins over the one remembered from the last window.
    if (!initial_preset_.IsEmpty() || !info.ExistsName("last_used_preset")) return;
    const yString last(info.AsCString("last_used_preset", ""));
    if (last.IsEmpty() || last == current_preset_) return;
    LockWrite();
    if (SelectPopupItemByName(*this, preset_view_, last.CString(), nullptr) == 0) {
        // show_panel loads a matching kept_ entry after it has put up a panel, so entries left
        // here would lay old edits over the newly chosen preset.
        kept_.clear();
        settings_.MakeEmpty();
        PanelUpdate();
    }
    UnlockWrite();
}

// ---- opening and closing ----

void kaPresetGlass::Setup() {
    if (preset_table().Observe(SashObserverID(), yTable::kAny, yTable::kAny) == 0) observing_ = true;
    LockWrite();
    preset_view_ = ViewIDByName("encoder_preset");
    format_view_ = ViewIDByName("output_format");
    AddViewHandler(new kaViewMemberRouter(this, &kaPresetGlass::FormatChosen), "output_format", 'cmd.');
    AddViewHandler(new kaViewMemberRouter(this, &kaPresetGlass::PresetChosen), "encoder_preset", 'cmd.');
    // The formats come first: choose_preset, reached through PanelUpdate, needs default_format_
    // and format_menu_ to pick a panel. The preset popup must be filled before PanelUpdate too,
    // because that reads the popup's selection.
    fill_format_popup();
    build_preset_popup(initial_preset_.CString());
    PanelUpdate();
    UnlockWrite();
}

void kaPresetGlass::RemoveHandlers() {
    LockWrite();
    // The shown panel's view goes with the window; its glass (which may hold the view's widgets)
    // goes now, while the views still stand.
    if (glass_) {
        RemoveGlass(glass_);
        for (auto it = panels_.begin(); it != panels_.end(); ++it)
            if (it->glass == glass_) {
                // Without this the destructor would delete the same glass a second time.
                panels_.erase(it);
                break;
            }
        delete glass_;
        glass_ = nullptr;
    }
    UnlockWrite();
}

// ---- popups ----

void kaPresetGlass::fill_format_popup() {
    format_menu_.MakeEmpty();
    default_format_ = "";
    if (foFormatsIterator* it = foFiles::CreateFormatIterator()) {
        for (it->Init(); !it->Done(); it->Next()) {
            foFormatsIterator::fo_format f;
            it->Current(f);
            if (!f.name || !*f.name) continue;
            // The first format with a name becomes the fallback for settings that name no format.
            if (default_format_.IsEmpty()) default_format_ = f.name;
            auto* item = new yRecord();
            item->SetCString('titl', f.name);
            item->SetCString('cmd.', f.name);
            // The menu owns the item once it is added; after a failed add it is still ours to
            // delete.
            if (format_menu_.AddChild(item) < 0) delete item;
        }
        it->Delete();
    }
    // With fewer than two formats there is nothing to choose, so the group is hidden and the popup
    // gets no menu. default_format_ stays set and is still used to show the panel.
    if (format_menu_.ChildCount() < 2) {
        if (uView* group = ViewByID(ViewIDByName("output_fmt_group"))) group->SetVisibility(false);
        return;
    }
    kaInterfaceRef<uwPopup_XI> popup;
    if (uView* v = ViewByID(format_view_); v && popup.Query(v) == 0) popup->SetMenu(format_menu_);
}

// Rebuilds the menu from the table and selects the item whose 'cmd.' equals select. A null, empty
// or unknown name leaves the first item selected. It moves the popup alone; loading the settings
// is up to a PanelUpdate by the caller.
void kaPresetGlass::build_preset_popup(const char* select) {
    // The two action items are the description's fixed tail of the popup.
    preset_menu_.MakeEmpty();
    preset_table().BuildPresetMenu(preset_menu_, false);
    kaInterfaceRef<uwPopup_XI> popup;
    if (uView* v = ViewByID(preset_view_); v && popup.Query(v) == 0) popup->SetMenu(preset_menu_);
    SetPopupSelection(*this, preset_view_, 0);
    if (!select || !*select) return;
    for (unsigned long i = 0; i < preset_menu_.ChildCount(); ++i)
        if (same_text(preset_menu_.Child(i)->AsCString('cmd.', ""), select)) {
            SetPopupSelection(*this, preset_view_, long(i));
            return;
        }
}

// Reads the popup rather than the member, and falls back to current_preset_ when no item can be
// copied or the item has no command.
yString kaPresetGlass::popup_command() {
    yRecord item;
    if (CopySelectedPopupItem(*this, preset_view_, item) != 0) return current_preset_;
    return yString(item.AsCString('cmd.', current_preset_.CString()));
}

// Gives the position in format_menu_, which is also the popup's index, or -1 for a null or unknown
// name.
long kaPresetGlass::format_index(const char* format) const {
    for (unsigned long i = 0; format && i < format_menu_.ChildCount(); ++i)
        if (same_text(format_menu_.Child(i)->AsCString('cmd.', ""), format)) return long(i);
    return -1;
}

// ---- choosing a preset ----

void kaPresetGlass::PanelUpdate() {
    LockWrite();
    yRecord item;
    if (CopySelectedPopupItem(*this, preset_view_, item) == 0) current_preset_ = item.AsCString('cmd.', "");
    choose_preset(current_preset_.CString());
    UnlockWrite();
}

// Looks the name up in a menu built fresh from the table, not in preset_menu_, so a change the
// popup does not show yet is already seen. When the name is not found, settings_ and
// current_preset_ stay as they were and the format is taken from what settings_ holds.
void kaPresetGlass::choose_preset(const char* name) {
    yRecord menu;
    preset_table().BuildPresetMenu(menu, false);
    long found = -1;
    // A null or empty name matches at once, so it picks the first preset in the table's menu.
    for (unsigned long i = 0; i < menu.ChildCount() && found < 0; ++i)
        if (!name || !*name || same_text(menu.Child(i)->AsCString('cmd.', ""), name)) found = long(i);
    if (found >= 0) {
        const yString command(menu.Child(static_cast<unsigned long>(found))->AsCString('cmd.', ""));
        settings_.MakeEmpty();
        preset_table().GetPresetSettings(command.CString(), settings_);
        // name may point into current_preset_, as it does when PanelUpdate calls, so it must not
        // be read after this assignment.
        current_preset_ = command;
    }
    yString format(settings_.AsCString("format", ""));
    if (format.IsEmpty()) format = default_format_;
    if (const long index = format_index(format.CString()); index >= 0 && format_menu_.ChildCount() >= 2)
        SetPopupSelection(*this, format_view_, index);
    LockWrite();
    if (found >= 0) SetPopupSelection(*this, preset_view_, found);
    show_panel(format.CString(), false);
    UnlockWrite();
}

// A name that is not in the popup changes nothing, and the operator's edits survive.
void kaPresetGlass::ChoosePreset(const char* name) {
    LockWrite();
    if (SelectPopupItemByName(*this, preset_view_, name, nullptr) == 0) {
        kept_.clear();
        settings_.MakeEmpty();
        PanelUpdate();
    }
    UnlockWrite();
}

// The command is used here just to tell the action items apart. Which preset to load is read from
// the popup by PanelUpdate, so the popup's selection must already be the new one when this runs.
bool kaPresetGlass::PresetChosen(uint32_t, yRecord* message, yRecord* new_values, yRecord*) {
    const yRecord* values = new_values ? new_values : message;
    const char* command = values ? values->AsCString('cmd.', "") : "";
    // The action items send only their command: the command handling takes them.
    if (same_text(command, "cmd_save_preset") || same_text(command, "cmd_delete_preset")) return false;
    LockWrite();
    kept_.clear();
    settings_.MakeEmpty();
    PanelUpdate();
    UnlockWrite();
    return true;
}

// ---- the settings panel ----

bool kaPresetGlass::FormatChosen(uint32_t, yRecord* message, yRecord* new_values, yRecord*) {
    const yRecord* values = new_values ? new_values : message;
    const yString format(values ? values->AsCString('cmd.', "") : "");
    if (format.IsEmpty()) return false;
    SwitchFormat(format.CString());
    return true;
}

// Formats are compared by id, not by name. Choosing the one already shown returns 0 without
// touching the panel, while any other choice stores the old panel's settings in kept_ on the way.
long kaPresetGlass::SwitchFormat(const char* format) {
    LockWrite();
    uint32_t id = 0;
    long err = 0;
    // The format already shown keeps the operator's edits.
    if (!(format && foFiles::GetFormatID(format, &id) == 0 && id == format_id_ && gui_)) {
        // The old format's settings must not be handed to the new format's panel as its starting
        // values.
        settings_.MakeEmpty();
        err = show_panel(format, true);
    }
    if (const long index = format_index(format); index >= 0 && format_menu_.ChildCount() >= 2)
        SetPopupSelection(*this, format_view_, index);
    UnlockWrite();
    return err;
}

// Clears each pointer after its release, so clear_panel and the destructor can both call it
// without releasing twice.
void kaPresetGlass::release_interface() {
    if (gui_) gui_->Release();
    gui_ = nullptr;
    if (movie_) movie_->Release();
    movie_ = nullptr;
}

// Takes the shown panel out without deleting it: glass and view stay in panels_ for the next time
// the format is shown. The container must not be null.
void kaPresetGlass::clear_panel(uView* container) {
    if (glass_) RemoveGlass(glass_);
    glass_ = nullptr;
    release_interface();
    if (container->ChildCount() > 0) {
        if (uView* child = container->Child(0)) {
            child->DetachFromWindow();
            container->RemoveChildPtr(child);
        }
    }
}

// Returns -1 when the container, the format or its movie is missing, and the old panel then stays
// in place. A result of 0 does not promise a panel: a movie without the export interface leaves
// gui_ and glass_ null. With keep set, the old panel's settings go into kept_, one entry per
// format.
long kaPresetGlass::show_panel(const char* format, bool keep) {
    uView* container = ViewByID(ViewIDByName("for_export"));
    if (!container || !format || !*format) return -1;
    uint32_t id = 0;
    if (foFiles::GetFormatID(format, &id) != 0 || id == 0) return -1;
    uView* parent = container->Parent();
    if (keep && gui_ && format_id_ != 0) {
        yRecord left;
        if (gui_->StoreSettings(left) == 0) {
            bool stored = false;
            for (KeptSettings& k : kept_)
                if (k.format == format_id_) {
                    k.settings.MakeEmpty();
                    k.settings.Copy(left, true, false);
                    stored = true;
                }
            if (!stored) kept_.push_back(KeptSettings{format_id_, left});
        }
    }
    // The same format needs no new panel; the settings are loaded into the one that stands.
    if (id == format_id_ && gui_) return gui_->LoadSettings(settings_);
    foMovie* movie = nullptr;
    // The new movie is made before the old panel is cleared, so a failure here costs the operator
    // nothing.
    if (foFiles::CreateMovie(&movie, id) != 0 || !movie) return -1;
    // Hidden while the views are swapped. There must be no return between here and the line that
    // shows it again, or the group would stay hidden.
    if (parent) parent->SetVisibility(false);
    clear_panel(container);
    movie_ = movie;
    void* answer = nullptr;
    if (movie_->QueryInterface(foXIExportGUI::XID(), &answer) == 0 && answer) {
        gui_ = static_cast<foXIExportGUI*>(answer);
        uView* view = nullptr;
        uGlass* glass = nullptr;
        for (const CachedPanel& p : panels_)
            if (p.format == id) {
                view = p.view;
                glass = p.glass;
                gui_->SetSettingsPanel(view, glass);
            }
        if (!glass) {
            uPhoenix* store = app_ ? &app_->Phoenix() : nullptr;
            uPurse* purse = app_ ? &app_->Purse() : &Purse();
            // On success panels_ owns the pair and keeps it until the window goes. Anything less
            // than both is deleted, because a half panel could neither be embedded nor reused.
            if (gui_->CreateSettingsPanel(settings_, store, purse, &view, &glass) == 0 && view && glass) {
                panels_.push_back(CachedPanel{id, view, glass});
            } else {
                // A panel without its view (or a view without its glass) is not shown.
                delete glass;
                delete view;
                view = nullptr;
                glass = nullptr;
            }
        }
        // glass_ is set once the view is really in the container, and Refresh and the naming of a
        // new preset both refuse to store without it.
        if (view && glass && container->AddChildView(view) == 0) {
            EmbedGlass(glass);
            glass_ = glass;
        }
    }
    if (gui_ && glass_)
        for (const KeptSettings& k : kept_)
            if (k.format == id) gui_->LoadSettings(k.settings);
    // Set even when no panel came up, which is why the tests for the format already shown look at
    // gui_ as well.
    format_id_ = id;
    if (parent) parent->SetVisibility(true);
    // The panel's glass may show and hide its groups in Setup: sizes again from inside the panel.
    uView* inner = container;
    while (inner->ChildCount() > 0 && inner->Child(0)) inner = inner->Child(0);
    inner->RecomputeMinMax();
    container->ForceReLayout(0, 0);
    return 0;
}

// ---- storing ----

void kaPresetGlass::Refresh() {
    LockWrite();
    current_preset_ = popup_command();
    settings_.MakeEmpty();
    if (gui_ && glass_ && !current_preset_.IsEmpty() && gui_->StoreSettings(settings_) == 0)
        preset_table().SetPresetSettings(current_preset_.CString(), settings_);
    UnlockWrite();
}

// The answer arrives later in WindowModalRequest_Response. message2 is null on the first try and
// the reason for the refusal on the next ones.
void kaPresetGlass::ask_preset_name(const char* message2) {
    uDialogOptions o(kNameRequest, "enter_preset_name", message2);
    o.request_text = preset_localized("unnamed_preset");
    o.ok_title = "dialog_ok";
    o.cancel_title = "dialog_cancel";
    WindowModalRequest(o);
}

// Button 1 accepts; any other button, an empty text or a missing panel ends it without a word. A
// refused name opens the dialog again, so cmd_mine leads to preset_name_not_allowed and a new try.
void kaPresetGlass::WindowModalRequest_Response(long dialog_what, long button, const char* text) {
    if (dialog_what != long(kNameRequest) || button != 1 || !text || !*text || !gui_ || !glass_) return;
    switch (CheckNewPresetName(preset_table(), text)) {
        case kNameFit:
            break;
        case kNameEmpty:
            return;
        case kNameInUse:
            ask_preset_name("preset_name_in_use");
            return;
        case kNameReserved:
        case kNameTooLong:
            ask_preset_name("preset_name_not_allowed");
            return;
    }
    LockWrite();
    yRecord settings;
    if (gui_->StoreSettings(settings) == 0) {
        // Set before the preset is added, because the table's notification rebuilds the popup with
        // current_preset_ as the name to select.
        current_preset_ = text;
        preset_table().AddPreset(text, &settings, nullptr);
    }
    UnlockWrite();
}

void kaPresetGlass::WindowModalAlert_Response(long dialog_what, long button, bool) {
    if (dialog_what != long(kDeleteAlert)) return;
    const yString name = pending_delete_;
    // Cleared whatever the answer, so a cancelled question leaves no name behind for a later one.
    pending_delete_ = "";
    if (button != 1 || name.IsEmpty()) return;
    LockWrite();
    preset_table().RemovePreset(name.CString());
    UnlockWrite();
}

// ---- commands ----

bool kaPresetGlass::HandleCommand(const char* command) {
    return Commands().Handle(*this, command);
}

const kaCommandTable<kaPresetGlass>& kaPresetGlass::Commands() {
    using G = kaPresetGlass;
    constexpr auto kFiles = kaCommandFrom::kDescription, kProgram = kaCommandFrom::kProgram;
    static const kaCommandRow<G> rows[] = {
        {"cmd_okay",
         [](G& g, const char*) {
             // The store has to come before the close, since it reads the panel.
             g.Refresh();
             g.TriggerCloseWindow();
             return true;
         },
         nullptr, kFiles},
        {"cmd_cancel", [](G& g, const char*) { g.TriggerCloseWindow(); return true; }, nullptr, kFiles},
        {"cmd_save_preset", [](G& g, const char*) { g.ask_preset_name(nullptr); return true; }, nullptr, kFiles},
        {"cmd_delete_preset",
         [](G& g, const char*) {
             // The name is fixed when the question is asked, so a preset chosen in the meantime is
             // not the one deleted.
             g.pending_delete_ = g.current_preset_;
             if (g.pending_delete_.IsEmpty()) return true;
             uDialogOptions o(kDeleteAlert);
             o.message = kaFormatLocalized(preset_localized, "remove_preset_warning_S",
                                           {kaFormatArg::Text(preset_localized(g.pending_delete_.CString()))});
             o.ok_title = "dialog_ok";
             o.cancel_title = "dialog_cancel";
             g.WindowModalAlert(o);
             return true;
         },
         nullptr, kFiles},
        {"cmd_page_help",
         [](G& g, const char*) {
             g.LockRead();
             const uView* tabs = g.ViewByID(g.ViewIDByName("quicktime_details"));
             const int32_t tab = tabs ? tabs->AsInt32('cTab', 0) : 0;
             g.UnlockRead();
             if (g.app_) g.app_->OpenHelpPage("encoder_preset", tab == 1 ? "audio" : "overview");
             return true;
         },
         nullptr, kFiles},
        {"cmd_documentation_toggle_encoding_format",
         [](G& g, const char*) {
             g.LockWrite();
             uView* v = g.ViewByID(g.format_view_);
             if (v && v->IsVisible(true) && g.format_menu_.ChildCount() >= 2) {
                 // Index 0 goes to 1 and any other goes to 0, so from the third of three formats
                 // it moves to the first and then alternates between the first two.
                 const long index = v->AsInt32('sele', 0) == 0 ? 1 : 0;
                 SetPopupSelection(g, g.format_view_, index);
                 g.settings_.MakeEmpty();
                 g.show_panel(g.format_menu_.Child(static_cast<unsigned long>(index))->AsCString('cmd.', ""), false);
             }
             g.UnlockWrite();
             return true;
         },
         nullptr, kProgram},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}

// Messages from other tables go to kaGlass. Those from the preset table are all answered true
// here, but just an added or deleted preset rebuilds the popup.
bool kaPresetGlass::handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    const long table = message ? message->AsInt32(kMsgTableID, 0) : 0;
    if (table == 0 || table != preset_table().TableID()) return kaGlass::handle_Default(what, message, new_values, old_values);
    if (what == kMsgRecordChanged && new_values &&
        (new_values->ExistsName("new_preset") || new_values->ExistsName("delete_preset"))) {
        LockWrite();
        build_preset_popup(current_preset_.CString());
        // The current preset deleted: the popup's preset is loaded, so OK stores into the preset shown.
        yRecord probe;
        // The probe only tests whether the preset still exists. When it does, the panel is left
        // alone and unsaved edits survive presets being added or removed.
        if (current_preset_.IsEmpty() || preset_table().GetPresetSettings(current_preset_.CString(), probe) != 0) {
            kept_.clear();
            settings_.MakeEmpty();
            PanelUpdate();
        }
        UnlockWrite();
    }
    return true;
}

// False means no tooltip: for any view but the preset popup, for an empty preset name and for a
// preset the table cannot describe.
bool kaPresetGlass::TooltipForView(uView& view, yString& text, yRect&, yPoint&) {
    if (!same_text(view.AsCString("name", ""), "encoder_preset")) return false;
    LockRead();
    const yString preset = popup_command();
    UnlockRead();
    return !preset.IsEmpty() && preset_table().DescribePreset(preset.CString(), text) == 0;
}

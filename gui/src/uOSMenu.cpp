/*
 * Builds native menus and a menu bar from records, and keeps titles, states and hot key texts up
 * to date without losing the native handles. The base classes walk the records and translate title
 * keys through uPatois; the _nws classes do the native calls behind the virtual steps. A menu owns
 * its submenu objects, and the bar owns its menus. The bar must be filled by FromRecord before
 * Hotkey_Assign can mark items, and it keeps a copy of the key map so that the keys can be
 * assigned again after a language switch or a rebuild.
 */
#include "uOSMenu.h"

#include "uCmd16ID.h"
#include "uKeyBoard.h"
#include "uMenuRecord.h"
#include "uOSData.h"
#include "uPatois.h"
#include "yTrace.h"

#include <cstring>

namespace {

const char* localised(const char* key) {
    const char* text = uPatois::Default()->Lookup(key ? key : "");
    return text ? text : "";
}

const char* title_key(const yRecord& r) { return r.AsCString(uMenuRecord::kTitle, ""); }

// Tests the untranslated key, so whether an item is a separator does not depend on the language.
bool is_separator(const yRecord& item) { return title_key(item)[0] == '-'; }

}  // namespace

// ---- uOSMenu ----

uOSMenu* uOSMenu::Factory() { return new uOSMenu_nws; }

uOSMenu::~uOSMenu() { delete_submenus(); }

void uOSMenu::delete_submenus() {
    for (uOSMenu* sub : submenus_) delete sub;
    submenus_.clear();
}

// Copies the record, then appends one native item per child, building a submenu completely before
// its parent takes it. After success submenus_ runs parallel to the record's children, with null
// for plain items; the other methods index both with the same number. With kRebuildInPlace the
// native menu itself survives, so a bar or parent that shows it needs no change. The flag is
// dropped for submenus, which are created anew, so pointers to the old submenu objects end here.
long uOSMenu::FromRecord(const yRecord& record, uCmd16ID* map, unsigned long flags, unsigned long id_base) {
    // The caller may pass this menu's own record, which must not be copied onto itself.
    if (&record != &record_ && record_.Copy(record, true, false) < 0) return -1;
    // The native items go before the submenu objects: deleting those destroys their popups, which
    // the native menu would otherwise still list.
    if (flags & kRebuildInPlace) remove_all_native();
    delete_submenus();
    if (!(flags & kRebuildInPlace) &&
        create_native(uint32_t(record_.AsInt32('mnID', 0)), localised(title_key(record_))) < 0)
        return -1;
    unsigned long count = record_.ChildCount();
    // Position ids give each level one byte and count from 1, so 255 is the last item that fits.
    if ((flags & kPositionIDs) && count > 255) {
        yTraceNote("uOSMenu::FromRecord -- %lu items on one level; at most 255\n", count);
        return -1;
    }
    submenus_.assign(count, nullptr);
    for (unsigned long i = 0; i < count; ++i) {
        const yRecord& item = *record_.Child(i);
        const char* command = item.AsCString('cmd.', "");
        // The cast to 16 bits avoids sign extension: a map id of -1 becomes 0xFFFF, not
        // 0xFFFFFFFF. accel_add narrows ids the same way.
        uint32_t id = map ? uint16_t(map->ID(command)) : 0;
        // An id from the map goes first. Otherwise the third item at the top gets 3, its submenu
        // receives the base 0x300, and the second item in there gets 0x302.
        if (!id && (flags & kPositionIDs)) id = uint32_t(id_base) | uint32_t(i + 1);
        if (is_separator(item)) id = 0;
        uOSMenu* sub = nullptr;
        if (item.HasChildren()) {
            // An id above 0xFFFFFF already uses the fourth byte, and the shift by 8 for the next
            // level would push it out of 32 bits.
            if ((flags & kPositionIDs) && id > 0xFFFFFF) {
                yTraceNote("uOSMenu::FromRecord -- a submenu below four levels; refused\n");
                return -1;
            }
            sub = Factory();
            if (sub->FromRecord(item, map, flags & ~kRebuildInPlace, (unsigned long)id << 8) < 0) {
                delete sub;
                return -1;
            }
            submenus_[i] = sub;
            id = 0;
        }
        append_item(long(i), command, id, item.RecordID(), localised(title_key(item)), item.AsBool('dim.', false),
                    item.AsBool('chk.', false), sub);
    }
    return 0;
}

// Updates titles and states when the new record has the same shape: equal count, commands,
// separators and submenu places. The first loop compares this level before the second changes it;
// a submenu makes its own comparison when its turn comes. Hot key texts stay, as the native items
// are not appended again.
long uOSMenu::Rebuild(const yRecord& record) {
    unsigned long count = record.ChildCount();
    if (count != record_.ChildCount() || submenus_.size() != count) return -1;
    for (unsigned long i = 0; i < count; ++i) {
        const yRecord& now = *record.Child(i);
        const yRecord& kept = *record_.Child(i);
        if (std::strcmp(now.AsCString('cmd.', ""), kept.AsCString('cmd.', "")) != 0) return -1;
        if (now.HasChildren() != (submenus_[i] != nullptr)) return -1;
        if (is_separator(now) != is_separator(kept)) return -1;
    }
    for (unsigned long i = 0; i < count; ++i) {
        const yRecord& now = *record.Child(i);
        if (submenus_[i] && submenus_[i]->Rebuild(now) < 0) return -1;
        if (is_separator(now)) continue;
        set_item_title_keep_key(long(i), localised(title_key(now)));
        set_item_state(long(i), now.AsBool('dim.', false), now.AsBool('chk.', false));
    }
    // The copy comes last because the comparison above needs the old record. Later calls to
    // SwitchLanguage take their title keys from it.
    record_.Copy(record, true, false);
    return 0;
}

// The record holds title keys rather than texts, so each title can be looked up again. The new
// language must already be loaded in uPatois; the argument itself is just handed down.
long uOSMenu::SwitchLanguage(const char* language) {
    set_menu_title(localised(title_key(record_)));
    yRecordIterator it(record_);
    unsigned long i = 0;
    for (it.Init(); it(); it.Next(), ++i) {
        if (submenus_[i]) submenus_[i]->SwitchLanguage(language);
        if (!is_separator(*it())) set_item_title_keep_key(long(i), localised(title_key(*it())));
    }
    return 0;
}

// Marks the first item with this command, searching the whole level before going into submenus,
// and returns 0 when one was found. Items that open a submenu are passed over even if they carry a
// command. The id, key and modifiers are passed along but do not affect the search.
long uOSMenu::Hotkey_Add(const char* command, short id, long key, long modifiers, const char* key_text) {
    if (!command || !*command) return -1;
    yRecordIterator it(record_);
    unsigned long i = 0;
    for (it.Init(); it(); it.Next(), ++i) {
        const yRecord& item = *it();
        if (submenus_[i] || is_separator(item)) continue;
        if (std::strcmp(item.AsCString('cmd.', ""), command) == 0) {
            set_item_title_and_key(long(i), localised(title_key(item)), key_text);
            return 0;
        }
    }
    for (uOSMenu* sub : submenus_)
        if (sub && sub->Hotkey_Add(command, id, key, modifiers, key_text) == 0) return 0;
    return -1;
}

// Looks depth first, starting with this menu. A record without 'mnID' counts as 0, so asking for 0
// yields the first menu that has no id.
uOSMenu* uOSMenu::FindByMenuID(long menu_id) {
    if (record_.AsInt32('mnID', 0) == int32_t(menu_id)) return this;
    for (uOSMenu* sub : submenus_)
        if (sub)
            if (uOSMenu* found = sub->FindByMenuID(menu_id)) return found;
    return nullptr;
}

const char* uOSMenu::GetItemCommand(long index) const {
    if (index < 0 || (unsigned long)index >= record_.ChildCount()) return nullptr;
    return record_.Child((unsigned long)index)->AsCString('cmd.', nullptr);
}

uOSMenu* uOSMenu::SubMenu(long index) const {
    if (index < 0 || (unsigned long)index >= submenus_.size()) return nullptr;
    return submenus_[size_t(index)];
}

const char* uOSMenu::CurrentTitle() const { return localised(title_key(record_)); }

void uOSMenu::DEBUG_Print() const {
    yTraceNote("menu \"%s\" (%d), %lu items\n", CurrentTitle(), int(record_.AsInt32('mnID', 0)), record_.ChildCount());
    yRecordIterator it(record_);
    unsigned long i = 0;
    for (it.Init(); it(); it.Next(), ++i) {
        const yRecord& item = *it();
        yTraceNote("  %lu \"%s\" cmd \"%s\"%s\n", i, title_key(item), item.AsCString('cmd.', ""),
                   submenus_[i] ? " (submenu)" : "");
    }
}

// ---- uOSMenu_nws ----

uOSMenu_nws::~uOSMenu_nws() {
    // Destroys the native submenus with it; their objects find theirs gone.
    if (menu_) nws::DestroyMenu(menu_);
}

// A repeated call replaces the native menu, so a handle taken from NativeMenu earlier is no longer
// valid.
long uOSMenu_nws::create_native(uint32_t menu_id, const char* title) {
    if (menu_) nws::DestroyMenu(menu_);
    items_.clear();
    menu_ = nws::CreatePopupMenu();
    if (!menu_) return -1;
    nws::SetMenuData(menu_, menu_id);
    nws::SetMenuNotifyByPos(menu_, true);
    (void)title;   // a popup has no title of its own here
    return 0;
}

void uOSMenu_nws::remove_all_native() {
    // Counts down from the last item, since removing one from the front would shift the positions
    // still to come.
    if (menu_)
        for (int n = nws::GetMenuItemCount(menu_); n > 0; --n) nws::RemoveMenuItem(menu_, n - 1);
    items_.clear();
}

long uOSMenu_nws::append_item(long index, const char*, uint32_t id, int32_t, const char* title, bool dimmed,
                              bool checked, uOSMenu* submenu) {
    // items_ must match the native positions one to one, so an item is accepted just at the end:
    // with two items present, the index must be 2.
    if (!menu_ || index != long(items_.size())) return -1;
    Item item;
    item.title = title ? title : "";
    long r;
    if (submenu) {
        r = nws::AppendMenu(menu_, nws::kMfPopup, static_cast<uOSMenu_nws*>(submenu)->NativeMenu(), item.title.c_str());
    } else if (item.title[0] == '-') {
        item.separator = true;
        r = nws::AppendMenu(menu_, nws::kMfSeparator, 0, "");
    } else {
        item.id = id;
        r = nws::AppendMenu(menu_, nws::kMfString, id, item.title.c_str());
    }
    items_.push_back(std::move(item));
    set_item_state(index, dimmed, checked);
    return r;
}

void uOSMenu_nws::put(long index) {
    Item& item = items_[size_t(index)];
    if (item.separator) return;
    std::string text = item.title;
    // The tab separates title and key text within the native item: "Save" with "Ctrl+S" is sent as
    // "Save\tCtrl+S". Both parts are stored apart so that either can change alone.
    if (!item.key_text.empty()) text += "\t" + item.key_text;
    nws::SetMenuItem(menu_, int(index), text.c_str(), item.state);
}

void uOSMenu_nws::set_item_state(long index, bool dimmed, bool checked) {
    if (index < 0 || index >= long(items_.size())) return;
    uint32_t state = (dimmed ? uint32_t(nws::kMfGrayed) : 0u) | (checked ? uint32_t(nws::kMfChecked) : 0u);
    if (state == items_[size_t(index)].state) return;
    items_[size_t(index)].state = state;
    put(index);
}

// Used for language switches and rebuilds; the stored key text is written out again by put. An
// unchanged title costs no native call.
void uOSMenu_nws::set_item_title_keep_key(long index, const char* title) {
    if (index < 0 || index >= long(items_.size())) return;
    std::string t = title ? title : "";
    if (t == items_[size_t(index)].title) return;
    items_[size_t(index)].title = t;
    put(index);
}

void uOSMenu_nws::set_item_title_and_key(long index, const char* title, const char* key_text) {
    if (index < 0 || index >= long(items_.size())) return;
    items_[size_t(index)].title = title ? title : "";
    items_[size_t(index)].key_text = key_text ? key_text : "";
    put(index);
}

void uOSMenu_nws::set_item_title(long index, const char* title) {
    if (index < 0 || index >= long(items_.size())) return;
    items_[size_t(index)].title = title ? title : "";
    items_[size_t(index)].key_text.clear();
    put(index);
}

uint32_t uOSMenu_nws::ItemID(long index) const {
    if (index < 0 || index >= long(items_.size())) return 0;
    return items_[size_t(index)].id;
}

// ---- uOSMenuBar ----

uOSMenuBar* uOSMenuBar::Factory(uOSData* data) {
    if (!data || !data->window) return nullptr;
    return new uOSMenuBar_nws(data->window);
}

uOSMenuBar::~uOSMenuBar() { delete_menus(); }

void uOSMenuBar::delete_menus() {
    for (uOSMenu* m : menus_) delete m;
    menus_.clear();
}

// Replaces the whole bar. Each menu is complete before AddMenu hands it to menus_; until then this
// method owns it and deletes it on failure. The bar reaches the window just when all menus were
// built.
long uOSMenuBar::FromRecord(const yRecord& menu_bar, uCmd16ID& map) {
    if (CreateMenuBar() < 0) return -1;
    yRecordIterator it(menu_bar);
    unsigned long i = 0;
    for (it.Init(); it(); it.Next(), ++i) {
        const yRecord& rec = *it();
        uOSMenu* menu = uOSMenu::Factory();
        if (menu->FromRecord(rec, &map, 0, 0) < 0) {
            delete menu;
            return -1;
        }
        AddMenu(menu, long(i), localised(title_key(rec)));
    }
    return install();
}

long uOSMenuBar::Hotkey_Assign(const yRecord& keymap, uCmd16ID& map, yRecord* leftovers) {
    if (keymap_.Copy(keymap, true, false) < 0) return -1;
    has_keymap_ = true;
    return hotkey_assign(map, leftovers);
}

// Runs over the stored key map and rebuilds three things together: the table of texts by command,
// the texts shown in the menus and the accelerator table. Bindings without a text, with an
// unreadable key or with a command the map does not know are skipped. If a command is bound twice,
// the later binding's text replaces the earlier one, though both go to accel_add.
long uOSMenuBar::hotkey_assign(uCmd16ID& map, yRecord* leftovers) {
    if (!has_keymap_) return -1;
    accel_begin(long(keymap_.ChildCount()));
    hotkey_texts_.clear();
    yRecordIterator it(keymap_);
    for (it.Init(); it(); it.Next()) {
        const yRecord& binding = *it();
        const char* text = binding.AsCString(PlatformName(), nullptr);
        if (!text) text = binding.AsCString(kFallbackPlatform, nullptr);
        if (!text) continue;
        long key = 0, mods = 0;
        if (uKeyBoard::ParseHotkeyString(localised(text), &key, &mods) < 0) continue;
        const char* command = binding.AsCString('cmd.', "");
        short id = map.ID(command);
        if (!id) continue;
        std::string key_text;
        static const struct { long bit; const char* word; } kWords[] = {
            {uKeyBoard::kControl, "menu_key_control"}, {uKeyBoard::kShift, "menu_key_shift"},
            {uKeyBoard::kAlt, "menu_key_alt"}, {uKeyBoard::kOption, "menu_key_opt"}};
        // The words come out in table order, not in the order the key map wrote them. They come
        // from uPatois, which is why a language switch assigns the keys again.
        for (auto& w : kWords)
            if (mods & w.bit) key_text += localised(w.word);
        char name[64];
        uKeyBoard::KeyToMenuItemStr64(name, key);
        key_text += name;
        hotkey_texts_[command] = key_text;
        for (uOSMenu* m : menus_) m->Hotkey_Add(command, id, key, mods, key_text.c_str());
        if (accel_add(command, id, key, mods, key_text.c_str()) != 0 && leftovers) {
            // The leftovers receive a copy of their own, because the binding belongs to keymap_.
            // AddChild takes over the copy on success; on failure it is deleted here.
            if (yRecord* copy = yRecord::CopySubtree(binding, false))
                if (leftovers->AddChild(copy) < 0) delete copy;
        }
    }
    accel_finish();
    return 0;
}

long uOSMenuBar::SwitchLanguage(const char* language, uCmd16ID& map) {
    for (size_t i = 0; i < menus_.size(); ++i) {
        menus_[i]->SwitchLanguage(language);
        // CurrentTitle looks the text up anew, so the bar shows the new language.
        set_bar_title(long(i), menus_[i]->CurrentTitle());
    }
    if (has_keymap_) hotkey_assign(map, nullptr);
    return install();
}

long uOSMenuBar::RebuildMenu(long menu_id, const yRecord& record, uCmd16ID& map) {
    uOSMenu* menu = FindByMenuID(menu_id);
    if (!menu) return -1;
    long r = menu->FromRecord(record, &map, uOSMenu::kRebuildInPlace, 0);
    // The rebuild in place empties items_ and with it the key texts, so they have to be written
    // again.
    if (has_keymap_) hotkey_assign(map, nullptr);
    return r;
}

uOSMenu* uOSMenuBar::Menu(long index) const {
    if (index < 0 || index >= long(menus_.size())) return nullptr;
    return menus_[size_t(index)];
}

uOSMenu* uOSMenuBar::FindByMenuID(long menu_id) {
    for (uOSMenu* m : menus_)
        if (uOSMenu* found = m->FindByMenuID(menu_id)) return found;
    return nullptr;
}

// The pointer leads into hotkey_texts_, which the next key assignment clears.
const char* uOSMenuBar::HotkeyText(const char* command) const {
    auto it = hotkey_texts_.find(command ? command : "");
    return it == hotkey_texts_.end() ? "" : it->second.c_str();
}

// ---- uOSMenuBar_nws ----

uOSMenuBar_nws::~uOSMenuBar_nws() {
    if (accel_) nws::DestroyAcceleratorTable(accel_);
    if (bar_) {
        // The window may show another bar by now, or be gone; just our own bar is taken off it.
        if (nws::IsWindow(window_) && nws::GetMenu(window_) == bar_) nws::SetMenu(window_, 0);
        nws::DestroyMenu(bar_);   // the menus' own popups go with it
    }
}

long uOSMenuBar_nws::CreateMenuBar() {
    if (bar_) {
        // The popups are taken off the bar first, because destroying the bar would destroy them as
        // well. delete_menus then ends each one through its own object.
        for (int n = nws::GetMenuItemCount(bar_); n > 0; --n) nws::RemoveMenuItem(bar_, n - 1);
        nws::DestroyMenu(bar_);
        bar_ = 0;
    }
    delete_menus();
    bar_ = nws::CreateMenu();
    if (!bar_) return -1;
    nws::SetMenuNotifyByPos(bar_, true);
    return 0;
}

long uOSMenuBar_nws::AddMenu(uOSMenu* menu, long, const char* title) {
    if (!bar_ || !menu) return -1;
    menus_.push_back(menu);
    return nws::AppendMenu(bar_, nws::kMfPopup, static_cast<uOSMenu_nws*>(menu)->NativeMenu(), title ? title : "");
}

long uOSMenuBar_nws::install() {
    if (!bar_) return 0;   // a bar of hot keys only: nothing to show
    if (nws::SetMenu(window_, bar_) < 0) return -1;
    return nws::DrawMenuBar(window_);
}

void uOSMenuBar_nws::accel_begin(long count) {
    collecting_.clear();
    if (count > 0) collecting_.reserve(size_t(count));
}

long uOSMenuBar_nws::accel_add(const char*, short id, long key, long modifiers, const char*) {
    nws::Accel a;
    a.key = uint16_t(uKeyBoard::CodeForAscii(key));
    a.control = modifiers & uKeyBoard::kControl;
    a.shift = modifiers & uKeyBoard::kShift;
    a.alt = modifiers & uKeyBoard::kAlt;
    a.command_id = uint16_t(id);
    collecting_.push_back(a);
    return 0;
}

// Swaps in the new table before the old one is forgotten; the handle in accel_ changes with each
// assignment, so it must not be kept elsewhere.
void uOSMenuBar_nws::accel_finish() {
    nws::AccelTable table = nws::CreateAcceleratorTable(collecting_);
    if (accel_) nws::DestroyAcceleratorTable(accel_);
    accel_ = table;
    collecting_.clear();
}

void uOSMenuBar_nws::set_bar_title(long index, const char* title) {
    if (bar_) nws::SetMenuItem(bar_, int(index), title ? title : "", 0);
}

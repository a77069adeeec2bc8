// uOSMenu, uOSMenuBar: a window's menus built from menu records, with hot-key texts and an
// accelerator table from the key map; the _nws forms hold the window system's menus.
//
// Records: a menu bar's children are menus ("title", 'mnID'); a menu's children are items ("title",
// 'cmd.', 'chk.', 'dim.', 'name'); an item with children is a submenu; a title beginning with "-"
// is a separator (no id). Key maps: each binding holds its hot-key text in the "linux" attribute,
// else "win", and 'cmd.'. Titles and hot-key texts are localisation keys (uPatois::Default()).
//
// Threads: main thread only (native menus are).
#pragma once
#include "nws.h"
#include "yRecord.h"

#include <map>
#include <string>
#include <vector>

class uCmd16ID;
struct uOSData;

class uOSMenu {
public:
    enum : unsigned long { kRebuildInPlace = 1, kPositionIDs = 2 };

    // A uOSMenu_nws.
    static uOSMenu* Factory();

    uOSMenu() = default;
    uOSMenu(const uOSMenu&) = delete;
    uOSMenu& operator=(const uOSMenu&) = delete;
    virtual ~uOSMenu();

    // Builds the menu from record. map may be null (commands get no id). With kRebuildInPlace the
    // native menu is emptied and refilled; with kPositionIDs an item without a command id gets
    // id_base | (index + 1). 0, or -1 when the native menu cannot be made (or an id overflows).
    virtual long FromRecord(const yRecord& record, uCmd16ID* map, unsigned long flags, unsigned long id_base);
    // Takes titles and states from record: 0; -1 when the shape or a command changed (the caller
    // rebuilds then).
    virtual long Rebuild(const yRecord& record);
    // Every item (and submenu) takes its title again from the localisation table.
    virtual long SwitchLanguage(const char* language);
    virtual long create_native(uint32_t menu_id, const char* title) = 0;
    virtual void remove_all_native() = 0;
    virtual void reserved_6() {}
    virtual long append_item(long index, const char* command, uint32_t id, int32_t record_id, const char* title,
                             bool dimmed, bool checked, uOSMenu* submenu) = 0;
    // Sets the text of the first item with command (own items, then submenus): 0, or -1 when none.
    virtual long Hotkey_Add(const char* command, short id, long key, long modifiers, const char* key_text);
    virtual void set_item_state(long index, bool dimmed, bool checked) = 0;
    // Title kept with the item's hot-key text and state.
    virtual void set_item_title_keep_key(long index, const char* title) = 0;
    virtual void InstallHierarchical() {}
    virtual void set_item_title_and_key(long index, const char* title, const char* key_text) = 0;
    virtual void set_item_title(long index, const char* title) = 0;
    virtual void set_menu_title(const char*) {}

    // This menu or a submenu (depth first) whose 'mnID' is menu_id.
    uOSMenu* FindByMenuID(long menu_id);
    long ItemCount() const { return long(record_.ChildCount()); }
    // The item's command, null out of range or without one.
    const char* GetItemCommand(long index) const;
    // The localised title of the menu.
    const char* CurrentTitle() const;
    void DEBUG_Print() const;
    const yRecord& Record() const { return record_; }
    // The item's submenu (null when none or out of range).
    uOSMenu* SubMenu(long index) const;

protected:
    void delete_submenus();

    yRecord record_;
    std::vector<uOSMenu*> submenus_;   // one per item, null for plain items
};

class uOSMenu_nws : public uOSMenu {
public:
    uOSMenu_nws() = default;
    ~uOSMenu_nws() override;

    long create_native(uint32_t menu_id, const char* title) override;
    void remove_all_native() override;
    long append_item(long index, const char* command, uint32_t id, int32_t record_id, const char* title, bool dimmed,
                     bool checked, uOSMenu* submenu) override;
    void set_item_state(long index, bool dimmed, bool checked) override;
    void set_item_title_keep_key(long index, const char* title) override;
    void set_item_title_and_key(long index, const char* title, const char* key_text) override;
    void set_item_title(long index, const char* title) override;

    nws::Menu NativeMenu() const { return menu_; }
    // The id of an item (0 for separators and submenus).
    uint32_t ItemID(long index) const;

private:
    struct Item {
        uint32_t id = 0;
        std::string title, key_text;
        uint32_t state = 0;
        bool separator = false;
    };
    void put(long index);

    nws::Menu menu_ = 0;
    std::vector<Item> items_;
};

class uOSMenuBar {
public:
    // A uOSMenuBar_nws for the data's window; null without one.
    static uOSMenuBar* Factory(uOSData* data);

    uOSMenuBar() = default;
    uOSMenuBar(const uOSMenuBar&) = delete;
    uOSMenuBar& operator=(const uOSMenuBar&) = delete;
    virtual ~uOSMenuBar();

    // Builds the bar and its menus (flags 0, id base 0) and installs it. 0 or -1.
    virtual long FromRecord(const yRecord& menu_bar, uCmd16ID& map);
    // Keeps a copy of keymap and assigns its hot keys; bindings the bar cannot place are appended to
    // leftovers when given. 0, -1 without a key map.
    virtual long Hotkey_Assign(const yRecord& keymap, uCmd16ID& map, yRecord* leftovers);
    // Titles from the localisation table again, the hot keys again, the bar redrawn.
    virtual long SwitchLanguage(const char* language, uCmd16ID& map);
    // The bar's title of a menu (redrawn later).
    virtual void set_bar_title(long index, const char* title) = 0;
    virtual long install() = 0;
    virtual long CreateMenuBar() = 0;
    virtual long AddMenu(uOSMenu* menu, long index, const char* title) = 0;
    virtual void accel_begin(long count) = 0;
    // 0 when the binding was placed, -1 when not.
    virtual long accel_add(const char* command, short id, long key, long modifiers, const char* key_text) = 0;
    virtual void accel_finish() = 0;
    // The attribute of key-map bindings read first ("linux"); "win" is read when it is missing.
    virtual const char* PlatformName() const { return kPlatform; }

    static constexpr const char* kPlatform = "linux";
    static constexpr const char* kFallbackPlatform = "win";

    // Rebuilds the menu with that 'mnID' from record and assigns the hot keys again. 0, -1 when
    // no menu has that id.
    long RebuildMenu(long menu_id, const yRecord& record, uCmd16ID& map);
    long MenuCount() const { return long(menus_.size()); }
    uOSMenu* Menu(long index) const;
    uOSMenu* FindByMenuID(long menu_id);
    // The key text shown for a command ("" when none).
    const char* HotkeyText(const char* command) const;

protected:
    long hotkey_assign(uCmd16ID& map, yRecord* leftovers);
    void delete_menus();

    std::vector<uOSMenu*> menus_;
    std::map<std::string, std::string> hotkey_texts_;
    yRecord keymap_;
    bool has_keymap_ = false;
};

class uOSMenuBar_nws : public uOSMenuBar {
public:
    explicit uOSMenuBar_nws(nws::Hwnd window) : window_(window) {}
    ~uOSMenuBar_nws() override;

    long install() override;
    long CreateMenuBar() override;
    long AddMenu(uOSMenu* menu, long index, const char* title) override;
    void accel_begin(long count) override;
    long accel_add(const char* command, short id, long key, long modifiers, const char* key_text) override;
    void accel_finish() override;
    void set_bar_title(long index, const char* title) override;

    nws::Hwnd Window() const { return window_; }
    nws::Menu NativeBar() const { return bar_; }
    // The table the loop translates this window's keys with (0 when none).
    nws::AccelTable AcceleratorTable() const { return accel_; }

private:
    nws::Hwnd window_;
    nws::Menu bar_ = 0;
    nws::AccelTable accel_ = 0;
    std::vector<nws::Accel> collecting_;
};

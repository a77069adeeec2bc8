// The view attribute vocabulary: the four-character ids of view, menu, dialog and window attributes
// and the names GUI descriptions give them. The framework module registers every pair with the
// process-wide id registry at start ("resize_by" and "window_class" twice, as listed), so a
// description read after the start maps "menu_bar" to 'mnBa' and writes 'mnBa' back as "menu_bar".
// Ids used by views but not registered: 'fnID' (font id) and 'size' (widget size).
#pragma once
#include <cstdint>

// How views read an attribute, and so what automation takes for it and stores it as, whatever the
// view held before (a description may have stored "true" as text: views read it as a bool).
enum class uAttributeType : uint8_t {
    kAny,      // read by presence, or differently by kind of view: any text, stored as it reads
    kText,     // stored as text
    kBool,     // true, false, yes, no (any case), 1 or 0; stored as a bool
    kWhole,    // a 32-bit whole number
    kNumber,   // a whole number or a fraction, true or false (a check box's 'valu')
    kPoint,    // x,y
    kRect,     // left,top,right,bottom
    kFrame,    // a rectangle neither empty nor reversed (right >= left, bottom >= top)
    kInsets,   // left,top,right,bottom of at least 0, or one whole number of at least 0 (a picture's)
};

struct uVocabularyEntry {
    uint32_t id;
    const char* name;
    uAttributeType type;
};

// In registration order: 103 registrations of 101 names (the two doubled names follow themselves),
// each with the type views read it as.
inline constexpr uVocabularyEntry kUrvoVocabulary[] = {
    {'name', "name", uAttributeType::kText},
    {'fram', "frame", uAttributeType::kFrame},
    {'visi', "visible", uAttributeType::kBool},
    {'gap.', "gap", uAttributeType::kWhole},
    {'wght', "weight", uAttributeType::kWhole},
    {'bord', "border", uAttributeType::kInsets},
    {'pin.', "pin", uAttributeType::kText},
    {'minW', "min_width", uAttributeType::kWhole},
    {'minH', "min_height", uAttributeType::kWhole},
    {'maxW', "max_width", uAttributeType::kWhole},
    {'maxH', "max_height", uAttributeType::kWhole},
    {'mima', "min_max", uAttributeType::kRect},
    {'mnBa', "menu_bar", uAttributeType::kText},
    {'mnID', "menu_id", uAttributeType::kWhole},
    {'cmd.', "command", uAttributeType::kText},
    {'sbcm', "sub_command", uAttributeType::kText},
    {'cmd#', "cmd16ID", uAttributeType::kAny},
    {'chk.', "checked", uAttributeType::kBool},
    {'dim.', "dimmed", uAttributeType::kBool},
    {'clks', "clicks", uAttributeType::kWhole},
    {'valu', "value", uAttributeType::kNumber},
    {'rgrp', "radio_group", uAttributeType::kText},
    {'dir.', "direction", uAttributeType::kText},
    {'rTks', "range_ticks", uAttributeType::kWhole},
    {'rMin', "range_min", uAttributeType::kNumber},
    {'rMax', "range_max", uAttributeType::kNumber},
    {'tLim', "text_limit", uAttributeType::kWhole},
    {'numb', "numeric", uAttributeType::kBool},
    {'pass', "password", uAttributeType::kBool},
    {'wdth', "width", uAttributeType::kWhole},
    {'hght', "height", uAttributeType::kWhole},
    {'tnly', "touch_only", uAttributeType::kAny},
    {'drop', "drop", uAttributeType::kAny},
    {'sele', "selected", uAttributeType::kWhole},
    {'selN', "select_by_name", uAttributeType::kText},
    {'cont', "content", uAttributeType::kAny},
    {'opts', "options", uAttributeType::kAny},
    {'grow', "grow", uAttributeType::kText},
    {'just', "justification", uAttributeType::kText},
    {'selC', "selection_changed", uAttributeType::kWhole},
    {'wnID', "window_id", uAttributeType::kWhole},
    {'cTab', "current_tab", uAttributeType::kWhole},
    {'TMms', "time_milliseconds", uAttributeType::kWhole},
    {'clos', "closed", uAttributeType::kBool},
    {'lang', "language", uAttributeType::kText},
    {'bttn', "button", uAttributeType::kWhole},
    {'ghst', "ghosted", uAttributeType::kBool},
    {'prp%', "proportional", uAttributeType::kNumber},
    {'norm', "normal", uAttributeType::kText},
    {'over', "over", uAttributeType::kText},
    {'down', "down", uAttributeType::kText},
    {'dsbl', "disabled", uAttributeType::kText},
    {'disA', "disabled_alpha", uAttributeType::kNumber},
    {'-brd', "borderless", uAttributeType::kAny},
    {'noTb', "tab_hidden", uAttributeType::kBool},
    {'icon', "icon", uAttributeType::kText},
    {'curr', "current", uAttributeType::kText},
    {'xpnd', "expand_child", uAttributeType::kText},
    {'msel', "multiple_selection", uAttributeType::kBool},
    {'text', "text", uAttributeType::kText},
    {'scrl', "scroll", uAttributeType::kText},
    {'tggl', "toggle", uAttributeType::kBool},
    {'clok', "can_close", uAttributeType::kBool},
    {'osiz', "open_size", uAttributeType::kWhole},
    {'look', "look", uAttributeType::kText},
    {'dclk', "double_click", uAttributeType::kWhole},
    {'pclk', "part_click", uAttributeType::kAny},
    {'cntr', "center", uAttributeType::kBool},
    {'algn', "align", uAttributeType::kBool},
    {'ttip', "tip", uAttributeType::kText},
    {'focu', "focus", uAttributeType::kBool},
    {'dBtn', "default_button", uAttributeType::kBool},
    {'tgCl', "trigger_close", uAttributeType::kBool},
    {'rmOS', "remove_for_os", uAttributeType::kText},
    {'myOS', "only_for_os", uAttributeType::kText},
    {'eprf', "preference", uAttributeType::kText},
    {'trkB', "track_begin", uAttributeType::kAny},
    {'trkP', "track_point", uAttributeType::kPoint},
    {'mods', "modifiers", uAttributeType::kWhole},
    {'trkE', "track_end", uAttributeType::kAny},
    {'cclk', "context_click", uAttributeType::kWhole},
    {'tOrd', "tab_order", uAttributeType::kWhole},
    {'tGrp', "tab_group", uAttributeType::kText},
    {'uUnd', "urvo_does_undo", uAttributeType::kBool},
    {'svVa', "save_value", uAttributeType::kNumber},
    {'szby', "resize_by", uAttributeType::kRect},
    {'szby', "resize_by", uAttributeType::kRect},
    {'snap', "snapshot", uAttributeType::kRect},
    {'on..', "on", uAttributeType::kText},
    {'off.', "off", uAttributeType::kText},
    {'No+-', "no_resize", uAttributeType::kBool},
    {'rsid', "source_id", uAttributeType::kWhole},
    {'osWB', "os_window_border", uAttributeType::kAny},
    {'mcMB', "mac_menu_bar", uAttributeType::kAny},
    {'winC', "window_class", uAttributeType::kAny},
    {'winC', "window_class", uAttributeType::kAny},
    {'miCd', "menu_item_sends_only_command", uAttributeType::kBool},
    {'atBg', "alternating_row_colors", uAttributeType::kBool},
    {'dgId', "dialog_id", uAttributeType::kWhole},
    {'dgWh', "dialog_what", uAttributeType::kAny},
    {'myAp', "only_for_app", uAttributeType::kText},
    {'RwHt', "force_height_using_row_height", uAttributeType::kBool},
    {'SpBr', "splitter_sets_bar_value", uAttributeType::kBool},
};

inline constexpr long kUrvoVocabularyRegistrations = sizeof(kUrvoVocabulary) / sizeof(kUrvoVocabulary[0]);

// The type views read the vocabulary attribute id as; kAny for an id outside the vocabulary.
inline constexpr uAttributeType uVocabularyType(uint32_t id) {
    for (const uVocabularyEntry& e : kUrvoVocabulary)
        if (e.id == id) return e.type;
    return uAttributeType::kAny;
}

inline constexpr bool uIsVocabulary(uint32_t id) {
    for (const uVocabularyEntry& e : kUrvoVocabulary)
        if (e.id == id) return true;
    return false;
}

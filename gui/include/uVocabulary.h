// The view attribute vocabulary: the four-character ids of view, menu, dialog and window attributes
// and the names GUI descriptions give them. The framework module registers every pair with the
// process-wide id registry at start ("resize_by" and "window_class" twice, as listed), so a
// description read after the start maps "menu_bar" to 'mnBa' and writes 'mnBa' back as "menu_bar".
// Ids used by views but not registered: 'fnID' (font id) and 'size' (widget size).
#pragma once
#include <cstdint>

struct uVocabularyEntry {
    uint32_t id;
    const char* name;
};

// In registration order: 103 registrations of 101 names (the two doubled names follow themselves).
inline constexpr uVocabularyEntry kUrvoVocabulary[] = {
    {'name', "name"}, {'fram', "frame"}, {'visi', "visible"}, {'gap.', "gap"}, {'wght', "weight"},
    {'bord', "border"}, {'pin.', "pin"}, {'minW', "min_width"}, {'minH', "min_height"},
    {'maxW', "max_width"}, {'maxH', "max_height"}, {'mima', "min_max"}, {'mnBa', "menu_bar"},
    {'mnID', "menu_id"}, {'cmd.', "command"}, {'sbcm', "sub_command"}, {'cmd#', "cmd16ID"},
    {'chk.', "checked"}, {'dim.', "dimmed"}, {'clks', "clicks"}, {'valu', "value"},
    {'rgrp', "radio_group"}, {'dir.', "direction"}, {'rTks', "range_ticks"}, {'rMin', "range_min"},
    {'rMax', "range_max"}, {'tLim', "text_limit"}, {'numb', "numeric"}, {'pass', "password"},
    {'wdth', "width"}, {'hght', "height"}, {'tnly', "touch_only"}, {'drop', "drop"},
    {'sele', "selected"}, {'selN', "select_by_name"}, {'cont', "content"}, {'opts', "options"},
    {'grow', "grow"}, {'just', "justification"}, {'selC', "selection_changed"}, {'wnID', "window_id"},
    {'cTab', "current_tab"}, {'TMms', "time_milliseconds"}, {'clos', "closed"}, {'lang', "language"},
    {'bttn', "button"}, {'ghst', "ghosted"}, {'prp%', "proportional"}, {'norm', "normal"},
    {'over', "over"}, {'down', "down"}, {'dsbl', "disabled"}, {'disA', "disabled_alpha"},
    {'-brd', "borderless"}, {'noTb', "tab_hidden"}, {'icon', "icon"}, {'curr', "current"},
    {'xpnd', "expand_child"}, {'msel', "multiple_selection"}, {'text', "text"}, {'scrl', "scroll"},
    {'tggl', "toggle"}, {'clok', "can_close"}, {'osiz', "open_size"}, {'look', "look"},
    {'dclk', "double_click"}, {'pclk', "part_click"}, {'cntr', "center"}, {'algn', "align"},
    {'ttip', "tip"}, {'focu', "focus"}, {'dBtn', "default_button"}, {'tgCl', "trigger_close"},
    {'rmOS', "remove_for_os"}, {'myOS', "only_for_os"}, {'eprf', "preference"},
    {'trkB', "track_begin"}, {'trkP', "track_point"}, {'mods', "modifiers"}, {'trkE', "track_end"},
    {'cclk', "context_click"}, {'tOrd', "tab_order"}, {'tGrp', "tab_group"},
    {'uUnd', "urvo_does_undo"}, {'svVa', "save_value"}, {'szby', "resize_by"},
    {'szby', "resize_by"}, {'snap', "snapshot"},
    {'on..', "on"}, {'off.', "off"}, {'No+-', "no_resize"},
    {'rsid', "source_id"}, {'osWB', "os_window_border"}, {'mcMB', "mac_menu_bar"},
    {'winC', "window_class"}, {'winC', "window_class"}, {'miCd', "menu_item_sends_only_command"},
    {'atBg', "alternating_row_colors"}, {'dgId', "dialog_id"}, {'dgWh', "dialog_what"},
    {'myAp', "only_for_app"}, {'RwHt', "force_height_using_row_height"},
    {'SpBr', "splitter_sets_bar_value"},
};

inline constexpr long kUrvoVocabularyRegistrations = sizeof(kUrvoVocabulary) / sizeof(kUrvoVocabulary[0]);

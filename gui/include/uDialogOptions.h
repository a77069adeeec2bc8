// uDialogOptions: what an alert or request shows. The texts are localisation keys; the views
// translate them. A plain value: copy it freely, no locks.
#pragma once
#include <cstdint>

#include "yString.h"

class uDialogOptions {
public:
    uDialogOptions(uint32_t what = 0, const char* message = nullptr, const char* second_message = nullptr);
    uDialogOptions(const uDialogOptions&) = default;
    uDialogOptions& operator=(const uDialogOptions&) = default;

    // help_command = "cmd_dialog_help_html:  <topic> <page>" (two blanks after the colon).
    void HelpButton_Set(const char* topic, const char* page);
    // The command starts with "cmd_dialog_help_html: " (one blank).
    static bool HelpButton_IsCommand(const char* command);
    // Splits a help command into its two words; false (topic and page untouched) for a null
    // command, one of 64 characters or more, another prefix, or fewer than two words.
    static bool HelpButton_ParseCommand(const char* command, yString& topic, yString& page);

    static constexpr const char* kHelpPrefix = "cmd_dialog_help_html:";
    static constexpr unsigned long kMaxHelpCommand = 63;

    uint32_t what = 0;        // returned unchanged in the answer as 'dgWh'
    yString message;
    yString message2;
    yString request_text;     // initial content of the text field
    yString ok_title;         // "dialog_ok"
    yString cancel_title;     // empty: no cancel button
    yString other_title;      // empty: no third button
    yString checkbox_title;   // empty: no show-again check box
    long default_result = 1;  // the answer for "cmd_dialog_default"
    long escape_result = 2;   // for "cmd_dialog_escape" and a window closed without a button
    yString help_command;     // empty: no help button
};

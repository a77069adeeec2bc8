/*
 * Holds a dialog's options, packs a help topic and page into a command string and back, and builds
 * the record that carries a dialog's answer to its observer.
 */
#include "uDialogOptions.h"

#include <cctype>
#include <cstring>

#include "uDialog.h"
#include "yRecord.h"

uDialogOptions::uDialogOptions(uint32_t what_code, const char* msg, const char* msg2)
    : what(what_code), message(msg ? msg : ""), ok_title("dialog_ok") {
    if (msg2 && *msg2) message2 = msg2;
}

// HelpButton_ParseCommand splits at blanks, so topic and page must be single words; if one is
// empty it finds too few and refuses.
void uDialogOptions::HelpButton_Set(const char* topic, const char* page) {
    yString command(kHelpPrefix);
    command += "  ";
    command += topic ? topic : "";
    command += " ";
    command += page ? page : "";
    help_command = command;
}

bool uDialogOptions::HelpButton_IsCommand(const char* command) {
    return command && std::strncmp(command, "cmd_dialog_help_html: ", 22) == 0;
}

bool uDialogOptions::HelpButton_ParseCommand(const char* command, yString& topic, yString& page) {
    if (!command || std::strlen(command) > kMaxHelpCommand) return false;
    const size_t prefix = std::strlen(kHelpPrefix);
    if (std::strncmp(command, kHelpPrefix, prefix) != 0) return false;
    // As a scan of "<prefix> %s %s" would: blanks before each word are skipped, each word runs to
    // the next blank, anything after the second word is ignored.
    const char* p = command + prefix;
    const char* words[2][2];
    for (auto& w : words) {
        while (*p && std::isspace((unsigned char)*p)) ++p;
        // The pair marks the start and end of one word inside command. Nothing is copied until
        // both words are found, so a failure leaves topic and page unchanged.
        w[0] = p;
        while (*p && !std::isspace((unsigned char)*p)) ++p;
        w[1] = p;
        if (w[0] == w[1]) return false;
    }
    topic.SetString(words[0][0], words[0][1] - words[0][0]);
    page.SetString(words[1][0], words[1][1] - words[1][0]);
    return true;
}

yRecord* uDialog::BuildRecord(long dialog_id, long what, long answer, const char* text, bool checked) {
    auto* r = new yRecord;
    r->SetUInt32('what', kAnswerWhat);
    r->SetInt32('dgId', int32_t(dialog_id));
    r->SetInt32('dgWh', int32_t(what));
    r->SetInt32('bttn', int32_t(answer));
    r->SetBool('chk.', checked);
    // A null text leaves 'text' out, which a receiver can tell from an empty entry.
    if (text) r->SetCString('text', text);
    return r;
}

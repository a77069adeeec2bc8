// uDialog: the names and codes alerts and requests share, and their answer record ('DlgW'),
// posted to the dialog's observer when the dialog ends:
//   'what' 'DlgW', 'dgId' the dialog id, 'dgWh' the options' what code, 'bttn' the answer,
//   'chk.' the show-again check box, 'text' the entered text (only when there is one).
#pragma once
#include <cstdint>

class yRecord;

class uDialog {
public:
    // Answers of the buttons; the options' default and escape results come beside them.
    static constexpr long kAnswerOK = 1, kAnswerCancel = 2, kAnswerOther = 4;
    // Dialog types: application-modal alert, window-modal alert, window-modal request.
    static constexpr uint32_t kAppModalAlert = 'aAlt', kWindowModalAlert = 'wAlt', kWindowModalRequest = 'wReq';
    static constexpr uint32_t kAnswerWhat = 'DlgW';
    // Windows and view trees of the dialog descriptions.
    static constexpr const char* kAlertWindow = "dialog_alert";
    static constexpr const char* kAlertGUI = "gui_alert";
    static constexpr const char* kRequestWindow = "dialog_request";
    static constexpr const char* kRequestGUI = "gui_request";

    // A new answer record (the caller owns it); 'text' only when text is not null.
    static yRecord* BuildRecord(long dialog_id, long what, long answer, const char* text, bool checked);
};

/*
 * Finds documents for a caller in two steps: a position in the app's list gives a controller ID,
 * and that ID then gives access to a named property. Start creates the object that answers, hands
 * it to the app, and then brings up the bus.
 */
#include "kaAutomationDocuments.h"

#include <cstring>
#include <memory>

#include "kaApp.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "uHieroBus.h"
#include "uWindowManager.h"

long kaAutomationDocuments::Hiero_DocumentByIndex(long index, long& id) {
    const auto& documents = app_.Documents();
    if (index < 0 || index >= long(documents.size()) || !documents[size_t(index)]) return -1;
    id = long(documents[size_t(index)]->ControllerID());
    return id > 0 ? 0 : -1;
}

// Returns -2 when no document has the ID and -1 for an unknown property; value is left untouched
// in both cases.
long kaAutomationDocuments::Hiero_DocumentGet(long id, const char* property, yString& value) {
    kaDocumentController* found = nullptr;
    for (kaDocumentController* c : app_.Documents())
        if (c && long(c->ControllerID()) == id) found = c;
    if (!found || !found->Document()) return -2;
    kaDocument& document = *found->Document();
    if (std::strcmp(property, "name") == 0) document.DisplayName(value);
    else if (std::strcmp(property, "path") == 0) value = document.FilePath();
    else if (std::strcmp(property, "modified") == 0) value = document.IsModified() ? "true" : "false";
    else return -1;
    return 0;
}

void kaAutomationDocuments::Start(kaApp& app) {
    static std::unique_ptr<kaAutomationDocuments> source;
    // The app receives a raw pointer, so the source is static; starting again with the same app
    // reuses it.
    if (!source || &source->app_ != &app) source = std::make_unique<kaAutomationDocuments>(app);
    app.SetDocumentSource(source.get());
    uOLE_Helper::SystemRegister(uHiero_BusUtils::kBusName, "Corvane", kaApp::kVersion);
    if (uWindowManager* wm = app.WindowManager()) uHiero_BusServer::Publish(*wm);
    uHiero_RemoteAccess_linux::Run(app.WindowManager());
}

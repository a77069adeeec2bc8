// The documents the application lists to automation over the session bus: in opening order, each
// by its controller's id, with "name" (the display name), "path" and "modified" ("true"/"false").
// Main thread.
#pragma once
#include "uHiero.h"

class kaApp;

class kaAutomationDocuments : public uHiero_DocumentSource {
public:
    explicit kaAutomationDocuments(kaApp& app) : app_(app) {}
    long Hiero_DocumentByIndex(long index, long& id) override;
    long Hiero_DocumentGet(long id, const char* property, yString& value) override;

    // Installs the application's source (made once, kept for the process) and publishes the
    // automation server on the user's session bus with its activation file. No bus or a taken
    // name: one trace line, automation off, the program runs.
    static void Start(kaApp& app);

private:
    kaApp& app_;
};

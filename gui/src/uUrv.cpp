#include "uUrv.h"

#include "grGrell.h"
#include "uPatois.h"
#include "uVocabulary.h"
#include "yAtomic.h"
#include "yStringID.h"
#include "yTrace.h"

namespace {
yAtomic g_protection;
const yRect g_window_border(10, 6, 10, 10);
}  // namespace

extern "C" long uUrvo_InterfaceNumber() { return kUrvoInterfaceNumber; }

long uUrv::RegisterVocabulary() {
    yStringID* registry = yStringID::Default();
    long refused = 0;
    for (const uVocabularyEntry& e : kUrvoVocabulary) {
        if (registry->Add(static_cast<int32_t>(e.id), e.name) != 0) {
            ++refused;
            yTraceNote("uUrv::RegisterVocabulary -- \"%s\" is already paired with another id\n", e.name);
        }
    }
    // The font table's names ('fnID', 'FFam', 'FSiz', 'FSty', ...): paired before anyone names them,
    // else the first use by name takes a made-up id and "fonts.xml" no longer reads.
    grGrell::string_defines();
    return refused;
}

const yRect& uUrv::DefaultWindowBorder() { return g_window_border; }

void uUrv::boot_Startup() {
    yBoot::Depends('korb', yKorb::boot_Module);
    yBoot::Depends(grGrell::kModuleID, grGrell::boot_Module);
    RegisterVocabulary();
    uPatois::Startup();
    // The dialog and file-panel pointers are reset here once those classes exist.
    uEventProtection::Startup();
}

void uUrv::boot_Shutdown() {
    uPatois::Shutdown();
    uEventProtection::Shutdown();
}

void uUrv::boot_Module() {}

static yBoot g_urvo_boot(uUrv::boot_Startup, uUrv::boot_Shutdown, uUrv::kModuleID);

// The counter is static storage: a guard asked before the start or after the stop counts as usual.
void uEventProtection::Startup() { g_protection.Set(0); }
void uEventProtection::Shutdown() { g_protection.Set(0); }
bool uEventProtection::Enter() { return g_protection.Increment() == 1; }
void uEventProtection::Exit() { g_protection.Decrement(); }

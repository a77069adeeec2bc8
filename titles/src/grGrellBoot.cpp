// Registers the 'Grel' module with the boot registry while the library loads.
#include "grGrell.h"
#include "yBoot.h"

namespace {

void grel_startup() {
    yBoot::Depends('korb', yKorb::boot_Module);
    grGrell::boot_Startup();
}

yBoot g_grel(grel_startup, grGrell::boot_Shutdown, grGrell::kModuleID);

}  // namespace

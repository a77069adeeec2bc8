// A library with a boot module of its own, opened by the tests after yBoot::Startup.
#include <dlfcn.h>

#include "tstXIAnswer.h"
#include "yBoot.h"

namespace {

void event(const char* what) {
    using Proc = void (*)(const char*);
    if (auto proc = reinterpret_cast<Proc>(dlsym(RTLD_DEFAULT, "jig_test_event"))) proc(what);
}

void late_startup() {
    yBoot::Depends('korb', yKorb::boot_Module);
    event("start late");
}

void late_shutdown() { event("stop late"); }

yBoot g_late(late_startup, late_shutdown, 'late');

}  // namespace

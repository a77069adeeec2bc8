/*
 * Registers the media module with the boot system and passes thread begin and end notices to a
 * thread-safety plug-in, if there is one.
 */
#include "foFiles.h"
#include "foMediaRecord.h"
#include "foOutputAccessor.h"
#include "yBoot.h"
#include "yErrCodeManager.h"

void foFora::boot_Module() {}

void foFora::boot_Startup() {
    yBoot::Depends('korb', yKorb::boot_Module);
    string_defines();
    yErrCodeManager::RegisterCodeRange(-1000, -1000, "fora errors");
}

void foFora::boot_Shutdown() {}

void foFora::string_defines() {
    // The results are not looked at, so a name clash leaves a trace line but does not stop the
    // start-up.
    foMediaRecord::RegisterVariableNames();
    foOutputAccessor::RegisterVariableNames();
    foOutputAnnotations::RegisterVariableNames();
}

namespace {

void thread_usage(bool begin) {
    void* raw = nullptr;
    // Without such a plug-in both notices do nothing; each call looks it up afresh and gives the
    // reference back.
    if (foFiles::QueryInterface(foXIThreadSafety::XID(), &raw) != 0 || !raw) return;
    auto* safety = static_cast<foXIThreadSafety*>(static_cast<xIUnknown*>(raw));
    if (begin) safety->BeginThreadUsage();
    else safety->EndThreadUsage();
    safety->Release();
}

yBoot g_fora(foFora::boot_Startup, foFora::boot_Shutdown, 'fora');

}  // namespace

void foFora::BeginThreadUsage() { thread_usage(true); }

void foFora::EndThreadUsage() { thread_usage(false); }

// The foundation's own boot modules.
#include "yBoot.h"
#include "yCriticalRW.h"
#include "yObserver.h"
#include "ySocket.h"
#include "yStringID.h"
#include "yThread.h"
#include "yTrace.h"
#include "yVariable.h"
#include "yXML.h"

void yKorb::boot_Module() {}

void yKorb::boot_Startup() {
    yThread::OSThreadInit();  // the calling thread is the main thread
    yThread::TLS_Startup();
    yTrace::Startup();
    yStackerDebugStats::ResetStatistics();
    yCriticalRW::Startup();
    yVariable::Startup();
    // Making the identifier registry also registers the foundation's own names.
    yStringID::Startup();
    ySocket::Startup();
    yObserverHandler::Startup();
}

void yKorb::boot_Shutdown() {
    yObserverHandler::Shutdown();
    ySocket::Shutdown();
    yStringID::Shutdown();
    yVariable::Shutdown();
    yCriticalRW::Shutdown();
    yTrace::Shutdown();  // writes the closing "------\n\n" on this thread's trace first
    yThread::TLS_ThreadEnd();
    yThread::Shutdown();
}

namespace {

void yxml_startup() {
    yBoot::Depends('korb', yKorb::boot_Module);
    yXML::boot_Startup();
}
void yxml_shutdown() {}

// One file, so 'korb' is always registered before 'yxml'.
yBoot g_korb(yKorb::boot_Startup, yKorb::boot_Shutdown, 'korb');
yBoot g_yxml(yxml_startup, yxml_shutdown, 'yxml');

}  // namespace

// The foundation's own boot modules.
#include "yBoot.h"
#include "yCriticalRW.h"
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
    // Boot hook: start the observer index here (yObserverHandler::Startup) once observer handlers
    // are part of the library.
}

void yKorb::boot_Shutdown() {
    // Boot hook: stop the observer index here (yObserverHandler::Shutdown) once observer handlers
    // are part of the library.
    ySocket::Shutdown();
    yStringID::Shutdown();
    yVariable::Shutdown();
    yCriticalRW::Shutdown();
    yTrace::Shutdown();  // writes the closing "------\n\n" on this thread's trace first
    yThread::TLS_ThreadEnd();
    yThread::Shutdown();
}

namespace {
yBoot g_korb(yKorb::boot_Startup, yKorb::boot_Shutdown, 'korb');
void yxml_shutdown() {}
yBoot g_yxml(yXML::boot_Startup, yxml_shutdown, 'yxml');
}  // namespace

// The output slots of the actions layer.
#include "kaActions.h"

// Answers for the output slots with fixed values: starting, stopping, counting and listing give
// -1, both running checks give false, and records passed in stay untouched. Because
// HasRunningSession is false, kaApp::Quit_Refused goes on to its test for unsaved changes.
void kaActions::outputs_init() {}
void kaActions::outputs_end() {}

long kaActions::StartOutputs(yRecord&, foOutputAccessor*, int32_t, int32_t) { return -1; }
long kaActions::StopOutputs(int32_t, yRecord&, void*) { return -1; }
bool kaActions::IsOutputKindRunning(int32_t) { return false; }
bool kaActions::HasRunningSession() { return false; }
void kaActions::OutputErrorText(long, yRecord&) {}
long kaActions::EnabledOutputCount(int32_t) { return -1; }
long kaActions::OutputStatistics(kaOutputStatistics&) { return -1; }
void kaActions::CheckAnnouncedURLs() {}
long kaActions::OutputList(yRecord&) { return -1; }
void kaActions::FillOutputErrorDetails(foOutputAccessor&, foOutputAccessor&, yRecord&) {}

long start_output_with_list(kaActions&, int32_t, yRecord&, yRecord&, yRecord&, foOutputAccessor*, int32_t) {
    return -1;
}

// The program starts the framework module before it reads any description; the tests register the
// vocabulary as the test program loads, so "name" and the others are the framework's ids in every test.
#include "uUrv.h"

static const long g_refused = uUrv::RegisterVocabulary();

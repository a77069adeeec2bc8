/*
 * Accepts any code range, stores nothing and so has nothing to free.
 */
#include "yErrCodeManager.h"

long yErrCodeManager::RegisterCodeRange(long, long, const char*) { return 0; }
void yErrCodeManager::FreeMemory() {}

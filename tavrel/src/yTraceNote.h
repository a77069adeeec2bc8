// The library's own notes to the default trace, for its sources' private use.
#pragma once

#include "yTrace.h"

namespace {

inline void trace(const char* text, long value)
{
    if (yTrace* t = yTrace::Default())
        t->TraceNote(text, value);
}

}  // namespace

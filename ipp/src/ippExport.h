// Marks the routines the library exports; everything else is built hidden.
#pragma once
#define IPP_EXPORT extern "C" __attribute__((visibility("default")))

// The application's record key names: one table registered with the identifier registry, so that
// documents, preferences and presets carry readable names. The application module's start calls
// kaRegisterKeyNames before anything is read: a name first met in a file gets a generated id, and
// its registration would then be refused.
#pragma once
#include <cstdint>

struct kaKeyName {
    int32_t id;
    const char* name;
};

// The table in registration order.
extern const kaKeyName kaKeyNames[];
extern const unsigned long kaKeyNameCount;

// Registers every pair of the table (safe to repeat). 0, or -1 when a name or id was already
// paired otherwise (the rest are still registered; each refusal is traced).
long kaRegisterKeyNames();

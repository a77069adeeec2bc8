// Text-to-text dictionary with its own lock (the GUI framework's localisation tables).
// Values returned by Lookup stay valid while the dictionary lives; entries are never removed.
#pragma once

class yStrStr {
public:
    yStrStr();
    ~yStrStr();
    yStrStr(const yStrStr&) = delete;
    yStrStr& operator=(const yStrStr&) = delete;

    // Stores copies: 0 when added, -1 when the key is already present (the first value is kept).
    long Add(const char* key, const char* value);
    // The stored value, or def.
    const char* Lookup(const char* key, const char* def = nullptr);
    void DEBUG_Print() {}

private:
    struct Impl;
    Impl* impl_;
};

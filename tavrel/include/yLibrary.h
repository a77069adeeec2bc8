// A dynamic library loaded with dlopen and the addresses of its exports.
// One thread uses a library object at a time. Destroying the object unloads the library, so
// nothing obtained from it may be used afterwards.
#pragma once

class yLibrary {
public:
    // A closed library object; null when out of memory.
    static yLibrary* Factory();
    // Unloads.
    virtual ~yLibrary() = default;

    // Closes a library that is open, then loads path. The path must name a ".so" file (any case)
    // with at least one byte before the suffix, otherwise -1 without touching the platform.
    // Every symbol is bound at load (a library with a missing dependency fails here), and its
    // symbols stay local to it. 0 when loaded, -1 otherwise (the loader's message goes to the trace).
    virtual long Open(const char* path) = 0;
    // Unloads; 0.
    virtual long Close() = 0;
    // The address of the named export; null when closed or missing.
    virtual void* Symbol(const char* name) = 0;
    virtual void DEBUG_Print() {}

protected:
    yLibrary() = default;
};

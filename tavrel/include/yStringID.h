// Process-wide two-way registry between 32-bit identifiers (as a rule four-character codes) and
// readable names, so that record variables can be written and addressed by name.
// Thread-safe: every operation takes the registry's own lock. Entries are never removed, so names
// returned by StringForID stay valid while the registry lives.
#pragma once
#include <cstdint>

class yStringID {
public:
    yStringID();
    ~yStringID();
    yStringID(const yStringID&) = delete;
    yStringID& operator=(const yStringID&) = delete;

    // The process-wide registry; Default() creates it on first use. Creating it registers the
    // foundation's own names ('xTag' "_xml_tag", 'what' "what", ...).
    static void Startup();
    static void Shutdown();
    static yStringID* Default();
    // IDForString(name, false) on the process-wide registry.
    static int32_t ID(const char* name);

    // 0 when added, or when name is already registered with exactly that id (an id of 0 for an
    // unknown name registers nothing); -1 when the id or the name is paired otherwise.
    long Add(int32_t id, const char* name);
    // The id of name; an unknown name gets a generated id ('s' << 24 | n) unless no_create (then 0).
    int32_t IDForString(const char* name, bool no_create = false);
    // The registered name, owned by the registry, or def.
    const char* StringForID(int32_t id, const char* def = nullptr);

private:
    struct Impl;
    Impl* impl_;
};

// Boot registry: every library registers one module (a start and a stop function under a
// four-character id) from a static yBoot object while it is loaded; the program starts them all
// with yBoot::Startup and stops them in reverse start order with yBoot::Shutdown.
//
// A module started late (registered after Startup, e.g. from a plug-in opened with dlopen) starts
// at once. A module whose library is unloaded before Shutdown is stopped (when it ran) and dropped
// as its yBoot object is destroyed, so Shutdown never calls into an unloaded library.
//
// A start function names the modules it needs with Depends; a dependency on a module that is still
// starting (a cycle) is written to the trace and not followed.
//
// Threads: registration happens while libraries load; Startup, Depends and Shutdown run on the main
// thread. One recursive lock keeps a library loaded on another thread from racing the registry;
// start and stop functions run with it held (they must not wait for another thread that
// registers a module).
#pragma once
#include <cstdint>

class yBoot {
public:
    using Function = void (*)();

    // Registers a module; a second registration of an id already present is ignored (also when that
    // module has stopped since, until the next Shutdown resets the registry).
    yBoot(Function startup, Function shutdown, long module_id);
    // Stops (when it ran) and drops this object's module, unless the process is exiting.
    ~yBoot();
    yBoot(const yBoot&) = delete;
    yBoot& operator=(const yBoot&) = delete;

    // Starts every registered module that has not started, in registration order.
    static void Startup();
    // From inside a start function: calls module_anchor, then starts module_id first when it is
    // registered and not started. Unknown ids are ignored.
    static void Depends(long module_id, Function module_anchor);
    // Stops every started module in reverse start order and empties the registry.
    static void Shutdown();

    // Module states.
    static constexpr uint32_t kRegistered = 'pre_';
    static constexpr uint32_t kStarting = 'strt';
    static constexpr uint32_t kRunning = 'run_';

private:
    int32_t module_id_;
    bool registered_ = false;  // this object made the entry (a duplicate did not)
};

// Keeps a module in the link: its constructor calls the module's anchor.
class yBootIncludeModule {
public:
    explicit yBootIncludeModule(yBoot::Function module_anchor) {
        if (module_anchor) module_anchor();
    }
};

// The foundation's core module 'korb'.
class yKorb {
public:
    // The empty anchor other modules name in yBoot::Depends('korb', yKorb::boot_Module).
    static void boot_Module();
    // Main thread, thread-local slots, trace log, lock bookkeeping, variable lock, identifier
    // registry (with the foundation's names), sockets, observer index.
    static void boot_Startup();
    // The same services stopped in reverse; the trace log closes with "------\n\n".
    static void boot_Shutdown();
};

// Hooks the program's start and end call; memory checking and release builds need nothing on Linux.
void yMemCheck_Mark();
void yMemCheck_CheckNow();
void yMemCheck_ReportFromMark();
void yMemCheck_ReportOnExit();
void yMemCheck_SetCallback(void (*callback)(const char* text));
void yrelease_startup(const char* program_name);
void yrelease_shutdown();

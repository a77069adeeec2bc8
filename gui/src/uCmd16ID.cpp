/*
 * Gives a command string a nonzero 16-bit id, registering it on first use; 0 stands for an empty
 * command or for ids having run out.
 */
#include "uCmd16ID.h"

#include "yTrace.h"

short uCmd16ID::ID(const char* command) {
    if (!command || !*command) return 0;
    int32_t id = names_.IDForString(command, true);
    if (id) return short(uint16_t(id));
    for (;;) {
        long next = counter_.Increment();
        if (next > kMaxID) {
            counter_.Set(kMaxID + 1);   // stays past the end
            yTraceNote("uCmd16ID::ID -- no id left for command \"%s\"; refused\n", command);
            return 0;
        }
        if (names_.Add(int32_t(next), command) == 0) return short(uint16_t(next));
        // Another thread registered the command first: its id.
        id = names_.IDForString(command, true);
        if (id) return short(uint16_t(id));
    }
}

// The cast undoes the one in ID: 40000 would travel as the short -25536 and be looked up as 40000.
const char* uCmd16ID::String(short id) {
    uint16_t n = uint16_t(id);
    return n ? names_.StringForID(int32_t(n), nullptr) : nullptr;
}

// uCmd16ID: command texts to 16-bit ids for native menus and accelerators. Ids are given in order
// 1, 2, 3, ...; a command past 0xFFFF is refused (id 0, trace line) so no two commands share an id.
// Threads: any (the registry has its own lock, the counter is atomic).
#pragma once
#include "yAtomic.h"
#include "yStringID.h"

class uCmd16ID {
public:
    static constexpr long kMaxID = 0xFFFF;

    uCmd16ID() = default;
    uCmd16ID(const uCmd16ID&) = delete;
    uCmd16ID& operator=(const uCmd16ID&) = delete;

    // The command's id, registered when new; 0 for a null or empty command and past kMaxID.
    short ID(const char* command);
    // The command of an id, null when none.
    const char* String(short id);

private:
    yStringID names_;
    yAtomic counter_;
};

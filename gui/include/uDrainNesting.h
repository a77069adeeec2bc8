// The drain-nesting counter: while it is above zero, the framework's loop delivers no queued
// observer messages (a control's procedure runs with it raised). Process-wide; main thread.
#pragma once

class uDrainNesting {
public:
    static void Raise();
    static void Lower();
    static long Level();
};

// Raises the counter for the scope.
class uDrainNestingScope {
public:
    uDrainNestingScope() { uDrainNesting::Raise(); }
    ~uDrainNestingScope() { uDrainNesting::Lower(); }
    uDrainNestingScope(const uDrainNestingScope&) = delete;
    uDrainNestingScope& operator=(const uDrainNestingScope&) = delete;
};

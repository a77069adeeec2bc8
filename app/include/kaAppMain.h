// The program's entry: options, the single-instance and machine locks, the hand-over to a running
// copy, the application's run and the exit code. In the library so tests run it in-process.
//
// Exit codes: 0 (also after a hand-over the running copy took), 1 a refused start or hand-over,
// 2 a bad option.
#pragma once
#include <string>
#include <vector>

struct kaAppOptions {
    std::vector<std::string> gui;   // passed to the window system: --backend, --answers, --headless-clock=
    std::vector<std::string> rest;  // what OpenCommandLine reads (switches and paths)
    std::string snapshot;           // --snapshot FILE
    bool quit_after_start = false;  // --quit-after-start
    std::string resources;          // --resources DIR
    std::string plugins;            // --plugins DIR
    bool backend_given = false;
};

// Takes our options and the window system's out of argv (from index 1). 0, or 2 with a message
// in error.
int kaParseOptions(int argc, const char* const* argv, kaAppOptions& out, std::string& error);

// Machine lock "corvane-machine.lock" in folder (P_tmpdir by default): true when another user's copy
// holds it. The descriptor stays open (shared) for the process's life; an unusable file counts as
// none.
bool kaMachineLockHeldByOther(const char* folder = nullptr);

int kaAppMain(int argc, char** argv);

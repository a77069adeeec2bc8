// The program's entry: options, the single-instance and machine locks, the hand-over to a running
// copy, the application's run and the exit code. In the library so tests run it in-process.
//
// Exit codes: 0 (also after a hand-over the running copy took), 1 a refused start or hand-over,
// 2 a bad option; --help prints the usage and exits 0.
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
    bool help = false;              // --help, -h: the usage on stdout, exit 0
};

// Takes our options and the window system's out of argv (from index 1). 0, or 2 with a message
// in error.
int kaParseOptions(int argc, const char* const* argv, kaAppOptions& out, std::string& error);

// Machine lock "corvane-machine.lock" in folder (null: P_tmpdir; opened without following links,
// a regular file, made 0444): true when another copy (another user's) holds it, which a failed
// exclusive try shows. The lock is then held shared through *fd (close-on-exec; -1 when the
// file is unusable, which counts as no other copy).
bool kaMachineLockHeldByOther(const char* folder, int* fd);

int kaAppMain(int argc, char** argv);

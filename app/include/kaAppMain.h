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

// Machine locks: "corvane-machine.<uid>.lock" in the folder (null: kaMachineLockFolder), one
// file per user, each copy holding its user's file with a shared record lock for its life (*fd,
// close-on-exec; -1 when the file is unusable: not a regular file of ours, or a link). Files are
// opened without following links and count only when owned by the uid their name gives; whether
// another process holds one is asked without taking it.
struct kaMachineCopies {
    bool same_user = false;    // this user's copy on another display or runtime folder
    bool other_user = false;   // another user's copy
};
kaMachineCopies kaMachineLockTake(const char* folder, int* fd);
// CORVANE_MACHINE_LOCK_DIR when set (tests give each run its own), else P_tmpdir.
std::string kaMachineLockFolder();

int kaAppMain(int argc, char** argv);

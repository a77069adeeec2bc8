// kaShell: opening web pages, documents and folders with the desktop's opener (xdg-open), and the
// one way this program starts a helper tool: by argument vector, never through a shell, with no
// descriptors but 0-2, the child reaped.
#pragma once

#include <functional>

class kaShell {
public:
    // Opens an http, https or mailto URL, a folder, or a regular file that is neither executable
    // nor a ".desktop" entry (the opener would run those). A relative path is made absolute first,
    // so it is never read as an option. 0 when the opener started; -1 (and a trace line) for a
    // refused target or when the opener cannot be started. Returns without waiting for the opener.
    static long OpenPath(const char* path);
    // The same, and done gets the opener's exit status (-1: not started or no normal exit) on a
    // thread of its own once it ended. A refused target answers -1 and done is not called.
    static long OpenPath(const char* path, std::function<void(long status)> done);
    // Opens the folder that holds path.
    static long OpenParentFolder(const char* path);

    // Starts argv[0] (looked up on PATH) with argv. With wait, waits for it and answers its exit
    // status (-1 when it could not be started or did not exit normally); without, answers 0 once
    // started and reaps it on a thread of its own.
    static long RunTool(const char* const argv[], bool wait);
};

// The reply to a remote-procedure request that no handler took: the reply record is tagged
// "result" with "error" = -1 and "error_string" = "method not supported.". The caller completes
// the call.
void kaAnswerUnsupportedCall(class yRecord* reply);

// A file size limit (RLIMIT_FSIZE) for this process, with SIGXFSZ ignored so that a write past it
// fails with EFBIG instead of ending the process. Both are put back by Restore() or when the object
// goes, whatever the test did in between. A limit of 0 leaves the limit as it was and only ignores
// the signal.
#pragma once
#include <signal.h>
#include <sys/resource.h>

class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        saved_ = ::getrlimit(RLIMIT_FSIZE, &old_limit_) == 0;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &old_action_);
        if (saved_ && bytes) {
            struct rlimit limit = old_limit_;
            limit.rlim_cur = bytes;
            applied_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        }
    }
    ~ScopedFileSizeLimit() { Restore(); }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    // Whether the limit asked for is in force (always true for 0).
    bool Applied(rlim_t bytes) const { return bytes == 0 || applied_; }
    void Restore() {
        if (restored_) return;
        restored_ = true;
        if (saved_) ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        ::sigaction(SIGXFSZ, &old_action_, nullptr);
    }

private:
    struct rlimit old_limit_ = {};
    struct sigaction old_action_ = {};
    bool saved_ = false, applied_ = false, restored_ = false;
};

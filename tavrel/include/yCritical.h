// Recursive mutual-exclusion lock and its scope guard.
// The owning thread may lock again and must unlock as often.
#pragma once

class yCritical {
public:
    // A new unlocked lock; null when out of memory. The kind is kept, not interpreted.
    static yCritical* Factory(char kind);
    virtual ~yCritical() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

protected:
    explicit yCritical(char kind) : kind_(kind) {}
    char kind_;
};

// Locks in its constructor and unlocks in its destructor; a null lock is skipped.
class yAutoCritical {
public:
    explicit yAutoCritical(yCritical* lock) : lock_(lock) {
        if (lock_) lock_->Lock();
    }
    ~yAutoCritical() {
        if (lock_) lock_->Unlock();
    }
    yAutoCritical(const yAutoCritical&) = delete;
    yAutoCritical& operator=(const yAutoCritical&) = delete;

private:
    yCritical* lock_;
};

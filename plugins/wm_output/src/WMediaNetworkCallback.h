// The status and credential callback of the Windows Media writer movie: registered with a push
// sink, it answers the server's request for a user name and password from the push output's
// settings and keeps the last status and result for the write streams.
//
// Threads: OnStatus and AcquireCredentials run on the runtime's network threads. The last status
// and result are published together in one atomic word, so a write never pairs an error status
// with a stale result. The output record is replaced (Refresh) under its own lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "foOutputAccessor.h"
#include "wmrt.h"
#include "yRecord.h"

class WMediaNetworkCallback final : public IWMStatusCallback, public IWMCredentialCallback {
public:
    WMediaNetworkCallback();

    // The output record becomes a copy of the output's record (children and ids included).
    void Refresh(foOutputAccessor& output);
    // Back to the state at creation (status 11, result 0): the push output that failed is gone.
    void Reset();
    // The last status and the result that came with it, read together.
    void LastStatus(int32_t* status, wm_result* result) const;

    long AddRef() override { return ++refs_; }
    long Release() override;
    wm_result QueryInterface(wm_guid iid, void** out) override;
    wm_result OnStatus(int32_t status, wm_result result, int32_t type, const uint8_t* value, void* context) override;
    wm_result AcquireCredentials(const char16_t* realm, const char16_t* site, char16_t* user, uint32_t user_capacity,
                                 char16_t* password, uint32_t password_capacity, wm_result result,
                                 uint32_t* flags) override;

private:
    ~WMediaNetworkCallback() override = default;
    static uint64_t pack(int32_t status, wm_result result) { return (uint64_t(uint32_t(status)) << 32) | uint32_t(result); }

    std::atomic<long> refs_{1};
    mutable std::mutex record_mutex_;
    yRecord output_;
    std::atomic<uint64_t> last_;  // status (high 32 bits) and result (low 32 bits)
};


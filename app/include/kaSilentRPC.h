// kaSilentRPC: one XML-RPC call to the maker's web service on a short-lived thread of its own
// ("silent rpc", the lowest priority), so the application never waits for the network. The answer
// (or a local fault "transport fault" with the transport's status) is appended to a copy of the
// notification record and posted to every observer id listed.
//
// Threads: made, started and deleted on the main thread; the call thread touches only this object
// and posts. AddObserver may come while the call runs. Deleting a running call aborts the transfer
// (kaCurlXMLRPCTransport::Abort) and joins the thread, which ends within a few milliseconds; a
// stopped call answers the local fault -1, wherever the transfer was.
// Locks: the observer-list mutex is a leaf.
#pragma once
#include <atomic>
#include <mutex>
#include <vector>

#include "yThread.h"

class kaCurlXMLRPCTransport;
class yRecord;

class kaSilentRPC : public yThreadMain {
public:
    kaSilentRPC();
    ~kaSilentRPC() override;
    kaSilentRPC(const kaSilentRPC&) = delete;
    kaSilentRPC& operator=(const kaSilentRPC&) = delete;

    // The call thread's body.
    long Main(long argc, const char** argv) override;

    // Keeps copies of notification and request, lists observer_id, then starts the thread with
    // url as the endpoint (an empty or null url answers the local fault -1 without any network).
    // Without a transport the notification is posted at once with an empty reply. 0, or -1 when
    // the call was already started or its thread could not be made (the fault is then posted).
    static long Start(kaSilentRPC* call, const char* url, long observer_id, const yRecord& notification,
                      const yRecord& request);

    // Adds an observer told of the answer (an id already listed is not added twice).
    void AddObserver(long observer_id);
    // The running flag: set from Start until the answer is posted or the call is stopped.
    bool IsRunning() const { return running_.load(); }
    // Clears the running flag, aborts the transfer and waits for the thread. Nothing when no
    // thread was started.
    void Stop();

    kaCurlXMLRPCTransport* Transport() { return transport_; }

    // Thread name and priority.
    static constexpr const char* kThreadName = "silent rpc";
    static constexpr char kPriority = 6;

private:
    long call(yRecord& reply);
    void post(const yRecord& reply);

    yThread* thread_ = nullptr;
    std::atomic<bool> running_{false};
    kaCurlXMLRPCTransport* transport_ = nullptr;
    std::mutex observers_lock_;
    std::vector<long> observers_;
    yRecord* notification_ = nullptr;
    yRecord* request_ = nullptr;
};

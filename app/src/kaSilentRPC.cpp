// Lock: observers_lock_ is a leaf (the list is copied out before posting).
#include "kaSilentRPC.h"

#include <algorithm>

#include "kaCurlXMLRPCTransport.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yTrace.h"
#include "yXMLRPC.h"

kaSilentRPC::kaSilentRPC() : transport_(new kaCurlXMLRPCTransport) {}

kaSilentRPC::~kaSilentRPC() {
    Stop();
    delete transport_;
    delete notification_;
    delete request_;
}

void kaSilentRPC::Stop() {
    if (!thread_)
        return;
    running_.store(false);
    if (transport_)
        transport_->Abort();
    thread_->WaitForExit();
    delete thread_;
    thread_ = nullptr;
}

void kaSilentRPC::AddObserver(long observer_id) {
    std::lock_guard<std::mutex> hold(observers_lock_);
    if (std::find(observers_.begin(), observers_.end(), observer_id) == observers_.end())
        observers_.push_back(observer_id);
}

long kaSilentRPC::Start(kaSilentRPC* call, const char* url, long observer_id, const yRecord& notification,
                        const yRecord& request) {
    if (!call || call->thread_ || call->notification_)
        return -1;
    call->notification_ = new yRecord(notification);
    call->request_ = new yRecord(request);
    call->AddObserver(observer_id);
    if (!call->transport_) {
        call->post(yRecord());
        return 0;
    }
    call->transport_->SetURL(url ? url : "");
    call->running_.store(true);
    call->thread_ = yThread::Factory(kThreadName, call, 0, kPriority);
    if (!call->thread_) {
        call->running_.store(false);
        yRecord fault;
        yXMLRPC(fault).SetFault("transport fault", -1);
        call->post(fault);
        return -1;
    }
    return 0;
}

// Steps of the call; 0 with the response in reply, else a status.
long kaSilentRPC::call(yRecord& reply) {
    if (!transport_->URL()[0])
        return -1;
    long status = transport_->Call(*request_, true);
    delete request_;
    request_ = nullptr;
    // A stopped call answers -1 whatever the aborted transfer said, as it does while reading:
    // the abort has its own answer, never the status of a time-out or a failed receive.
    if (!running_.load())
        return -1;
    if (status != 0)
        return status;
    while (running_.load() && !transport_->ReadResponseChunk()) {
    }
    if (!running_.load())
        return -1;
    // The end must hold: a further read that reports more data fails the call.
    if (!transport_->ReadResponseChunk())
        return -1;
    return transport_->GetResponse(&reply);
}

long kaSilentRPC::Main(long, const char**) {
    yRecord reply;
    long status = call(reply);
    if (status != 0) {
        yTrace::Default()->TraceNote("kaSilentRPC - call failed (%ld)\n", status);
        reply.MakeEmpty();
        yXMLRPC(reply).SetFault("transport fault", status);
    }
    post(reply);
    running_.store(false);
    return status == 0 ? 0 : -1;
}

void kaSilentRPC::post(const yRecord& reply) {
    if (!notification_)
        return;
    notification_->AddChild(new yRecord(reply));
    std::vector<long> ids;
    {
        std::lock_guard<std::mutex> hold(observers_lock_);
        ids = observers_;
    }
    for (long id : ids)
        yObserverHandler::PostNotification(id, new yRecord(*notification_), 0);
    delete notification_;
    notification_ = nullptr;
}

// Starts a yThread that runs one member function of an object.
#pragma once
#include "yThread.h"

template <class T>
class QTThreadBody final : public yThreadMain {
public:
    QTThreadBody(T* object, void (T::*run)()) : object_(object), run_(run) {}
    long Main(long, const char**) override {
        (object_->*run_)();
        return 0;
    }

private:
    T* object_;
    void (T::*run_)();
};

// The thread (its body deleted when run returns), or null when none was started.
template <class T>
yThread* QTStartThread(const char* name, T* object, void (T::*run)(), char priority) {
    auto* body = new QTThreadBody<T>(object, run);
    yThread* thread = yThread::Factory(name, body, yThread::kDeleteMain, priority);
    if (!thread) delete body;
    return thread;
}

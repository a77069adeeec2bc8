// A stream that passes the first limit bytes on to its target and then fails every write, like a
// full disk part-way through a save.
#pragma once
#include "yStream.h"

class FailingStream : public yStream {
public:
    FailingStream(yStream& target, unsigned long limit) : yStream(kCanWrite), target_(target), limit_(limit) {}
    const char* Name() override { return target_.Name(); }
    long ReadAll(yBuffer*) override { return -1; }
    long ReadAll(char**, unsigned long*) override { return -1; }
    long Read(char*, unsigned long, unsigned long* got) override {
        if (got) *got = 0;
        return -1;
    }
    long Write(const char* data, unsigned long size, unsigned long* written) override {
        unsigned long n = size <= limit_ - passed_ ? size : limit_ - passed_;
        unsigned long done = 0;
        long r = n ? target_.Write(data, n, &done) : 0;
        passed_ += done;
        if (written) *written = done;
        return r == 0 && done == size ? 0 : -1;
    }

private:
    yStream& target_;
    unsigned long limit_;
    unsigned long passed_ = 0;
};
